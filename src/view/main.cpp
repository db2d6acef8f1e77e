// torvin-view [FILE...]: shows songs as piano rolls and plays them, one window per FILE. A FILE
// is an exchange file NAME.EX (converted first, with the pattern library beside it) or a MIDI
// file of format 0 or 1.
//
// For pictures in the documentation:
//   --screenshot PNG   saves a picture of the window once FILE is shown, and ends
#include "io/process.h"
#include "view/piano_roll.h"
#include "view/view_window.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

int main(int argc, char** argv)
{
    torvin::GuardProcess();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("torvin"));
    QApplication::setApplicationName(QStringLiteral("torvin-view"));
    torvin::ViewWindow::setUpApplication();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Shows and plays a converted song."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Saves the window to PNG and ends."),
                                        QStringLiteral("PNG"));
    parser.addOption(screenshot);
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("Exchange files (.EX) or MIDI files."),
                                 QStringLiteral("[FILE...]"));
    parser.process(app);

    // One window per file given, as the menu entry passes every file chosen.
    const QStringList files = parser.positionalArguments();
    std::vector<std::unique_ptr<torvin::ViewWindow>> windows;
    bool opened = true;
    for (qsizetype i = 0; i < std::max<qsizetype>(1, files.size()); ++i) {
        auto& window = *windows.emplace_back(std::make_unique<torvin::ViewWindow>());
        window.show();
        if (i < files.size())
            opened = window.openFile(files[i]) && opened;
    }
    if (parser.isSet(screenshot)) {
        // Once the event loop runs, the window has been laid out and shown.
        QTimer::singleShot(300, &app, [&] {
            torvin::ViewWindow& first = *windows.front();
            first.roll()->fitToWindow();
            const bool saved = first.grab().save(parser.value(screenshot));
            QCoreApplication::exit(saved && opened ? 0 : 1);
        });
    }
    return QApplication::exec();
}
