// Event records, the track's list operations and the two track writers.
#include "io/console.h"
#include "io/files.h"
#include "midi/byte_writer.h"
#include "midi/chord.h"
#include "midi/event.h"
#include "midi/event_memory.h"
#include "midi/page_regions.h"
#include "midi/track.h"
#include "songfile/smf_reader.h"
#include "support/fixtures.h"
#include "support/track_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace torvin {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using Build = std::function<void(TTrack&)>;

// The chunk WriteSmf should give for these event bytes: header, length, events, end of track.
Bytes Chunk(const Bytes& events)
{
    // The length counts what follows it: the events and the four bytes of the end of track, not
    // the tag or the length itself. The 25 event bytes of the worked example below give 29,
    // written as 00 00 00 1D.
    const auto length = static_cast<std::uint32_t>(events.size() + 4);
    // Each cast keeps the low eight bits of its shifted value, so the length comes out highest
    // byte first. It is built here by hand, not with ByteWriter, so that the expected bytes do not
    // depend on the code under test.
    Bytes chunk = {'M',
                   'T',
                   'r',
                   'k',
                   static_cast<std::uint8_t>(length >> 24),
                   static_cast<std::uint8_t>(length >> 16),
                   static_cast<std::uint8_t>(length >> 8),
                   static_cast<std::uint8_t>(length)};
    chunk.insert(chunk.end(), events.begin(), events.end());
    // The end of track is expected with a delta of 0 whatever time the track's end holds: WriteSmf
    // does not write trailing time.
    chunk.insert(chunk.end(), {0x00, 0xFF, 0x2F, 0x00});
    return chunk;
}

// The track is taken by non-const reference because WriteSmf changes it: audible notes become
// note-ons and their note-offs are linked in. A caller that needs the notes as they were must
// describe or clone the track first.
Bytes SmfOf(TTrack& track, std::int32_t startTime = 0)
{
    MemorySink sink;
    track.WriteSmf(startTime, sink);
    return sink.Bytes();
}

// Unlike WriteSmf, the listing is written from a const track, so a test can list a track without
// splitting its notes.
std::string ListingOf(const TTrack& track, std::int32_t startTime = 0)
{
    MemorySink sink;
    track.WriteListing(startTime, sink);
    return sink.Text();
}

// Programs numbered in order of appending, with these deltas, stand for "some events".
std::unique_ptr<TTrack> Programs(const std::vector<std::int32_t>& deltas, std::int32_t endDelta = 0)
{
    // The number of a program tells which appended event it was, so a test sees from "prog 3"
    // which one moved or vanished. Programs({5, 10, 20, 30}, 7) gives programs 1 to 4 at 5, 15, 35
    // and 65, and the end at 72.
    auto track = std::make_unique<TTrack>();
    std::uint8_t number = 1;
    for (std::int32_t delta : deltas)
        track->AddProgram(delta, number++);
    // The tail's Time is a delta like that of an event: the distance of the end from the last
    // event, not the length of the track.
    track->Tail->Time = endDelta;
    return track;
}

// ---------------------------------------------------------------------------------------------
// ByteWriter

