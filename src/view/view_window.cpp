/*
 * Builds the main window around a piano roll, with menus, a transport bar, a conversion console
 * and a warning bar, and joins the roll to a song player and a background audio export. openFile()
 * reads a MIDI file or converts an exchange file in memory, then hands the resulting song to the
 * roll and to the player. Playback runs from a timer: tick() pumps the player, wraps the loop and
 * moves the head. The player is made on first use and dropped when the sound font or the audio
 * output changes. Its seconds are song seconds divided by the tempo factor, so code that seeks or
 * reads a position converts between the two. Teardown cancels the export and waits for its thread
 * before the player goes.
 */
#include "view/view_window.h"

#include "convert/convert.h"
#include "convert/outcome_text.h"
#include "io/console.h"
#include "io/files.h"
#include "view/audio_output.h"
#include "view/converted_song.h"
#include "view/piano_roll.h"
#include "view/song_audio.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QTextBrowser>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace torvin {

namespace {

// Length of the recent files list; rememberRecent() drops entries from its old end once there are
// more.
constexpr int kMaxRecent = 8;
// Larger files are refused unread: no MIDI file of a song comes near.
constexpr qint64 kMaxMidiBytes = 256 * 1024 * 1024;
// The height the roll keeps, as far as the window allows, when the console panel is shown.
constexpr int kRollRoom = 420;
// Lines the console panel shows at most by itself, and keeps at least.
constexpr int kConsoleLines = 7;
// Used twice: for the text view's minimum height in the constructor and for the lower bound in
// consoleHeights(), so that dragging and automatic fitting stop at about the same place.
constexpr int kConsoleMinLines = 2;

// Encodes the name as Qt does for its own file calls, so that the path means the same file to the
// standard library as to Qt. fromLocal() is the way back; mixing either with toStdString() on a
// path could change names outside ASCII.
std::filesystem::path localPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Decodes the path's bytes with the encoding localPath() uses, so a path sent there and back keeps
// its name.
QString fromLocal(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

// Writes the conversion's lines into the panel as they come.
class PanelConsole : public Console
{
public:
    // Keeps a reference only, so the view must outlive the console; the callers here make the
    // console on the stack for the length of one conversion.
    explicit PanelConsole(QPlainTextEdit& view) : view_(view) {}

protected:
    // A line may arrive in several pieces, and they gather in partial_ until the line ends.
    // Latin-1 maps each byte to one character, so a piece boundary cannot fall inside a character
    // and no byte value is refused.
    void DoWrite(std::string_view text) override
    {
        partial_ += QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    }
    // appendPlainText() starts a new paragraph itself, so the text goes in without a newline.
    // Pieces written after the last line end stay unseen, which is why the callers end a partial
    // line once the conversion is over.
    void DoEndLine() override
    {
        view_.appendPlainText(partial_);
        partial_.clear();
    }

private:
    QPlainTextEdit& view_;
    QString partial_;
};

// Holds the wait cursor for a scope, so that early returns and exceptions restore it too. Qt keeps
// override cursors on a stack, and each set needs exactly one restore; a copy would restore twice,
// hence the deleted copy operations.
struct WaitCursor
{
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

QString timeText(double seconds)
{
    return clockText(seconds, 1);
}

// Goes in a straight line from a (t = 0) to b (t = 1), channel by channel; a red of 53 mixed with
// 255 at t = 0.3 gives about 114. The result is opaque, as alpha is not carried over.
QColor mixed(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

QIcon programIcon()
{
    // The installed theme's icon, else the one built in.
    QIcon builtIn;
    // Sizes whose resource is absent are skipped, so the icon holds just the sizes built in and Qt
    // scales from those.
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        const QString file = QStringLiteral(":/torvin/icons/torvin-%1.png").arg(size);
        if (QFile::exists(file))
            builtIn.addFile(file, QSize(size, size));
    }
    return QIcon::fromTheme(QStringLiteral("torvin"), builtIn);
}

// Where the full documentation is installed, relative to the program (bin/ beside share/).
QString installedReadme()
{
    // Matches any directory whose name begins with torvin, so a version in the name does no harm;
    // of several, the first by name that has a README.md wins. The canonical path removes the /../
    // from the link shown. Without a match the result is empty and showManual() leaves the link
    // out.
    const QDir docs(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/doc"));
    for (const QString& dir : docs.entryList({QStringLiteral("torvin*")}, QDir::Dirs, QDir::Name))
        if (QFileInfo readme(docs.filePath(dir + QStringLiteral("/README.md"))); readme.exists())
            return readme.canonicalFilePath();
    return {};
}

} // namespace

// The roll, the console panel and the timers are made before buildMenus(), because the menus
// connect to the roll and take the panel's own toggle action. The warning bar and the console
// panel begin hidden and appear when there is something to show.
ViewWindow::ViewWindow()
{
    setAcceptDrops(true);
    setWindowIcon(programIcon());
    // The appearance chosen last time, once for the program.
    static bool appearanceApplied = false;
    // The flag is set before the call and lasts for the life of the process, so a second window
    // does not apply the palette again. With "system" stored nothing is done, since that is how
    // the program starts.
    if (!appearanceApplied) {
        appearanceApplied = true;
        if (appearance() != QLatin1String("system"))
            setAppearance(appearance());
    }
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // What the song shown lacks, above the roll, with the way to mend it.
    warningBar_ = new QFrame;
    warningBar_->setObjectName(QStringLiteral("warningBar"));
    warningBar_->setFrameShape(QFrame::StyledPanel);
    warningBar_->setAutoFillBackground(true);
    auto* bar = new QHBoxLayout(warningBar_);
    bar->setContentsMargins(8, 4, 4, 4);
    auto* icon = new QLabel;
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(iconSize));
    bar->addWidget(icon, 0, Qt::AlignTop);
    warningText_ = new QLabel;
    warningText_->setObjectName(QStringLiteral("warningText"));
    warningText_->setWordWrap(true);
    warningText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bar->addWidget(warningText_, 1);
    libraryButton_ = new QPushButton(tr("Choose &Library Folder..."));
    libraryButton_->setObjectName(QStringLiteral("libraryButton"));
    libraryButton_->setToolTip(
        tr("Choose the folder of the pattern library files; the song converts again"));
    connect(libraryButton_, &QPushButton::clicked, this, &ViewWindow::chooseLibraryDir);
    bar->addWidget(libraryButton_, 0, Qt::AlignTop);
    auto* hide = new QToolButton;
    hide->setText(QStringLiteral("\u2715"));
    hide->setAutoRaise(true);
    hide->setToolTip(tr("Hide this message"));
    hide->setAccessibleName(tr("Hide the warning"));
    connect(hide, &QToolButton::clicked, warningBar_, &QWidget::hide);
    bar->addWidget(hide, 0, Qt::AlignTop);
    warningBar_->hide();
    column->addWidget(warningBar_);

    roll_ = new PianoRoll;
    column->addWidget(roll_, 1);
    setCentralWidget(central);

    consoleView_ = new QPlainTextEdit;
    consoleView_->setReadOnly(true);
    consoleView_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Past 2000 lines the oldest are discarded, so repeated conversions in one session do not grow
    // the panel without bound.
    consoleView_->setMaximumBlockCount(2000);
    consoleView_->setAccessibleName(tr("Conversion console"));
    // The minimum is two lines of the panel's own font, the frame above and below, and 8 pixels of
    // slack, so it follows the font size of the desktop.
    consoleView_->setMinimumHeight(QFontMetrics(consoleView_->font()).lineSpacing() *
                                       kConsoleMinLines +
                                   2 * consoleView_->frameWidth() + 8);
    consolePanel_ = new QDockWidget(tr("Conversion"), this);
    consolePanel_->setObjectName(QStringLiteral("conversionPanel"));
    consolePanel_->setWidget(consoleView_);
    addDockWidget(Qt::BottomDockWidgetArea, consolePanel_);
    consolePanel_->hide();

    positionLabel_ = new QLabel;
    statusBar()->addPermanentWidget(positionLabel_);

    // At 30 ms the timer both feeds the player, which must be pumped regularly, and redraws the
    // play head. wrapLoop() reads this interval back, so a new value carries over to the loop
    // timing.
    playTimer_ = new QTimer(this);
    playTimer_->setInterval(30);
    connect(playTimer_, &QTimer::timeout, this, &ViewWindow::tick);
    // Fires once, at the moment the selection ends, where waiting for the next tick could overrun
    // by up to an interval. It is precise because Qt's default coarse timers may be off by about 5
    // per cent.
    loopTimer_ = new QTimer(this);
    loopTimer_->setSingleShot(true);
    loopTimer_->setTimerType(Qt::PreciseTimer);
    connect(loopTimer_, &QTimer::timeout, this, [this] { wrapLoop(true); });

    connect(roll_, &PianoRoll::currentNoteChanged, this, &ViewWindow::showNote);
    connect(roll_, &PianoRoll::seekRequested, this, &ViewWindow::seekTo);
    connect(roll_, &PianoRoll::switchesChanged, this, &ViewWindow::applySwitches);

    buildMenus();
    updateTitle();
    // The first window takes at most nine tenths of the screen, at any scale.
    const QRect screen = this->screen()->availableGeometry();
    // On an available area of 1280 by 720 this gives 1152 by 648; a large screen gets 1200 by 760.
    resize(std::min(1200, screen.width() * 9 / 10), std::min(760, screen.height() * 9 / 10));
}

ViewWindow::~ViewWindow()
{
    // The order matters. The worker posts its progress to a dialog that is a child of this window,
    // so it must have ended before the children are destroyed. The player is dropped by hand here,
    // while the song it points to still exists.
    cancelExport();
    if (exportThread_ != nullptr)
        exportThread_->wait();
    player_.reset();
}

// Actions that need a song start disabled and are enabled by openFile(). Those kept in members are
// changed later by other methods, such as the text of playAction_, and the transport bar shows the
// same action objects as the menus, so their state is set in one place.
void ViewWindow::buildMenus()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* open = file->addAction(tr("&Open..."), this, &ViewWindow::openDialog);
    open->setShortcut(QKeySequence::Open);
    recentMenu_ = file->addMenu(tr("Open &Recent"));
    recentMenu_->setObjectName(QStringLiteral("recentMenu"));
    updateRecentMenu();
    file->addSeparator();
    saveAction_ =
        file->addAction(tr("&Save Converted Files"), this, &ViewWindow::saveConvertedFiles);
    saveAction_->setShortcut(QKeySequence::Save);
    saveAction_->setToolTip(tr("Writes NAME.MID and NAME.SLG beside the exchange file"));
    saveAction_->setEnabled(false);
    exportAction_ = file->addAction(tr("&Export Audio..."), this, &ViewWindow::exportDialog);
    exportAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    exportAction_->setEnabled(false);
    leadSheetAction_ =
        file->addAction(tr("Export &Lead Sheet..."), this, &ViewWindow::exportLeadSheetDialog);
    leadSheetAction_->setEnabled(false);
    file->addSeparator();
    // Ctrl+W and Ctrl+Q first, whatever else the desktop binds to them.
    const auto keys = [](QKeyCombination first, QKeySequence::StandardKey standard) {
        QList<QKeySequence> list{QKeySequence(first)};
        for (const QKeySequence& key : QKeySequence::keyBindings(standard))
            if (!list.contains(key))
                list.append(key);
        return list;
    };
    QAction* close = file->addAction(tr("&Close Window"), this, &QWidget::close);
    close->setShortcuts(keys(Qt::CTRL | Qt::Key_W, QKeySequence::Close));
    // Every window of the program, each ending its export and playback as it closes.
    QAction* quit = file->addAction(tr("&Quit"), qApp, &QApplication::closeAllWindows);
    quit->setShortcuts(keys(Qt::CTRL | Qt::Key_Q, QKeySequence::Quit));
    quit->setMenuRole(QAction::QuitRole);

    QMenu* view = menuBar()->addMenu(tr("&View"));
    // 1.25 and 0.8 are reciprocals, so one step in and one step out come back to the same scale.
    view->addAction(tr("Zoom &In"), QKeySequence::ZoomIn, this,
                    [this] { roll_->zoomHorizontally(1.25); });
    view->addAction(tr("Zoom &Out"), QKeySequence::ZoomOut, this,
                    [this] { roll_->zoomHorizontally(0.8); });
    view->addAction(tr("&Taller Lanes"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Up), this,
                    [this] { roll_->zoomVertically(1); });
    view->addAction(tr("&Shorter Lanes"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Down), this,
                    [this] { roll_->zoomVertically(-1); });
    view->addAction(tr("&Fit to Window"), QKeySequence(Qt::CTRL | Qt::Key_0), roll_,
                    &PianoRoll::fitToWindow);
    view->addSeparator();
    QAction* panel = consolePanel_->toggleViewAction();
    panel->setText(tr("&Conversion Console"));
    view->addAction(panel);
    QMenu* looks = view->addMenu(tr("&Appearance"));
    appearanceGroup_ = new QActionGroup(this);
    // The first string of each pair is the value kept in the settings and compared by
    // setAppearance(), so it must not be translated. The second is marked for translation here and
    // translated where the action is made.
    for (const auto& [name, text] :
         {std::pair{"system", QT_TR_NOOP("As the &Desktop")},
          std::pair{"light", QT_TR_NOOP("&Light")}, std::pair{"dark", QT_TR_NOOP("Dar&k")}}) {
        QAction* choice = looks->addAction(tr(text));
        choice->setCheckable(true);
        choice->setData(QString::fromLatin1(name));
        choice->setChecked(appearance() == QLatin1String(name));
        appearanceGroup_->addAction(choice);
    }
    // The group's triggered signal comes from the user's choice and not from setChecked(), so
    // setAppearance() can tick the entries of open windows without being called again from here.
    connect(appearanceGroup_, &QActionGroup::triggered, this,
            [](QAction* choice) { setAppearance(choice->data().toString()); });

    QMenu* playMenu = menuBar()->addMenu(tr("&Play"));
    // One action serves for both directions; play(), pause() and stop() set its text to what the
    // next press will do.
    playAction_ = playMenu->addAction(tr("&Play"), this, [this] {
        if (playing())
            pause();
        else
            play();
    });
    playAction_->setShortcut(QKeySequence(Qt::Key_Space));
    stopAction_ = playMenu->addAction(tr("&Stop"), this, &ViewWindow::stop);
    stopAction_->setShortcut(QKeySequence(Qt::Key_Escape));
    playAction_->setEnabled(false);
    stopAction_->setEnabled(false);
    playMenu->addSeparator();
    loopAction_ = playMenu->addAction(tr("&Loop Selection"));
    loopAction_->setObjectName(QStringLiteral("loopAction"));
    loopAction_->setIconText(tr("Loop"));
    loopAction_->setCheckable(true);
    loopAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    loopAction_->setToolTip(tr("Play the selection over and over: drag along the ruler to "
                               "select, or double-click a marker for its section"));
    // Turning the loop on in mid-play brings a head outside the selection to its start. The
    // stretch is half open: a head exactly at the end counts as outside. When nothing plays this
    // is skipped, because play() makes the same check as it starts.
    connect(loopAction_, &QAction::toggled, this, [this](bool on) {
        if (on && playing() && roll_->hasSelection()) {
            const double from = song_->SecondsAt(roll_->selectionStart());
            const double to = song_->SecondsAt(roll_->selectionEnd());
            if (playPosition() < from || playPosition() >= to)
                seekTo(roll_->selectionStart());
        }
    });
    playMenu->addAction(tr("&Clear Selection"), this, [this] { roll_->clearSelection(); });
    followAction_ = playMenu->addAction(tr("&Follow the Play Head"));
    followAction_->setIconText(tr("Follow"));
    followAction_->setToolTip(tr("While playing, the view keeps the play head in sight"));
    followAction_->setCheckable(true);
    followAction_->setChecked(true);
    playMenu->addSeparator();
    // Steps of 0.05 are not exact in binary; setTempoFactor() rounds to whole per cents and holds
    // the limits, so the steps need no care here.
    playMenu->addAction(tr("S&lower"), QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), this,
                        [this] { setTempoFactor(tempoFactor_ - 0.05); });
    playMenu->addAction(tr("&Faster"), QKeySequence(Qt::CTRL | Qt::Key_BracketRight), this,
                        [this] { setTempoFactor(tempoFactor_ + 0.05); });
    playMenu->addAction(tr("&Tempo as Written"), this, [this] { setTempoFactor(1.0); });

