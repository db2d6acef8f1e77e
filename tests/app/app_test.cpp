// The desktop program under the offscreen platform: File/Open through the real open-file
// dialog, the progress console, the wait cursor and the end of the program.

#include "app/console_window.h"
#include "app/converter_app.h"
#include "app/main_window.h"
#include "app/screenshot.h"
#include "convert/convert.h"
#include "fixture/builders.h"
#include "io/console.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace torvin;

namespace {

// The console line that sequence block 0 gives. A block's number shifts by two for the track and
// by one for the channel: block 0 is Track2(CH 1), block 1 is Track3(CH 2), block 2 is Track4(CH
// 3).
const QString kTrack2Line = QStringLiteral("Track2(CH 1) Convert[..Reading....Writing..] End");
const QString kNotFoundLine = QStringLiteral("SYXDMP File Not Found!");
// writeLibrary makes one file per name, with ".$LB" added, such as Fill1.$LB. The seven names are
// also the seven "Not Exist!" rows expected when the library is not beside the song.
const QString kLibrarySections[] = {"Intro", "Normal", "Vari", "Fill1", "Fill2", "Ending", "User"};

// Goes through QFile::encodeName so that the fixtures land under the same file name bytes that Qt
// uses when it lists and opens them.
std::filesystem::path localPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// The notes themselves do not matter here: the tests look at console lines, file names and track
// counts, so one short sequence serves for every block and file.
fixture::Bytes melody()
{
    return fixture::SequenceCode()
        .Note(48, 60, 100)
        .Rest(48)
        .Note(48, 64, 90)
        .Rest(48)
        .End()
        .Code();
}

// An exchange file whose dump holds sequence blocks with the given block bytes.
void writeTracks(const QString& path, const QList<int>& blocks)
{
    // An empty block list gives an exchange file without sequences, enough for the tests that only
    // look at names in the dialog.
    fixture::Dump dump;
    // A block number may occur more than once. Each occurrence gives its own console line, which
    // consoleKeepsTheLast25Rows uses to get 22 lines out of four block numbers.
    for (int block : blocks)
        dump.Sequence(block, melody());
    fixture::WriteFile(localPath(path), fixture::ExchangeFile(fixture::Info(), dump.Stream()));
}

// One sequence track and a song of four measures of Normal pattern 0.
void writeSong(const QString& path)
{
    const fixture::Bytes dump =
        fixture::Dump()
            .Sequence(0, melody())
            .Song(fixture::Bytes{0xF4, 0x00, 0xC0, 0x04}, std::nullopt, std::nullopt)
            .Stream();
    fixture::WriteFile(localPath(path), fixture::ExchangeFile(fixture::Info(), dump));
}

// The seven pattern library files, each holding pattern 0 with all four parts.
void writeLibrary(const QString& dir)
{
    // All four parts get notes, as the track count expected for the converted song includes one
    // track for each part.
    fixture::Pattern pattern;
    for (auto& part : pattern.Parts)
        part =
            fixture::PatternPart{fixture::SequenceCode().Note(90, 60, 80).Rest(96).End().Code(), 0};
    for (const QString& section : kLibrarySections)
        fixture::WriteFile(localPath(dir + "/" + section + ".$LB"),
                           fixture::LibraryFile({pattern}));
}

// Hidden entries are listed too, so a temporary file left behind under a dot name would fail a
// comparison. The order by name is that of sorted(), which lets the two be compared directly.
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Takes its list by value so that expected names can be written in braces in whatever order reads
// best. The order is case-sensitive: SONG.EX comes before lower.ex.
QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

QStringList rowsOf(const ConsoleScreen& screen)
{
    QStringList rows;
    for (const auto& row : screen.Lines())
        rows.append(QString::fromStdString(row));
    return rows;
}

// Without a console window the result is an empty list, not a list with one empty row. A test can
// therefore compare the rows before and after an action without asking whether a console exists.
QStringList consoleRows(const TMainWindow& window)
{
    return window.consoleWindow() != nullptr ? rowsOf(window.consoleWindow()->screen())
                                             : QStringList();
}

// The track count announced in the MThd chunk, -1 for a file that does not start with one.
int midiTrackCount(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The header chunk of a MIDI file is 14 bytes: the four letters, a four-byte length, then
    // format, track count and division with two bytes each. The count is therefore in bytes 10 and
    // 11.
    const QByteArray header = file.read(14);
    if (header.size() != 14 || !header.startsWith("MThd"))
        return -1;
    // The count is stored high byte first: 00 02 gives 2, 01 02 gives 258. Without the casts a
    // byte from 0x80 up could turn negative where char is signed and spoil the sum.
    return (static_cast<unsigned char>(header[10]) << 8) | static_cast<unsigned char>(header[11]);
}

// Resolves symbolic links, since the temporary directory may be reached through one, and the
// current directory may then read differently from the path the test built. A directory that does
// not exist gives an empty string.
QString canonical(const QString& dir)
{
    return QDir(dir).canonicalPath();
}

// The lines as the 80 x 25 screen shows them after they were written to an empty console.
QStringList onScreen(const QStringList& lines)
{
    QStringList rows;
    for (const QString& line : lines) {
        // Appends the full rows before the last one. A line of 200 characters gives 0 to 79 and 80
        // to 159 here, and the rest from 160 below. One of exactly 80 skips the loop, so it takes
        // one row and no empty row follows it.
        for (qsizetype at = 80; at < line.size(); at += 80)
            rows.append(line.mid(at - 80, 80));
        // Subtracting 1 keeps a line that fills its last row whole: for 160 characters, 159 / 80 *
        // 80 is 80, so the second row starts there. Without it the start would be 160 and the row
        // empty.
        rows.append(line.mid(std::max<qsizetype>(0, (line.size() - 1) / 80 * 80)));
    }
    // After the last line end the cursor stands on a row of its own, which counts among the 25.
    rows.append(QString());
    return rows.mid(std::max<qsizetype>(0, rows.size() - 25));
}

// Finds the edit by the object name Qt's own file dialog gives it. A native dialog has no such
// child, so this depends on the DontUseNativeDialog option that openDialogSettings checks.
QLineEdit* nameEdit(QFileDialog* dialog)
{
    return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// Looks the button up by its role because its text depends on the language and the platform theme.
// Gives nullptr when there is no button box or no button with that role.
QPushButton* dialogButton(QFileDialog* dialog, QDialogButtonBox::ButtonRole role)
{
    auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (box == nullptr)
        return nullptr;
    for (QAbstractButton* button : box->buttons())
        if (box->buttonRole(button) == role)
            return qobject_cast<QPushButton*>(button);
    return nullptr;
}

// Replaces the whole text, the starting pattern included, before pressing Return. What Return does
// depends on the text: a file name ends the dialog, while a directory or a pattern leaves it open
// with a new listing.
void typeAndReturn(QFileDialog* dialog, const QString& text)
{
    QLineEdit* edit = nameEdit(dialog);
    edit->setText(text);
    QTest::keyClick(edit, Qt::Key_Return);
}

// The names the dialog lists in its current directory.
QStringList listedNames(QFileDialog* dialog)
{
    auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
    QStringList names;
    if (view == nullptr || view->model() == nullptr)
        return names;
    // The model is a tree of the file system, so rows have to be counted below the view's root,
    // which is the directory shown. Counting without it would list the top of the tree.
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row)
        names.append(view->model()->index(row, 0, root).data().toString());
    // The dialog has its own order, so the names are sorted to match sorted() and entries().
    names.sort();
    return names;
}

// How a test ends the dialog with a chosen file.
enum class Choice
{
    TypeAndReturn,
    TypeAndOpenButton,
    SelectInList,
};

// Acts on the dialog; false: not ready yet, try again on the next round.
bool choose(QFileDialog* dialog, Choice how, const QString& text)
{
    switch (how) {
    case Choice::TypeAndReturn:
        typeAndReturn(dialog, text);
        return true;
    case Choice::TypeAndOpenButton: {
        nameEdit(dialog)->setText(text);
        QPushButton* open = dialogButton(dialog, QDialogButtonBox::AcceptRole);
        // Returning false makes the poll in whenFileDialog call again. The text is then set once
        // more, which does no harm.
        if (open == nullptr || !open->isEnabled())
            return false;
        QTest::mouseClick(open, Qt::LeftButton);
        return true;
    }
    case Choice::SelectInList: {
        // The directory is read in the background: wait until the file is listed.
        auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root); ++row) {
            const QModelIndex index = view->model()->index(row, 0, root);
            if (index.data().toString() == text) {
                // The click goes to the viewport because an item view takes its mouse input there,
                // and visualRect gives its rectangle in viewport coordinates.
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                                  view->visualRect(index).center());
                QPushButton* open = dialogButton(dialog, QDialogButtonBox::AcceptRole);
                // The click on the row has only selected the file; Open is what ends the dialog
                // with it.
                QTest::mouseClick(open, Qt::LeftButton);
                return true;
            }
        }
        return false;
    }
    }
    return false;
}

