/*
 * Renders a lead sheet as a MusicXML partwise score and writes it to a file. The Writer's
 * constructor does the planning: it chooses the parts, quantizes them, places the chords, lays out
 * the written measures, picks the symbols to print and notates the parts. Text then walks these
 * results part by part and appends indented lines to one string. Two measure indexes are in use:
 * measures_ holds the measures as played, written_ those on the page, each naming the played
 * measure it shows. The first part alone carries chords, tempos, rehearsal marks and the Swing
 * marking.
 */
#include "notation/musicxml_writer.h"

#include "io/files.h"
#include "notation/chord_kind.h"
#include "notation/form.h"
#include "notation/harmony.h"
#include "notation/meter.h"
#include "notation/notation.h"
#include "notation/spelling.h"
#include "notation/tempo_marks.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

namespace torvin {

namespace {

// Printable ASCII only: names come from the sequencer's memory as raw bytes.
std::string Clean(std::string_view text)
{
    // Other bytes become spaces instead of vanishing, so words parted by a NUL stay apart. The
    // ends are then trimmed, and a text with nothing printable comes back empty, which callers
    // test for.
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        out += u >= 0x20 && u < 0x7F ? c : ' ';
    }
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// Quotes are replaced too because the result also goes into attribute values, such as the text of
// a chord kind. Each character is looked at once, so the ampersands added here are not escaped
// again.
std::string Escape(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Step and Octave give the line or space on the staff where the note is drawn, not a sounding
// pitch; several drums share a place.
struct DrumKey
{
    std::uint8_t Key;
    std::string_view Name;
    char Step;
    int Octave;
};

// General MIDI drum keys and their places on a percussion staff.
constexpr std::array<DrumKey, 47> kDrums = {{
    {35, "Acoustic Bass Drum", 'E', 4},
    {36, "Bass Drum 1", 'F', 4},
    {37, "Side Stick", 'C', 5},
    {38, "Acoustic Snare", 'C', 5},
    {39, "Hand Clap", 'B', 4},
    {40, "Electric Snare", 'C', 5},
    {41, "Low Floor Tom", 'G', 4},
    {42, "Closed Hi-Hat", 'G', 5},
    {43, "High Floor Tom", 'A', 4},
    {44, "Pedal Hi-Hat", 'D', 4},
    {45, "Low Tom", 'B', 4},
    {46, "Open Hi-Hat", 'G', 5},
    {47, "Low-Mid Tom", 'D', 5},
    {48, "Hi-Mid Tom", 'E', 5},
    {49, "Crash Cymbal 1", 'A', 5},
    {50, "High Tom", 'F', 5},
    {51, "Ride Cymbal 1", 'F', 5},
    {52, "Chinese Cymbal", 'B', 5},
    {53, "Ride Bell", 'E', 5},
    {54, "Tambourine", 'B', 5},
    {55, "Splash Cymbal", 'A', 5},
    {56, "Cowbell", 'E', 5},
    {57, "Crash Cymbal 2", 'B', 5},
    {58, "Vibraslap", 'F', 4},
    {59, "Ride Cymbal 2", 'D', 5},
    {60, "Hi Bongo", 'E', 5},
    {61, "Low Bongo", 'D', 5},
    {62, "Mute Hi Conga", 'C', 5},
    {63, "Open Hi Conga", 'B', 4},
    {64, "Low Conga", 'A', 4},
    {65, "High Timbale", 'G', 4},
    {66, "Low Timbale", 'F', 4},
    {67, "High Agogo", 'E', 5},
    {68, "Low Agogo", 'D', 5},
    {69, "Cabasa", 'C', 5},
    {70, "Maracas", 'B', 4},
    {71, "Short Whistle", 'A', 4},
    {72, "Long Whistle", 'G', 4},
    {73, "Short Guiro", 'F', 4},
    {74, "Long Guiro", 'E', 4},
    {75, "Claves", 'D', 4},
    {76, "Hi Wood Block", 'C', 5},
    {77, "Low Wood Block", 'B', 4},
    {78, "Mute Cuica", 'A', 4},
    {79, "Open Cuica", 'G', 4},
    {80, "Mute Triangle", 'A', 5},
    {81, "Open Triangle", 'A', 5},
}};

DrumKey DrumOf(std::uint8_t key)
{
    for (const DrumKey& drum : kDrums)
        if (drum.Key == key)
            return drum;
    // A key outside the table still gets a place on the staff; the empty name tells DrumName to
    // make one up.
    return {key, {}, 'E', 4};
}

// Key 36 gives "Bass Drum 1", key 90, which the table lacks, gives "Drum 90".
std::string DrumName(std::uint8_t key)
{
    const DrumKey drum = DrumOf(key);
    return drum.Name.empty() ? "Drum " + std::to_string(key) : std::string(drum.Name);
}

// Cymbals and hi-hats are written with cross noteheads.
bool Cymbal(std::uint8_t key)
{
    static constexpr std::array<std::uint8_t, 10> kCymbals = {42, 44, 46, 49, 51,
                                                              52, 53, 55, 57, 59};
    return std::find(kCymbals.begin(), kCymbals.end(), key) != kCymbals.end();
}

// Taking an int makes a std::uint8_t key come out as digits and not as a character.
std::string Number(int value)
{
    return std::to_string(value);
}

// Made for a single call of Text, which moves the output away. It keeps a reference to the sheet,
// so the sheet must live as long as the Writer.
class Writer
{
public:
    Writer(const LeadSheet& sheet, const LeadSheetStyle& style)
        : sheet_(sheet), measures_(PlayableMeasures(sheet)), key_(EstimateKey(sheet))
    {
        // This has to come first: it leaves at least one plan, which the calls of plans_.front()
        // below depend on.
        ChooseParts(style);
        for (PartPlan& plan : plans_)
            plan.Grid =
                QuantizeNotes(plan.Part.Notes, measures_, {plan.Part.Percussion(), style.Swing});
        std::vector<int> onsets;
        // If the first part is not a melody the onsets stay empty, and pushed chords then stay on
        // their beats.
        if (plans_.front().Part.Role == PartRole::Melody)
            for (const QuantizedNote& note : plans_.front().Grid.Notes)
                onsets.push_back(note.Start);
        // PlaceChords searches the onsets by halves, so they must ascend; notes struck together
        // leave one onset.
        std::sort(onsets.begin(), onsets.end());
        onsets.erase(std::unique(onsets.begin(), onsets.end()), onsets.end());
        placed_ = PlaceChords(measures_, onsets);
        const std::vector<FormMark> marks = FormMarks(measures_);
        // The identity is built from the quantized grids and the placed chords, so it can be made
        // no earlier than this. Without repeats LayOut gets a null pointer instead.
        std::optional<MeasureIdentity> identity;
        if (style.Repeats)
            identity = Identity();
        written_ = LayOut(measures_, marks, identity ? &*identity : nullptr);
        // Needs written_, since a symbol is repeated where a written line or section starts, and
        // must run before the breaks are gathered from printed_.
        PrintedChords();
        std::vector<int> breaks;
        for (const auto& inMeasure : printed_)
            for (const PlacedChord& chord : inMeasure)
                breaks.push_back(chord.Tick);
        std::sort(breaks.begin(), breaks.end());
        // The first part is notated with the ticks of the printed symbols as breaks, the others
        // with none, because only the first part carries the symbols.
        for (std::size_t p = 0; p < plans_.size(); ++p)
            plans_[p].Measures =
                NotatePart(plans_[p].Grid, measures_,
                           p == 0 ? std::span<const int>(breaks) : std::span<const int>{},
                           plans_[p].Part.Percussion());
        tempos_ = TempoMarks(measures_);
        // The Swing marking goes on the first written measure that holds a swung beat.
        std::optional<int> swung;
        // The search stops at a part's first swung beat, which relies on its beats being in time
        // order; the minimum then picks the earliest among the parts.
        for (const PartPlan& plan : plans_)
            for (const NotationBeat& beat : plan.Grid.Beats)
                if (beat.Swung) {
                    swung = std::min(swung.value_or(beat.Start), beat.Start);
                    break;
                }
        // Takes the first written measure that ends after the swung beat. The loop ends once
        // swingAt_ is set, and without a swung beat it does not run.
        for (std::size_t w = 0; w < written_.size() && swung && !swingAt_; ++w) {
            const LeadSheetMeasure& measure = measures_[written_[w].Measure];
            if (measure.StartTick + measure.Ticks() > *swung)
                swingAt_ = w;
        }
    }

    std::string Text()
    {
        Line("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>");
        Line("<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" "
             "\"http://www.musicxml.org/dtds/partwise.dtd\">");
        Open("score-partwise version=\"4.0\"");
        const std::string title = Clean(sheet_.Title);
        // A title of unprintable bytes alone is empty after cleaning, and the work element is then
        // left out.
        if (!title.empty()) {
            Open("work");
            Element("work-title", title);
            Close("work");
        }
        Open("identification");
        Open("encoding");
        Element("software", "TORVIN");
        Close("encoding");
        Close("identification");
        PartList();
        // Part bodies follow the order of the part list and use the same ids, which is how a
        // reader of the file matches the two.
        for (std::size_t p = 0; p < plans_.size(); ++p)
            Part(p);
        Close("score-partwise");
        // Moving the string out leaves the Writer spent, so Text must not be called on it twice.
        return std::move(out_);
    }

private:
    // Filled in stages: ChooseParts sets the part, its id and its name, then the constructor adds
    // the grid and from it the notated measures. Measures is indexed by played measure, not by
    // written measure.
    struct PartPlan
    {
        LeadSheetPart Part;
        std::string Id;
        std::string Name;
        Quantized Grid;
        std::vector<NotatedMeasure> Measures;
    };

    // The melody (the track asked for, else the first recorded part) first: it carries the
    // chord symbols. With one staff it is the only part; a sheet without one gets an empty
    // part for the chords.
    void ChooseParts(const LeadSheetStyle& style)
    {
        const std::vector<LeadSheetPart>& parts = sheet_.Parts;
        std::optional<std::size_t> melody;
        // A requested track counts only if it has notes; otherwise the next loop falls back to the
        // first part with the melody role.
        for (std::size_t i = 0; i < parts.size() && !melody; ++i)
            if (style.MelodyTrack != 0 && parts[i].Track == style.MelodyTrack &&
                !parts[i].Notes.empty())
                melody = i;
        for (std::size_t i = 0; i < parts.size() && !melody; ++i)
            if (parts[i].Role == PartRole::Melody)
                melody = i;
        if (melody)
            plans_.push_back({parts[*melody], {}, {}, {}, {}});
        // When no melody was found the optional is empty and unequal to any index, so all parts
        // are taken in their given order.
        if (!style.OneStaff)
            for (std::size_t i = 0; i < parts.size(); ++i)
                if (i != melody)
                    plans_.push_back({parts[i], {}, {}, {}, {}});
        // Reached when the sheet has no parts, or when one staff is asked for and there is no
        // melody. The part has no notes and the default melody role, so it is notated on a pitched
        // staff.
        if (plans_.empty()) {
            LeadSheetPart chords;
            chords.Name = "Chords";
            plans_.push_back({chords, {}, {}, {}, {}});
        }
        // Two parts of one instrument are told apart by number.
        std::map<std::string, int> seen;
        // Names are counted in their cleaned form, since two raw names can look alike once
        // printed.
        for (const PartPlan& plan : plans_)
            ++seen[Clean(plan.Part.Name)];
        std::map<std::string, int> numbered;
        for (std::size_t p = 0; p < plans_.size(); ++p) {
            PartPlan& plan = plans_[p];
            plan.Id = "P" + Number(static_cast<int>(p + 1));
            plan.Name = Clean(plan.Part.Name);
            // Two parts named "Alto Sax" become "Alto Sax 1" and "Alto Sax 2"; a name used once
            // keeps its plain form.
            if (seen[plan.Name] > 1)
                plan.Name += " " + Number(++numbered[plan.Name]);
        }
    }

    // What each measure plays, for finding the stretches that are played again.
    MeasureIdentity Identity() const
    {
        // Each measure is turned into a string of what it plays, with ticks counted from its own
        // start, so two measures sound alike when their strings are equal. Anything that should
        // keep two measures from being taken as a repeat has to go into this string.
        MeasureIdentity identity;
        const std::size_t count = measures_.size();
        std::vector<std::string> keys(count);
        identity.TiedIn.assign(count, false);
        auto measureAt = [&](int tick) {
            // Finds the last measure that starts at or before the tick. A tick before the first
            // measure gives measure 0, one past the end gives the last.
            const auto after =
                std::upper_bound(measures_.begin(), measures_.end(), tick,
                                 [](int t, const LeadSheetMeasure& m) { return t < m.StartTick; });
            return static_cast<std::size_t>(
                std::max<std::ptrdiff_t>(0, std::distance(measures_.begin(), after) - 1));
        };
        for (std::size_t m = 0; m < count; ++m) {
            const LeadSheetMeasure& measure = measures_[m];
            std::string& key = keys[m];
            // A 4/4 measure with a plain change to 120 on its first beat starts as
            // "4/4;t0,120,0;".
            key = Number(measure.Numerator) + "/" + Number(measure.Denominator) + ";";
            for (const LeadSheetTempo& tempo : measure.Tempos)
                key += "t" + Number(tempo.Tick - measure.StartTick) + "," + Number(tempo.Bpm) +
                       "," + Number(static_cast<int>(tempo.Step)) + ";";
        }
        // The placed tick decides the measure, so a chord pushed over the bar line belongs to the
        // measure before it.
        for (const PlacedChord& placed : placed_) {
            const std::size_t m = measureAt(placed.Tick);
            const LeadSheetChord& c = placed.Chord;
            keys[m] += "c" + Number(placed.Tick - measures_[m].StartTick) + "," + Number(c.Root) +
                       "," + Number(c.ChordType) + "," + Number(c.OnBass) + ";";
        }
        for (std::size_t p = 0; p < plans_.size(); ++p) {
            std::vector<std::vector<std::tuple<int, int, int, int>>> notes(count);
            for (const QuantizedNote& note : plans_[p].Grid.Notes) {
                // A held note is entered in every measure it sounds in, starting with the one that
                // holds its start; the loop ends at the first measure it does not reach.
                for (std::size_t m = measureAt(note.Start); m < count; ++m) {
                    const int start = measures_[m].StartTick;
                    const int end = start + measures_[m].Ticks();
                    if (note.Start >= end || note.End <= start)
                        break;
                    // Ends outside the measure are cut to one tick beyond it, so how far a note
                    // reaches does not matter, only that it crosses. In 4/4 a note from 300 to 500
                    // is (300, 385) in the first measure and (-1, 116) in the second.
                    notes[m].emplace_back(note.Voice, std::max(note.Start, start - 1) - start,
                                          std::min(note.End, end + 1) - start, note.Key);
                    // Marks a measure that begins in the middle of a held note. Percussion is left
                    // out, so a drum note reaching over the bar line does not set the mark.
                    if (note.Start < start && !plans_[p].Part.Percussion())
                        identity.TiedIn[m] = true;
                }
            }
            for (std::size_t m = 0; m < count; ++m) {
                // Sorting makes the string independent of the order in which the notes were
                // listed.
                std::sort(notes[m].begin(), notes[m].end());
                // The part's index goes in even when it has no notes here, so the same notes in
                // another part give another string.
                keys[m] += "p" + Number(static_cast<int>(p)) + ":";
                for (const auto& [voice, from, to, k] : notes[m])
                    keys[m] += Number(voice) + "," + Number(from) + "," + Number(to) + "," +
                               Number(k) + ";";
            }
        }
        identity.Keys = std::move(keys);
        return identity;
    }

    // The symbols written in each written measure: where the harmony changes, and the chord in
    // force again where a reader starts reading.
    void PrintedChords()
    {
        printed_.assign(written_.size(), {});
        // Carries over from one written measure to the next, so a chord is compared with the
        // symbol last written on the page.
        std::optional<LeadSheetChord> last;
        for (std::size_t w = 0; w < written_.size(); ++w) {
            const WrittenMeasure& written = written_[w];
            const LeadSheetMeasure& measure = measures_[written.Measure];
            const int start = measure.StartTick;
            const int end = start + measure.Ticks();
            const bool restart =
                w == 0 || written.Restart || written.NewSystem || !written.Rehearsal.empty();
            const auto first =
                std::lower_bound(placed_.begin(), placed_.end(), start,
                                 [](const PlacedChord& c, int tick) { return c.Tick < tick; });
            // With no chord on the measure's first tick, the one still sounding is written there
            // again. A chord placed on tick 0 and held into a new line at 384 gets a second symbol
            // with tick 384. Before the first chord there is nothing to repeat.
            if (restart && (first == placed_.end() || first->Tick != start) &&
                first != placed_.begin()) {
                const PlacedChord& inForce = *std::prev(first);
                printed_[w].push_back({start, inForce.Chord});
                last = inForce.Chord;
            }
            // At a restart a chord on the first tick is written even if it equals the last symbol;
            // later chords need a change of harmony.
            for (auto it = first; it != placed_.end() && it->Tick < end; ++it)
                if (!last || !SameHarmony(*last, it->Chord) || (restart && it->Tick == start)) {
                    printed_[w].push_back(*it);
                    last = it->Chord;
                }
        }
    }

    void Line(std::string_view text)
    {
        // Two spaces for each open element.
        out_.append(static_cast<std::size_t>(2 * depth_), ' ');
        out_ += text;
        out_ += '\n';
    }
    void Open(std::string_view tag)
    {
        // The tag may bring its attributes along, but Close takes the bare name. Each Open needs
        // its Close, or the nesting and the indentation of all that follows are wrong.
        Line("<" + std::string(tag) + ">");
        ++depth_;
    }
    void Close(std::string_view tag)
    {
        --depth_;
        Line("</" + std::string(tag) + ">");
    }
    void Element(std::string_view tag, std::string_view text)
    {
        // The text is escaped here, so callers pass it raw; the tag is written as it is.
        Line("<" + std::string(tag) + ">" + Escape(text) + "</" + std::string(tag) + ">");
    }
    void Element(std::string_view tag, int value) { Element(tag, Number(value)); }

    static std::set<std::uint8_t> DrumKeys(const LeadSheetPart& part)
    {
        // The set drops repeated keys and puts them in ascending order, so each drum is declared
        // once.
        std::set<std::uint8_t> keys;
        for (const LeadSheetNote& note : part.Notes)
            keys.insert(note.Key);
        return keys;
    }

    void PartList()
    {
        Open("part-list");
        for (const PartPlan& plan : plans_) {
            const LeadSheetPart& part = plan.Part;
            const std::string& id = plan.Id;
            Open("score-part id=\"" + id + "\"");
            Element("part-name", plan.Name);
            // MusicXML counts MIDI channels from 1 to 16, so other values are pulled to the nearer
            // end.
            const int channel = std::clamp<int>(part.Channel, 1, 16);
            if (part.Percussion()) {
                // Each drum is an instrument of its own, with an id such as P4-I36 that Note
                // refers to. MusicXML wants all score-instrument elements before the first
                // midi-instrument, hence two loops over the keys.
                const std::set<std::uint8_t> keys = DrumKeys(part);
                for (const std::uint8_t key : keys) {
                    Open("score-instrument id=\"" + id + "-I" + Number(key) + "\"");
                    Element("instrument-name", DrumName(key));
                    Close("score-instrument");
                }
                for (const std::uint8_t key : keys) {
                    Open("midi-instrument id=\"" + id + "-I" + Number(key) + "\"");
                    Element("midi-channel", channel);
                    // MusicXML counts unpitched keys and programs from 1: drum key 36 is written
                    // as 37, program 0 as 1.
                    Element("midi-unpitched", key % 128 + 1);
                    Close("midi-instrument");
                }
            } else {
                Open("score-instrument id=\"" + id + "-I1\"");
                Element("instrument-name", plan.Name);
                Close("score-instrument");
                Open("midi-instrument id=\"" + id + "-I1\"");
                Element("midi-channel", channel);
                Element("midi-program", part.Program % 128 + 1);
                Close("midi-instrument");
            }
            Close("score-part");
        }
        Close("part-list");
    }

    // The chord in force at tick, its root as its symbol spells it; none before the first
    // chord and under no chord.
    std::optional<ChordSpelling> ChordAt(int tick) const
    {
        // Looks in placed_ and not in printed_, so notes are spelled by the sounding chord even
        // where its symbol is not written again.
        auto after = std::upper_bound(placed_.begin(), placed_.end(), tick,
                                      [](int t, const PlacedChord& c) { return t < c.Tick; });
        if (after == placed_.begin())
            return std::nullopt;
        const LeadSheetChord& chord = std::prev(after)->Chord;
        if (ChordKindOf(chord.ChordType).ToneCount == 0)
            return std::nullopt;
        // Roots 12 to 15 fold onto 0 to 3 before they are spelled.
        return ChordSpelling{SpellChordRoot(chord.Root % 12, chord.ChordType, key_),
                             chord.ChordType};
    }

    Spelled Pitch(std::uint8_t key, int noteStart) const
    {
        // The chord is taken at the start of the whole note, so the tied pieces of one note are
        // spelled alike even if the harmony changes under them.
        Spelled pitch = SpellKey(key, key_, ChordAt(noteStart));
        // Written octaves run from 0 to 9: the lowest and highest keys move into them.
        pitch.Octave = std::clamp(pitch.Octave, 0, 9);
        return pitch;
    }

    void Attributes(std::size_t p, std::size_t w)
    {
        const PartPlan& plan = plans_[p];
        const WrittenMeter meter = WrittenMeterOf(measures_[written_[w].Measure]);
        if (w > 0) {
            // The comparison is with the measure before it on the page, and by the meter as
            // written, so an unchanged signature is not printed again. The first written measure
            // gets the full set.
            const WrittenMeter before = WrittenMeterOf(measures_[written_[w - 1].Measure]);
            if (before.Beats == meter.Beats && before.BeatType == meter.BeatType)
                return;
        }
        Open("attributes");
        if (w == 0) {
            // One division is one tick, so durations and offsets are written in ticks without
            // conversion.
            Element("divisions", kTicksPerQuarter);
            Open("key");
            // A percussion staff has no key signature, so it is given as C major.
            Element("fifths", plan.Part.Percussion() ? 0 : key_.Fifths);
            Element("mode", key_.Minor && !plan.Part.Percussion() ? "minor" : "major");
            Close("key");
        }
        Open("time");
        Element("beats", meter.Beats);
        Element("beat-type", meter.BeatType);
        Close("time");
        if (w == 0) {
            Open("clef");
            const LeadSheetPart& part = plan.Part;
            if (part.Percussion()) {
                Element("sign", "percussion");
            } else {
                long sum = 0;
                for (const LeadSheetNote& note : part.Notes)
                    sum += note.Key;
                // The sum is compared with 55 times the count to avoid a rounded mean: keys 50 and
                // 58 sum to 108, below 110, and give the bass clef. A part without notes gets the
                // treble clef unless its role is Bass.
                const bool bass =
                    part.Role == PartRole::Bass ||
                    (!part.Notes.empty() && sum < 55L * static_cast<long>(part.Notes.size()));
                Element("sign", bass ? "F" : "G");
                Element("line", bass ? 4 : 2);
            }
            Close("clef");
        }
        Close("attributes");
    }

    void Offset(int offset, bool sound)
    {
        // The offset counts from the item written next. Zero is the default and is left out;
        // sound="yes" makes the shift hold for playback too.
        if (offset != 0)
            Line(std::string(sound ? "<offset sound=\"yes\">" : "<offset>") + Number(offset) +
                 "</offset>");
    }

    void Tempo(const TempoMark& mark, const LeadSheetMeasure& measure, int offset)
    {
        // Words and dashes below the staff, clear of the chord symbols; a direction of its own,
        // since a notation program makes a tempo text of any direction with a tempo sound.
        if (!mark.Words.empty() || mark.DashesStart || mark.DashesStop) {
            Open("direction placement=\"below\"");
            if (!mark.Words.empty()) {
                Open("direction-type");
                Line("<words font-style=\"italic\">" + std::string(mark.Words) + "</words>");
                Close("direction-type");
            }
            // One mark can end a dashed line and start another, so both are checked and each gets
            // its own direction-type.
            for (const auto& [dashes, type] :
                 {std::pair(mark.DashesStart, "start"), std::pair(mark.DashesStop, "stop")})
                if (dashes) {
                    Open("direction-type");
                    Line("<dashes type=\"" + std::string(type) + "\" number=\"1\"/>");
                    Close("direction-type");
                }
            Offset(offset, false);
            Close("direction");
        }
        // Without a metronome mark and a tempo there is nothing to show or play, and the words
        // above have already been written.
        if (!mark.Metronome && mark.Bpm == 0)
            return;
        Open("direction placement=\"above\"");
        Open("direction-type");
        if (mark.Metronome) {
            const MetronomeUnit unit = MetronomeUnitOf(measure);
            Open("metronome parentheses=\"no\"");
            Element("beat-unit", unit.Type);
            if (unit.Dotted)
                Line("<beat-unit-dot/>");
            // Converts quarters per minute to the unit of the meter, rounded to the nearest number
            // and at least 1. In 6/8 a tempo of 120 gives (11520 + 72) / 144 = 80 dotted quarters.
            const int perMinute =
                std::max(1, (mark.Bpm * kTicksPerQuarter + unit.Ticks / 2) / unit.Ticks);
            Element("per-minute", perMinute);
            Close("metronome");
        } else {
            // A tempo for players only: a direction needs something to show, and shows a blank.
            Line("<words> </words>");
        }
        Close("direction-type");
        // Here the offset carries the sound flag, so the tempo changes in playback at the mark's
        // own tick and not at the start of the item.
        Offset(offset, true);
        // MusicXML gives this tempo in quarter notes per minute whatever the meter, so the value
        // is not converted as the metronome mark is.
        if (mark.Bpm > 0)
            Line("<sound tempo=\"" + Number(mark.Bpm) + "\"/>");
        Close("direction");
    }

    // The text is escaped, but style and sound are put in as ready-made markup, so they must
    // already be valid attributes and elements.
    void Words(const std::string& text, std::string_view style, const std::string& sound = {})
    {
        Open("direction placement=\"above\"");
        Open("direction-type");
        Line("<words " + std::string(style) + ">" + Escape(text) + "</words>");
        Close("direction-type");
        if (!sound.empty()) {
            Open("sound");
            Line(sound);
            Close("sound");
        }
        Close("direction");
    }

    void Rehearsal(const std::string& text)
    {
        Open("direction placement=\"above\"");
        Open("direction-type");
        Element("rehearsal", text);
        Close("direction-type");
        Close("direction");
    }

    void Harmony(const LeadSheetChord& chord, int offset)
    {
        const ChordKind& kind = ChordKindOf(chord.ChordType);
        Open("harmony");
        if (kind.ToneCount == 0) {
            // No chord has neither root nor bass; a function element stands in for the root the
            // harmony element needs (it has no meaning under the kind "none").
            Element("function", "N.C.");
            Line("<kind text=\"N.C.\">none</kind>");
            Offset(offset, false);
            Close("harmony");
            return;
        }
        // The same spelling is used in ChordAt, so the symbol and the notes under it agree on the
        // root's name.
        const Spelled root = SpellChordRoot(chord.Root % 12, chord.ChordType, key_);
        Open("root");
        Element("root-step", std::string(1, root.Step));
        if (root.Alter != 0)
            Element("root-alter", root.Alter);
        Close("root");
        Line("<kind text=\"" + Escape(kind.Text) + "\">" + std::string(kind.Kind) + "</kind>");
        if (chord.OnBass != kNoOnBass) {
            // The bass is spelled in relation to the chord just named. The 60 only makes a full
            // key of the pitch class; the octave of the result is not used.
            const Spelled bass =
                SpellKey(60 + chord.OnBass % 12, key_, ChordSpelling{root, chord.ChordType});
            Open("bass");
            Element("bass-step", std::string(1, bass.Step));
            if (bass.Alter != 0)
                Element("bass-alter", bass.Alter);
            Close("bass");
        }
        for (const ChordDegree& degree : kind.DegreeList()) {
            // The kind's text already names the degree.
            Open("degree print-object=\"no\"");
            Element("degree-value", degree.Value);
            Element("degree-alter", degree.Alter);
            Element("degree-type", degree.Type);
            Close("degree");
        }
        // MusicXML fixes the order inside harmony: root, kind, bass, degrees, then the offset.
        Offset(offset, false);
        Close("harmony");
    }

    // Tells how the key signature alters a letter by its place in the order of sharps or flats.
    // With 2 fifths F and C (places 0 and 1) are sharp; with -3 B, E and A are flat.
    int SignatureAlter(char step) const
    {
        static constexpr std::string_view kSharpOrder = "FCGDAEB";
        static constexpr std::string_view kFlatOrder = "BEADGCF";
        if (key_.Fifths > 0)
            return kSharpOrder.find(step) < static_cast<std::size_t>(key_.Fifths) ? 1 : 0;
        if (key_.Fifths < 0)
            return kFlatOrder.find(step) < static_cast<std::size_t>(-key_.Fifths) ? -1 : 0;
        return 0;
    }

    // Which notes of a measure show an accidental, as a reader goes through the measure in time
    // across the voices: a tied-over note shows none, and leaves the accidental in force as it
    // was, so that the same note struck again after it shows its accidental again.
    std::set<std::tuple<std::size_t, std::size_t, std::size_t>>
    Accidentals(const NotatedMeasure& measure) const
    {
        // Start is for sorting; the three indexes lead back to the note and form the entry that
        // Note looks up later.
        struct Entry
        {
            int Start;
            std::size_t Voice, Item, Key;
        };
        std::vector<Entry> entries;
        for (std::size_t v = 0; v < measure.Voices.size(); ++v)
            for (std::size_t i = 0; i < measure.Voices[v].Items.size(); ++i)
                for (std::size_t k = 0; k < measure.Voices[v].Items[i].Keys.size(); ++k)
                    entries.push_back({measure.Voices[v].Items[i].Start, v, i, k});
        // Voices are gathered one after another, so they must be merged by time. On equal starts
        // the order of voice, item and key is kept.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.Start < b.Start; });
        std::set<std::tuple<std::size_t, std::size_t, std::size_t>> shown;
        // Keyed by letter and octave, so an accidental holds for its own octave only. The map
        // starts empty for each measure, as a bar line ends accidentals.
        std::map<std::pair<char, int>, int> inForce;
        for (const Entry& e : entries) {
            const NotatedItem& item = measure.Voices[e.Voice].Items[e.Item];
            if (item.TieFromPrevious)
                continue;
            const Spelled pitch = Pitch(item.Keys[e.Key], item.NoteStart);
            const auto place = std::make_pair(pitch.Step, pitch.Octave);
            const auto it = inForce.find(place);
            // Without an earlier note in the same place the key signature decides. In C major a
            // first F sharp shows a sharp, a second shows nothing, and an F natural after them
            // shows a natural.
            const int alter = it != inForce.end() ? it->second : SignatureAlter(pitch.Step);
            if (alter != pitch.Alter)
                shown.emplace(e.Voice, e.Item, e.Key);
            // Recorded whether or not a sign is shown, so the next note in this place is compared
            // with what the reader last saw there.
            inForce[place] = pitch.Alter;
        }
        return shown;
    }

    // Writes one item as one note element per key, or a single one for a rest. Here v and i are
    // the item's place in the measure and must be the indexes Accidentals used. The order of the
    // child elements below is fixed by MusicXML.
    void Note(const PartPlan& plan, const NotatedItem& item, int voice,
              const std::set<std::tuple<std::size_t, std::size_t, std::size_t>>& accidentals,
              std::size_t v, std::size_t i)
    {
        const LeadSheetPart& part = plan.Part;
        const std::size_t count = item.Keys.empty() ? 1 : item.Keys.size();
        for (std::size_t k = 0; k < count; ++k) {
            Open("note");
            // Marks this note as struck together with the previous one, so it does not move the
            // time forward again.
            if (k > 0)
                Line("<chord/>");
            std::optional<Spelled> pitch;
            if (item.Keys.empty()) {
                Line(item.MeasureRest ? "<rest measure=\"yes\"/>" : "<rest/>");
            } else if (part.Percussion()) {
                const DrumKey drum = DrumOf(item.Keys[k]);
                Open("unpitched");
                Element("display-step", std::string(1, drum.Step));
                Element("display-octave", drum.Octave);
                Close("unpitched");
            } else {
                // The same call as in Accidentals, so the pitch written and the sign decided for
                // it cannot differ.
                pitch = Pitch(item.Keys[k], item.NoteStart);
                Open("pitch");
                Element("step", std::string(1, pitch->Step));
                if (pitch->Alter != 0)
                    Element("alter", pitch->Alter);
                Element("octave", pitch->Octave);
                Close("pitch");
            }
            Element("duration", item.Duration);
            if (item.TieFromPrevious)
                Line("<tie type=\"stop\"/>");
            if (item.TieToNext)
                Line("<tie type=\"start\"/>");
            // The id has to match one declared in PartList, which takes its keys from the part's
            // own notes.
            if (part.Percussion() && !item.Keys.empty())
                Line("<instrument id=\"" + plan.Id + "-I" + Number(item.Keys[k]) + "\"/>");
            Element("voice", voice);
            if (!item.Type.empty()) {
                Element("type", item.Type);
                for (int d = 0; d < item.Dots; ++d)
                    Line("<dot/>");
            }
            // Rests and drums leave pitch empty and so never get an accidental.
            if (pitch && accidentals.count({v, i, k}))
                Element("accidental", pitch->Alter > 0   ? "sharp"
                                      : pitch->Alter < 0 ? "flat"
                                                         : "natural");
            // Stands on every note of the triplet, three in the time of two, while the bracket
            // below is set once per item on its first key.
            if (item.Triplet) {
                Open("time-modification");
                Element("actual-notes", 3);
                Element("normal-notes", 2);
                Close("time-modification");
            }
            if (part.Percussion() && !item.Keys.empty() && Cymbal(item.Keys[k]))
                Element("notehead", "x");
            const bool tuplet = item.Tuplet != TupletMark::None && k == 0;
            // MusicXML has two elements for a tie: tie, written above, for the sound and tied,
            // here, for the drawn curve. Both must follow the same flags.
            if (item.TieFromPrevious || item.TieToNext || tuplet) {
                Open("notations");
                if (item.TieFromPrevious)
                    Line("<tied type=\"stop\"/>");
                if (item.TieToNext)
                    Line("<tied type=\"start\"/>");
                if (tuplet)
                    Line(item.Tuplet == TupletMark::Start
                             ? "<tuplet type=\"start\" bracket=\"yes\"/>"
                             : "<tuplet type=\"stop\"/>");
                Close("notations");
            }
            Close("note");
        }
    }

    void LeftBarline(const WrittenMeasure& written)
    {
        if (!written.RepeatStart && !written.EndingStart)
            return;
        Open("barline location=\"left\"");
        // When an ending starts without a repeat the barline itself stays plain, since the element
        // is there for the bracket.
        Element("bar-style", written.RepeatStart ? "heavy-light" : "regular");
        if (written.EndingStart)
            Line("<ending number=\"" + Number(written.Ending) + "\" type=\"start\">" +
                 Number(written.Ending) + ".</ending>");
        if (written.RepeatStart)
            Line("<repeat direction=\"forward\"/>");
        Close("barline");
    }

    void RightBarline(const WrittenMeasure& written, bool last)
    {
        // The last measure always gets a closing barline, even without a repeat or an ending.
        if (!last && written.RepeatTimes == 0 && !written.EndingStop)
            return;
        Open("barline location=\"right\"");
        Element("bar-style", last || written.RepeatTimes > 0 ? "light-heavy" : "regular");
        // The first ending closes with a hook ("stop"); later ones are left open at the right
        // ("discontinue").
        if (written.EndingStop)
            Line("<ending number=\"" + Number(written.Ending) + "\" type=\"" +
                 (written.Ending == 1 ? "stop" : "discontinue") + "\"/>");
        // A backward repeat means playing twice by default, so the count is written from three
        // times on.
        if (written.RepeatTimes > 2)
            Line("<repeat direction=\"backward\" times=\"" + Number(written.RepeatTimes) + "\"/>");
        else if (written.RepeatTimes > 0)
            Line("<repeat direction=\"backward\"/>");
        Close("barline");
    }

    void Part(std::size_t p)
    {
        const PartPlan& plan = plans_[p];
        const bool first = p == 0;
        Open("part id=\"" + plan.Id + "\"");
        // Walks the page, not the playing order, so measures are numbered by their written place,
        // from 1.
        for (std::size_t w = 0; w < written_.size(); ++w) {
            const WrittenMeasure& written = written_[w];
            const LeadSheetMeasure& measure = measures_[written.Measure];
            Open("measure number=\"" + Number(static_cast<int>(w + 1)) + "\"");
            // The first measure starts a line anyway and needs no break.
            if (w > 0 && written.NewSystem)
                Line("<print new-system=\"yes\"/>");
            LeftBarline(written);
            Attributes(p, w);
            if (first && !written.Rehearsal.empty())
                Rehearsal(written.Rehearsal);
            if (first && swingAt_ && *swingAt_ == w)
                Words("Swing", "font-weight=\"bold\"",
                      "<swing><first>2</first><second>1</second><swing-type>eighth</swing-type>"
                      "</swing>");
            // Playing twice is what the repeat sign says by itself; from three times on the reader
            // is told, for example "3" with a multiplication sign, given here as its UTF-8 bytes.
            if (first && written.RepeatTimes > 2)
                Words(Number(written.RepeatTimes) + "\xC3\x97", "font-style=\"italic\"");
            // The notation is stored per played measure, so the written measure is translated
            // first.
            const NotatedMeasure& notated = plan.Measures[written.Measure];
            const auto accidentals =
                plan.Part.Percussion()
                    ? std::set<std::tuple<std::size_t, std::size_t, std::size_t>>{}
                    : Accidentals(notated);
            for (std::size_t v = 0; v < notated.Voices.size(); ++v) {
                // Each voice is written from the start of the measure, so the time goes back by a
                // whole measure before the next one. This relies on the items of a voice filling
                // the measure exactly.
                if (v > 0) {
                    Open("backup");
                    Element("duration", measure.Ticks());
                    Close("backup");
                }
                const auto& items = notated.Voices[v].Items;
                for (std::size_t i = 0; i < items.size(); ++i) {
                    // Tied to the items of the first voice, so each mark is written once, just
                    // ahead of the item it falls in.
                    if (first && v == 0)
                        Marks(w, items[i].Start, items[i].Start + items[i].Duration);
                    Note(plan, items[i], notated.Voices[v].Number, accidentals, v, i);
                }
            }
            RightBarline(written, w + 1 == written_.size());
            Close("measure");
        }
        Close("part");
    }

    // Tempo marks and chord symbols from..to (ticks from the measure start) before the item
    // that starts at from, each with its offset from there.
    void Marks(std::size_t w, int from, int to)
    {
        const LeadSheetMeasure& measure = measures_[written_[w].Measure];
        // The start counts and the end does not, so a mark on the border of two items goes to the
        // later one alone.
        auto inside = [&](int tick) {
            const int at = tick - measure.StartTick;
            return at >= from && at < to;
        };
        // The search and the early end of the loop rely on the tempo marks being in tick order.
        const auto first =
            std::lower_bound(tempos_.begin(), tempos_.end(), measure.StartTick + from,
                             [](const TempoMark& mark, int tick) { return mark.Tick < tick; });
        for (auto mark = first; mark != tempos_.end() && inside(mark->Tick); ++mark)
            Tempo(*mark, measure, mark->Tick - measure.StartTick - from);
        // In an item from 96 to 192 a chord at tick 120 of the measure is written with offset 24.
        for (const PlacedChord& chord : printed_[w])
            if (inside(chord.Tick))
                Harmony(chord.Chord, chord.Tick - measure.StartTick - from);
    }

    const LeadSheet& sheet_;
    std::vector<LeadSheetMeasure> measures_;
    Key key_;
    std::vector<PartPlan> plans_;
    std::vector<PlacedChord> placed_;
    std::vector<WrittenMeasure> written_;
    std::vector<std::vector<PlacedChord>> printed_; // per written measure
    std::vector<TempoMark> tempos_;
    std::optional<std::size_t> swingAt_; // the written measure with the Swing marking
    std::string out_;
    int depth_ = 0;
};

void WriteBytes(std::span<const std::uint8_t> bytes, const std::filesystem::path& path)
{
    // The bytes go to a temporary file beside the target, named after it with an added ending, and
    // CommitTogether is reached only when the write has returned.
    TempFile temp(path.string() + ".$XM");
    temp.Out().Write(bytes);
    const std::pair<TempFile*, std::filesystem::path> files[] = {{&temp, path}};
    CommitTogether(files);
}

} // namespace

std::string MusicXmlText(const LeadSheet& sheet, const LeadSheetStyle& style)
{
    return Writer(sheet, style).Text();
}

void WriteMusicXmlFile(const LeadSheet& sheet, const std::filesystem::path& path,
                       const LeadSheetStyle& style)
{
    // The whole text is built before a file is touched, and it must stay alive through the call
    // below, which only views its bytes.
    const std::string text = MusicXmlText(sheet, style);
    WriteBytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, path);
}

} // namespace torvin
