// The key of a lead sheet and the spelling of its pitches: the key signature is estimated
// with the Krumhansl-Schmuckler method (the pitch-class durations of the notes and of the
// chords' tones correlated with the major and minor key profiles of Krumhansl and Kessler),
// and every pitch is then spelled from that key, or from the chord in force.
#pragma once

#include "notation/lead_sheet.h"

#include <array>
#include <cstdint>
#include <optional>

namespace torvin {

struct Key
{
    int Fifths = 0; // -7 (seven flats) to 7 (seven sharps)
    bool Minor = false;
};

struct Spelled
{
    char Step = 'C'; // 'A' to 'G'
    int Alter = 0;   // -1 flat, 1 sharp (2 and -2 never arise)
    int Octave = 4;  // MusicXML octave: middle C (key 60) is C4
};

// Durations of the twelve pitch classes, index 0 = C.
using PitchClassWeights = std::array<double, 12>;

// The best key for the weights; C major when every weight is 0. A key with more than six
// accidentals gives way to its enharmonic equivalent.
Key EstimateKey(const PitchClassWeights& weights);
// The notes' durations of the melody parts (the recorded tracks, not the backing) and each
// chord's tones for the time it is in force.
Key EstimateKey(const LeadSheet& sheet);

// The name of a pitch class in the key: the key's scale degrees as the signature has them,
// chromatic ones as lowered degrees (raised fourth, and raised sixth and seventh in minor).
Spelled SpellInKey(int pitchClass, const Key& key);
// The root of a chord symbol: a degree of the key's scale as the key has it; any other root
// under the name, sharp or flat, that spells the chord's tones with the fewest accidentals and
// no double ones (B dim and E7 in E flat major, not C flat dim and F flat 7); between two
// equal names, the one SpellInKey gives.
Spelled SpellChordRoot(int rootPitchClass, std::uint8_t chordType, const Key& key);
// The chord in force where a note sounds: its root as its symbol spells it, and its type.
struct ChordSpelling
{
    Spelled Root;
    std::uint8_t Type = 1;
};

// A key: a tone of the chord in force counted in letters from the chord's root, as the chord
// names it (the third of E7 is G#, in C major as in E flat major); other in-key pitch classes
// as in SpellInKey; others again counted from the chord's root.
Spelled SpellKey(int key, const Key& inKey, std::optional<ChordSpelling> chord);

} // namespace torvin