// Records every paint of a console window: the cursor shown then and the screen it drew.
class PaintRecorder : public QObject
{
public:
    struct Paint
    {
        int cursorShape; // -1: no override cursor
        QStringList rows;
    };

    // A filter on the application object sees the events of every widget, so it catches the first
    // paint of a console window that does not exist yet. Qt drops the filter when the recorder is
    // destroyed.
    PaintRecorder() { qApp->installEventFilter(this); }

    // Runs before the widget handles its paint event, so the cursor and the rows stored are those
    // in force when the painting starts.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            if (auto* console = qobject_cast<ConsoleWindow*>(watched)) {
                const QCursor* cursor = QGuiApplication::overrideCursor();
                paints.append({cursor != nullptr ? static_cast<int>(cursor->shape()) : -1,
                               rowsOf(console->screen())});
            }
        // False lets the event go on to the window; true would swallow it and the console would
        // not be drawn.
        return false;
    }

    // Compares whole rows. A partial line such as "Track2(CH 1) Convert[" is found only if the
    // console was painted while the row held exactly that much.
    bool showedRow(const QString& text) const
    {
        return std::any_of(paints.begin(), paints.end(),
                           [&](const Paint& paint) { return paint.rows.contains(text); });
    }

    QList<Paint> paints;
};

} // namespace

// Lets Choice be a column type for addColumn and QFETCH. The macro has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Choice)

class AppTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around each test function, and for a function with a data
    // table around each row, so every row gets a fresh scope and watchdog.
    void init();
    void cleanup();

    // Qt Test runs these slots in the order they are declared. A slot ending in _data is not a
    // test itself: it fills the table of rows for the slot of the same name.
    void applicationAndMenus();
    void openDialogSettings();
    void openDialogListsExchangeFilesAndDirectories();
    void openDialogMovesBetweenDirectories();
    void openConvertsTheChosenFile_data();
    void openConvertsTheChosenFile();
    void cancelChangesNothing_data();
    void cancelChangesNothing();
    void dialogStartsOnThePatternEveryTime();
    void patternConvertsNothing_data();
    void patternConvertsNothing();
    void conversionsShareOneConsole();
    void consoleKeepsTheLast25Rows();
    void longLineContinuesOnTheNextRow();
    void failedConversionLeavesTheWindowUsable();
    void waitCursorDuringEveryWrite_data();
    void waitCursorDuringEveryWrite();
    void libraryFilesAreLookedForBesideTheChosenFile_data();
    void libraryFilesAreLookedForBesideTheChosenFile();
    void consoleWindow();
    void screenshotHoldsBothWindows();
    // These run the program's event loop to its end, so they come last.
    void closingWindowsEndsTheProgram_data();
    void closingWindowsEndsTheProgram();

