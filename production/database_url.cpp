#include "production/database_url.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace
{

const char *const UrlForms = "sqlite:PATH or postgresql://user[:password]@host[:port]/dbname";

DatabaseStatus malformed(const QString &text, const QString &why)
{
    return DatabaseStatus::failure(DatabaseStatus::MalformedUrl, redactedUrlText(text), why);
}

DatabaseStatus parsePostgresql(const QString &text, DatabaseUrl *url)
{
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid())
        return malformed(text, parsed.errorString());
    if (parsed.hasQuery() || parsed.hasFragment())
        return malformed(text, "options after '?' or '#' are not supported");
    if (parsed.userName().isEmpty())
        return malformed(text, "no user name");
    if (parsed.host().isEmpty())
        return malformed(text, "no host");
    const QString database = parsed.path().mid(1);
    if (database.isEmpty() || database.contains('/'))
        return malformed(text, "no database name after the host");
    DatabaseUrl taken;
    taken.backend = DatabaseUrl::Postgresql;
    taken.user = parsed.userName(QUrl::FullyDecoded);
    taken.password = parsed.password(QUrl::FullyDecoded);
    taken.host = parsed.host();
    taken.port = parsed.port(5432);
    taken.database = QUrl::fromPercentEncoding(database.toUtf8());
    *url = taken;
    return {};
}

} // namespace

QString DatabaseUrl::redacted() const
{
    if (backend == Sqlite)
        return "sqlite:" + path;
    QUrl shown;
    shown.setScheme("postgresql");
    shown.setUserName(user);
    if (!password.isEmpty())
        shown.setPassword("***");
    shown.setHost(host);
    shown.setPort(port);
    shown.setPath("/" + database);
    return shown.toString();
}

QString DatabaseStatus::text() const
{
    QString what;
    switch (kind) {
    case Ok:
        return QString();
    case MalformedUrl:
        what = QString("not a database URL (%1; use %2)").arg(detail, UrlForms);
        break;
    case UnknownScheme:
        what = QString("unknown database scheme '%1' (use %2)").arg(detail, UrlForms);
        break;
    case MissingFolder:
        what = QString("folder %1 does not exist").arg(detail);
        break;
    case Unreachable:
        what = QString("cannot reach the database (%1)").arg(detail);
        break;
    case WrongPassword:
        what = QString("the server refused the user name or password (%1)").arg(detail);
        break;
    case ReadOnly:
        what = QString("the database is read-only (%1)").arg(detail);
        break;
    case Busy:
        what = QString("other writers kept the database busy (%1)").arg(detail);
        break;
    case NewerSchema:
        what =
            QString("the database was written by a newer Mv604 (%1); update this one").arg(detail);
        break;
    case SerialsTaken:
        what = QString("serials already allocated: %1").arg(detail);
        break;
    case SerialsExhausted:
        what = detail;
        break;
    case Failed:
        what = QString("database error: %1").arg(detail);
        break;
    }
    return QString("%1: %2").arg(database, what);
}

DatabaseStatus DatabaseStatus::failure(Kind kind, const QString &database, const QString &detail)
{
    DatabaseStatus status;
    status.kind = kind;
    status.database = database;
    // Driver messages run over several lines; the first one says what happened.
    status.detail = detail.trimmed().section('\n', 0, 0).trimmed();
    return status;
}

DatabaseStatus parseDatabaseUrl(const QString &text, DatabaseUrl *url)
{
    const int colon = text.indexOf(':');
    if (colon <= 0)
        return malformed(text, "no scheme");
    const QString scheme = text.left(colon);
    if (scheme == "postgresql" || scheme == "postgres")
        return parsePostgresql(text, url);
    if (scheme != "sqlite")
        return DatabaseStatus::failure(DatabaseStatus::UnknownScheme, redactedUrlText(text),
                                       scheme);
    const QString path = text.mid(colon + 1);
    if (path.isEmpty())
        return malformed(text, "no file after sqlite:");
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir())
        return DatabaseStatus::failure(DatabaseStatus::MissingFolder, text,
                                       QDir::toNativeSeparators(folder));
    url->backend = DatabaseUrl::Sqlite;
    url->path = path;
    return {};
}

QString redactedUrlText(const QString &text)
{
    const int authority = text.indexOf("://");
    const int at = text.lastIndexOf('@');
    if (authority < 0 || at < authority)
        return text;
    const int colon = text.indexOf(':', authority + 3);
    if (colon < 0 || colon > at)
        return text;
    return text.left(colon + 1) + "***" + text.mid(at);
}