    QMenu* settings = menuBar()->addMenu(tr("&Settings"));
    settings->addAction(tr("Pattern &Library Directory..."), this, &ViewWindow::chooseLibraryDir);
    // An empty libraryDir_ stands for the directory of the song itself, looked up afresh at the
    // next conversion.
    settings->addAction(tr("Pattern Library &Beside the Song"), this, [this] {
        libraryDir_.clear();
        statusBar()->showMessage(tr("Pattern library: beside the song"));
    });
    settings->addAction(tr("&Sound Font..."), this, &ViewWindow::chooseSoundFont);
    // The output playback opens, and the level of exports; the player opens anew with them.
    settings->addAction(tr("&Audio..."), this, [this] {
        auto* dialog = new AudioSettingsDialog(this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // An empty driver removes an override set through setAudioDriver() and drops the player,
        // so the next play() reads the saved outputs again.
        connect(dialog, &QDialog::accepted, this, [this] { setAudioDriver({}); });
        dialog->open();
    });

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    help->addAction(tr("torvin-view &Manual"), QKeySequence::HelpContents, this,
                    &ViewWindow::showManual);
    QAction* about = help->addAction(tr("&About torvin-view"), this, &ViewWindow::showAbout);
    about->setMenuRole(QAction::AboutRole);
    help->addAction(tr("About &Qt"), qApp, &QApplication::aboutQt)
        ->setMenuRole(QAction::AboutQtRole);

    QToolBar* bar = addToolBar(tr("Transport"));
    bar->setObjectName(QStringLiteral("transport"));
    bar->addAction(open);
    bar->addSeparator();
    bar->addAction(playAction_);
    bar->addAction(stopAction_);
    bar->addAction(loopAction_);
    bar->addAction(followAction_);
    auto* tempoLabel = new QLabel(tr(" Tempo "));
    bar->addWidget(tempoLabel);
    tempoBox_ = new QSpinBox;
    tempoBox_->setObjectName(QStringLiteral("tempoFactor"));
    // The range mirrors the 0.25 to 2.0 clamp in setTempoFactor(); change the two together.
    tempoBox_->setRange(25, 200);
    tempoBox_->setSingleStep(5);
    tempoBox_->setValue(100);
    tempoBox_->setSuffix(QStringLiteral(" %"));
    tempoBox_->setAccessibleName(tr("Tempo factor"));
    tempoBox_->setToolTip(tr("Playback speed, in per cent of the tempo as written"));
    tempoLabel->setBuddy(tempoBox_);
    // Connected after the initial value is set, so building the window does not run
    // setTempoFactor(). Later updates from there block this signal.
    connect(tempoBox_, &QSpinBox::valueChanged, this,
            [this](int percent) { setTempoFactor(percent / 100.0); });
    bar->addWidget(tempoBox_);
    bar->addSeparator();
    bar->addAction(tr("Fit"), roll_, &PianoRoll::fitToWindow);
}

void ViewWindow::setUpApplication()
{
    // Wayland desktops match a window to its desktop entry, and through it to its icon, by this
    // name, so it has to equal the entry's file name without the .desktop ending.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.torvin.TorvinView"));
    QCoreApplication::setApplicationVersion(version());
    QApplication::setWindowIcon(programIcon());
}

// TORVIN_VERSION must be defined by the build as a string literal, since QStringLiteral accepts
// nothing else.
QString ViewWindow::version()
{
    return QStringLiteral(TORVIN_VERSION);
}

// Gives "system" when nothing has been stored, which matches the meaning of an empty name in
// setAppearance().
QString ViewWindow::appearance()
{
    return QSettings().value(QStringLiteral("appearance"), QStringLiteral("system")).toString();
}

// Stores the choice, replaces the palette of the whole application, then ticks the matching entry
// in the menu of each open window. A name other than "dark" or "light" leads to the desktop's
// palette.
void ViewWindow::setAppearance(const QString& appearance)
{
    const QString name = appearance.isEmpty() ? QStringLiteral("system") : appearance;
    QSettings().setValue(QStringLiteral("appearance"), name);
    if (name == QLatin1String("dark"))
        QApplication::setPalette(darkPalette());
    else if (name == QLatin1String("light"))
        QApplication::setPalette(QApplication::style()->standardPalette());
    else
        QApplication::setPalette(QPalette()); // the desktop's again
    // Windows share one appearance, so the menus of the others must follow. The check for a null
    // group covers a window still in its constructor, which applies the saved appearance before
    // buildMenus() has made the group.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<ViewWindow*>(widget);
            window != nullptr && window->appearanceGroup_ != nullptr)
            for (QAction* choice : window->appearanceGroup_->actions())
                choice->setChecked(choice->data().toString() == name);
}

