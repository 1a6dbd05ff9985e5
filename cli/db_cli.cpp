#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/db_option.h"

#include "production/line_database.h"
#include "production/line_records.h"
#include "production/run_recorder.h"
#include "production/run_spool.h"

#include <cstdio>

QCommandLineOption databaseOption()
{
    return QCommandLineOption("db",
                              "The line's database: sqlite:PATH or "
                              "postgresql://user[:password]@host[:port]/dbname "
                              "(default: $MV604_DB).",
                              "URL", qEnvironmentVariable("MV604_DB"));
}

QString requireDatabaseUrl(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    const QString url = parser.value(option);
    if (url.isEmpty())
        failUsage("missing --db URL (or MV604_DB)");
    // A URL that does not parse is a usage error, told without its password.
    DatabaseUrl parsed;
    const DatabaseStatus status = parseDatabaseUrl(url, &parsed);
    if (status.kind == DatabaseStatus::MalformedUrl || status.kind == DatabaseStatus::UnknownScheme)
        failUsage(status.text());
    return url;
}

void openDatabaseOrFail(LineDatabase &database, const QString &url)
{
    // Reading only: a report also comes from a read-only copy.
    const DatabaseStatus status = database.open(url, LineDatabase::Use::Reading);
    if (!status.ok())
        failOperation(status.text());
}

void openLineRecordsOrFail(LineRecords &records, const QString &url)
{
    QString error;
    if (!records.open(url, &error))
        failOperation(error);
}

RecordingOptions addRecordingOptions(QCommandLineParser &parser, const QString &logHelp)
{
    RecordingOptions options{QCommandLineOption("log", logHelp, "FILE"), databaseOption()};
    parser.addOptions({options.log, options.db});
    return options;
}

void prepareRecorder(const QCommandLineParser &parser, const RecordingOptions &options,
                     RunRecorder &recorder)
{
    QString error;
    if (!parser.value(options.db).isEmpty())
        requireDatabaseUrl(parser, options.db);
    recorder.setLogFile(parser.value(options.log));
    if (!recorder.ready(&error) || !recorder.setDatabase(parser.value(options.db), &error))
        failOperation(error);
}

void finishRecording(RunRecorder &recorder)
{
    recorder.settle();
    const QString notice = recorder.spoolNotice();
    if (!notice.isEmpty())
        fprintf(stderr, "mv604-cli: %s\n", qPrintable(notice));
}

int runDbCommand(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.addPositionalArgument("ACTION",
                                 "flush: send the records waiting in this machine's spool.");
    const QCommandLineOption db = databaseOption();
    parser.addOption(db);
    parseCommandLine(parser, arguments, "Works on the line's database.");
    const QString action = requirePositionals(parser, {"ACTION"}).at(0);
    if (action != "flush")
        failUsage(QString("unknown db action '%1' (flush)").arg(action));
    const QString url = requireDatabaseUrl(parser, db);

    LineRecords records;
    QString error;
    // Opening sends the spool.
    if (!records.open(url, &error))
        // One arg() for all: a URL's "%2F" is text, not a place to fill.
        failOperation(QString("%1 (%2 records wait in the spool %3)")
                          .arg(error, QString::number(records.spooledCount()),
                               records.localSpool().fileName()));
    const RunSpool::Flush &flush = records.openingFlush();
    printLine(QString("sent %1, set aside %2, still waiting %3")
                  .arg(flush.sent)
                  .arg(flush.setAside)
                  .arg(flush.waiting));
    if (flush.setAside > 0)
        printLine(QString("set aside with their reasons in %1")
                      .arg(records.localSpool().rejectedFileName()));
    if (!flush.error.isEmpty())
        failOperation(flush.error);
    if (flush.waiting > 0)
        failOperation(flush.cause);
    return ExitOk;
}
