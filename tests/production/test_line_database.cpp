// The line's database as stations share it: each record stored once, no serial given twice,
// nothing lost while the database is away, the report and history; checked with the sqlite3
// and psql clients. Runs on SQLite, and on PostgreSQL under pg_virtualenv
// (MV604_TEST_POSTGRESQL=1; it sets PGHOST, PGPORT, PGUSER, PGPASSWORD and PGVERSION).

#include "production/line_records.h"
#include "production/run_record.h"
#include "production/serial_allocation.h"

#include "hex_records.h"
#include "process_run.h"
#include "request_log.h"
#include "started_processes.h"
#include "upgrade_fixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

class TestLineDatabase : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    const bool postgresql = qEnvironmentVariableIsSet("MV604_TEST_POSTGRESQL");
    QString line; // the database of the report rows

    QString path(const QString &name) const { return work.filePath(name); }
    static QString pg(const char *name) { return qEnvironmentVariable(name); }

    // The sqlite3 or psql client's answer: rows on lines, fields split by '|'.
    QString query(const QString &url, const QString &statement) const
    {
        const ProcessRun run =
            postgresql ? runProcess("psql", {"-XAtq", "-d", url.section('/', -1), "-c", statement})
                       : runProcess("sqlite3", {"-batch", url.mid(7), statement});
        return (run.out + run.err).trimmed();
    }

    // A new, empty database; on SQLite in a folder of its own, which may be taken away.
    QString freshUrl(const QString &name) const
    {
        if (postgresql) {
            query("/postgres", "DROP DATABASE IF EXISTS " + name);
            query("/postgres", "CREATE DATABASE " + name);
            return QString("postgresql://%1:%2@%3:%4/%5")
                .arg(pg("PGUSER"), pg("PGPASSWORD"), pg("PGHOST"), pg("PGPORT"), name);
        }
        QDir(path(name)).removeRecursively();
        QDir().mkpath(path(name));
        return "sqlite:" + path(name + "/line.db");
    }

    ProcessRun cli(const QString &run) const { return runCli(run, work.path()); }

    // Yesterday, UTC: allocations are made now, and the report's rows look a day later.
    static QDate yesterday() { return QDateTime::currentDateTimeUtc().date().addDays(-1); }

    // An upgrade run of yesterday, `minute` minutes after 10:00 UTC.
    static RunRecord run(const QString &serial, const QString &host, const QString &port,
                         char firmware, bool ok, int minute)
    {
        const QDateTime ten(yesterday(), QTime(10, 0), Qt::UTC);
        RunRecord record = newRunRecord(RunCommand::Upgrade, ten.addSecs(60 * minute));
        record.ended = record.started.addSecs(300);
        record.serial = serial;
        record.host = host;
        record.port = port;
        record.fileName = QString("fw-%1.upg").arg(firmware);
        record.fileSha256 = QByteArray(64, firmware);
        record.applicationChecksum = 0x12345678;
        record.pagesWritten = record.pagesVerified = 120;
        record.result = ok ? RunResult::Ok : RunResult::VerifyFailed;
        return record;
    }

    // The report's figures in one line: firmware and stations as runs/boards/passed/failed/first.
    static QString summary(const QJsonObject &report)
    {
        QStringList parts;
        for (const char *group : {"firmware", "stations"})
            for (const QJsonValue &figures : report[group].toArray()) {
                QStringList counts;
                for (const char *key : {"runs", "boards", "passed", "failed", "first_pass"})
                    counts << QString::number(figures[key].toInt());
                parts << figures[QLatin1String(group) == "firmware" ? "file" : "host"].toString() +
                             ' ' + counts.join('/');
            }
        for (const QJsonValue &failure : report["failed_more_than_once"].toArray())
            parts << QString("%1 failed %2")
                         .arg(failure["serial"].toString())
                         .arg(failure["failures"].toInt());
        for (const QJsonValue &duplicate : report["duplicates"].toArray())
            parts << duplicate["serial"].toString() + " on " +
                         duplicate["runs"][0]["port"].toString() + " and " +
                         duplicate["runs"][1]["port"].toString();
        for (const char *list : {"unallocated", "unprogrammed"})
            for (const QJsonValue &serial : report[list].toArray())
                parts << QString("%1 %2").arg(list, serial.toString());
        return parts.join(", ");
    }

    // The throwaway server's postmaster and its children (all started by this suite's own
    // cluster): stopped as a hung host stops them, then let go.
    QList<pid_t> serverProcesses() const
    {
        const QString data = query("/postgres", "SHOW data_directory");
        const pid_t postmaster = readFile(data + "/postmaster.pid").split('\n').value(0).toInt();
        return postmaster > 0 ? QList<pid_t>{postmaster} + childrenOf(postmaster) : QList<pid_t>{};
    }
    // The postmaster first; a child that ended meanwhile needs no signal.
    static bool signalAll(const QList<pid_t> &processes, int signal)
    {
        const bool postmaster = !processes.isEmpty() && signalStarted(processes.first(), signal);
        for (pid_t pid : processes.mid(1))
            signalStarted(pid, signal);
        return postmaster;
    }

    QList<int> pagesTaken() const
    {
        return pageWritesPerDevice(readRequestLog(path("requests.log")));
    }
    QStringList simulated(int boards, const QString &options = QString()) const
    {
        QDir(path("boards")).removeRecursively();
        QDir().mkpath(path("boards"));
        QFile::remove(path("requests.log"));
        QStringList sim{MV604_SIM, "--state-dir", path("boards"), "--log", path("requests.log")};
        sim << "--devices" << QString::number(boards) << options.split(' ', Qt::SkipEmptyParts);
        return sim << "--";
    }

    // A certificate authority made here, and the server's certificate for localhost from it.
    void serveTls() const
    {
        const QString data = query("/postgres", "SHOW data_directory");
        const QString tls = path("tls");
        QDir().mkpath(tls);
        // The authority signs itself, then the server's certificate.
        const QStringList request{"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1"};
        for (const QStringList &step :
             {QStringList{"-keyout", tls + "/ca.key", "-out", tls + "/ca.crt", "-subj",
                          "/CN=mv604 test authority"},
              QStringList{"-keyout", tls + "/server.key", "-out", tls + "/server.crt", "-subj",
                          "/CN=localhost", "-CA", tls + "/ca.crt", "-CAkey", tls + "/ca.key",
                          "-addext", "subjectAltName=DNS:localhost"}})
            QCOMPARE(runProcess("openssl", request + step).exitCode, 0);
        struct stat owner;
        QVERIFY(::stat(QFile::encodeName(data).constData(), &owner) == 0);
        for (const char *name : {"server.crt", "server.key"}) {
            const QString target = data + "/mv604-" + name;
            QFile::remove(target);
            QVERIFY(QFile::copy(tls + '/' + name, target));
            QVERIFY(::chown(QFile::encodeName(target).constData(), owner.st_uid, owner.st_gid) ==
                    0);
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        }
        query("/postgres", "ALTER SYSTEM SET ssl_cert_file = 'mv604-server.crt'");
        query("/postgres", "ALTER SYSTEM SET ssl_key_file = 'mv604-server.key'");
        query("/postgres", "ALTER SYSTEM SET ssl = on");
        query("/postgres", "SELECT pg_reload_conf()");
        QTRY_COMPARE(query("/postgres", "SHOW ssl"), "on");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        qputenv("XDG_STATE_HOME", path("state").toLocal8Bit()); // this suite's own spool
        QVERIFY(writeFile(path("app.upg"),
                          fixtures::upgradeFileBytes(fixtures::applicationWithChecksum(
                              fixtures::firmwareBytes(UpgradeFile::ApplicationSize, 7)))));
        QVERIFY(writeFile(path("boot.hex"),
                          hexLinearBase(0x0800) + hexRecord(0, 0, "boot") + hexRecord(0, 1, {})));
        // The report's line: firmware a on boards 1 to 4 (2 fails first, 3 fails twice on one
        // port, 4 runs on two ports at once), firmware b on 1, on 99 (never allocated), on
        // 265000001 (a week without allocations) and, a day later, failing on 6; 5 only got its
        // boot image.
        line = freshUrl("line");
        LineRecords records;
        QString error;
        QVERIFY2(records.open(line, &error), qPrintable(error));
        RunRecord image = run("264900005", "st1", "", 'i', true, -60);
        image.command = RunCommand::BootImages;
        for (const RunRecord &record : {run("264900001", "st1", "1-1", 'a', true, 0),
                                        run("264900002", "st1", "1-1", 'a', false, 10),
                                        run("264900002", "st2", "1-2", 'a', true, 20),
                                        run("264900003", "st2", "1-1", 'a', false, 30),
                                        run("264900003", "st2", "1-1", 'a', false, 33),
                                        run("264900004", "st1", "1-1", 'a', true, 50),
                                        run("264900004", "st2", "1-2", 'a', true, 53),
                                        run("264900001", "st1", "1-1", 'b', true, 60),
                                        run("264900099", "st1", "1-1", 'b', true, 70),
                                        run("265000001", "st1", "1-1", 'b', true, 80),
                                        run("264900006", "st2", "1-2", 'b', false, 1440),
                                        run("264900003", "st2", "1-1", 'a', true, 1500),
                                        run("264900007", "st1", "1-1", 'c', true, 120),
                                        run("264900007", "st2", "1-1", 'c', true, 121), image})
            QCOMPARE(records.deliver(record, &error), LineRecords::Delivery::Stored);
        QVERIFY(reserveSerials(records.database(), 26, 49, 1, 6).status.ok());
    }

    void init() { QFile::remove(RunSpool().fileName()); }

    // A failure comes before anything is touched, in one line that never shows the password;
    // a URL that does not parse is a usage error (2), told in our words, never the URL
    // parser's. USER, PASSWORD, HOST and PORT are the throwaway server's (PostgreSQL only).
    void databaseUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("expected"); // in stderr; for 0 stderr is empty
        const auto row = [](const char *name, const QString &url, int exitCode,
                            const QString &expected) {
            QTest::newRow(name) << url << exitCode << expected;
        };
        const QString tls = "PORT/postgres?sslmode=verify-full&sslrootcert=";
        const QString ca = path("tls/ca.crt");
        // clang-format off
        row("malformed", "postgresql://line:s3cret@/mv604", 2, "postgresql://line:***@/mv604: not a database URL (no host;");
        row("port 99999", "postgresql://line:s3cret@db:99999/mv604", 2, "(the port is not a number from 1 to 65535;");
        row("a stray %", "postgresql://line:s3%cret@db/mv604", 2, "postgresql://line:***@db/mv604: not a database URL (a '%' in the user or password");
        row("a missing ]", "postgresql://line:s3cret@[::1/mv604", 2, "(a '[' without its ']'");
        row("no //", "postgresql:line:s3cret@db/mv604", 2, "postgresql:line:***@db/mv604: not a");
        row("an unknown option", "postgresql://line:s3cret@db/mv604?sslpassword=s3cret", 2, "unknown option 'sslpassword'");
        row("unknown scheme", "mysql://line:s3cret@db/mv604", 2, "unknown database scheme 'mysql'");
        row("missing folder", "sqlite:WORK/gone/line.db", 1, "sqlite:WORK/gone/line.db: folder WORK/gone does not exist");
        row("no server", "postgresql://line:s3cret@127.0.0.1:1/mv604?sslmode=disable", 1, "postgresql://line:***@127.0.0.1:1/mv604?sslmode=disable: cannot reach");
        row("read-only", "read-only", 1, "the database is read-only");
        row("newer schema", "newer", 1, "newer Mv604 (schema version 4; this one knows 3)");
        row("wrong password", "postgresql://USER:s3cret@HOST:PORT/postgres", 1, "the server refused the user name or password");
        // The password from elsewhere (PGPASSWORD here) and libpq's options are taken.
        row("no password: PGPASSWORD", "postgresql://USER@HOST:PORT/postgres", 0, "");
        row("options passed through", "postgresql://USER:PASSWORD@HOST:PORT/postgres?sslmode=disable&connect_timeout=2&application_name=line-7", 0, "");
        // The socket is reached; the server asks a local user for the system's own name.
        row("a Unix socket for a host", "postgresql://USER:PASSWORD@%2Fvar%2Frun%2Fpostgresql:PORT/postgres", 1, "postgresql://USER:***@%2Fvar%2Frun%2Fpostgresql:PORT/postgres: cannot reach the database (connection to server on socket \"/var/run/postgresql/.s.PGSQL.PORT\"");
        // TLS: verify-full takes the server's certificate for its name, refuses it for another.
        row("TLS, the name in the certificate", "postgresql://USER:PASSWORD@localhost:" + tls + ca, 0, "");
        row("TLS, a name not in it", "postgresql://USER:PASSWORD@127.0.0.1:" + tls + ca, 1, "postgresql://USER:***@127.0.0.1:" + tls + QUrl::toPercentEncoding(ca) + ": cannot reach the database");
        // A whole command: the reader makes no database, a failing command leaves no file.
        row("report on a mistyped file", "report --db sqlite:WORK/typo.db", 1, "sqlite:WORK/typo.db: no Mv604 database WORK/typo.db");
        row("history on a mistyped file", "history 264900001 --db sqlite:WORK/typo.db", 1, "no Mv604 database");
        row("no log left behind", "upgrade app.upg --log WORK/typo.db --db postgresql://line:s3cret@127.0.0.1:1/mv604", 1, "cannot reach");
        // clang-format on
    }
    void databaseUrls()
    {
        QFETCH(QString, url);
        QFETCH(int, exitCode);
        QFETCH(QString, expected);
        if (url.contains("PORT") && !postgresql)
            QSKIP("needs the PostgreSQL server");
        static bool servingTls = false;
        if (url.contains("verify-full") && !std::exchange(servingTls, true))
            serveTls();
        const QString row = url;
        if (row == "read-only" || row == "newer") {
            url = freshUrl(row == "newer" ? "newer" : "readonly");
            LineDatabase created;
            QVERIFY(created.open(url).ok());
        }
        if (row == "read-only" && postgresql)
            query("/postgres", "ALTER DATABASE readonly SET default_transaction_read_only = on");
        if (row == "read-only" && !postgresql) {
            // A write version above 2: SQLite opens it read-only, also for root.
            QFile file(url.mid(7));
            QVERIFY(file.open(QIODevice::ReadWrite) && file.seek(18) && file.putChar(3));
        }
        if (row == "newer")
            query(url, "UPDATE mv604_schema SET version = 4");
        for (QString *text : {&url, &expected})
            text->replace("USER", pg("PGUSER"))
                .replace("PASSWORD", pg("PGPASSWORD"))
                .replace("HOST", pg("PGHOST"))
                .replace("PORT", pg("PGPORT"))
                .replace("WORK", work.path());
        const ProcessRun result = cli(url.contains(' ') ? url : "db flush --db " + url);
        QVERIFY(!QFile::exists(path("typo.db")));
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(exitCode ? result.err.count('\n') == 1 && result.err.contains(expected) &&
                                result.out.isEmpty()
                          : result.err.isEmpty(),
                 qPrintable(result.err));
        const QString said = result.out + result.err;
        QVERIFY(!said.contains("s3cret") && !(postgresql && said.contains(pg("PGPASSWORD"))));
    }

    // A database of the first release is migrated in one transaction; one that fails halfway
    // (a table in the way) stays as it was.
    void migratesVersionOne_data()
    {
        QTest::addColumn<QString>("inTheWay");
        QTest::addColumn<bool>("migrated");
        QTest::newRow("version 1") << "" << true;
        QTest::newRow("version 1, a table in the way")
            << "CREATE TABLE serial_weeks (x INTEGER)" << false;
    }
    void migratesVersionOne()
    {
        QFETCH(QString, inTheWay);
        QFETCH(bool, migrated);
        const QString url = freshUrl("version1");
        const QString versionOne =
            "CREATE TABLE mv604_schema (version INTEGER NOT NULL);"
            "CREATE TABLE run_records (id TEXT PRIMARY KEY, started TEXT NOT NULL, ended TEXT NOT "
            "NULL, host TEXT NOT NULL, tool_version TEXT NOT NULL, command TEXT NOT NULL, serial "
            "TEXT NOT NULL, file TEXT NOT NULL, file_sha256 TEXT NOT NULL, application_checksum "
            "BIGINT, upper_checksum BIGINT, result TEXT NOT NULL, log TEXT NOT NULL, pages_written "
            "INTEGER, pages_verified INTEGER, duration_s DOUBLE PRECISION NOT NULL);"
            "CREATE TABLE serial_allocations (year INTEGER NOT NULL, week INTEGER NOT NULL, number "
            "INTEGER NOT NULL, serial TEXT NOT NULL UNIQUE, host TEXT NOT NULL, allocated TEXT NOT "
            "NULL, PRIMARY KEY (year, week, number));"
            "INSERT INTO mv604_schema VALUES (1);"
            "INSERT INTO run_records VALUES ('v1', '2025-01-01T09:00:00.000Z', "
            "'2025-01-01T09:00:05.000Z', 'st0', '1.00', 'upgrade', '264900001', 'fw.upg', 'aa', "
            "NULL, NULL, 'ok', 'OK', 120, 120, 5.0);"
            "INSERT INTO serial_allocations VALUES (26, 49, 1, '264900001', 'st0', '2025');";
        QCOMPARE(query(url, versionOne + inTheWay), QString());
        LineDatabase database;
        QCOMPARE(database.open(url).ok(), migrated);
        QCOMPARE(query(url, "SELECT version FROM mv604_schema"), migrated ? "3" : "1");
        QCOMPARE(query(url, "SELECT count(port) FROM run_records") == "1", migrated);
        if (!migrated)
            return;
        QCOMPARE(query(url, "SELECT count(*) FROM run_records WHERE signing_key_id IS NULL AND "
                            "trusted_comment IS NULL"),
                 "1");
        QCOMPARE(query(url, "SELECT image_file, reservation_size FROM serial_allocations"),
                 "Mv604_Bootloader_264900001.bin|1");
        QCOMPARE(allocateSerials(database, 26, 49, 1).serials(), QStringList{"264900002"});
        QVERIFY(cli("history 264900001 --db " + url).out.contains("st0  -  upgrade  ok  fw.upg"));
    }

    // Four allocators of 50 serials, one killed in the middle of its run and two writers, all at
    // once: 200 distinct serials, every committed one kept, every record stored.
    void wholeLineAtOnce()
    {
        const QString url = freshUrl("busy");
        LineDatabase created;
        QVERIFY(created.open(url).ok());
        QList<QProcess *> processes;
        for (const QString job : {"allocate 50", "allocate 50", "allocate 50", "allocate 50",
                                  "deliver 100", "deliver 100", "allocate 5000"}) {
            processes << new QProcess(this);
            processes.last()->start(LINE_HELPER,
                                    {job.section(' ', 0, 0), url, job.section(' ', 1)});
        }
        QProcess *victim = processes.takeLast();
        QTRY_VERIFY_WITH_TIMEOUT(victim->peek(1 << 20).count('\n') >= 20, 30000);
        victim->kill(); // most likely inside a transaction: it runs them back to back
        victim->waitForFinished();
        const auto lines = [](const QString &text) {
            const QStringList all = text.split('\n', Qt::SkipEmptyParts);
            return QSet<QString>(all.begin(), all.end());
        };
        const QSet<QString> committed = lines(victim->readAllStandardOutput());
        QSet<QString> serials;
        for (QProcess *process : processes) {
            process->waitForFinished(60000); // false when it ended already
            QCOMPARE(process->exitCode(), 0);
            const QString out = process->readAllStandardOutput();
            if (out.startsWith("stored"))
                QCOMPARE(out, "stored 100 spooled 0 failed 0\n");
            else
                serials += lines(out);
        }
        QCOMPARE(serials.size(), 200);
        QVERIFY(!serials.intersects(committed));
        const QStringList stored = query(url, "SELECT serial FROM serial_allocations").split('\n');
        const QSet<QString> distinct(stored.begin(), stored.end());
        QCOMPARE(distinct.size(), stored.size());
        QVERIFY(distinct.contains(serials + committed));
        QVERIFY(stored.size() - 200 - committed.size() <= 1); // the last may not have been printed
        QCOMPARE(query(url, "SELECT count(DISTINCT id) FROM run_records"), "200");
        QVERIFY(!distinct.contains(allocateSerials(created, 26, 49, 1).serials().value(0, "none")));
    }

    // One process spools while another flushes the same spool: every record arrives, once.
    void spoolSharedByTwoProcesses()
    {
        const QString url = freshUrl("spool");
        QProcess spooler;
        QProcess flusher;
        flusher.start(LINE_HELPER, {"flush", url, "300"});
        QTest::qWait(300); // flushing already when the records come
        spooler.start(LINE_HELPER, {"spool", "300"});
        QVERIFY(spooler.waitForFinished(30000) && spooler.exitCode() == 0);
        QVERIFY(flusher.waitForFinished(30000) && flusher.exitCode() == 0);
        QCOMPARE(flusher.readAllStandardOutput(), "sent 300\n");
        QCOMPARE(query(url, "SELECT count(*), count(DISTINCT id) FROM run_records"), "300|300");
        QCOMPARE(RunSpool().count(), 0);
    }

    // A station under `--watch` whose database stops answering after it opened: the server
    // frozen (PostgreSQL) or the file locked by another writer (SQLite). The board is
    // programmed, its record waits in the spool, SIGTERM ends the station at once, and the
    // record arrives once when the database is back.
    void databaseStallsUnderWatch()
    {
        const QString url = freshUrl("stall");
        QProcess station;
        station.setProcessChannelMode(QProcess::MergedChannels);
        // Pages of 10 ms: the database stalls while the board is programmed.
        const QStringList command =
            simulated(1, "--page-program-ms 10") +
            QStringList{MV604_CLI, "upgrade", "--watch", path("app.upg"), "--db", url};
        station.start(command.first(), command.mid(1));
        QTRY_VERIFY_WITH_TIMEOUT(station.peek(1 << 16).contains("waiting for KR960s"), 10000);
        QList<pid_t> frozen;
        QProcess locker;
        const auto release = [&] {
            signalAll(frozen, SIGCONT);
            frozen.clear();
            locker.closeWriteChannel();
            locker.waitForFinished();
        };
        const auto onFailure = qScopeGuard(release);
        if (postgresql) {
            frozen = serverProcesses();
            QVERIFY(signalAll(frozen, SIGSTOP));
        } else {
            locker.start("sqlite3", {url.mid(7)});
            locker.write("BEGIN EXCLUSIVE;\nSELECT 'locked';\n");
            QVERIFY(locker.waitForReadyRead(5000));
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            QRegularExpression("264900001 +\\S+ +OK").match(station.peek(1 << 16)).hasMatch(),
            20000);
        QVERIFY(signalStarted(station.processId(), SIGTERM));
        QVERIFY2(station.waitForFinished(3000), "the station waits for the database");
        const QString said = station.readAll();
        QCOMPARE(pagesTaken(), QList<int>{120});
        QCOMPARE(RunSpool().count(), 1);
        QVERIFY2(said.contains("1 record waits in the spool " + RunSpool().fileName()),
                 qPrintable(said));
        release();
        QCOMPARE(query(url, "SELECT count(*) FROM run_records"), "0");
        QCOMPARE(cli("db flush --db " + url).out, "sent 1, set aside 0, still waiting 0\n");
        QCOMPARE(query(url, "SELECT serial, result FROM run_records"), "264900001|ok");
    }

    // A station killed outright in the middle of its runs (SIGKILL, as a power cut) leaves
    // their started records; the next station records them as interrupted and says so on the
    // next run of each board.
    void killedStationLeavesInterruptedRuns()
    {
        const QString url = freshUrl("killed");
        QProcess station;
        station.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList all{MV604_CLI, "upgrade", "--all", path("app.upg"), "--db", url};
        const QStringList command = simulated(2, "--page-program-ms 10") + all;
        station.start(command.first(), command.mid(1));
        QTRY_VERIFY_WITH_TIMEOUT(station.peek(1 << 16).contains("10% of 120"), 10000);
        // mv604-sim's one child, the station itself
        const pid_t parent = childrenOf(pid_t(station.processId())).value(0);
        QVERIFY(signalStarted(parent, SIGKILL));
        QVERIFY(station.waitForFinished(20000));
        QCOMPARE(query(url, "SELECT count(*) FROM run_records"), "0");
        const ProcessRun next = runProcess(command.first(), command.mid(1), work.path());
        QCOMPARE(next.exitCode, 0);
        QVERIFY2(next.err.contains(QRegularExpression(
                     "264900001 1-1.1: the last run on this board, at [-0-9T:]+Z, was "
                     "interrupted")),
                 qPrintable(next.err));
        QCOMPARE(query(url, "SELECT serial, result, port FROM run_records ORDER BY result, serial"),
                 "264900001|interrupted|1-1.1\n264900002|interrupted|1-1.2\n264900001|ok|1-1.1\n"
                 "264900002|ok|1-1.2");
        QCOMPARE(QDir(RunSpool::defaultDirectory()).entryList({"journal-*"}).size(), 0);
    }

    // Each sink on its own and whole lines only: a log or spool cut short by a file size limit
    // (SIGXFSZ ignored, as on a full disk), a torn line already there, a record the database
    // refuses, a spool folder that cannot be used.
    void sinksOnTheirOwn_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected"); // in stderr
        QTest::addColumn<QString>("stored");   // serial|result of the stored records
        const QString both = "264900001|ok\n264900077|ok";
        // clang-format off
        QTest::newRow("log cut short") << "log" << "cannot write the log" << "264900001|ok";
        QTest::newRow("a torn line in the spool") << "torn spool" << "" << "264900001|ok";
        QTest::newRow("a refused record in the spool") << "refused" << "" << (postgresql ? both : both + "\n264900078|ok");
        QTest::newRow("spool folder unusable") << "spool folder" << "cannot create the spool folder" << "264900001|ok";
        // clang-format on
    }
    void sinksOnTheirOwn()
    {
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        QFETCH(QString, stored);
        const QString url = freshUrl("sinks");
        const QByteArray logged(200000, 'x'); // a torn line of an earlier writer: no newline
        QVERIFY(writeFile(path("line.jsonl"), logged));
        QDir().mkpath(RunSpool::defaultDirectory());
        RunRecord good = run("264900077", "st1", "1-1", 'a', true, 0);
        RunRecord refused = run("264900078", "st1", "1-1", 'a', true, 1);
        refused.logText = QString("a NUL") + QChar(0) + "inside";
        if (fault == "torn spool")
            QVERIFY(writeFile(RunSpool().fileName(), runRecordLine(good).left(100)));
        if (fault == "refused")
            QVERIFY(writeFile(RunSpool().fileName(), runRecordLine(refused) + runRecordLine(good)));
        QProcess upgrade;
        if (fault == "spool folder") // a file, no folder
            upgrade.setProcessEnvironment(
                environmentWith({"XDG_STATE_HOME=" + path("line.jsonl")}));
        QStringList command = simulated(1);
        if (fault == "log") // no file of mv604-cli grows past 200100 bytes: the log is full
            command += QStringList{"prlimit", "--fsize=200100"};
        command << MV604_CLI << "upgrade" << path("app.upg") << "--log" << path("line.jsonl")
                << "--db" << url;
        upgrade.setChildProcessModifier([] { ::signal(SIGXFSZ, SIG_IGN); });
        upgrade.start(command.first(), command.mid(1));
        QVERIFY(upgrade.waitForFinished(30000));
        const QString err = upgrade.readAllStandardError();
        QCOMPARE(upgrade.exitCode(), 0);
        QVERIFY2(err.contains(expected) && !err.contains("not recorded"), qPrintable(err));
        QCOMPARE(pagesTaken(), QList<int>{120});
        const QList<QByteArray> log = readFile(path("line.jsonl")).split('\n');
        QCOMPARE(log.value(0).size(),
                 logged.size()); // cut back to its old length, or a fresh line after it
        QCOMPARE(log.size(), fault == "log" ? 1 : 3);
        QCOMPARE(query(url, "SELECT serial, result FROM run_records ORDER BY serial"), stored);
        QCOMPARE(RunSpool().count(), 0);
        const QByteArray aside = readFile(RunSpool().rejectedFileName());
        QCOMPARE(aside.count('\n'), fault == "torn spool" || (fault == "refused" && postgresql));
        if (!aside.isEmpty())
            QVERIFY2(aside.contains(fault == "refused" ? "refused the record" : "cut short"),
                     aside.constData());
        QFile::remove(RunSpool().rejectedFileName());
    }

    // The report's figures, and a board's history newest first by either form of its serial.
    void reads_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("expected"); // the report's summary, or history's lines
        const QString day = yesterday().toString(Qt::ISODate);
        // clang-format off
        const QString history = day + "T10:20:00Z  st2  1-2  upgrade  ok  fw-a.upg  aaaaaaaaaaaa  300.0 s\n" + day + "T10:10:00Z  st1  1-1  upgrade  verify-failed  fw-a.upg  aaaaaaaaaaaa  300.0 s";
        QTest::newRow("whole line") << "report --json" << "fw-a.upg 8/4/4/0/2, fw-b.upg 4/4/3/1/3, fw-c.upg 2/1/1/0/1, st1 7/6/5/1/5, st2 7/5/4/1/3, 264900003 failed 2, 264900004 on 1-1 and 1-2, 264900007 on 1-1 and 1-1, unallocated 264900007, unallocated 264900099, unprogrammed 264900005";
        QTest::newRow("firmware b by prefix") << "report --json --firmware BBbb" << "fw-b.upg 4/4/3/1/3, st1 3/3/3/0/3, st2 1/1/0/1/0, 264900004 on 1-1 and 1-2, 264900007 on 1-1 and 1-1, unallocated 264900099, unprogrammed 264900005";
        QTest::newRow("since today") << "report --json --since " + yesterday().addDays(1).toString(Qt::ISODate) << "fw-b.upg 1/1/0/1/0, st2 1/1/0/1/0, unprogrammed 264900005";
        QTest::newRow("history, application form") << "history 264900002" << history;
        QTest::newRow("history, bootloader form") << "history 264900002b" << history;
        // clang-format on
    }
    void reads()
    {
        QFETCH(QString, command);
        QFETCH(QString, expected);
        const ProcessRun result = cli(command + " --db " + line);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(command.startsWith("report")
                     ? summary(QJsonDocument::fromJson(result.out.toUtf8()).object())
                     : result.out.trimmed(),
                 expected);
    }

    // Serials reserved before the images are written; numbers taken are refused by name.
    void bootImages_data()
    {
        QTest::addColumn<QString>("run");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("expected"); // in stdout for 0, stderr otherwise
        QTest::addColumn<int>("allocated");
        const QString boot = "boot-images boot.hex --year 26 --week 49 --dir images ";
        // clang-format off
        QTest::newRow("three allocated") << boot + "--allocate 3 --db" << 0 << "264900003 images/Mv604_Bootloader_264900003.bin\n" << 3;
        QTest::newRow("a range over them") << boot + "--first 2 --count 3 --db" << 1 << "serials already allocated: 264900002 to 264900003\n" << 3;
        QTest::newRow("a range after them") << boot + "--first 5 --count 2 --db" << 0 << "264900006" << 5;
        QTest::newRow("the free one first") << boot + "--allocate 2 --db" << 0 << "264900007" << 7;
        QTest::newRow("more than are left") << boot + "--allocate 9993 --db" << 1 << "only 9992 production numbers are left in week 26/49, 9993 asked for" << 7;
        QTest::newRow("a bad file takes no number") << "boot-images none.hex --allocate 1 --db" << 1 << "none.hex" << 7;
        QTest::newRow("no database to allocate in") << boot + "--allocate 1" << 2 << "needs --db" << 7;
        QTest::newRow("the last number of the week") << boot + "--first 9999 --count 1 --db" << 0 << "264909999 images/Mv604_Bootloader_264909999.bin\n" << 8;
        QTest::newRow("no number after it") << boot + "--first 9999 --count 2 --db" << 2 << "--count 2 is out of range (1 to 1)" << 8;
        QTest::newRow("no number 10000") << boot + "--first 10000 --count 1 --db" << 2 << "--first 10000 is out of range (1 to 9999)" << 8;
        QTest::newRow("no database: as before, said so") << boot + "--first 9 --count 1" << 0 << "264900009" << 8;
        // clang-format on
    }
    void bootImages()
    {
        QFETCH(QString, run);
        QFETCH(int, exitCode);
        QFETCH(QString, expected);
        QFETCH(int, allocated);
        static const QString url = freshUrl("imagedb");
        QDir().mkpath(path("images"));
        const ProcessRun result = cli(run.endsWith("--db") ? run + ' ' + url : run);
        QVERIFY2(result.exitCode == exitCode &&
                     (exitCode ? result.err : result.out).contains(expected),
                 qPrintable(result.err));
        QCOMPARE(result.err.contains("these serials are not reserved anywhere"),
                 exitCode == 0 && !run.contains("--db"));
        QCOMPARE(query(url, "SELECT count(*), count(DISTINCT serial) FROM serial_allocations WHERE "
                            "image_file = 'Mv604_Bootloader_' || serial || '.bin' AND host <> ''"),
                 QString("%1|%1").arg(allocated));
        QCOMPARE(QDir(path("images")).entryList(QDir::Files).size(),
                 allocated + run.endsWith("--first 9 --count 1"));
    }

    // A server that answers in German (its own translations, which gettext takes from LANGUAGE
    // under C.UTF-8, a locale every system has): a refused record is still set aside, a table
    // locked past lock_timeout still tried again. The throwaway server speaks German from here
    // on, so the server away and back is told in German.
    void serverInAnotherLanguage_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("delivery");
        QTest::newRow("a refused record") << "refused" << int(LineRecords::Delivery::SetAside);
        QTest::newRow("a table locked for 3 s") << "locked" << int(LineRecords::Delivery::Stored);
    }
    void serverInAnotherLanguage()
    {
        QFETCH(QString, fault);
        QFETCH(int, delivery);
        if (!postgresql)
            QSKIP("needs the PostgreSQL server");
        const QString german = "Division durch Null";
        if (!query("/postgres", "SELECT 1/0").contains(german)) {
            QFile environment(qEnvironmentVariable("PG_CLUSTER_CONF_ROOT") + '/' + pg("PGVERSION") +
                              "/regress/environment");
            if (!environment.open(QIODevice::Append))
                QSKIP("no cluster configuration of pg_virtualenv to give the server a language");
            environment.write("LANGUAGE = 'de'\n");
            environment.close();
            query("/postgres", "ALTER SYSTEM SET lc_messages = 'C.UTF-8'");
            QCOMPARE(runProcess("pg_ctlcluster", {pg("PGVERSION"), "regress", "restart"}).exitCode,
                     0);
            if (!query("/postgres", "SELECT 1/0").contains(german))
                QSKIP("the server has no German messages (postgresql's translations, "
                      "/usr/share/locale/de/LC_MESSAGES/postgres-*.mo) or no C.UTF-8 locale");
        }
        const QString url = freshUrl("german");
        LineRecords records;
        QString error;
        QVERIFY2(records.open(url, &error), qPrintable(error));
        RunRecord record = run("264900001", "st1", "1-1", 'a', true, 0);
        QProcess locker;
        const auto back = qScopeGuard([&] {
            locker.waitForFinished(10000);
            runProcess("pg_ctlcluster", {pg("PGVERSION"), "regress", "start"});
            QFile::remove(RunSpool().rejectedFileName());
        });
        if (fault == "refused")
            record.logText = QString("a NUL") + QChar(0) + "inside";
        if (fault == "locked") { // past the 2 s lock_timeout once, not twice
            locker.start("psql", {"-XAtq", "-d", "german"});
            locker.write("BEGIN; LOCK TABLE run_records IN ACCESS EXCLUSIVE MODE; SELECT "
                         "'locked'; SELECT pg_sleep(3); COMMIT;\n");
            locker.closeWriteChannel();
            QVERIFY(locker.waitForReadyRead(5000));
        }
        QCOMPARE(int(records.deliver(record, &error)), delivery);
        if (fault == "refused")
            QVERIFY(readFile(RunSpool().rejectedFileName()).contains(record.id.toUtf8()));
    }

    // The database goes away after it opened and comes back: the records in between wait in
    // the spool, one or many, and leave it once each with every field, with the next record
    // that gets through or by `db flush` (MV604_DB); a resend changes nothing.
    void spoolLeavesOnce_data()
    {
        QTest::addColumn<int>("spooled");
        QTest::addColumn<QString>("way");
        for (const int spooled : {1, 40})
            for (const char *way : {"the next record gets through", "db flush"})
                QTest::addRow("%d, %s", spooled, way) << spooled << QString(way);
    }
    void spoolLeavesOnce()
    {
        QFETCH(int, spooled);
        QFETCH(QString, way);
        const QString url = freshUrl("away");
        const auto away = [&](bool gone) {
            if (postgresql)
                return runProcess("pg_ctlcluster",
                                  {pg("PGVERSION"), "regress", gone ? "stop" : "start"})
                           .exitCode == 0;
            return QDir().rename(path(gone ? "away" : "gone"), path(gone ? "gone" : "away"));
        };
        const auto back =
            qScopeGuard([&] { away(false), qunsetenv("MV604_DB"); }); // on failure too
        LineRecords records; // opened while the spool is empty
        QString error;
        QVERIFY2(records.open(url, &error), qPrintable(error));
        QVERIFY(away(true));
        RunRecord last;
        for (int i = 0; i < spooled; ++i) {
            last = run(QString("26490%1").arg(i, 4, 10, QChar('0')), "st1", "1-1.4", 'a', true, i);
            last.pagesVerified = 119;
            last.upperChecksum.reset();
            QCOMPARE(records.deliver(last, &error), LineRecords::Delivery::Spooled);
        }
        QVERIFY2(error.contains(RunSpool().fileName()) &&
                     (!postgresql || error.contains("cannot reach the database")),
                 qPrintable(error));
        QCOMPARE(records.flushSpool().waiting, spooled); // still away: all stay
        qputenv("MV604_DB", url.toLocal8Bit());
        QVERIFY(cli("db flush")
                    .err.contains(QString("(%1 records wait in the spool ").arg(spooled) +
                                  RunSpool().fileName()));
        QVERIFY(away(false));
        if (way == "db flush")
            QCOMPARE(cli("db flush").out,
                     QString("sent %1, set aside 0, still waiting 0\n").arg(spooled));
        else
            QCOMPARE(records.deliver(run("264999999", "st1", "1-1", 'a', true, 99), &error),
                     LineRecords::Delivery::Stored);
        QCOMPARE(RunSpool().count(), 0);
        QCOMPARE(records.deliver(last, &error), LineRecords::Delivery::Stored);
        const int stored = spooled + (way == "the next record gets through");
        QCOMPARE(query(url, "SELECT count(*), count(DISTINCT id) FROM run_records"),
                 QString("%1|%1").arg(stored));
        // Every field came back through the spool as it went in.
        QCOMPARE(query(url, "SELECT host, port, application_checksum, coalesce(upper_checksum, "
                            "-1), pages_verified, started FROM run_records WHERE id = '" +
                                last.id + "'"),
                 "st1|1-1.4|305419896|-1|119|" + last.started.toString(Qt::ISODateWithMs));
        const ProcessRun history = cli("history " + last.serial + " --json --db " + url);
        QCOMPARE(QJsonDocument::fromJson(history.out.toUtf8()).array(),
                 QJsonArray{runRecordJson(last)});
    }
};

QTEST_GUILESS_MAIN(TestLineDatabase)
#include "test_line_database.moc"
