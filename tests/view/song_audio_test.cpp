// The viewer's sound without a window: the events in playing order with their times in seconds
// through tempo changes, mute and solo, the sound font search, the export to a file (its level,
// its timing and its formats, beside fluidsynth's own render of the same MIDI file), and the
// audio outputs playback opens.
#include "view/song_audio.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ebur128.h>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sndfile.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace torvin {
namespace {

MidiSong TwoTrackSong()
{
    MidiSong song;
    song.Division = 96;
    // 120 beats per minute, then 60 from tick 192 on.
    song.Tempos = {{0, 500000}, {192, 1000000}};
    song.TimeSignatures = {{0, 4, 4}};
    SongTrack first;
    first.Number = 1;
    first.Notes = {{0, 96, 60, 100, 0}, {96, 192, 62, 90, 0}};
    first.Messages = {{96, 0xB0, 7, 100}};
    SongTrack second;
    second.Number = 2;
    second.Notes = {{192, 96, 36, 80, 9}};
    second.Messages = {{0, 0xC9, 0, 0}};
    song.Tracks = {first, second};
    song.EndTime = 288;
    return song;
}

TEST(SongAudio, EventsInPlayingOrderWithSeconds)
{
    const auto events = PlaybackEventsOf(TwoTrackSong());
    struct Expected
    {
        double seconds;
        int track;
        std::uint8_t status;
        std::uint8_t key;
    };
    // At one time: note-offs, then other messages, then note-ons.
    const Expected expected[] = {{0.0, 1, 0xC9, 0},  {0.0, 0, 0x90, 60}, {0.5, 0, 0x80, 60},
                                 {0.5, 0, 0xB0, 7},  {0.5, 0, 0x90, 62}, {1.0, 1, 0x99, 36},
                                 {2.0, 0, 0x80, 62}, {2.0, 1, 0x89, 36}};
    ASSERT_EQ(events.size(), std::size(expected));
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(events[i].Seconds, expected[i].seconds);
        EXPECT_EQ(events[i].Track, expected[i].track);
        EXPECT_EQ(events[i].Status, expected[i].status);
        EXPECT_EQ(events[i].Data1, expected[i].key);
    }
    EXPECT_DOUBLE_EQ(PlayTime(TwoTrackSong()), 2.0);
}

TEST(SongAudio, MuteAndSolo)
{
    struct Case
    {
        std::vector<bool> muted, soloed, audible;
    };
    const Case cases[] = {
        {{}, {}, {true, true, true}},
        {{false, true, false}, {}, {true, false, true}},
        {{}, {false, false, true}, {false, false, true}},
        // A soloed track plays even when muted; solo wins over mute elsewhere.
        {{true, true, true}, {true, false, false}, {true, false, false}},
    };
    for (const auto& c : cases) {
        const TrackSwitches switches{c.muted, c.soloed};
        for (std::size_t t = 0; t < c.audible.size(); ++t) {
            SCOPED_TRACE(t);
            EXPECT_EQ(switches.Audible(t), c.audible[t]);
        }
    }
}

TEST(SongAudio, SoundFontSearch)
{
    const auto found = FindSoundFont();
    ASSERT_TRUE(found.has_value()) << "no General MIDI sound font installed";
    EXPECT_EQ(FindSoundFont("no/such/font.sf2"), found);
    EXPECT_EQ(FindSoundFont(*found), found);
    EXPECT_EQ(FindSoundFont({}, {"no/such/font.sf2", *found}), found);
    EXPECT_EQ(FindSoundFont(*found, {}), found);
    EXPECT_EQ(FindSoundFont({}, {}), std::nullopt);
    EXPECT_EQ(FindSoundFont("no/such/font.sf2", {"nor/this.sf2"}), std::nullopt);
}

class ExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("torvin-export-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        const auto font = FindSoundFont();
        ASSERT_TRUE(font.has_value());
        options_.SoundFont = *font;
        options_.SampleRate = 22050;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path dir_;
    ExportOptions options_;
};

