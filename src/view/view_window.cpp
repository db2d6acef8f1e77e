#include "view/view_window.h"

#include "convert/convert.h"
#include "convert/outcome_text.h"
#include "io/console.h"
#include "io/files.h"
#include "view/audio_output.h"
#include "view/piano_roll.h"
#include "view/song_audio.h"

#include <cmath>
#include <exception>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>

namespace torvin {

namespace {

constexpr int kMaxRecent = 8;
// Larger files are refused unread: no MIDI file of a song comes near.
constexpr qint64 kMaxMidiBytes = 256 * 1024 * 1024;

std::filesystem::path localPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString fromLocal(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

// Writes the conversion's lines into the panel as they come.
class PanelConsole : public Console
{
public:
    explicit PanelConsole(QPlainTextEdit& view) : view_(view) {}

protected:
    void DoWrite(std::string_view text) override
    {
        partial_ += QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    }
    void DoEndLine() override
    {
        view_.appendPlainText(partial_);
        partial_.clear();
    }

private:
    QPlainTextEdit& view_;
    QString partial_;
};

struct WaitCursor
{
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

QString timeText(double seconds)
{
    const int whole = static_cast<int>(seconds);
    return QStringLiteral("%1:%2.%3")
        .arg(whole / 60)
        .arg(whole % 60, 2, 10, QLatin1Char('0'))
        .arg(static_cast<int>((seconds - whole) * 10));
}

} // namespace

ViewWindow::ViewWindow()
{
    setAcceptDrops(true);
    roll_ = new PianoRoll(this);
    setCentralWidget(roll_);

    consoleView_ = new QPlainTextEdit;
    consoleView_->setReadOnly(true);
    consoleView_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    consoleView_->setMaximumBlockCount(2000);
    consolePanel_ = new QDockWidget(tr("Conversion"), this);
    consolePanel_->setObjectName(QStringLiteral("conversionPanel"));
    consolePanel_->setWidget(consoleView_);
    addDockWidget(Qt::BottomDockWidgetArea, consolePanel_);
    consolePanel_->hide();

    positionLabel_ = new QLabel;
    statusBar()->addPermanentWidget(positionLabel_);

    playTimer_ = new QTimer(this);
    playTimer_->setInterval(30);
    connect(playTimer_, &QTimer::timeout, this, &ViewWindow::tick);

    connect(roll_, &PianoRoll::noteClicked, this, &ViewWindow::showNote);
    connect(roll_, &PianoRoll::seekRequested, this, &ViewWindow::seekTo);
    connect(roll_, &PianoRoll::switchesChanged, this, &ViewWindow::applySwitches);

    buildMenus();
    updateTitle();
    resize(1200, 720);
}

ViewWindow::~ViewWindow()
{
    cancelExport();
    if (exportThread_ != nullptr)
        exportThread_->wait();
    player_.reset();
}

void ViewWindow::buildMenus()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* open = file->addAction(tr("&Open..."), this, &ViewWindow::openDialog);
    open->setShortcut(QKeySequence::Open);
    recentMenu_ = file->addMenu(tr("Open &Recent"));
    recentMenu_->setObjectName(QStringLiteral("recentMenu"));
    updateRecentMenu();
    file->addSeparator();
    exportAction_ = file->addAction(tr("&Export Audio..."), this, &ViewWindow::exportDialog);
    exportAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    exportAction_->setEnabled(false);
    leadSheetAction_ =
        file->addAction(tr("Export &Lead Sheet..."), this, &ViewWindow::exportLeadSheetDialog);
    leadSheetAction_->setEnabled(false);
    file->addSeparator();
    file->addAction(tr("&Quit"), QKeySequence::Quit, this, &QWidget::close);

    QMenu* view = menuBar()->addMenu(tr("&View"));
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

    QMenu* playMenu = menuBar()->addMenu(tr("&Play"));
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

    QMenu* settings = menuBar()->addMenu(tr("&Settings"));
    viewOnlyAction_ = settings->addAction(tr("&View Only (write no files when converting)"));
    viewOnlyAction_->setCheckable(true);
    viewOnlyAction_->setChecked(QSettings().value(QStringLiteral("viewOnly"), false).toBool());
    connect(viewOnlyAction_, &QAction::toggled, this,
            [](bool on) { QSettings().setValue(QStringLiteral("viewOnly"), on); });
    settings->addAction(tr("Pattern &Library Directory..."), this, &ViewWindow::chooseLibraryDir);
    settings->addAction(tr("&Sound Font..."), this, &ViewWindow::chooseSoundFont);
    // The output playback opens, and the level of exports; the player opens anew with them.
    settings->addAction(tr("&Audio..."), this, [this] {
        auto* dialog = new AudioSettingsDialog(this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QDialog::accepted, this, [this] { setAudioDriver({}); });
        dialog->open();
    });

    QToolBar* bar = addToolBar(tr("Transport"));
    bar->setObjectName(QStringLiteral("transport"));
    bar->addAction(open);
    bar->addSeparator();
    bar->addAction(playAction_);
    bar->addAction(stopAction_);
    bar->addSeparator();
    bar->addAction(tr("Fit"), roll_, &PianoRoll::fitToWindow);
}

bool ViewWindow::viewOnly() const
{
    return viewOnlyAction_->isChecked();
}

void ViewWindow::setViewOnly(bool on)
{
    viewOnlyAction_->setChecked(on);
}

QString ViewWindow::chosenSoundFont() const
{
    return QSettings().value(QStringLiteral("soundFont")).toString();
}

void ViewWindow::setChosenSoundFont(const QString& path)
{
    QSettings().setValue(QStringLiteral("soundFont"), path);
    player_.reset();
}

void ViewWindow::setSystemSoundFonts(const QStringList& paths)
{
    systemSoundFonts_.clear();
    for (const QString& path : paths)
        systemSoundFonts_.push_back(localPath(path));
    player_.reset();
}

void ViewWindow::setAudioDriver(const QString& driver, const QString& device)
{
    stop();
    player_.reset();
    audioDriver_ = driver;
    audioFile_ = device;
}

void ViewWindow::fail(const QString& message)
{
    lastError_ = message;
    statusBar()->showMessage(message);
    auto* box =
        new QMessageBox(QMessageBox::Warning, tr("torvin-view"), message, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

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
    connect(box, &QMessageBox::buttonClicked, this, [this, salvage, path](QAbstractButton* button) {
        if (button == salvage)
            QTimer::singleShot(0, this, [this, path] { openFile(path, true); });
    });
    box->open();
}

bool ViewWindow::openFile(const QString& path, bool salvage)
{
    const QFileInfo info(path);
    const QString name = QDir::toNativeSeparators(info.absoluteFilePath());
    lastError_.clear();
    QFile file(info.absoluteFilePath());
    if (!info.exists() || info.isDir()) {
        fail(tr("%1 cannot be opened: %2")
                 .arg(name, info.isDir() ? tr("it is a directory") : tr("no such file")));
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        fail(tr("%1 cannot be opened: %2").arg(name, file.errorString()));
        return false;
    }
    QByteArray head = file.peek(16);
    const bool isMidi = head.startsWith("MThd");
    const bool isExchange = info.suffix().compare(QStringLiteral("EX"), Qt::CaseInsensitive) == 0;
    if (!isMidi && !isExchange) {
        fail(tr("%1 is neither an exchange file (.EX) nor a MIDI file: it does not start with "
                "a MIDI file header")
                 .arg(name));
        return false;
    }

    QByteArray bytes;
    QString warning; // shown with the song: what its conversion lacks
    if (isExchange && !isMidi) {
        file.close();
        const WaitCursor waitCursor;
        consolePanel_->show();
        PanelConsole console(*consoleView_);
        ConvertOptions options;
        options.LibraryDir = localPath(libraryDir_.isEmpty() ? info.absolutePath() : libraryDir_);
        options.Salvage = salvage;
        ConvertOutcome outcome;
        ConvertedFiles inMemory;
        try {
            outcome = viewOnly() ? ConvertExchangeFileToMemory(localPath(info.absoluteFilePath()),
                                                               options, console, inMemory)
                                 : ConvertExchangeFile(localPath(info.absoluteFilePath()), options,
                                                       console);
        } catch (const std::exception& error) {
            console.EndPartialLine();
            console.WriteLine(std::string("Error: ") + error.what());
            outcome.Error.emplace("converting", localPath(info.absoluteFilePath()), error.what());
        }
        console.EndPartialLine();
        const std::vector<std::string> notes =
            OutcomeNotes(outcome, localPath(info.absoluteFilePath()));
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
            if (outcome.Salvageable)
                failSalvageable(message, info.absoluteFilePath());
            else
                fail(message);
            return false;
        }
        }
        if (outcome.Result == ConvertResult::Incomplete)
            warning = outcome.Salvaged
                          ? tr("%1 was salvaged: %2")
                                .arg(name, QString::fromStdString(SalvageText(*outcome.Salvaged)))
                          : tr("%1 was converted without part of its backing: %2")
                                .arg(name, QString::fromStdString(LostFiles(outcome)));
        if (viewOnly()) {
            bytes = QByteArray(reinterpret_cast<const char*>(inMemory.Midi.data()),
                               static_cast<qsizetype>(inMemory.Midi.size()));
        } else {
            QFile midi(fromLocal(BaseNameOf(localPath(info.absoluteFilePath())).concat(".MID")));
            if (!midi.open(QIODevice::ReadOnly)) {
                fail(tr("%1 cannot be read: %2")
                         .arg(QDir::toNativeSeparators(midi.fileName()), midi.errorString()));
                return false;
            }
            bytes = midi.readAll();
        }
    } else {
        if (file.size() > kMaxMidiBytes) {
            fail(tr("%1 is too large for a MIDI file (%2 bytes)").arg(name).arg(file.size()));
            return false;
        }
        bytes = file.readAll();
    }

