#include "notation/musicxml_writer.h"

#include "io/files.h"
#include "notation/chord_kind.h"
#include "notation/notation.h"
#include "notation/spelling.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace torvin {

namespace {

// Printable ASCII only: names come from the sequencer's memory as raw bytes.
std::string Clean(std::string_view text)
{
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
    return {key, {}, 'E', 4};
}

std::string DrumName(std::uint8_t key)
{
    const DrumKey drum = DrumOf(key);
    return drum.Name.empty() ? "Drum " + std::to_string(key) : std::string(drum.Name);
}

class Writer
{
public:
    explicit Writer(const LeadSheet& sheet)
        : sheet_(sheet), measures_(PlayableMeasures(sheet)), key_(EstimateKey(sheet))
    {
        parts_ = sheet.Parts;
        if (parts_.empty()) {
            LeadSheetPart chords;
            chords.Name = "Chords";
            parts_.push_back(chords);
        }
        for (const LeadSheetMeasure& measure : measures_)
            chords_.insert(chords_.end(), measure.Chords.begin(), measure.Chords.end());
    }

    std::string Text()
    {
        Line("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>");
        Line("<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" "
             "\"http://www.musicxml.org/dtds/partwise.dtd\">");
        Open("score-partwise version=\"4.0\"");
        const std::string title = Clean(sheet_.Title);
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
        for (std::size_t p = 0; p < parts_.size(); ++p)
            Part(p);
        Close("score-partwise");
        return std::move(out_);
    }

private:
    void Line(std::string_view text)
    {
        out_.append(static_cast<std::size_t>(2 * depth_), ' ');
        out_ += text;
        out_ += '\n';
    }
    void Open(std::string_view tag)
    {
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
        Line("<" + std::string(tag) + ">" + Escape(text) + "</" + std::string(tag) + ">");
    }
    void Element(std::string_view tag, int value) { Element(tag, std::to_string(value)); }

    static std::string PartId(std::size_t p) { return "P" + std::to_string(p + 1); }

    std::set<std::uint8_t> DrumKeys(const LeadSheetPart& part) const
    {
        std::set<std::uint8_t> keys;
        for (const LeadSheetNote& note : part.Notes)
            keys.insert(note.Key);
        return keys;
    }

