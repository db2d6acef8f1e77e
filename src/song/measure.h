// Measure records and the measure list that both the song and the arrangement are built on.
// Measures, beats and slots count from 1; beat b of a measure is slot 2b - 1 (slots are eighths).
#pragma once

#include "io/time_base.h"

#include <array>
#include <cstdint>
#include <vector>

namespace torvin {

inline constexpr int kMaxMeasures = 999;
inline constexpr int kSlotsPerMeasure = 16;
// Chords and tempo changes have slots for the first 8 beats of a measure only.
inline constexpr int kBeatsWithSlots = kSlotsPerMeasure / 2;
inline constexpr std::uint8_t kUnset = 255;

// A beat is a quarter note.
inline constexpr int kTicksPerEighth = kTicksPerQuarter / 2;
inline constexpr int kTicksPer44Measure = 4 * kTicksPerQuarter;

struct TMeasureHeader
{
    std::uint8_t Pattern = kUnset;  // 0-99; 255: continues the pattern in force
    std::uint8_t Section = kUnset;  // 0 Intro ... 6 User; 255: none given
    std::uint8_t Position = kUnset; // index within the playing of its pattern, from 0
    std::uint8_t Numerator = 0;     // 0: not set yet
    std::uint8_t Denominator = 0;
    int Beats = 0;   // quarter-note beats, 4 * Numerator / Denominator rounded up
    int Eighths = 0; // 8 * Numerator / Denominator rounded up
};

struct TChordSlot
{
    std::uint8_t Root = kUnset; // 255: no chord change in this slot
    std::uint8_t ChordType = kUnset;
    std::uint8_t OnBass = kUnset;
    std::uint8_t Anticipate = kUnset; // 1: sounds one eighth early
};

struct TTempoSlot
{
    std::uint8_t Tempo = kUnset;     // bpm from this slot on; 255: no tempo event
    std::uint8_t RampBeats = kUnset; // further beats until the change is reached
    std::int16_t Offset = 0;         // change from the song's initial tempo; 0: none
};

struct TMeasure
{
    TMeasureHeader Header;
    std::array<TChordSlot, kSlotsPerMeasure> Chords;
    std::array<TTempoSlot, kSlotsPerMeasure> Tempos;

    TChordSlot& Chord(int slot) { return Chords[static_cast<std::size_t>(slot - 1)]; }
    const TChordSlot& Chord(int slot) const { return Chords[static_cast<std::size_t>(slot - 1)]; }
    TTempoSlot& TempoSlot(int slot) { return Tempos[static_cast<std::size_t>(slot - 1)]; }
    const TTempoSlot& TempoSlot(int slot) const
    {
        return Tempos[static_cast<std::size_t>(slot - 1)];
    }
};

// Rounded-up beat counts of a time signature (denominator not 0).
int BeatsOf(int numerator, int denominator);
int EighthsOf(int numerator, int denominator);
// Ticks of a measure: (384 div denominator) x numerator; a measure without a denominator is
// taken as 4/4.
int MeasureTicks(const TMeasureHeader& header);

class TMeasureList
{
public:
    int Count() const { return static_cast<int>(measures_.size()); }
    TMeasure& Measure(int i) { return measures_[static_cast<std::size_t>(i - 1)]; }
    const TMeasure& Measure(int i) const { return measures_[static_cast<std::size_t>(i - 1)]; }

    // Makes room at `at` (1 to Count + 1) for n blank measures. The list never grows past
    // kMaxMeasures: returns how many were inserted.
    int InsertBlank(int at, int n);
    // Drops every measure after the first count.
    void Shorten(int count);

private:
    std::vector<TMeasure> measures_;
};

} // namespace torvin
