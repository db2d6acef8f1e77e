// The viewer's main window: the piano roll of one song, the conversion console below it, and
// the play and export commands.
#pragma once

#include "midi/midi_song.h"
#include "view/song_audio.h"

#include <atomic>
#include <memory>
#include <optional>

#include <QMainWindow>
#include <QString>
#include <QStringList>

class QAction;
class QDockWidget;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressDialog;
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

    // Opens an exchange file (converted first) or a MIDI file. On failure the song shown stays,
    // and a message names the file and the reason; lastError() keeps that message. An exchange
    // file that ends early gets a message with a Salvage button, which opens it again with
    // salvage set: converted as far as it goes.
    bool openFile(const QString& path, bool salvage = false);
    QString lastError() const { return lastError_; }
    // What the conversion of the song shown lacks (library files, a salvaged capture); empty
    // when it is whole. It shows in the status bar with the song.
    QString lastWarning() const { return lastWarning_; }
    QString currentFile() const { return currentFile_; }
    const MidiSong* song() const { return song_.get(); }

    PianoRoll* roll() const { return roll_; }
    QPlainTextEdit* consoleView() const { return consoleView_; }
    QDockWidget* consolePanel() const { return consolePanel_; }
    QStringList recentFiles() const;

    // Empty: the pattern library is looked for beside the song.
    QString libraryDir() const { return libraryDir_; }
    void setLibraryDir(const QString& dir) { libraryDir_ = dir; }
    // Converts exchange files in memory only, writing nothing beside them.
    bool viewOnly() const;
    void setViewOnly(bool on);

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
    double playPosition() const;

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

private:
    void buildMenus();
    void openDialog();
    void exportDialog();
    void exportLeadSheetDialog();
    void chooseLibraryDir();
    void chooseSoundFont();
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
    bool ensurePlayer();

    std::unique_ptr<MidiSong> song_;
    QString currentFile_;
    QString lastError_;
    QString lastWarning_;
    QString libraryDir_;
    PianoRoll* roll_ = nullptr;
    QDockWidget* consolePanel_ = nullptr;
    QPlainTextEdit* consoleView_ = nullptr;
    QMenu* recentMenu_ = nullptr;
    QAction* viewOnlyAction_ = nullptr;
    QAction* playAction_ = nullptr;
    QAction* stopAction_ = nullptr;
    QAction* exportAction_ = nullptr;
    QAction* leadSheetAction_ = nullptr;
    QLabel* positionLabel_ = nullptr;
    QTimer* playTimer_ = nullptr;
    QString audioDriver_;
    QString audioFile_;
    std::vector<std::filesystem::path> systemSoundFonts_ = SystemSoundFonts();
    std::unique_ptr<SongPlayer> player_;
    QThread* exportThread_ = nullptr;
    QProgressDialog* exportProgress_ = nullptr;
    std::shared_ptr<std::atomic<bool>> exportCancel_;
};

} // namespace torvin
