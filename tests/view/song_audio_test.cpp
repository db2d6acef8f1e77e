// The viewer's sound without a window: the events in playing order with their times in seconds
// through tempo changes, mute and solo, the sound font search, and the export to a file.
#include "view/song_audio.h"

#include <algorithm>
#include <filesystem>
#include <sndfile.h>
#include <string>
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

} // namespace
} // namespace torvin
