/*
 * Finds the best-fitting key for a set of pitch-class durations and names pitches by letter and
 * accidental. A lead sheet is reduced to twelve weights, which are correlated with each of the 24
 * major and minor keys. Spelling counts letters from the tonic that the key implies, or from the
 * root of a given chord. Pitch classes run from 0 for C to 11, and only SpellKey works out an
 * octave.
 */
#include "notation/spelling.h"

#include "notation/chord_kind.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>

namespace torvin {

namespace {

// Krumhansl and Kessler's probe-tone ratings, tonic first.
constexpr std::array<double, 12> kMajorProfile = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                                  2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr std::array<double, 12> kMinorProfile = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                                  2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

constexpr std::array<char, 7> kLetters = {'C', 'D', 'E', 'F', 'G', 'A', 'B'};
constexpr std::array<int, 7> kNaturalPitchClass = {0, 2, 4, 5, 7, 9, 11};
// Letter steps above the tonic (or the chord root) for each interval in semitones.
constexpr std::array<int, 12> kSteps = {0, 1, 1, 2, 2, 3, 3, 4, 5, 5, 6, 6};
constexpr std::array<bool, 12> kMajorScale = {true,  false, true,  false, true,  true,
                                              false, true,  false, true,  false, true};
constexpr std::array<bool, 12> kMinorScale = {true,  false, true, true,  false, true,
                                              false, true,  true, false, true,  false};

// The % operator takes the sign of the dividend, so a negative remainder is lifted into range:
// three flats give -21 % 12 = -9, which becomes 3, E flat.
int Mod(int value, int modulus)
{
    const int r = value % modulus;
    return r < 0 ? r + modulus : r;
}

// Pearson correlation of the weights, rotated so that tonic meets profile index 0. Scaling all
// weights leaves the score unchanged, so song length does not matter.
double Correlation(const PitchClassWeights& weights, const std::array<double, 12>& profile,
                   int tonic)
{
    double meanW = 0, meanP = 0;
    for (int i = 0; i < 12; ++i) {
        meanW += weights[static_cast<std::size_t>(i)];
        meanP += profile[static_cast<std::size_t>(i)];
    }
    meanW /= 12;
    meanP /= 12;
    double num = 0, dw = 0, dp = 0;
    for (int i = 0; i < 12; ++i) {
        const double w = weights[static_cast<std::size_t>(Mod(tonic + i, 12))] - meanW;
        const double p = profile[static_cast<std::size_t>(i)] - meanP;
        num += w * p;
        dw += w * w;
        dp += p * p;
    }
    if (dw == 0 || dp == 0)
        return 0;
    return num / std::sqrt(dw * dp);
}

// Fifths of the major key on a tonic pitch class, six accidentals at most (F# rather than Gb).
int FifthsOfMajor(int tonic)
{
    // 7 * 7 leaves 1 modulo 12, so the same multiplication converts both ways between tonic and
    // fifths. For B flat, 10 * 7 modulo 12 is 10, which is above 6 and becomes -2.
    const int fifths = Mod(tonic * 7, 12);
    return fifths > 6 ? fifths - 12 : fifths;
}

int MajorTonic(const Key& key)
{
    return Mod(key.Fifths * 7, 12);
}

struct Tonic
{
    int PitchClass;
    int Letter; // index into kLetters
};

Tonic TonicOf(const Key& key)
{
    // Each fifth climbs four letters: -3 gives -12 modulo 7 = 2, the letter E. The relative minor
    // lies nine semitones and five letters higher, here C minor.
    const int majorLetter = Mod(4 * key.Fifths, 7);
    if (key.Minor)
        return {Mod(MajorTonic(key) + 9, 12), Mod(majorLetter + 5, 7)};
    return {MajorTonic(key), majorLetter};
}

// Spells pc a number of letter steps above a reference; nullopt when that needs a double
// accidental.
std::optional<Spelled> SpellFrom(int pitchClass, int refPitchClass, int refLetter)
{
    const int interval = Mod(pitchClass - refPitchClass, 12);
    const int letter = Mod(refLetter + kSteps[static_cast<std::size_t>(interval)], 7);
    int alter = Mod(pitchClass - kNaturalPitchClass[static_cast<std::size_t>(letter)], 12);
    if (alter > 6)
        alter -= 12;
    // Pitch class 9 counted from D flat is interval 8, five letters up on B, and would need alter
    // -2.
    if (std::abs(alter) > 1)
        return std::nullopt;
    return Spelled{kLetters[static_cast<std::size_t>(letter)], alter, 4};
}

// Reads the letter from a table, so it has an answer where SpellFrom has none. pitchClass indexes
// the table unreduced and must already be 0 to 11.
Spelled Plain(int pitchClass, bool flats)
{
    static constexpr std::array<int, 12> kSharpLetter = {0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6};
    static constexpr std::array<int, 12> kFlatLetter = {0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6};
    const int letter = (flats ? kFlatLetter : kSharpLetter)[static_cast<std::size_t>(pitchClass)];
    return {kLetters[static_cast<std::size_t>(letter)],
            pitchClass - kNaturalPitchClass[static_cast<std::size_t>(letter)], 4};
}

// Minor means the natural minor scale, so a raised seventh, such as G# in A minor, counts as
// outside the key.
bool InScale(int pitchClass, const Key& key)
{
    const int interval = Mod(pitchClass - TonicOf(key).PitchClass, 12);
    return (key.Minor ? kMinorScale : kMajorScale)[static_cast<std::size_t>(interval)];
}

// step must be one of the capitals in kLetters; anything else yields 7, one past the last valid
// index.
int LetterIndex(char step)
{
    return static_cast<int>(std::find(kLetters.begin(), kLetters.end(), step) - kLetters.begin());
}

// Letter steps above the root of a tone of the chord, as the chord names it: a raised ninth
// beside a major third, a diminished fifth or an augmented one where there is no perfect fifth.
int ChordSteps(int interval, std::span<const std::uint8_t> tones)
{
    const auto has = [&](int i) { return std::find(tones.begin(), tones.end(), i) != tones.end(); };
    if (interval == 3 && has(4))
        return 1;
    // Over C without a G, 6 is G flat and 8 is G#. With the G present, kSteps makes them F# and A
    // flat.
    if ((interval == 6 || interval == 8) && !has(7))
        return 4;
    return kSteps[static_cast<std::size_t>(interval)];
}

// The name of pitchClass the given letter steps above a root; alter may come out beyond one.
Spelled StepsFrom(int pitchClass, const Spelled& root, int steps)
{
    const int letter = Mod(LetterIndex(root.Step) + steps, 7);
    // Unlike SpellFrom, a double accidental is returned as it is, so that SpellChordRoot can
    // charge for it and SpellKey can reject it.
    int alter = Mod(pitchClass - kNaturalPitchClass[static_cast<std::size_t>(letter)], 12);
    if (alter > 6)
        alter -= 12;
    return {kLetters[static_cast<std::size_t>(letter)], alter, 4};
}

int PitchClassOf(const Spelled& name)
{
    return Mod(kNaturalPitchClass[static_cast<std::size_t>(LetterIndex(name.Step))] + name.Alter,
               12);
}

} // namespace

Key EstimateKey(const PitchClassWeights& weights)
{
    Key best;
    double bestScore = 0;
    bool any = false;
    // Only a strictly higher score replaces the best, so ties go to major before minor, then to
    // the lower tonic. The any flag admits the first candidate even with a negative score.
    for (int minor = 0; minor < 2; ++minor)
        for (int tonic = 0; tonic < 12; ++tonic) {
            const double score = Correlation(weights, minor ? kMinorProfile : kMajorProfile, tonic);
            if (!any || score > bestScore) {
                any = true;
                bestScore = score;
                best.Minor = minor != 0;
                // A minor key shares the signature of the major key three semitones up: A minor, 9
                // + 3 = 12, wraps to C and 0 fifths.
                best.Fifths = FifthsOfMajor(minor ? Mod(tonic + 3, 12) : tonic);
            }
        }
    if (bestScore == 0)
        return Key{};
    return best;
}

Key EstimateKey(const LeadSheet& sheet)
{
    PitchClassWeights weights{};
    int end = 0;
    for (const LeadSheetPart& part : sheet.Parts) {
        if (part.Role != PartRole::Melody)
            continue;
        for (const LeadSheetNote& note : part.Notes) {
            weights[note.Key % 12u] += note.Duration;
            end = std::max(end, note.Start + note.Duration);
        }
    }
    std::vector<LeadSheetChord> chords;
    for (const LeadSheetMeasure& measure : sheet.Measures) {
        chords.insert(chords.end(), measure.Chords.begin(), measure.Chords.end());
        end = std::max(end, measure.StartTick + measure.Ticks());
    }
    // A chord counts half as much as a melody note of the same length.
    for (std::size_t i = 0; i < chords.size(); ++i) {
        // A chord holds across barlines until the next one, and the last holds to the end of the
        // song. One at tick 0 followed by one at 384 adds 192 to each of its tones.
        const int until = i + 1 < chords.size() ? chords[i + 1].Tick : end;
        const double length = 0.5 * std::max(0, until - chords[i].Tick);
        for (const std::uint8_t tone : ChordKindOf(chords[i].ChordType).ToneList())
            weights[static_cast<std::size_t>((chords[i].Root % 12 + tone) % 12)] += length;
    }
    return EstimateKey(weights);
}

Spelled SpellInKey(int pitchClass, const Key& key)
{
    pitchClass = Mod(pitchClass, 12);
    const Tonic tonic = TonicOf(key);
    if (auto spelled = SpellFrom(pitchClass, tonic.PitchClass, tonic.Letter))
        return *spelled;
    return Plain(pitchClass, key.Fifths < 0);
}

Spelled SpellChordRoot(int rootPitchClass, std::uint8_t chordType, const Key& key)
{
    const int root = Mod(rootPitchClass, 12);
    const Spelled inKey = SpellInKey(root, key);
    if (InScale(root, key))
        return inKey;
    const std::span<const std::uint8_t> tones = ChordKindOf(chordType).ToneList();
    // Counts the accidentals needed to write the whole chord on this root. With tones 0, 4, 7 and
    // 10 on pitch class 4, F flat costs 1 + 1 + 1 + 100 = 103, as its seventh is E double flat,
    // while E costs 1 for G#.
    const auto cost = [&](const Spelled& name) {
        int accidentals = std::abs(name.Alter);
        for (const std::uint8_t tone : tones) {
            if (tone == 0)
                continue;
            const int alter = StepsFrom(root + tone, name, ChordSteps(tone, tones)).Alter;
            accidentals += std::abs(alter) > 1 ? 100 : std::abs(alter);
        }
        return accidentals;
    };
    Spelled best = inKey;
    int bestCost = cost(inKey);
    for (const bool flats : {false, true}) {
        const Spelled name = Plain(root, flats);
        // A tie keeps the earlier candidate: the key's name first, then sharp before flat.
        if (const int c = cost(name); c < bestCost) {
            best = name;
            bestCost = c;
        }
    }
    return best;
}

Spelled SpellKey(int key, const Key& inKey, std::optional<ChordSpelling> chord)
{
    const int pitchClass = Mod(key, 12);
    Spelled spelled = SpellInKey(pitchClass, inKey);
    if (chord) {
        const int root = PitchClassOf(chord->Root);
        const int interval = Mod(pitchClass - root, 12);
        const std::span<const std::uint8_t> tones = ChordKindOf(chord->Type).ToneList();
        const bool tone = std::find(tones.begin(), tones.end(), interval) != tones.end();
        if (tone) {
            const Spelled named = StepsFrom(pitchClass, chord->Root, ChordSteps(interval, tones));
            // A chord tone that would need a double accidental keeps its spelling from the key.
            if (std::abs(named.Alter) <= 1)
                spelled = named;
        } else if (!InScale(pitchClass, inKey)) {
            if (auto fromRoot = SpellFrom(pitchClass, root, LetterIndex(chord->Root.Step)))
                spelled = *fromRoot;
        }
    }
    // B# and Cb lie in the octave of their letter.
    const int natural = key - spelled.Alter;
    // Key 60 as B# has natural 59, and 71 / 12 - 2 = 3 gives B#3. Adding 12 first keeps the
    // dividend from going negative for key 0 as B#, where division would round toward zero.
    spelled.Octave = (natural + 12) / 12 - 2;
    return spelled;
}

} // namespace torvin
