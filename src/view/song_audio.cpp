#include "view/song_audio.h"

#include <algorithm>
#include <cmath>
#include <fluidsynth.h>
#include <sndfile.h>
#include <system_error>

namespace torvin {

namespace {

// Order of messages at one time: note-offs, then the rest, then note-ons.
int RankOf(const PlaybackEvent& e)
{
    const int kind = e.Status & 0xF0;
    if (kind == 0x80)
        return 0;
    return kind == 0x90 ? 2 : 1;
}

void Send(fluid_synth_t* synth, const PlaybackEvent& e)
{
    const int channel = e.Status & 0x0F;
    switch (e.Status & 0xF0) {
    case 0x80:
        fluid_synth_noteoff(synth, channel, e.Data1);
        break;
    case 0x90:
        fluid_synth_noteon(synth, channel, e.Data1, e.Data2);
        break;
    case 0xA0:
        fluid_synth_key_pressure(synth, channel, e.Data1, e.Data2);
        break;
    case 0xB0:
        fluid_synth_cc(synth, channel, e.Data1, e.Data2);
        break;
    case 0xC0:
        fluid_synth_program_change(synth, channel, e.Data1);
        break;
    case 0xD0:
        fluid_synth_channel_pressure(synth, channel, e.Data1);
        break;
    case 0xE0:
        fluid_synth_pitch_bend(synth, channel, e.Data1 | (e.Data2 << 7));
        break;
    default:
        break;
    }
}

// FluidSynth objects, freed in the reverse order of making.
struct Synth
{
    fluid_settings_t* Settings = nullptr;
    fluid_synth_t* Engine = nullptr;

    Synth(const std::filesystem::path& soundFont, double sampleRate)
    {
        Settings = new_fluid_settings();
        if (Settings == nullptr)
            throw AudioError("the synthesizer could not be set up");
        fluid_settings_setnum(Settings, "synth.sample-rate", sampleRate);
        // The voices of a dense song must not be cut short while rendering.
        fluid_settings_setint(Settings, "synth.polyphony", 1024);
        Engine = new_fluid_synth(Settings);
        if (Engine == nullptr) {
            delete_fluid_settings(Settings);
            throw AudioError("the synthesizer could not be set up");
        }
        if (fluid_synth_sfload(Engine, soundFont.c_str(), 1) == FLUID_FAILED) {
            delete_fluid_synth(Engine);
            delete_fluid_settings(Settings);
            throw AudioError("the sound font " + soundFont.string() + " could not be loaded");
        }
    }
    ~Synth()
    {
        delete_fluid_synth(Engine);
        delete_fluid_settings(Settings);
    }
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;
};

bool Audible(const TrackSwitches& switches, int track)
{
    return switches.Audible(static_cast<std::size_t>(track));
}

} // namespace

std::vector<PlaybackEvent> PlaybackEventsOf(const MidiSong& song)
{
    struct Timed
    {
        std::int64_t Tick;
        PlaybackEvent Event;
    };
    std::vector<Timed> timed;
    for (std::size_t t = 0; t < song.Tracks.size(); ++t) {
        const int track = static_cast<int>(t);
        for (const SongNote& n : song.Tracks[t].Notes) {
            timed.push_back(
                {n.Start,
                 {0, track, static_cast<std::uint8_t>(0x90 | n.Channel), n.Key, n.Velocity}});
            timed.push_back({n.Start + n.Duration,
                             {0, track, static_cast<std::uint8_t>(0x80 | n.Channel), n.Key, 0}});
        }
        for (const SongMessage& m : song.Tracks[t].Messages)
            timed.push_back({m.Time, {0, track, m.Status, m.Data1, m.Data2}});
    }
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) {
        return a.Tick != b.Tick ? a.Tick < b.Tick : RankOf(a.Event) < RankOf(b.Event);
    });
    // Seconds by one walk over the tempo map rather than a search per event.
    std::vector<PlaybackEvent> events;
    events.reserve(timed.size());
    std::size_t tempo = 0;
    double tempoSeconds = 0;
    for (const Timed& t : timed) {
        while (tempo + 1 < song.Tempos.size() && song.Tempos[tempo + 1].Time <= t.Tick) {
            tempoSeconds +=
                static_cast<double>(song.Tempos[tempo + 1].Time - song.Tempos[tempo].Time) *
                song.Tempos[tempo].MicrosecondsPerQuarter / 1e6 / song.Division;
            ++tempo;
        }
        PlaybackEvent e = t.Event;
        e.Seconds = tempoSeconds + static_cast<double>(t.Tick - song.Tempos[tempo].Time) *
                                       song.Tempos[tempo].MicrosecondsPerQuarter / 1e6 /
                                       song.Division;
        events.push_back(e);
    }
    return events;
}

bool TrackSwitches::Audible(std::size_t track) const
{
    const bool anySolo = std::find(Soloed.begin(), Soloed.end(), true) != Soloed.end();
    if (anySolo)
        return track < Soloed.size() && Soloed[track];
    return track >= Muted.size() || !Muted[track];
}

