// torvin-view [FILE]: shows a song as a piano roll and plays it. FILE is an exchange file NAME.EX
// (converted first, with the pattern library beside it) or a MIDI file of format 0 or 1.
//
// For pictures in the documentation:
//   --screenshot PNG   saves a picture of the window once FILE is shown, and ends
#include "view/piano_roll.h"
#include "view/view_window.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("torvin"));
    QApplication::setApplicationName(QStringLiteral("torvin-view"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Shows and plays a converted song."));
    parser.addHelpOption();
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Saves the window to PNG and ends."),
                                        QStringLiteral("PNG"));
    parser.addOption(screenshot);
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("An exchange file (.EX) or a MIDI file."));
    parser.process(app);

    torvin::ViewWindow window;
    window.show();
    const QStringList files = parser.positionalArguments();
    bool opened = true;
    if (!files.isEmpty())
        opened = window.openFile(files.first());
    if (parser.isSet(screenshot)) {
        // Once the event loop runs, the window has been laid out and shown.
        QTimer::singleShot(300, &app, [&] {
            window.roll()->fitToWindow();
            const bool saved = window.grab().save(parser.value(screenshot));
            QCoreApplication::exit(saved && opened ? 0 : 1);
        });
    }
    return QApplication::exec();
}