private:
    // File/Open blocks in the dialog's exec(); act runs on the dialog once it shows, again
    // on every round until it returns true.
    void whenFileDialog(std::function<bool(QFileDialog*)> act);
    // File/Open, then act on the dialog.
    void fileOpen(TMainWindow& window, std::function<bool(QFileDialog*)> act);
    void fileOpenTyping(TMainWindow& window, const QString& text);

    // Parent of the timers a test starts. Resetting it destroys them together, so neither a poll
    // nor the watchdog reaches into the next test.
    std::unique_ptr<QObject> testScope_;
    QString startDir_;
    // Filled when the watchdog fires and checked in cleanup, so a test that hung fails with this
    // text even if its own checks went through.
    QString watchdogReport_;
    // True only while closingWindowsEndsTheProgram runs the application's event loop; it tells the
    // watchdog whether it may end that loop.
    bool inAppLoop_ = false;
};

void AppTest::init()
{
    // Tests change the current directory, and so does a successful File/Open, which moves to the
    // folder of the chosen file. cleanup goes back to this one.
    startDir_ = QDir::currentPath();
    watchdogReport_.clear();
    testScope_ = std::make_unique<QObject>();
    // A dialog left open would hang the run until the test's time limit; this ends it with a
    // reason instead.
    auto* watchdog = new QTimer(testScope_.get());
    watchdog->setSingleShot(true);
    connect(watchdog, &QTimer::timeout, this, [this] {
        watchdogReport_ = QStringLiteral("watchdog: gave up waiting;");
        // Rejecting the dialog makes its exec() return, so the test function runs on to its end
        // and cleanup reports the failure. The class name, and the text of a message box, tell
        // which dialog was waiting.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) {
                watchdogReport_ += QStringLiteral(" rejected ") + dialog->metaObject()->className();
                if (auto* box = qobject_cast<QMessageBox*>(dialog))
                    watchdogReport_ += " \"" + box->text() + "\"";
                dialog->reject();
            }
        // Outside the program's own loop this would also end every loop started later.
        if (inAppLoop_)
            QCoreApplication::exit(1);
    });
    // Eight seconds for one test function or one data row, since init starts a new timer each
    // time.
    watchdog->start(8000);
}

void AppTest::cleanup()
{
    // The timers go first, so the watchdog cannot fire while the checks below run.
    testScope_.reset();
    // Comes before the checks because a failing QVERIFY2 returns at once, and the next test would
    // then start in this test's directory.
    QDir::setCurrent(startDir_);
    QVERIFY2(watchdogReport_.isEmpty(), qPrintable(watchdogReport_));
    // An override cursor still set here means that a conversion did not restore the one it set; it
    // would also falsify what later tests read.
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
}

// The poll is a timer because File/Open does not return while the dialog is open: only code run
// from the dialog's own event loop can act on it. It must be started before the dialog opens.
void AppTest::whenFileDialog(std::function<bool(QFileDialog*)> act)
{
    auto* poll = new QTimer(testScope_.get());
    poll->setInterval(10);
    // The poll is its own context object and holds a copy of act, so the function lives as long as
    // the connection and goes with the timer.
    connect(poll, &QTimer::timeout, poll, [poll, act] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Until the dialog is up there is no active modal file dialog, and the round ends without
        // calling act. If act returns false the timer stays on and calls it again 10 ms later.
        if (dialog == nullptr || !dialog->isVisible() || !act(dialog))
            return;
        // Once act is done the poll must stop, or it would act on the next dialog the same test
        // opens. It is deleted later because this code runs inside the timer's own signal.
        poll->stop();
        poll->deleteLater();
    });
    poll->start();
}

void AppTest::fileOpen(TMainWindow& window, std::function<bool(QFileDialog*)> act)
{
    whenFileDialog(std::move(act));
    // Returns only after the dialog has closed and a chosen file has been converted, so callers
    // can check files and console rows on the next line.
    window.openAction()->trigger();
}

void AppTest::fileOpenTyping(TMainWindow& window, const QString& text)
{
    fileOpen(window, [text](QFileDialog* dialog) {
        typeAndReturn(dialog, text);
        return true;
    });
}

void AppTest::applicationAndMenus()
{
    // Holds because main creates a TConverterApp and not a plain QApplication.
    auto* app = qobject_cast<TConverterApp*>(QCoreApplication::instance());
    QVERIFY(app != nullptr);
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("TORVINWin"));
    QVERIFY(QGuiApplication::quitOnLastWindowClosed());

    app->initMainWindow();
    TMainWindow* window = app->mainWindow();
    QVERIFY(window != nullptr);
    QVERIFY(window->isVisible());
    // This window belongs to the application and would otherwise stay visible. The program ends
    // when its last window closes, so closingWindowsEndsTheProgram would then wait in vain. The
    // title and menus can still be read from the closed window.
    window->close();

    QCOMPARE(window->windowTitle(), QStringLiteral("TORVIN for Windows"));
    const QList<QAction*> menus = window->menuBar()->actions();
    QCOMPARE(menus.size(), 1);
    // The ampersand only marks the letter for keyboard access, so it is taken out before the
    // comparison.
    QCOMPARE(menus[0]->text().remove('&'), QStringLiteral("File"));
    QVERIFY(menus[0]->menu() != nullptr);
    const QList<QAction*> items = menus[0]->menu()->actions();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items[0], window->openAction());
    QCOMPARE(items[0]->text().remove('&'), QStringLiteral("Open"));
    QCOMPARE(cmFileOpen, 102);
    QCOMPARE(items[0]->data().toInt(), cmFileOpen);

    // Any other command is not File/Open: it returns without a dialog and converts nothing.
    window->handleCommand(cmFileOpen + 1);
    QCOMPARE(window->consoleWindow(), nullptr);
}

