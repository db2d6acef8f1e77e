// Resolution of the arrangement: the song names a pattern, a chord or a tempo change only where
// it changes; afterwards every measure says which measure of which pattern it plays, every
// pattern playing starts with a chord, anticipated chords sound an eighth early and tempo ramps
// are written out beat by beat.
#include "song/arrangement.h"
#include "song/section.h"

#include <algorithm>
#include <optional>

namespace torvin {

namespace {

// 255 means "no tempo event" and 0 has no tempo: ramps stay between them. Rounded half away
// from zero, as std::lround does (without it, the program needs no maths library).
std::uint8_t TempoValue(double tempo)
{
    if (!(tempo > 1.0))
        return 1;
    if (tempo >= 254.0)
        return 254;
    const auto whole = static_cast<int>(tempo);
    return static_cast<std::uint8_t>(tempo - whole >= 0.5 ? whole + 1 : whole);
}

struct CarriedChord
{
    std::uint8_t Root = kUnset;
    std::uint8_t ChordType = kUnset;
    std::uint8_t OnBass = kUnset;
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

// The walk's state from one measure to the next.
class Resolver
{
public:
    Resolver(PatternHeaderSource& library, std::uint8_t initialTempo, int& patternLast)
        : library_(library), ramp_(initialTempo), patternLast_(patternLast)
    {
        patternLast_ = 0;
    }

    void Measure(TMeasure& measure, TMeasure* previous)
    {
        PatternAndSection(measure.Header);
        EndOfPlaying(measure.Header);
        if (measure.Header.Position == 0 && measure.Chord(1).Root == kUnset &&
            carried_.Root != kUnset)
            PutChord(measure.Chord(1), carried_);
        Beats(measure, previous);
    }

private:
    // Which measure of which playing the measure is; a pattern start takes the pattern's time
    // signature from the library.
    void PatternAndSection(TMeasureHeader& header)
    {
        if (header.Pattern == kUnset && header.Section == kUnset) {
            header.Position = static_cast<std::uint8_t>(nextPosition_);
            // The first measure after an automatic section change names the new section.
            if ((lastPattern_ != pattern_ && lastPattern_ != kUnset) ||
                (lastSection_ != section_ && lastSection_ != kUnset)) {
                header.Pattern = pattern_;
                header.Section = section_;
                lastPattern_ = pattern_;
                lastSection_ = section_;
            }
            return;
        }
        nextPosition_ = 0;
        header.Position = 0;
        if (header.Pattern == kUnset)
            header.Pattern = pattern_;
        else
            pattern_ = header.Pattern;
        if (header.Section == kUnset)
            header.Section = section_;
        else
            section_ = header.Section;
        lastPattern_ = header.Pattern;
        lastSection_ = header.Section;
        const PatternHeader found = HeaderOrDefault(library_, section_, pattern_);
        // Only the time signature is the pattern's: Beats and Eighths stay what the song gave,
        // and the conductor track walks those beats.
        header.Numerator = found.Numerator;
        header.Denominator = found.Denominator;
        patternLast_ = found.LastMeasure;
    }

    // When the pattern has played through, an Intro or a Fill leads on to the main sections;
    // any other section plays its pattern again.
    void EndOfPlaying(TMeasureHeader& header)
    {
        if (++nextPosition_ <= patternLast_)
            return;
        nextPosition_ = 0;
        const std::uint8_t before = section_;
        if (section_ == SectionByte(Section::Intro) || section_ == SectionByte(Section::Fill2))
            section_ = SectionByte(Section::Normal);
        else if (section_ == SectionByte(Section::Fill1))
            section_ = SectionByte(Section::Vari);
        if (section_ == before)
            return;
        const std::optional<PatternHeader> next = library_.Lookup(section_, pattern_);
        patternLast_ = next ? next->LastMeasure : 0;
        if (!next) {
            header.Numerator = 4;
            header.Denominator = 4;
        }
    }

    // Tempo ramps beat by beat; chords carried on, anticipated ones copied an eighth early.
    void Beats(TMeasure& measure, TMeasure* previous)
    {
        const int beats = std::min(measure.Header.Beats, kBeatsWithSlots);
        for (int k = 1; k <= beats; ++k) {
            ramp_.Beat(measure.TempoSlot(2 * k - 1));

            const TChordSlot& slot = measure.Chord(2 * k - 1);
            if (slot.Root == kUnset)
                continue;
            carried_ = CarriedChord{slot.Root, slot.ChordType, slot.OnBass};
            if (slot.Anticipate != 1)
                continue;
            if (k > 1) {
                PutChord(measure.Chord(2 * k - 2), carried_);
            } else if (previous) {
                const int lastEighth = previous->Header.Eighths;
                if (lastEighth >= 1 && lastEighth <= kSlotsPerMeasure)
                    PutChord(previous->Chord(lastEighth), carried_);
            }
        }
    }

    PatternHeaderSource& library_;
    // A song whose first measure names neither pattern nor section starts on an absent one.
    std::uint8_t pattern_ = kUnset;
    std::uint8_t section_ = kUnset;
    int nextPosition_ = 0;
    std::uint8_t lastPattern_ = kUnset;
    std::uint8_t lastSection_ = kUnset;
    // The chord of the latest slot that holds one; Root 255 before the first.
    CarriedChord carried_;
    TempoRamp ramp_;
    int& patternLast_;
};

} // namespace

void TArrangement::Resolve(PatternHeaderSource& library)
{
    if (Count() == 0)
        return;
    Resolver resolver(library, Measure(1).TempoSlot(1).Tempo, PatternLast);
    for (int i = 1; i <= Count(); ++i)
        resolver.Measure(Measure(i), i > 1 ? &Measure(i - 1) : nullptr);
}

} // namespace torvin
