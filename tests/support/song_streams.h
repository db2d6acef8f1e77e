// Song stream bytes, item by item, for tests that build songs.
#pragma once

#include "fixture/builders.h"

#include <cstdint>

namespace torvin::test::streams {

using fixture::Bytes;

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::uint8_t U8(int v)
{
    return static_cast<std::uint8_t>(v);
}

// Stream 1, on the measure under the cursor.
inline Bytes SetSection(int section)
{
    return {0xF3, U8(section)};
}
inline Bytes SetPattern(int pattern)
{
    return {0xF4, U8(pattern)};
}
inline Bytes SetUserPattern(int pattern)
{
    return {0xF5, U8(pattern)};
}
inline Bytes SetTimeSignature(int t)
{
    return {0xF7, U8(t)};
}
inline Bytes RepeatStart()
{
    return {0xF9, 0x00};
}
inline Bytes RepeatEnd(int count)
{
    return {0xF9, U8(count)};
}
inline Bytes EndMark()
{
    return {0xF9, 0x7F};
}
// Moves the measure cursor on.
inline Bytes Next(int measures = 1)
{
    return {U8(0xC0 | (measures >> 7)), U8(measures & 0x7F)};
}

// Streams 2 and 3.
inline Bytes Chord(int root, int chordByte)
{
    return {U8(0xD0 | root), U8(chordByte)};
}
inline Bytes OnBass(int pitchClass)
{
    return {U8(0xE0 | pitchClass), 0x00};
}
// Moves the beat cursor on.
inline Bytes Beats(int beats)
{
    return {U8(0x80 | (beats >> 7)), U8(beats & 0x7F)};
}
inline Bytes TempoChange(int kind, int value, int rampBeats)
{
    return {0xF6, U8(kind), U8(value), U8(rampBeats)};
}

} // namespace torvin::test::streams