struct VarLenCase
{
    std::uint32_t value;
    Bytes bytes;
};
// Seven bits go into each byte, highest group first, with the top bit set on all but the last.
// 0x80 is the groups 1 and 0, hence 81 00; 0x2000 is 64 and 0, hence C0 00. The pairs 7F/80,
// 3FFF/4000 and 1FFFFF/200000 lie on either side of a change in length, and 0x10000000 has only
// bit 28 set, so nothing of it is left but 0.
const VarLenCase kVarLenCases[] = {
    {0x00, {0x00}},
    {0x40, {0x40}},
    {0x60, {0x60}},
    {0x7F, {0x7F}},
    {0x80, {0x81, 0x00}},
    {0x2000, {0xC0, 0x00}},
    {0x3FFF, {0xFF, 0x7F}},
    {0x4000, {0x81, 0x80, 0x00}},
    {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
    {0x200000, {0x81, 0x80, 0x80, 0x00}},
    {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
    {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}}, // bits above 27 are dropped
    {0x10000000, {0x00}},
};

TEST(ByteWriter, PutVarLen)
{
    for (const auto& c : kVarLenCases) {
        SCOPED_TRACE(c.value);
        // A fresh writer for each value: the comparison takes in all the bytes it holds, so those
        // of an earlier case would make it fail.
        ByteWriter w;
        w.PutVarLen(c.value);
        EXPECT_EQ(Bytes(w.Bytes().begin(), w.Bytes().end()), c.bytes);
    }
}

TEST(ByteWriter, BigEndianAndPatch)
{
    ByteWriter w;
    w.PutTag("MTrk");
    // Four bytes are put here as a place for a value known later, the way a chunk's length is; the
    // patch below fills them.
    w.PutU32BE(0);
    w.PutU16BE(0x0102);
    w.PutU24BE(0x07A120);
    // Offset 4 is the first byte after the four of the tag. Patching overwrites in place: the
    // bytes behind it stay where they are and the size stays 13.
    w.PatchU32BE(4, 0x11223344);
    EXPECT_EQ(Bytes(w.Bytes().begin(), w.Bytes().end()),
              (Bytes{'M', 'T', 'r', 'k', 0x11, 0x22, 0x33, 0x44, 0x01, 0x02, 0x07, 0xA1, 0x20}));
}

// Growing keeps every byte written, through blocks large enough to be moved rather than
// copied, and a cleared writer keeps its room but not its bytes.
TEST(ByteWriter, GrowingKeepsTheBytes)
{
    ByteWriter w;
    // The large size comes first, so the second pass writes into room that already held three
    // million bytes. The size is part of the byte pattern, which makes step i write a different
    // value in each pass (i * 37 + 192 against i * 37 + 112, modulo 256): a byte left from the
    // first pass would show.
    for (const std::size_t size : {std::size_t{3'000'000}, std::size_t{70'000}}) {
        SCOPED_TRACE(size);
        w.Clear();
        Bytes expected;
        // The size is tested before each step and a step can add up to 199 bytes, so the loop may
        // end a little above it. Both sides take the same steps, so only their agreement matters.
        for (std::size_t i = 0; expected.size() < size; ++i) {
            const auto byte = static_cast<std::uint8_t>(i * 37 + size);
            switch (i % 3) {
            case 0:
                w.PutU8(byte);
                expected.push_back(byte);
                break;
            case 1: {
                // Lengths run from 0 to 199, so blocks also grow in the middle of an append, and
                // an empty append occurs too (i = 400).
                const std::string chars(i % 200, static_cast<char>(byte));
                w.PutChars(chars);
                expected.insert(expected.end(), chars.begin(), chars.end());
                break;
            }
            default:
                // Room must be asked for the longest form a number can take, four bytes, before
                // its length is known. PutVarLenAt's result then lets Commit count only the bytes
                // written, two for 0x3FFF; the rest of the room is used by the next step.
                w.Commit(PutVarLenAt(w.Room(4), 0x3FFF));
                expected.insert(expected.end(), {0xFF, 0x7F});
            }
        }
        // This must stop the test: std::equal below reads as many bytes from the writer as
        // expected holds, and would run past the end of a shorter one.
        ASSERT_EQ(w.Size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), w.Bytes().begin()));
    }
}

// ---------------------------------------------------------------------------------------------
// Event records

struct TempoCase
{
    std::uint8_t bpm;
    std::int32_t microseconds;
};
// The value is 60,000,000 divided by the beats per minute, rounded to the nearest: 140 gives
// 428571.43 and so 428571, 7 gives 8571428.57 and so 8571429. 0 beats per minute gives 0 rather
// than a division by zero.
const TempoCase kTempoCases[] = {{120, 500000}, {140, 428571}, {7, 8571429},  {100, 600000},
                                 {96, 625000},  {1, 60000000}, {255, 235294}, {0, 0}};

TEST(EventRecords, TempoFromBeatsPerMinute)
{
    for (const auto& c : kTempoCases) {
        // Without the conversion to int the trace would print the 8-bit value as a character.
        SCOPED_TRACE(int{c.bpm});
        EXPECT_EQ(MicrosecondsFromBpm(c.bpm), c.microseconds);
        TTempoEvent tempo(0, c.bpm);
        EXPECT_EQ(tempo.Kind, ek_Tempo);
        EXPECT_EQ(tempo.MicrosecondsPerQuarter, c.microseconds);
    }
}

TEST(EventRecords, TempoRoundTripsForEveryBeatsPerMinute)
{
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would not
    // end. 0 is left out here and has its own check below.
    for (int bpm = 1; bpm <= 255; ++bpm) {
        const auto b = static_cast<std::uint8_t>(bpm);
        EXPECT_EQ(BpmFromMicroseconds(MicrosecondsFromBpm(b)), b) << bpm;
    }
    EXPECT_EQ(BpmFromMicroseconds(0), 0);
    // 60,000,000 / 500001 is about 119.9998; cutting off the fraction would give 119.
    EXPECT_EQ(BpmFromMicroseconds(500001), 120); // rounds to the nearest
}

// Both ways round as std::lround does, halves away from zero, negative tempos and the widest
// values included.
TEST(EventRecords, TempoConversionsRoundAsLround)
{
    for (int bpm = 1; bpm <= 255; ++bpm)
        EXPECT_EQ(MicrosecondsFromBpm(static_cast<std::uint8_t>(bpm)),
                  std::lround(60000000.0 / bpm))
            << bpm;
    // The rounded quotient is cut to its low eight bits, negative ones in two's complement. 80000
    // microseconds give 750 = 0x2EE and so 238; -480000 give -125 and so 131.
    auto expectedBpm = [](std::int32_t us) {
        return static_cast<std::uint8_t>(static_cast<unsigned long>(std::lround(60000000.0 / us)) &
                                         0xFFu);
    };
    // Steps of 7 from -2000001 pass from -3 to 4 and never land on 0, for which the expected value
    // would be a division by zero.
    for (std::int32_t us = -2000001; us <= 2000000; us += 7)
        EXPECT_EQ(BpmFromMicroseconds(us), expectedBpm(us)) << us;
    // 120000000 and -120000000 give exactly 0.5 and -0.5, which round away from zero to 1 and -1,
    // the latter kept as 255. The smallest and largest 32-bit values both give 0.
    for (const std::int32_t us :
         {1, -1, 2, 3, 80000, 480000, -480000, 120000000, -120000000,
          std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()})
        EXPECT_EQ(BpmFromMicroseconds(us), expectedBpm(us)) << us;
}

struct SignatureCase
{
    // The first line holds what the constructor is given, the second what the event must store.
    std::uint8_t denominator, clocks, thirtySeconds;
    std::uint8_t power, storedClocks, storedThirtySeconds;
};
// The denominator is stored as the power of two at or below it: 8 gives 3, 6 gives 2, 255 gives 7,
// and 0 gives 0 like 1. For the other two arguments 255 asks for the default, 24 clocks or 8
// thirty-seconds, each on its own; other values, 0 and 254 among them, are stored as given.
const SignatureCase kSignatureCases[] = {
    {4, 255, 255, 2, 24, 8},  {8, 255, 255, 3, 24, 8}, {0, 255, 255, 0, 24, 8},
    {1, 255, 255, 0, 24, 8},  {2, 12, 4, 1, 12, 4},    {16, 0, 0, 4, 0, 0},
    {6, 36, 254, 2, 36, 254}, {255, 255, 8, 7, 24, 8}, {128, 1, 1, 7, 1, 1},
};

TEST(EventRecords, TimeSignature)
{
    for (const auto& c : kSignatureCases) {
        SCOPED_TRACE(testing::Message()
                     << int{c.denominator} << " " << int{c.clocks} << " " << int{c.thirtySeconds});
        TTimeSignatureEvent s(0, 3, c.denominator, c.clocks, c.thirtySeconds);
        EXPECT_EQ(s.Kind, ek_TimeSignature);
        EXPECT_EQ(s.Numerator, 3);
        EXPECT_EQ(s.DenominatorPower, c.power);
        EXPECT_EQ(s.ClocksPerClick, c.storedClocks);
        EXPECT_EQ(s.ThirtySecondsPerQuarter, c.storedThirtySeconds);
    }
}

TEST(EventRecords, TextKeepsAtMost255Characters)
{
    const struct
    {
        std::size_t length, kept;
    } cases[] = {{0, 0}, {1, 1}, {127, 127}, {255, 255}, {256, 255}, {400, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // The letters run through the alphabet, so the text kept must be the beginning: the last
        // 255 of 256 characters would start with 'b', not 'a'.
        std::string text;
        for (std::size_t i = 0; i < c.length; ++i)
            text += static_cast<char>('a' + i % 26);
        TTextEvent e(0, text);
        EXPECT_EQ(e.Text, text.substr(0, c.kept));
        EXPECT_EQ(e.TextLength, c.kept);
    }
}

TEST(EventRecords, DestroyingAnEventInTheMiddleKeepsLaterTimes)
{
    auto track = Programs({5, 10, 20, 30}, 7);
    // Head is a sentinel in front of the first event, so Head->Next is program 1 and this is
    // program 2.
    TEvent* second = track->Head->Next->Next;
    // The destructor takes the event out of the list and adds its delta to the next one: program 3
    // goes from 20 to 20 + 10 and stays at time 35.
    std::unique_ptr<TEvent>(second).reset(); // a linked event may be destroyed in place
    EXPECT_EQ(DescribeEvents(*track), (Lines{"5 prog 1", "35 prog 3", "65 prog 4", "72 end"}));
    CheckLinks(*track);

    // After the last event comes the tail, which takes over the delta in the same way: 7 + 30 = 37
    // after program 3 at 35, so the end stays at 72.
    TEvent* last = track->Tail->Prev;
    std::unique_ptr<TEvent>(last).reset();
    EXPECT_EQ(DescribeEvents(*track), (Lines{"5 prog 1", "35 prog 3", "72 end"}));
    CheckLinks(*track);
}

TEST(EventRecords, DestroyingAnUnlinkedEventTouchesNothingElse)
{
    auto track = Programs({5, 10, 20});
    // Unlink, unlike destruction in place, lets the event's delta go: program 3 moves from 35 to
    // 25. The caller owns the event afterwards, and with both links null its destructor has no
    // neighbour to pass a delta to.
    std::unique_ptr<TEvent> event = track->Unlink(*track->Head->Next->Next);
    EXPECT_EQ(event->Next, nullptr);
    EXPECT_EQ(event->Prev, nullptr);
    event.reset();
    EXPECT_EQ(DescribeEvents(*track), (Lines{"5 prog 1", "25 prog 3", "25 end"}));
    CheckLinks(*track);
}

// ---------------------------------------------------------------------------------------------
// Event memory

namespace {

// One conversion's worth of event blocks of mixed sizes (far more than the first chunk
// holds), each filled with a pattern of its own, checked once all are made, then freed. Returns
// the 2 MiB regions of memory the blocks lay in.
std::set<std::uintptr_t> FillEventMemory(std::uint32_t seed)
{
    EventMemory memory;
    // Allocate and Free are static and name no memory, so the scope that sets it must be open
    // before the first call. Being declared after the memory, the scope also ends before the
    // memory is destroyed.
    const EventMemory::Scope scope(memory);
    std::mt19937 random(seed);
    struct Block
    {
        std::uint8_t* Bytes;
        std::size_t Size;
        std::uint8_t Fill;
    };
    std::vector<Block> blocks;
    for (int n = 0; n < 60000; ++n) {
        // With the header, up to the largest block kept in lists.
        const std::size_t size = 24 + random() % 224;
        // The sizes run from 24 to 247 bytes.
        auto* bytes = static_cast<std::uint8_t*>(EventMemory::Allocate(size));
        const auto fill = static_cast<std::uint8_t>(random());
        // The whole block is filled, first and last byte included, so an overlap of even one byte
        // with another block can show in the check at the end.
        std::fill_n(bytes, size, fill);
        blocks.push_back({bytes, size, fill});
        // The new block has already been added, so there is at least one to free. At n = 0 that is
        // the new block itself, at index 1 / 2 = 0.
        if (n % 7 == 0) { // freed ones are handed out again
            const std::size_t middle = blocks.size() / 2;
            // Free takes the size the block was allocated with. It comes before the erase, after
            // which the same index would name another block.
            EventMemory::Free(blocks[middle].Bytes, blocks[middle].Size);
            blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(middle));
        }
    }
    std::set<std::uintptr_t> regions;
    // The check waits until all blocks are made: a block handed out later could still overwrite
    // one made earlier.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const Block& block = blocks[i];
        EXPECT_TRUE(std::all_of(block.Bytes, block.Bytes + block.Size,
                                [&](std::uint8_t b) { return b == block.Fill; }))
            << "block " << i << " was overwritten";
        // Clearing the low bits rounds the address down to the start of its region. This holds
        // because a region's size is a power of two and regions are aligned to it.
        regions.insert(reinterpret_cast<std::uintptr_t>(block.Bytes) & ~(kPageRegionBytes - 1));
    }
    // The blocks still held are freed here, while the scope and its memory are open; both end on
    // return.
    for (const Block& block : blocks)
        EventMemory::Free(block.Bytes, block.Size);
    return regions;
}

} // namespace

TEST(EventMemory, BlocksOfALargeConversionStayApartAndItsMemoryServesTheNext)
{
    // About 6 MiB of blocks: past the first chunk, into page regions.
    const std::set<std::uintptr_t> first = FillEventMemory(1);
    // The first memory is gone by now, since it lived only inside the first call. The other seed
    // gives other sizes and other fill bytes.
    const std::set<std::uintptr_t> second = FillEventMemory(2);
    // The second conversion lies in the regions the first gave back (blocks of the first
    // chunk may lie anywhere in the heap, so only most of them are compared).
    std::size_t shared = 0;
    // A set counts a region as 0 or 1, so the sum is the number of regions found in both runs.
    for (std::uintptr_t region : second)
        shared += first.count(region);
    EXPECT_GE(shared, 3u);
}

TEST(EventMemory, ConversionsOnSeveralThreadsAtOnce)
{
    std::vector<std::thread> threads;
    // The seed is captured by value, because the loop goes on changing it, and then ends, while
    // the threads run. Each thread makes its own EventMemory and scope inside the function; what
    // they share is whatever lies beneath those.
    for (std::uint32_t seed = 1; seed <= 4; ++seed)
        threads.emplace_back([seed] { FillEventMemory(seed); });
    // Each thread must be joined before the vector goes, since destroying a thread that is still
    // joinable ends the program.
    for (std::thread& thread : threads)
        thread.join();
}

TEST(PageRegions, AlignedWritableAndKeptForReuse)
{
    std::byte* region = TakePageRegion();
    // The test stops here on null, because the next steps write through the pointer.
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(region) % kPageRegionBytes, 0u);
    // The first and the last byte are written, so the region must be usable over its full size.
    region[0] = std::byte{1};
    region[kPageRegionBytes - 1] = std::byte{2};
    GivePageRegion(region);
    std::byte* again = TakePageRegion();
    // Only the address is compared. The old pointer is not read through after the region was given
    // back.
    EXPECT_EQ(again, region);
    EXPECT_EQ(again[kPageRegionBytes - 1], std::byte{2}); // kept, not mapped afresh
    // Given back again, so that the test leaves no region taken.
    GivePageRegion(again);
}

// ---------------------------------------------------------------------------------------------
// Track: building

TEST(Track, NewTrackIsEmpty)
{
    TTrack track;
    EXPECT_EQ(track.Time, 0);
    EXPECT_EQ(track.Duration, 0);
    // An empty list is the two sentinels linked to each other. Walks in these tests start at
    // Head->Next and stop at Tail, so they do nothing on such a track.
    EXPECT_EQ(track.Head->Next, track.Tail);
    EXPECT_EQ(track.Tail->Time, 0);
    EXPECT_EQ(DescribeEvents(track), (Lines{"0 end"}));
    CheckLinks(track);
}