void AppTest::openDialogSettings()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir::setCurrent(dir.path()));
    QWidget parent;
    // Declared after parent, so it is destroyed first. The other way round, the parent would
    // delete its child and the pointer would then delete it a second time.
    const auto dialog = makeOpenDialog(&parent, QStringLiteral("*.EX"));
    QCOMPARE(dialog->parentWidget(), &parent);
    QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
    // AnyFile accepts a name that does not exist. That is how NOSUCH gets through to the
    // conversion and gives the "File Not Found!" row, where ExistingFile would keep the dialog
    // open.
    QCOMPARE(dialog->fileMode(), QFileDialog::AnyFile);
    QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("Exchange files (*.EX)")});
    QCOMPARE(dialog->selectedNameFilter(), QStringLiteral("Exchange files (*.EX)"));
    // Added to a typed name that has no extension, which turns SONG into SONG.EX.
    QCOMPARE(dialog->defaultSuffix(), QStringLiteral("EX"));
    QCOMPARE(canonical(dialog->directory().absolutePath()), canonical(dir.path()));
    QVERIFY(nameEdit(dialog.get()) != nullptr);
    QCOMPARE(nameEdit(dialog.get())->text(), QStringLiteral("*.EX"));
}

void AppTest::openDialogListsExchangeFilesAndDirectories()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const char* name : {"SONG.EX", "lower.ex", "Mixed.Ex", "other.txt", "SONG.MID"})
        writeTracks(dir.filePath(name), {});
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    QVERIFY(QDir::setCurrent(dir.path()));

    const auto dialog = makeOpenDialog(nullptr, QStringLiteral("*.EX"));
    // open() returns at once, unlike the exec() behind File/Open, so the test can act on the
    // dialog directly and needs no poll.
    dialog->open();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // The directory is read in the background.
    QTRY_COMPARE(listedNames(dialog.get()), sorted({"sub", "SONG.EX", "lower.ex", "Mixed.Ex"}));
    dialog->reject();
}

void AppTest::openDialogMovesBetweenDirectories()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    writeTracks(dir.filePath("sub/INNER.EX"), {});
    QVERIFY(QDir::setCurrent(dir.path()));

    const auto dialog = makeOpenDialog(nullptr, QStringLiteral("*.EX"));
    dialog->open();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    // A directory name followed by Return enters the directory and does not accept the dialog,
    // hence the check that it is still visible.
    typeAndReturn(dialog.get(), QStringLiteral("sub"));
    QVERIFY(dialog->isVisible());
    QCOMPARE(canonical(dialog->directory().absolutePath()), canonical(dir.filePath("sub")));
    QTRY_COMPARE(listedNames(dialog.get()), QStringList{"INNER.EX"});
    typeAndReturn(dialog.get(), QStringLiteral(".."));
    QVERIFY(dialog->isVisible());
    QCOMPARE(canonical(dialog->directory().absolutePath()), canonical(dir.path()));
    // The upper directory holds no exchange file, so the subdirectory is the one name left: the
    // filter applies to files and not to directories.
    QTRY_COMPARE(listedNames(dialog.get()), QStringList{"sub"});
    dialog->reject();
}

void AppTest::openConvertsTheChosenFile_data()
{
    QTest::addColumn<QString>("onDisk"); // the exchange file, relative to the listed directory
    QTest::addColumn<QString>("typed");  // "@" stands for the listed directory
    QTest::addColumn<Choice>("how");
    QTest::addColumn<QString>("outputs"); // base name of the outputs, relative as onDisk

    QTest::newRow("name with extension") << "SONG.EX"
                                         << "SONG.EX" << Choice::TypeAndReturn << "SONG";
    QTest::newRow("name without extension") << "SONG.EX"
                                            << "SONG" << Choice::TypeAndReturn << "SONG";
    QTest::newRow("Open button") << "SONG.EX"
                                 << "SONG" << Choice::TypeAndOpenButton << "SONG";
    QTest::newRow("chosen in the list") << "SONG.EX"
                                        << "SONG.EX" << Choice::SelectInList << "SONG";
    // The file is found although the case differs, and the outputs take the name as typed: SONG.EX
    // stays and song.MID and song.SLG appear beside it.
    QTest::newRow("name in other letter case") << "SONG.EX"
                                               << "song" << Choice::TypeAndReturn << "song";
    QTest::newRow("lower-case extension") << "lower.ex"
                                          << "lower" << Choice::TypeAndReturn << "lower";
    QTest::newRow("lower-case file chosen in the list")
        << "lower.ex"
        << "lower.ex" << Choice::SelectInList << "lower";
    QTest::newRow("full path") << "SONG.EX"
                               << "@/SONG.EX" << Choice::TypeAndReturn << "SONG";
    // Three names of 100 characters and two slashes make 302 characters before the file name is
    // added. Each single name stays short enough for common file systems; only the path as a whole
    // is long.
    const QString deep = QString(100, 'd') + "/" + QString(100, 'e') + "/" + QString(100, 'f');
    QTest::newRow("full path of 300 characters and more")
        << deep + "/SONG.EX"
        << "@/" + deep + "/SONG" << Choice::TypeAndReturn << deep + "/SONG";
}

