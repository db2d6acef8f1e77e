#include "app/main_window.h"

#include "app/console_window.h"
#include "convert/convert.h"
#include "convert/outcome_text.h"
#include "io/console.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenuBar>
#include <QThread>
#include <QWindow>

namespace torvin {

namespace {

const QString kExchangePattern = QStringLiteral("*.EX");

// Shows the wait cursor for its lifetime, so an error leaving the conversion restores it too.
class WaitCursor
{
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

std::filesystem::path LocalPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// A name with a wildcard is a new pattern for the list, not a file to open.
class OpenDialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;

protected:
    void accept() override
    {
        const QStringList chosen = selectedFiles();
        if (chosen.size() == 1) {
            const QString name = QFileInfo(chosen.constFirst()).fileName();
            if (name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'))) {
                setNameFilter(name);
                return;
            }
        }
        QFileDialog::accept();
    }
};

constexpr int kExposeWaitMs = 2000;

// A window's first paint waits for the window system to show it; until then repaint() draws
// nothing, and a conversion started at once would show its lines only when it has ended.
void WaitUntilExposed(QWidget& window)
{
    QElapsedTimer clock;
    clock.start();
    while (window.windowHandle() != nullptr && !window.windowHandle()->isExposed() &&
           !clock.hasExpired(kExposeWaitMs)) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(5);
    }
}

} // namespace

std::unique_ptr<QFileDialog> makeOpenDialog(QWidget* parent, const QString& fileName)
{
    auto dialog = std::make_unique<OpenDialog>(parent, QObject::tr("Open"), QDir::currentPath());
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // No existence check in the dialog: a typed name whose file differs only in letter case
    // is found by the conversion, which also reports a file that is not there.
    dialog->setFileMode(QFileDialog::AnyFile);
    // This dialog's filter ignores letter case, so *.ex and *.Ex files are listed too.
    dialog->setNameFilter(QObject::tr("Exchange files (%1)").arg(kExchangePattern));
    dialog->setDefaultSuffix(QStringLiteral("EX"));
    dialog->selectFile(fileName);
    return dialog;
}

TMainWindow::TMainWindow()
{
    setWindowTitle(tr("TORVIN for Windows"));
    QMenu* file = menuBar()->addMenu(tr("&File"));
    openAction_ = file->addAction(tr("&Open"));
    openAction_->setData(cmFileOpen);
    connect(openAction_, &QAction::triggered, this, [this] { handleCommand(cmFileOpen); });
    resize(480, 320);
}

TMainWindow::~TMainWindow() = default;

void TMainWindow::handleCommand(int command)
{
    if (command == cmFileOpen)
        fileOpenCommand();
}

void TMainWindow::fileOpenCommand()
{
    fileName_ = kExchangePattern;
    const auto dialog = makeOpenDialog(this, fileName_);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    fileName_ = dialog->selectedFiles().constFirst();
    convertFile(fileName_);
}

void TMainWindow::convertFile(const QString& chosen)
{
    const QString folder = QFileInfo(chosen).absolutePath();
    QDir::setCurrent(folder);
    const WaitCursor waitCursor;
    Console& console = openConsole().console();
    ConvertOptions options;
    options.LibraryDir = LocalPath(folder);
    ConvertOutcome outcome;
    try {
        outcome = ConvertExchangeFile(LocalPath(chosen), options, console);
    } catch (const std::exception& error) {
        // The conversion reports its own failures; anything else must not leave through the
        // event loop either.
        console.EndPartialLine();
        console.WriteLine(std::string("Error: ") + error.what());
        outcome.Error.emplace("converting", LocalPath(chosen), error.what());
    }
    // The console stays as it is; what it cannot say goes to standard error.
    for (const std::string& note : OutcomeNotes(outcome, LocalPath(chosen)))
        std::fprintf(stderr, "torvin: %s: %s\n", EscapedPath(LocalPath(chosen)).c_str(),
                     note.c_str());
}

ConsoleWindow& TMainWindow::openConsole()
{
    if (!console_) {
        console_ = std::make_unique<ConsoleWindow>();
        // Closing the console ends the program, with the main window still open or not.
        connect(console_.get(), &ConsoleWindow::closed, this, &QWidget::close);
        console_->show();
        WaitUntilExposed(*console_);
    }
    return *console_;
}

} // namespace torvin
