// The sound of a song through FluidSynth: the events in playing order, playback through an
// audio driver, and rendering the whole song into a WAV, FLAC or Ogg Vorbis file. No Qt here, so
// the tests drive it directly.
#pragma once

#include "songfile/midi_song.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct _fluid_hashtable_t;
struct _fluid_synth_t;
struct _fluid_audio_driver_t;
struct _fluid_sequencer_t;
struct _fluid_event_t;

namespace torvin {

class AudioError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// No audio output could be opened; what() names each output tried and what failed.
class AudioOutputError : public AudioError
{
public:
    using AudioError::AudioError;
};

// A channel message of a track at its time in seconds.
struct PlaybackEvent
{
    double Seconds = 0;
    int Track = 0; // index into MidiSong::Tracks
    std::uint8_t Status = 0;
    std::uint8_t Data1 = 0;
    std::uint8_t Data2 = 0;
};

// Every note-on, note-off and other channel message, by time; at one time note-offs come first,
// then the other messages, then note-ons.
std::vector<PlaybackEvent> PlaybackEventsOf(const MidiSong& song);

// What sounds: a track plays unless muted, and when any track is soloed only soloed ones play.
struct TrackSwitches
{
    std::vector<bool> Muted;
    std::vector<bool> Soloed;
    bool Audible(std::size_t track) const;
};

// Debian's General MIDI sound fonts: the one its default-GM.sf2 alternative chooses, then the
// fonts of fluid-soundfont-gm and timgm6mb-soundfont, best first.
std::vector<std::filesystem::path> SystemSoundFonts();

// The sound font to use: the chosen one if it exists, else the first of system that does.
std::optional<std::filesystem::path>
FindSoundFont(const std::filesystem::path& chosen = {},
              const std::vector<std::filesystem::path>& system = SystemSoundFonts());

// After the last note, voices take this long to die away; exports include it.
inline constexpr double kReleaseTail = 2.0;

// The song's length in seconds up to its last event, without the tail.
double PlayTime(const MidiSong& song);

// How loud an export is.
enum class ExportLevel
{
    Fixed,    // the synthesizer's mix times kExportGain, the same for every song
    Peak,     // scaled so that its loudest sample is at Target dBFS
    Loudness, // scaled so that its integrated loudness (EBU R 128) is Target LUFS
};

// The fixed level: the synthesizer's mix (its gain at FluidSynth's 0.2) times this, about
// +11 dB, which puts the demo song's loudest sample near -1 dBFS through a General MIDI sound
// font. A dense song goes much higher; the limiter holds it below the ceiling.
inline constexpr float kExportGain = 3.6f;
// Every export goes through a limiter to this ceiling before it is written (headroom for the
// lossy encoders; a peak target above it raises it).
inline constexpr double kLimiterCeilingDb = -1.0;
inline constexpr double kDefaultPeakTarget = -1.0;      // dBFS
inline constexpr double kDefaultLoudnessTarget = -16.0; // LUFS
// Targets outside these ranges are refused.
inline constexpr double kLowestPeakTarget = -40.0;
inline constexpr double kLowestLoudnessTarget = -50.0;
inline constexpr double kHighestLoudnessTarget = -5.0;

struct ExportOptions
{
    std::filesystem::path SoundFont;
    double SampleRate = 44100;
    TrackSwitches Switches;
    ExportLevel Level = ExportLevel::Fixed;
    double Target = 0; // Peak: dBFS; Loudness: LUFS; Fixed: unused
};

// What a target's extension is written as: "WAV", "FLAC", "Ogg Vorbis"; empty when no format
// is written for it. Letter case does not matter.
std::string ExportFormatName(const std::filesystem::path& target);

// Why the level is refused ("the peak target 3 dBFS is above 0 dBFS"), empty when it is fine.
std::string ExportLevelProblem(ExportLevel level, double target);

// Renders the song offline and writes it to target (".wav" and ".flac": 16-bit stereo PCM,
// ".ogg": Vorbis) under a temporary name, renamed into place at the end. Events sound at the
// 64-frame step nearest their time, FluidSynth's own step. The mix is limited before it is
// written, never wrapped. A Peak or Loudness level renders the song twice: once to measure it.
// progress gets 0 to 1 now and then and returns false to cancel. Returns false when cancelled;
// throws AudioError on failure, with libsndfile's reason. Either way no file is left behind but
// a complete one.
bool ExportAudio(const MidiSong& song, const std::filesystem::path& target,
                 const ExportOptions& options, const std::function<bool(double)>& progress);

// A look-ahead peak limiter over interleaved stereo frames: the output is the input delayed by
// Latency() frames, its gain lowered smoothly ahead of every sample above the ceiling (over the
// look-ahead, 5 ms) and eased back over about 200 ms after it, so that no sample comes out above
// the ceiling. Both channels take the same gain. Below the ceiling it changes nothing.
class PeakLimiter
{
public:
    PeakLimiter(double sampleRate, float ceiling);
    // Appends to out the frames that come out as in goes in (as many frames as go in, once the
    // first Latency() have filled the look-ahead).
    void Process(std::span<const float> in, std::vector<float>& out);
    // Appends the frames still held.
    void Finish(std::vector<float>& out);
    std::size_t Latency() const { return window_ - 1; }

private:
    void Take(float left, float right, std::vector<float>& out);