std::vector<std::filesystem::path> SystemSoundFonts()
{
    return {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
            "/usr/share/sounds/sf2/TimGM6mb.sf2"};
}

std::optional<std::filesystem::path> FindSoundFont(const std::filesystem::path& chosen,
                                                   const std::vector<std::filesystem::path>& system)
{
    std::error_code error;
    if (!chosen.empty() && std::filesystem::is_regular_file(chosen, error))
        return chosen;
    for (const auto& path : system) {
        if (std::filesystem::is_regular_file(path, error))
            return path;
    }
    return std::nullopt;
}

double PlayTime(const MidiSong& song)
{
    return song.SecondsAt(song.EndTime);
}

bool ExportAudio(const MidiSong& song, const std::filesystem::path& target,
                 const ExportOptions& options, const std::function<bool(double)>& progress)
{
    std::string extension = target.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    int format = 0;
    if (extension == ".wav")
        format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    else if (extension == ".flac")
        format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    else
        throw AudioError("exporting " + target.string() + ": only .wav and .flac are written");

    Synth synth(options.SoundFont, options.SampleRate);
    const std::vector<PlaybackEvent> events = PlaybackEventsOf(song);
    const double total = PlayTime(song) + kReleaseTail;
    const auto totalFrames = static_cast<std::int64_t>(std::ceil(total * options.SampleRate));

    // Beside the target, so the rename at the end stays on one file system.
    std::filesystem::path temporary = target;
    temporary += ".part";
    SF_INFO info{};
    info.samplerate = static_cast<int>(options.SampleRate);
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open(temporary.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        throw AudioError("writing " + temporary.string() + " failed: " + sf_strerror(nullptr));
    struct Cleanup
    {
        SNDFILE*& File;
        const std::filesystem::path& Path;
        bool Done = false;
        ~Cleanup()
        {
            if (File != nullptr)
                sf_close(File);
            if (!Done) {
                std::error_code ignored;
                std::filesystem::remove(Path, ignored);
            }
        }
    } cleanup{file, temporary};

    constexpr int kBlock = 512;
    std::vector<float> buffer(2 * kBlock);
    std::size_t next = 0;
    std::int64_t frame = 0;
    std::int64_t reported = 0;
    while (frame < totalFrames) {
        // Events are sent at the start of the block they fall in: at most 12 ms early.
        const double blockEnd = static_cast<double>(frame + kBlock) / options.SampleRate;
        while (next < events.size() && events[next].Seconds < blockEnd) {
            const PlaybackEvent& e = events[next++];
            const bool noteOn = (e.Status & 0xF0) == 0x90;
            if (!noteOn || Audible(options.Switches, e.Track))
                Send(synth.Engine, e);
        }
        const int frames = static_cast<int>(std::min<std::int64_t>(kBlock, totalFrames - frame));
        if (fluid_synth_write_float(synth.Engine, frames, buffer.data(), 0, 2, buffer.data(), 1,
                                    2) != FLUID_OK)
            throw AudioError("rendering " + target.string() + " failed");
        if (sf_writef_float(file, buffer.data(), frames) != frames)
            throw AudioError("writing " + temporary.string() + " failed: " + sf_strerror(file));
        frame += frames;
        if (progress && frame - reported >= static_cast<std::int64_t>(options.SampleRate)) {
            reported = frame;
            if (!progress(static_cast<double>(frame) / static_cast<double>(totalFrames)))
                return false;
        }
    }
    const int closed = sf_close(file);
    file = nullptr;
    if (closed != 0)
        throw AudioError("writing " + temporary.string() + " failed: " + sf_error_number(closed));
    std::error_code error;
    std::filesystem::rename(temporary, target, error);
    if (error)
        throw AudioError("renaming " + temporary.string() + " to " + target.string() +
                         " failed: " + error.message());
    cleanup.Done = true;
    if (progress)
        progress(1.0);
    return true;
}

SongPlayer::SongPlayer(const std::filesystem::path& soundFont, const std::string& driver,
                       const std::vector<std::pair<std::string, std::string>>& settings)
{
    settings_ = new_fluid_settings();
    if (settings_ == nullptr)
        throw AudioError("the synthesizer could not be set up");
    if (!driver.empty())
        fluid_settings_setstr(settings_, "audio.driver", driver.c_str());
    for (const auto& [name, value] : settings)
        fluid_settings_setstr(settings_, name.c_str(), value.c_str());
    synth_ = new_fluid_synth(settings_);
    if (synth_ == nullptr) {
        delete_fluid_settings(settings_);
        throw AudioError("the synthesizer could not be set up");
    }
    if (fluid_synth_sfload(synth_, soundFont.c_str(), 1) == FLUID_FAILED) {
        delete_fluid_synth(synth_);
        delete_fluid_settings(settings_);
        throw AudioError("the sound font " + soundFont.string() + " could not be loaded");
    }
    // Clocked by the samples the synth renders, not by the system clock.
    sequencer_ = new_fluid_sequencer2(0);
    synthClient_ = fluid_sequencer_register_fluidsynth(sequencer_, synth_);
    ownClient_ =
        fluid_sequencer_register_client(sequencer_, "torvin-view", &SongPlayer::OnEvent, this);
    driver_ = new_fluid_audio_driver(settings_, synth_);
    if (driver_ == nullptr) {
        delete_fluid_sequencer(sequencer_);
        delete_fluid_synth(synth_);
        delete_fluid_settings(settings_);
        throw AudioError("the audio output \"" + driver + "\" could not be opened");
    }
}

SongPlayer::~SongPlayer()
{
    playing_ = false;
    delete_fluid_audio_driver(driver_);
    delete_fluid_sequencer(sequencer_);
    delete_fluid_synth(synth_);
    delete_fluid_settings(settings_);
}

void SongPlayer::OnEvent(unsigned int, fluid_event_t* event, fluid_sequencer_t*, void* data)
{
    // The sequencer also calls with other events, such as its own unregistering.
    if (fluid_event_get_type(event) != FLUID_SEQ_TIMER)
        return;
    auto& self = *static_cast<SongPlayer*>(data);
    const auto& e = *static_cast<const PlaybackEvent*>(fluid_event_get_data(event));
    const bool noteOn = (e.Status & 0xF0) == 0x90;
    if (noteOn && (!self.playing_ || !self.audible_[static_cast<std::size_t>(e.Track)]))
        return;
    Send(self.synth_, e);
}

void SongPlayer::SetSong(const MidiSong& song)
{
    Stop();
    song_ = &song;
    events_ = PlaybackEventsOf(song);
    audibleCount_ = song.Tracks.size();
    audible_ = std::make_unique<std::atomic<bool>[]>(audibleCount_);
    for (std::size_t i = 0; i < audibleCount_; ++i)
        audible_[i] = true;
    fluid_synth_system_reset(synth_);
}

void SongPlayer::SetSwitches(const TrackSwitches& switches)
{
    for (std::size_t i = 0; i < audibleCount_; ++i) {
        const bool audible = switches.Audible(i);
        if (audible_[i] && !audible && song_ != nullptr && song_->Tracks[i].Channel >= 0)
            fluid_synth_all_notes_off(synth_, song_->Tracks[i].Channel);
        audible_[i] = audible;
    }
}

void SongPlayer::SendControllersBefore(double seconds)
{
    // Programs, controls and bends up to the position, so the sound there is the sound heard
    // when playing from the start.
    fluid_synth_system_reset(synth_);
    next_ = 0;
    for (; next_ < events_.size() && events_[next_].Seconds < seconds; ++next_) {
        const int kind = events_[next_].Status & 0xF0;
        if (kind != 0x80 && kind != 0x90)
            Send(synth_, events_[next_]);
    }
}

void SongPlayer::Play()
{
    if (playing_ || song_ == nullptr)
        return;
    SendControllersBefore(pausedAt_);
    startSeconds_ = pausedAt_;
    startTick_ = fluid_sequencer_get_tick(sequencer_);
    playing_ = true;
    Pump();
}

void SongPlayer::Silence()
{
    fluid_sequencer_remove_events(sequencer_, -1, ownClient_, -1);
    fluid_synth_all_notes_off(synth_, -1);
}

void SongPlayer::Pause()
{
    if (!playing_)
        return;
    pausedAt_ = Position();
    playing_ = false;
    Silence();
}

void SongPlayer::Stop()
{
    playing_ = false;
    Silence();
    pausedAt_ = 0;
}

void SongPlayer::Seek(double seconds)
{
    const bool wasPlaying = playing_;
    if (wasPlaying) {
        playing_ = false;
        Silence();
    }
    pausedAt_ = std::max(0.0, seconds);
    if (wasPlaying)
        Play();
}

void SongPlayer::Pump()
{
    if (!playing_)
        return;
    // Two seconds ahead: enough for a GUI thread that is busy for a while.
    const double until = Position() + 2.0;
    fluid_event_t* event = new_fluid_event();
    fluid_event_set_source(event, -1);
    fluid_event_set_dest(event, ownClient_);
    for (; next_ < events_.size() && events_[next_].Seconds < until; ++next_) {
        const double offset = std::max(0.0, events_[next_].Seconds - startSeconds_);
        fluid_event_timer(event, &events_[next_]);
        fluid_sequencer_send_at(sequencer_, event,
                                startTick_ + static_cast<unsigned int>(std::lround(offset * 1000)),
                                1);
    }
    delete_fluid_event(event);
    if (AtEnd()) {
        playing_ = false;
        pausedAt_ = 0;
    }
}

double SongPlayer::Position() const
{
    if (!playing_)
        return pausedAt_;
    return startSeconds_ + (fluid_sequencer_get_tick(sequencer_) - startTick_) / 1000.0;
}

bool SongPlayer::AtEnd() const
{
    return song_ != nullptr && next_ >= events_.size() && Position() > PlayTime(*song_) + 0.5;
}

} // namespace torvin