TEST(Track, AddingAppendsWithDeltasFromTheLastEvent)
{
    TTrack track;
    track.SetNumber(0, 2);
    track.SetChannel(1, 3);
    track.AddText(2, "Intro");
    track.AddTempo(3, 120);
    track.AddTimeSignature(4, 6, 8);
    // A note's duration does not move the time on: the next delta counts from the note's start at
    // 15, not from its end at 63.
    track.AddNote(5, 48, 60, 255, 100);
    track.AddControl(0, 7, 100); // a delta of 0 after a long note: no reordering
    track.AddProgram(6, 5);
    track.AddPitchBend(7, 0x5000);
    // AppendDelta sets the delta itself, so the 99 the event was made with is lost: it lands at 28
    // + 8 = 36.
    track.AppendDelta(8, std::make_unique<TNoteOffEvent>(99, 61));
    auto event = std::make_unique<TProgramEvent>(9, 1);
    // Append keeps the delta the event already carries, here 9, which puts it at 45.
    track.Append(std::move(event));
    EXPECT_EQ(DescribeEvents(track),
              (Lines{"0 track 2", "1 ch 3", "3 text Intro (5)", "6 tempo 500000",
                     "10 sig 6/2^3 24 8", "15 note 60 v100 d48 s255", "15 cc 7=100", "21 prog 5",
                     "28 bend 20480", "36 off 61", "45 prog 1", "45 end"}));
    CheckLinks(track);
}

struct InsertCase
{
    const char* name;
    std::vector<std::int32_t> deltas;
    std::int32_t endDelta;
    std::int32_t at;
    Lines expected; // the inserted event is program 99
};
// InsertAt takes an absolute time and puts the event behind those at or before it. The next
// event's delta is shortened so that it does not move: inserting at 4 between 0 and 10 leaves
// deltas of 4 and 6. An event that becomes the last one sets the end to its own time.
const InsertCase kInsertCases[] = {
    {"after every event of equal time",
     {0, 10, 0, 5},
     0,
     10,
     {"0 prog 1", "10 prog 2", "10 prog 3", "10 prog 99", "15 prog 4", "15 end"}},
    {"time 0 in an empty track", {}, 0, 0, {"0 prog 99", "0 end"}},
    {"before a later event", {5}, 0, 0, {"0 prog 99", "5 prog 1", "5 end"}},
    {"after the events at 0",
     {0, 0, 3},
     0,
     0,
     {"0 prog 1", "0 prog 2", "0 prog 99", "3 prog 3", "3 end"}},
    {"between two events", {0, 10}, 0, 4, {"0 prog 1", "4 prog 99", "10 prog 2", "10 end"}},
    {"beyond the last event", {0, 10}, 0, 30, {"0 prog 1", "10 prog 2", "30 prog 99", "30 end"}},
    // The track then ends at the new event, even when the end lay later.
    {"after the last event, before the end",
     {0, 10},
     50,
     30,
     {"0 prog 1", "10 prog 2", "30 prog 99", "30 end"}},
    {"at the time of the last event",
     {0, 10},
     5,
     10,
     {"0 prog 1", "10 prog 2", "10 prog 99", "10 end"}},
};

TEST(Track, InsertAt)
{
    for (const auto& c : kInsertCases) {
        SCOPED_TRACE(c.name);
        auto track = Programs(c.deltas, c.endDelta);
        // The event is made with a Time of 1234, which the insertion must replace by the delta of
        // its new place.
        track->InsertAt(c.at, std::make_unique<TProgramEvent>(1234, 99));
        EXPECT_EQ(DescribeEvents(*track), c.expected);
        CheckLinks(*track);
    }
}

TEST(Track, InsertingOperationsCreateTheirEvents)
{
    auto track = Programs({0, 10});
    // The inserting calls take an absolute time first, where the adding calls take a delta. At an
    // equal time the new event goes behind those already there: the control follows the note at 5,
    // program 42 follows program 2 at 10.
    track->InsertNote(5, 20, 60, 255, 90);
    track->InsertControl(5, 7, 100);
    track->InsertProgram(10, 42);
    track->InsertPitchBend(0, 0x4000);
    EXPECT_EQ(DescribeEvents(*track), (Lines{"0 prog 1", "0 bend 16384", "5 note 60 v90 d20 s255",
                                             "5 cc 7=100", "10 prog 2", "10 prog 42", "10 end"}));
    CheckLinks(*track);
}

TEST(Track, UnlinkAndUnlinkKeepTime)
{
    auto track = Programs({5, 10, 20});
    // The removed event's delta of 10 goes to the next one, so program 3 stays at 35.
    std::unique_ptr<TEvent> kept = track->UnlinkKeepTime(*track->Head->Next->Next);
    EXPECT_EQ(DescribeEvents(*track), (Lines{"5 prog 1", "35 prog 3", "35 end"}));
    // Here the removed delta of 5 is not handed on, and everything after it moves 5 earlier:
    // program 3 from 35 to 30.
    std::unique_ptr<TEvent> moved = track->Unlink(*track->Head->Next);
    EXPECT_EQ(DescribeEvents(*track), (Lines{"30 prog 3", "30 end"}));
    // Both removed events still hold their own deltas, whatever became of the list's.
    EXPECT_EQ(kept->Time, 10);
    EXPECT_EQ(moved->Time, 5);
    EXPECT_EQ(moved->Next, nullptr);
    EXPECT_EQ(moved->Prev, nullptr);
    CheckLinks(*track);
}

// ---------------------------------------------------------------------------------------------
// Track: SplitNote, Truncate

struct SplitCase
{
    const char* name;
    Build build; // the note to split is the first event
    Lines expected;
};
// SplitNote turns the note into a note-on that keeps its duration, and links a note-off right
// before the first event at or after the note's end. The delta of what follows is shortened by the
// note-off's: in "among later events" the deltas 24 and 48 become 24, 24 and 24.
const SplitCase kSplitCases[] = {
    {"duration 0: note-off right after the note",
     [](TTrack& t) {
         t.AddNote(10, 0, 60, 255, 100);
         t.AddProgram(0, 1);
     },
     {"10 on 60 v100 d0 s255", "10 off 60", "10 prog 1", "10 end"}},
    {"note struck again at its end: note-off first",
     [](TTrack& t) {
         t.AddNote(0, 48, 60, 255, 100);
         // This note starts at 48, exactly where the first one ends. The note-off must come first,
         // or it would end the second note as soon as it is struck.
         t.AddNote(48, 48, 60, 255, 100);
     },
     {"0 on 60 v100 d48 s255", "48 off 60", "48 note 60 v100 d48 s255", "48 end"}},
    {"among later events",
     [](TTrack& t) {
         t.AddNote(0, 48, 64, 7, 90);
         t.AddProgram(24, 1);
         t.AddProgram(48, 2);
     },
     {"0 on 64 v90 d48 s7", "24 prog 1", "48 off 64", "72 prog 2", "72 end"}},
    {"before events at its end time",
     [](TTrack& t) {
         t.AddNote(0, 48, 64, 255, 90);
         t.AddProgram(24, 1);
         t.AddProgram(24, 2);
         // Two events stand at 48, and the note-off goes before both, not between them.
         t.AddProgram(0, 3);
     },
     {"0 on 64 v90 d48 s255", "24 prog 1", "48 off 64", "48 prog 2", "48 prog 3", "48 end"}},
    {"beyond the last event: before the end, which moves to it",
     [](TTrack& t) {
         t.AddNote(0, 100, 60, 255, 100);
         t.AddProgram(10, 1);
         // The end lies at 10 + 20 = 30, well before the note's end at 100, so the note-off
         // becomes the last event and the end moves to it.
         t.Tail->Time = 20;
     },
     {"0 on 60 v100 d100 s255", "10 prog 1", "100 off 60", "100 end"}},
    {"ending before the end of the track",
     [](TTrack& t) {
         t.AddNote(0, 10, 60, 255, 100);
         // Here the end lies behind the note-off and must not move: its delta shrinks from 30 to
         // 20.
         t.Tail->Time = 30;
     },
     {"0 on 60 v100 d10 s255", "10 off 60", "30 end"}},
};

TEST(Track, SplitNote)
{
    for (const auto& c : kSplitCases) {
        SCOPED_TRACE(c.name);
        TTrack track;
        c.build(track);
        // SplitNote takes a TNoteEvent, so the cast relies on each case building its note as the
        // first event.
        track.SplitNote(static_cast<TNoteEvent&>(*track.Head->Next));
        EXPECT_EQ(DescribeEvents(track), c.expected);
        CheckLinks(track);
    }
}

struct TruncateCase
{
    const char* name;
    std::int32_t length;
    Lines expected;
};
// A note from 0 to 100, programs at 20 and 50, a note from 80 to 110, the end at 90.
void TruncateFixture(TTrack& t)
{
    t.AddNote(0, 100, 60, 255, 100);
    t.AddProgram(20, 1);
    t.AddProgram(30, 2);
    t.AddNote(30, 30, 62, 255, 100);
    // The end lies at 90, before the second note stops at 110: a track may end while a note still
    // sounds.
    t.Tail->Time = 10;
}
// Events at or after the length go, and a note that is kept is cut to what is left of it: with
// 100, the note at 80 keeps 20 of its 30. The end is not moved to the length; it stays at 90 in
// each case, its delta growing by those of the events removed.
const TruncateCase kTruncateCases[] = {
    {"inside a note; events at the length go",
     50,
     {"0 note 60 v100 d50 s255", "20 prog 1", "90 end"}},
    {"just after an event", 51, {"0 note 60 v100 d51 s255", "20 prog 1", "50 prog 2", "90 end"}},
    {"at the end of a note",
     100,
     {"0 note 60 v100 d100 s255", "20 prog 1", "50 prog 2", "80 note 62 v100 d20 s255", "90 end"}},
    {"beyond every event",
     1000,
     {"0 note 60 v100 d100 s255", "20 prog 1", "50 prog 2", "80 note 62 v100 d30 s255", "90 end"}},
    {"length 0", 0, {"90 end"}},
    {"negative length", -5, {"90 end"}},
    {"length 1", 1, {"0 note 60 v100 d1 s255", "90 end"}},
};

