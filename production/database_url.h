#pragma once

#include <QList>
#include <QPair>
#include <QString>

// Where the line keeps its run records and serial numbers: one SQLite file for a single station
// ("sqlite:PATH"), or a PostgreSQL server that the stations of a line share
// ("postgresql://user[:password]@host[:port]/dbname[?option=value&...]"). The password may also
// come from PGPASSWORD, libpq's password file or a service file: the URL then need not hold it.
struct DatabaseUrl {
    enum Backend { Sqlite, Postgresql };
    Backend backend = Sqlite;
    QString path; // SQLite: the database file, created on first use
    QString user; // PostgreSQL
    QString password;
    QString host; // a name, an address, or a folder with the server's Unix socket
    int port = 0; // 0: not given (libpq's default, 5432, or the service's)
    QString database;
    // Passed through to libpq: sslmode, sslrootcert, connect_timeout, application_name, ...
    QList<QPair<QString, QString>> options;
    QString option(const QString &name) const;

    // The URL for messages: a password shows as "***", never itself.
    QString redacted() const;
};

// What became of a database operation: Ok, or why not, as one line that names the database.
struct DatabaseStatus {
    enum Kind {
        Ok,
        MalformedUrl,
        UnknownScheme,
        MissingFolder, // the SQLite file's folder does not exist
        Unreachable,   // no server answers, or the connection broke
        WrongPassword, // the server refused the user or the password
        ReadOnly,
        Busy,             // other writers held it, or won a race, on every try
        Refused,          // the database refuses this record: set it aside, go on
        NoDatabase,       // reading: no Mv604 database there (never made by a reader)
        NewerSchema,      // written by a newer Mv604: refused rather than misread
        SerialsTaken,     // detail: the serials already allocated
        SerialsExhausted, // detail: how many numbers the week has left
        Failed,           // detail: the driver's words
    };
    Kind kind = Ok;
    QString database; // the redacted URL
    QString detail;

    bool ok() const { return kind == Ok; }
    QString text() const;

    static DatabaseStatus failure(Kind kind, const QString &database, const QString &detail = {});
};

// Parses `text` into `url`; on failure `url` is left as it was.
DatabaseStatus parseDatabaseUrl(const QString &text, DatabaseUrl *url);

// `text` with the password of a user:password@ part masked, for URLs that did not parse.
QString redactedUrlText(const QString &text);