// Sets colours by role only, with no drawing, so it works with the style in use. setColor()
// without a group writes the active, inactive and disabled groups together.
QPalette ViewWindow::darkPalette()
{
    QPalette p;
    const QColor text(230, 230, 230);
    const QColor disabled(128, 128, 128);
    p.setColor(QPalette::Window, QColor(53, 53, 53));
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(35, 35, 35));
    p.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
    p.setColor(QPalette::ToolTipBase, QColor(53, 53, 53));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(64, 64, 64));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(255, 80, 80));
    p.setColor(QPalette::Light, QColor(90, 90, 90));
    p.setColor(QPalette::Midlight, QColor(75, 75, 75));
    p.setColor(QPalette::Mid, QColor(42, 42, 42));
    p.setColor(QPalette::Dark, QColor(30, 30, 30));
    p.setColor(QPalette::Shadow, QColor(20, 20, 20));
    p.setColor(QPalette::Link, QColor(110, 170, 255));
    p.setColor(QPalette::LinkVisited, QColor(170, 140, 255));
    p.setColor(QPalette::Highlight, QColor(61, 142, 224));
    p.setColor(QPalette::HighlightedText, Qt::white);
    // Must come after the general colours: those wrote the disabled group too and would overwrite
    // these greys, leaving disabled text as bright as the rest.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
    return p;
}

// Empty when none was chosen; FindSoundFont() then goes through the fonts in systemSoundFonts_.
QString ViewWindow::chosenSoundFont() const
{
    return QSettings().value(QStringLiteral("soundFont")).toString();
}

// A player keeps the font it was made with, so it is dropped, and ensurePlayer() makes one with
// the new font at the next play().
void ViewWindow::setChosenSoundFont(const QString& path)
{
    QSettings().setValue(QStringLiteral("soundFont"), path);
    player_.reset();
}

// Replaces the fallback fonts in the order given. The player is dropped because it may have been
// made with a font from the former list.
void ViewWindow::setSystemSoundFonts(const QStringList& paths)
{
    systemSoundFonts_.clear();
    for (const QString& path : paths)
        systemSoundFonts_.push_back(localPath(path));
    player_.reset();
}

// Stops first, while the player still exists, so that the timers, the Play text and the head are
// reset along with it. The output is not opened here: a wrong driver or device is reported by
// ensurePlayer() at the next play(). With an empty driver the saved outputs apply and the device
// is unused.
void ViewWindow::setAudioDriver(const QString& driver, const QString& device)
{
    stop();
    player_.reset();
    audioDriver_ = driver;
    audioFile_ = device;
}