TEST(Track, Truncate)
{
    for (const auto& c : kTruncateCases) {
        SCOPED_TRACE(c.name);
        TTrack track;
        TruncateFixture(track);
        track.Truncate(c.length);
        EXPECT_EQ(DescribeEvents(track), c.expected);
        CheckLinks(track);
    }
}

TEST(Track, TruncateOfAnEmptyTrack)
{
    TTrack track;
    // A length beyond the end does not extend the track.
    track.Truncate(384);
    EXPECT_EQ(DescribeEvents(track), (Lines{"0 end"}));
    CheckLinks(track);
}

// ---------------------------------------------------------------------------------------------
// Track: Clone

// One event of every kind, and a sub-track holding a sub-track.
std::unique_ptr<TTrack> EveryKind()
{
    auto track = std::make_unique<TTrack>();
    track->SetNumber(0, 3);
    track->SetChannel(1, 4);
    track->AddText(2, "Verse");
    track->AddTempo(3, 7);
    track->AddTimeSignature(4, 5, 16);
    track->AddNote(5, 48, 60, 62, 100);
    // A TNoteEvent is made as a whole note. Changing its Kind gives the form SplitNote leaves: a
    // note-on that still carries its duration.
    auto on = std::make_unique<TNoteEvent>(6, 24, 64, 255, 80);
    on->Kind = ek_NoteOn;
    track->Append(std::move(on));
    track->AppendDelta(7, std::make_unique<TNoteOffEvent>(0, 64));
    track->AddControl(8, 10, 64);
    track->AddProgram(9, 12);
    track->AddPitchBend(10, 0x2000);
    // The inner track has an end of its own, at 2 + 3 = 5, which a clone must copy as well. It is
    // appended to the outer one at 4, and the program after it counts from that 4, not from the
    // inner end.
    auto inner = std::make_unique<TTrack>();
    inner->AddNote(2, 5, 40, 255, 1);
    inner->Tail->Time = 3;
    auto sub = std::make_unique<TTrack>();
    sub->AddControl(0, 1, 2);
    sub->AppendDelta(4, std::move(inner));
    sub->AddProgram(1, 3);
    track->AppendDelta(11, std::move(sub));
    track->AddNote(12, 0, 72, 255, 127);
    track->Tail->Time = 13;
    return track;
}

TEST(Track, CloneCopiesEveryKindWithItsDelta)
{
    auto original = EveryKind();
    const Lines expected = {"0 track 3",
                            "1 ch 4",
                            "3 text Verse (5)",
                            "6 tempo 8571429",
                            "10 sig 5/2^4 24 8",
                            "15 note 60 v100 d48 s62",
                            "21 on 64 v80 d24 s255",
                            "28 off 64",
                            "36 cc 10=64",
                            "45 prog 12",
                            "55 bend 8192",
                            "66 sub",
                            "  0 cc 1=2",
                            "  4 sub",
                            "    2 note 40 v1 d5 s255",
                            "    5 end",
                            "  5 prog 3",
                            "  5 end",
                            "78 note 72 v127 d0 s255",
                            "91 end"};
    // The fixture itself is checked first: if it were not as written here, comparing the copy with
    // it would prove little.
    ASSERT_EQ(DescribeEvents(*original), expected);
    auto copy = original->Clone();
    EXPECT_EQ(DescribeEvents(*copy), expected);
    EXPECT_EQ(copy->Time, 0);
    CheckLinks(*copy);
}

TEST(Track, CloneKeepsStoredValuesTheConstructorsWouldChange)
{
    TTrack track;
    // For these two values 255 asks the constructor for 24 and 8. They are therefore set
    // afterwards, and a clone that passed them through the constructor again would not keep them.
    auto signature = std::make_unique<TTimeSignatureEvent>(0, 4, 4, 1, 1);
    signature->ClocksPerClick = 255;
    signature->ThirtySecondsPerQuarter = 255;
    track.Append(std::move(signature));
    auto tempo = std::make_unique<TTempoEvent>(0, 120);
    // 0x1000000 is 16777216 microseconds, which no whole number of beats per minute gives, so a
    // clone rebuilt from beats per minute would lose it.
    tempo->MicrosecondsPerQuarter = 0x1000000;
    track.Append(std::move(tempo));
    auto copy = track.Clone();
    EXPECT_EQ(DescribeEvents(*copy), (Lines{"0 sig 4/2^2 255 255", "0 tempo 16777216", "0 end"}));
}

TEST(Track, CloneIsIndependent)
{
    auto original = EveryKind();
    auto copy = original->Clone();
    // The copy is described before the original is touched. Its text is compared again once every
    // original event has been changed and destroyed.
    const Lines before = DescribeEvents(*copy);

    // No event is shared: change and then destroy every original event.
    for (TEvent* e = original->Head->Next; e != original->Tail; e = e->Next) {
        e->Time += 1;
        // Sub-tracks need a change of their own: a copy that still shared the nested list would
        // show program 99.
        if (e->Kind == ek_SubTrack)
            static_cast<TTrack*>(e)->AddProgram(0, 99);
    }
    // Length 0 destroys every event, and the reset then destroys the track itself. Under a memory
    // checker, any pointer the copy kept into the original would show in the description below.
    original->Truncate(0);
    original.reset();

    EXPECT_EQ(DescribeEvents(*copy), before);
    CheckLinks(*copy);
}

TEST(Track, CloneOfAnEmptyTrack)
{
    TTrack track;
    auto copy = track.Clone();
    EXPECT_EQ(DescribeEvents(*copy), (Lines{"0 end"}));
    CheckLinks(*copy);
}

// ---------------------------------------------------------------------------------------------
// Track: Flatten

std::unique_ptr<TTrack> SubTrackOf(const std::vector<std::pair<std::int32_t, std::uint8_t>>& notes)
{
    auto sub = std::make_unique<TTrack>();
    // The first number of each pair is a delta from the note before, not an offset from the start:
    // {0, 96, 192} puts the notes at 0, 96 and 288.
    for (const auto& [delta, key] : notes)
        sub->AddNote(delta, 24, key, 255, 100);
    return sub;
}

struct FlattenCase
{
    const char* name;
    Build build;
    Lines expected;
    // What Flatten writes to the console: one dot for each sub-track, empty and nested ones
    // included.
    std::string dots;
};
// Flatten replaces a sub-track by its events, each at the sub-track's time plus its offset within
// it. The sub-track's own end is dropped, and the events after it keep their times unless they
// come at or before its events, when both are merged in order of time.
const FlattenCase kFlattenCases[] = {
    {"two consecutive one-measure sub-tracks",
     [](TTrack& t) {
         t.SetNumber(0, 6);
         t.SetChannel(0, 5);
         t.AppendDelta(0, SubTrackOf({{0, 60}, {96, 62}, {192, 64}}));
         t.AppendDelta(384, SubTrackOf({{0, 65}, {200, 67}}));
     },
     {"0 track 6", "0 ch 5", "0 note 60 v100 d24 s255", "96 note 62 v100 d24 s255",
      "288 note 64 v100 d24 s255", "384 note 65 v100 d24 s255", "584 note 67 v100 d24 s255",
      "584 end"},
     ".."},
    {"an empty sub-track between two",
     [](TTrack& t) {
         t.AppendDelta(0, SubTrackOf({{0, 60}, {100, 62}}));
         auto empty = std::make_unique<TTrack>();
         // The empty sub-track's end at 50 leaves no trace: it adds no event, and the next
         // sub-track still starts at 384 + 384 = 768.
         empty->Tail->Time = 50;
         t.AppendDelta(384, std::move(empty));
         t.AppendDelta(384, SubTrackOf({{0, 64}, {10, 65}}));
         t.AddProgram(384, 1);
     },
     {"0 note 60 v100 d24 s255", "100 note 62 v100 d24 s255", "768 note 64 v100 d24 s255",
      "778 note 65 v100 d24 s255", "1152 prog 1", "1152 end"},
     "..."},
    {"sub-tracks with an event between and after",
     [](TTrack& t) {
         t.AppendDelta(10, SubTrackOf({{5, 60}}));
         // This delta counts from the start of the sub-track at 10, not from its note at 15, so
         // the control stands at 30.
         t.AddControl(20, 7, 1);
         t.AppendDelta(0, SubTrackOf({{0, 62}, {30, 64}}));
         t.AddControl(40, 7, 2);
     },
     {"15 note 60 v100 d24 s255", "30 cc 7=1", "30 note 62 v100 d24 s255",
      "60 note 64 v100 d24 s255", "70 cc 7=2", "70 end"},
     ".."},
    {"ties go after the events already at that time",
     [](TTrack& t) {
         t.AppendDelta(0, SubTrackOf({{0, 60}}));
         t.AddControl(0, 7, 1);
         t.AddControl(10, 7, 2);
     },
     {"0 cc 7=1", "0 note 60 v100 d24 s255", "10 cc 7=2", "10 end"},
     "."},
    {"a sub-track at the end",
     [](TTrack& t) {
         t.AddControl(0, 7, 1);
         t.AppendDelta(96, SubTrackOf({{0, 60}, {12, 61}}));
     },
     {"0 cc 7=1", "96 note 60 v100 d24 s255", "108 note 61 v100 d24 s255", "108 end"},
     "."},
    {"a sub-track that ends before the next event, the end later still",
     [](TTrack& t) {
         t.AppendDelta(10, SubTrackOf({{0, 60}, {5, 61}}));
         t.AddControl(50, 7, 1);
         // The sub-track's events at 10 and 15 lie before the control at 60, so the end keeps its
         // distance from the control: 60 + 30 = 90.
         t.Tail->Time = 30;
     },
     {"10 note 60 v100 d24 s255", "15 note 61 v100 d24 s255", "60 cc 7=1", "90 end"},
     "."},
    {"a sub-track at the end of a track that ends later: the end moves to its last event",
     [](TTrack& t) {
         t.AddControl(0, 7, 1);
         t.AppendDelta(96, SubTrackOf({{0, 60}, {12, 61}}));
         // The last flattened event, at 108, also becomes the last of the track, and the end moves
         // to it as InsertAt would move it; the 500 are lost.
         t.Tail->Time = 500;
     },
     {"0 cc 7=1", "96 note 60 v100 d24 s255", "108 note 61 v100 d24 s255", "108 end"},
     "."},
    {"a sub-track reaching past the next event",
     [](TTrack& t) {
         t.AppendDelta(0, SubTrackOf({{0, 60}, {30, 61}}));
         t.AddControl(20, 7, 1);
         // The end lies at 25 and the second note at 30. The note goes past both the control and
         // the end, which then moves to 30.
         t.Tail->Time = 5;
     },
     {"0 note 60 v100 d24 s255", "20 cc 7=1", "30 note 61 v100 d24 s255", "30 end"},
     "."},
    {"a sub-track within a sub-track",
     [](TTrack& t) {
         auto outer = SubTrackOf({{0, 60}});
         // The inner sub-track starts at 100 + 10, so its note lands at 115. The note after it in
         // the outer one counts from 110 and lands at 120.
         outer->AppendDelta(10, SubTrackOf({{5, 61}}));
         outer->AddNote(10, 24, 62, 255, 100);
         t.AppendDelta(100, std::move(outer));
         t.AddControl(50, 7, 1);
     },
     {"100 note 60 v100 d24 s255", "115 note 61 v100 d24 s255", "120 note 62 v100 d24 s255",
      "150 cc 7=1", "150 end"},
     ".."},
    {"no sub-track: unchanged",
     [](TTrack& t) {
         t.AddNote(0, 24, 60, 255, 100);
         t.AddControl(10, 7, 1);
         t.Tail->Time = 5;
     },
     {"0 note 60 v100 d24 s255", "10 cc 7=1", "15 end"},
     ""},
};