    std::unique_ptr<MidiSong> song;
    try {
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

    if (isExchange && !isMidi)
        NumberAsListed(*song);
    stop();
    roll_->setSong(song.get());
    song_ = std::move(song);
    if (player_)
        player_->SetSong(*song_);
    roll_->fitToWindow();
    currentFile_ = info.absoluteFilePath();
    rememberRecent(currentFile_);
    updateTitle();
    playAction_->setEnabled(true);
    stopAction_->setEnabled(true);
    exportAction_->setEnabled(true);
    leadSheetAction_->setEnabled(info.suffix().compare(QStringLiteral("EX"), Qt::CaseInsensitive) ==
                                 0);
    std::size_t notes = 0;
    for (const SongTrack& t : song_->Tracks)
        notes += t.Notes.size();
    lastWarning_ = warning;
    statusBar()->showMessage(!warning.isEmpty() ? warning
                                                : tr("%1: %2 tracks, %3 notes, %4 bars, %5")
                                                      .arg(info.fileName())
                                                      .arg(song_->Tracks.size())
                                                      .arg(notes)
                                                      .arg(roll_->bars().size())
                                                      .arg(timeText(PlayTime(*song_))));
    emit songOpened(currentFile_);
    return true;
}

void ViewWindow::openDialog()
{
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
    const QString dir = QFileDialog::getExistingDirectory(
        this, tr("Pattern library directory (cancel: beside the song)"), libraryDir_);
    libraryDir_ = dir;
    statusBar()->showMessage(dir.isEmpty() ? tr("Pattern library: beside the song")
                                           : tr("Pattern library: %1").arg(dir));
}

void ViewWindow::chooseSoundFont()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Sound font"), chosenSoundFont(),
                                                      tr("Sound fonts (*.sf2 *.sf3)"));
    if (!path.isEmpty())
        setChosenSoundFont(path);
}