// Returns at once: open() shows the box modal to this window without a nested event loop, so
// callers carry on and return their own failure. The message also stays in lastError_, and the box
// deletes itself when closed.
void ViewWindow::fail(const QString& message)
{
    lastError_ = message;
    statusBar()->showMessage(message);
    auto* box =
        new QMessageBox(QMessageBox::Warning, tr("torvin-view"), message, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Like fail(), with a second button that opens the same path again in salvage mode. Salvage is the
// default button, so Enter accepts it, and Cancel leaves things as they were.
void ViewWindow::failSalvageable(const QString& message, const QString& path)
{
    lastError_ = message;
    statusBar()->showMessage(message);
    auto* box = new QMessageBox(QMessageBox::Warning, tr("torvin-view"),
                                message + QStringLiteral("\n\n") +
                                    tr("Salvage converts what the capture holds as far as it "
                                       "goes; the outputs say what was dropped."),
                                QMessageBox::Cancel, this);
    box->setObjectName(QStringLiteral("salvageMessage"));
    QPushButton* salvage = box->addButton(tr("&Salvage"), QMessageBox::AcceptRole);
    salvage->setObjectName(QStringLiteral("salvageButton"));
    box->setDefaultButton(salvage);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The conversion is put off to the next turn of the event loop, so that it starts after the
    // box has finished handling its click; it can take a while and may open a box of its own. With
    // the window as context the call is dropped if the window has gone by then.
    connect(box, &QMessageBox::buttonClicked, this, [this, salvage, path](QAbstractButton* button) {
        if (button == salvage)
            QTimer::singleShot(0, this, [this, path] { openFile(path, true); });
    });
    box->open();
}

// Works through local variables until the new song has been read in full, so a failure on the way
// leaves the song shown, the player and the current file as they were. Each failure is reported
// before returning false. With salvage set, the converter is asked to go as far as the capture
// allows; the flag has no effect on MIDI files.
bool ViewWindow::openFile(const QString& path, bool salvage)
{
    const QFileInfo info(path);
    const QString name = QDir::toNativeSeparators(info.absoluteFilePath());
    lastError_.clear();
    QFile file(info.absoluteFilePath());
    // Checked apart from open() so that a directory and a missing name each get a plain reason in
    // the message.
    if (!info.exists() || info.isDir()) {
        fail(tr("%1 cannot be opened: %2")
                 .arg(name, info.isDir() ? tr("it is a directory") : tr("no such file")));
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        fail(tr("%1 cannot be opened: %2").arg(name, file.errorString()));
        return false;
    }
    // peek() leaves the read position at the start, so readAll() below still returns the header.
    QByteArray head = file.peek(16);
    const bool isMidi = head.startsWith("MThd");
    // The content comes before the name: a file that begins with MThd is read as MIDI even if its
    // suffix is EX, and a MIDI file may have any suffix. The suffix decides only for files without
    // that header.
    const bool isExchange = info.suffix().compare(QStringLiteral("EX"), Qt::CaseInsensitive) == 0;
    if (!isMidi && !isExchange) {
        fail(tr("%1 is neither an exchange file (.EX) nor a MIDI file: it does not start with "
                "a MIDI file header")
                 .arg(name));
        return false;
    }

    QByteArray bytes;
    QString warning;     // shown with the song: what its conversion lacks
    QString lookedIn;    // the library directory, when it lacked files the song plays
    QStringList details; // every file and what it cost, for the tooltip
    ConvertedFiles inMemory;
    if (isExchange && !isMidi) {
        // The converter opens the file itself by its path, so the handle used for the peek is
        // released first.
        file.close();
        const WaitCursor waitCursor;
        // A hidden panel is shown before the conversion writes to it. Its height is fitted on the
        // next turn of the event loop, because the dock layout has not yet given it a size here; a
        // panel already open keeps the height the user gave it.
        if (!consolePanel_->isVisible()) {
            consolePanel_->show();
            QTimer::singleShot(0, this, &ViewWindow::fitConsolePanel);
        }
        PanelConsole console(*consoleView_);
        ConvertOptions options;
        // With no folder chosen, the library is looked for beside the song.
        options.LibraryDir = localPath(libraryDir_.isEmpty() ? info.absolutePath() : libraryDir_);
        options.Salvage = salvage;
        ConvertOutcome outcome;
        try {
            outcome = ConvertExchangeFileToMemory(localPath(info.absoluteFilePath()), options,
                                                  console, inMemory);
        } catch (const std::exception& error) {
            // The partial line is ended first, so that the error gets a line of its own. The
            // exception is also recorded in the outcome, from which the notes below are made.
            console.EndPartialLine();
            console.WriteLine(std::string("Error: ") + error.what());
            outcome.Error.emplace("converting", localPath(info.absoluteFilePath()), error.what());
        }
        console.EndPartialLine();
        const std::vector<std::string> notes =
            OutcomeNotes(outcome, localPath(info.absoluteFilePath()));
        // Only Converted and Incomplete go on to show a song; the other results report and return,
        // with the previous song still in place.
        switch (outcome.Result) {
        case ConvertResult::Converted:
        case ConvertResult::Incomplete:
            break;
        case ConvertResult::NotFound:
            fail(tr("%1: %2").arg(name, QString::fromStdString(notes.front())));
            return false;
        case ConvertResult::NotExchangeFile:
            fail(tr("%1 is not an exchange file: its header is not one").arg(name));
            return false;
        case ConvertResult::Interrupted:
        case ConvertResult::Failed: {
            const QString message = tr("%1 could not be converted: %2")
                                        .arg(name, QString::fromStdString(FailureText(outcome)));
            // Salvage is offered only where the converter says it can help; otherwise the plain
            // message box appears.
            if (outcome.Salvageable)
                failSalvageable(message, info.absoluteFilePath());
            else
                fail(message);
            return false;
        }
        }
        // An incomplete song is still shown and played, and what it lacks goes into the warning
        // bar. lookedIn is filled only when outcome.Silent names something, and showWarning()
        // takes a filled one as the sign to offer the library button.
        if (outcome.Result == ConvertResult::Incomplete) {
            warning = outcome.Salvaged
                          ? tr("%1 was salvaged: %2")
                                .arg(name, QString::fromStdString(SalvageText(*outcome.Salvaged)))
                          : tr("%1 was converted without part of its backing: %2")
                                .arg(name, QString::fromStdString(LostFiles(outcome)));
            if (!outcome.Silent.empty())
                lookedIn = fromLocal(options.LibraryDir);
            for (const std::string& note : notes)
                details.append(QString::fromStdString(note));
        }
        // This constructor copies the bytes, so the MIDI data can be read from here while inMemory
        // stays whole for TakeConversion() below.
        bytes = QByteArray(reinterpret_cast<const char*>(inMemory.Midi.data()),
                           static_cast<qsizetype>(inMemory.Midi.size()));
    } else {
        // The size is tested before anything is read, so a huge file that happens to begin with
        // MThd does not fill the memory.
        if (file.size() > kMaxMidiBytes) {
            fail(tr("%1 is too large for a MIDI file (%2 bytes)").arg(name).arg(file.size()));
            return false;
        }
        bytes = file.readAll();
    }

    std::unique_ptr<MidiSong> song;
    try {
        // Converted and plain MIDI files meet here and go through the same reader. Running out of
        // memory is caught as well, since a file within the size limit may still expand into more
        // notes than fit.
        song = std::make_unique<MidiSong>(ReadMidiSong(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                          static_cast<std::size_t>(bytes.size()))));
    } catch (const SmfError& error) {
        fail(tr("%1 is not a MIDI file that can be read: %2")
                 .arg(name, QString::fromLocal8Bit(error.what())));
        return false;
    } catch (const std::bad_alloc&) {
        fail(tr("%1 is too large to be shown").arg(name));
        return false;
    }

    // Done while neither the roll nor the player has the song yet. A MIDI file opened directly has
    // no conversion to take from.
    if (isExchange && !isMidi)
        TakeConversion(*song, inMemory);
    // The order keeps pointers valid: playback stops, the roll is given the new song, and only
    // then does the assignment to song_ destroy the old one. Moving the unique_ptr does not move
    // the song itself, so the pointer given to the roll stays good.
    stop();
    roll_->setSong(song.get());
    song_ = std::move(song);
    givePlayerTheSong();
    roll_->fitToWindow();
    currentFile_ = info.absoluteFilePath();
    // Remembered so that saving, or converting again with another library folder, treats the file
    // in the same way.
    salvaged_ = salvage;
    rememberRecent(currentFile_);
    updateTitle();
    playAction_->setEnabled(true);
    stopAction_->setEnabled(true);
    exportAction_->setEnabled(true);
    leadSheetAction_->setEnabled(info.suffix().compare(QStringLiteral("EX"), Qt::CaseInsensitive) ==
                                 0);
    // Saving needs a conversion behind the song, so a MIDI file leaves the action disabled, even
    // one named .EX.
    saveAction_->setEnabled(isExchange && !isMidi);
    std::size_t notes = 0;
    for (const SongTrack& t : song_->Tracks)
        notes += t.Notes.size();
    lastWarning_ = warning;
    showWarning(warning, lookedIn, details);
    // A warning takes the place of the summary, because the status bar holds one message and the
    // loss matters more than the counts.
    statusBar()->showMessage(!warning.isEmpty() ? warning
                                                : tr("%1: %2 tracks, %3 notes, %4 bars, %5")
                                                      .arg(info.fileName())
                                                      .arg(song_->Tracks.size())
                                                      .arg(notes)
                                                      .arg(roll_->bars().size())
                                                      .arg(timeText(PlayTime(*song_))));
    // Emitted last, so that a listener finds the title, the actions and the song already up to
    // date.
    emit songOpened(currentFile_);
    return true;
}

void ViewWindow::openDialog()
{
    // Starts in the directory of the file shown, or in the working directory when there is none.
    // The suffixes are listed in several spellings because a file dialog may match them with
    // regard to case.
    auto* dialog = new QFileDialog(this, tr("Open"), QFileInfo(currentFile_).absolutePath(),
                                   tr("Songs (*.EX *.MID *.ex *.mid *.Ex *.Mid);;All files (*)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString& path) { openFile(path); });
    dialog->open();
}

QStringList ViewWindow::recentFiles() const
{
    return QSettings().value(QStringLiteral("recentFiles")).toStringList();
}

// Removing the path before putting it in front moves a file opened again to the top without a
// duplicate. With eight entries stored, a new path makes nine and the oldest is dropped.
void ViewWindow::rememberRecent(const QString& path)
{
    QStringList files = recentFiles();
    files.removeAll(path);
    files.prepend(path);
    while (files.size() > kMaxRecent)
        files.removeLast();
    QSettings().setValue(QStringLiteral("recentFiles"), files);
    updateRecentMenu();
}

// Rebuilds the menu from the stored list. Each entry captures its own copy of the path, as the
// list read here is gone when the entry is chosen. An empty list disables the whole submenu.
void ViewWindow::updateRecentMenu()
{
    recentMenu_->clear();
    const QStringList files = recentFiles();
    for (const QString& path : files)
        recentMenu_->addAction(QDir::toNativeSeparators(path), this,
                               [this, path] { openFile(path); });
    recentMenu_->setEnabled(!files.isEmpty());
}

void ViewWindow::updateTitle()
{
    setWindowTitle(currentFile_.isEmpty()
                       ? tr("torvin-view")
                       : tr("%1 - torvin-view").arg(QFileInfo(currentFile_).fileName()));
}

void ViewWindow::chooseLibraryDir()
{
    auto* dialog = new QFileDialog(this, tr("Pattern library directory"),
                                   libraryDir_.isEmpty() ? QFileInfo(currentFile_).absolutePath()
                                                         : libraryDir_);
    dialog->setObjectName(QStringLiteral("libraryDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // Choosing a folder sets libraryDir_ for later conversions too. The open song converts again
    // only if its suffix is EX; a failure in openFile() leaves it on display as it was.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& dir) {
        libraryDir_ = dir;
        statusBar()->showMessage(tr("Pattern library: %1").arg(QDir::toNativeSeparators(dir)));
        // The song shown converts again with it.
        if (!currentFile_.isEmpty() &&
            QFileInfo(currentFile_).suffix().compare(QStringLiteral("EX"), Qt::CaseInsensitive) ==
                0)
            openFile(currentFile_, salvaged_);
    });
    dialog->open();
}

// An empty warning hides the bar, which is how opening a complete song clears the message of the
// one before. An empty lookedIn leaves out the line about the folder and the button to choose
// another, since a different library would not help.
void ViewWindow::showWarning(const QString& warning, const QString& lookedIn,
                             const QStringList& details)
{
    if (warning.isEmpty()) {
        warningBar_->hide();
        return;
    }
    // File names go into rich text here, so they are escaped; a name holding & or < would
    // otherwise be taken as markup and show wrongly.
    QString text = QStringLiteral("<b>%1</b>").arg(warning.toHtmlEscaped());
    if (!lookedIn.isEmpty())
        text += QStringLiteral("<br>") +
                (libraryDir_.isEmpty() ? tr("Looked for in %1, beside the song.")
                                       : tr("Looked for in %1, the library folder chosen."))
                    .arg(QDir::toNativeSeparators(QDir::cleanPath(lookedIn)).toHtmlEscaped());
    warningText_->setText(text);
    // Every file, why it could not be used and what that costs the song.
    warningText_->setToolTip(details.join(QLatin1Char('\n')));
    warningBar_->setAccessibleName(warning);
    warningBar_->setAccessibleDescription(details.join(QLatin1Char('\n')));
    libraryButton_->setVisible(!lookedIn.isEmpty());
    tintWarningBar();
    warningBar_->show();
}

// Starts from the window's palette and not from the bar's own, so that repeated calls give the
// same tint and do not deepen it. From the dark palette's window colour, 53 in each channel, 30
// per cent of the amber gives about (114, 91, 49).
void ViewWindow::tintWarningBar()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, mixed(pal.color(QPalette::Window), QColor(255, 180, 40), 0.3));
    warningBar_->setPalette(pal);
}

void ViewWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // A palette change can arrive before the bar exists, as the constructor applies the saved
    // appearance first. Tinting sets the palette of the bar alone, so it does not bring another
    // change event to the window.
    if (event->type() == QEvent::PaletteChange && warningBar_ != nullptr)
        tintWarningBar();
}

