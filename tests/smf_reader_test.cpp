// The MIDI file reader and the song built from it: a base file and variants with one fault
// each, the pairing of notes, the tempo map, the bars and the markers.
#include "io/files.h"
#include "midi/instrument_name.h"
#include "midi/track.h"
#include "songfile/midi_song.h"
#include "songfile/smf_reader.h"

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace torvin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Big-endian, as the lengths in a MIDI file are: 30 becomes 00 00 00 1E. Each cast keeps the low
// eight bits of the shifted value, so anything above 32 bits would be dropped without notice.
Bytes U32(std::size_t v)
{
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// The tag must have at least four characters, since exactly four are copied. The length written
// counts the body alone, not the eight bytes of tag and length before it. Its lowest byte is
// therefore at offset 7 of the chunk, which is the byte some broken cases below alter.
Bytes Chunk(const char* tag, const Bytes& body)
{
    Bytes chunk(tag, tag + 4);
    const Bytes length = U32(body.size());
    chunk.insert(chunk.end(), length.begin(), length.end());
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

// Format and track count get a fixed 0 as their high byte, so only values up to 255 come out
// right. The division is written in both bytes because one case needs 0xE728, whose set high bit
// marks a time-code division. The result is 14 bytes long, the 14 in the offsets used below.
Bytes Header(std::uint16_t format, std::uint16_t tracks, std::uint16_t division = 96)
{
    return Chunk("MThd",
                 {0, static_cast<std::uint8_t>(format), 0, static_cast<std::uint8_t>(tracks),
                  static_cast<std::uint8_t>(division >> 8), static_cast<std::uint8_t>(division)});
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Delta time 0, then the end-of-track meta event with no data. It must stay above the other
// constants: they are built from it at start-up, and objects of one source file are initialised in
// the order of their definitions.
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

// Conductor: 3/4, tempo 120, a marker text; notes: C4 and E4 (running status), offs by
// velocity 0 and by 0x80.
const Bytes kConductor = Join({{0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08},
                               {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
                               {0x00, 0xFF, 0x01, 0x0C},
                               Bytes{'M', 'e', 's', '.', '1', ' ', 'I', 'n', 't', 'r', 'o', 'A'},
                               kEnd});
// 30 bytes. Both notes start at tick 0, and the second takes its status 0x91 from the first. C4
// ends at 0x60 = 96. The next delta, 0x81 0x40, is 1 * 128 + 64 = 192, so E4 ends at 288 (0x120).
const Bytes kNotes = Join({{0x00, 0xFF, 0x03, 0x04, 'L', 'e', 'a', 'd'},
                           {0x00, 0xC1, 0x05},
                           {0x00, 0x91, 60, 100},
                           {0x00, 64, 90},
                           {0x60, 60, 0},
                           {0x81, 0x40, 0x81, 64, 0},
                           kEnd});

// 95 bytes: the header at 0 to 13, the conductor chunk (8 + 35) at 14 to 56, the notes chunk (8 +
// 30) at 57 to 94. Each call returns a new copy, so a case can change its bytes without touching
// the others.
Bytes BaseFile()
{
    return Join({Header(1, 2), Chunk("MTrk", kConductor), Chunk("MTrk", kNotes)});
}

TEST(SmfReader, ReadsTheBaseFile)
{
    const SmfFile file = ReadSmf(BaseFile());
    EXPECT_EQ(file.Format, 1);
    EXPECT_EQ(file.Division, 96);
    ASSERT_EQ(file.Tracks.size(), 2u);
    const auto& notes = file.Tracks[1].Events;
    // Meta events are kept beside the channel events: track name, program, two notes on, the note
    // on with velocity 0, the note off and the end of track.
    ASSERT_EQ(notes.size(), 7u);
    EXPECT_EQ(notes[3].Status, 0x91); // running status carried over
    EXPECT_EQ(notes[3].Data1, 64);
    EXPECT_EQ(notes[4].Time, 0x60);
    EXPECT_EQ(notes[5].Status, 0x81);
    // Times are absolute, summed from the deltas: 96 + 192 = 288.
    EXPECT_EQ(notes[5].Time, 0x60 + 0xC0);
    EXPECT_EQ(notes[6].MetaType, 0x2F);
}

// The reason is searched for within the message, so it may leave out the track number or byte
// position, or pin them down where they matter.
struct BrokenCase
{
    const char* name;
    Bytes file;
    const char* reason; // a piece of the message
};

// The initialisers call BaseFile() and read kConductor, kNotes and kEnd, so the table has to
// follow them. Where a byte position is expected it counts from the start of the file: for "no end
// of track" 14 of header + 8 of tag and length + 4 of event data = 26.
const BrokenCase kBroken[] = {
    {"empty", {}, "no MThd header"},
    {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n', 'x', 'y'},
     "no MThd header"},
    {"header only", Header(1, 2), "the header says 2 tracks, the file holds 0"},
    {"header length 5", Join({Chunk("MThd", {0, 1, 0, 1, 0}), Chunk("MTrk", kEnd)}),
     "header length 5"},
    {"format 2", Join({Header(2, 1), Chunk("MTrk", kEnd)}), "format 2"},
    {"format 0, two tracks", Join({Header(0, 2), Chunk("MTrk", kEnd), Chunk("MTrk", kEnd)}),
     "format 0 with 2 tracks"},
    {"time-code division", Join({Header(1, 1, 0xE728), Chunk("MTrk", kEnd)}), "time-code"},
    {"division 0", Join({Header(1, 1, 0), Chunk("MTrk", kEnd)}), "division of 0"},
    {"more tracks said", Join({Header(1, 3), Chunk("MTrk", kConductor), Chunk("MTrk", kNotes)}),
     "says 3 tracks, the file holds 2"},
    {"fewer tracks said", Join({Header(1, 1), Chunk("MTrk", kConductor), Chunk("MTrk", kNotes)}),
     "says 1 tracks, the file holds more"},
    {"last chunk length past the end",
     [] {
         Bytes f = BaseFile();
         // Index 14 + 8 + 35 + 7 = 64, the lowest length byte of the second track chunk: it now
         // claims 40 bytes where 30 are left.
         f[14 + 8 + kConductor.size() + 7] += 10;
         return f;
     }(),
     "runs past the end of the file"},
    {"last chunk length short by 4",
     [] {
         Bytes f = BaseFile();
         // The length and the file shrink together, from 30 to 26 bytes of body, so the chunk fits
         // the file exactly and only its end-of-track event is gone. Changing one without the
         // other would produce a different fault.
         f[14 + 8 + kConductor.size() + 7] -= 4;
         f.resize(f.size() - 4);
         return f;
     }(),
     "track 2: no end-of-track event"},
    {"first chunk length long by 3",
     [] {
         Bytes f = BaseFile();
         // The first track now claims 38 bytes instead of 35 and takes in the "MTr" of the next
         // chunk, which then lies behind its end-of-track event.
         f[14 + 7] += 3;
         return f;
     }(),
     "track 1: bytes after the end-of-track event"},
    {"cut 9 bytes short",
     [] {
         Bytes f = BaseFile();
         // The last chunk still claims 30 bytes, but only 21 of them remain.
         f.resize(f.size() - 9);
         return f;
     }(),
     "runs past the end of the file"},
    {"stray bytes after the last chunk", Join({BaseFile(), {'M', 'T'}}), "2 stray bytes"},
    {"no end of track", Join({Header(1, 1), Chunk("MTrk", {0x00, 0x90, 60, 100})}),
     "track 1: no end-of-track event at byte 26"},
    {"running status first", Join({Header(1, 1), Chunk("MTrk", Join({{0x00, 60, 100}, kEnd}))}),
     "running status without a status"},
    {"running status after a meta",
     Join(
         {Header(1, 1),
          Chunk("MTrk", Join({{0x00, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x00, 0x00, 60, 0}, kEnd}))}),
     "running status without a status"},
    {"event past the chunk", Join({Header(1, 1), Chunk("MTrk", {0x00, 0x90, 60})}),
     "event runs past the end of the chunk"},
    {"meta length past the chunk",
     Join({Header(1, 1), Chunk("MTrk", {0x00, 0xFF, 0x01, 0x40, 'a'})}),
     "meta event runs past the end of the chunk"},
    {"sysex past the chunk", Join({Header(1, 1), Chunk("MTrk", {0x00, 0xF0, 0x05, 0x7E})}),
     "sysex event runs past"},
    {"delta of five bytes",
     Join({Header(1, 1), Chunk("MTrk", Join({{0x81, 0x81, 0x81, 0x81, 0x01, 0xC0, 0x01}, kEnd}))}),
     "delta time longer than four bytes"},
    {"data byte with the high bit",
     Join({Header(1, 1), Chunk("MTrk", Join({{0x00, 0x90, 0x80, 100}, kEnd}))}), "high bit"},
    {"system common status", Join({Header(1, 1), Chunk("MTrk", Join({{0x00, 0xF2, 0x00}, kEnd}))}),
     "status 0xF2 does not belong"},
    {"tempo of two bytes",
     Join({Header(1, 1), Chunk("MTrk", Join({{0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}, kEnd}))}),
     "meta event 0x51 of length 2 instead of 3"},
    {"end of track with data", Join({Header(1, 1), Chunk("MTrk", {0x00, 0xFF, 0x2F, 0x01, 0x00})}),
     "meta event 0x2F of length 1"},
    {"time signature numerator 0",
     Join({Header(1, 1),
           Chunk("MTrk", Join({{0x00, 0xFF, 0x58, 0x04, 0x00, 0x02, 0x18, 0x08}, kEnd}))}),
     "time signature out of range"},
    {"time signature denominator 2^8",
     Join({Header(1, 1),
           Chunk("MTrk", Join({{0x00, 0xFF, 0x58, 0x04, 0x04, 0x08, 0x18, 0x08}, kEnd}))}),
     "time signature out of range"},
    {"time signature denominator 2^9",
     Join({Header(1, 1),
           Chunk("MTrk", Join({{0x00, 0xFF, 0x58, 0x04, 0x04, 0x09, 0x18, 0x08}, kEnd}))}),
     "time signature out of range"},
    {"time signature denominator 2^216",
     Join({Header(1, 1),
           Chunk("MTrk", Join({{0x00, 0xFF, 0x58, 0x04, 0x04, 0xD8, 0x18, 0x08}, kEnd}))}),
     "time signature out of range"},
};

TEST(SmfReader, RefusesBrokenFilesWithTheReason)
{
    for (const auto& c : kBroken) {
        SCOPED_TRACE(c.name);
        try {
            ReadSmf(c.file);
            ADD_FAILURE() << "read without an error";
        } catch (const SmfError& error) {
            // The message must hold the expected piece, so a file refused for some other fault
            // fails here. An exception of another type is not caught and fails the test too.
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
}

TEST(SmfReader, SkipsSysexAndChunksOfOtherKinds)
{
    const Bytes file =
        Join({Header(0, 1), Chunk("XTRA", {1, 2, 3}),
              Chunk("MTrk", Join({{0x00, 0xF0, 0x02, 0x7E, 0xF7, 0x10, 0xC0, 0x07}, kEnd}))});
    const SmfFile smf = ReadSmf(file);
    // The header announces one track, so the XTRA chunk must not count as one.
    ASSERT_EQ(smf.Tracks.size(), 1u);
    // The program change and the end of track: the sysex leaves no event behind.
    ASSERT_EQ(smf.Tracks[0].Events.size(), 2u);
    EXPECT_EQ(smf.Tracks[0].Events[0].Status, 0xC0);
    // The delta after the sysex counts from the sysex's own time, here 0.
    EXPECT_EQ(smf.Tracks[0].Events[0].Time, 0x10);
}

// Every prefix of a good file and random changes to it end in a result or an SmfError.
TEST(SmfReader, SurvivesCutsAndFlippedBytes)
{
    const Bytes base = BaseFile();
    // This includes the cut at 57 bytes, where the header and the first track are whole: the
    // header still announces two tracks. The full size is left out because that file is good.
    for (std::size_t size = 0; size < base.size(); ++size)
        EXPECT_THROW(ReadSmf(Bytes(base.begin(), base.begin() + static_cast<long>(size))), SmfError)
            << size;
    // The fixed seed gives the same changes on every run, so a failure can be repeated.
    std::mt19937 random(12);
    for (int round = 0; round < 20000; ++round) {
        Bytes file = base;
        for (int flips = 0; flips < 3; ++flips)
            file[random() % file.size()] = static_cast<std::uint8_t>(random());
        try {
            // Songs are built as well, since a changed file may still read without an error and
            // reach BuildSong with odd values. Either outcome is accepted; an exception of another
            // type or a crash is not.
            BuildSong(ReadSmf(file));
        } catch (const SmfError&) {
        }
    }
}

TEST(MidiSong, BuildsTracksNotesAndConductor)
{
    const MidiSong song = ReadMidiSong(BaseFile());
    ASSERT_EQ(song.Tracks.size(), 2u);
    const SongTrack& lead = song.Tracks[1];
    // Track numbers count from 1, while the channel below counts from 0: status 0x91 is channel 1.
    EXPECT_EQ(lead.Number, 2);
    EXPECT_EQ(lead.Name, "Lead");
    EXPECT_EQ(lead.Channel, 1);
    EXPECT_EQ(lead.Program, 5);
    ASSERT_EQ(lead.Notes.size(), 2u);
    EXPECT_EQ(lead.Notes[0].Key, 60);
    EXPECT_EQ(lead.Notes[0].Duration, 0x60);
    EXPECT_EQ(lead.Notes[1].Key, 64);
    EXPECT_EQ(lead.Notes[1].Velocity, 90);
    EXPECT_EQ(lead.Notes[1].Duration, 0x120);
    // A track without channel events has no channel, shown as -1.
    EXPECT_EQ(song.Tracks[0].Channel, -1);
    ASSERT_EQ(song.Markers.size(), 1u);
    EXPECT_EQ(song.Markers[0].Text, "Mes.1 IntroA");
    ASSERT_EQ(song.Tempos.size(), 1u);
    EXPECT_EQ(song.Tempos[0].MicrosecondsPerQuarter, 500000u);
    ASSERT_EQ(song.TimeSignatures.size(), 1u);
    EXPECT_EQ(song.TimeSignatures[0].Numerator, 3);
    EXPECT_EQ(song.EndTime, 0x120);
    // Start, key name, velocity and duration; the duration 0x120 is printed as 288.
    EXPECT_EQ(ListingLine(lead.Notes[1]), "       0   E4        90       288");
}

// Overlapping notes of one key pair first on with first off; a note left sounding ends with its
// track; a marker event counts from any track, a text only from the first and with "Mes.".
TEST(MidiSong, PairsOverlappingNotesAndFindsMarkers)
{
    const Bytes conductor = Join({{0x00, 0xFF, 0x01, 0x03, 'a', 'b', 'c'}, kEnd});
    // Key 60 goes on at 0x00 and 0x10 and off at 0x20 and 0x30. Pairing the first on with the
    // first off gives two durations of 0x20; pairing the latest on first would give 0x30 and 0x10.
    // Key 62 starts at 0x30 and has no off, so it lasts until the end of track at 0x60.
    const Bytes notes = Join({{0x00, 0x90, 60, 10, 0x10, 60, 20, 0x10, 0x80, 60, 0, 0x10, 60, 0},
                              {0x00, 0xFF, 0x06, 0x02, 'A', 'B', 0x00, 0xFF, 0x01, 0x01, 'x'},
                              {0x00, 0x90, 62, 30, 0x30, 0xFF, 0x2F, 0x00}});
    const MidiSong song =
        ReadMidiSong(Join({Header(1, 2), Chunk("MTrk", conductor), Chunk("MTrk", notes)}));
    const auto& n = song.Tracks[1].Notes;
    ASSERT_EQ(n.size(), 3u);
    EXPECT_EQ(n[0].Velocity, 10);
    EXPECT_EQ(n[0].Duration, 0x20);
    EXPECT_EQ(n[1].Start, 0x10);
    EXPECT_EQ(n[1].Duration, 0x20);
    EXPECT_EQ(n[2].Duration, 0x30);
    ASSERT_EQ(song.Markers.size(), 1u);
    EXPECT_EQ(song.Markers[0].Text, "AB");
    EXPECT_EQ(song.EndTime, 0x60);
}

TEST(MidiSong, TempoMapAndBars)
{
    MidiSong song;
    song.Division = 96;
    // Ticks 0 to 384 are four quarters of 0.5 s, 2 s in all; from there a quarter lasts 1 s, so
    // tick 480 is at 3 s. TickAt has to undo this across the change.
    song.Tempos = {{0, 500000}, {384, 1000000}};
    // The 3/4 starts at 480, one quarter into the second 4/4 bar, and the 6/8 at 768, exactly one
    // 3/4 bar later.
    song.TimeSignatures = {{0, 4, 4}, {384 + 96, 3, 4}, {384 + 96 + 288, 6, 8}};
    song.EndTime = 2000;
    EXPECT_DOUBLE_EQ(song.SecondsAt(384), 2.0);
    EXPECT_DOUBLE_EQ(song.SecondsAt(480), 3.0);
    EXPECT_EQ(song.TickAt(3.0), 480);
    EXPECT_EQ(song.TickAt(1.0), 192);
    const auto bars = song.Bars();
    ASSERT_GE(bars.size(), 4u);
    EXPECT_EQ(bars[0].Length, 384);
    EXPECT_EQ(bars[1].Length, 96); // cut short by the 3/4 that comes mid-bar
    EXPECT_EQ(bars[2].Start, 480);
    EXPECT_EQ(bars[2].Length, 288);
    EXPECT_EQ(bars[3].Numerator, 6);
    EXPECT_EQ(bars[3].Length, 288);
    // The last bar must contain the song's end: 6/8 bars of 288 from 768 on put it at 1920 to
    // 2208.
    EXPECT_GE(bars.back().Start + bars.back().Length, 2000);
    EXPECT_LT(bars.back().Start, 2000);
}

// The signatures at the edges of what the reader takes: 1/1 and 255/128 (2^7, the largest
// denominator whose bars have a length), each read into bars of the length it gives.
TEST(MidiSong, TimeSignaturesAtTheReadersLimits)
{
    struct Case
    {
        std::uint8_t numerator, power;
        int denominator;
        std::int64_t barLength; // at 96 ticks a quarter
    };
    // A bar lasts 4 * 96 * numerator / denominator ticks: 255/128 gives 384 * 255 / 128 = 765, and
    // 1/128 gives 3.
    const Case cases[] = {{1, 0, 1, 384}, {255, 7, 128, 765}, {1, 7, 128, 3}, {255, 0, 1, 97920}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.numerator) + "/" + std::to_string(c.denominator));
        // The end of track comes 0x83 0x00 = 3 * 128 = 384 ticks later, which gives the song a
        // length for bars to cover. The 255/1 bar of 97920 ticks is far longer and must still keep
        // its full length.
        const Bytes conductor = Join({{0x00, 0xFF, 0x58, 0x04, c.numerator, c.power, 0x18, 0x08},
                                      {0x83, 0x00, 0xFF, 0x2F, 0x00}});
        const MidiSong song = ReadMidiSong(Join({Header(1, 1), Chunk("MTrk", conductor)}));
        ASSERT_EQ(song.TimeSignatures.size(), 1u);
        EXPECT_EQ(song.TimeSignatures[0].Numerator, c.numerator);
        EXPECT_EQ(song.TimeSignatures[0].Denominator, c.denominator);
        const auto bars = song.Bars();
        ASSERT_FALSE(bars.empty());
        EXPECT_EQ(bars[0].Length, c.barLength);
    }
}

// A signature of 1/128 at one tick per quarter makes bars of one tick: the ruler stops at
// kMaxBars instead of needing one bar per tick of a long song.
TEST(MidiSong, BarsOfALongSongOfTinyBarsAreCapped)
{
    MidiSong song;
    // Four quarters of one tick divided by 128 is less than a tick, so the bar length has to be
    // held at 1; with a length of 0 the bars would not move on through the song.
    song.Division = 1;
    song.TimeSignatures = {{0, 1, 128}};
    // The largest value a four-byte delta time can hold, 268435455 ticks.
    song.EndTime = 0x0FFFFFFF;
    const auto bars = song.Bars();
    EXPECT_EQ(bars.size(), MidiSong::kMaxBars);
    EXPECT_EQ(bars.back().Length, 1);
}

// What the project's own writer puts out reads back to the same notes.
TEST(MidiSong, ReadsWhatTheWriterWrites)
{
    TTrack track;
    track.SetNumber(0, 2);
    track.SetChannel(0, 3);
    track.AddProgram(0, 33);
    // The first argument is the wait since the previous note's start and the second the duration:
    // the starts are 10, 10, 40 and 40.
    track.AddNote(10, 50, 60, 60, 100);
    track.AddNote(0, 20, 64, 64, 80);
    track.AddNote(30, 5, 67, 67, 0); // silent: not written
    track.AddNote(0, 96, 67, 67, 70);
    MemorySink sink;
    track.WriteSmf(0, sink);
    // WriteSmf puts out a whole track chunk with its tag and length, so it follows the header
    // without a call to Chunk.
    const MidiSong song = ReadMidiSong(Join({Header(1, 1), sink.Bytes()}));
    const auto& n = song.Tracks[0].Notes;
    ASSERT_EQ(n.size(), 3u);
    // The writer's channels count from 1 and the reader's from 0, so 3 comes back as 2. The
    // program number 33 is the same on both sides.
    EXPECT_EQ(song.Tracks[0].Channel, 2);
    EXPECT_EQ(song.Tracks[0].Program, 33);
    EXPECT_EQ(InstrumentName(33), "Electric Bass (finger)");
    EXPECT_EQ(n[0].Start, 10);
    EXPECT_EQ(n[0].Duration, 50);
    EXPECT_EQ(n[1].Duration, 20);
    // 10 + 0 + 30 + 0: the silent note is left out, but its wait of 30 still delays the note after
    // it.
    EXPECT_EQ(n[2].Start, 40);
    EXPECT_EQ(n[2].Key, 67);
    EXPECT_EQ(n[2].Duration, 96);
}

} // namespace
} // namespace torvin
