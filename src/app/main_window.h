// The main window: one menu, File, with one command, Open.
#pragma once

#include <memory>

#include <QMainWindow>
#include <QString>

class QAction;
class QFileDialog;

namespace torvin {

class ConsoleWindow;

// The command identifier of File/Open.
inline constexpr int cmFileOpen = 102;

// The open-file dialog of File/Open, started on fileName (a pattern or a name) in the current
// directory.
std::unique_ptr<QFileDialog> makeOpenDialog(QWidget* parent, const QString& fileName);

class TMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    TMainWindow();
    ~TMainWindow() override;

    QAction* openAction() const { return openAction_; }
    // Null until the first conversion opens it; then it stays.
    ConsoleWindow* consoleWindow() const { return console_.get(); }

    // Converts the chosen exchange file (a full path) with its own folder as the current
    // directory, where the pattern library files are looked for, wherever the dialog was when
    // the name was typed; what File/Open does after the dialog's OK. What went wrong, or what
    // the song lacks, is also said on standard error.
    void convertFile(const QString& chosen);

public slots:
    void handleCommand(int command);

private:
    void fileOpenCommand();
    ConsoleWindow& openConsole();

    // What the dialog starts on and, after OK, the chosen path.
    QString fileName_;
    QAction* openAction_ = nullptr;
    std::unique_ptr<ConsoleWindow> console_;
};

} // namespace torvin