TEST(Track, Flatten)
{
    for (const auto& c : kFlattenCases) {
        SCOPED_TRACE(c.name);
        TTrack track;
        c.build(track);
        RecordingConsole console;
        track.Flatten(console);
        EXPECT_EQ(DescribeEvents(track), c.expected);
        // The dots are written without a line end, so they stand in the console's unfinished line
        // and no full line is expected.
        EXPECT_EQ(console.Partial(), c.dots);
        EXPECT_TRUE(console.Lines().empty());
        CheckLinks(track);
    }
}

// Flatten places every event where InsertAt, searching from the head, would put it at the
// sub-track's time plus its offset, sub-track by sub-track in list order, even when the
// sub-tracks overlap each other and the events around them.
TEST(Track, FlattenMatchesInsertingEachEventFromTheHead)
{
    // A fixed seed gives the same rounds on each run, so the round number in the trace is enough
    // to find a failing track again.
    std::mt19937 random(20240611);
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        TTrack track;
        TTrack expected;
        std::vector<std::pair<std::int32_t, const TTrack*>> subTracks;
        std::int32_t absTime = 0;
        std::int32_t expectedLast = 0;
        const int count = pick(0, 12);
        for (int i = 0; i < count; ++i) {
            // A quarter of the deltas are made 0, since the order of events at equal times is
            // where the two ways could most easily differ.
            const std::int32_t delta = pick(0, 3) == 0 ? 0 : pick(0, 60);
            absTime += delta;
            if (pick(0, 2) == 0) {
                auto sub = std::make_unique<TTrack>();
                const int events = pick(0, 5);
                for (int j = 0; j < events; ++j)
                    sub->AddControl(pick(0, 2) == 0 ? 0 : pick(0, 40), 1,
                                    static_cast<std::uint8_t>(j));
                // The pointer is taken before the track becomes the owner. It is used only until
                // Flatten runs, which takes the sub-tracks apart.
                subTracks.emplace_back(absTime, sub.get());
                track.AppendDelta(delta, std::move(sub));
            } else {
                const auto id = static_cast<std::uint8_t>(i);
                // Controller 2 marks the track's own events and controller 1 those from
                // sub-tracks, with the index as value, so the lines compared show which event came
                // where.
                track.AddControl(delta, 2, id);
                // The expected track holds no sub-tracks, so the delta counts from the last plain
                // event rather than from the last entry of the list.
                expected.AddControl(absTime - expectedLast, 2, id);
                expectedLast = absTime;
            }
        }
        // The sub-tracks are walked in list order because each insertion goes behind the events
        // already at its time; another order would change how ties fall.
        for (const auto& [start, sub] : subTracks) {
            std::int32_t t = start;
            for (const TEvent* e = sub->Head->Next; e != sub->Tail; e = e->Next) {
                t += e->Time;
                const auto& control = static_cast<const TControlEvent&>(*e);
                expected.InsertControl(t, control.Controller, control.Value);
            }
        }
        NullConsole console;
        track.Flatten(console);
        // The end is left out because the expected track never learns the time of a sub-track
        // without events, so the two ends need not agree. There is always an end line to drop.
        auto withoutEnd = [](Lines lines) {
            lines.pop_back();
            return lines;
        };
        EXPECT_EQ(withoutEnd(DescribeEvents(track)), withoutEnd(DescribeEvents(expected)));
        CheckLinks(track);
    }
}

TEST(Track, DestroyingATrackDestroysNestedTracks)
{
    // Run under the address sanitizer, a leak or a double free shows here.
    auto track = EveryKind();
    auto sub = EveryKind();
    sub->AppendDelta(3, EveryKind());
    track->AppendDelta(5, std::move(sub));
    track.reset();

    // A sub-track destroyed in its list hands its delta on like any event.
    auto outer = Programs({10});
    // The nested track stands at 30 and program 2 at 60. When the nested one is destroyed, its
    // delta of 20 is added to the 30 after it, so program 2 stays at 60.
    outer->AppendDelta(20, EveryKind());
    outer->AddProgram(30, 2);
    TEvent* held = outer->Head->Next->Next;
    std::unique_ptr<TEvent>(held).reset();
    EXPECT_EQ(DescribeEvents(*outer), (Lines{"10 prog 1", "60 prog 2", "60 end"}));
    CheckLinks(*outer);
}

// ---------------------------------------------------------------------------------------------
// Standard MIDI File track writer

