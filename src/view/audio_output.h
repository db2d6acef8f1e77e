// The viewer's audio settings: the output that playback opens and the level of exports, kept
// in QSettings and edited in the Audio dialog (Settings/Audio...). The window and the command
// line's --export read them here, so that both export the same bytes.
#pragma once

#include "view/song_audio.h"

#include <vector>

#include <QDialog>
#include <QString>

class QButtonGroup;
class QComboBox;
class QDoubleSpinBox;
class QLabel;

namespace torvin {

// The chosen output; an empty driver is the automatic choice (the default).
AudioOutput SavedAudioOutput();
void SaveAudioOutput(const AudioOutput& output);
// What playback tries, in order: the chosen output, or nothing for the automatic choice (the
// player then tries AutomaticDrivers()).
std::vector<AudioOutput> SavedAudioOutputs();

// The chosen export level (Fixed by default) and the targets of the other two.
ExportLevel SavedExportLevel();
double SavedPeakTarget();
double SavedLoudnessTarget();
void SaveExportLevel(ExportLevel level, double peakTarget, double loudnessTarget);
// Sets options.Level and options.Target as the settings choose.
void ApplySavedExportLevel(ExportOptions& options);

// The message when playback cannot start: what failed and, when no output opened, where to
// choose another and that File/Export Audio is another way to hear the song.
QString PlaybackFailureText(const AudioError& error);

// Settings/Audio: the output (driver and device, with a button that tries them) and the export
// level. OK saves; the window then opens its player anew.
class AudioSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AudioSettingsDialog(QWidget* parent = nullptr);

    QComboBox* driverBox() const { return driverBox_; }
    QComboBox* deviceBox() const { return deviceBox_; }
    QLabel* outputStatus() const { return outputStatus_; }
    // The output as the dialog shows it now.
    AudioOutput output() const;
    // Tries the output shown and says what happened in outputStatus(); true when it opened.
    bool tryOutput();

    void accept() override;

private:
    void fillDevices();

    QComboBox* driverBox_ = nullptr;
    QComboBox* deviceBox_ = nullptr;
    QLabel* deviceLabel_ = nullptr;
    QLabel* outputStatus_ = nullptr;
    QButtonGroup* levelGroup_ = nullptr;
    QDoubleSpinBox* peakTarget_ = nullptr;
    QDoubleSpinBox* loudnessTarget_ = nullptr;
};

} // namespace torvin
