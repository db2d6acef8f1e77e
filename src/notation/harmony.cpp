/*
 * Moves chords to the ticks where their symbols stand and decides whether two chords count as one
 * harmony.
 */
#include "notation/harmony.h"

#include "notation/chord_kind.h"

#include <algorithm>

namespace torvin {

namespace {

// With 96 ticks to the quarter, these are 48 and 32 ticks.
constexpr int kPush = kTicksPerQuarter / 2;
constexpr int kSwungPush = kTicksPerQuarter / 3;

} // namespace

std::vector<PlacedChord> PlaceChords(std::span<const LeadSheetMeasure> measures,
                                     std::span<const int> melodyOnsets)
{
    auto strikes = [&](int tick) {
        return std::binary_search(melodyOnsets.begin(), melodyOnsets.end(), tick);
    };
    std::vector<PlacedChord> placed;
    for (const LeadSheetMeasure& measure : measures)
        for (const LeadSheetChord& chord : measure.Chords) {
            int tick = chord.Tick;
            if (chord.Pushed) {
                // A pushed chord on tick 384 goes to 336 if the melody strikes there, else to 352
                // if it strikes there, else stays on 384.
                if (strikes(tick - kPush))
                    tick -= kPush;
                else if (strikes(tick - kSwungPush))
                    tick -= kSwungPush;
            }
            placed.push_back({std::max(tick, 0), chord});
        }
    // A push can carry a chord past an earlier one, and later lookups search by tick; chords on
    // equal ticks keep their song order.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const PlacedChord& a, const PlacedChord& b) { return a.Tick < b.Tick; });
    return placed;
}

bool SameHarmony(const LeadSheetChord& a, const LeadSheetChord& b)
{
    const bool noneA = ChordKindOf(a.ChordType).ToneCount == 0;
    const bool noneB = ChordKindOf(b.ChordType).ToneCount == 0;
    if (noneA || noneB)
        return noneA == noneB;
    // 255 % 12 is 3, so without the -1 a chord with no bass would match one over bass 3.
    const int bassA = a.OnBass == kNoOnBass ? -1 : a.OnBass % 12;
    const int bassB = b.OnBass == kNoOnBass ? -1 : b.OnBass % 12;
    return a.Root % 12 == b.Root % 12 &&
           ChordKindOf(a.ChordType).Symbol == ChordKindOf(b.ChordType).Symbol && bassA == bassB;
}

} // namespace torvin