void ViewWindow::showNote(int lane, int noteIndex)
{
    const SongNote& note = roll_->laneNotes(lane)[static_cast<std::size_t>(noteIndex)];
    statusBar()->showMessage(roll_->laneTitle(lane) + QStringLiteral(":  ") +
                             QString::fromStdString(ListingLine(note)));
}

bool ViewWindow::ensurePlayer()
{
    if (player_)
        return true;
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
        fail(PlaybackFailureText(error));
        return false;
    }
    if (song_)
        player_->SetSong(*song_);
    applySwitches();
    return true;
}

bool ViewWindow::play()
{
    if (!song_ || !ensurePlayer())
        return false;
    player_->Play();
    playTimer_->start();
    playAction_->setText(tr("&Pause"));
    return true;
}

void ViewWindow::pause()
{
    if (player_)
        player_->Pause();
    playTimer_->stop();
    playAction_->setText(tr("&Play"));
}

void ViewWindow::stop()
{
    if (player_)
        player_->Stop();
    playTimer_->stop();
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
    return player_ ? player_->Position() : 0;
}

void ViewWindow::tick()
{
    if (!player_ || !song_)
        return;
    player_->Pump();
    if (!player_->Playing()) {
        stop();
        return;
    }
    const double position = player_->Position();
    roll_->setPlayTick(song_->TickAt(position));
    positionLabel_->setText(timeText(position) + QStringLiteral(" / ") +
                            timeText(PlayTime(*song_)));
}