// Runs the whole conversion again with the same library folder and salvage mode, this time through
// the function that writes the files, instead of saving what openFile() kept. It therefore shows
// the panel and reports its own outcome, while the song on display is not touched.
bool ViewWindow::saveConvertedFiles()
{
    const QFileInfo info(currentFile_);
    if (currentFile_.isEmpty() ||
        info.suffix().compare(QStringLiteral("EX"), Qt::CaseInsensitive) != 0) {
        fail(tr("Only a converted exchange file (.EX) has files to save"));
        return false;
    }
    const WaitCursor waitCursor;
    consolePanel_->show();
    PanelConsole console(*consoleView_);
    ConvertOptions options;
    options.LibraryDir = localPath(libraryDir_.isEmpty() ? info.absolutePath() : libraryDir_);
    options.Salvage = salvaged_;
    ConvertOutcome outcome;
    try {
        outcome = ConvertExchangeFile(localPath(info.absoluteFilePath()), options, console);
    } catch (const std::exception& error) {
        console.EndPartialLine();
        console.WriteLine(std::string("Error: ") + error.what());
        outcome.Error.emplace("converting", localPath(info.absoluteFilePath()), error.what());
    }
    console.EndPartialLine();
    // Only for the messages: the name the outputs share, without the suffix.
    const QString base = fromLocal(BaseNameOf(localPath(info.absoluteFilePath())));
    const QString outputs = tr("%1.MID and %1.SLG").arg(QDir::toNativeSeparators(base));
    if (!outcome.Written()) {
        const std::vector<std::string> notes =
            OutcomeNotes(outcome, localPath(info.absoluteFilePath()));
        // The first note gives the reason; a general phrase stands in when the outcome has none,
        // because front() on an empty vector is undefined.
        fail(tr("%1 could not be written: %2")
                 .arg(outputs, notes.empty() ? tr("the conversion failed")
                                             : QString::fromStdString(notes.front())));
        return false;
    }
    statusBar()->showMessage(tr("Wrote %1").arg(outputs));
    return true;
}

void ViewWindow::chooseSoundFont()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Sound font"), chosenSoundFont(),
                                                      tr("Sound fonts (*.sf2 *.sf3)"));
    // Cancelling returns an empty path, and storing that would forget the font chosen earlier.
    if (!path.isEmpty())
        setChosenSoundFont(path);
}

// lane and noteIndex come from the roll's own signal and are used unchecked, so a caller other
// than the roll must pass a valid pair.
void ViewWindow::showNote(int lane, int noteIndex)
{
    // Where the note stands as a musician counts, then its line of the listing.
    const SongNote& note = roll_->laneNotes(lane)[static_cast<std::size_t>(noteIndex)];
    statusBar()->showMessage(tr("%1:  %2  %3 s    listing:  %4")
                                 .arg(roll_->laneTitle(lane), roll_->barBeatTick(note.Start),
                                      clockText(song_->SecondsAt(note.Start), 2),
                                      QString::fromStdString(ListingLine(note))));
}

