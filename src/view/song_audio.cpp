#include "view/song_audio.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ebur128.h>
#include <fluidsynth.h>
#include <limits>
#include <mutex>
#include <sndfile.h>
#include <system_error>
#ifdef TORVIN_HAVE_SDL2
#include <SDL.h>
#endif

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

bool Audible(const TrackSwitches& switches, int track)
{
    return switches.Audible(static_cast<std::size_t>(track));
}

} // namespace

void FluidDelete::operator()(fluid_settings_t* settings) const
{
    delete_fluid_settings(settings);
}
void FluidDelete::operator()(fluid_synth_t* synth) const
{
    delete_fluid_synth(synth);
}
void FluidDelete::operator()(fluid_sequencer_t* sequencer) const
{
    delete_fluid_sequencer(sequencer);
}
void FluidDelete::operator()(fluid_audio_driver_t* driver) const
{
    delete_fluid_audio_driver(driver);
}
void FluidDelete::operator()(fluid_event_t* event) const
{
    delete_fluid_event(event);
}

Synth::Synth(const std::filesystem::path& soundFont,
             const std::function<void(fluid_settings_t*)>& configure)
    : settings_(new_fluid_settings())
{
    if (settings_ == nullptr)
        throw AudioError("the synthesizer could not be set up");
    configure(settings_.get());
    engine_.reset(new_fluid_synth(settings_.get()));
    if (engine_ == nullptr)
        throw AudioError("the synthesizer could not be set up");
    if (fluid_synth_sfload(engine_.get(), soundFont.c_str(), 1) == FLUID_FAILED)
        throw AudioError("the sound font " + soundFont.string() + " could not be loaded");
}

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