void ViewWindow::seekTo(std::int64_t tick)
{
    if (!song_)
        return;
    const double seconds = song_->SecondsAt(tick);
    if (player_)
        player_->Seek(seconds);
    roll_->setPlayTick(tick);
    positionLabel_->setText(timeText(seconds) + QStringLiteral(" / ") + timeText(PlayTime(*song_)));
}

void ViewWindow::applySwitches()
{
    if (!player_)
        return;
    player_->SetSwitches({roll_->mutedLanes(), roll_->soloedLanes()});
}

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
    if (!target.isEmpty())
        exportLeadSheet(target, filter.contains(tr("backing")));
}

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

void ViewWindow::exportAudio(const QString& target)
{
    if (!song_ || exportThread_ != nullptr)
        return;
    const auto soundFont = FindSoundFont(localPath(chosenSoundFont()), systemSoundFonts_);
    if (!soundFont) {
        fail(tr("No General MIDI sound font was found: install fluid-soundfont-gm or "
                "timgm6mb-soundfont, or choose one in Settings/Sound Font."));
        emit exportFinished(false, lastError_);
        return;
    }
    // The worker gets its own copy: the song shown may change while it renders.
    auto song = std::make_shared<MidiSong>(*song_);
    ExportOptions options;
    options.SoundFont = *soundFont;
    options.Switches = {roll_->mutedLanes(), roll_->soloedLanes()};
    ApplySavedExportLevel(options);
    exportCancel_ = std::make_shared<std::atomic<bool>>(false);
    auto cancel = exportCancel_;

    exportProgress_ = new QProgressDialog(tr("Exporting %1").arg(QFileInfo(target).fileName()),
                                          tr("Cancel"), 0, 1000, this);
    exportProgress_->setWindowModality(Qt::WindowModal);
    exportProgress_->setMinimumDuration(0);
    exportProgress_->setAutoClose(false);
    exportProgress_->setAutoReset(false);
    connect(exportProgress_, &QProgressDialog::canceled, this, &ViewWindow::cancelExport);
    exportProgress_->show();

    const std::filesystem::path path = localPath(target);
    auto outcome = std::make_shared<std::pair<bool, QString>>(false, QString());
    exportThread_ = QThread::create([this, song, options, cancel, path, outcome] {
        try {
            const bool done = ExportAudio(*song, path, options, [this, cancel](double fraction) {
                QMetaObject::invokeMethod(
                    this,
                    [this, fraction] {
                        if (exportProgress_ != nullptr)
                            exportProgress_->setValue(static_cast<int>(fraction * 1000));
                    },
                    Qt::QueuedConnection);
                return !*cancel;
            });
            *outcome = {done, done ? QString() : tr("The export was cancelled.")};
        } catch (const std::exception& error) {
            *outcome = {false, QString::fromLocal8Bit(error.what())};
        }
    });
    connect(exportThread_, &QThread::finished, this, [this, outcome, target, cancel] {
        exportThread_->deleteLater();
        exportThread_ = nullptr;
        if (exportProgress_ != nullptr) {
            exportProgress_->deleteLater();
            exportProgress_ = nullptr;
        }
        if (outcome->first)
            statusBar()->showMessage(tr("Exported %1").arg(QDir::toNativeSeparators(target)));
        else if (*cancel)
            statusBar()->showMessage(outcome->second);
        else
            fail(outcome->second); // names the file and the reason
        emit exportFinished(outcome->first, outcome->second);
    });
    // Owned by the window, so a window closed during an export still frees it.
    exportThread_->setParent(this);
    exportThread_->start();
}

void ViewWindow::cancelExport()
{
    if (exportCancel_)
        *exportCancel_ = true;
}

void ViewWindow::dragEnterEvent(QDragEnterEvent* event)
{
    const auto urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.first().isLocalFile())
        event->acceptProposedAction();
}

void ViewWindow::dropEvent(QDropEvent* event)
{
    const auto urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return;
    event->acceptProposedAction();
    openFile(urls.first().toLocalFile());
}

void ViewWindow::closeEvent(QCloseEvent* event)
{
    cancelExport();
    if (exportThread_ != nullptr)
        exportThread_->wait();
    stop();
    QMainWindow::closeEvent(event);
}

} // namespace torvin
