// torvin: the desktop program. File/Open converts an exchange file NAME.EX into NAME.MID and
// NAME.SLG; every stage shows its progress in the console window.
//
// Two options, for pictures of the program in the documentation:
//   --open FILE       converts FILE at start, as if it had been chosen in the open dialog
//   --screenshot PNG  then saves a picture of the main window and the console to PNG and ends

#include "app/console_window.h"
#include "app/converter_app.h"
#include "app/main_window.h"
#include "app/screenshot.h"
#include "io/process.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QTimer>

int main(int argc, char** argv)
{
    torvin::GuardProcess();
    torvin::TConverterApp app(argc, argv);

    QCommandLineParser parser;
    const QCommandLineOption open(QStringLiteral("open"), QStringLiteral("Converts FILE."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Saves both windows to PNG and ends."),
                                        QStringLiteral("PNG"));
    parser.addOptions({open, screenshot});
    parser.process(app);

    app.initMainWindow();
    torvin::TMainWindow* window = app.mainWindow();
    if (parser.isSet(open)) {
        window->convertFile(QFileInfo(parser.value(open)).absoluteFilePath());
    }
    if (parser.isSet(screenshot)) {
        // Once the event loop runs, every window has been laid out and shown.
        QTimer::singleShot(0, &app, [&] {
            QList<QWidget*> windows{window};
            if (window->consoleWindow() != nullptr)
                windows.append(window->consoleWindow());
            const bool saved = torvin::grabWindows(windows).save(parser.value(screenshot));
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
    return QApplication::exec();
}
