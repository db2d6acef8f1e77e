/*
 * Keeps the chosen audio output and export level in QSettings and lets the user edit them in a
 * dialog. The Saved functions read the settings afresh on each call and fall back to a default for
 * a missing or unusable value, so callers share no state but the settings themselves. The dialog
 * fills its widgets from those functions, and fillDevices() rebuilds the device box when the
 * driver changes. Trying an output works on what the widgets show and writes nothing; only
 * accept() hands their values to the Save functions.
 */
#include "view/audio_output.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

namespace torvin {

namespace {

// These keys are the stored format: after renaming one, the value a user has saved under the old
// key is no longer found and the default applies.
const QString kDriverKey = QStringLiteral("audio/driver");
const QString kDeviceKey = QStringLiteral("audio/device");
const QString kLevelKey = QStringLiteral("export/level");
const QString kPeakKey = QStringLiteral("export/peakTarget");
const QString kLoudnessKey = QStringLiteral("export/loudnessTarget");

struct LevelName
{
    ExportLevel Level;
    const char* Name;
};

// The settings hold these names, not the enum's numbers, so the enumerators can be reordered
// without changing what a saved setting means. A level missing here would not be stored by
// SaveExportLevel(), which would leave the previous name in place.
constexpr LevelName kLevelNames[] = {
    {ExportLevel::Fixed, "fixed"},
    {ExportLevel::Peak, "peak"},
    {ExportLevel::Loudness, "loudness"},
};

// What the dialog calls a driver.
QString DriverTitle(const std::string& driver)
{
    const QString name = QString::fromStdString(driver);
    if (driver == "pulseaudio")
        return QObject::tr("PulseAudio (also PipeWire's PulseAudio service)");
    if (driver == "pipewire")
        return QObject::tr("PipeWire");
    if (driver == "alsa")
        return QObject::tr("ALSA");
    if (driver == "jack")
        return QObject::tr("JACK");
    if (driver == "sdl2")
        return QObject::tr("SDL2");
    if (driver == "oss")
        return QObject::tr("OSS");
    if (driver == "file")
        return QObject::tr("File (writes what is played into a WAV file, for testing)");
    // A driver without a title above is still listed, under its plain name.
    return name;
}

QString Joined(const std::vector<std::string>& names)
{
    QStringList list;
    for (const std::string& name : names)
        list.append(QString::fromStdString(name));
    return list.join(QStringLiteral(", "));
}

} // namespace

// A key that was never written reads as an empty string, which for the driver means the automatic
// choice. QSettings without arguments finds its store by the organization and application names of
// QCoreApplication, so these have to be set first.
AudioOutput SavedAudioOutput()
{
    const QSettings settings;
    return {settings.value(kDriverKey).toString().toStdString(),
            settings.value(kDeviceKey).toString().toStdString()};
}

void SaveAudioOutput(const AudioOutput& output)
{
    QSettings settings;
    settings.setValue(kDriverKey, QString::fromStdString(output.Driver));
    settings.setValue(kDeviceKey, QString::fromStdString(output.Device));
}

std::vector<AudioOutput> SavedAudioOutputs()
{
    const AudioOutput output = SavedAudioOutput();
    // A saved device counts only together with a driver; without one it is ignored.
    if (output.Driver.empty())
        return {};
    return {output};
}

ExportLevel SavedExportLevel()
{
    const QString name = QSettings().value(kLevelKey).toString();
    for (const LevelName& level : kLevelNames) {
        // The match is exact, so an unknown or differently cased name such as "Peak" ends at Fixed
        // below.
        if (name == QLatin1String(level.Name))
            return level.Level;
    }
    return ExportLevel::Fixed;
}

double SavedPeakTarget()
{
    bool ok = false;
    const double target = QSettings().value(kPeakKey).toDouble(&ok);
    // A missing key or text that is not a number clears ok, and a number the level does not accept
    // gives a problem text; either way the default is used, so callers can pass the result on
    // unchecked.
    return ok && ExportLevelProblem(ExportLevel::Peak, target).empty() ? target
                                                                       : kDefaultPeakTarget;
}

double SavedLoudnessTarget()
{
    bool ok = false;
    const double target = QSettings().value(kLoudnessKey).toDouble(&ok);
    return ok && ExportLevelProblem(ExportLevel::Loudness, target).empty() ? target
                                                                           : kDefaultLoudnessTarget;
}

void SaveExportLevel(ExportLevel level, double peakTarget, double loudnessTarget)
{
    QSettings settings;
    for (const LevelName& name : kLevelNames) {
        if (name.Level == level)
            settings.setValue(kLevelKey, QLatin1String(name.Name));
    }
    // Both targets are stored whatever the level is, so that switching between peak and loudness
    // later brings back the target last used for each.
    settings.setValue(kPeakKey, peakTarget);
    settings.setValue(kLoudnessKey, loudnessTarget);
}

void ApplySavedExportLevel(ExportOptions& options)
{
    options.Level = SavedExportLevel();
    // Fixed has no target of its own and gets 0, so a target left in options from before does not
    // stay behind.
    options.Target = options.Level == ExportLevel::Peak       ? SavedPeakTarget()
                     : options.Level == ExportLevel::Loudness ? SavedLoudnessTarget()
                                                              : 0;
}

QString PlaybackFailureText(const AudioError& error)
{
    const QString reason = QString::fromLocal8Bit(error.what());
    // Only an AudioOutputError, or a class derived from it, gets the advice to choose another
    // output; for other failures, the reason stands alone.
    if (dynamic_cast<const AudioOutputError*>(&error) == nullptr)
        return QObject::tr("Playback cannot start: %1").arg(reason);
    return QObject::tr("Playback cannot start: %1.\n\nChoose another output in Settings/Audio, "
                       "or hear the song through File/Export Audio, which needs no audio "
                       "output.")
        .arg(reason);
}

AudioSettingsDialog::AudioSettingsDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Audio"));

