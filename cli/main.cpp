// mv604-cli: the tool without a mouse, for build servers and production lines. Every command runs
// the same library code as the window; the exit code says whether it worked.

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/device_selection.h"
#include "cli/signature_options.h"
#include "mv604_version.h"

#include <QCoreApplication>
#include <QMap>
#include <functional>

namespace
{

using Command = std::function<int(const QStringList &, const BoardChoice &)>;

// A command that talks to no board has no use for the choice.
Command withoutBoard(int (*command)(const QStringList &))
{
    return
        [command](const QStringList &arguments, const BoardChoice &) { return command(arguments); };
}

const QMap<QString, Command> &commands()
{
    static const QMap<QString, Command> table = {
        {"upgrade", runUpgradeCommand},
        {"verify", runVerifyCommand},
        {"create-upg", withoutBoard(runCreateUpgCommand)},
        {"boot-images", withoutBoard(runBootImagesCommand)},
        {"info", runInfoCommand},
        {"list", runListCommand},
        {"read", runReadCommand},
        {"ext-write", runExtWriteCommand},
        {"ext-read", runExtReadCommand},
        {"ext-fill", runExtFillCommand},
        {"run-app", runRunAppCommand},
        {"bootloader", runBootloaderCommand},
        {"report", withoutBoard(runReportCommand)},
        {"history", withoutBoard(runHistoryCommand)},
        {"db", withoutBoard(runDbCommand)},
        {"check-signature", withoutBoard(runCheckSignatureCommand)},
        {"serve", withoutBoard(runServeCommand)},
    };
    return table;
}

const char *const Overview =
    "Builds upgrade files and boot images for the KR960 and programs it.\n"
    "\n"
    "Commands:\n"
    "  upgrade FILE.upg                 program the application firmware\n"
    "  upgrade --skip-unchanged FILE.upg   write only the pages that differ\n"
    "  verify FILE.upg                  compare the device with the file, write nothing\n"
    "  upgrade --all FILE.upg           program every attached KR960 at once\n"
    "  upgrade --watch FILE.upg         station: program each KR960 plugged in\n"
    "  create-upg FIRMWARE.hex -o FILE.upg   build an upgrade file\n"
    "  boot-images BOOT.hex --first N [--count C] [--year YY] [--week WW] [--dir DIR]\n"
    "  boot-images BOOT.hex --allocate C --db URL   serials reserved in the line's database\n"
    "  info                             serial number, mode, bootloader version\n"
    "  list                             every attached KR960\n"
    "  read ADDRESS LENGTH [-o FILE]    device memory\n"
    "  ext-write FILE.bin               write and verify external flash\n"
    "  ext-read ADDRESS LENGTH [-o FILE]\n"
    "  ext-fill ADDRESS LENGTH BYTE\n"
    "  run-app                          start the application\n"
    "  bootloader                       restart the application into the bootloader\n"
    "  report --db URL [--since DATE] [--firmware SHA256-PREFIX] [--json]\n"
    "                                   yields, repeated failures, duplicate serials\n"
    "  history SERIAL --db URL [--json] every run of one board, newest first\n"
    "  db flush [--db URL]              send the records waiting in the spool\n"
    "  check-signature FILE.upg         who signed it (FILE.upg.minisig), and is it trusted\n"
    "  serve --db URL [--listen ADDRESS:PORT]   the line's dashboard and metrics over HTTP\n"
    "\n"
    "--serial N and --port P before the command (or MV604_SERIAL and MV604_PORT)\n"
    "pick the KR960 with that serial number, on that USB port (1-1.4), for every\n"
    "device command; with both, both must match. Without them the first KR960\n"
    "that list shows is used.\n"
    "--trusted-key FILE (repeatable) before the command trusts that minisign public\n"
    "key, beside those in /etc/mv604/keys.d/ and MV604_TRUSTED_KEYS (a folder). With\n"
    "a trusted key, or --require-signature, upgrade programs only files signed by one.\n"
    "--db URL is sqlite:PATH or postgresql://user[:password]@host[:port]/dbname;\n"
    "MV604_DB is its default.\n"
    "COMMAND --help shows a command's options. Exit codes: 0 success,\n"
    "1 the operation failed, 2 usage error.";

// --trace may stand before the command word, among the tool's options, as well as after it.
bool takeLeadingTrace(QStringList &arguments)
{
    bool trace = false;
    for (int i = 1; i < arguments.size() && arguments.at(i).startsWith("--");) {
        if (arguments.at(i) == "--trace") {
            arguments.removeAt(i);
            trace = true;
        } else {
            // The values of --serial and --port may not start with "--".
            i += arguments.at(i) == "--serial" || arguments.at(i) == "--port" ? 2 : 1;
        }
    }
    return trace;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("mv604-cli");
    QCoreApplication::setApplicationVersion(MV604_VERSION_TEXT);

    QStringList arguments = QCoreApplication::arguments();
    takeSignatureOptions(arguments);
    const bool trace = takeLeadingTrace(arguments);
    const BoardChoice board = takeBoardChoice(arguments);
    const QString word = arguments.value(1);
    if (commands().contains(word)) {
        arguments.removeAt(1);
        if (trace) // the command's own parser turns the trace on
            arguments.insert(1, "--trace");
        arguments[0] = QString("mv604-cli %1").arg(word);
        return commands().value(word)(arguments, board);
    }

    QCommandLineParser parser;
    parser.addPositionalArgument("COMMAND", "One of the commands below.");
    parseCommandLine(parser, arguments, Overview);
    if (word.isEmpty())
        failUsage("missing COMMAND (see --help)");
    failUsage(QString("unknown command '%1' (see --help)").arg(word));
}
