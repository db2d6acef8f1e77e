/*
 * Tests the path from an exchange file to its tracks: header check, info block, decoding of the
 * text blocks into a dump, the walk over that dump, sequence decoding, and salvage of input that
 * ends early. The file readers share one position, so header, info block and dump blocks are read
 * in that order. Inputs are built by the fixtures or spelled out as bytes, and results are
 * compared as event lists, console lines, listing text or MIDI bytes. Walk runs a dump through the
 * walker with in-memory outputs, and the salvage tests use it again to show that a repaired dump
 * passes.
 */
#include "dump/dump_walk.h"
#include "dump/exchange_file.h"
#include "dump/salvage.h"
#include "dump/sequence_decoder.h"
#include "dump/sequence_track.h"
#include "io/console.h"
#include "io/files.h"
#include "midi/track.h"
#include "midi/track_writer.h"
#include "support/fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace torvin {
namespace {

using fixture::Bytes;
using fixture::Dump;
using fixture::SequenceCode;
using test::TempDir;

// Writes bytes to a file of the test's directory and opens it.
InputFile FileOf(const TempDir& dir, const Bytes& bytes, const std::string& name = "data.bin")
{
    fixture::WriteFile(dir / name, bytes);
    return InputFile(dir / name);
}

// One bad character makes the whole pair 0, so 'G' with '1' gives 0 and not 1. The characters '/',
// ':', '@' and 'G' lie directly beside the digit and letter ranges and catch a range check that is
// off by one. A good pair is high * 16 + low: '7' and 'f' give 7 * 16 + 15 = 127.
TEST(HexPair, AcceptsBothCasesAndRejectsOtherCharacters)
{
    struct Case
    {
        char high, low;
        int value;
    };
    const Case cases[] = {{'7', 'f', 127}, {'7', 'F', 127}, {'0', '0', 0}, {'F', 'F', 255},
                          {'a', '0', 160}, {'G', '1', 0},   {'1', ' ', 0}, {' ', ' ', 0},
                          {'9', '9', 153}, {'/', '0', 0},   {':', '0', 0}, {'@', '0', 0}};
    for (const auto& c : cases) {
        // The inner parentheses keep the comma in the braces from splitting the macro's argument
        // in two.
        SCOPED_TRACE((std::string{c.high, c.low}));
        EXPECT_EQ(HexPair(static_cast<std::uint8_t>(c.high), static_cast<std::uint8_t>(c.low)),
                  c.value);
    }
}

// Every pair of bytes: the value of two hexadecimal digits in either case, 0 otherwise.
TEST(HexPair, EveryPairOfBytes)
{
    // A second, independent reading of a digit. It returns -1 for other characters, because 0 is
    // itself a valid digit value and could not mark a failure.
    auto digit = [](int c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    for (int high = 0; high < 256; ++high)
        for (int low = 0; low < 256; ++low) {
            const int expected =
                digit(high) < 0 || digit(low) < 0 ? 0 : digit(high) * 16 + digit(low);
            // The fatal form stops at the first wrong pair instead of reporting up to 65536 of
            // them.
            ASSERT_EQ(HexPair(static_cast<std::uint8_t>(high), static_cast<std::uint8_t>(low)),
                      expected)
                << high << " " << low;
        }
}

// The mark is the last of the 16 header bytes, 0x51 at index 15. A wrong mark and a file of 15
// bytes, which ends just before the mark, must both come back as false; an exception for the short
// file would fail the test.
TEST(ExchangeFile, HeaderCheck)
{
    TempDir dir;
    Bytes good(16, 0);
    good[15] = 0x51;
    Bytes wrongMark = good;
    wrongMark[15] = 0x50;
    const Bytes shortFile(good.begin(), good.begin() + 15);
    {
        InputFile file = FileOf(dir, good);
        EXPECT_TRUE(CheckExchangeHeader(file));
        // The position after the check matters: ReadInfoBlock reads on from here without seeking.
        EXPECT_EQ(file.Position(), 16u);
    }
    {
        InputFile file = FileOf(dir, wrongMark);
        EXPECT_FALSE(CheckExchangeHeader(file));
    }
    {
        InputFile file = FileOf(dir, shortFile);
        EXPECT_FALSE(CheckExchangeHeader(file));
    }
}

// The tempo is stored as two hexadecimal digits, so "78" is 7 * 16 + 8 = 120 and "64" is 100. Text
// that is no number, like "zz", gives 0 by the rule of HexPair. The file holds the info block
// alone, so no header is checked first.
TEST(ExchangeFile, InfoBlockTempoIsConvertedInPlace)
{
    TempDir dir;
    const std::pair<std::string, int> cases[] = {{"78", 120}, {"00", 0}, {"64", 100}, {"zz", 0}};
    for (const auto& [text, tempo] : cases) {
        SCOPED_TRACE(text);
        fixture::Info info;
        info.TempoText = text;
        const auto block = info.Block();
        InputFile file = FileOf(dir, Bytes(block.begin(), block.end()));
        const InfoBlock read = ReadInfoBlock(file);
        EXPECT_EQ(read.Tempo(), tempo);
        // The second digit must still be there as text after the conversion.
        EXPECT_EQ(read.Bytes[34], static_cast<std::uint8_t>(text[1]));
        EXPECT_EQ(read.SongName(), "TESTSONG");
        // This value and the pan below are the fixture's defaults; they show that the fields
        // around the tempo are read from their own places.
        EXPECT_EQ(read.Program(2), 24);
        EXPECT_EQ(read.BackingPan(1), 6);
    }
}

TEST(ExchangeFile, DecodesBlocksInOrder)
{
    TempDir dir;
    Bytes dump(3 * 256);
    // Since 7 is odd, each block holds every byte value once, and i / 256 adds the block's number.
    // Block 1 is therefore block 0 plus one at each position, and swapped or repeated blocks would
    // not compare equal.
    for (std::size_t i = 0; i < dump.size(); ++i)
        dump[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    InputFile file = FileOf(dir, fixture::ExchangeFile({}, dump));
    ASSERT_TRUE(CheckExchangeHeader(file));
    ReadInfoBlock(file);
    EXPECT_EQ(DecodeDumpBlocks(file), dump);
    // The end byte that follows the last block has been read too.
    EXPECT_TRUE(file.AtEnd());
}

// Here the end byte comes straight after the six bytes behind the info block. That is a valid file
// with an empty dump, unlike a file that stops at the same place without the end byte, which the
// next test treats as cut.
TEST(ExchangeFile, NoBlockGivesAnEmptyDump)
{
    TempDir dir;
    InputFile file = FileOf(dir, fixture::ExchangeFile({}, {}));
    CheckExchangeHeader(file);
    ReadInfoBlock(file);
    EXPECT_TRUE(DecodeDumpBlocks(file).empty());
}

// An exchange file of three blocks, whose blocks start at 62, 587 and 1112 and whose end byte
// is at 1637, cut at many places: the reason names where it ends, and with salvage the dump of
// its whole blocks comes back instead.
TEST(ExchangeFile, FileEndingEarlyNamesWhereItEnds)
{
    TempDir dir;
    Bytes dump(3 * 256);
    for (std::size_t i = 0; i < dump.size(); ++i)
        dump[i] = static_cast<std::uint8_t>(i / 256 + 1);
    const Bytes whole = fixture::ExchangeFile({}, dump);
    // Every size in the table rests on this layout: 62 bytes before the first block, then 525 for
    // each block (a marker, 11 bytes, 512 digits and one byte more), then the end byte. 62 + 3 *
    // 525 + 1 = 1638.
    ASSERT_EQ(whole.size(), 1638u);
    using Place = ExchangeCutPlace;
    struct Case
    {
        std::size_t size;
        std::string reason;
        std::uint64_t wholeBlocks;
        std::optional<Place> place; // nullopt: it cannot be salvaged
    };
    const std::string info = "the exchange file ends inside its info block (file offset 16)";
    const std::string six =
        "the exchange file ends inside the 6 bytes after its info block (file offset 56)";
    const std::string block1 = "the exchange file ends inside block 1 (file offset 62)";
    const std::string block2 = "the exchange file ends inside block 2 (file offset 587)";
    const std::string block3 = "the exchange file ends inside block 3 (file offset 1112)";
    // The sizes sit on both sides of each boundary. At 587 block 1 is complete and only the end
    // byte is lacking; at 588 the marker of block 2 is there, so the file ends inside block 2
    // while still only one block is whole.
    const Case cases[] = {
        {16, info, 0, std::nullopt}, // the info block itself cannot be salvaged
        {17, info, 0, std::nullopt},
        {55, info, 0, std::nullopt},
        {56, six, 0, Place::AfterInfoBlock},
        {60, six, 0, Place::AfterInfoBlock},
        {61, six, 0, Place::AfterInfoBlock},
        {62,
         "the exchange file ends after its info block without a block or end byte (file offset "
         "62)",
         0, Place::NoEndByte},
        {63, block1, 0, Place::InsideBlock},  // after the marker
        {70, block1, 0, Place::InsideBlock},  // inside the 11 bytes
        {74, block1, 0, Place::InsideBlock},  // after the 11 bytes
        {300, block1, 0, Place::InsideBlock}, // inside the text
        {585, block1, 0, Place::InsideBlock}, // one digit short
        {586, block1, 0, Place::InsideBlock}, // without the byte after the text
        {587, "the exchange file ends after block 1 without its end byte", 1, Place::NoEndByte},
        {588, block2, 1, Place::InsideBlock},
        {1111, block2, 1, Place::InsideBlock},
        {1112, "the exchange file ends after block 2 without its end byte", 2, Place::NoEndByte},
        {1113, block3, 2, Place::InsideBlock},
        {1637, "the exchange file ends after block 3 without its end byte", 3, Place::NoEndByte},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes cutFile(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.size));
        for (const bool salvage : {false, true}) {
            // Reading moves the position, so each run starts on a newly opened file.
            InputFile file = FileOf(dir, cutFile, "SONG.EX");
            ASSERT_TRUE(CheckExchangeHeader(file));
            std::optional<ExchangeCut> cut;
            try {
                ReadInfoBlock(file);
                // The second argument chooses the behaviour: with a null pointer an early end is
                // thrown as a FileError, with a pointer it is described in cut and the whole
                // blocks are returned.
                const Bytes got = DecodeDumpBlocks(file, salvage ? &cut : nullptr);
                // Every size in the table is a cut file, so getting this far without salvage means
                // that the early end went unnoticed.
                ASSERT_TRUE(salvage) << "no error";
                ASSERT_TRUE(cut.has_value());
                EXPECT_EQ(cut->Reason, c.reason);
                EXPECT_EQ(cut->WholeBlocks, c.wholeBlocks);
                EXPECT_EQ(cut->Place, c.place);
                // Each whole block yields 256 bytes and a partial one yields nothing: size 1113
                // gives 2 * 256 = 512 bytes, although block 3 has begun.
                EXPECT_EQ(got, Bytes(dump.begin(), dump.begin() + static_cast<std::ptrdiff_t>(
                                                                      256 * c.wholeBlocks)));
                EXPECT_TRUE(file.AtEnd());
            } catch (const FileError& error) {
                // An error is right in two situations: no salvage was asked for, or the cut lies
                // in the info block, where ReadInfoBlock throws before the decoder is reached.
                EXPECT_TRUE(!salvage || !c.place) << error.what();
                EXPECT_EQ(error.Operation(), "reading");
                EXPECT_EQ(error.File(), dir / "SONG.EX");
                EXPECT_EQ(error.Reason(), c.reason);
            }
        }
    }
    // A whole file: the dump, and no cut left from before.
    InputFile file = FileOf(dir, whole, "SONG.EX");
    CheckExchangeHeader(file);
    ReadInfoBlock(file);
    // The variable starts with a value on purpose; the decoder has to clear it, or a caller would
    // take a whole file for a cut one.
    std::optional<ExchangeCut> cut = ExchangeCut{};
    EXPECT_EQ(DecodeDumpBlocks(file, &cut), dump);
    EXPECT_FALSE(cut.has_value());
}

// The events of a track as (kind, absolute time, a value, a second value, duration).
struct Seen
{
    std::uint16_t kind;
    std::int32_t time;
    // What these hold depends on the kind: key and velocity for a note, controller and value for a
    // control, program or bend in the first alone. Unused ones stay 0, so the expected rows must
    // have 0 there.
    int a, b;
    std::int32_t duration;
    bool operator==(const Seen&) const = default;
};

// GoogleTest finds this operator when it prints a failed comparison, so a mismatch shows readable
// events.
std::ostream& operator<<(std::ostream& os, const Seen& s)
{
    // The stream goes back to decimal after the kind, otherwise the time and the values after it
    // would print in hexadecimal too.
    return os << "{kind " << std::hex << s.kind << std::dec << " @" << s.time << " " << s.a << ","
              << s.b << " dur " << s.duration << "}";
}

// Walks the linked list between Head and Tail, which are bounds and no events of their own. Stored
// times are distances from the event before, so they are summed into absolute ones: distances of 5
// and 10 come out as 5 and 15.
std::vector<Seen> EventsOf(const TTrack& track)
{
    std::vector<Seen> seen;
    std::int32_t time = 0;
    for (TEvent* e = track.Head->Next; e != track.Tail; e = e->Next) {
        time += e->Time;
        Seen s{e->Kind, time, 0, 0, e->Duration};
        if (e->Kind == ek_Note) {
            auto* note = static_cast<TNoteEvent*>(e);
            s.a = note->Key;
            s.b = note->Velocity;
            // Decoded notes are expected to carry 255 here. The check is the non-fatal kind
            // because the fatal one cannot be used in a function that returns a value.
            EXPECT_EQ(note->SourceKey, 255);
        } else if (e->Kind == ek_Control) {
            s.a = static_cast<TControlEvent*>(e)->Controller;
            s.b = static_cast<TControlEvent*>(e)->Value;
        } else if (e->Kind == ek_Program) {
            s.a = static_cast<TProgramEvent*>(e)->Program;
        } else if (e->Kind == ek_PitchBend) {
            // The bend is the second operand shifted up by eight bits, with its top bit kept; the
            // first operand does not show in it. The bytes 0x11 0x40 give 0x4000.
            s.a = static_cast<TPitchBendEvent*>(e)->Bend;
        }
        seen.push_back(s);
    }
    return seen;
}

// One row of the table: the raw sequence bytes, with their end code 0xF2, and the events they must
// produce at absolute times.
struct DecodeCase
{
    const char* name;
    Bytes code;
    std::vector<Seen> events;
};

// Codes 0x80 to 0x9F rest for their low five bits, and 0xA0 to 0xBF for those bits times 128 plus
// an operand: 0xA1 0x05 is 128 + 5 = 133. Notes carry four duration bits in the code and none, one
// or two further length bytes: 0xD1 0x10 is 128 + 16 = 144, and 0xE1 0x01 0x02 is 1024 + 128 + 2 =
// 1154. Rests add up until the next event takes them; a note's duration does not move the time, so
// two notes without a rest start together.
const DecodeCase kDecodeCases[] = {
    {"end alone", {0xF2}, {}},
    {"rests then a short note", {0x85, 0x83, 0xC4, 0x3C, 0x64, 0xF2}, {{ek_Note, 8, 60, 100, 4}}},
    {"long rest", {0xA1, 0x05, 0xC0, 0x3C, 0x64, 0xF2}, {{ek_Note, 133, 60, 100, 0}}},
    {"longest rest", {0xBF, 0x7F, 0xC0, 0x3C, 0x64, 0xF2}, {{ek_Note, 4095, 60, 100, 0}}},
    {"medium note", {0xD1, 0x10, 0x3C, 0x64, 0xF2}, {{ek_Note, 0, 60, 100, 144}}},
    {"long note", {0xE1, 0x01, 0x02, 0x3C, 0x64, 0xF2}, {{ek_Note, 0, 60, 100, 1154}}},
    {"operands lose their top bit", {0xC1, 0xBC, 0xE4, 0xF2}, {{ek_Note, 0, 60, 100, 1}}},
    {"control", {0xFB, 0x07, 0x64, 0xF2}, {{ek_Control, 0, 7, 100, 0}}},
    {"program", {0xFC, 0x05, 0xF2}, {{ek_Program, 0, 5, 0, 0}}},
    {"bend centre", {0xFE, 0x11, 0x40, 0xF2}, {{ek_PitchBend, 0, 0x4000, 0, 0}}},
    {"bend high byte taken whole", {0xFE, 0x00, 0x90, 0xF2}, {{ek_PitchBend, 0, 0x9000, 0, 0}}},
    {"two events without rest",
     {0xC2, 0x3C, 0x64, 0xC2, 0x40, 0x64, 0xF2},
     {{ek_Note, 0, 60, 100, 2}, {ek_Note, 0, 64, 100, 2}}},
    {"trailing rest is dropped", {0xC2, 0x3C, 0x64, 0x9F, 0xF2}, {{ek_Note, 0, 60, 100, 2}}},
    {"ignored bytes keep the pending rest",
     {0x84, 0x10, 0xF5, 0x84, 0xC0, 0x3C, 0x64, 0xF2},
     {{ek_Note, 8, 60, 100, 0}}},
    // Each range of codes at both its ends; the last operand of each is 0xF2, like the end
    // code, so that skipping a sequence must count every operand to end where decoding does.
    {"shortest and longest short rests",
     {0x80, 0x9F, 0xC0, 0x3C, 0x64, 0xF2},
     {{ek_Note, 31, 60, 100, 0}}},
    {"long rests at both ends",
     {0xA0, 0x05, 0xBF, 0xF2, 0xC0, 0x3C, 0x64, 0xF2},
     {{ek_Note, 5 + 31 * 128 + 0x72, 60, 100, 0}}},
    {"short notes at both ends",
     {0xC0, 0x3C, 0xF2, 0xCF, 0x3C, 0xF2, 0xF2},
     {{ek_Note, 0, 60, 0x72, 0}, {ek_Note, 0, 60, 0x72, 15}}},
    {"medium notes at both ends",
     {0xD0, 0x10, 0x3C, 0xF2, 0xDF, 0x7F, 0x3C, 0xF2, 0xF2},
     {{ek_Note, 0, 60, 0x72, 16}, {ek_Note, 0, 60, 0x72, 15 * 128 + 127}}},
    {"long notes at both ends",
     {0xE0, 0x01, 0x02, 0x3C, 0xF2, 0xEF, 0x7F, 0x7F, 0x3C, 0xF2, 0xF2},
     {{ek_Note, 0, 60, 0x72, 130}, {ek_Note, 0, 60, 0x72, 15 * 1024 + 127 * 128 + 127}}},
    {"commands with an operand like the end code",
     {0xFB, 0x07, 0xF2, 0xFC, 0xF2, 0xFE, 0x00, 0xF2, 0xF2},
     {{ek_Control, 0, 7, 0x72, 0}, {ek_Program, 0, 0x72, 0, 0}, {ek_PitchBend, 0, 0xF200, 0, 0}}},
    {"every ignored command byte",
     {0x00, 0x7F, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFD, 0xFF, 0x81,
      0xC0, 0x3C, 0x64, 0xF2},
     {{ek_Note, 1, 60, 100, 0}}},
};

// Runs each row twice, through DecodeSequence and through SkipSequence. Both must stop directly
// behind the end code, so the two have to agree on the number of operands of every code; one that
// differed would take an operand 0xF2 for the end.
TEST(DecodeSequence, Cases)
{
    TempDir dir;
    for (const auto& c : kDecodeCases) {
        SCOPED_TRACE(c.name);
        // The sequence starts at position 2, and a byte follows it.
        Bytes bytes(c.code.size() + 3, 0x33);
        std::copy(c.code.begin(), c.code.end(), bytes.begin() + 2);
        ByteReader file(bytes, "data.bin");
        TTrack track;
        // The start is passed as an argument here, whereas SkipSequence below starts at the
        // reader's current position and needs the seek.
        DecodeSequence(file, 2, track);
        EXPECT_EQ(EventsOf(track), c.events);
        EXPECT_EQ(file.Position(), 2 + c.code.size());
        // Skipping the sequence ends where decoding it does.
        file.Seek(2);
        SkipSequence(file);
        EXPECT_EQ(file.Position(), 2 + c.code.size());
    }
}

// Times go on from the last event already in the track: the control stands at 5, the code 0x8A
// rests for 10, and so the program change comes at 15. The set-up events of a sequence track rely
// on this appending.
TEST(DecodeSequence, AppendsAfterWhatTheTrackHolds)
{
    const Bytes code = {0x8A, 0xFC, 0x01, 0xF2};
    ByteReader file(code, "data.bin");
    TTrack track;
    track.AddControl(5, 7, 100);
    DecodeSequence(file, 0, track);
    EXPECT_EQ(EventsOf(track),
              (std::vector<Seen>{{ek_Control, 5, 7, 100, 0}, {ek_Program, 15, 1, 0, 0}}));
}

TEST(DecodeSequence, EndOfFileBeforeTheEndCodeFails)
{
    // The three inputs are nothing at all, a note without its velocity, and a rest followed by a
    // bend without its second operand. Each must throw instead of ending the track quietly.
    for (const Bytes& code : {Bytes{}, Bytes{0xC0, 0x3C}, Bytes{0x85, 0xFE, 0x00}}) {
        ByteReader file(code, "data.bin");
        TTrack track;
        EXPECT_THROW(DecodeSequence(file, 0, track), FileError);
    }
}

// 70000 rests of 4095 ticks make 286650000, more than 0x0FFFFFFF = 268435455, the largest delta
// time that a MIDI file's four-byte form can hold. The sum has to stop at that limit, and the note
// after the rests must survive.
TEST(DecodeSequence, EndlessRestsStayWithinTheLargestDelta)
{
    Bytes code;
    for (int i = 0; i < 70000; ++i)
        code.insert(code.end(), {0xBF, 0x7F});
    code.insert(code.end(), {0xC0, 0x3C, 0x64, 0xF2});
    ByteReader file(code, "data.bin");
    TTrack track;
    DecodeSequence(file, 0, track);
    EXPECT_EQ(EventsOf(track), (std::vector<Seen>{{ek_Note, 0x0FFFFFFF, 60, 100, 0}}));
}

TEST(SequenceTrack, ConvertsWithSetupEventsAndOneConsoleLine)
{
    fixture::Info info;
    // The four entries of each list differ, so reading another track's entry would change the
    // expected output. Track number 3 must take the third ones: program 3, volume 30 and pan 8,
    // which is written as 64.
    info.Programs = {1, 2, 3, 4};
    info.Volumes = {10, 20, 30, 40};
    info.Pans = {0, 15, 8, 4};
    const auto block = info.Block();
    InfoBlock infoBlock;
    std::copy(block.begin(), block.end(), infoBlock.Bytes.begin());

    const Bytes dumpBytes = {0xC0, 0x3C, 0x64, 0xF2, 0x99};
    ByteReader dump(dumpBytes, "SONG.EX");
    RecordingConsole console;
    MemorySink listing, midi;
    TrackWriter writer(listing, midi);
    ConvertSequenceTrack(3, dump, infoBlock, writer, console);
    EXPECT_THAT(console.Lines(),
                testing::ElementsAre("Track4(CH 3) Convert[..Reading....Writing..] End"));
    // Conversion stops behind the end code and leaves the 0x99 unread; the dump walk depends on
    // this to go on scanning at the right byte.
    EXPECT_EQ(dump.Position(), 4u);
    EXPECT_EQ(listing.Text(), "@Mtrk  4\r\n"
                              "       0 @CH          3\r\n"
                              "       0 PROG         3\r\n"
                              "       0 CONT         7        30\r\n"
                              "       0 CONT        10        64\r\n"
                              "       0   C4       100         0\r\n"
                              "@END\r\n"
                              "\r\n");
    // Running status carries the second control change and the note-off.
    const Bytes chunk = {'M', 'T', 'r', 'k', 0,    0,  0,   21, 0,  0xC2, 3, 0,    0xB2, 7, 30,
                         0,   10,  64,  0,   0x92, 60, 100, 0,  60, 0,    0, 0xFF, 0x2F, 0};
    // The length of 21 counts from the first delta time to the end-of-track event. Channel 3
    // appears as 2 in the status bytes 0xC2, 0xB2 and 0x92, since MIDI counts channels from 0
    // there. The note has duration 0, so its note-off, written as velocity 0, follows at delta 0.
    EXPECT_EQ(midi.Bytes(), chunk);
}

TEST(SequenceTrack, PanIsTimesEightInEightBits)
{
    // The product keeps its low eight bits only: 32 * 8 = 256 becomes 0, and 33 * 8 = 264 becomes
    // 8.
    for (const auto& [pan, value] :
         std::vector<std::pair<int, int>>{{0, 0}, {8, 64}, {15, 120}, {32, 0}, {33, 8}}) {
        EXPECT_EQ(PanController(static_cast<std::uint8_t>(pan)), value);
    }
}

struct Walked
{
    Bytes dump; // what the song streams of the result point into
    DumpWalkResult result;
    std::vector<std::string> lines;
    std::string listing;
    // The song stream n (1 to 3) as bytes.
    Bytes Stream(int n) const
    {
        // Both the song and the asked stream must be present, because they are dereferenced
        // directly; tests check Song first.
        const auto& stream = (*result.Song)[static_cast<std::size_t>(n - 1)];
        return Bytes(stream->begin(), stream->end());
    }
};

Walked Walk(const Bytes& dump)
{
    // The dump is copied into the result before the reader is set on it. The song streams point
    // into those bytes, and the argument is often a temporary that is gone when the caller looks
    // at the streams.
    Walked walked{dump, {}, {}, {}};
    // The third argument is the reason that an error gives when the bytes run out;
    // DumpEndingInsideABlockFails compares it word for word.
    ByteReader reader(walked.dump, "SONG.EX", "unexpected end of the dump");
    RecordingConsole console;
    MemorySink listing, midi;
    TrackWriter writer(listing, midi);
    walked.result = WalkDumpStream(reader, InfoBlock{}, writer, console);
    // A walk that returns has scanned the dump to its last byte, even after a song block.
    EXPECT_TRUE(reader.AtEnd());
    walked.lines = console.Lines();
    walked.listing = listing.Text();
    return walked;
}

// Numbers 0 to 3 give Track2 to Track5, but 7 gives Track4, so the track is not simply the number
// plus two. A repeated track is converted and counted again: four tracks plus two make 6. The
// loose bytes before and after the blocks are passed over.
TEST(DumpWalk, BlockBytesSelectTracks)
{
    const Bytes end = {0xF2};
    const Bytes dump = fixture::Dump()
                           .Raw({0x00, 0x42})
                           .Sequence(0, end)
                           .Sequence(1, end)
                           .Sequence(2, end)
                           .Sequence(3, end)
                           .Sequence(7, end)
                           .Sequence(7, end)
                           .Raw({0x12})
                           .Stream();
    const Walked walked = Walk(dump);
    EXPECT_EQ(walked.result.SequenceTracks, 6);
    EXPECT_FALSE(walked.result.Song.has_value());
    EXPECT_THAT(walked.lines,
                testing::ElementsAre("Track2(CH 1) Convert[..Reading....Writing..] End",
                                     "Track3(CH 2) Convert[..Reading....Writing..] End",
                                     "Track4(CH 3) Convert[..Reading....Writing..] End",
                                     "Track5(CH 4) Convert[..Reading....Writing..] End",
                                     "Track4(CH 3) Convert[..Reading....Writing..] End",
                                     "Track4(CH 3) Convert[..Reading....Writing..] End"));
}

TEST(DumpWalk, NoBlockStartGivesNothing)
{
    const Walked walked = Walk(Bytes(300, 0x42));
    EXPECT_EQ(walked.result.SequenceTracks, 0);
    EXPECT_FALSE(walked.result.Song.has_value());
    EXPECT_TRUE(walked.listing.empty());
}

TEST(DumpWalk, CutsSongStreamsAtTheirOffsets)
{
    // Offsets 0x0010, 0xFFFF, 0x0100: streams 1 and 3 present, 16 and 256 bytes after the 0xF0.
    Bytes block = {0xF0, 0x04, 0x00, 0x10, 0xFF, 0xFF, 0x01, 0x00};
    // Padding to the exact offset makes the next insertion land where the block says stream 1
    // starts, counted from its 0xF0.
    block.resize(0x10, 0x00);
    block.insert(block.end(), {0xF4, 0x05, 0xF2});
    block.resize(0x100, 0x00);
    block.insert(block.end(), {0xF6, 0x00, 0x8A, 0x03, 0xF2});
    block.insert(block.end(), {0xF0, 0x00, 0xF2}); // scanning resumes after stream 3
    const Walked walked = Walk(block);
    ASSERT_TRUE(walked.result.Song.has_value());
    EXPECT_FALSE((*walked.result.Song)[1].has_value());
    EXPECT_EQ(walked.result.SequenceTracks, 1);
    // The end code 0xF2 is not part of the stream that is handed out.
    EXPECT_EQ(walked.Stream(1), (Bytes{0xF4, 0x05}));
    EXPECT_EQ(walked.Stream(3), (Bytes{0xF6, 0x00, 0x8A, 0x03}));
}

TEST(DumpWalk, OffsetLimitOfPresentStreams)
{
    // 0xFE00 counts as present: it lies far past this dump, so cutting it runs out of bytes.
    EXPECT_THROW(Walk({0xF0, 0x04, 0x00, 0x08, 0xFE, 0x00, 0xFF, 0xFF, 0xF2}), FileError);
    // 0xFE01 is absent.
    const Walked walked = Walk({0xF0, 0x04, 0x00, 0x08, 0xFE, 0x01, 0xFF, 0xFF, 0xF2});
    // Stream 1 starts at offset 8, where the end code stands at once; it is empty but present, and
    // that is enough for a song.
    EXPECT_TRUE(walked.result.Song.has_value());
    EXPECT_FALSE((*walked.result.Song)[1].has_value());
}

TEST(DumpWalk, AbsentStreamOneCutsNothingAndScansOn)
{
    // Stream 1 absent, stream 2 at 8: its bytes are scanned as ordinary dump bytes, so the
    // block inside it is a sequence track.
    const Walked walked = Walk({0xF0, 0x04, 0xFF, 0xFF, 0x00, 0x08, 0xFF, 0xFF, 0xF0, 0x01, 0xF2});
    // Whether there is a song depends on stream 1, so stream 2 alone does not make one.
    EXPECT_FALSE(walked.result.Song.has_value());
    EXPECT_EQ(walked.result.SequenceTracks, 1);
}

// An empty stream differs from an absent one: it has an offset and an end code and comes back as a
// stream of no bytes, while an absent stream comes back as nullopt.
TEST(DumpWalk, EmptyStreamGivesEmptyFile)
{
    const Walked walked = Walk(fixture::Dump().Song(Bytes{}, std::nullopt, Bytes{}).Stream());
    ASSERT_TRUE(walked.result.Song.has_value());
    EXPECT_TRUE(walked.Stream(1).empty());
    EXPECT_TRUE(walked.Stream(3).empty());
}

// The last song control block counts as a whole. Its streams are not merged with those of an
// earlier block, even where it lacks one that the earlier block had.
TEST(DumpWalk, LaterSongBlockReplacesEarlierStreams)
{
    {
        // The second block has no stream 1: nothing of the first may stay behind.
        const Walked walked = Walk(fixture::Dump()
                                       .Song(Bytes{0xF4, 0x01}, Bytes{0xD0, 0x01}, std::nullopt)
                                       .Song(std::nullopt, Bytes{0xD0, 0x02}, std::nullopt)
                                       .Stream());
        EXPECT_FALSE(walked.result.Song.has_value());
    }
    {
        const Walked walked = Walk(fixture::Dump()
                                       .Song(Bytes{0xF4, 0x01}, Bytes{0xD0, 0x01}, std::nullopt)
                                       .Song(Bytes{0xF4, 0x02}, std::nullopt, std::nullopt)
                                       .Stream());
        ASSERT_TRUE(walked.result.Song.has_value());
        EXPECT_EQ(walked.Stream(1), (Bytes{0xF4, 0x02}));
    }
}

TEST(DumpWalk, DumpEndingInsideABlockFails)
{
    struct Case
    {
        Bytes dump;
        std::string reason;
        std::uint64_t blockStart;
        std::optional<int> blockNumber;
    };
    // The block number is the byte after 0xF0 plus one, so 0x00 is 1 and 0x04 is 5; a dump that
    // ends on the 0xF0 has no number to give. In the last case stream 1 should start 0x20 = 32
    // bytes after the 0xF0, beyond the end of the dump, so the 0xF2 before that place does not
    // count as its end code.
    const Case cases[] = {
        {{0x00, 0xF0}, "unexpected end of the dump (block at dump offset 1)", 1, std::nullopt},
        {{0xF0, 0x00, 0xC0, 0x3C, 0x64},
         "unexpected end of the dump (sequence block at dump offset 0)",
         0,
         1},
        {{0xF0, 0x04, 0x00},
         "unexpected end of the dump (song control block at dump offset 0)",
         0,
         5},
        {{0xF0, 0x04, 0x00, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xF4},
         "song stream 1 has no end code (song control block at dump offset 0)",
         0,
         5},
        {{0x11, 0xF0, 0x04, 0x00, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xF4, 0xF2},
         "song stream 1 has no end code (song control block at dump offset 1)",
         1,
         5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.dump));
        try {
            Walk(c.dump);
            ADD_FAILURE() << "no error";
        } catch (const DumpBlockError& error) {
            EXPECT_EQ(std::string(error.what()), "reading SONG.EX failed: " + c.reason);
            EXPECT_EQ(error.BlockStart(), c.blockStart);
            EXPECT_EQ(error.BlockNumber(), c.blockNumber);
        }
    }
}

// A track that cannot be written is no cut of the dump: its error goes on as it is.
TEST(DumpWalk, WriteFailureIsNoDumpBlockError)
{
    // Fails on its first write as a full disk would. Only the MIDI output uses it; the listing
    // goes to memory and the dump itself is whole.
    class FailingSink : public ByteSink
    {
    public:
        void Write(std::span<const std::uint8_t>) override
        {
            throw FileError("writing", "SONG.MID", "No space left on device");
        }
    };
    const Bytes dump = Dump().Sequence(0, {0xF2}).Stream();
    ByteReader reader(dump, "SONG.EX", "unexpected end of the dump");
    NullConsole console;
    MemorySink listing;
    FailingSink midi;
    TrackWriter writer(listing, midi);
    try {
        WalkDumpStream(reader, InfoBlock{}, writer, console);
        // Reaching this line means that the write error was swallowed.
        ADD_FAILURE() << "no error";
    } catch (const DumpBlockError& error) {
        // The more specific type is caught first, since the FileError handler below would accept
        // it too and hide the mistake.
        ADD_FAILURE() << error.what();
    } catch (const FileError& error) {
        EXPECT_EQ(std::string(error.what()), "writing SONG.MID failed: No space left on device");
    }
}

// Dumps cut short, and one that is whole. After salvage the dump is the original with zeros from
// where the first dropped block starts, its walk passes and makes the tracks the salvage names.
TEST(SalvageDump, DropsEveryBlockFromTheFirstThatRunsPastTheEnd)
{
    const Bytes note = SequenceCode().Note(10, 60, 100).End().Code();
    const Bytes measures = {0xF4, 0x05};
    const Bytes chords = {0xD0, 0x01, 0xD2, 0x02};
    const Bytes tempos = {0xF6, 0x00, 0x90, 0x01};
    auto cut = [](const Dump& dump, std::size_t size) {
        return Bytes(dump.Stream().begin(), dump.Stream().begin() + static_cast<long>(size));
    };
    struct Case
    {
        const char* name;
        Bytes dump;
        // Where the zeros must begin and the number of the block there, or nullopt for a dump that
        // needs no salvage.
        std::optional<DroppedBlocks> dropped;
        // The sequence blocks that remain, in dump order and numbered from 1: Sequence(0, ...)
        // appears as 1.
        std::vector<int> blocks;
        bool song;
    };
    std::vector<Case> cases;
    {
        Dump d;
        d.Song(measures, chords, tempos).Sequence(0, note).Sequence(1, note);
        // The size so far is the offset at which the next block will start. Cutting three bytes
        // later keeps that block's two starting bytes and one byte of its code; track 4 lies
        // wholly behind the cut and is lost with it.
        const std::size_t third = d.Stream().size();
        d.Sequence(2, note).Sequence(3, note);
        cases.push_back(
            {"inside track 3 of 4", cut(d, third + 3), DroppedBlocks{third, 3}, {1, 2}, true});
    }
    {
        Dump d;
        d.Sequence(0, note);
        const std::size_t song = d.Stream().size();
        d.Song(measures, chords, tempos);
        // Five bytes leave the two starting bytes, the offset of stream 1 and half the offset of
        // stream 2. The track in front of the song block is kept.
        cases.push_back({"inside the song control block's offsets",
                         cut(d, song + 5),
                         DroppedBlocks{song, 5},
                         {1},
                         false});
        // Stream 2 starts 11 bytes after the 0xF0 and ends with the 0xF2 at 15.
        cases.push_back(
            {"inside song stream 2", cut(d, song + 13), DroppedBlocks{song, 5}, {1}, false});
    }
    {
        // The song control block's streams 1 and 3 follow its offsets; stream 2 lies inside the
        // sequence block that the dump ends in, ended by a note's operand 0xF2. The walk goes on
        // after stream 3 and meets that sequence block. Once it is dropped, stream 2 has no end
        // code: the cut moves back to the song control block, dropping track 4 with it. (A
        // stream 3 past the cut would take the walk past the block the dump ends in.)
        Dump d;
        d.Sequence(1, note);
        const std::size_t song = d.Stream().size();
        const std::size_t last = song + 16 + 2 + note.size();
        // Counted from the song block's 0xF0, as all stream offsets are, this points behind the
        // two starting bytes of the last sequence block. Read from there as a stream, 0xC0 0xF2
        // ends at once, while the sequence decoder takes the same 0xF2 for the note's key.
        const std::size_t chordsAt = last + 2 - song;
        d.Raw({0xF0, 0x04, 0x00, 0x08, 0x00, static_cast<std::uint8_t>(chordsAt), 0x00, 0x0B})
            .Raw({0xF4, 0x05, 0xF2})
            .Raw({0xF6, 0x00, 0x90, 0x01, 0xF2})
            .Sequence(3, note);
        // Checks the sum behind the offset of stream 2, which had to be written before the blocks
        // it points past existed.
        ASSERT_EQ(d.Stream().size(), last);
        d.Sequence(0, {0xC0, 0xF2, 0x64, 0xC1});
        cases.push_back(
            {"a song stream past the cut", d.Stream(), DroppedBlocks{song, 5}, {2}, false});
    }
    {
        Dump d;
        d.Sequence(1, note).Raw({0x00, 0xF0});
        // The dropped part is this single byte. Its block has no number, because the byte that
        // would carry it is not there.
        cases.push_back({"0xF0 as the last byte",
                         d.Stream(),
                         DroppedBlocks{d.Stream().size() - 1, std::nullopt},
                         {2},
                         false});
    }
    {
        Dump d;
        d.Sequence(0, note).Song(measures, chords, tempos).Sequence(3, note).Raw({0x00, 0x00});
        cases.push_back({"whole", d.Stream(), std::nullopt, {1, 4}, true});
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.dropped) {
            // Without salvage the same dump must fail, otherwise the case would prove nothing.
            EXPECT_THROW(Walk(c.dump), DumpBlockError);
        }
        // SalvageDump changes the dump in place, so it works on a copy and the original stays for
        // the comparison.
        Bytes dump = c.dump;
        const DumpSalvage salvage = SalvageDump(dump, InfoBlock{});
        ASSERT_EQ(salvage.Dropped.has_value(), c.dropped.has_value());
        Bytes expected = c.dump;
        if (c.dropped) {
            EXPECT_EQ(salvage.Dropped->From, c.dropped->From);
            EXPECT_EQ(salvage.Dropped->FirstBlock, c.dropped->FirstBlock);
            // The dump keeps its length and the offsets in front of the cut stay valid. Zeros
            // contain no 0xF0, so the walk finds no block start among them.
            std::fill(expected.begin() + static_cast<long>(c.dropped->From), expected.end(), 0);
        }
        EXPECT_EQ(dump, expected);
        EXPECT_EQ(salvage.SequenceBlocks, c.blocks);
        EXPECT_EQ(salvage.HasSong, c.song);
        // The salvage's own account is checked against a real walk, which must not throw and must
        // convert exactly the named blocks.
        const Walked walked = Walk(dump);
        std::vector<std::string> lines;
        for (const int block : c.blocks)
            lines.push_back("Track" + std::to_string(block + 1) + "(CH " + std::to_string(block) +
                            ") Convert[..Reading....Writing..] End");
        EXPECT_EQ(walked.lines, lines);
        EXPECT_EQ(walked.result.Song.has_value(), c.song);
    }
}

