// The lead sheet as notation programs need it, free of the sequencer's records: measures as
// played with their time signatures, tempo changes, chord symbols and rehearsal marks, and one
// part per track of notes. Times are absolute ticks, 96 to the quarter note.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace torvin {

inline constexpr int kTicksPerQuarter = 96;
inline constexpr std::uint8_t kNoOnBass = 255;

struct LeadSheetTempo
{
    int Tick = 0;
    int Bpm = 120;
};

struct LeadSheetChord
{
    int Tick = 0;
    std::uint8_t Root = 0;           // 0-15 as the chord stream gives it; 12-15 act as 0-3
    std::uint8_t ChordType = 0;      // 0-63, see chord_kind.h
    std::uint8_t OnBass = kNoOnBass; // 0-11 (12-15 act as 0-3); 255: none
};

struct LeadSheetMeasure
{
    int Numerator = 4;
    int Denominator = 4;
    int StartTick = 0;
    std::vector<LeadSheetTempo> Tempos; // in tick order, inside the measure
    std::vector<LeadSheetChord> Chords; // in tick order, inside the measure
    std::string Rehearsal;              // empty: none

    // (384 div denominator) x numerator, as the conductor track lays measures out.
    int Ticks() const;
};

struct LeadSheetNote
{
    int Start = 0;
    int Duration = 0;
    std::uint8_t Key = 60;
    std::uint8_t Velocity = 100;
};

struct LeadSheetPart
{
    std::string Name;         // "Track 2 (CH 1)"
    std::uint8_t Program = 0; // General MIDI program, 0-127
    std::uint8_t Channel = 1; // 1-16
    bool Percussion = false;  // keys are General MIDI drum keys
    std::vector<LeadSheetNote> Notes;
};

struct LeadSheet
{
    std::string Title;
    std::vector<LeadSheetMeasure> Measures;
    std::vector<LeadSheetPart> Parts;
};

// Measures with a positive length only, laid end to end from tick 0, and at least one measure
// (an empty 4/4 one when there is none): what the notation is written from.
std::vector<LeadSheetMeasure> PlayableMeasures(const LeadSheet& sheet);

} // namespace torvin