namespace {

// FluidSynth renders in blocks of this many frames; an event sent between two calls sounds from
// the start of the next block.
constexpr std::int64_t kSynthStep = 64;
// Frames rendered at a time when no event comes sooner: a multiple of kSynthStep.
constexpr int kChunk = 4096;

std::string Lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

struct Format
{
    const char* Extension;
    const char* Name;
    int Sndfile;
};

constexpr Format kFormats[] = {
    {".wav", "WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {".flac", "FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {".ogg", "Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
};

const Format* FormatOf(const std::filesystem::path& target)
{
    const std::string extension = Lowered(target.extension().string());
    for (const Format& format : kFormats) {
        if (extension == format.Extension)
            return &format;
    }
    return nullptr;
}

float FromDb(double db)
{
    return static_cast<float>(std::pow(10.0, db / 20.0));
}

std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The song's mix, a chunk at a time, every event sent at the synthesizer's step nearest its
// time: rendering stops there, so that the event sounds from that frame on.
class MixRenderer
{
public:
    MixRenderer(const MidiSong& song, const ExportOptions& options)
        : synth_(options.SoundFont,
                 [&](fluid_settings_t* settings) {
                     fluid_settings_setnum(settings, "synth.sample-rate", options.SampleRate);
                     // The voices of a dense song must not be cut short while rendering.
                     fluid_settings_setint(settings, "synth.polyphony", 1024);
                 }),
          events_(PlaybackEventsOf(song)), switches_(options.Switches), rate_(options.SampleRate),
          total_(static_cast<std::int64_t>(std::ceil((PlayTime(song) + kReleaseTail) * rate_)))
    {
        buffer_.resize(2 * kChunk);
    }

    // The next frames of the mix, interleaved stereo; empty at the end.
    std::span<const float> Next()
    {
        while (next_ < events_.size() && FrameOf(events_[next_]) <= frame_) {
            const PlaybackEvent& e = events_[next_++];
            const bool noteOn = (e.Status & 0xF0) == 0x90;
            if (!noteOn || Audible(switches_, e.Track))
                Send(synth_.Engine(), e);
        }
        std::int64_t end = std::min(total_, frame_ + kChunk);
        if (next_ < events_.size())
            end = std::min(end, FrameOf(events_[next_]));
        const int frames = static_cast<int>(end - frame_);
        if (frames <= 0)
            return {};
        if (fluid_synth_write_float(synth_.Engine(), frames, buffer_.data(), 0, 2, buffer_.data(),
                                    1, 2) != FLUID_OK)
            throw AudioError("the synthesizer failed to render");
        frame_ = end;
        return {buffer_.data(), static_cast<std::size_t>(2 * frames)};
    }

    double Done() const
    {
        return total_ > 0 ? static_cast<double>(frame_) / static_cast<double>(total_) : 1.0;
    }
    std::int64_t Frame() const { return frame_; }

private:
    std::int64_t FrameOf(const PlaybackEvent& e) const
    {
        const auto steps = std::llround(e.Seconds * rate_ / static_cast<double>(kSynthStep));
        return std::max<std::int64_t>(0, steps) * kSynthStep;
    }

    Synth synth_;
    std::vector<PlaybackEvent> events_;
    TrackSwitches switches_;
    double rate_;
    std::int64_t total_;
    std::int64_t frame_ = 0;
    std::size_t next_ = 0;
    std::vector<float> buffer_;
};

// Calls progress about once a second of audio with the fraction done, scaled into [from, to].
class Progress
{
public:
    Progress(const std::function<bool(double)>& progress, double sampleRate)
        : progress_(progress), every_(static_cast<std::int64_t>(sampleRate))
    {}
    bool Report(const MixRenderer& mix, double from, double to)
    {
        if (!progress_ || mix.Frame() - reported_ < every_)
            return true;
        reported_ = mix.Frame();
        return progress_(from + (to - from) * mix.Done());
    }
    void Restart() { reported_ = 0; }

private:
    const std::function<bool(double)>& progress_;
    std::int64_t every_;
    std::int64_t reported_ = 0;
};

// The gain that brings the raw mix to the chosen level; nothing when cancelled.
std::optional<float> MeasuredGain(const MidiSong& song, const ExportOptions& options,
                                  Progress& progress)
{
    MixRenderer mix(song, options);
    struct Meter
    {
        ebur128_state* State;
        ~Meter()
        {
            if (State != nullptr)
                ebur128_destroy(&State);
        }
    } meter{options.Level == ExportLevel::Loudness
                ? ebur128_init(2, static_cast<unsigned long>(options.SampleRate), EBUR128_MODE_I)
                : nullptr};
    if (options.Level == ExportLevel::Loudness && meter.State == nullptr)
        throw AudioError("the loudness meter could not be set up");
    float peak = 0;
    for (std::span<const float> chunk = mix.Next(); !chunk.empty(); chunk = mix.Next()) {
        if (meter.State != nullptr)
            ebur128_add_frames_float(meter.State, chunk.data(), chunk.size() / 2);
        else
            for (const float sample : chunk)
                peak = std::max(peak, std::abs(sample));
        if (!progress.Report(mix, 0, 0.5))
            return std::nullopt;
    }
    if (meter.State != nullptr) {
        double loudness = 0;
        // A silent song has no loudness: it keeps the fixed level.
        if (ebur128_loudness_global(meter.State, &loudness) != EBUR128_SUCCESS ||
            !std::isfinite(loudness))
            return kExportGain;
        return static_cast<float>(std::pow(10.0, (options.Target - loudness) / 20.0));
    }
    return peak > 0 ? FromDb(options.Target) / peak : kExportGain;
}

// The open temporary file: written, then closed and renamed into place, or removed.
class AudioFile
{
public:
    AudioFile(const std::filesystem::path& target, const Format& format, double sampleRate)
        : target_(target), temporary_(std::filesystem::path(target) += ".part"),
          pcm_((format.Sndfile & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG)
    {
        SF_INFO info{};
        info.samplerate = static_cast<int>(sampleRate);
        info.channels = 2;
        info.format = format.Sndfile;
        file_ = sf_open(temporary_.c_str(), SFM_WRITE, &info);
        if (file_ == nullptr)
            Fail(sf_strerror(nullptr));
    }
    ~AudioFile()
    {
        if (file_ != nullptr)
            sf_close(file_);
        if (!committed_) {
            std::error_code ignored;
            std::filesystem::remove(temporary_, ignored);
        }
    }
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Interleaved stereo within [-1, 1]: PCM gets it rounded to 16 bits here, so that every
    // format holds the same samples.
    void Write(std::span<const float> samples)
    {
        const auto frames = static_cast<sf_count_t>(samples.size() / 2);
        if (frames == 0)
            return;
        errno = 0;
        sf_count_t written = 0;
        if (pcm_) {
            pcm16_.resize(samples.size());
            for (std::size_t i = 0; i < samples.size(); ++i)
                pcm16_[i] =
                    static_cast<short>(std::lrint(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
            written = sf_writef_short(file_, pcm16_.data(), frames);
        } else {
            clamped_.resize(samples.size());
            for (std::size_t i = 0; i < samples.size(); ++i)
                clamped_[i] = std::clamp(samples[i], -1.0f, 1.0f);
            written = sf_writef_float(file_, clamped_.data(), frames);
        }
        if (written != frames) {
            // libsndfile's own words, and the system's when it says something else (its Vorbis
            // writer, for one, says only "Unspecified internal error" on a full disk).
            const int systemError = errno;
            std::string reason = sf_error(file_) != SF_ERR_NO_ERROR ? sf_strerror(file_) : "";
            if (systemError != 0 && reason.find(std::strerror(systemError)) == std::string::npos)
                reason += reason.empty() ? std::strerror(systemError)
                                         : std::string(" (") + std::strerror(systemError) + ")";
            if (reason.empty())
                reason = "the encoder took " + std::to_string(written) + " of " +
                         std::to_string(frames) + " frames and gave no reason";
            Fail(reason);
        }
    }

    void Commit()
    {
        const int closed = sf_close(file_);
        file_ = nullptr;
        if (closed != 0)
            Fail(sf_error_number(closed));
        std::error_code error;
        std::filesystem::rename(temporary_, target_, error);
        if (error)
            throw AudioError("exporting " + target_.string() + " failed: renaming " +
                             temporary_.filename().string() + " to " + target_.filename().string() +
                             ": " + error.message());
        committed_ = true;
    }

private:
    [[noreturn]] void Fail(const std::string& reason) const
    {
        throw AudioError("exporting " + target_.string() + " failed: " + reason);
    }

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    bool pcm_;
    SNDFILE* file_ = nullptr;
    bool committed_ = false;
    std::vector<short> pcm16_;
    std::vector<float> clamped_;
};

} // namespace

std::string ExportFormatName(const std::filesystem::path& target)
{
    const Format* format = FormatOf(target);
    return format != nullptr ? format->Name : "";
}

std::string ExportLevelProblem(ExportLevel level, double target)
{
    switch (level) {
    case ExportLevel::Fixed:
        return {};
    case ExportLevel::Peak:
        if (!(target >= kLowestPeakTarget && target <= 0))
            return "the peak target " + Number(target) + " dBFS is not between " +
                   Number(kLowestPeakTarget) + " and 0 dBFS";
        return {};
    case ExportLevel::Loudness:
        if (!(target >= kLowestLoudnessTarget && target <= kHighestLoudnessTarget))
            return "the loudness target " + Number(target) + " LUFS is not between " +
                   Number(kLowestLoudnessTarget) + " and " + Number(kHighestLoudnessTarget) +
                   " LUFS";
        return {};
    }
    return "unknown level";
}

bool ExportAudio(const MidiSong& song, const std::filesystem::path& target,
                 const ExportOptions& options, const std::function<bool(double)>& progress)
{
    const Format* format = FormatOf(target);
    if (format == nullptr)
        throw AudioError("exporting " + target.string() +
                         " failed: only .wav, .flac and .ogg are written");
    if (const std::string problem = ExportLevelProblem(options.Level, options.Target);
        !problem.empty())
        throw AudioError("exporting " + target.string() + " failed: " + problem);

    Progress report(progress, options.SampleRate);
    float gain = kExportGain;
    float ceiling = FromDb(kLimiterCeilingDb);
    const bool measured = options.Level != ExportLevel::Fixed;
    if (measured) {
        const std::optional<float> found = MeasuredGain(song, options, report);
        if (!found)
            return false;
        gain = *found;
        if (options.Level == ExportLevel::Peak)
            ceiling = std::max(ceiling, FromDb(options.Target));
        report.Restart();
    }

    MixRenderer mix(song, options);
    AudioFile file(target, *format, options.SampleRate);
    PeakLimiter limiter(options.SampleRate, ceiling);
    std::vector<float> scaled;
    std::vector<float> limited;
    for (std::span<const float> chunk = mix.Next(); !chunk.empty(); chunk = mix.Next()) {
        scaled.resize(chunk.size());
        std::transform(chunk.begin(), chunk.end(), scaled.begin(),
                       [gain](float sample) { return sample * gain; });
        limited.clear();
        limiter.Process(scaled, limited);
        file.Write(limited);
        if (!report.Report(mix, measured ? 0.5 : 0, 1))
            return false;
    }
    limited.clear();
    limiter.Finish(limited);
    file.Write(limited);
    file.Commit();
    if (progress)
        progress(1.0);
    return true;
}

PeakLimiter::PeakLimiter(double sampleRate, float ceiling)
    : ceiling_(ceiling),
      window_(std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(0.005 * sampleRate)))),
      release_(1.0 - std::exp(-1.0 / (0.2 * sampleRate))), delayed_(2 * window_),
      held_(window_, 1.0), heldSum_(static_cast<double>(window_))
{
    // Silence before the first frame fills the look-ahead, so that the first frames' gains are
    // averaged over what they need too; what comes out for it is dropped.
    std::vector<float> dropped;
    for (std::size_t i = 0; i < Latency(); ++i)
        Take(0, 0, dropped);
}

void PeakLimiter::Process(std::span<const float> in, std::vector<float>& out)
{
    out.reserve(out.size() + in.size());
    for (std::size_t i = 0; i + 1 < in.size(); i += 2)
        Take(in[i], in[i + 1], out);
}

void PeakLimiter::Finish(std::vector<float>& out)
{
    for (std::size_t i = 0; i < Latency(); ++i)
        Take(0, 0, out);
}

void PeakLimiter::Take(float left, float right, std::vector<float>& out)
{
    const std::int64_t frame = taken_++;
    const float peak = std::max(std::abs(left), std::abs(right));
    const float needed = peak > ceiling_ ? ceiling_ / peak : 1.0f;
    while (!needed_.empty() && needed_.back().second >= needed)
        needed_.pop_back();
    needed_.emplace_back(frame, needed);
    const std::size_t slot = static_cast<std::size_t>(frame) % window_;
    delayed_[2 * slot] = left;
    delayed_[2 * slot + 1] = right;

    // The frame that leaves now, and the least gain any frame of the look-ahead from it needs.
    const std::int64_t leaving = frame - static_cast<std::int64_t>(window_ - 1);
    if (leaving < 0)
        return;
    while (needed_.front().first < leaving)
        needed_.pop_front();
    // Held at that gain, easing back towards 1 once no frame needs it; then averaged over the
    // look-ahead, which still keeps every frame at or below the gain it needs.
    const double held =
        std::min<double>(needed_.front().second, lastHeld_ + (1.0 - lastHeld_) * release_);
    lastHeld_ = held;
    const std::size_t outSlot = static_cast<std::size_t>(leaving) % window_;
    heldSum_ += held - held_[outSlot];
    held_[outSlot] = held;
    if (leaving < static_cast<std::int64_t>(Latency()))
        return; // the silence before the first frame
    const auto gain = static_cast<float>(std::min(1.0, heldSum_ / static_cast<double>(window_)));
    out.push_back(delayed_[2 * outSlot] * gain);
    out.push_back(delayed_[2 * outSlot + 1] * gain);
}

namespace {

// FluidSynth says why a driver failed only in its log: while one opens, its errors are kept
// here instead of going to standard error.
std::mutex logScope;
std::mutex logLines;
std::string logged;

void KeepLogLine(int, const char* message, void*)
{
    const std::lock_guard lock(logLines);
    if (!logged.empty())
        logged += "; ";
    logged += message;
}

class LogCapture
{
public:
    LogCapture() : scope_(logScope)
    {
        {
            const std::lock_guard lock(logLines);
            logged.clear();
        }
        for (const int level : {FLUID_PANIC, FLUID_ERR})
            fluid_set_log_function(level, KeepLogLine, nullptr);
    }
    ~LogCapture()
    {
        for (const int level : {FLUID_PANIC, FLUID_ERR})
            fluid_set_log_function(level, fluid_default_log_function, nullptr);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string Take()
    {
        const std::lock_guard lock(logLines);
        std::string text;
        text.swap(logged);
        return text;
    }

private:
    std::lock_guard<std::mutex> scope_;
};

// SDL2's audio is the application's to start before FluidSynth's sdl2 driver can use it.
class SdlAudio
{
public:
    // Empty when it runs (or SDL2 is not built in, and the driver says so itself).
    static std::string Start()
    {
#ifdef TORVIN_HAVE_SDL2
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return std::string("SDL2's audio could not start: ") + SDL_GetError();
#endif
        return {};
    }
    // What SDL2 says of its last failure, as " (SDL2: ...)"; empty without SDL2 or a word.
    static std::string Why()
    {
#ifdef TORVIN_HAVE_SDL2
        const std::string error = SDL_GetError();
        if (!error.empty())
            return " (SDL2: " + error + ")";
#endif
        return {};
    }
    static void Stop()
    {
#ifdef TORVIN_HAVE_SDL2
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
#endif
    }
};

// The order of the automatic choice; drivers not named here come after them.
constexpr const char* kDriverOrder[] = {"pulseaudio", "pipewire",  "alsa",   "jack",
                                        "sdl2",       "portaudio", "oss",    "coreaudio",
                                        "wasapi",     "dsound",    "waveout"};

std::vector<std::string> OptionsOf(fluid_settings_t* settings, const char* name)
{
    std::vector<std::string> options;
    fluid_settings_foreach_option(
        settings, name, &options, [](void* data, const char*, const char* option) {
            static_cast<std::vector<std::string>*>(data)->push_back(option);
        });
    return options;
}

// Sets the driver and its device; "" when done, else why not.
std::string Choose(fluid_settings_t* settings, const AudioOutput& output)
{
    const std::vector<std::string> offered = OptionsOf(settings, "audio.driver");
    if (std::find(offered.begin(), offered.end(), output.Driver) == offered.end()) {
        std::string names;
        for (const std::string& name : offered)
            names += (names.empty() ? "" : ", ") + name;
        return "FluidSynth has no such driver here (it has " + names + ")";
    }
    if (fluid_settings_setstr(settings, "audio.driver", output.Driver.c_str()) != FLUID_OK)
        return "the driver cannot be set";
    const std::string device = DeviceSetting(output.Driver);
    if (!output.Device.empty() && !device.empty() &&
        fluid_settings_setstr(settings, device.c_str(), output.Device.c_str()) != FLUID_OK)
        return "the device cannot be set";
    return {};
}

std::string Described(const AudioOutput& output)
{
    return output.Device.empty() ? output.Driver : output.Driver + " (" + output.Device + ")";
}

std::vector<AudioOutput> Automatic()
{
    std::vector<AudioOutput> outputs;
    for (const std::string& driver : AutomaticDrivers())
        outputs.push_back({driver, {}});
    return outputs;
}

} // namespace

std::vector<std::string> AudioDrivers()
{
    const FluidPtr<fluid_settings_t> settings(new_fluid_settings());
    if (settings == nullptr)
        return {};
    return OptionsOf(settings.get(), "audio.driver");
}

std::vector<std::string> AutomaticDrivers()
{
    std::vector<std::string> offered = AudioDrivers();
    std::vector<std::string> ordered;
    for (const char* driver : kDriverOrder) {
        if (std::find(offered.begin(), offered.end(), driver) != offered.end())
            ordered.emplace_back(driver);
    }
    for (const std::string& driver : offered) {
        if (driver != "file" && std::find(ordered.begin(), ordered.end(), driver) == ordered.end())
            ordered.push_back(driver);
    }
    return ordered;
}

std::string DeviceSetting(const std::string& driver)
{
    if (driver == "file")
        return "audio.file.name";
    if (driver == "jack")
        return "audio.jack.server";
    const FluidPtr<fluid_settings_t> settings(new_fluid_settings());
    const std::string name = "audio." + driver + ".device";
    return settings != nullptr &&
                   fluid_settings_get_type(settings.get(), name.c_str()) == FLUID_STR_TYPE
               ? name
               : "";
}

std::vector<std::string> DeviceOptions(const std::string& driver)
{
    // SDL2 lists its devices only once its audio runs.
    const bool sdl = driver == "sdl2" && SdlAudio::Start().empty();
    std::vector<std::string> options;
    {
        const FluidPtr<fluid_settings_t> settings(new_fluid_settings());
        const std::string name = DeviceSetting(driver);
        if (settings != nullptr && !name.empty())
            options = OptionsOf(settings.get(), name.c_str());
    }
    if (sdl)
        SdlAudio::Stop();
    return options;
}

std::string TryAudioOutput(const AudioOutput& output)
{
    const FluidPtr<fluid_settings_t> settings(new_fluid_settings());
    if (settings == nullptr)
        return "the synthesizer could not be set up";
    if (std::string problem = Choose(settings.get(), output); !problem.empty())
        return problem;
    const bool sdl = output.Driver == "sdl2";
    if (sdl) {
        if (std::string problem = SdlAudio::Start(); !problem.empty())
            return problem;
    }
    std::string reason;
    {
        const FluidPtr<fluid_synth_t> synth(new_fluid_synth(settings.get()));
        if (synth == nullptr) {
            reason = "the synthesizer could not be set up";
        } else {
            LogCapture log;
            const FluidPtr<fluid_audio_driver_t> driver(
                new_fluid_audio_driver(settings.get(), synth.get()));
            if (driver == nullptr) {
                reason = log.Take();
                if (reason.empty())
                    reason = "it could not be opened";
                if (sdl)
                    reason += SdlAudio::Why();
            }
        }
    }
    if (sdl)
        SdlAudio::Stop();
    return reason;
}

SongPlayer::SongPlayer(const std::filesystem::path& soundFont, const std::string& driver,
                       const std::vector<std::pair<std::string, std::string>>& settings)
    : SongPlayer(soundFont,
                 driver.empty() ? std::vector<AudioOutput>{}
                                : std::vector<AudioOutput>{{driver, {}}},
                 settings)
{}

SongPlayer::SongPlayer(const std::filesystem::path& soundFont,
                       const std::vector<AudioOutput>& outputs,
                       const std::vector<std::pair<std::string, std::string>>& settings)
    : synth_(soundFont,
             [&](fluid_settings_t* made) {
                 for (const auto& [name, value] : settings)
                     fluid_settings_setstr(made, name.c_str(), value.c_str());
             }),
      // Clocked by the samples the synth renders, not by the system clock.
      sequencer_(new_fluid_sequencer2(0)), event_(new_fluid_event())
{
    if (sequencer_ == nullptr || event_ == nullptr)
        throw AudioError("the sequencer could not be set up");
    synthClient_ = fluid_sequencer_register_fluidsynth(sequencer_.get(), synth_.Engine());
    ownClient_ = fluid_sequencer_register_client(sequencer_.get(), "torvin-view",
                                                 &SongPlayer::OnEvent, this);
    if (synthClient_ == FLUID_FAILED || ownClient_ == FLUID_FAILED)
        throw AudioError("the sequencer could not be set up");
    fluid_event_set_source(event_.get(), -1);
    fluid_event_set_dest(event_.get(), ownClient_);
    OpenOutput(outputs.empty() ? Automatic() : outputs);
}

void SongPlayer::OpenOutput(const std::vector<AudioOutput>& tried)
{
    // The first output that opens; what failed for each of the others.
    std::vector<std::string> failures;
    for (const AudioOutput& output : tried) {
        std::string problem = Choose(synth_.Settings(), output);
        if (problem.empty() && output.Driver == "sdl2") {
            problem = SdlAudio::Start();
            sdlAudio_ = problem.empty();
        }
        if (problem.empty()) {
            LogCapture log;
            driver_.reset(new_fluid_audio_driver(synth_.Settings(), synth_.Engine()));
            if (driver_ == nullptr)
                problem = log.Take();
            if (driver_ == nullptr && problem.empty())
                problem = "it could not be opened";
            if (driver_ == nullptr && output.Driver == "sdl2")
                problem += SdlAudio::Why();
        }
        if (driver_ != nullptr) {
            output_ = output;
            return;
        }
        if (sdlAudio_) {
            SdlAudio::Stop();
            sdlAudio_ = false;
        }
        failures.push_back(Described(output) + ": " + problem);
    }
    std::string message = tried.size() == 1 ? "the audio output " : "no audio output opened: ";
    for (std::size_t i = 0; i < failures.size(); ++i)
        message += (i > 0 ? "; " : "") + failures[i];
    if (tried.empty())
        message = "FluidSynth offers no audio driver here";
    throw AudioOutputError(message);
}

SongPlayer::~SongPlayer()
{
    playing_ = false;
    // Before events_ and audible_ go: once the driver is deleted its thread has stopped, and no
    // callback comes.
    driver_.reset();
    if (sdlAudio_)
        SdlAudio::Stop();
}

// Runs on the audio driver's thread: FluidSynth calls a sequencer client's callback from the
// thread that renders the synthesizer ("synthesis context" in its documentation), which the
// synthesizer advances the sequencer from once fluid_sequencer_register_fluidsynth has bound
// them. It reads playing_ and audible_, which are atomic, and the PlaybackEvent of events_ that
// Pump() queued, which Silence() keeps alive for as long as it can be delivered.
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
    Send(self.synth_.Engine(), e);
}

void SongPlayer::SetSong(const MidiSong& song)
{
    Stop(); // no callback holds an event of the old events_ from here on (see Silence)
    song_ = &song;
    events_ = PlaybackEventsOf(song);
    audibleCount_ = song.Tracks.size();
    audible_ = std::make_unique<std::atomic<bool>[]>(audibleCount_);
    for (std::size_t i = 0; i < audibleCount_; ++i)
        audible_[i] = true;
    fluid_synth_system_reset(synth_.Engine());
}

void SongPlayer::SetSwitches(const TrackSwitches& switches)
{
    for (std::size_t i = 0; i < audibleCount_; ++i) {
        const bool audible = switches.Audible(i);
        if (audible_[i] && !audible && song_ != nullptr && song_->Tracks[i].Channel >= 0)
            fluid_synth_all_notes_off(synth_.Engine(), song_->Tracks[i].Channel);
        audible_[i] = audible;
    }
}

void SongPlayer::SendControllersBefore(double seconds)
{
    // Programs, controls and bends up to the position, so the sound there is the sound heard
    // when playing from the start.
    fluid_synth_system_reset(synth_.Engine());
    next_ = 0;
    for (; next_ < events_.size() && events_[next_].Seconds < seconds; ++next_) {
        const int kind = events_[next_].Status & 0xF0;
        if (kind != 0x80 && kind != 0x90)
            Send(synth_.Engine(), events_[next_]);
    }
}

void SongPlayer::Play()
{
    if (playing_ || song_ == nullptr)
        return;
    SendControllersBefore(pausedAt_);
    startSeconds_ = pausedAt_;
    startTick_ = fluid_sequencer_get_tick(sequencer_.get());
    playing_ = true;
    Pump();
}

// The hand-off between the two threads rests on FluidSynth's sequencer lock: from 2.2.0 on
// (Debian 12 has 2.3.1), fluid_sequencer_process delivers due events to the callbacks while it
// holds the sequencer's mutex, and fluid_sequencer_send_at and fluid_sequencer_remove_events take
// the same mutex. So once remove_events returns, no OnEvent is running and none will come with
// an event queued before it: after Stop() or Pause(), SetSong may replace events_ and audible_.
// FluidSynth's documentation does not state this lock; its sequencer (fluid_seq.c) does. The
// fluid_synth_ calls from both threads are safe by the synthesizer's own lock, which its
// documented setting synth.threadsafe-api keeps on by default.
void SongPlayer::Silence()
{
    fluid_sequencer_remove_events(sequencer_.get(), -1, ownClient_, -1);
    fluid_synth_all_notes_off(synth_.Engine(), -1);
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
    for (; next_ < events_.size() && events_[next_].Seconds < until; ++next_) {
        const double offset = std::max(0.0, events_[next_].Seconds - startSeconds_);
        // The queue keeps a copy of the event, and in it a pointer into events_ (see Silence).
        fluid_event_timer(event_.get(), &events_[next_]);
        fluid_sequencer_send_at(sequencer_.get(), event_.get(),
                                startTick_ + static_cast<unsigned int>(std::lround(offset * 1000)),
                                1);
    }
    if (AtEnd()) {
        playing_ = false;
        pausedAt_ = 0;
    }
}

double SongPlayer::Position() const
{
    if (!playing_)
        return pausedAt_;
    return startSeconds_ + (fluid_sequencer_get_tick(sequencer_.get()) - startTick_) / 1000.0;
}

bool SongPlayer::AtEnd() const
{
    return song_ != nullptr && next_ >= events_.size() && Position() > PlayTime(*song_) + 0.5;
}

} // namespace torvin