    driverBox_ = new QComboBox;
    driverBox_->setObjectName(QStringLiteral("driverBox"));
    // The first item carries an empty string as its data, which output() and fillDevices() read as
    // the automatic choice. The other items carry the driver's name, as their visible titles are
    // translated.
    driverBox_->addItem(tr("Automatic (%1, the first that opens)").arg(Joined(AutomaticDrivers())),
                        QString());
    for (const std::string& driver : AudioDrivers())
        driverBox_->addItem(DriverTitle(driver), QString::fromStdString(driver));
    deviceBox_ = new QComboBox;
    deviceBox_->setObjectName(QStringLiteral("deviceBox"));
    // Lets the user type a device that is not listed. fillDevices() also relies on it: lineEdit()
    // is null for a box that is not editable.
    deviceBox_->setEditable(true);
    deviceLabel_ = new QLabel(tr("&Device:"));
    deviceLabel_->setBuddy(deviceBox_);
    auto* tryButton = new QPushButton(tr("&Try"));
    tryButton->setObjectName(QStringLiteral("tryButton"));
    tryButton->setToolTip(tr("Opens the output and closes it again"));
    outputStatus_ = new QLabel;
    outputStatus_->setObjectName(QStringLiteral("outputStatus"));
    outputStatus_->setWordWrap(true);
    outputStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* playback = new QGroupBox(tr("Playback"));
    auto* playbackForm = new QFormLayout(playback);
    auto* driverLabel = new QLabel(tr("&Output:"));
    driverLabel->setBuddy(driverBox_);
    playbackForm->addRow(driverLabel, driverBox_);
    auto* deviceRow = new QHBoxLayout;
    deviceRow->addWidget(deviceBox_, 1);
    deviceRow->addWidget(tryButton);
    playbackForm->addRow(deviceLabel_, deviceRow);
    playbackForm->addRow(outputStatus_);

