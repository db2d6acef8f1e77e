// torvin-view [FILE...]: shows songs as piano rolls and plays them, one window per FILE. A FILE
// is an exchange file NAME.EX (converted first, with the pattern library beside it) or a MIDI
// file of format 0 or 1.
//
//   --export OUT FILE  renders FILE into OUT (.wav, .flac, .ogg) without a window, and ends
// For pictures in the documentation:
//   --screenshot PNG   saves a picture of the window once FILE is shown, and ends
#include "io/process.h"
#include "view/command_line.h"
#include "view/piano_roll.h"
#include "view/view_window.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <QApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    torvin::GuardProcess();
    // Help, the version and --export need no window, and no display.
    if (torvin::RunsWithoutWindow(argc, argv))
        return torvin::RunWithoutWindow(argc, argv);
    QApplication app(argc, argv);
    torvin::SetViewApplicationNames();
    torvin::ViewWindow::setUpApplication();
    torvin::WindowArguments arguments;
    if (!torvin::ParseWindowArguments(QApplication::arguments(), arguments))
        return torvin::kExitUsage;

    // One window per file given, as the menu entry passes every file chosen.
    const QStringList& files = arguments.Files;
    std::vector<std::unique_ptr<torvin::ViewWindow>> windows;
    bool opened = true;
    for (qsizetype i = 0; i < std::max<qsizetype>(1, files.size()); ++i) {
        auto& window = *windows.emplace_back(std::make_unique<torvin::ViewWindow>());
        window.show();
        if (i < files.size())
            opened = window.openFile(files[i]) && opened;
    }
    if (!arguments.Screenshot.isEmpty()) {
        // Once the event loop runs, the window has been laid out and shown.
        QTimer::singleShot(300, &app, [&] {
            torvin::ViewWindow& first = *windows.front();
            first.roll()->fitToWindow();
            const bool saved = first.grab().save(arguments.Screenshot);
            QCoreApplication::exit(saved && opened ? 0 : 1);
        });
    }
    return QApplication::exec();
}
