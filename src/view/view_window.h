// The viewer's main window: the piano roll of one song, a warning bar above it when the song
// lacks something, the conversion console below it, and the play and export commands.
#pragma once

#include "songfile/midi_song.h"
#include "view/song_audio.h"

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include <QMainWindow>
#include <QString>
#include <QStringList>

class QAction;
class QActionGroup;
class QDockWidget;
class QFrame;
class QLabel;
class QMenu;
class QPalette;
class QPlainTextEdit;
class QProgressDialog;
class QPushButton;
class QSpinBox;
class QThread;
class QTimer;

namespace torvin {

class PianoRoll;

class ViewWindow : public QMainWindow
{
    Q_OBJECT

public:
    ViewWindow();
    ~ViewWindow() override;

    // What the desktop knows the program by: its menu entry (for the window icon and grouping
    // on Wayland and in task bars), its version and its icon. Once, after the application.
    static void setUpApplication();

    // Opens an exchange file (converted in memory: nothing is written beside it, so a folder
    // the user may not write to is no obstacle) or a MIDI file. On failure the song shown stays,
    // and a message names the file and the reason; lastError() keeps that message. An exchange
    // file that ends early gets a message with a Salvage button, which opens it again with
    // salvage set: converted as far as it goes.
    bool openFile(const QString& path, bool salvage = false);
    QString lastError() const { return lastError_; }
    // What the conversion of the song shown lacks (library files, a salvaged capture); empty
    // when it is whole. It shows in the warning bar above the roll, with what was looked for
    // where, and in the status bar.
    QString lastWarning() const { return lastWarning_; }
    QFrame* warningBar() const { return warningBar_; }
    // Writes NAME.MID and NAME.SLG beside the open exchange file, as torvin-convert does (File,
    // Save Converted Files). False with a message naming the file and the reason.
    bool saveConvertedFiles();
    QString currentFile() const { return currentFile_; }
    const MidiSong* song() const { return song_.get(); }

    PianoRoll* roll() const { return roll_; }
    QPlainTextEdit* consoleView() const { return consoleView_; }
    QDockWidget* consolePanel() const { return consolePanel_; }
    QStringList recentFiles() const;

    // Empty: the pattern library is looked for beside the song.
    QString libraryDir() const { return libraryDir_; }
    void setLibraryDir(const QString& dir) { libraryDir_ = dir; }
    // Asks for the library directory; once chosen, the exchange file shown converts again.
    void chooseLibraryDir();

    // The sound font chosen in the settings (may be empty).
    QString chosenSoundFont() const;
    void setChosenSoundFont(const QString& path);
    // Where sound fonts are looked for when none is chosen (default: Debian's).
    void setSystemSoundFonts(const QStringList& paths);
    // The driver playback opens, and its device (for "file", the file name): "" for the output
    // chosen in Settings/Audio.
    void setAudioDriver(const QString& driver, const QString& device = {});

    bool play();
    void pause();
    void stop();
    bool playing() const;
    // In seconds of the song as written, whatever the tempo factor.
    double playPosition() const;
    // Playback goes round the roll's selection.
    bool looping() const;
    void setLooping(bool on);
    // Playback speed: 1 as written, 0.25 to 2.
    double tempoFactor() const { return tempoFactor_; }
    void setTempoFactor(double factor);
    // While playing, the view keeps the play head in sight.
    bool followPlay() const;
    void setFollowPlay(bool on);

    // Light or dark colours for every window of the program, or the desktop's ("" or
    // "system"); kept in the settings.
    static void setAppearance(const QString& appearance);
    static QString appearance();
    static QPalette darkPalette();
    static QString version();

    // Renders the song off the GUI thread into target (.wav or .flac); exportFinished follows.
    void exportAudio(const QString& target);
    void cancelExport();
    bool exporting() const { return exportThread_ != nullptr; }

    // Writes the lead sheet of the open exchange file to target: MusicXML for .musicxml, the
    // compressed form for .mxl, what torvin-convert --musicxml writes; with the backing parts
    // when withBacking. False with a message when there is none to write.
    bool exportLeadSheet(const QString& target, bool withBacking);

signals:
    void songOpened(const QString& path);
    void exportFinished(bool ok, const QString& message);

protected:
    void dragEnterEvent(class QDragEnterEvent* event) override;
    void dropEvent(class QDropEvent* event) override;
    void closeEvent(class QCloseEvent* event) override;
    void resizeEvent(class QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildMenus();
    void openDialog();
    void exportDialog();
    void exportLeadSheetDialog();
    void chooseSoundFont();
    void showWarning(const QString& warning, const QString& lookedIn, const QStringList& details);
    void tintWarningBar();
    void fitConsolePanel();
    std::pair<int, int> consoleHeights() const; // least and most
    void showManual();
    void showAbout();
    void fail(const QString& message);
    // fail, with a button that opens path again, salvaged.
    void failSalvageable(const QString& message, const QString& path);
    void rememberRecent(const QString& path);
    void updateRecentMenu();
    void updateTitle();
    void showNote(int lane, int noteIndex);
    void seekTo(std::int64_t tick);
    void applySwitches();
    void tick();
    void wrapLoop(bool onTime);
    bool ensurePlayer();
    void givePlayerTheSong();
    void showPosition(double seconds);

    std::unique_ptr<MidiSong> song_;
    std::unique_ptr<MidiSong> scaledSong_; // song_ at the tempo factor, for the player
    double tempoFactor_ = 1.0;
    bool salvaged_ = false; // the song shown was opened with salvage set
    QString currentFile_;
    QString lastError_;
    QString lastWarning_;
    QString libraryDir_;
    PianoRoll* roll_ = nullptr;
    QDockWidget* consolePanel_ = nullptr;
    QPlainTextEdit* consoleView_ = nullptr;
    QFrame* warningBar_ = nullptr;
    QLabel* warningText_ = nullptr;
    QPushButton* libraryButton_ = nullptr;
    QMenu* recentMenu_ = nullptr;
    QAction* saveAction_ = nullptr;
    QAction* playAction_ = nullptr;
    QAction* stopAction_ = nullptr;
    QAction* loopAction_ = nullptr;
    QAction* followAction_ = nullptr;
    QAction* exportAction_ = nullptr;
    QAction* leadSheetAction_ = nullptr;
    QActionGroup* appearanceGroup_ = nullptr;
    QSpinBox* tempoBox_ = nullptr;
    QLabel* positionLabel_ = nullptr;
    QTimer* playTimer_ = nullptr;
    QTimer* loopTimer_ = nullptr;
    int lastHeight_ = 0;
    QString audioDriver_;
    QString audioFile_;
    std::vector<std::filesystem::path> systemSoundFonts_ = SystemSoundFonts();
    std::unique_ptr<SongPlayer> player_;
    QThread* exportThread_ = nullptr;
    QProgressDialog* exportProgress_ = nullptr;
    std::shared_ptr<std::atomic<bool>> exportCancel_;
};

} // namespace torvin