    void PartList()
    {
        Open("part-list");
        for (std::size_t p = 0; p < parts_.size(); ++p) {
            const LeadSheetPart& part = parts_[p];
            const std::string id = PartId(p);
            Open("score-part id=\"" + id + "\"");
            Element("part-name", Clean(part.Name));
            const int channel = std::clamp<int>(part.Channel, 1, 16);
            if (part.Percussion) {
                const std::set<std::uint8_t> keys = DrumKeys(part);
                for (const std::uint8_t key : keys) {
                    Open("score-instrument id=\"" + id + "-I" + std::to_string(key) + "\"");
                    Element("instrument-name", DrumName(key));
                    Close("score-instrument");
                }
                for (const std::uint8_t key : keys) {
                    Open("midi-instrument id=\"" + id + "-I" + std::to_string(key) + "\"");
                    Element("midi-channel", channel);
                    Element("midi-unpitched", key % 128 + 1);
                    Close("midi-instrument");
                }
            } else {
                Open("score-instrument id=\"" + id + "-I1\"");
                Element("instrument-name", Clean(part.Name));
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

    // The root of the chord in force at tick; none before the first chord and under no chord.
    std::optional<int> ChordRootAt(int tick) const
    {
        auto after =
            std::upper_bound(chords_.begin(), chords_.end(), tick,
                             [](int t, const LeadSheetChord& chord) { return t < chord.Tick; });
        if (after == chords_.begin())
            return std::nullopt;
        const LeadSheetChord& chord = *std::prev(after);
        if (ChordKindOf(chord.ChordType).ToneCount == 0)
            return std::nullopt;
        return chord.Root % 12;
    }

    void Attributes(std::size_t p, std::size_t m)
    {
        const LeadSheetMeasure& measure = measures_[m];
        const bool timeChanges = m == 0 || measure.Numerator != measures_[m - 1].Numerator ||
                                 measure.Denominator != measures_[m - 1].Denominator;
        if (!timeChanges)
            return;
        Open("attributes");
        if (m == 0) {
            Element("divisions", kTicksPerQuarter);
            Open("key");
            Element("fifths", parts_[p].Percussion ? 0 : key_.Fifths);
            Element("mode", key_.Minor && !parts_[p].Percussion ? "minor" : "major");
            Close("key");
        }
        Open("time");
        Element("beats", measure.Numerator);
        Element("beat-type", measure.Denominator);
        Close("time");
        if (m == 0) {
            Open("clef");
            const LeadSheetPart& part = parts_[p];
            if (part.Percussion) {
                Element("sign", "percussion");
            } else {
                long sum = 0;
                for (const LeadSheetNote& note : part.Notes)
                    sum += note.Key;
                const bool bass =
                    !part.Notes.empty() && sum < 55L * static_cast<long>(part.Notes.size());
                Element("sign", bass ? "F" : "G");
                Element("line", bass ? 4 : 2);
            }
            Close("clef");
        }
        Close("attributes");
    }

    void Offset(int offset)
    {
        if (offset != 0)
            Element("offset", offset);
    }

    void Tempo(const LeadSheetTempo& tempo, int offset)
    {
        Open("direction placement=\"above\"");
        Open("direction-type");
        Open("metronome");
        Element("beat-unit", "quarter");
        Element("per-minute", tempo.Bpm);
        Close("metronome");
        Close("direction-type");
        Offset(offset);
        Line("<sound tempo=\"" + std::to_string(tempo.Bpm) + "\"/>");
        Close("direction");
    }

    void Rehearsal(const std::string& text)
    {
        Open("direction placement=\"above\"");
        Open("direction-type");
        Element("rehearsal", Clean(text));
        Close("direction-type");
        Close("direction");
    }

    void Harmony(const LeadSheetChord& chord, int offset)
    {
        const ChordKind& kind = ChordKindOf(chord.ChordType);
        const int rootClass = chord.Root % 12;
        const Spelled root = SpellInKey(rootClass, key_);
        Open("harmony");
        Open("root");
        Element("root-step", std::string(1, root.Step));
        if (root.Alter != 0)
            Element("root-alter", root.Alter);
        Close("root");
        Line("<kind text=\"" + Escape(kind.Text) + "\">" + std::string(kind.Kind) + "</kind>");
        if (chord.OnBass != kNoOnBass) {
            const Spelled bass = SpellKey(60 + chord.OnBass % 12, key_, rootClass);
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
        Offset(offset);
        Close("harmony");
    }

    void Note(const LeadSheetPart& part, const NotatedItem& item, int voice, int measureStart,
              std::map<std::pair<char, int>, int>& accidentals)
    {
        const std::size_t count = item.Keys.empty() ? 1 : item.Keys.size();
        for (std::size_t k = 0; k < count; ++k) {
            Open("note");
            if (k > 0)
                Line("<chord/>");
            std::optional<Spelled> pitch;
            if (item.Keys.empty()) {
                Line(item.MeasureRest ? "<rest measure=\"yes\"/>" : "<rest/>");
            } else if (part.Percussion) {
                const DrumKey drum = DrumOf(item.Keys[k]);
                Open("unpitched");
                Element("display-step", std::string(1, drum.Step));
                Element("display-octave", drum.Octave);
                Close("unpitched");
            } else {
                pitch = SpellKey(item.Keys[k], key_, ChordRootAt(measureStart + item.Start));
                // Written octaves start at 0: the lowest keys are written an octave up.
                pitch->Octave = std::max(pitch->Octave, 0);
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
            if (part.Percussion && !item.Keys.empty())
                Line("<instrument id=\"" + currentId_ + "-I" + std::to_string(item.Keys[k]) +
                     "\"/>");
            Element("voice", voice);
            if (!item.Type.empty()) {
                Element("type", item.Type);
                for (int d = 0; d < item.Dots; ++d)
                    Line("<dot/>");
            }
            if (pitch) {
                const auto place = std::make_pair(pitch->Step, pitch->Octave);
                auto it = accidentals.find(place);
                const int shown =
                    it != accidentals.end() ? it->second : SignatureAlter(pitch->Step);
                if (shown != pitch->Alter && !item.TieFromPrevious)
                    Element("accidental", pitch->Alter > 0   ? "sharp"
                                          : pitch->Alter < 0 ? "flat"
                                                             : "natural");
                accidentals[place] = pitch->Alter;
            }
            if (item.Triplet) {
                Open("time-modification");
                Element("actual-notes", 3);
                Element("normal-notes", 2);
                Close("time-modification");
            }
            const bool tuplet = item.Tuplet != TupletMark::None && k == 0;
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

    void Part(std::size_t p)
    {
        const LeadSheetPart& part = parts_[p];
        currentId_ = PartId(p);
        const bool first = p == 0;
        std::vector<int> breaks;
        if (first)
            for (const LeadSheetChord& chord : chords_)
                breaks.push_back(chord.Tick);
        const std::vector<NotatedMeasure> notated = NotatePart(part.Notes, measures_, breaks);
        Open("part id=\"" + currentId_ + "\"");
        for (std::size_t m = 0; m < measures_.size(); ++m) {
            const LeadSheetMeasure& measure = measures_[m];
            Open("measure number=\"" + std::to_string(m + 1) + "\"");
            Attributes(p, m);
            if (first && !measure.Rehearsal.empty())
                Rehearsal(measure.Rehearsal);
            std::map<std::pair<char, int>, int> accidentals;
            const auto& voices = notated[m].Voices;
            for (std::size_t v = 0; v < voices.size(); ++v) {
                if (v > 0) {
                    Open("backup");
                    Element("duration", measure.Ticks());
                    Close("backup");
                }
                for (const NotatedItem& item : voices[v]) {
                    if (first && v == 0)
                        Marks(measure, item.Start, item.Start + item.Duration);
                    Note(part, item, static_cast<int>(v + 1), measure.StartTick, accidentals);
                }
            }
            Close("measure");
        }
        Close("part");
    }

    // Tempo marks and chord symbols from..to (ticks from the measure start) before the item
    // that starts at from, each with its offset from there.
    void Marks(const LeadSheetMeasure& measure, int from, int to)
    {
        auto inside = [&](int tick) {
            const int at = tick - measure.StartTick;
            return at >= from && at < to;
        };
        int lastBpm = -1;
        for (const LeadSheetTempo& tempo : measure.Tempos) {
            if (inside(tempo.Tick) && tempo.Bpm != lastTempo_ && tempo.Bpm != lastBpm) {
                Tempo(tempo, tempo.Tick - measure.StartTick - from);
                lastBpm = tempo.Bpm;
                lastTempo_ = tempo.Bpm;
            }
        }
        for (const LeadSheetChord& chord : measure.Chords)
            if (inside(chord.Tick))
                Harmony(chord, chord.Tick - measure.StartTick - from);
    }

    const LeadSheet& sheet_;
    std::vector<LeadSheetMeasure> measures_;
    std::vector<LeadSheetPart> parts_;
    std::vector<LeadSheetChord> chords_;
    Key key_;
    std::string out_;
    int depth_ = 0;
    std::string currentId_;
    int lastTempo_ = -1;
};

void WriteBytes(std::span<const std::uint8_t> bytes, const std::filesystem::path& path)
{
    TempFile temp(path.string() + ".$XM");
    temp.Out().Write(bytes);
    const std::pair<TempFile*, std::filesystem::path> files[] = {{&temp, path}};
    CommitTogether(files);
}

} // namespace

std::string MusicXmlText(const LeadSheet& sheet)
{
    return Writer(sheet).Text();
}

void WriteMusicXmlFile(const LeadSheet& sheet, const std::filesystem::path& path)
{
    const std::string text = MusicXmlText(sheet);
    WriteBytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, path);
}

} // namespace torvin
