// mv604-station: the production station in a window. An operator at a fixture picks the upgrade
// file and presses Start; each KR960 plugged in is programmed and gets a tile.

#include "mv604_version.h"
#include "production/station_worker.h"
#include "production/stop_signals.h"
#include "station/station_window.h"
#include "upgrade/trusted_keys.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QTranslator>

#include <cstdio>
#include <cstring>
#include <memory>

namespace
{

// --help and --version answer without a display, as on a station reached over ssh.
bool asksOnlyForText(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i)
        for (const char *option : {"-h", "--help", "--help-all", "-v", "--version"})
            if (std::strcmp(argv[i], option) == 0)
                return true;
    return false;
}

// The window's Polish (kr960_<locale>.qm) holds the station's texts too: from the installed
// translations, else from the build tree's, next to mv604.
void installTranslation(QTranslator &translator)
{
    const QDir here(QCoreApplication::applicationDirPath());
    for (const QString &folder :
         {QStringLiteral("/usr/share/mv604/translations"),
          here.filePath("../share/mv604/translations"), here.path(), here.filePath("../app")})
        if (translator.load(QLocale(), "kr960", "_", folder)) {
            QCoreApplication::installTranslator(&translator);
            return;
        }
}

} // namespace

int main(int argc, char *argv[])
{
    std::unique_ptr<QCoreApplication> application(asksOnlyForText(argc, argv)
                                                      ? new QCoreApplication(argc, argv)
                                                      : new QApplication(argc, argv));
    QCoreApplication::setOrganizationName("Mv604");
    QCoreApplication::setApplicationName("mv604-station");
    QCoreApplication::setApplicationVersion(MV604_VERSION_TEXT);
    QTranslator translator;
    installTranslation(translator);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "The production station in a window: programs each KR960 plugged in from one upgrade\n"
        "file, one process per board, and shows a tile per board and the line's counts.");
    const QCommandLineOption start(
        "start", "Start at once, with FILE.upg or the file chosen last time (a station that "
                 "starts at login).");
    const QCommandLineOption log("log", "Append one JSON line per board and run to FILE.", "FILE");
    const QCommandLineOption db("db",
                                "Record every run in the line's database too: sqlite:PATH or "
                                "postgresql://user[:password]@host[:port]/dbname (default: "
                                "$MV604_DB).",
                                "URL", qEnvironmentVariable("MV604_DB"));
    const QCommandLineOption trustedKey(
        "trusted-key",
        "Program only files signed by this minisign public key (repeatable), beside those in "
        "/etc/mv604/keys.d/ and $MV604_TRUSTED_KEYS.",
        "FILE");
    const QCommandLineOption requireSignature(
        "require-signature", "Program only signed files, even with no trusted key configured.");
    parser.addOptions({start, log, db, trustedKey, requireSignature});
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument("FILE.upg", "The upgrade file; without it, the one chosen last.",
                                 "[FILE.upg]");
    parser.process(*application);
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        std::fprintf(stderr, "mv604-station: one upgrade file at most (see --help)\n");
        return 2;
    }

    // A key file that cannot be used is named before any window shows: the station must not
    // start as if no key were configured.
    TrustedKeys keys;
    QString keyError;
    if (!loadTrustedKeys(parser.values(trustedKey), parser.isSet(requireSignature), &keys,
                         &keyError)) {
        std::fprintf(stderr, "mv604-station: %s\n", qPrintable(keyError));
        return 1;
    }

    StationWindow window(findWorkerProgram(), parser.value(log));
    window.useTrustedKeys(keys);
    if (!files.isEmpty())
        window.chooseUpgradeFile(files.first());
    if (!parser.value(db).isEmpty())
        window.useDatabase(parser.value(db));
    // The session's SIGTERM, or Ctrl-C in a terminal, closes the window as the operator would.
    StopSignals stops;
    QObject::connect(&stops, &StopSignals::received, &window, &QWidget::close);
    window.show();
    if (parser.isSet(start))
        window.start();
    return application->exec();
}