void AppTest::openConvertsTheChosenFile()
{
    QFETCH(QString, onDisk);
    QFETCH(QString, typed);
    QFETCH(Choice, how);
    QFETCH(QString, outputs);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString exchange = dir.filePath(onDisk);
    // Needed for the row with the deep path, whose directories do not exist yet; for the other
    // rows the directory is already there.
    QVERIFY(QDir().mkpath(QFileInfo(exchange).absolutePath()));
    writeTracks(exchange, {0});
    QVERIFY(QDir::setCurrent(dir.path()));
    const QString text = typed.replace(QStringLiteral("@"), dir.path());

    TMainWindow window;
    window.show();
    fileOpen(window, [how, text](QFileDialog* dialog) { return choose(dialog, how, text); });

    QVERIFY(window.consoleWindow() != nullptr);
    QVERIFY(window.consoleWindow()->isVisible());
    QCOMPARE(consoleRows(window), QStringList({kTrack2Line, ""}));
    const QString outputDir = QFileInfo(exchange).absolutePath();
    // Taken from the outputs column and not from the exchange file, because the two differ in
    // letter case when the name was typed as "song".
    const QString base = QFileInfo(dir.filePath(outputs)).fileName();
    // Compares the complete listing, so an extra file left in the directory fails the test as well
    // as a missing one.
    QCOMPARE(entries(outputDir),
             sorted({QFileInfo(exchange).fileName(), base + ".MID", base + ".SLG"}));
    // One sequence block gives two tracks: its own and the conductor track.
    QCOMPARE(midiTrackCount(dir.filePath(outputs + ".MID")), 2);
    // The chosen file's folder, wherever the dialog was.
    QCOMPARE(canonical(QDir::currentPath()), canonical(outputDir));
}

void AppTest::cancelChangesNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("consoleBefore"); // a conversion ran before

    for (const char* how : {"reject", "Escape key", "Cancel button"}) {
        QTest::newRow(how) << how << false;
        QTest::newRow(qPrintable(QString(how) + " after a conversion")) << how << true;
    }
}

void AppTest::cancelChangesNothing()
{
    QFETCH(QString, how);
    QFETCH(bool, consoleBefore);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("elsewhere"));
    writeTracks(dir.filePath("SONG.EX"), {0});
    QVERIFY(QDir::setCurrent(dir.path()));

    TMainWindow window;
    window.show();
    // The earlier conversion writes files and fills a console, so the state to compare with is
    // taken after it.
    if (consoleBefore)
        fileOpenTyping(window, QStringLiteral("SONG"));
    const QStringList filesBefore = entries(dir.path());
    const QStringList rowsBefore = consoleRows(window);
    ConsoleWindow* consoleBeforeCancel = window.consoleWindow();

    fileOpen(window, [how](QFileDialog* dialog) {
        // Moving elsewhere in the dialog does not move the program when it is cancelled.
        typeAndReturn(dialog, QStringLiteral("elsewhere"));
        // Names a file that exists, so if the cancel were taken for an accept, a conversion would
        // run and show in the checks below.
        nameEdit(dialog)->setText(QStringLiteral("SONG"));
        if (how == "reject") {
            dialog->reject();
        } else if (how == "Escape key") {
            QTest::keyClick(nameEdit(dialog), Qt::Key_Escape);
        } else {
            QPushButton* cancel = dialogButton(dialog, QDialogButtonBox::RejectRole);
            if (cancel == nullptr)
                return false;
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
        return true;
    });

    // Compares pointers: without an earlier conversion both are null, and after one it must be the
    // same window, not a new one with equal rows.
    QCOMPARE(window.consoleWindow(), consoleBeforeCancel);
    const QWidgetList windows = QApplication::topLevelWidgets();
    // Counts the console windows of the whole application, which also finds one that the main
    // window does not point to.
    QCOMPARE(std::count_if(windows.begin(), windows.end(),
                           [](QWidget* w) { return qobject_cast<ConsoleWindow*>(w) != nullptr; }),
             consoleBefore ? 1 : 0);
    QCOMPARE(consoleRows(window), rowsBefore);
    QCOMPARE(entries(dir.path()), filesBefore);
    QCOMPARE(entries(dir.filePath("elsewhere")), QStringList());
    QCOMPARE(canonical(QDir::currentPath()), canonical(dir.path()));
}

void AppTest::dialogStartsOnThePatternEveryTime()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeTracks(dir.filePath("SONG.EX"), {0});
    QVERIFY(QDir::setCurrent(dir.path()));
    TMainWindow window;
    window.show();

    QStringList started;
    // Called before anything is typed, so it notes the name and the filter with which each dialog
    // starts.
    const auto record = [&started](QFileDialog* dialog) {
        started.append(nameEdit(dialog)->text() + " | " + dialog->selectedNameFilter());
    };
    // The first dialog is accepted and the second rejected, so the second start follows a chosen
    // name and the third a cancel. Neither may leave a trace in the dialog that comes next.
    fileOpen(window, [&](QFileDialog* dialog) {
        record(dialog);
        typeAndReturn(dialog, QStringLiteral("SONG"));
        return true;
    });
    fileOpen(window, [&](QFileDialog* dialog) {
        record(dialog);
        dialog->reject();
        return true;
    });
    fileOpen(window, [&](QFileDialog* dialog) {
        record(dialog);
        dialog->reject();
        return true;
    });
    const QString start = QStringLiteral("*.EX | Exchange files (*.EX)");
    QCOMPARE(started, QStringList({start, start, start}));
    QCOMPARE(consoleRows(window), QStringList({kTrack2Line, ""}));
}

void AppTest::patternConvertsNothing_data()
{
    QTest::addColumn<QString>("typed"); // empty: Return on the pattern the dialog starts on
    QTest::addColumn<QStringList>("listed");

    QTest::newRow("the pattern it starts on") << "" << QStringList{"SONG.EX", "lower.ex"};
    QTest::newRow("another pattern") << "*.txt" << QStringList{"other.txt"};
    // The two wildcards together match SONG.EX; other.txt and lower.ex do not fit the pattern.
    QTest::newRow("a pattern with ?") << "SON?.*" << QStringList{"SONG.EX"};
    // Here the capitals of the pattern have to match the lower-case name, so the letter case does
    // not count.
    QTest::newRow("a pattern with ? alone") << "?OWER.EX" << QStringList{"lower.ex"};
}