// Makes the player when first needed, so a machine without sound can still show songs. On failure
// player_ stays empty, and the next play() tries again from the start with whatever font and
// output are then set.
bool ViewWindow::ensurePlayer()
{
    if (player_)
        return true;
    // Looks the font up each time a player is made, so one installed while the program runs is
    // found without a restart.
    const auto soundFont = FindSoundFont(localPath(chosenSoundFont()), systemSoundFonts_);
    if (!soundFont) {
        fail(tr("No General MIDI sound font was found: install fluid-soundfont-gm or "
                "timgm6mb-soundfont, or choose one in Settings/Sound Font."));
        return false;
    }
    try {
        // The output set for the tests, else the one of Settings/Audio.
        const std::vector<AudioOutput> outputs =
            audioDriver_.isEmpty() ? SavedAudioOutputs()
                                   : std::vector<AudioOutput>{{audioDriver_.toStdString(),
                                                               localPath(audioFile_).string()}};
        player_ = std::make_unique<SongPlayer>(*soundFont, outputs);
    } catch (const AudioError& error) {
        // AudioOutputError derives from AudioError, so this catches a failed output as well as a
        // failed synthesizer or font.
        fail(PlaybackFailureText(error));
        return false;
    }
    // A new player has neither song nor switches; this supplies both, at the present tempo factor.
    givePlayerTheSong();
    return true;
}

void ViewWindow::givePlayerTheSong()
{
    // The player gets the song with its tempos scaled: its seconds are the song's divided by the
    // factor, at the same ticks.
    scaledSong_.reset();
    if (!song_)
        return;
    // At the written tempo the player uses song_ itself and no copy is made. Otherwise the
    // microseconds per quarter are divided by the factor: 500000 becomes 625000 at 0.8 and 250000
    // at 2.0. The upper limit is the largest value a MIDI tempo event can hold in its three bytes;
    // 16000000 at 0.25 would exceed it and is held at 16777215.
    if (tempoFactor_ != 1.0) {
        scaledSong_ = std::make_unique<MidiSong>(*song_);
        for (TempoChange& tempo : scaledSong_->Tempos)
            tempo.MicrosecondsPerQuarter = static_cast<std::uint32_t>(std::clamp<long>(
                std::lround(tempo.MicrosecondsPerQuarter / tempoFactor_), 1, 0xFFFFFF));
    }
    if (player_) {
        // The player keeps using the song by reference, so the song passed must stay alive until
        // the next SetSong(); the members scaledSong_ and song_ see to that. The mute and solo
        // switches follow, since a player just made has not been told of them.
        player_->SetSong(scaledSong_ ? *scaledSong_ : *song_);
        applySwitches();
    }
}

// Rounds to whole per cents, so that 0.95 less 0.05 is 0.9 and steps back to normal reach exactly
// 1.0, the value givePlayerTheSong() tests for to use the song without a copy.
void ViewWindow::setTempoFactor(double factor)
{
    factor = std::clamp(std::round(factor * 100) / 100, 0.25, 2.0);
    if (factor != tempoFactor_) {
        // All three are read before the factor changes. playPosition() multiplies by tempoFactor_,
        // so reading it afterwards would give a wrong place, and the new song stops the player.
        const bool wasPlaying = playing();
        const double at = playPosition();
        const std::int64_t head = roll_->playTick();
        tempoFactor_ = factor;
        givePlayerTheSong(); // stops the player
        // The same musical place lies at another time in the rescaled song: 30 song seconds are 30
        // player seconds at factor 1.0 and 60 at 0.5. Play resumes only if it was running.
        if (player_ && song_) {
            player_->Seek(at / tempoFactor_);
            if (wasPlaying)
                player_->Play();
        }
        roll_->setPlayTick(head);
    }
    // Also reached when the factor did not change, so that the box shows the value really in force
    // after clamping. The blocker keeps setValue() from calling back into this method through
    // valueChanged.
    const QSignalBlocker block(tempoBox_);
    tempoBox_->setValue(static_cast<int>(std::lround(tempoFactor_ * 100)));
    statusBar()->showMessage(tr("Tempo: %1 % of the tempo as written").arg(tempoBox_->value()));
}

bool ViewWindow::looping() const
{
    return loopAction_->isChecked();
}

// Goes through the action, so its toggled handler runs as it does for the user and may move the
// head into the selection.
void ViewWindow::setLooping(bool on)
{
    loopAction_->setChecked(on);
}

bool ViewWindow::followPlay() const
{
    return followAction_->isChecked();
}

void ViewWindow::setFollowPlay(bool on)
{
    followAction_->setChecked(on);
}

// Returns false when there is no song or no player could be made; in the second case the reason
// has already been shown. Otherwise it starts from the player's present position, so it also
// resumes after pause().
bool ViewWindow::play()
{
    if (!song_ || !ensurePlayer())
        return false;
    // Looping starts inside the selection.
    if (looping() && roll_->hasSelection()) {
        const double from = song_->SecondsAt(roll_->selectionStart());
        const double to = song_->SecondsAt(roll_->selectionEnd());
        // Selection ends are in song time, and Seek() takes the player's, hence the division.
        if (playPosition() < from || playPosition() >= to)
            player_->Seek(from / tempoFactor_);
    }
    player_->Play();
    playTimer_->start();
    playAction_->setText(tr("&Pause"));
    return true;
}

// Leaves the head and the position where they are, unlike stop(). The loop timer is stopped
// because its delay was worked out for playback running on.
void ViewWindow::pause()
{
    if (player_)
        player_->Pause();
    playTimer_->stop();
    loopTimer_->stop();
    playAction_->setText(tr("&Play"));
}

// Also brings the display back to rest, and works without a player, so other methods can call it
// at any time, as openFile() and setAudioDriver() do.
void ViewWindow::stop()
{
    if (player_)
        player_->Stop();
    playTimer_->stop();
    loopTimer_->stop();
    playAction_->setText(tr("&Play"));
    roll_->setPlayTick(-1);
    positionLabel_->clear();
}

bool ViewWindow::playing() const
{
    return player_ && player_->Playing();
}

double ViewWindow::playPosition() const
{
    return player_ ? player_->Position() * tempoFactor_ : 0;
}

// Pumps first and then asks whether the player still plays, so the end of the song is noticed in
// the same tick and the buttons and timers are reset. The loop is wrapped before the position is
// read, so the head is not drawn past the end of the selection.
void ViewWindow::tick()
{
    if (!player_ || !song_)
        return;
    player_->Pump();
    if (!player_->Playing()) {
        stop();
        return;
    }
    wrapLoop(false);
    const double position = playPosition();
    roll_->setPlayTick(song_->TickAt(position), followPlay());
    showPosition(position);
}

// Called from two places: by each tick with onTime false, and by loopTimer_ with onTime true when
// the end should have been reached. Positions here are song seconds; only the wait for the timer
// is in real seconds.
void ViewWindow::wrapLoop(bool onTime)
{
    if (!looping() || !roll_->hasSelection() || !playing())
        return;
    const double from = song_->SecondsAt(roll_->selectionStart());
    const double to = song_->SecondsAt(roll_->selectionEnd());
    const double position = playPosition();
    // A head moved on past the end by hand (further than a tick's lateness) plays on.
    const double late = onTime ? 0.05 : 0.002;
    // For a selection ending at 10.0 s, a tick wraps from 9.998 s up to 10.5 s. The timer was set
    // for the end itself and may find the position slightly short, so it wraps from 9.95 s on;
    // without that margin it could fire and do nothing.
    if (position >= to - late && position < to + 0.5) {
        loopTimer_->stop();
        player_->Seek(from / tempoFactor_);
        return;
    }
    // The end comes before the next tick: a timer of its own meets it.
    const double wait = (to - position) / tempoFactor_;
    // The limit is one and a half ticks, 45 ms, so that a late tick does not miss the end. With
    // 0.02 song seconds left at factor 0.5 the wait is 0.04 real seconds, and the timer starts
    // with about 40 ms. A timer already running is left alone, as starting it again would move its
    // deadline.
    if (position < to && wait < playTimer_->interval() / 1000.0 * 1.5 && !loopTimer_->isActive())
        loopTimer_->start(std::max(0, static_cast<int>(wait * 1000)));
}

// Both times are those of the song as written, whatever the tempo factor. It uses song_ unchecked,
// so callers test for a song first.
void ViewWindow::showPosition(double seconds)
{
    positionLabel_->setText(timeText(seconds) + QStringLiteral(" / ") + timeText(PlayTime(*song_)));
}

// Takes a tick because the roll works in ticks. The head and the label are updated directly, since
// no tick() runs to do it while playback is paused.
void ViewWindow::seekTo(std::int64_t tick)
{
    if (!song_)
        return;
    const double seconds = song_->SecondsAt(tick);
    if (player_)
        player_->Seek(seconds / tempoFactor_);
    roll_->setPlayTick(tick);
    showPosition(seconds);
}