    auto* level = new QGroupBox(tr("Export level"));
    auto* levelLayout = new QFormLayout(level);
    // The button ids are the enum's values, so accept() can cast checkedId() straight back to an
    // ExportLevel.
    levelGroup_ = new QButtonGroup(this);
    auto* fixed = new QRadioButton(tr("&Fixed: the same gain for every song, loud passages "
                                      "limited"));
    fixed->setObjectName(QStringLiteral("levelFixed"));
    auto* peak = new QRadioButton(tr("Normalise the &peak to"));
    peak->setObjectName(QStringLiteral("levelPeak"));
    auto* loudness = new QRadioButton(tr("Normalise the &loudness to"));
    loudness->setObjectName(QStringLiteral("levelLoudness"));
    levelGroup_->addButton(fixed, static_cast<int>(ExportLevel::Fixed));
    levelGroup_->addButton(peak, static_cast<int>(ExportLevel::Peak));
    levelGroup_->addButton(loudness, static_cast<int>(ExportLevel::Loudness));
    peakTarget_ = new QDoubleSpinBox;
    peakTarget_->setObjectName(QStringLiteral("peakTarget"));
    // The range has to be set before the value: a spin box starts with 0 to 99.99 and clamps, so a
    // saved target of -1 would turn into 0.
    peakTarget_->setRange(kLowestPeakTarget, 0);
    peakTarget_->setSingleStep(0.5);
    peakTarget_->setDecimals(1);
    peakTarget_->setSuffix(tr(" dBFS"));
    peakTarget_->setValue(SavedPeakTarget());
    loudnessTarget_ = new QDoubleSpinBox;
    loudnessTarget_->setObjectName(QStringLiteral("loudnessTarget"));
    loudnessTarget_->setRange(kLowestLoudnessTarget, kHighestLoudnessTarget);
    loudnessTarget_->setSingleStep(1);
    loudnessTarget_->setDecimals(1);
    loudnessTarget_->setSuffix(tr(" LUFS"));
    loudnessTarget_->setToolTip(tr("Integrated loudness as EBU R 128 measures it"));
    loudnessTarget_->setValue(SavedLoudnessTarget());
    levelLayout->addRow(fixed);
    levelLayout->addRow(peak, peakTarget_);
    levelLayout->addRow(loudness, loudnessTarget_);
    // button() returns null for an unknown id, so a level added to kLevelNames needs a radio
    // button above as well.
    levelGroup_->button(static_cast<int>(SavedExportLevel()))->setChecked(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // accept() is virtual, so this runs AudioSettingsDialog::accept(), which saves.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(playback);
    layout->addWidget(level);
    layout->addWidget(buttons);

    const AudioOutput saved = SavedAudioOutput();
    const int index = driverBox_->findData(QString::fromStdString(saved.Driver));
    // findData() gives -1 for a saved driver that is not offered here; max(0, -1) = 0 then selects
    // the automatic choice.
    driverBox_->setCurrentIndex(std::max(0, index));
    fillDevices();
    // This has to follow fillDevices(), which empties the text. The driver box is connected only
    // afterwards, so selecting the saved driver above does not trigger the handler.
    deviceBox_->setCurrentText(QString::fromStdString(saved.Device));
    connect(driverBox_, &QComboBox::currentIndexChanged, this, [this] {
        fillDevices();
        outputStatus_->clear();
    });
    connect(tryButton, &QPushButton::clicked, this, &AudioSettingsDialog::tryOutput);
}

void AudioSettingsDialog::fillDevices()
{
    const std::string driver = driverBox_->currentData().toString().toStdString();
    deviceBox_->clear();
    deviceBox_->clearEditText();
    // A driver with no device setting, like the automatic choice, leaves the box disabled and
    // empty.
    const bool hasDevice = !driver.empty() && !DeviceSetting(driver).empty();
    deviceBox_->setEnabled(hasDevice);
    deviceLabel_->setText(driver == "file"   ? tr("&File:")
                          : driver == "jack" ? tr("&Server:")
                                             : tr("&Device:"));
    if (!hasDevice) {
        deviceBox_->lineEdit()->setPlaceholderText(driver.empty() ? tr("each driver's default")
                                                                  : tr("none to choose"));
        return;
    }
    deviceBox_->lineEdit()->setPlaceholderText(driver == "file" ? tr("fluidsynth.wav")
                                                                : tr("the driver's default"));
    for (const std::string& option : DeviceOptions(driver))
        deviceBox_->addItem(QString::fromStdString(option));
    // Adding the first item to an empty combo box selects it and copies its text into the edit
    // field. Without this, that option would look chosen and output() would return it.
    deviceBox_->clearEditText();
}

AudioOutput AudioSettingsDialog::output() const
{
    const std::string driver = driverBox_->currentData().toString().toStdString();
    if (driver.empty())
        return {};
    // For an editable box currentText() is the text in the field, typed or picked. Blanks alone
    // trim to an empty device, which the placeholder shows as the driver's default.
    return {driver, deviceBox_->currentText().trimmed().toStdString()};
}

bool AudioSettingsDialog::tryOutput()
{
    const AudioOutput chosen = output();
    std::vector<AudioOutput> outputs;
    // The automatic choice is tried driver by driver, each with an empty device, and the first
    // that opens ends the search.
    if (chosen.Driver.empty()) {
        for (const std::string& driver : AutomaticDrivers())
            outputs.push_back({driver, {}});
    } else {
        outputs.push_back(chosen);
    }
    QStringList failures;
    for (const AudioOutput& output : outputs) {
        const QString name = QString::fromStdString(output.Driver);
        const std::string problem = TryAudioOutput(output);
        if (problem.empty()) {
            // The success line joins the failures before it, so the user sees which drivers were
            // passed over, such as one line for a failed "pipewire" and then "alsa opened."
            failures.append(tr("%1 opened.").arg(name));
            outputStatus_->setText(failures.join(QLatin1Char('\n')));
            return true;
        }
        // The form of arg() with two arguments replaces both markers in one pass, so a "%1" inside
        // the problem text stays as it is.
        failures.append(tr("%1: %2").arg(name, QString::fromStdString(problem)));
    }
    // Only the automatic choice can leave the list empty, when AutomaticDrivers() names none.
    if (outputs.empty())
        failures.append(tr("FluidSynth offers no audio driver here."));
    outputStatus_->setText(failures.join(QLatin1Char('\n')));
    return false;
}

void AudioSettingsDialog::accept()
{
    // Saving comes before QDialog::accept(), which closes the dialog and emits accepted(), so
    // whoever reacts to that reads the new settings. One level is always checked: the constructor
    // checks one and the group is exclusive.
    SaveAudioOutput(output());
    SaveExportLevel(static_cast<ExportLevel>(levelGroup_->checkedId()), peakTarget_->value(),
                    loudnessTarget_->value());
    QDialog::accept();
}

} // namespace torvin
