#pragma once

#include <QString>

// Where the line keeps its run records and serial numbers: one SQLite file for a single station
// ("sqlite:PATH"), or a PostgreSQL server that the stations of a line share
// ("postgresql://user[:password]@host[:port]/dbname").
struct DatabaseUrl {
    enum Backend { Sqlite, Postgresql };
    Backend backend = Sqlite;
    QString path; // SQLite: the database file, created on first use
    QString user; // PostgreSQL
    QString password;
    QString host;
    int port = 5432;
    QString database;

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