void ViewWindow::applySwitches()
{
    if (!player_)
        return;
    // The order in the braces is that of TrackSwitches: muted, then soloed. Both fields have the
    // same type, so swapping them would still compile.
    player_->SetSwitches({roll_->mutedLanes(), roll_->soloedLanes()});
}

// Suggests the song's name with .wav, in its own directory. The format follows from the extension
// of the name that comes back, as exportAudio() is given nothing else.
void ViewWindow::exportDialog()
{
    if (!song_)
        return;
    const QFileInfo info(currentFile_);
    const QString target = QFileDialog::getSaveFileName(
        this, tr("Export audio"),
        info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".wav"),
        tr("WAV (*.wav);;FLAC (*.flac);;Ogg Vorbis (*.ogg)"));
    if (!target.isEmpty())
        exportAudio(target);
}

void ViewWindow::exportLeadSheetDialog()
{
    const QFileInfo info(currentFile_);
    QString filter;
    const QString target = QFileDialog::getSaveFileName(
        this, tr("Export lead sheet"),
        info.absolutePath() + QLatin1Char('/') + info.completeBaseName() +
            QStringLiteral(".musicxml"),
        tr("MusicXML (*.musicxml);;MusicXML with the backing parts (*.musicxml);;"
           "Compressed MusicXML (*.mxl)"),
        &filter);
    // Two of the filters have the same extension, so the backing choice can be told only from the
    // filter's text. A translation must therefore use its word for "backing" in that filter and in
    // no other.
    if (!target.isEmpty())
        exportLeadSheet(target, filter.contains(tr("backing")));
}

// The song on display does not hold what a lead sheet needs, so the exchange file is converted
// once more with the sheet switched on, and the other results are thrown away. The target's suffix
// selects plain or compressed MusicXML; another suffix is refused before any work is done.
bool ViewWindow::exportLeadSheet(const QString& target, bool withBacking)
{
    const QFileInfo info(currentFile_);
    if (info.suffix().compare(QStringLiteral("EX"), Qt::CaseInsensitive) != 0) {
        fail(tr("A lead sheet needs the song's chords: open its exchange file (.EX)"));
        return false;
    }
    const QString suffix = QFileInfo(target).suffix().toLower();
    if (suffix != QStringLiteral("musicxml") && suffix != QStringLiteral("mxl")) {
        fail(tr("%1: a lead sheet is written as .musicxml or .mxl").arg(target));
        return false;
    }
    // The conversion again, in memory, with the lead sheet: it says nothing on the console.
    ConvertOptions options;
    options.LibraryDir = localPath(libraryDir_.isEmpty() ? info.absolutePath() : libraryDir_);
    options.LeadSheetFormat =
        suffix == QStringLiteral("mxl") ? LeadSheetOutput::Mxl : LeadSheetOutput::MusicXml;
    options.LeadSheetBacking = withBacking;
    NullConsole console;
    ConvertedFiles files;
    try {
        if (!ConvertExchangeFileToMemory(localPath(currentFile_), options, console, files)
                 .Written()) {
            fail(tr("%1 could not be converted again").arg(info.fileName()));
            return false;
        }
        // The sheet is written under the target's name with .$XM added, in the same directory, and
        // is put into place only after the write has gone through.
        TempFile temp(localPath(target).string() + ".$XM");
        temp.Out().Write(files.LeadSheet);
        const std::pair<TempFile*, std::filesystem::path> placed[] = {{&temp, localPath(target)}};
        CommitTogether(placed);
    } catch (const std::exception& error) {
        fail(tr("The lead sheet could not be written: %1")
                 .arg(QString::fromStdString(error.what())));
        return false;
    }
    statusBar()->showMessage(tr("Lead sheet written to %1").arg(target));
    return true;
}

// Returns at once; the rendering goes on in a thread and the outcome comes with exportFinished.
// One export runs per window: while exportThread_ is set, a further call does nothing.
void ViewWindow::exportAudio(const QString& target)
{
    if (!song_ || exportThread_ != nullptr)
        return;
    const auto soundFont = FindSoundFont(localPath(chosenSoundFont()), systemSoundFonts_);
    if (!soundFont) {
        fail(tr("No General MIDI sound font was found: install fluid-soundfont-gm or "
                "timgm6mb-soundfont, or choose one in Settings/Sound Font."));
        // Emitted here too, so that a listener waiting for the outcome hears of a failure that
        // came before the thread was started.
        emit exportFinished(false, lastError_);
        return;
    }
    // The worker gets its own copy: the song shown may change while it renders.
    auto song = std::make_shared<MidiSong>(*song_);
    // Switches and level are fixed now, so muting a lane during the export does not affect it. The
    // copy is of song_ and not of the scaled song, so the file has the tempo as written.
    ExportOptions options;
    options.SoundFont = *soundFont;
    options.Switches = {roll_->mutedLanes(), roll_->soloedLanes()};
    ApplySavedExportLevel(options);
    // A new flag for each export. It is shared with the worker and with the finished handler, so
    // it lasts until the last of them is done, even if exportCancel_ is replaced.
    exportCancel_ = std::make_shared<std::atomic<bool>>(false);
    auto cancel = exportCancel_;

    exportProgress_ = new QProgressDialog(tr("Exporting %1").arg(QFileInfo(target).fileName()),
                                          tr("Cancel"), 0, 1000, this);
    exportProgress_->setWindowModality(Qt::WindowModal);
    exportProgress_->setMinimumDuration(0);
    // Both are off because the bar can reach 1000 before the worker has ended; with Qt's defaults
    // the dialog would then reset and hide itself. The finished handler removes it instead.
    exportProgress_->setAutoClose(false);
    exportProgress_->setAutoReset(false);
    connect(exportProgress_, &QProgressDialog::canceled, this, &ViewWindow::cancelExport);
    exportProgress_->show();

    const std::filesystem::path path = localPath(target);
    // The worker hands its progress and its outcome to the GUI thread in ways a ThreadSanitizer
    // build sees, although Qt is not built for it: the progress by the dialog's slot's name, so
    // that Qt itself makes and frees each queued call, and the outcome under a lock.
    struct Outcome
    {
        std::mutex Lock;
        bool Done = false;
        QString Message;
    };
    auto outcome = std::make_shared<Outcome>();
    QProgressDialog* progress = exportProgress_; // deleted only after the worker has finished
    // Runs in the worker thread and so captures shared pointers and copies by value, without the
    // window itself. The dialog is its one link to the GUI, and is reached by queued calls alone.
    exportThread_ = QThread::create([song, options, cancel, path, outcome, progress] {
        bool done = false;
        QString message;
        try {
            done = ExportAudio(*song, path, options, [progress, cancel](double fraction) {
                // Queued, so the worker does not wait for the GUI thread; a blocking call would
                // deadlock when closeEvent() or the destructor waits for the thread. A fraction of
                // 0.5 becomes 500 on the dialog's scale of 1000.
                QMetaObject::invokeMethod(progress, "setValue", Qt::QueuedConnection,
                                          Q_ARG(int, static_cast<int>(fraction * 1000)));
                return !*cancel;
            });
            if (!done)
                message = tr("The export was cancelled.");
        } catch (const std::exception& error) {
            // An exception that left the thread function would end the program, so it is turned
            // into the message shown later.
            message = QString::fromLocal8Bit(error.what());
        }
        const std::lock_guard<std::mutex> lock(outcome->Lock);
        outcome->Done = done;
        outcome->Message = message;
    });
    // With the window as context the handler runs in the GUI thread, where widgets may be touched,
    // and is dropped if the window has been destroyed.
    connect(exportThread_, &QThread::finished, this, [this, outcome, target, cancel] {
        std::unique_lock<std::mutex> lock(outcome->Lock);
        const bool done = outcome->Done;
        const QString message = outcome->Message;
        // The results have been copied, so the lock is released before message boxes and listeners
        // get to run.
        lock.unlock();
        // deleteLater() because the thread object is still emitting the signal handled here. The
        // member is cleared before exportFinished goes out, so a listener may start the next
        // export straight away.
        exportThread_->deleteLater();
        exportThread_ = nullptr;
        if (exportProgress_ != nullptr) {
            exportProgress_->deleteLater();
            exportProgress_ = nullptr;
        }
        // Success is tested first: a cancel that came too late to stop the rendering still counts
        // as exported. A cancelled export gets a line in the status bar, and a real failure gets
        // the box.
        if (done)
            statusBar()->showMessage(tr("Exported %1").arg(QDir::toNativeSeparators(target)));
        else if (*cancel)
            statusBar()->showMessage(message);
        else
            fail(message); // names the file and the reason
        emit exportFinished(done, message);
    });
    // Owned by the window, so a window closed during an export still frees it.
    exportThread_->setParent(this);
    exportThread_->start();
}