void AppTest::patternConvertsNothing()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, listed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeTracks(dir.filePath("SONG.EX"), {0});
    writeTracks(dir.filePath("lower.ex"), {0});
    // A complete exchange file despite its name, so the absence of output shows that nothing was
    // converted and not that a conversion failed.
    writeTracks(dir.filePath("other.txt"), {0});
    QVERIFY(QDir::setCurrent(dir.path()));
    TMainWindow window;
    window.show();
    const QStringList filesBefore = entries(dir.path());

    // Return on a pattern lists the names that match it; the dialog stays open.
    QString startedOn;
    bool stayedOpen = false;
    bool typedOnce = false;
    fileOpen(window, [&](QFileDialog* dialog) {
        // The poll calls this function until the list matches. The guard keeps the typing to the
        // first round, as a second Return would start the listing again.
        if (!typedOnce) {
            typedOnce = true;
            startedOn = nameEdit(dialog)->text();
            if (!typed.isEmpty())
                nameEdit(dialog)->setText(typed);
            QTest::keyClick(nameEdit(dialog), Qt::Key_Return);
            // Read straight after Return, before the reject below closes the dialog in any case.
            stayedOpen = dialog->isVisible();
        }
        // The list is read in the background.
        if (listedNames(dialog) != sorted(listed))
            return false;
        dialog->reject();
        return true;
    });
    QCOMPARE(startedOn, QStringLiteral("*.EX"));
    QVERIFY(stayedOpen);
    QCOMPARE(window.consoleWindow(), nullptr);
    QCOMPARE(entries(dir.path()), filesBefore);
}

void AppTest::conversionsShareOneConsole()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeTracks(dir.filePath("ONE.EX"), {0});
    writeTracks(dir.filePath("TWO.EX"), {1, 2});
    QVERIFY(QDir::setCurrent(dir.path()));
    TMainWindow window;
    window.show();

    fileOpenTyping(window, QStringLiteral("ONE"));
    ConsoleWindow* console = window.consoleWindow();
    QVERIFY(console != nullptr);
    fileOpenTyping(window, QStringLiteral("TWO"));
    // The second conversion must use the window of the first. Its lines then follow the earlier
    // ones, and only one empty cursor row stands at the end.
    QCOMPARE(window.consoleWindow(), console);
    QCOMPARE(consoleRows(window),
             QStringList({kTrack2Line, "Track3(CH 2) Convert[..Reading....Writing..] End",
                          "Track4(CH 3) Convert[..Reading....Writing..] End", ""}));
    QCOMPARE(entries(dir.path()),
             sorted({"ONE.EX", "ONE.MID", "ONE.SLG", "TWO.EX", "TWO.MID", "TWO.SLG"}));
}

void AppTest::consoleKeepsTheLast25Rows()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QList<int> blocks;
    QStringList lines;
    // 22 lines and the cursor's row make 23, so the first conversion still fits on the screen and
    // nothing has scrolled yet.
    for (int n = 0; n < 22; ++n) {
        // The numbers run through blocks 0 to 3 again and again. For n = 5 the block is 1 and the
        // line says Track3(CH 2).
        blocks.append(n % 4);
        lines.append(QStringLiteral("Track%1(CH %2) Convert[..Reading....Writing..] End")
                         .arg(n % 4 + 2)
                         .arg(n % 4 + 1));
    }
    writeTracks(dir.filePath("MANY.EX"), blocks);
    writeTracks(dir.filePath("ONE.EX"), {0});
    writeTracks(dir.filePath("TWO.EX"), {1, 2});
    QVERIFY(QDir::setCurrent(dir.path()));
    TMainWindow window;
    window.show();

    fileOpenTyping(window, QStringLiteral("MANY"));
    QCOMPARE(consoleRows(window), onScreen(lines));
    fileOpenTyping(window, QStringLiteral("NOSUCH"));
    fileOpenTyping(window, QStringLiteral("ONE"));
    fileOpenTyping(window, QStringLiteral("TWO"));
    // One line for the missing file, one for ONE and two for TWO bring the 22 lines to 26.
    lines << kNotFoundLine << kTrack2Line << "Track3(CH 2) Convert[..Reading....Writing..] End"
          << "Track4(CH 3) Convert[..Reading....Writing..] End";

    // 26 lines and the cursor's row: the first two lines have moved off the top.
    const QStringList rows = consoleRows(window);
    QCOMPARE(rows.size(), 25);
    // Spells the result out by hand; the comparison after it gets the same rows from onScreen, so
    // the helper is tested here too.
    QCOMPARE(rows, lines.mid(2) + QStringList{""});
    QCOMPARE(rows, onScreen(lines));
}

void AppTest::longLineContinuesOnTheNextRow()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The error names the output's full path, which this directory makes longer than a row.
    const QString songDir = dir.filePath(QString(100, 'w'));
    // Makes the song's directory and, inside it, a directory with the name the MIDI file should
    // get, which is what makes the conversion fail.
    QVERIFY(QDir().mkpath(songDir + "/SONG.MID"));
    writeTracks(songDir + "/SONG.EX", {0});
    QVERIFY(QDir::setCurrent(songDir));

    TMainWindow window;
    window.show();
    fileOpenTyping(window, QStringLiteral("SONG"));

    // Refused before anything is written.
    const QString error = "Error: replacing " + songDir + "/SONG.MID failed: it is a directory";
    // Makes sure the message reaches a third row. The fixed words, the file name, the 100 letters
    // and the slash before them are 153 characters, so the temporary directory's path has to add
    // at least 8.
    QVERIFY(error.size() > 160);
    QCOMPARE(consoleRows(window),
             QStringList({error.left(80), error.mid(80, 80), error.mid(160), ""}));
}