TEST(SmfWriter, WorkedExample)
{
    TTrack track;
    track.SetNumber(0, 1);
    track.SetChannel(0, 1);
    track.AddProgram(0, 5);
    track.AddControl(0, 7, 100);
    track.AddNote(0, 48, 60, 255, 100);
    track.AddNote(48, 48, 64, 255, 90);
    track.AddPitchBend(24, 0x5000);
    // Note-offs are written as note-ons of velocity 0, so they can share the status byte: 30 3C 00
    // is the first note's end 48 later, and 00 40 5A the second note's start. The bend E0 00 50
    // breaks the run, so the last note-off needs its 90 again. The bend's low byte goes first.
    const Bytes expected = {'M',  'T',  'r',  'k',  0x00, 0x00, 0x00, 0x1D, 0x00, 0xC0,
                            0x05, 0x00, 0xB0, 0x07, 0x64, 0x00, 0x90, 0x3C, 0x64, 0x30,
                            0x3C, 0x00, 0x00, 0x40, 0x5A, 0x18, 0xE0, 0x00, 0x50, 0x18,
                            0x90, 0x40, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(SmfOf(track), expected);
    // The notes are now note-ons, each with its note-off at its end.
    EXPECT_EQ(
        DescribeEvents(track),
        (Lines{"0 track 1", "0 ch 1", "0 prog 5", "0 cc 7=100", "0 on 60 v100 d48 s255",
               "48 off 60", "48 on 64 v90 d48 s255", "72 bend 20480", "96 off 64", "96 end"}));
    CheckLinks(track);
}

struct SmfCase
{
    const char* name;
    Build build;
    Bytes events; // between the length and the end of track
};

std::string Repeated(std::size_t n)
{
    return std::string(n, 'x');
}
// The caller spells out the length bytes, so the expected chunk does not come from the writer's
// own encoding: 81 7F is 1 * 128 + 127 = 255.
Bytes TextEvent(std::initializer_list<std::uint8_t> length, std::size_t n)
{
    Bytes b = {0x00, 0xFF, 0x01};
    b.insert(b.end(), length);
    b.insert(b.end(), n, 'x');
    return b;
}

const SmfCase kSmfCases[] = {
    {"empty track", [](TTrack&) {}, {}},
    {"only events that write nothing",
     [](TTrack& t) {
         // A track number, a channel, an empty sub-track and the end's time each leave no byte in
         // the chunk.
         t.SetNumber(0, 1);
         t.SetChannel(5, 3);
         t.AppendDelta(7, std::make_unique<TTrack>());
         t.Tail->Time = 100;
     },
     {}},
    {"no channel event: channel 1",
     [](TTrack& t) { t.AddControl(0, 7, 100); },
     {0x00, 0xB0, 0x07, 0x64}},
    {"channel 16",
     [](TTrack& t) {
         // Channels count from 1 here and from 0 in the status byte, so 16 becomes the low half F.
         t.SetChannel(0, 16);
         t.AddProgram(0, 1);
     },
     {0x00, 0xCF, 0x01}},
    {"a channel change repeats the status",
     [](TTrack& t) {
         t.SetChannel(0, 2);
         t.AddControl(0, 7, 1);
         t.AddControl(0, 7, 2);
         // The second control needs no status byte, being the same as the one before. The new
         // channel changes the status from B1 to B2, so the third control must write it.
         t.SetChannel(0, 3);
         t.AddControl(0, 7, 3);
     },
     {0x00, 0xB1, 0x07, 0x01, 0x00, 0x07, 0x02, 0x00, 0xB2, 0x07, 0x03}},
    {"time carried by events that write nothing",
     [](TTrack& t) {
         // The 24 of the channel event goes to the program behind it, hence 0x18. The 10 and 20 of
         // the next two silent events add to the 30 of the last program: 60 = 0x3C.
         t.SetChannel(24, 1);
         t.AddProgram(0, 9);
         t.SetNumber(10, 1);
         t.AppendDelta(20, std::make_unique<TTrack>());
         t.AddProgram(30, 10);
     },
     {0x18, 0xC0, 0x09, 0x3C, 0x0A}},
    {"running status reset after a meta event",
     [](TTrack& t) {
         t.SetChannel(0, 3);
         t.AddControl(0, 7, 100);
         // A meta event ends running status, so the control behind it writes B2 again although its
         // status has not changed.
         t.AddText(0, "A");
         t.AddControl(10, 10, 64);
     },
     {0x00, 0xB2, 0x07, 0x64, 0x00, 0xFF, 0x01, 0x01, 0x41, 0x0A, 0xB2, 0x0A, 0x40}},
    {"note-ons and note-offs share a status",
     [](TTrack& t) {
         t.AddNote(0, 10, 60, 255, 100);
         t.AddNote(0, 20, 64, 255, 100);
     },
     {0x00, 0x90, 0x3C, 0x64, 0x00, 0x40, 0x64, 0x0A, 0x3C, 0x00, 0x0A, 0x40, 0x00}},
    {"note of duration 0",
     [](TTrack& t) { t.AddNote(5, 0, 60, 255, 1); },
     {0x05, 0x90, 0x3C, 0x01, 0x00, 0x3C, 0x00}},
    {"long delta", [](TTrack& t) { t.AddProgram(0x4000, 1); }, {0x81, 0x80, 0x00, 0xC0, 0x01}},
    {"text of 127 characters", [](TTrack& t) { t.AddText(0, Repeated(127)); },
     TextEvent({0x7F}, 127)},
    {"text of 255 characters", [](TTrack& t) { t.AddText(0, Repeated(255)); },
     TextEvent({0x81, 0x7F}, 255)},
    {"empty text", [](TTrack& t) { t.AddText(0, ""); }, {0x00, 0xFF, 0x01, 0x00}},
    {"tempo and time signature",
     [](TTrack& t) {
         t.AddTempo(0, 120);
         t.AddTimeSignature(0, 3, 4);
         t.AddProgram(0, 1);
     },
     {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08,
      0x00, 0xC0, 0x01}},
    {"tempo of 4 beats per minute",
     [](TTrack& t) { t.AddTempo(0, 4); },
     {0x00, 0xFF, 0x51, 0x03, 0xE4, 0xE1, 0xC0}},
    // Above what three bytes hold: the largest they do, not the low 24 bits.
    {"tempo of 1 beat per minute",
     [](TTrack& t) { t.AddTempo(0, 1); },
     {0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF}},
    {"tempo of 3 beats per minute",
     [](TTrack& t) { t.AddTempo(0, 3); },
     {0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF}},
    // Data bytes above 127 are written as 127.
    {"bend with a high byte above 127",
     [](TTrack& t) { t.AddPitchBend(0, 0x9000); },
     {0x00, 0xE0, 0x00, 0x7F}},
    {"bend with both bytes above 127",
     [](TTrack& t) { t.AddPitchBend(0, 0xFF80); },
     {0x00, 0xE0, 0x7F, 0x7F}},
    {"bend at the top", [](TTrack& t) { t.AddPitchBend(0, 0x7F7F); }, {0x00, 0xE0, 0x7F, 0x7F}},
    {"control and program above 127",
     [](TTrack& t) {
         t.AddControl(0, 130, 200);
         t.AddProgram(0, 128);
         t.AddControl(0, 127, 128);
     },
     {0x00, 0xB0, 0x7F, 0x7F, 0x00, 0xC0, 0x7F, 0x00, 0xB0, 0x7F, 0x7F}},
    {"note key and velocity above 127",
     [](TTrack& t) { t.AddNote(0, 10, 200, 255, 255); },
     {0x00, 0x90, 0x7F, 0x7F, 0x0A, 0x7F, 0x00}},
    // A note of velocity 0 writes nothing; its time goes on to the next event written.
    {"silent note",
     [](TTrack& t) {
         // The delta of the silent note counts but its duration does not: 10 + 5 = 15 = 0x0F.
         t.AddNote(10, 50, 60, 255, 0);
         t.AddProgram(5, 1);
     },
     {0x0F, 0xC0, 0x01}},
    {"silent note among notes",
     [](TTrack& t) {
         t.AddNote(0, 10, 60, 255, 100);
         // The silent note at 2 passes its delta on, so the third note starts 2 + 3 = 5 after the
         // first. The two note-offs follow at 10 and 15.
         t.AddNote(2, 100, 62, 255, 0);
         t.AddNote(3, 10, 64, 255, 100);
     },
     {0x00, 0x90, 0x3C, 0x64, 0x05, 0x40, 0x64, 0x05, 0x3C, 0x00, 0x05, 0x40, 0x00}},
    {"trailing time is not written",
     [](TTrack& t) {
         t.AddProgram(0, 1);
         t.SetNumber(50, 1);
         t.AddNote(10, 10, 60, 255, 0);
     },
     {0x00, 0xC0, 0x01}},
};

TEST(SmfWriter, Events)
{
    for (const auto& c : kSmfCases) {
        SCOPED_TRACE(c.name);
        TTrack track;
        c.build(track);
        // The events are compared inside a whole chunk, so each case checks the length and the end
        // of track as well.
        EXPECT_EQ(SmfOf(track), Chunk(c.events));
        CheckLinks(track);
    }
}

// Deltas at both edges of each length in bytes, each before a program change: its bytes, then
// the file read back by the project's strict reader and, where python3-mido is installed, by
// tests/readers/check_midi.py's structure check and by mido.
struct DeltaCase
{
    std::int32_t delta;
    Bytes bytes;
};
const DeltaCase kDeltaCases[] = {
    {127, {0x7F}},
    {128, {0x81, 0x00}},
    {16383, {0xFF, 0x7F}},
    {16384, {0x81, 0x80, 0x00}},
    {2097151, {0xFF, 0xFF, 0x7F}},
    {2097152, {0x81, 0x80, 0x80, 0x00}},
};

std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        // A longer line comes in pieces of at most 255 characters; appending them joins it again.
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        // A command that fails adds this line, so the comparison fails even if the text before it
        // was right. Errors reach the text as well, through the 2>&1 of the caller.
        if (pclose(pipe) != 0)
            out += "(failed)\n";
    }
    return out;
}

TEST(SmfWriter, DeltasReadBack)
{
    const bool haveMido = std::system("/usr/bin/python3 -c 'import mido' 2>/dev/null") == 0;
    test::TempDir dir;
    for (const auto& c : kDeltaCases) {
        SCOPED_TRACE(c.delta);
        TTrack track;
        track.AddProgram(0, 1);
        track.AddProgram(c.delta, 2);
        track.AddProgram(c.delta, 3);
        // Only the first program writes its status. The two behind it are a delta and a data byte
        // each, so a delta read at the wrong length would put all that follows out of step.
        Bytes events = {0x00, 0xC0, 0x01};
        for (int i = 0; i < 2; ++i) {
            events.insert(events.end(), c.bytes.begin(), c.bytes.end());
            events.push_back(static_cast<std::uint8_t>(2 + i));
        }
        // A header of 6 bytes: format 1, one track, 0x60 = 96 ticks to the quarter note.
        Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0, 0x60};
        const Bytes chunk = SmfOf(track);
        EXPECT_EQ(chunk, Chunk(events));
        file.insert(file.end(), chunk.begin(), chunk.end());

        std::vector<std::string> read;
        try {
            const SmfFile smf = ReadSmf(file);
            for (const SmfEvent& e : smf.Tracks.at(0).Events)
                read.push_back(std::to_string(e.Time) + " " + std::to_string(e.Status) + " " +
                               std::to_string(e.Data1));
        } catch (const SmfError& error) {
            // The reader's message takes the place of a line, so a refused file shows its reason
            // in the comparison below.
            read.push_back(error.what());
        }
        const std::string d = std::to_string(c.delta), dd = std::to_string(2 * c.delta);
        // 192 is the status C0. The last line is the end of track, a meta event at the time of the
        // last program because its delta is 0.
        EXPECT_EQ(read, (std::vector<std::string>{"0 192 1", d + " 192 2", dd + " 192 3",
                                                  dd + " 255 0"}));
        if (!haveMido)
            continue;
        const std::filesystem::path path = dir / "DELTA.MID";
        fixture::WriteFile(path, file);
        // The script goes to the shell between double quotes, so it must hold none itself and uses
        // single ones. mido gives deltas, which the loop sums to absolute times; the end of track
        // has no program, so its line ends in a space.
        const std::string script =
            "import sys; sys.path.insert(0, '" TORVIN_READERS_DIR "'); import check_midi, mido\n"
            "check_midi.strict_check(open(sys.argv[1], 'rb').read())\n"
            "t = 0\n"
            "for m in mido.MidiFile(sys.argv[1]).tracks[0]:\n"
            "    t += m.time\n"
            "    print(t, m.type, getattr(m, 'program', ''))\n";
        EXPECT_EQ(Output("/usr/bin/python3 -c \"" + script + "\" '" + path.string() + "' 2>&1"),
                  "0 program_change 1\n" + d + " program_change 2\n" + dd + " program_change 3\n" +
                      dd + " end_of_track \n");
    }
    // Skipping comes last, so that the checks by the project's own reader have run for each delta
    // before the test reports itself as skipped.
    if (!haveMido)
        GTEST_SKIP() << "python3-mido is not installed: read back by the project's reader only";
}

TEST(SmfWriter, StartTimeGoesToTheFirstEventWritten)
{
    TTrack track;
    track.SetNumber(0, 1);
    track.AddProgram(4, 1);
    track.AddProgram(4, 2);
    // The start time adds to the deltas up to the first event that writes bytes: 100 + 0 + 4 = 104
    // = 0x68. The second program counts only its own 4.
    EXPECT_EQ(SmfOf(track, 100), Chunk({0x68, 0xC0, 0x01, 0x04, 0x02}));
}