// Only raises the flag; the worker sees it at its next progress report, so callers that need it
// gone must wait for the thread as well. Harmless when nothing is being exported.
void ViewWindow::cancelExport()
{
    if (exportCancel_)
        *exportCancel_ = true;
}

// Looks at the first item alone, as dropEvent() does: of several files dropped together, the first
// is opened.
void ViewWindow::dragEnterEvent(QDragEnterEvent* event)
{
    const auto urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.first().isLocalFile())
        event->acceptProposedAction();
}

void ViewWindow::dropEvent(QDropEvent* event)
{
    const auto urls = event->mimeData()->urls();
    // Checked again, because the drop brings its own data and openFile() needs a local path.
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return;
    event->acceptProposedAction();
    openFile(urls.first().toLocalFile());
}

void ViewWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // A window made lower takes the height from the console panel first, one made higher gives
    // it back first, up to the panel's lines: the roll keeps its room.
    const int delta =
        event->size().height() - (lastHeight_ > 0 ? lastHeight_ : event->oldSize().height());
    // Stored before the early return below, so that the height stays current while the panel is
    // hidden or floating, and the next change is measured from the right place.
    lastHeight_ = event->size().height();
    if (!event->oldSize().isValid() || delta == 0 || !consolePanel_->isVisible() ||
        consolePanel_->isFloating())
        return;
    const auto [least, most] = consoleHeights();
    // The panel absorbs the whole change within its limits: a window made 50 pixels lower takes a
    // panel of 170 to 120, if the least allows it. What the limits cut off falls to the roll.
    const int want = std::clamp(consolePanel_->height() + delta, least, most);
    if (want != consolePanel_->height())
        resizeDocks({consolePanel_}, {want}, Qt::Vertical);
}

// Returns the least and the most height the panel is given automatically. The second is at least
// as large as the first, which std::clamp() requires of its bounds.
std::pair<int, int> ViewWindow::consoleHeights() const
{
    // The panel's title and frames, then its lines of text.
    const int line = QFontMetrics(consoleView_->font()).lineSpacing();
    // What the panel needs besides text: its height less the visible text area, plus the
    // document's margin above and below. A panel of 200 with a text area of 160 and margins of 4
    // gives 48; at 16 pixels a line, two lines make 80 and seven make 160, unless the size hint
    // asks for more.
    const int chrome = consolePanel_->height() - consoleView_->viewport()->height() +
                       2 * static_cast<int>(consoleView_->document()->documentMargin());
    const int least =
        std::max(consolePanel_->minimumSizeHint().height(), chrome + kConsoleMinLines * line);
    return {least, std::max(least, chrome + kConsoleLines * line)};
}

void ViewWindow::fitConsolePanel()
{
    // As it appears: its lines, as far as the roll keeps its room.
    if (!consolePanel_->isVisible() || consolePanel_->isFloating())
        return;
    // The roll and the panel share one total. With 580 pixels the roll's 420 leave 160 for the
    // panel; with 450 they would leave 30, so the panel gets its least height and the roll gives
    // way.
    const auto [least, most] = consoleHeights();
    const int total = centralWidget()->height() + consolePanel_->height();
    resizeDocks({consolePanel_}, {std::clamp(total - kRollRoom, least, most)}, Qt::Vertical);
}

void ViewWindow::showManual()
{
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("manualDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("torvin-view Manual"));
    auto* layout = new QVBoxLayout(dialog);
    auto* text = new QTextBrowser;
    text->setObjectName(QStringLiteral("manualText"));
    text->setOpenExternalLinks(true);
    const QString readme = installedReadme();
    // The two-argument form of arg() fills both places in one pass, so a per cent sign in the
    // encoded link, such as %20, is not mistaken for a place to fill. Chained single calls would
    // search the inserted link again.
    text->setHtml(
        tr("<h2>torvin-view %1</h2>"
           "<p>Shows a song as a piano roll and plays it. Open an exchange file (.EX) or a MIDI "
           "file with File/Open, from the command line or by dropping it on the window. An "
           "exchange file is converted in memory, with the pattern library beside it (or the "
           "folder chosen in Settings); nothing is written unless you ask: File/Save Converted "
           "Files writes NAME.MID and NAME.SLG beside it, as torvin-convert does. A warning "
           "above the roll says what the song lacks, with the files looked for.</p>"
           "<h3>Moving about</h3><table>"
           "<tr><td>Ctrl+wheel, Ctrl++ / Ctrl+-</td><td>zoom the time (at the pointer)</td></tr>"
           "<tr><td>Ctrl+Shift+wheel, Ctrl+Shift+Up / Down</td><td>lane height</td></tr>"
           "<tr><td>Shift+wheel</td><td>scroll the time</td></tr>"
           "<tr><td>Home / End</td><td>the song's start / end</td></tr>"
           "<tr><td>Ctrl+0</td><td>fit the song to the window (it stays fitted as the window "
           "changes, until you zoom)</td></tr></table>"
           "<h3>Reading</h3><table>"
           "<tr><td>click on a note, or the arrow keys</td><td>the current note: its bar:beat:"
           "tick, time and line of the listing show in the status bar</td></tr>"
           "<tr><td>Tab</td><td>from the roll to the lanes' headers and their M and S "
           "switches; Up / Down between headers, Right to the lane's notes</td></tr>"
           "<tr><td>M / S</td><td>mute / solo the current lane</td></tr>"
           "<tr><td>pointer at rest</td><td>tooltips: a marker's whole text, a note, a key"
           "</td></tr></table>"
           "<h3>Playing</h3><table>"
           "<tr><td>Space, Escape</td><td>play or pause, stop</td></tr>"
           "<tr><td>click on the ruler</td><td>move the play head (Enter: to the current "
           "note)</td></tr>"
           "<tr><td>drag along the ruler, double click on a marker</td><td>select a stretch, "
           "or a marker's section</td></tr>"
           "<tr><td>Ctrl+L</td><td>loop the selection</td></tr>"
           "<tr><td>Ctrl+[ / Ctrl+]</td><td>slower / faster (the Tempo box)</td></tr></table>"
           "<p>File/Export Audio writes the song as it is heard (muted and soloed lanes too), "
           "at the tempo as written.</p>")
            .arg(version()) +
        (readme.isEmpty() ? QString()
                          : tr("<p>The whole documentation: <a href=\"%1\">%2</a></p>")
                                .arg(QUrl::fromLocalFile(readme).toString(),
                                     QDir::toNativeSeparators(readme).toHtmlEscaped())));
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(buttons);
    const QRect screen = this->screen()->availableGeometry();
    // Capped at nine tenths of the screen, as the main window is, so that the Close button stays
    // within reach on a small display.
    dialog->resize(std::min(640, screen.width() * 9 / 10), std::min(620, screen.height() * 9 / 10));
    dialog->show();
}

void ViewWindow::showAbout()
{
    auto* box = new QMessageBox(QMessageBox::Information, tr("About torvin-view"),
                                tr("<h3>torvin-view %1</h3>"
                                   "<p>Shows and plays the songs of a hand-held sequencer's "
                                   "exchange files, and MIDI files.</p>"
                                   "<p>Part of TORVIN %1, with torvin-convert and torvin.</p>")
                                    .arg(version()),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("aboutBox"));
    box->setIconPixmap(windowIcon().pixmap(64));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void ViewWindow::closeEvent(QCloseEvent* event)
{
    // Waiting blocks the GUI thread until the worker notices the flag and returns, which keeps it
    // from running on after the window has closed. The destructor repeats this for a window
    // destroyed without being closed.
    cancelExport();
    if (exportThread_ != nullptr)
        exportThread_->wait();
    stop();
    QMainWindow::closeEvent(event);
}

} // namespace torvin