// What a capture cut short leaves, end to end: the whole blocks of the exchange file, and of
// their dump the tracks that end inside them.
TEST(SalvageDump, ExchangeFileCutInsideItsSecondBlock)
{
    SequenceCode code;
    // A duration of 10 fits the short note form of three bytes, which makes 30 * 3 + 1 = 91 bytes
    // of code and 93 with the block's two starting bytes. The blocks then start at 0, 93, 186 and
    // 279, with the third across the boundary at 256.
    for (int i = 0; i < 30; ++i)
        code.Note(10, 60 + i, 100);
    const Bytes track = code.End().Code();
    Dump d;
    std::vector<std::size_t> starts;
    for (int block = 0; block < 4; ++block) {
        starts.push_back(d.Stream().size());
        d.Sequence(block, track);
    }
    // Track 3 runs past the first block's 256 bytes.
    ASSERT_LT(starts[2], 256u);
    ASSERT_GT(starts[3], 256u);
    const Bytes whole = fixture::ExchangeFile({}, d.Stream());
    TempDir dir;
    // The first block ends at 62 + 525 = 587, so the file stops 300 bytes into the second.
    InputFile file = FileOf(dir, Bytes(whole.begin(), whole.begin() + 62 + 525 + 300), "SONG.EX");
    CheckExchangeHeader(file);
    const InfoBlock info = ReadInfoBlock(file);
    std::optional<ExchangeCut> cut;
    Bytes dump = DecodeDumpBlocks(file, &cut);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->WholeBlocks, 1u);
    ASSERT_EQ(dump.size(), 256u);
    // The two repairs build on each other: the decoder drops the partial exchange block, and
    // SalvageDump then drops the sequence block that the remaining 256 bytes cut through. Track 4
    // starts behind those bytes, so block 3 is the first one reported.
    const DumpSalvage salvage = SalvageDump(dump, info);
    ASSERT_TRUE(salvage.Dropped.has_value());
    EXPECT_EQ(salvage.Dropped->From, starts[2]);
    EXPECT_EQ(salvage.Dropped->FirstBlock, 3);
    EXPECT_EQ(salvage.SequenceBlocks, (std::vector<int>{1, 2}));
    EXPECT_FALSE(salvage.HasSong);
}

} // namespace
} // namespace torvin
