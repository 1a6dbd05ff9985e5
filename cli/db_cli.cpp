#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/db_option.h"

#include "production/line_database.h"
#include "production/line_records.h"
#include "production/run_recorder.h"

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
    recorder.setLogFile(parser.value(options.log));
    if (!recorder.ready(&error) || !recorder.setDatabase(parser.value(options.db), &error))
        failOperation(error);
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
    const int waiting = records.spooledCount();
    QString error;
    // Opening sends the spool; what is left after it is what did not get through.
    if (!records.open(url, &error))
        failOperation(
            QString("%1 (%2 records wait in the spool)").arg(error).arg(records.spooledCount()));
    printLine(QString("sent %1 spooled records").arg(qMax(0, waiting - records.spooledCount())));
    return ExitOk;
}