void AppTest::failedConversionLeavesTheWindowUsable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkpath(dir.filePath("SONG.MID")));
    writeTracks(dir.filePath("SONG.EX"), {0});
    QVERIFY(QDir::setCurrent(dir.path()));
    TMainWindow window;
    window.show();

    fileOpenTyping(window, QStringLiteral("SONG"));
    QStringList rows = consoleRows(window);
    QCOMPARE(rows.size(), 2);
    QVERIFY2(rows[0].startsWith("Error: replacing "), qPrintable(rows[0]));
    // The listing output is missing as well, so a conversion that fails on the MIDI file does not
    // leave half of its results behind.
    QCOMPARE(entries(dir.path()), sorted({"SONG.EX", "SONG.MID"}));
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

    // rmdir removes only an empty directory, so this also shows that the failed conversion put
    // nothing into it.
    QVERIFY(QDir(dir.path()).rmdir("SONG.MID"));
    fileOpenTyping(window, QStringLiteral("SONG"));
    // The error row stays at the top and the new line follows it: a failure neither clears the
    // console nor replaces it.
    QCOMPARE(consoleRows(window), rows.mid(0, 1) + QStringList({kTrack2Line, ""}));
    QCOMPARE(midiTrackCount(dir.filePath("SONG.MID")), 2);
}

void AppTest::waitCursorDuringEveryWrite_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("outputInTheWay"); // a directory where SONG.MID goes
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("converted") << "SONG" << false << QStringList{kTrack2Line};
    QTest::newRow("not found") << "NOSUCH" << false << QStringList{kNotFoundLine};
    // The lines are left empty because the error text contains the temporary path; the test looks
    // for its beginning instead.
    QTest::newRow("failed") << "SONG" << true << QStringList{};
}

void AppTest::waitCursorDuringEveryWrite()
{
    QFETCH(QString, typed);
    QFETCH(bool, outputInTheWay);
    QFETCH(QStringList, lines);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeTracks(dir.filePath("SONG.EX"), {0});
    if (outputInTheWay)
        QVERIFY(QDir(dir.path()).mkdir("SONG.MID"));
    QVERIFY(QDir::setCurrent(dir.path()));
    TMainWindow window;
    window.show();

    // Made after the main window is shown and before the dialog opens, so it sees the console from
    // its first paint on.
    PaintRecorder recorder;
    fileOpenTyping(window, typed);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

    QVERIFY(!recorder.paints.isEmpty());
    // A value of -1 would mean that the console was painted before the wait cursor was set or
    // after it was restored.
    for (const auto& paint : recorder.paints)
        QCOMPARE(paint.cursorShape, static_cast<int>(Qt::WaitCursor));
    // Every line was on screen while the conversion still ran, the partial ones too.
    for (const QString& line : lines)
        QVERIFY2(recorder.showedRow(line), qPrintable(line));
    if (!lines.isEmpty() && lines.first() == kTrack2Line) {
        // The line is written in pieces. Finding these two stages shows that the console is
        // repainted as the conversion goes on and not just once per line.
        QVERIFY(recorder.showedRow("Track2(CH 1) Convert["));
        QVERIFY(recorder.showedRow("Track2(CH 1) Convert[..Reading.."));
    }
    if (outputInTheWay)
        QVERIFY(std::any_of(recorder.paints.begin(), recorder.paints.end(), [](const auto& paint) {
            // The last row is the cursor's, so the message is in the one before it. The size check
            // keeps that index from going below zero while the console is still empty.
            return paint.rows.size() >= 2 &&
                   paint.rows[paint.rows.size() - 2].startsWith("Error: ");
        }));
    // The last paint shows what the screen holds in the end.
    QCOMPARE(recorder.paints.last().rows, consoleRows(window));
}

void AppTest::libraryFilesAreLookedForBesideTheChosenFile_data()
{
    QTest::addColumn<bool>("besideTheSong"); // else in the directory the program started in
    QTest::addColumn<bool>("typedInFull");   // the full path typed while the start is listed
    QTest::addColumn<int>("notExistLines");

    QTest::newRow("library beside the song") << true << false << 0;
    QTest::newRow("library where the program started") << false << false << 7;
    QTest::newRow("full path typed while another folder is listed") << true << true << 0;
    QTest::newRow("full path typed, library only in the folder listed") << false << true << 7;
}

void AppTest::libraryFilesAreLookedForBesideTheChosenFile()
{
    QFETCH(bool, besideTheSong);
    QFETCH(bool, typedInFull);
    QFETCH(int, notExistLines);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString songDir = dir.filePath("songs");
    const QString startDir = dir.filePath("start");
    QVERIFY(QDir().mkpath(songDir));
    QVERIFY(QDir().mkpath(startDir));
    writeSong(songDir + "/SONG.EX");
    // The files exist in both cases, only in different places, so a library found in the wrong
    // directory would show as too few "Not Exist!" rows.
    writeLibrary(besideTheSong ? songDir : startDir);
    QVERIFY(QDir::setCurrent(startDir));

    TMainWindow window;
    window.show();
    QString listed;
    fileOpen(window, [&](QFileDialog* dialog) {
        if (typedInFull) {
            // Noted before the path is typed, as this row is about the directory listed while a
            // file elsewhere is named in full.
            listed = dialog->directory().absolutePath();
            typeAndReturn(dialog, songDir + "/SONG.EX");
        } else {
            // Enters the song's directory first, so the plain name typed afterwards is looked for
            // there.
            typeAndReturn(dialog, songDir);
            listed = dialog->directory().absolutePath();
            typeAndReturn(dialog, QStringLiteral("SONG"));
        }
        return true;
    });
    // Checks the premise of the row: the dialog really listed the directory that the row's name
    // speaks of.
    QCOMPARE(canonical(listed), canonical(typedInFull ? startDir : songDir));
    QCOMPARE(canonical(QDir::currentPath()), canonical(songDir));

    const QStringList rows = consoleRows(window);
    QCOMPARE(rows.filter(QStringLiteral("Not Exist!")).size(), notExistLines);
    // Expected in all four rows: missing library files are reported but do not stop the
    // conversion.
    QVERIFY2(rows.contains(QStringLiteral("Complete!")), qPrintable(rows.join('\n')));
    QCOMPARE(rows.first(), kTrack2Line);
    // The conductor track, one sequence track and four tracks for the pattern parts. The number is
    // the same in the rows where the library is missing.
    QCOMPARE(midiTrackCount(songDir + "/SONG.MID"), 1 + 1 + 4);
}

