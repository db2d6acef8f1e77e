// torvin: the desktop program. File/Open converts an exchange file NAME.EX into NAME.MID and
// NAME.SLG; every stage shows its progress in the console window.
//
// Two options, for pictures of the program in the documentation:
//   --open FILE       converts FILE at start, as if it had been chosen in the open dialog
//   --screenshot PNG  then saves a picture of the main window and the console to PNG and ends
// and --help and --version, which answer on standard output without opening a window (nor
// needing a display).

#include "app/console_window.h"
#include "app/converter_app.h"
#include "app/main_window.h"
#include "app/screenshot.h"
#include "io/process.h"

#include <string_view>

#include <QCommandLineParser>
#include <QFileInfo>
#include <QTimer>

namespace {

struct Options
{
    QCommandLineOption open{QStringLiteral("open"), QStringLiteral("Converts FILE."),
                            QStringLiteral("FILE")};
    QCommandLineOption screenshot{QStringLiteral("screenshot"),
                                  QStringLiteral("Saves both windows to PNG and ends."),
                                  QStringLiteral("PNG")};

    void addTo(QCommandLineParser& parser) const
    {
        parser.setApplicationDescription(
            QStringLiteral("Converts exchange files (NAME.EX) into NAME.MID and NAME.SLG, in a "
                           "window."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOptions({open, screenshot});
    }
};

// Whether the command line asks only for words: they come without a window.
bool asksForHelpOrVersion(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--")
            break;
        if (arg == "-h" || arg == "--help" || arg == "--help-all" || arg == "-v" ||
            arg == "--version")
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    torvin::GuardProcess();
    const Options options;
    if (asksForHelpOrVersion(argc, argv)) {
        QCoreApplication words(argc, argv);
        // The name the window program gives itself (TConverterApp).
        QCoreApplication::setApplicationName(QStringLiteral("TORVINWin"));
        QCoreApplication::setApplicationVersion(QStringLiteral(TORVIN_VERSION));
        QCommandLineParser parser;
        options.addTo(parser);
        parser.process(words); // prints and ends the program
        return 0;
    }

    torvin::TConverterApp app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(TORVIN_VERSION));

    QCommandLineParser parser;
    options.addTo(parser);
    parser.process(app);

    app.initMainWindow();
    torvin::TMainWindow* window = app.mainWindow();
    if (parser.isSet(options.open)) {
        window->convertFile(QFileInfo(parser.value(options.open)).absoluteFilePath());
    }
    if (parser.isSet(options.screenshot)) {
        // Once the event loop runs, every window has been laid out and shown.
        QTimer::singleShot(0, &app, [&] {
            QList<QWidget*> windows{window};
            if (window->consoleWindow() != nullptr)
                windows.append(window->consoleWindow());
            const bool saved = torvin::grabWindows(windows).save(parser.value(options.screenshot));
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
    return QApplication::exec();
}