TEST(SmfWriter, SilentNoteStaysInTheTrack)
{
    TTrack track;
    track.AddNote(0, 50, 60, 255, 0);
    // Called for its effect on the track, not for the bytes. A note of velocity 0 gets no note-off
    // and stays a whole note, which the listing still shows with its duration.
    SmfOf(track);
    EXPECT_EQ(DescribeEvents(track), (Lines{"0 note 60 v0 d50 s255", "0 end"}));
    EXPECT_EQ(ListingOf(track), "       0   C4         0        50\r\n@END\r\n\r\n");
}

TEST(SmfWriter, ChunksFollowOneAnother)
{
    // Both tracks write to the same sink, so the second chunk must be added behind the first
    // instead of replacing it.
    MemorySink sink;
    TTrack first;
    first.AddProgram(0, 1);
    TTrack second;
    first.WriteSmf(0, sink);
    second.WriteSmf(0, sink);
    Bytes expected = Chunk({0x00, 0xC0, 0x01});
    const Bytes empty = Chunk({});
    expected.insert(expected.end(), empty.begin(), empty.end());
    EXPECT_EQ(sink.Bytes(), expected);
}

// ---------------------------------------------------------------------------------------------
// Text listing writer

TEST(ListingWriter, WorkedExample)
{
    TTrack track;
    track.SetNumber(0, 2);
    track.SetChannel(0, 1);
    track.AddText(0, "Intro");
    track.AddTimeSignature(0, 3, 4);
    track.AddTempo(0, 120);
    track.AddProgram(0, 5);
    track.AddControl(0, 7, 100);
    track.AddNote(0, 48, 60, 255, 100);
    track.AddNote(48, 48, 64, 255, 90);
    track.AddPitchBend(24, 0x5000);
    // The listing must leave the events as they are, notes unsplit. A const track alone does not
    // ensure this, as its events are reached through pointers.
    const Lines before = DescribeEvents(track);
    EXPECT_EQ(ListingOf(track), "@Mtrk  2\r\n"
                                "       0 @CH          1\r\n"
                                "       0 @TXT Intro\r\n"
                                "       0 @BEAT  3/4\r\n"
                                "       0 @TEMPO   120\r\n"
                                "       0 PROG         5\r\n"
                                "       0 CONT         7       100\r\n"
                                "       0   C4       100        48\r\n"
                                "      48   E4        90        48\r\n"
                                "      72    ~      2048\r\n"
                                "@END\r\n"
                                "\r\n");
    EXPECT_EQ(DescribeEvents(track), before);
}

struct ListingCase
{
    const char* name;
    Build build;
    std::string lines; // before "@END"
};
// The time takes eight columns and each value ten, right-aligned, and a wider number pushes the
// line out instead of being cut. A bend is shown as half its distance from 0x4000, fractions
// dropped towards zero: 0x2000 gives -8192 / 2 = -4096, while 0x3FFF and 0x4001 both give 0.
const ListingCase kListingCases[] = {
    {"empty track", [](TTrack&) {}, ""},
    {"track number wider than its column", [](TTrack& t) { t.SetNumber(0, 100); }, "@Mtrk 100\r\n"},
    {"time wider than its column", [](TTrack& t) { t.SetChannel(123456789, 16); },
     "123456789 @CH         16\r\n"},
    {"denominator power 0",
     [](TTrack& t) { t.Append(std::make_unique<TTimeSignatureEvent>(0, 4, 1, 255, 255)); },
     "       0 @BEAT  4/1\r\n"},
    {"6/8", [](TTrack& t) { t.AddTimeSignature(0, 6, 8); }, "       0 @BEAT  6/8\r\n"},
    {"12/16", [](TTrack& t) { t.AddTimeSignature(0, 12, 16); }, "       0 @BEAT  12/16\r\n"},
    {"tempo of 500000 microseconds",
     [](TTrack& t) {
         auto tempo = std::make_unique<TTempoEvent>(0, 1);
         // The microseconds are set behind the constructor's back. The line must show 120, worked
         // out from them, and not the 1 the event was made with.
         tempo->MicrosecondsPerQuarter = 500000;
         t.Append(std::move(tempo));
     },
     "       0 @TEMPO   120\r\n"},
    {"tempo of 7 beats per minute", [](TTrack& t) { t.AddTempo(0, 7); },
     "       0 @TEMPO     7\r\n"},
    {"tempo of 0 microseconds", [](TTrack& t) { t.AddTempo(0, 0); }, "       0 @TEMPO     0\r\n"},
    {"bend 0x2000", [](TTrack& t) { t.AddPitchBend(0, 0x2000); }, "       0    ~     -4096\r\n"},
    {"bend 0x4001", [](TTrack& t) { t.AddPitchBend(0, 0x4001); }, "       0    ~         0\r\n"},
    {"bend 0x3FFF", [](TTrack& t) { t.AddPitchBend(0, 0x3FFF); }, "       0    ~         0\r\n"},
    {"lowest bend", [](TTrack& t) { t.AddPitchBend(0, 0x0000); }, "       0    ~     -8192\r\n"},
    {"highest decoded bend", [](TTrack& t) { t.AddPitchBend(0, 0x7F00); },
     "       0    ~      8064\r\n"},
    {"values as stored",
     [](TTrack& t) {
         // A duration of ten digits fills its column, so no space is left after the velocity.
         // Values above 127 are listed as stored, where the chunk writer would limit them to 127.
         t.AddNote(0, 1234567890, 127, 255, 200);
         t.AddControl(0, 200, 255);
         t.AddProgram(0, 255);
         t.AddNote(0, 0, 0, 255, 0);
         t.AddNote(0, 5, 61, 255, 1);
     },
     "       0   G9       2001234567890\r\n"
     "       0 CONT       200       255\r\n"
     "       0 PROG       255\r\n"
     "       0  C-1         0         0\r\n"
     "       0  C#4         1         5\r\n"},
    {"note columns wider than their width or negative",
     [](TTrack& t) {
         // Key 255 is 21 * 12 + 3, a D sharp, and its octave is 21 - 1 = 20, as key 0 lies in
         // octave -1. With its four characters the name still fits the five columns.
         t.AddNote(123456789, -5, 255, 255, 9);
         // The smallest 32-bit number has eleven characters, one more than its column, and runs
         // into the velocity's place without losing a digit.
         t.AddNote(0, std::numeric_limits<std::int32_t>::min(), 12, 255, 100);
         t.AddNote(0, 9999999, 127, 255, 255);
         t.AddControl(0, 0, 0);
         t.AddPitchBend(0, 0x7FFF);
     },
     "123456789 D#20         9        -5\r\n"
     "123456789   C0       100-2147483648\r\n"
     "123456789   G9       255   9999999\r\n"
     "123456789 CONT         0         0\r\n"
     "123456789    ~      8191\r\n"},
    {"events without a line still count",
     [](TTrack& t) {
         // The note-on, the note-off and the sub-track have no line, but their deltas 5, 6 and 7
         // add to the text's 8, giving 26. The program inside the sub-track is neither listed nor
         // counted, and the end's 1000 appears nowhere.
         auto on = std::make_unique<TNoteEvent>(5, 10, 60, 255, 100);
         on->Kind = ek_NoteOn;
         t.Append(std::move(on));
         t.AppendDelta(6, std::make_unique<TNoteOffEvent>(0, 60));
         auto sub = std::make_unique<TTrack>();
         sub->AddProgram(100, 1);
         t.AppendDelta(7, std::move(sub));
         t.AddText(8, "");
         t.Tail->Time = 1000;
     },
     "      26 @TXT \r\n"},
};

TEST(ListingWriter, Lines)
{
    for (const auto& c : kListingCases) {
        SCOPED_TRACE(c.name);
        TTrack track;
        c.build(track);
        EXPECT_EQ(ListingOf(track), c.lines + "@END\r\n\r\n");
    }
}

TEST(ListingWriter, StartTimeCountsInEveryLine)
{
    TTrack track;
    track.SetNumber(0, 1);
    track.AddProgram(0, 1);
    track.AddProgram(10, 2);
    // The start time is added to each event's time, 96 + 0 and 96 + 10. The track's own line has
    // no time column.
    EXPECT_EQ(ListingOf(track, 96), "@Mtrk  1\r\n"
                                    "      96 PROG         1\r\n"
                                    "     106 PROG         2\r\n"
                                    "@END\r\n"
                                    "\r\n");
}

// Lines at one time share their time column; a time too wide for its eight columns, or below
// zero, is written in full on every line, and a time that comes back after others is written
// afresh.
TEST(ListingWriter, TimesRepeatedAcrossLines)
{
    TTrack track;
    track.SetNumber(0, 1);
    track.AddProgram(0, 1);
    track.AddProgram(0, 2);
    track.AddProgram(123456789, 3);
    track.AddProgram(0, 4);
    // The delta leads back to 123456789 - 123456800 = -11, which tests a time below zero directly
    // after one too wide for the columns.
    track.AddProgram(-123456800, 5);
    track.AddProgram(0, 6);
    track.AddProgram(11, 7);
    // 99999999 is the largest time that fits the eight columns.
    track.AddNote(99999999, 10, 60, 255, 100);
    track.AddControl(0, 7, 90);
    EXPECT_EQ(ListingOf(track, 0), "@Mtrk  1\r\n"
                                   "       0 PROG         1\r\n"
                                   "       0 PROG         2\r\n"
                                   "123456789 PROG         3\r\n"
                                   "123456789 PROG         4\r\n"
                                   "     -11 PROG         5\r\n"
                                   "     -11 PROG         6\r\n"
                                   "       0 PROG         7\r\n"
                                   "99999999   C4       100        10\r\n"
                                   "99999999 CONT         7        90\r\n"
                                   "@END\r\n"
                                   "\r\n");
}

