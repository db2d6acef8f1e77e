// Recorded notes made notatable. Onsets move to a grid chosen beat by beat from the onsets
// alone; notes form chords and lines (voices), and within a line a note lasts to the next
// onset, so that a take played a little short, long or legato reads as it was meant. Every
// measure of every voice is then filled with notes and rests of written values, cut where a
// reader needs to see the beat, tied across bar lines and where no single value fits.
#pragma once

#include "notation/lead_sheet.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace torvin {

// A quarter-note beat of a measure (or what is left of the measure at its end) and the grid
// its onsets take.
struct NotationBeat
{
    int Start = 0;
    int Length = kTicksPerQuarter;
    bool Triplet = false; // eighth-triplet grid rather than the 16th grid
    bool Swung = false;   // swung eighths, written straight (QuantizeOptions::Swing)
};

struct QuantizedNote
{
    int Start = 0;
    int End = 0;
    std::uint8_t Key = 60;
    std::uint8_t Velocity = 100;
    int Voice = 0; // 0 to 3; the same line throughout the part
};

struct Quantized
{
    std::vector<NotationBeat> Beats;
    std::vector<QuantizedNote> Notes; // in the order of the notes given
};

struct QuantizeOptions
{
    bool Percussion = false; // drum hits: one voice, each hit lasting to the next
    bool Swing = false;      // swung eighths written straight
};

// Onsets: each beat takes the 16th grid (24 ticks) or, for a whole quarter outside compound
// meters, the eighth-triplet grid (32 ticks) when that moves the onsets lying in it less by
// more than a few ticks in sum, or less by fewer next to a beat that takes it; every onset
// then moves to the nearest point of its beat's grid (the beat's end included; halfway, the
// earlier). Ends take no part in choosing the grid.
//
// Lines: notes struck together that end within an eighth of each other are a chord. A chord
// goes to the voice nearest in pitch of those whose last chord has ended by its onset, or overlaps
// it by a legato's little (three quarters of the time between the two onsets, a quarter at most);
// otherwise to a new voice, four at most (past that, the chord that ends first is cut short). The
// voices are numbered from the highest line down.
//
// Ends: within a voice a chord lasts to the next onset when it overlaps it or leaves a small
// gap (less than an eighth, and at most half the time between the onsets); otherwise its end
// moves to the nearest eighth of its beat (a third of a triplet beat; halfway, the later),
// never past the next onset, and a note that would vanish keeps one step of its onset's grid.
//
// With Swing, a triplet beat whose onsets lie on its first and third triplet eighths alone is
// straightened: its third triplet eighth becomes its second eighth.
Quantized QuantizeNotes(std::span<const LeadSheetNote> notes,
                        std::span<const LeadSheetMeasure> measures, QuantizeOptions options = {});

enum class TupletMark
{
    None,
    Start,
    Stop,
};

struct NotatedItem
{
    int Start = 0;                  // ticks from the start of the measure
    int Duration = 0;               // ticks
    std::vector<std::uint8_t> Keys; // ascending; empty for a rest
    bool TieFromPrevious = false;
    bool TieToNext = false;
    std::string_view Type; // MusicXML note type ("quarter"); empty for a whole-measure rest
    int Dots = 0;
    bool Triplet = false; // three in the time of two
    TupletMark Tuplet = TupletMark::None;
    bool MeasureRest = false; // a rest filling the whole measure
    std::uint8_t Velocity = 100;
    // The absolute tick at which the note this item belongs to starts: every item of a tie
    // chain has the same one.
    int NoteStart = 0;
};

struct NotatedVoice
{
    int Number = 1; // the voice's number throughout the part, from 1
    std::vector<NotatedItem> Items;
};

struct NotatedMeasure
{
    // Voice 1 always; further voices only in measures where they hold notes.
    std::vector<NotatedVoice> Voices;
};

// Written values, as a reader needs them: a note that does not start the measure is cut at its
// middle (4/4, 2/2, 6/8, 12/8); a note that starts off the beat is cut at the beat it reaches;
// rests
// go beat by beat (a whole or half measure of rest is one rest) and, inside a beat, by its
// halves. Triplets are bracketed by the beat, or over a half or a whole 4/4 measure where the
// notes fill it in quarter or half triplets. Drum hits are not tied: a hit is written as its
// first value, the rest of its time as rests. Notes are cut at the end of the last measure.
// Rests of the first voice are also cut at restBreaks (absolute ticks, ascending): the part
// that carries the chord symbols has a rest to hang each one on.
std::vector<NotatedMeasure> NotatePart(const Quantized& quantized,
                                       std::span<const LeadSheetMeasure> measures,
                                       std::span<const int> restBreaks = {},
                                       bool percussion = false);

// The same from the notes as played.
std::vector<NotatedMeasure> NotatePart(std::span<const LeadSheetNote> notes,
                                       std::span<const LeadSheetMeasure> measures,
                                       std::span<const int> restBreaks = {},
                                       QuantizeOptions options = {});

} // namespace torvin