void AppTest::consoleWindow()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeTracks(dir.filePath("SONG.EX"), {0});
    QVERIFY(QDir::setCurrent(dir.path()));
    TMainWindow window;
    window.show();
    fileOpenTyping(window, QStringLiteral("SONG"));

    ConsoleWindow* console = window.consoleWindow();
    QVERIFY(console != nullptr);
    // The console is a top-level window without a parent, so closing or destroying the main window
    // does not take it along through Qt's ownership.
    QVERIFY(console->isWindow());
    QCOMPARE(console->parentWidget(), nullptr);
    QCOMPARE(console->windowTitle(), QCoreApplication::applicationFilePath());
    QVERIFY(QFileInfo(console->windowTitle()).isAbsolute());

    const QFontInfo fontInfo(console->font());
    // QFontInfo describes the font that is really used, while the QFont holds only what was asked
    // for. The comparison of a narrow and a wide letter below tests the same by measuring.
    QVERIFY(fontInfo.fixedPitch());
    const QFontMetricsF metrics(console->font());
    QCOMPARE(metrics.horizontalAdvance('i'), metrics.horizontalAdvance('M'));
    const double screenWidth = metrics.horizontalAdvance('M') * 80;
    const double screenHeight = metrics.lineSpacing() * 25;
    QVERIFY(console->width() >= screenWidth);
    QVERIFY(console->height() >= screenHeight);
    // The window may be larger than 80 by 25 cells, but by less than two cells each way, which
    // leaves room for a margin and not for another two columns or rows.
    QVERIFY(console->width() < screenWidth + metrics.horizontalAdvance('M') * 2);
    QVERIFY(console->height() < screenHeight + metrics.lineSpacing() * 2);

    // The first row holds the line, the rows below the cursor are blank.
    const QImage image = console->grab().toImage();
    // The corner lies outside the text, so its colour serves as the background against which ink
    // is counted.
    const QRgb background = image.pixel(0, 0);
    const auto inkIn = [&](double top, double bottom) {
        int ink = 0;
        // The limits are in widget units and the image may have more pixels than that. On a
        // display with factor 2 the image is twice as high as the window, so 10 becomes pixel row
        // 20.
        for (int y = static_cast<int>(top * image.height() / console->height());
             y < static_cast<int>(bottom * image.height() / console->height()); ++y)
            for (int x = 0; x < image.width(); ++x)
                ink += image.pixel(x, y) != background ? 1 : 0;
        return ink;
    };
    const double row = metrics.lineSpacing();
    QVERIFY(inkIn(0, row + 4) > 0);
    // Starts at the fourth row, below the line and the cursor's row, so a visible cursor does not
    // count as ink.
    QCOMPARE(inkIn(4 + row * 3, 4 + row * 24), 0);
}

void AppTest::screenshotHoldsBothWindows()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeTracks(dir.filePath("SONG.EX"), {0});
    TMainWindow window;
    window.show();
    // Converts without the dialog, so no poll is needed and the current directory can stay where
    // it is.
    window.convertFile(dir.filePath("SONG.EX"));
    QVERIFY(window.consoleWindow() != nullptr);
    QCOMPARE(consoleRows(window), QStringList({kTrack2Line, ""}));

    QWidget* console = window.consoleWindow();
    const QImage image = grabWindows({&window, console});
    QVERIFY(!image.isNull());
    // Together with the height check this holds only if the windows stand side by side; windows
    // placed over one another would need less width.
    QVERIFY(image.width() >= window.width() + console->width());
    QVERIFY(image.height() >= std::max(window.height(), console->height()));
    QVERIFY(grabWindows({&window}).width() + console->width() <= image.width());
}

void AppTest::closingWindowsEndsTheProgram_data()
{
    QTest::addColumn<bool>("withConsole");
    QTest::addColumn<bool>("mainWindowFirst"); // closed before the console

    QTest::newRow("main window, no console") << false << true;
    QTest::newRow("console, main window open") << true << false;
    QTest::newRow("main window first, then the console") << true << true;
}

void AppTest::closingWindowsEndsTheProgram()
{
    QFETCH(bool, withConsole);
    QFETCH(bool, mainWindowFirst);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeTracks(dir.filePath("SONG.EX"), {0});
    TMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (withConsole)
        window.convertFile(dir.filePath("SONG.EX"));
    ConsoleWindow* console = window.consoleWindow();
    QCOMPARE(console != nullptr, withConsole);

    if (withConsole && mainWindowFirst) {
        window.close();
        // The console stays until the user closes it.
        QVERIFY(console->isVisible());
    }
    // The window whose closing should end the program: the console if there is one, otherwise the
    // main window.
    QWidget* last = withConsole ? static_cast<QWidget*>(console) : &window;
    // Queued now and run once exec() is going. A close before that would come too early, as there
    // would be no loop yet for it to end.
    QTimer::singleShot(0, last, &QWidget::close);
    inAppLoop_ = true;
    const int exitCode = QApplication::exec();
    inAppLoop_ = false;
    // 0 comes from the end of the program after the close; the watchdog ends the loop with 1.
    QCOMPARE(exitCode, 0);
    // This matters most in the row that closes the console while the main window is open: the main
    // window has to go with it.
    QVERIFY(!window.isVisible());
    if (console != nullptr)
        QVERIFY(!console->isVisible());
}

// A main of its own instead of Qt Test's macro, because the tests need a TConverterApp as the
// application object. It is created before the tests and outlives them.
int main(int argc, char** argv)
{
    TConverterApp app(argc, argv);
    AppTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "app_test.moc"
