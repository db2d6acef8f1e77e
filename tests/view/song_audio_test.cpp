// The viewer's sound without a window: the events in playing order with their times in seconds
// through tempo changes, mute and solo, and the sound font search.
#include "view/song_audio.h"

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

} // namespace
} // namespace torvin