    float ceiling_;
    std::size_t window_;
    double release_;
    std::int64_t taken_ = 0;
    std::vector<float> delayed_; // the last window_ frames taken
    std::vector<double> held_;   // the last window_ gains after hold and release
    double heldSum_ = 0;
    double lastHeld_ = 1;
    // The gains each frame of the look-ahead needs, rising from the front: (frame, gain).
    std::deque<std::pair<std::int64_t, float>> needed_;
};

// One way to play: a FluidSynth audio driver and its device ("" for the driver's default; for
// the "file" driver, the file name).
struct AudioOutput
{
    std::string Driver;
    std::string Device;
    bool operator==(const AudioOutput&) const = default;
};

// The audio drivers this FluidSynth offers, as it names them ("alsa", "pulseaudio", ...). These
// lists and DeviceSetting() are empty when FluidSynth cannot make its settings.
std::vector<std::string> AudioDrivers();
// The drivers tried when none is chosen, in order: the sound servers first (PulseAudio, which
// PipeWire also serves, and PipeWire), then ALSA, JACK, SDL2, the rest; of those offered here.
// Never "file".
std::vector<std::string> AutomaticDrivers();
// The FluidSynth setting that names a driver's device ("audio.alsa.device", "audio.file.name"
// for the file driver, "audio.jack.server" for JACK); empty when the driver has none.
std::string DeviceSetting(const std::string& driver);
// The devices FluidSynth lists for a driver (may be none: any name goes).
std::vector<std::string> DeviceOptions(const std::string& driver);
// Opens the output and closes it again: empty when it opened, else what failed.
std::string TryAudioOutput(const AudioOutput& output);

// Frees a FluidSynth object by its delete_fluid_ function.
struct FluidDelete
{
    void operator()(_fluid_hashtable_t* settings) const;
    void operator()(_fluid_synth_t* synth) const;
    void operator()(_fluid_sequencer_t* sequencer) const;
    void operator()(_fluid_audio_driver_t* driver) const;
    void operator()(_fluid_event_t* event) const;
};
template <typename T> using FluidPtr = std::unique_ptr<T, FluidDelete>;

// FluidSynth's settings and a synthesizer with the sound font loaded, as both rendering and
// playback start. Throws AudioError when FluidSynth cannot make them or the font does not load.
class Synth
{
public:
    // configure sets what differs from FluidSynth's defaults before the synthesizer is made.
    Synth(const std::filesystem::path& soundFont,
          const std::function<void(_fluid_hashtable_t*)>& configure);

    _fluid_hashtable_t* Settings() const { return settings_.get(); }
    _fluid_synth_t* Engine() const { return engine_.get(); }

private:
    FluidPtr<_fluid_hashtable_t> settings_; // outlives the synthesizer made from it
    FluidPtr<_fluid_synth_t> engine_;
};

// Plays a song through a FluidSynth audio driver; a sequencer clocked by the synth's own output
// times the events, so the play position is the position heard. Pump() must be called regularly
// (a few times a second) while playing.
class SongPlayer
{
public:
    // Opens the first of outputs that opens (none given: AutomaticDrivers() at their default
    // devices). When none does, throws AudioOutputError naming each output tried and what
    // failed; AudioError when the synthesizer, the sequencer or the sound font fails.
    // settings: extra FluidSynth string settings (name, value).
    SongPlayer(const std::filesystem::path& soundFont, const std::vector<AudioOutput>& outputs,
               const std::vector<std::pair<std::string, std::string>>& settings = {});
    // One driver ("" for the automatic choice), at the device the settings name.
    SongPlayer(const std::filesystem::path& soundFont, const std::string& driver,
               const std::vector<std::pair<std::string, std::string>>& settings = {});
    ~SongPlayer();
    SongPlayer(const SongPlayer&) = delete;
    SongPlayer& operator=(const SongPlayer&) = delete;

    void SetSong(const MidiSong& song); // stops; the song must outlive its use here
    void SetSwitches(const TrackSwitches& switches);
    void Play();
    void Pause();
    void Stop(); // pauses and goes back to the start
    void Seek(double seconds);
    void Pump();
    bool Playing() const { return playing_; }
    double Position() const; // seconds
    bool AtEnd() const;
    // The output that opened.
    const AudioOutput& Output() const { return output_; }

private:
    static void OnEvent(unsigned int time, _fluid_event_t* event, _fluid_sequencer_t* seq,
                        void* data);
    void OpenOutput(const std::vector<AudioOutput>& tried);
    void Silence();
    void SendControllersBefore(double seconds);

    // Made in this order and freed in the reverse: the driver's thread stops before the
    // sequencer and the synthesizer it drives go.
    Synth synth_;
    FluidPtr<_fluid_sequencer_t> sequencer_;
    FluidPtr<_fluid_event_t> event_; // filled in and sent by Pump()
    FluidPtr<_fluid_audio_driver_t> driver_;
    short synthClient_ = -1;
    short ownClient_ = -1;
    const MidiSong* song_ = nullptr;
    std::vector<PlaybackEvent> events_;
    std::unique_ptr<std::atomic<bool>[]> audible_;
    std::size_t audibleCount_ = 0;
    std::size_t next_ = 0;       // first event not yet scheduled
    double startSeconds_ = 0;    // song position at startTick_
    unsigned int startTick_ = 0; // sequencer time (ms) when playing began
    double pausedAt_ = 0;
    std::atomic<bool> playing_ = false;
    AudioOutput output_;
    bool sdlAudio_ = false; // SDL2's audio was started for the sdl2 driver
};

} // namespace torvin
