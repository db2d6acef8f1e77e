// The sound of a song through FluidSynth: the events in playing order, playback through an
// audio driver, and rendering the whole song into a WAV or FLAC file. No Qt here, so the tests
// drive it directly.
#pragma once

#include "midi/midi_song.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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

struct ExportOptions
{
    std::filesystem::path SoundFont;
    double SampleRate = 44100;
    TrackSwitches Switches;
};

// Renders the song offline and writes it to target (".wav" or ".flac", 16-bit stereo) under a
// temporary name, renamed into place at the end. progress gets 0 to 1 now and then and returns
// false to cancel. Returns false when cancelled; throws AudioError on failure. Either way no
// file is left behind but a complete one.
bool ExportAudio(const MidiSong& song, const std::filesystem::path& target,
                 const ExportOptions& options, const std::function<bool(double)>& progress);

// Plays a song through a FluidSynth audio driver ("pulseaudio", "alsa", "file", ...; "" for
// FluidSynth's default); a
// sequencer clocked by the synth's own output times the events, so the play position is the
// position heard. Pump() must be called regularly (a few times a second) while playing.
class SongPlayer
{
public:
    // settings: extra FluidSynth string settings (name, value), e.g. the file driver's name.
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

private:
    static void OnEvent(unsigned int time, _fluid_event_t* event, _fluid_sequencer_t* seq,
                        void* data);
    void Silence();
    void SendControllersBefore(double seconds);

    _fluid_hashtable_t* settings_ = nullptr;
    _fluid_synth_t* synth_ = nullptr;
    _fluid_sequencer_t* sequencer_ = nullptr;
    _fluid_audio_driver_t* driver_ = nullptr;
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
};

} // namespace torvin
