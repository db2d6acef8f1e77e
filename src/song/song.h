// The song as the song control streams describe it: measures numbered as the sequencer stores
// them, with the song's repeat marks.
#pragma once

#include "song/measure.h"
#include "song/pattern_source.h"

#include <array>
#include <cstdint>
#include <vector>

namespace torvin {

class ByteReader;

struct TRepeatMark
{
    int StartMeasure = -1;  // > 0: a repeat end lies here, referring to that song measure
    int StartPosition = -1; // 0: a repeat start lies here; the arrangement puts its position
    int RepeatCount = 0;    // with a repeat end: how many more times the block plays
};

// Values of the exchange file's info block that the song starts from.
struct SongStart
{
    std::uint8_t Tempo = 0;    // initial tempo, bpm
    std::uint8_t UserFlag = 0; // nonzero: the song starts in the User section
    std::uint8_t Pattern = 0;  // pattern the song starts with
    std::uint8_t Section = 0;  // section the song starts with when UserFlag is 0
};

// The three song streams, each read from its start, or null when absent.
struct SongStreams
{
    ByteReader* Measures = nullptr; // stream 1
    ByteReader* Chords = nullptr;   // stream 2
    ByteReader* Tempos = nullptr;   // stream 3
};

class TSong : public TMeasureList
{
public:
    // Reads the streams (measures, then time signatures, chords, tempo changes). Throws
    // FileError when a stream ends inside an item or a pattern header cannot be read.
    TSong(const SongStreams& streams, const SongStart& start, PatternHeaderSource& library);

    bool EndSeen = false;
    // Something of the song lay beyond measure 999 and was dropped.
    bool Cut = false;
    // Entry i holds the repeat marks of song measure i (index 0 unused). Entries run up to
    // kMaxMeasures + 1: the measure after the song's last one may carry a repeat end.
    std::vector<TRepeatMark> Repeats;

private:
    void ReadMeasureStream(ByteReader* stream, const SongStart& start);
    // One item of stream 1 on measure c; returns the cursor after it.
    int ApplyMeasureItem(std::uint8_t code, std::uint8_t operand, int c);
    // Gives every measure a time signature and applies the Ending rule to the song's length.
    void FillMeasures(const SongStart& start, PatternHeaderSource& library);
    void FillMeasure(int i, int& count, PatternHeaderSource& library);
    void ReadChordStream(ByteReader* stream);
    void ReadTempoStream(ByteReader* stream, std::uint8_t initialTempo);

    // Pattern and section in force while the measures are filled; its time signature is the
    // starting pattern's.
    TMeasureHeader current_;
    // Last-measure index of the pattern most recently looked up.
    int patternLast_ = 0;
};

} // namespace torvin