TEST_F(ExportTest, WritesTheWholeSongWithItsTail)
{
    std::vector<double> reported;
    ASSERT_TRUE(ExportAudio(TwoTrackSong(), dir_ / "song.flac", options_, [&](double fraction) {
        reported.push_back(fraction);
        return true;
    }));
    EXPECT_EQ(Files(), std::vector<std::string>{"song.flac"});
    ASSERT_FALSE(reported.empty());
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_DOUBLE_EQ(reported.back(), 1.0);
    SF_INFO info{};
    SNDFILE* file = sf_open((dir_ / "song.flac").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    EXPECT_EQ(info.channels, 2);
    EXPECT_NEAR(static_cast<double>(info.frames) / info.samplerate, 2.0 + kReleaseTail, 0.05);
}

TEST_F(ExportTest, CancelledOrFailedLeavesNoFile)
{
    int calls = 0;
    EXPECT_FALSE(ExportAudio(TwoTrackSong(), dir_ / "cancelled.wav", options_,
                             [&](double) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(Files().empty());
    // A directory where the file should go: the rename at the end fails.
    std::filesystem::create_directories(dir_ / "taken.wav" / "inside");
    EXPECT_THROW(ExportAudio(TwoTrackSong(), dir_ / "taken.wav", options_, {}), AudioError);
    EXPECT_EQ(Files(), std::vector<std::string>{"taken.wav"});
    EXPECT_THROW(ExportAudio(TwoTrackSong(), dir_ / "no" / "dir.wav", options_, {}), AudioError);
    EXPECT_THROW(ExportAudio(TwoTrackSong(), dir_ / "song.mp3", options_, {}), AudioError);
    options_.SoundFont = dir_ / "missing.sf2";
    EXPECT_THROW(ExportAudio(TwoTrackSong(), dir_ / "song.wav", options_, {}), AudioError);
    EXPECT_EQ(Files(), std::vector<std::string>{"taken.wav"});
}

// A MIDI file of format 0: channel messages at their ticks, 96 ticks a quarter at 120 beats a
// minute, so that a quarter lasts exactly half a second.
struct Message
{
    std::int64_t Tick;
    std::uint8_t Status, Data1, Data2;
};

std::vector<std::uint8_t> MidiFileOf(std::vector<Message> messages)
{
    std::stable_sort(messages.begin(), messages.end(),
                     [](const Message& a, const Message& b) { return a.Tick < b.Tick; });
    std::vector<std::uint8_t> track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    std::int64_t at = 0;
    for (const Message& m : messages) {
        std::uint64_t delta = static_cast<std::uint64_t>(m.Tick - at);
        at = m.Tick;
        std::uint8_t groups[10];
        int count = 0;
        do {
            groups[count++] = static_cast<std::uint8_t>(delta & 0x7F);
            delta >>= 7;
        } while (delta != 0);
        while (count-- > 0)
            track.push_back(static_cast<std::uint8_t>(groups[count] | (count > 0 ? 0x80 : 0)));
        track.push_back(m.Status);
        track.push_back(m.Data1);
        const int kind = m.Status & 0xF0;
        if (kind != 0xC0 && kind != 0xD0)
            track.push_back(m.Data2);
    }
    for (const int b : {0x00, 0xFF, 0x2F, 0x00})
        track.push_back(static_cast<std::uint8_t>(b));
    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0,  0,   0,   6,   0,
                                      0,   0,   1,   0,   96, 'M', 'T', 'r', 'k'};
    for (const int shift : {24, 16, 8, 0})
        file.push_back(static_cast<std::uint8_t>(track.size() >> shift));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

// All 16 channels of General MIDI at full volume and velocity, four-note chords (drums: five
// pieces) on every eighth: far louder than the synthesizer's range.
std::vector<std::uint8_t> DenseSong(int seconds)
{
    const std::uint8_t programs[16] = {30, 61, 48, 19, 62, 29, 56, 81,
                                       16, 0,  38, 50, 65, 87, 24, 57};
    constexpr std::array<int, 4> kSteps = {0, 5, 7, 3}; // the chord roots above the lowest
    std::vector<Message> messages;
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        if (channel != 9)
            messages.push_back(
                {0, static_cast<std::uint8_t>(0xC0 | channel), programs[channel], 0});
        messages.push_back({0, static_cast<std::uint8_t>(0xB0 | channel), 7, 127});
        messages.push_back({0, static_cast<std::uint8_t>(0xB0 | channel), 11, 127});
        for (int eighth = 0; eighth < seconds * 4; ++eighth) {
            const std::int64_t tick = eighth * 48;
            std::vector<int> keys = {36, 38, 42, 49, 57};
            if (channel != 9) {
                const int root =
                    36 + (channel % 4) * 12 + kSteps[static_cast<std::size_t>(eighth / 8 % 4)];
                keys = {root, root + 4, root + 7, root + 12};
            }
            for (const int key : keys) {
                const auto k = static_cast<std::uint8_t>(key);
                messages.push_back({tick, static_cast<std::uint8_t>(0x90 | channel), k, 127});
                messages.push_back({tick + 44, static_cast<std::uint8_t>(0x80 | channel), k, 0});
            }
        }
    }
    return MidiFileOf(messages);
}

// A wood block every half second from 0.5 s on: 22050 frames apart at 44.1 kHz, which falls on
// every even frame of FluidSynth's 64-frame step in turn.
constexpr int kClicks = 40;
std::vector<std::uint8_t> ClickTrack()
{
    std::vector<Message> messages = {{0, 0xB9, 7, 127}};
    for (int i = 0; i < kClicks; ++i) {
        messages.push_back({96 + i * 96, 0x99, 76, 127});
        messages.push_back({96 + i * 96 + 10, 0x89, 76, 0});
    }
    return MidiFileOf(messages);
}

struct Pcm
{
    int Rate = 0;
    int Channels = 0;
    int Format = 0;
    std::vector<short> Samples; // interleaved
};

Pcm ReadPcm(const std::filesystem::path& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    Pcm pcm;
    if (file == nullptr)
        return pcm;
    pcm.Rate = info.samplerate;
    pcm.Channels = info.channels;
    pcm.Format = info.format;
    pcm.Samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    pcm.Samples.resize(
        static_cast<std::size_t>(sf_readf_short(file, pcm.Samples.data(), info.frames)) *
        static_cast<std::size_t>(info.channels));
    sf_close(file);
    return pcm;
}

// Steps between neighbouring samples of a channel of more than half the 16-bit range: what a
// mix that wraps around is full of.
long FullRangeJumps(const Pcm& pcm)
{
    long jumps = 0;
    for (std::size_t i = static_cast<std::size_t>(pcm.Channels); i < pcm.Samples.size(); ++i) {
        if (std::abs(pcm.Samples[i] - pcm.Samples[i - static_cast<std::size_t>(pcm.Channels)]) >
            32768)
            ++jumps;
    }
    return jumps;
}

double PeakDb(const Pcm& pcm)
{
    int peak = 0;
    for (const short sample : pcm.Samples)
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
    return 20 * std::log10(std::max(peak, 1) / 32768.0);
}

// Where each click starts (its first sample above a quarter of its own peak) less its time,
// in seconds.
std::vector<double> OnsetErrors(const Pcm& pcm)
{
    std::vector<double> errors;
    const auto levelAt = [&](long frame) {
        int level = 0;
        for (int c = 0; c < pcm.Channels; ++c)
            level = std::max(level,
                             std::abs(static_cast<int>(
                                 pcm.Samples[static_cast<std::size_t>(frame * pcm.Channels + c)])));
        return level;
    };
    const long frames = static_cast<long>(pcm.Samples.size()) / std::max(1, pcm.Channels);
    for (int k = 0; k < kClicks; ++k) {
        const double time = 0.5 + 0.5 * k;
        const long from = std::lround((time - 0.1) * pcm.Rate);
        const long to = std::min(frames, std::lround((time + 0.1) * pcm.Rate));
        int peak = 0;
        for (long i = from; i < to; ++i)
            peak = std::max(peak, levelAt(i));
        for (long i = from; i < to && peak > 0; ++i) {
            if (levelAt(i) > peak / 4) {
                errors.push_back(static_cast<double>(i) / pcm.Rate - time);
                break;
            }
        }
    }
    return errors;
}

double Spread(const std::vector<double>& values)
{
    const auto [least, most] = std::minmax_element(values.begin(), values.end());
    return *most - *least;
}

class RenderTest : public ExportTest
{
protected:
    void SetUp() override
    {
        ExportTest::SetUp();
        options_.SampleRate = 44100; // fluidsynth's own
    }

    std::filesystem::path Write(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        const auto path = dir_ / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // fluidsynth's own render of the file (fluidsynth -F), with the same sound font.
    Pcm FluidsynthRender(const std::filesystem::path& midi)
    {
        const auto wav = dir_ / (midi.stem().string() + "-fluidsynth.wav");
        const std::string command = "fluidsynth -q -n -i -r 44100 -F '" + wav.string() + "' '" +
                                    options_.SoundFont.string() + "' '" + midi.string() + "' > '" +
                                    (dir_ / "fluidsynth.log").string() + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0)
            << command << " failed: is fluidsynth installed (scripts/install-deps.sh)?";
        return ReadPcm(wav);
    }

    Pcm Exported(const std::vector<std::uint8_t>& midi, const std::string& name)
    {
        EXPECT_TRUE(ExportAudio(ReadMidiSong(midi), dir_ / name, options_, {}));
        return ReadPcm(dir_ / name);
    }
};

// A song far too loud for 16 bits: limited, not wrapped; FLAC takes it and decodes to exactly
// the samples of the WAV.
TEST_F(RenderTest, ALoudDenseSongIsLimitedNotWrapped)
{
    const auto midi = DenseSong(8);
    const Pcm ours = Exported(midi, "dense.wav");
    const Pcm theirs = FluidsynthRender(Write("dense.mid", midi));
    ASSERT_FALSE(ours.Samples.empty());
    ASSERT_FALSE(theirs.Samples.empty());
    std::printf("dense song: %ld full-range jumps, peak %.2f dBFS; fluidsynth -F: %ld, %.2f dBFS\n",
                FullRangeJumps(ours), PeakDb(ours), FullRangeJumps(theirs), PeakDb(theirs));
    EXPECT_LE(FullRangeJumps(ours), FullRangeJumps(theirs));
    EXPECT_LE(PeakDb(ours), kLimiterCeilingDb + 0.01);
    EXPECT_GT(PeakDb(ours), -3.0);

    const Pcm flac = Exported(midi, "dense.flac");
    EXPECT_EQ(flac.Format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    EXPECT_TRUE(flac.Samples == ours.Samples);
}

// Every click sounds at the synthesizer's step nearest its time: spread over no more than that
// step, as in fluidsynth's own render; the old 512-frame blocks spread them over 11 ms.
TEST_F(RenderTest, ClicksSoundAtTheirTime)
{
    const auto midi = ClickTrack();
    const std::vector<double> ours = OnsetErrors(Exported(midi, "click.wav"));
    const std::vector<double> theirs = OnsetErrors(FluidsynthRender(Write("click.mid", midi)));
    ASSERT_EQ(ours.size(), static_cast<std::size_t>(kClicks));
    ASSERT_EQ(theirs.size(), static_cast<std::size_t>(kClicks));
    std::printf("click onsets spread over %.2f ms; fluidsynth -F: %.2f ms\n", Spread(ours) * 1e3,
                Spread(theirs) * 1e3);
    const double frame = 1.0 / options_.SampleRate;
    EXPECT_LE(Spread(ours), Spread(theirs) + frame);
    EXPECT_LE(Spread(ours), 64 * frame);
    // Nearest, not late: the onsets lie around the times, a step at most from them.
    const double mean = std::accumulate(ours.begin(), ours.end(), 0.0) / kClicks;
    const double theirMean = std::accumulate(theirs.begin(), theirs.end(), 0.0) / kClicks;
    EXPECT_LT(mean, theirMean);
}

// The demo's level in a song that needs no limiting: the mix times the fixed gain, unchanged.
TEST_F(RenderTest, QuietSongsKeepTheFixedGain)
{
    const Pcm ours = Exported(ClickTrack(), "click.wav");
    const Pcm theirs = FluidsynthRender(Write("click.mid", ClickTrack()));
    EXPECT_NEAR(PeakDb(ours) - PeakDb(theirs), 20 * std::log10(kExportGain), 0.3);
}

TEST_F(RenderTest, NormalisedToAPeakOrALoudness)
{
    const auto midi = DenseSong(4);
    options_.Level = ExportLevel::Peak;
    options_.Target = -6;
    EXPECT_NEAR(PeakDb(Exported(midi, "peak.wav")), -6.0, 0.01);

    options_.Level = ExportLevel::Loudness;
    options_.Target = -23;
    const Pcm pcm = Exported(ClickTrack(), "loudness.wav");
    ebur128_state* meter = ebur128_init(2, 44100, EBUR128_MODE_I);
    ASSERT_NE(meter, nullptr);
    ebur128_add_frames_short(meter, pcm.Samples.data(), pcm.Samples.size() / 2);
    double loudness = 0;
    ebur128_loudness_global(meter, &loudness);
    ebur128_destroy(&meter);
    EXPECT_NEAR(loudness, -23.0, 0.5);

    struct Case
    {
        ExportLevel level;
        double target;
        bool fine;
    };
    const Case cases[] = {{ExportLevel::Fixed, 99, true},     {ExportLevel::Peak, 0, true},
                          {ExportLevel::Peak, 0.5, false},    {ExportLevel::Peak, -40, true},
                          {ExportLevel::Peak, -41, false},    {ExportLevel::Loudness, -16, true},
                          {ExportLevel::Loudness, -4, false}, {ExportLevel::Loudness, NAN, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(ExportLevelProblem(c.level, c.target).empty(), c.fine);
        options_.Level = c.level;
        options_.Target = c.target;
        if (!c.fine) {
            EXPECT_THROW(ExportAudio(ReadMidiSong(ClickTrack()), dir_ / "x.wav", options_, {}),
                         AudioError);
        }
    }
}

TEST_F(ExportTest, FormatsByExtension)
{
    struct Case
    {
        const char* name;
        std::string format;
        int sndfile;
    };
    const Case cases[] = {{"a.wav", "WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                          {"a.FLAC", "FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                          {"a.ogg", "Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
                          {"a.mp3", "", 0},
                          {"wav", "", 0}};
    const Pcm wav = [&] {
        EXPECT_TRUE(ExportAudio(TwoTrackSong(), dir_ / "reference.wav", options_, {}));
        return ReadPcm(dir_ / "reference.wav");
    }();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExportFormatName(c.name), c.format);
        if (c.format.empty()) {
            EXPECT_THROW(ExportAudio(TwoTrackSong(), dir_ / c.name, options_, {}), AudioError);
            continue;
        }
        ASSERT_TRUE(ExportAudio(TwoTrackSong(), dir_ / c.name, options_, {}));
        const Pcm pcm = ReadPcm(dir_ / c.name);
        EXPECT_EQ(pcm.Format, c.sndfile);
        EXPECT_EQ(pcm.Channels, 2);
        // Vorbis is lossy, and may add a few frames; the level stays.
        EXPECT_NEAR(static_cast<double>(pcm.Samples.size()),
                    static_cast<double>(wav.Samples.size()), 4096);
        EXPECT_NEAR(PeakDb(pcm), PeakDb(wav), 1.0);
    }
}

// A write that fails says why, in the words of libsndfile or of the system, never "No Error",
// and leaves no file.
TEST_F(ExportTest, AFailedWriteSaysWhy)
{
    struct Case
    {
        std::string target;
        std::string reason;
    };
    const Case cases[] = {{"full.wav", "File too large"},
                          {"full.flac", "File too large"},
                          {"full.ogg", "File too large"},
                          {"no/such/dir.wav", "No such file or directory"}};
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // Files end at 16 KiB: the write that goes past it fails as on a full disk.
        rlimit small = saved;
        small.rlim_cur = 16 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        std::string message;
        try {
            ExportAudio(TwoTrackSong(), dir_ / c.target, options_, {});
        } catch (const AudioError& error) {
            message = error.what();
        }
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        EXPECT_NE(message.find((dir_ / c.target).string()), std::string::npos) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_EQ(message.find("No Error"), std::string::npos) << message;
        EXPECT_TRUE(Files().empty());
    }
}

TEST(PeakLimiter, HoldsTheCeilingSmoothly)
{
    constexpr double kRate = 44100;
    constexpr float kCeiling = 0.5f;
    struct Case
    {
        const char* name;
        std::function<float(int)> signal; // by frame
        float ceiling;                    // the most that may come out
    };
    const auto sine = [](double amplitude, double hz) {
        return [=](int frame) {
            return static_cast<float>(amplitude * std::sin(2 * M_PI * hz * frame / kRate));
        };
    };
    const Case cases[] = {
        {"quiet sine", sine(0.4, 440), 0.4f},
        {"loud from the first frame", sine(4.0, 440), kCeiling},
        {"a burst after silence",
         [&](int frame) { return frame < 20000 ? 0.0f : sine(8.0, 3000)(frame); }, kCeiling},
        {"one spike", [](int frame) { return frame == 10000 ? 3.0f : 0.1f; }, kCeiling},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeakLimiter limiter(kRate, kCeiling);
        std::vector<float> in;
        for (int frame = 0; frame < 44100; ++frame) {
            in.push_back(c.signal(frame));
            in.push_back(-c.signal(frame));
        }
        std::vector<float> out;
        // In pieces of odd sizes, as the renderer's chunks come.
        for (std::size_t at = 0; at < in.size();) {
            const std::size_t piece = std::min<std::size_t>(in.size() - at, 2 * 777);
            limiter.Process(std::span(in).subspan(at, piece), out);
            at += piece;
        }
        limiter.Finish(out);
        ASSERT_EQ(out.size(), in.size());
        float most = 0;
        double steepest = 0; // the largest change of gain from one frame to the next
        double lastGain = 1;
        for (std::size_t i = 0; i < out.size(); ++i) {
            most = std::max(most, std::abs(out[i]));
            if (i % 2 == 0 && std::abs(in[i]) > 0.05f) {
                const double gain = out[i] / in[i];
                EXPECT_LE(gain, 1.0 + 1e-6);
                if (i > 0 && std::abs(in[i - 2]) > 0.05f)
                    steepest = std::max(steepest, std::abs(gain - lastGain));
                lastGain = gain;
            }
        }
        EXPECT_LE(most, c.ceiling * (1 + 1e-6f));
        // Below the ceiling the signal comes out as it went in.
        if (c.ceiling < kCeiling) {
            EXPECT_TRUE(out == in);
        }
        // Gain moves over the 5 ms look-ahead (220 frames), not at once.
        EXPECT_LT(steepest, 1.0 / 100);
    }
}

TEST(AudioOutputs, DriversInTheirOrder)
{
    const std::vector<std::string> offered = AudioDrivers();
    ASSERT_NE(std::find(offered.begin(), offered.end(), "file"), offered.end());
    const std::vector<std::string> automatic = AutomaticDrivers();
    EXPECT_EQ(std::find(automatic.begin(), automatic.end(), "file"), automatic.end());
    EXPECT_EQ(automatic.size(), offered.size() - 1);
    // Sound servers before the devices they serve, ALSA before JACK.
    const auto rank = [&](const char* driver) {
        return std::find(automatic.begin(), automatic.end(), driver) - automatic.begin();
    };
    for (const auto& [before, after] :
         {std::pair{"pulseaudio", "alsa"}, {"alsa", "jack"}, {"jack", "sdl2"}, {"sdl2", "oss"}}) {
        if (rank(before) < static_cast<long>(automatic.size()) &&
            rank(after) < static_cast<long>(automatic.size())) {
            EXPECT_LT(rank(before), rank(after)) << before << " " << after;
        }
    }

    const std::pair<const char*, const char*> settings[] = {
        {"alsa", "audio.alsa.device"}, {"pulseaudio", "audio.pulseaudio.device"},
        {"file", "audio.file.name"},   {"jack", "audio.jack.server"},
        {"oss", "audio.oss.device"},   {"no-such-driver", ""}};
    for (const auto& [driver, setting] : settings) {
        if (std::string(setting).empty() ||
            std::find(offered.begin(), offered.end(), driver) != offered.end()) {
            EXPECT_EQ(DeviceSetting(driver), setting) << driver;
        }
    }
}

// What fails is said: the driver, the device and FluidSynth's own line; a list goes on to the
// next output; the file driver is the null output that always opens.
TEST_F(ExportTest, PlaybackOpensTheFirstOutputThatOpens)
{
    const std::string played = (dir_ / "played.wav").string();
    struct Case
    {
        const char* name;
        std::vector<AudioOutput> outputs;
        std::string opened;          // the driver that opens, "" for none
        std::vector<std::string> in; // the message holds each
    };
    const std::vector<std::string> offered = AudioDrivers();
    const auto has = [&](const char* driver) {
        return std::find(offered.begin(), offered.end(), driver) != offered.end();
    };
    std::vector<Case> cases = {
        {"a device that does not exist",
         {{"alsa", "torvin-no-such-device"}},
         "",
         {"the audio output alsa (torvin-no-such-device): ", "\"torvin-no-such-device\""}},
        {"a driver FluidSynth does not have",
         {{"no-such-driver", ""}},
         "",
         {"no-such-driver: FluidSynth has no such driver here"}},
        {"a file that cannot be made",
         {{"file", (dir_ / "no" / "dir.wav").string()}},
         "",
         {"file (", "dir.wav"}},
        {"the next one opens", {{"alsa", "torvin-no-such-device"}, {"file", played}}, "file", {}},
    };
    if (has("jack"))
        cases.push_back({"JACK without a server", {{"jack", "torvin-no-server"}}, "", {"Jack"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        try {
            SongPlayer player(options_.SoundFont, c.outputs);
            EXPECT_EQ(player.Output(), c.outputs.back());
            EXPECT_EQ(player.Output().Driver, c.opened);
        } catch (const AudioOutputError& error) {
            message = error.what();
            EXPECT_EQ(c.opened, "");
        }
        for (const std::string& part : c.in)
            EXPECT_NE(message.find(part), std::string::npos) << message;
        if (c.outputs.size() == 1) {
            EXPECT_EQ(TryAudioOutput(c.outputs.front()).empty(), !c.opened.empty());
        }
    }
    EXPECT_EQ(TryAudioOutput({"file", played}), "");
}

#ifdef TORVIN_HAVE_SDL2
// SDL2's dummy audio is an output that plays into nothing, as a machine without sound has none.
TEST_F(ExportTest, PlaybackThroughSdlDummyAudio)
{
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(TryAudioOutput({"sdl2", ""}), "");
    {
        const MidiSong song = TwoTrackSong(); // outlives the player's use of it
        SongPlayer player(options_.SoundFont, {{"sdl2", ""}});
        player.SetSong(song);
        player.Play();
        // It plays in real time: a busy machine may be slow to start its thread.
        for (int i = 0; i < 200 && player.Position() <= 0.2; ++i) {
            player.Pump();
            ::usleep(50 * 1000);
        }
        EXPECT_GT(player.Position(), 0.2);
    }
    ::unsetenv("SDL_AUDIODRIVER");
}
#endif

} // namespace
} // namespace torvin
