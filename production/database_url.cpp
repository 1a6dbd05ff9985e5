#include "production/database_url.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace
{

const char *const UrlForms = "sqlite:PATH or postgresql://user[:password]@host[:port]/dbname";

// The options libpq takes from the URL; others are refused rather than passed on unseen.
const QStringList PassedOptions = {"sslmode",
                                   "sslrootcert",
                                   "sslcert",
                                   "sslkey",
                                   "sslcrl",
                                   "connect_timeout",
                                   "application_name",
                                   "host",
                                   "service",
                                   "passfile",
                                   "target_session_attrs"};

DatabaseStatus malformed(const QString &text, const QString &why)
{
    return DatabaseStatus::failure(DatabaseStatus::MalformedUrl, redactedUrlText(text), why);
}

// Percent escapes decoded; false when a '%' is not followed by two hexadecimal digits.
bool decoded(const QString &part, QString *out)
{
    for (int at = part.indexOf('%'); at >= 0; at = part.indexOf('%', at + 1)) {
        bool hex = false;
        part.mid(at + 1, 2).toInt(&hex, 16);
        if (!hex || part.mid(at + 1, 2).size() != 2)
            return false;
    }
    *out = QUrl::fromPercentEncoding(part.toUtf8());
    return true;
}

// Our own reading of the URL, so that every message is in our words: Qt's URL errors quote the
// text they were given, password and all.
DatabaseStatus parsePostgresql(const QString &text, DatabaseUrl *url)
{
    const int authority = text.indexOf("://");
    if (authority < 0)
        return malformed(text, "no '//' after the scheme");
    QString rest = text.mid(authority + 3);
    QString query;
    if (rest.contains('#'))
        return malformed(text, "a '#' has no place in it");
    if (rest.contains('?')) {
        query = rest.section('?', 1);
        rest = rest.section('?', 0, 0);
    }
    DatabaseUrl taken;
    taken.backend = DatabaseUrl::Postgresql;
    const int at = rest.lastIndexOf('@');
    if (at >= 0) {
        const QString userInfo = rest.left(at);
        const int colon = userInfo.indexOf(':');
        if (!decoded(userInfo.left(colon), &taken.user) ||
            (colon >= 0 && !decoded(userInfo.mid(colon + 1), &taken.password)))
            return malformed(text, "a '%' in the user or password is not followed by two "
                                   "hexadecimal digits");
        rest = rest.mid(at + 1);
    }
    const int slash = rest.indexOf('/');
    if (slash < 0)
        return malformed(text, "no database name after the host");
    QString hostPort = rest.left(slash);
    if (!decoded(rest.mid(slash + 1), &taken.database) || taken.database.isEmpty() ||
        taken.database.contains('/'))
        return malformed(text, "no database name after the host");
    QString port;
    if (hostPort.startsWith('[')) {
        const int close = hostPort.indexOf(']');
        if (close < 0)
            return malformed(text, "a '[' without its ']'");
        taken.host = hostPort.mid(1, close - 1);
        port = hostPort.mid(close + 1);
        if (!port.isEmpty() && !port.startsWith(':'))
            return malformed(text, "text after the ']' of the host");
        port = port.mid(1);
    } else {
        const int colon = hostPort.lastIndexOf(':');
        if (!decoded(hostPort.left(colon), &taken.host))
            return malformed(text, "a '%' in the host is not followed by two hexadecimal digits");
        if (colon >= 0)
            port = hostPort.mid(colon + 1);
    }
    if (!port.isEmpty() || hostPort.endsWith(':')) {
        bool number = false;
        taken.port = port.toInt(&number);
        if (!number || !port.at(0).isDigit() || taken.port < 1 || taken.port > 65535)
            return malformed(text, "the port is not a number from 1 to 65535");
    }
    for (const QString &pair : query.split('&', Qt::SkipEmptyParts)) {
        QString name;
        QString value;
        if (!decoded(pair.section('=', 0, 0), &name) || !decoded(pair.section('=', 1), &value))
            return malformed(text, "a '%' in an option is not followed by two hexadecimal digits");
        if (!PassedOptions.contains(name))
            return malformed(
                text,
                QString("unknown option '%1' (known: %2)").arg(name, PassedOptions.join(", ")));
        if (value.contains('\'') || value.contains(';') || value.contains('\\'))
            return malformed(text, QString("option '%1' holds a quote, ';' or '\\'").arg(name));
        taken.options.append({name, value});
    }
    const bool service = !taken.option("service").isEmpty();
    if (taken.user.isEmpty() && !service)
        return malformed(text, "no user name");
    if (taken.host.isEmpty() && taken.option("host").isEmpty() && !service)
        return malformed(text, "no host");
    *url = taken;
    return {};
}

} // namespace

QString DatabaseUrl::redacted() const
{
    if (backend == Sqlite)
        return "sqlite:" + path;
    const auto encoded = [](const QString &part) {
        return QString::fromUtf8(QUrl::toPercentEncoding(part));
    };
    QString shown = "postgresql://" + encoded(user);
    if (!password.isEmpty())
        shown += ":***";
    if (!user.isEmpty() || !password.isEmpty())
        shown += '@';
    shown += host.contains(':') ? '[' + host + ']' : encoded(host);
    if (port != 0)
        shown += ':' + QString::number(port);
    shown += '/' + encoded(database);
    QStringList pairs;
    for (const auto &option : options)
        pairs << option.first + '=' + encoded(option.second);
    return pairs.isEmpty() ? shown : shown + '?' + pairs.join('&');
}

QString DatabaseUrl::option(const QString &name) const
{
    for (const auto &option : options)
        if (option.first == name)
            return option.second;
    return QString();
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
    case NoDatabase:
        what = QString("no Mv604 database %1").arg(detail);
        break;
    case Refused:
        what = QString("the database refused the record (%1)").arg(detail);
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
    // Options that did not parse may hold anything: they are not shown.
    const int query = text.indexOf('?');
    if (query >= 0)
        return redactedUrlText(text.left(query)) + "?...";
    // Whatever stands between the user's ':' and the last '@' is a password, "//" or not.
    const int at = text.lastIndexOf('@');
    if (at < 0)
        return text;
    const int scheme = text.indexOf(':');
    const int authority = text.indexOf("//");
    const int userStart =
        authority >= 0 && authority < at ? authority + 2 : (scheme >= 0 ? scheme + 1 : 0);
    const int colon = text.indexOf(':', userStart);
    if (colon < 0 || colon > at)
        return text;
    return text.left(colon + 1) + "***" + text.mid(at);
}
