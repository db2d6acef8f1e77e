// Resolution of the arrangement: the song names a pattern, a chord or a tempo change only where
// it changes; afterwards every measure says which measure of which pattern it plays, every
// pattern playing starts with a chord, anticipated chords sound an eighth early and tempo ramps
// are written out beat by beat.
#include "song/arrangement.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace torvin {

namespace {

constexpr std::uint8_t kIntro = 0;
constexpr std::uint8_t kNormal = 1;
constexpr std::uint8_t kVari = 2;
constexpr std::uint8_t kFill1 = 3;
constexpr std::uint8_t kFill2 = 4;
constexpr int kBeatsWithSlots = kSlotsPerMeasure / 2;

// 255 means "no tempo event" and 0 has no tempo: ramps stay between them.
std::uint8_t TempoValue(double tempo)
{
    return static_cast<std::uint8_t>(std::clamp(std::lround(tempo), 1L, 254L));
}

struct CarriedChord
{
    std::uint8_t Root;
    std::uint8_t ChordType;
    std::uint8_t OnBass;
};

void PutChord(TChordSlot& slot, const CarriedChord& chord)
{
    slot.Root = chord.Root;
    slot.ChordType = chord.ChordType;
    slot.OnBass = chord.OnBass;
}

// A tempo change moves from the song's initial tempo to initial tempo + Offset in RampBeats + 1
// equal steps, one per beat, the last exactly on the target.
class TempoRamp
{
public:
    explicit TempoRamp(int initialTempo) : initial_(initialTempo) {}

    void Beat(TTempoSlot& slot)
    {
        if (remaining_ > 0) {
            if (--remaining_ == 0) {
                slot.Tempo = TempoValue(target_);
            } else {
                value_ += step_;
                slot.Tempo = TempoValue(value_);
            }
        }
        // A change that starts during a ramp replaces it.
        if (slot.Offset != 0) {
            target_ = initial_ + slot.Offset;
            step_ = static_cast<double>(slot.Offset) / (slot.RampBeats + 1);
            value_ = initial_ + step_;
            slot.Tempo = TempoValue(value_);
            remaining_ = slot.RampBeats;
        }
    }

private:
    int initial_;
    int remaining_ = 0; // beats until the target; 0: no ramp under way
    double value_ = 0;
    double step_ = 0;
    int target_ = 0;
};

} // namespace

void TArrangement::Resolve(PatternHeaderSource& library)
{
    if (Count() == 0)
        return;

    // A song whose first measure names neither pattern nor section starts on an absent one.
    std::uint8_t pattern = kUnset;
    std::uint8_t section = kUnset;
    int nextPosition = 0;
    PatternLast = 0;
    std::uint8_t lastPattern = kUnset;
    std::uint8_t lastSection = kUnset;
    std::optional<CarriedChord> carried;
    TempoRamp ramp(Measure(1).TempoSlot(1).Tempo);

    for (int i = 1; i <= Count(); ++i) {
        TMeasure& measure = Measure(i);
        TMeasureHeader& header = measure.Header;

        if (header.Pattern == kUnset && header.Section == kUnset) {
            header.Position = static_cast<std::uint8_t>(nextPosition);
            // The first measure after an automatic section change names the new section.
            if ((lastPattern != pattern && lastPattern != kUnset) ||
                (lastSection != section && lastSection != kUnset)) {
                header.Pattern = pattern;
                header.Section = section;
                lastPattern = pattern;
                lastSection = section;
            }
        } else {
            nextPosition = 0;
            header.Position = 0;
            if (header.Pattern == kUnset)
                header.Pattern = pattern;
            else
                pattern = header.Pattern;
            if (header.Section == kUnset)
                header.Section = section;
            else
                section = header.Section;
            lastPattern = header.Pattern;
            lastSection = header.Section;
            const PatternHeader found = HeaderOrDefault(library, section, pattern);
            header.Numerator = found.Numerator;
            header.Denominator = found.Denominator;
            PatternLast = found.LastMeasure;
        }

        // When the pattern has played through, an Intro or a Fill leads on to the main
        // sections; any other section plays its pattern again.
        if (++nextPosition > PatternLast) {
            nextPosition = 0;
            const std::uint8_t before = section;
            if (section == kIntro || section == kFill2)
                section = kNormal;
            else if (section == kFill1)
                section = kVari;
            if (section != before) {
                const std::optional<PatternHeader> next = library.Lookup(section, pattern);
                PatternLast = next ? next->LastMeasure : 0;
                if (!next) {
                    header.Numerator = 4;
                    header.Denominator = 4;
                }
            }
        }

        if (header.Position == 0 && measure.Chord(1).Root == kUnset && carried)
            PutChord(measure.Chord(1), *carried);

        const int beats = std::min(header.Beats, kBeatsWithSlots);
        for (int k = 1; k <= beats; ++k) {
            ramp.Beat(measure.TempoSlot(2 * k - 1));

            const TChordSlot& slot = measure.Chord(2 * k - 1);
            if (slot.Root == kUnset)
                continue;
            carried = CarriedChord{slot.Root, slot.ChordType, slot.OnBass};
            if (slot.Anticipate != 1)
                continue;
            if (k > 1) {
                PutChord(measure.Chord(2 * k - 2), *carried);
            } else if (i > 1) {
                const int lastEighth = Measure(i - 1).Header.Eighths;
                if (lastEighth >= 1 && lastEighth <= kSlotsPerMeasure)
                    PutChord(Measure(i - 1).Chord(lastEighth), *carried);
            }
        }
    }
}

} // namespace torvin