// Each line's time after a short step, across every place where the number of digits grows or
// a carry runs through nines, and the ten-column values around 255: the lines must be those that
// formatting every column afresh gives.
TEST(ListingWriter, TimesCountedUpAndSmallValues)
{
    // These are absolute times and some go back, such as 99999999 to -5, so the deltas worked out
    // below can be negative.
    const std::vector<std::int64_t> times = {
        0,        1,         9,         10,        11,       99,       100,      101,
        198,      199,       200,       999,       1000,     1099,     9998,     10000,
        10099,    99990,     100000,    999999,    1000098,  9999999,  10000000, 99999990,
        99999999, 100000000, 100000001, 100000001, 99999998, 99999999, -5,       -3,
        -3,       0,         97,        196,       12345678, 12345777, 12345876};
    const std::vector<int> values = {0, 9, 10, 99, 100, 127, 128, 200, 254, 255, 256, 257, 1000};
    TTrack track;
    std::string expected = "@Mtrk  1\r\n";
    track.SetNumber(0, 1);
    std::int64_t previous = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const int value = values[i % values.size()];
        // Every fourth duration is negative: i = 3 gives -99. The others are taken from the same
        // values in steps of 5, so the two columns of a note do not run in step.
        const int duration = i % 4 == 3 ? -value : values[(i * 5) % values.size()];
        const auto key = static_cast<std::uint8_t>(i * 37 % 128);
        const auto delta = static_cast<std::int32_t>(times[i] - previous);
        previous = times[i];
        char line[96];
        if (i % 3 == 0) {
            track.AddProgram(delta, static_cast<std::uint8_t>(value));
            // The expected line is formatted afresh by snprintf from the absolute time,
            // independent of any text the writer carries over from line to line. The value is cut
            // to eight bits as the event stores it: 1000 becomes 232 and 256 becomes 0.
            std::snprintf(line, sizeof line, "%8lld PROG%10d\r\n", static_cast<long long>(times[i]),
                          value & 0xFF);
        } else {
            track.AddNote(delta, duration, key, 255, static_cast<std::uint8_t>(value));
            // The name goes through a std::string because %s needs a terminated one; the temporary
            // lives until the call is done. The duration is not cut to eight bits, as the event
            // holds it in full.
            std::snprintf(line, sizeof line, "%8lld%5s%10d%10d\r\n",
                          static_cast<long long>(times[i]), std::string(KeyName(key)).c_str(),
                          value & 0xFF, duration);
        }
        expected += line;
    }
    expected += "@END\r\n\r\n";
    EXPECT_EQ(ListingOf(track, 0), expected);
}

// The writer links every note-off where a walk from its note would put it (right before the
// first event at or after the note's end, the latest made first at equal times), in one pass.
TEST(SmfWriter, NoteOffsLandWhereSplittingEachNoteWouldPutThem)
{
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 random(seed);
        for (int round = 0; round < 1500; ++round) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round);
            const std::unique_ptr<TTrack> original = RandomTrack(random);
            // Some silent notes, which are neither written nor split.
            for (TEvent* e = original->Head->Next; e != original->Tail; e = e->Next)
                if (e->Kind == ek_Note && random() % 8 == 0)
                    static_cast<TNoteEvent*>(e)->Velocity = 0;

            // Both copies are made after the silencing, so the two ways start from the same notes.
            const std::unique_ptr<TTrack> split = original->Clone();
            // Splitting links note-offs in behind the current event while the loop walks. That is
            // sound because the current event stays linked, and the note-offs met later are of
            // another kind and are passed over.
            for (TEvent* e = split->Head->Next; e != split->Tail; e = e->Next)
                if (e->Kind == ek_Note && static_cast<TNoteEvent*>(e)->Velocity != 0)
                    split->SplitNote(static_cast<TNoteEvent&>(*e));

            const std::unique_ptr<TTrack> written = original->Clone();
            MemorySink fromWritten, fromSplit;
            written->WriteSmf(0, fromWritten);
            EXPECT_EQ(DescribeEvents(*written), DescribeEvents(*split));
            CheckLinks(*written);
            split->WriteSmf(0, fromSplit); // holds note-ons and note-offs only: written as they are
            EXPECT_EQ(fromWritten.Bytes(), fromSplit.Bytes());
            // One failing round is enough; going on would bury it under thousands of similar ones.
            if (testing::Test::HasFailure())
                return;
        }
    }
}

// Many notes sounding at once, most of them ending together (chords, or notes cut at one chord
// change) among long notes of their own ends: the note-offs wait in the heap and in the run of
// the latest of one time beside it, and must land where splitting each note would put them.
TEST(SmfWriter, NoteOffsOfManyNotesEndingTogetherLandWhereSplittingPutsThem)
{
    std::mt19937 random(5);
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        auto original = std::make_unique<TTrack>();
        for (int group = pick(1, 12); group > 0; --group) {
            // Durations and most starts are multiples of 12, so notes of different groups often
            // end at the same tick as well.
            const int duration = 12 * pick(1, 6);
            std::int32_t delta = pick(0, 3) == 0 ? 0 : 12 * pick(0, 4);
            for (int note = pick(1, 20); note > 0; --note) {
                // Now and then a note of its own end, or one that ends a tick apart.
                const int kind = pick(0, 9);
                // About one note in ten takes a length of its own up to 400, and one in ten ends a
                // tick after its group; the others share the group's duration.
                const int length = kind == 0 ? pick(1, 400) : kind == 1 ? duration + 1 : duration;
                original->AddNote(delta, length, static_cast<std::uint8_t>(pick(0, 127)), 255,
                                  static_cast<std::uint8_t>(pick(1, 127)));
                // Most of the time the next note starts together with this one. Otherwise it
                // starts 1 to 12 later, and with the same length also ends later.
                delta = pick(0, 5) == 0 ? pick(1, 12) : 0;
            }
        }
        original->Tail->Time = pick(0, 100);

        const std::unique_ptr<TTrack> split = original->Clone();
        // No test for velocity 0 is needed here, since the velocities above start at 1.
        for (TEvent* e = split->Head->Next; e != split->Tail; e = e->Next)
            if (e->Kind == ek_Note)
                split->SplitNote(static_cast<TNoteEvent&>(*e));
        MemorySink kept, fromSplit, written;
        ByteWriter scratch;
        // This must come before WriteSmf on the same track: it leaves the notes whole, while
        // WriteSmf splits them and would leave nothing to compare.
        original->WriteSmfKeepingNotes(0, kept, scratch);
        split->WriteSmf(0, fromSplit);
        EXPECT_EQ(kept.Bytes(), fromSplit.Bytes());
        original->WriteSmf(0, written);
        EXPECT_EQ(DescribeEvents(*original), DescribeEvents(*split));
        EXPECT_EQ(written.Bytes(), fromSplit.Bytes());
        CheckLinks(*original);
        if (testing::Test::HasFailure())
            return;
    }
}

// A conversion writes its tracks without splitting them: the chunk must be WriteSmf's, byte for
// byte, and the track must stay as it was (silent notes, notes ending at once, note-ons already
// split, channel changes and meta events among the notes).
TEST(SmfWriter, KeepingNotesWritesWhatSplittingWrites)
{
    std::mt19937 random(11);
    // One scratch writer for every track, as the track writer keeps one: each chunk starts
    // afresh in room that still holds the last one's bytes.
    ByteWriter scratch;
    for (int round = 0; round < 4000; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const std::unique_ptr<TTrack> track = RandomTrack(random);
        for (TEvent* e = track->Head->Next; e != track->Tail; e = e->Next) {
            if (e->Kind != ek_Note)
                continue;
            auto& note = static_cast<TNoteEvent&>(*e);
            switch (random() % 10) {
            case 0:
                note.Velocity = 0;
                break;
            case 1:
                // A duration of 0 or more becomes negative, 24 for instance -25, so the note ends
                // before it starts. Both writers must still agree on where its note-off goes.
                note.Duration = -note.Duration - 1;
                break;
            case 2:
                // A note-on of this kind gets no note-off from either writer, as if it had been
                // split before.
                note.Kind = ek_NoteOn;
                break;
            default:
                break;
            }
        }
        // The event is appended behind the last one, but notes may still sound there, so their
        // note-offs can fall after the channel change. The same goes for the text and the tempo
        // below.
        if (random() % 2 == 0)
            track->SetChannel(static_cast<std::int32_t>(random() % 50), 1 + random() % 16);
        if (random() % 2 == 0)
            track->AddText(static_cast<std::int32_t>(random() % 50), "Pattern");
        if (random() % 2 == 0)
            track->AddTempo(0, 90);
        // About a third of the rounds start at a time from 0 to 499, the others at 0.
        const auto startTime = static_cast<std::int32_t>(random() % 3 == 0 ? random() % 500 : 0);

        const std::vector<std::string> before = DescribeEvents(*track);
        MemorySink kept, split;
        // The order matters: the track is written without splitting, checked to be unchanged, and
        // only then given to WriteSmf, which changes it.
        track->WriteSmfKeepingNotes(startTime, kept, scratch);
        EXPECT_EQ(DescribeEvents(*track), before);
        track->WriteSmf(startTime, split);
        EXPECT_EQ(kept.Bytes(), split.Bytes());
        if (testing::Test::HasFailure())
            return;
    }
}

// A playing copies only what it plays: CloneUntil must give exactly what Clone and Truncate give,
// end sentinel included.
TEST(Track, CloneUntilIsCloneThenTruncate)
{
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        const auto original = RandomTrack(random);
        // Lengths run from -20 to 579, so some leave nothing. The cast comes before the
        // subtraction, which on the unsigned result would wrap below zero.
        const auto length = static_cast<std::int32_t>(random() % 600) - 20;
        auto truncated = original->Clone();
        truncated->Truncate(length);
        // Truncate leaves the end where it was, while this copy has no part of the list behind the
        // length from which to work that out, so the original's end time is passed in.
        const auto copied = original->CloneUntil(length, original->EndTime());
        ASSERT_EQ(DescribeEvents(*copied), DescribeEvents(*truncated));
        ASSERT_EQ(copied->Tail->Time, truncated->Tail->Time);
        CheckLinks(*copied);
    }
}

} // namespace
} // namespace torvin
