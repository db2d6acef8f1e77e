// Writes the demo song into a directory: the exchange file DEMO.EX and the seven pattern
// library files Intro.$LB ... User.$LB that its backing is played from.
//
//   make_demo DIR
//
// Everything is written down below in a small text notation, so that the song reads like a
// lead sheet and the patterns like a drum machine's grid:
//
//   Pitched parts, tokens separated by blanks, bars by "|":
//     C4  F#2  Bb3       a key: note name, optional # or b, octave (C4 = key 60)
//     C4+E4+G4:q         keys struck together for one step
//     :w :h :q :e :s     whole, half, quarter, eighth, sixteenth (384, 192, 96, 48, 24 ticks)
//     :q.  :e.           dotted; a plain number is a length in ticks
//     '  _  ~h           after the length: staccato (half the step), held for the whole step,
//                        or held for the length given (may sound into the next step); a note
//                        otherwise sounds for its step less a little gap
//     @90                the velocity of this note; v90 sets it for the notes that follow
//     r:q                a rest
//     bend:52  cc:11=90  a pitch bend (high byte, 64 is the centre) or a control change, both
//                        taking no time
//
//   Drum parts: one line per drum key, one character per sixteenth note:
//     X accent, x normal, o soft, 1-9 a velocity from 30 to 110, "." nothing; "|" and blanks
//     are there for the eye only.
//
//   Chords: one entry per beat, "." keeps the chord in force. A chord is a root (C, F#, Bb),
//   a chord type (maj7, m7, 7, 7sus4, m6, ...; nothing for a major triad), an optional "/"
//   and bass note (G/B), and a leading "^" when it is played an eighth note early.
//
// The generator checks every bar of every part against its meter, lays the song out in
// playing order the way the converter will (repeats written out, Intro and the fills moving on
// by themselves) and checks the recorded tracks against that layout, so that a slip in the
// notation is reported instead of written.

#include "fixture/builders.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace torvin::fixture;

// ---------------------------------------------------------------------------------------------
// Notation readers

[[noreturn]] void Fail(const std::string& where, const std::string& what)
{
    throw std::runtime_error(where + ": " + what);
}

std::vector<std::string> Words(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

std::vector<std::string> Bars(std::string_view text)
{
    std::vector<std::string> bars(1);
    for (const char c : text) {
        if (c == '|')
            bars.emplace_back();
        else
            bars.back() += c;
    }
    return bars;
}

int ParseNumber(std::string_view text, const std::string& where)
{
    if (text.empty())
        Fail(where, "number missing");
    int value = 0;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            Fail(where, "not a number: " + std::string(text));
        value = value * 10 + (c - '0');
    }
    return value;
}

// Pitch class of a note name at the front of text ("C", "F#", "Bb"); the characters read are
// taken off text.
int TakePitchClass(std::string_view& text, const std::string& where)
{
    static const std::map<char, int> kNatural = {{'C', 0}, {'D', 2}, {'E', 4}, {'F', 5},
                                                 {'G', 7}, {'A', 9}, {'B', 11}};
    if (text.empty() || !kNatural.count(text[0]))
        Fail(where, "no note name in \"" + std::string(text) + "\"");
    int pitchClass = kNatural.at(text[0]);
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '#') {
        pitchClass += 1;
        text.remove_prefix(1);
    } else if (!text.empty() && text[0] == 'b') {
        pitchClass += 11;
        text.remove_prefix(1);
    }
    return pitchClass % 12;
}

int ParseKey(std::string_view text, const std::string& where)
{
    const std::string name(text);
    const int pitchClass = TakePitchClass(text, where);
    bool below = false;
    if (!text.empty() && text[0] == '-') {
        below = true;
        text.remove_prefix(1);
    }
    const int octave = (below ? -1 : 1) * ParseNumber(text, where);
    const int key = (octave + 1) * 12 + pitchClass;
    if (key < 0 || key > 127)
        Fail(where, "key out of range: " + name);
    return key;
}

int ParseLength(std::string_view text, const std::string& where)
{
    static const std::map<char, int> kLengths = {
        {'w', 384}, {'h', 192}, {'q', 96}, {'e', 48}, {'s', 24}};
    if (text.empty())
        Fail(where, "length missing");
    if (std::isdigit(static_cast<unsigned char>(text[0])))
        return ParseNumber(text, where);
    if (!kLengths.count(text[0]) || text.size() > 2 || (text.size() == 2 && text[1] != '.'))
        Fail(where, "not a length: " + std::string(text));
    const int length = kLengths.at(text[0]);
    return text.size() == 2 ? length * 3 / 2 : length;
}

// Writes pitched bars into the byte code, keeping the velocity set by "v" across bars.
class PhraseWriter
{
public:
    explicit PhraseWriter(int velocity) : velocity_(velocity) {}

    // Writes one bar and checks that its steps fill exactly the ticks of the bar.
    void Bar(std::string_view text, int ticks, const std::string& where)
    {
        int used = 0;
        for (const std::string& word : Words(text))
            used += Token(word, where);
        if (used != ticks)
            Fail(where, "bar holds " + std::to_string(used) + " ticks instead of " +
                            std::to_string(ticks));
    }

    Bytes Finish() { return code_.End().Code(); }

private:
    // Writes one token; returns the ticks it advances.
    int Token(const std::string& word, const std::string& where)
    {
        const std::string at = where + " \"" + word + "\"";
        if (word[0] == 'v' && word.size() > 1 &&
            std::isdigit(static_cast<unsigned char>(word[1]))) {
            velocity_ = ParseNumber(std::string_view(word).substr(1), at);
            return 0;
        }
        if (word.rfind("bend:", 0) == 0) {
            code_.Bend(ParseNumber(std::string_view(word).substr(5), at));
            return 0;
        }
        if (word.rfind("cc:", 0) == 0) {
            const std::size_t equals = word.find('=');
            if (equals == std::string::npos)
                Fail(at, "control change without value");
            code_.Control(ParseNumber(std::string_view(word).substr(3, equals - 3), at),
                          ParseNumber(std::string_view(word).substr(equals + 1), at));
            return 0;
        }

        const std::size_t colon = word.find(':');
        if (colon == std::string::npos)
            Fail(at, "no length");
        const std::string keys = word.substr(0, colon);
        std::string rest = word.substr(colon + 1);

        int velocity = velocity_;
        if (const std::size_t atSign = rest.find('@'); atSign != std::string::npos) {
            velocity = ParseNumber(std::string_view(rest).substr(atSign + 1), at);
            rest.resize(atSign);
        }
        std::optional<int> gate;
        char articulation = 0;
        if (const std::size_t tilde = rest.find('~'); tilde != std::string::npos) {
            gate = ParseLength(std::string_view(rest).substr(tilde + 1), at);
            rest.resize(tilde);
        } else if (!rest.empty() && (rest.back() == '\'' || rest.back() == '_')) {
            articulation = rest.back();
            rest.pop_back();
        }
        const int step = ParseLength(rest, at);

        if (keys != "r") {
            if (!gate)
                gate = articulation == '\''  ? step / 2
                       : articulation == '_' ? step
                                             : step - std::min(step / 8, 12);
            if (velocity < 1 || velocity > 127)
                Fail(at, "velocity out of range");
            std::size_t from = 0;
            while (from <= keys.size()) {
                const std::size_t plus = std::min(keys.find('+', from), keys.size());
                code_.Note(*gate, ParseKey(std::string_view(keys).substr(from, plus - from), at),
                           velocity);
                from = plus + 1;
            }
        }
        code_.Rest(step);
        return step;
    }

    SequenceCode code_;
    int velocity_;
};

// A part written as one text with its bars separated by "|".
Bytes Phrase(std::string_view text, int barTicks, int bars, const std::string& where)
{
    const std::vector<std::string> pieces = Bars(text);
    if (static_cast<int>(pieces.size()) != bars)
        Fail(where, std::to_string(pieces.size()) + " bars instead of " + std::to_string(bars));
    PhraseWriter writer(80);
    for (std::size_t b = 0; b < pieces.size(); ++b)
        writer.Bar(pieces[b], barTicks, where + " bar " + std::to_string(b + 1));
    return writer.Finish();
}

struct DrumLine
{
    int Key;
    const char* Hits;
};

Bytes DrumPart(const std::vector<DrumLine>& lines, int barTicks, int bars, const std::string& where)
{
    constexpr int kStep = 24;
    constexpr int kGate = 12;
    const int steps = bars * barTicks / kStep;
    std::vector<std::string> grids;
    for (const DrumLine& line : lines) {
        std::string grid;
        for (const char* c = line.Hits; *c; ++c)
            if (*c != '|' && *c != ' ')
                grid += *c;
        if (static_cast<int>(grid.size()) != steps)
            Fail(where, "drum key " + std::to_string(line.Key) + " has " +
                            std::to_string(grid.size()) + " steps instead of " +
                            std::to_string(steps));
        grids.push_back(std::move(grid));
    }
    SequenceCode code;
    for (int s = 0; s < steps; ++s) {
        for (std::size_t l = 0; l < lines.size(); ++l) {
            const char hit = grids[l][static_cast<std::size_t>(s)];
            int velocity = 0;
            if (hit == 'X')
                velocity = 118;
            else if (hit == 'x')
                velocity = 92;
            else if (hit == 'o')
                velocity = 58;
            else if (hit >= '1' && hit <= '9')
                velocity = 20 + 10 * (hit - '0');
            else if (hit != '.')
                Fail(where, std::string("unknown drum hit '") + hit + "'");
            if (velocity > 0)
                code.Note(kGate, lines[l].Key, velocity);
        }
        code.Rest(kStep);
    }
    return code.End().Code();
}

struct Chord
{
    int Root = 0;
    int Type = 1;
    std::optional<int> Bass;
    bool Early = false;
};

Chord ParseChord(std::string_view text, const std::string& where)
{
    // Chord type numbers as the sequencer's chord stream stores them.
    static const std::map<std::string, int, std::less<>> kTypes = {
        {"maj7", 0},   {"", 1},       {"6", 2},      {"m7(11)", 3}, {"maj9", 4},
        {"add9", 5},   {"m", 6},      {"m6", 7},     {"m7", 8},     {"maj7b5", 9},
        {"mM7", 10},   {"m9", 11},    {"madd9", 12}, {"7", 13},     {"7#5", 14},
        {"7b9", 15},   {"9", 16},     {"7#9", 17},   {"7#11", 18},  {"7(b13)", 19},
        {"7(13)", 20}, {"7sus4", 21}, {"sus4", 22},  {"dim", 23},   {"aug", 24}};
    const std::string at = where + " \"" + std::string(text) + "\"";
    Chord chord;
    if (!text.empty() && text[0] == '^') {
        chord.Early = true;
        text.remove_prefix(1);
    }
    chord.Root = TakePitchClass(text, at);
    const std::size_t slash = text.find('/');
    const std::string_view type = text.substr(0, slash);
    const auto found = kTypes.find(type);
    if (found == kTypes.end())
        Fail(at, "unknown chord type \"" + std::string(type) + "\"");
    chord.Type = found->second;
    if (slash != std::string_view::npos) {
        std::string_view bass = text.substr(slash + 1);
        chord.Bass = TakePitchClass(bass, at);
        if (!bass.empty())
            Fail(at, "stray characters after the bass note");
    }
    return chord;
}

// ---------------------------------------------------------------------------------------------
// The pattern library

enum Section
{
    Intro = 0,
    Normal = 1,
    Vari = 2,
    Fill1 = 3,
    Fill2 = 4,
    Ending = 5,
    User = 6
};
constexpr const char* kSectionNames[] = {"Intro", "Normal", "Vari", "Fill1",
                                         "Fill2", "Ending", "User"};

// General MIDI drum keys.
constexpr int Kick = 36, Stick = 37, Snare = 38, HatClosed = 42, HatOpen = 46, Crash = 49,
              TomLow = 45, TomMid = 47, TomHigh = 50;

// General MIDI programs (counted from 0).
constexpr int ElectricPiano = 4, NylonGuitar = 24, AcousticBass = 32, FingerBass = 33, Harp = 46,
              Strings = 48, AltoSax = 65, Clarinet = 71, WarmPad = 89, StandardKit = 0;

struct PartText
{
    int Program;
    const char* Notes;
};

struct PatternText
{
    Section Sect;
    int Number;
    const char* Name; // 8 characters
    int Numerator;
    int Denominator;
    int Measures;
    PartText Chord1; // comping
    PartText Chord2; // pad or arpeggio
    PartText Bass;
    int DrumProgram;
    std::vector<DrumLine> Drums;
};

// Every pattern is written over C: the chord parts use C, E, G and B, which the converter moves
// to the third, fifth and seventh of each chord (B becomes the root doubled over a triad, A over
// a sixth chord, Bb over a seventh chord), and the bass uses C, E and G around C2.
const std::vector<PatternText>& Library()
{
    static const std::vector<PatternText> patterns = {
        {
            .Sect = Intro,
            .Number = 0,
            .Name = "Pop Intr",
            .Numerator = 4,
            .Denominator = 4,
            .Measures = 2,
            .Chord1 = {ElectricPiano, "G3+C4+E4+B4:h.@72 G3+C4+E4+B4:q'@58 |"
                                      "G3+C4+E4+B4:h@70  G3+C4+E4+B4:h@64"},
            .Chord2 = {WarmPad, "E4+G4+B4:w_@46 | E4+G4+B4:w_@60"},
            .Bass = {FingerBass, "C2:w@88 | C2:h@92 C2:q@84 G2:e@80 E2:e'@76"},
            .DrumProgram = StandardKit,
            .Drums =
                {
                    {Crash, "X............... ................"},
                    {Kick, "X.......X....... X..............."},
                    {Snare, "........o....... ....x.........XX"},
                    {HatClosed, "x.o.x.o.x.o.x.o. x.o.x.o........."},
                    {TomHigh, "................ ........Xx......"},
                    {TomMid, "................ ..........Xx...."},
                    {TomLow, "................ ............Xx.."},
                },
        },
        {
            .Sect = Normal,
            .Number = 0,
            .Name = "Pop 8Bt ",
            .Numerator = 4,
            .Denominator = 4,
            .Measures = 2,
            .Chord1 = {ElectricPiano,
                       "G3+C4+E4+B4:q'@86 r:e G3+C4+E4+B4:e'@70 r:e G3+C4+E4+B4:e'@78 "
                       "G3+C4+E4+B4:q'@68 |"
                       "G3+C4+E4+B4:q'@84 r:e G3+C4+E4+B4:e'@70 r:q G3+C4+E4+B4:e'@76 "
                       "G3+C4+E4+B4:e'@64"},
            .Chord2 = {WarmPad, "E4+G4+B4:w_@56 | E4+G4+B4:w_@52"},
            .Bass = {FingerBass, "C2:q.@104 C2:e@76 C2:q.@96 G2:e@82 |"
                                 "C2:q.@100 C2:e@74 C2:e@92 E2:e@78 G2:e@86 C3:e'@80"},
            .DrumProgram = StandardKit,
            .Drums =
                {
                    {Kick, "X.....x.X....... X.....x.X.x....."},
                    {Snare, "....X.......X... ....X.......X..o"},
                    {HatClosed, "x.o.x.o.x.o.x.o. x.o.x.o.x.o.x..."},
                    {HatOpen, "................ ..............x."},
                },
        },
        {
            .Sect = Vari,
            .Number = 0,
            .Name = "Pop Vari",
            .Numerator = 4,
            .Denominator = 4,
            .Measures = 2,
            .Chord1 = {ElectricPiano,
                       "v76 G3+C4+E4+B4:e'@88 G3+C4+E4+B4:e'@64 r:e G3+C4+E4+B4:e' r:e "
                       "G3+C4+E4+B4:e'@80 G3+C4+E4+B4:e'@62 G3+C4+E4+B4:e'@72 |"
                       "G3+C4+E4+B4:e'@86 G3+C4+E4+B4:e'@64 r:e G3+C4+E4+B4:e' r:e "
                       "G3+C4+E4+B4:e'@80 r:e G3+C4+E4+B4:e'@70"},
            .Chord2 = {Harp, "C4:e@72 G4:e@56 C5:e@64 E5:e@56 G5:e@68 E5:e@54 C5:e@60 G4:e@52 |"
                             "C4:e@70 G4:e@56 C5:e@64 E5:e@56 G5:e@68 E5:e@54 C5:e@60 G4:e@52"},
            .Bass = {FingerBass,
                     "C2:e@104 C2:e@70 C3:e@88 C2:e@72 C2:e@98 C2:e@70 G2:e@88 C2:e@74 |"
                     "C2:e@102 C2:e@70 C3:e@88 C2:e@72 C2:e@98 C2:e@70 E2:e@86 G2:e@82"},
            .DrumProgram = StandardKit,
            .Drums =
                {
                    {Crash, "X............... ................"},
                    {Kick, "X...x...X...x... X...x...X...x.x."},
                    {Snare, "....X.......X..o ....X..o....X..."},
                    {HatClosed, "x...x...x...x... x...x...x...x..."},
                    {HatOpen, "..x...x...x...x. ..x...x...x...x."},
                },
        },
        {
            .Sect = Fill1,
            .Number = 0,
            .Name = "Pop Fl1 ",
            .Numerator = 4,
            .Denominator = 4,
            .Measures = 1,
            .Chord1 = {ElectricPiano, "G3+C4+E4+B4:e'@60 G3+C4+E4+B4:e'@64 G3+C4+E4+B4:e'@68 "
                                      "G3+C4+E4+B4:e'@72 G3+C4+E4+B4:e'@78 G3+C4+E4+B4:e'@84 "
                                      "G3+C4+E4+B4:e'@90 G3+C4+E4+B4:e'@98"},
            .Chord2 = {Harp,
                       "r:h v60 C4:s E4:s@64 G4:s@68 C5:s@72 E5:s@78 G5:s@84 C6:s@90 E6:s@96"},
            .Bass = {FingerBass, "C2:q@100 C2:e@80 C2:e@84 G2:e@88 G2:e@90 C3:e@94 C3:e'@98"},
            .DrumProgram = StandardKit,
            .Drums =
                {
                    {Kick, "X.....x.X......."},
                    {Snare, "....X...5678...."},
                    {HatClosed, "x.o.x.o........."},
                    {TomHigh, "............X..."},
                    {TomMid, ".............X.."},
                    {TomLow, "..............XX"},
                },
        },
        {
            .Sect = Fill2,
            .Number = 0,
            .Name = "Pop Fl2 ",
            .Numerator = 4,
            .Denominator = 4,
            .Measures = 1,
            .Chord1 = {ElectricPiano, "G3+C4+E4+B4:h@78 G3+C4+E4+B4:q'@66 G3+C4+E4+B4:q'@60"},
            .Chord2 = {WarmPad, "E4+G4+B4:w_@60"},
            .Bass = {FingerBass, "C2:h@92 C2:q@84 E2:q@78"},
            .DrumProgram = StandardKit,
            .Drums =
                {
                    {Kick, "X.......X.....x."},
                    {Snare, "....X.......X.oo"},
                    {HatClosed, "x.o.x.o.x.o.x..."},
                    {HatOpen, "..............x."},
                },
        },
        {
            .Sect = Ending,
            .Number = 0,
            .Name = "Pop End ",
            .Numerator = 4,
            .Denominator = 4,
            .Measures = 2,
            .Chord1 = {ElectricPiano,
                       "G3+C4+E4+B4:q'@84 r:e G3+C4+E4+B4:e'@72 r:e G3+C4+E4+B4:e'@76 "
                       "G3+C4+E4+B4:q'@80 |"
                       "G3+C4+E4+B4:w_@92"},
            .Chord2 = {WarmPad, "E4+G4+B4:w_@62 | E4+G4+B4:w_@70"},
            .Bass = {FingerBass, "C2:q.@100 C2:e@76 C2:q@90 G2:e@80 C3:e@82 | C2:w@104"},
            .DrumProgram = StandardKit,
            .Drums =
                {
                    {Crash, "................ X..............."},
                    {Kick, "X.....x.X....... X..............."},
                    {Snare, "....X.......X... ................"},
                    {HatClosed, "x.o.x.o.x.o.x... ................"},
                    {TomHigh, ".............X.. ................"},
                    {TomMid, "..............X. ................"},
                    {TomLow, "...............X ................"},
                },
        },
        {
            .Sect = User,
            .Number = 0,
            .Name = "Waltz3/4",
            .Numerator = 3,
            .Denominator = 4,
            .Measures = 2,
            .Chord1 = {NylonGuitar, "r:q G3+C4+E4+B4:q'@72 G3+C4+E4+B4:q'@62 |"
                                    "r:q G3+C4+E4+B4:q'@68 G3+C4+E4+B4:q'@58"},
            .Chord2 = {Strings, "E4+G4+B4:h._@54 | E4+G4+B4:h._@60"},
            .Bass = {AcousticBass, "C2:q.@96 r:e r:q | G2:q.@88 r:e E2:q'@76"},
            .DrumProgram = StandardKit,
            .Drums =
                {
                    {Kick, "X........... X.......o..."},
                    {Stick, "....x...x... ....x...o..."},
                    {HatClosed, "x.o.x.o.x.o. x.o.x.o.x.o."},
                },
        },
    };
    return patterns;
}

const PatternText& FindPattern(int section, int number)
{
    for (const PatternText& pattern : Library())
        if (pattern.Sect == section && pattern.Number == number)
            return pattern;
    Fail("song",
         std::string("no pattern ") + std::to_string(number) + " in " + kSectionNames[section]);
}

int MeasureTicks(int numerator, int denominator)
{
    return 384 / denominator * numerator;
}

Pattern BuildPattern(const PatternText& text)
{
    const std::string where =
        std::string(kSectionNames[text.Sect]) + " pattern " + std::to_string(text.Number);
    const int ticks = MeasureTicks(text.Numerator, text.Denominator);
    Pattern pattern;
    pattern.Number = text.Number;
    pattern.Numerator = static_cast<std::uint8_t>(text.Numerator);
    pattern.Denominator = static_cast<std::uint8_t>(text.Denominator);
    pattern.LastMeasure = static_cast<std::uint8_t>(text.Measures - 1);
    pattern.Name = text.Name;
    const PartText* pitched[] = {&text.Chord1, &text.Chord2, &text.Bass};
    const char* partNames[] = {" part 1", " part 2", " bass"};
    for (std::size_t p = 0; p < 3; ++p)
        pattern.Parts[p] =
            PatternPart{Phrase(pitched[p]->Notes, ticks, text.Measures, where + partNames[p]),
                        static_cast<std::uint8_t>(pitched[p]->Program)};
    pattern.Parts[3] = PatternPart{DrumPart(text.Drums, ticks, text.Measures, where + " drums"),
                                   static_cast<std::uint8_t>(text.DrumProgram)};
    return pattern;
}

// ---------------------------------------------------------------------------------------------
// The song: "Homeward", in C, 104 beats per minute.

constexpr int kTempo = 104;
constexpr Section kStartSection = Intro;
constexpr int kStartPattern = 0;

struct SongMeasure
{
    int Sect;           // a section named on this measure, or -1
    int Number;         // a pattern named on this measure, or -1
    const char* Meter;  // "4/4" or "3/4"
    const char* Repeat; // "|:" repeat start; ":|n" the block before this measure plays n more times
    const char* Chords; // one entry per beat
};

constexpr int Keep = -1;

// The song as the sequencer stores it, one row per measure. A measure that names nothing goes
// on with the pattern in force; the Intro and both fills move on by themselves (Intro and
// Fill2 to Normal, Fill1 to Vari), and the Ending ends the song after its last measure.
const std::vector<SongMeasure> kSong = {
    // section  pattern  meter  repeat  chords
    {Intro, 0, "4/4", "", "Fmaj7 . . ."},      //  1 intro
    {Keep, Keep, "4/4", "", "G7sus4 . G7 ."},  //  2
    {Keep, Keep, "4/4", "|:", "C . G/B ."},    //  3 verse (Normal), twice
    {Keep, Keep, "4/4", "", "Am7 . Am7/G ."},  //  4
    {Keep, Keep, "4/4", "", "Fmaj7 . C/E ."},  //  5
    {Keep, Keep, "4/4", "", "Dm7 . G7 ."},     //  6
    {Fill1, Keep, "4/4", ":|1", "Dm7 . G7 ."}, //  7 fill into the chorus
    {Keep, Keep, "4/4", "", "^C . E7/G# ."},   //  8 chorus (Vari)
    {Keep, Keep, "4/4", "", "Am7 . Am7/G ."},  //  9
    {Keep, Keep, "4/4", "", "^Fmaj7 . Fm6 ."}, // 10
    {Keep, Keep, "4/4", "", "C/G . G7 ."},     // 11
    {Fill2, Keep, "4/4", "", "C . A7 ."},      // 12 fill back to Normal
    {Keep, Keep, "4/4", "", "Dm7 . G7 ."},     // 13 turnaround (Normal)
    {Keep, Keep, "4/4", "", "Em7 . E7 ."},     // 14
    {User, 0, "3/4", "", "Am7 . ."},           // 15 waltz bridge (User)
    {Keep, Keep, "3/4", "", "Dm7 . ."},        // 16
    {Keep, Keep, "3/4", "", "Bb . ."},         // 17
    {Keep, Keep, "3/4", "", "G7sus4 . G7"},    // 18
    {Fill1, 0, "4/4", "", "Dm7 . G7 ."},       // 19 fill into the last chorus
    {Keep, Keep, "4/4", "", "^C . E7/G# ."},   // 20 chorus (Vari)
    {Keep, Keep, "4/4", "", "Am7 . Am7/G ."},  // 21
    {Keep, Keep, "4/4", "", "^Fmaj7 . Fm6 ."}, // 22
    {Keep, Keep, "4/4", "", "C/G . G7 ."},     // 23
    {Ending, 0, "4/4", "", "^C . Fm6 ."},      // 24 ending
    {Keep, Keep, "4/4", "", "^Cmaj9 . . ."},   // 25
};

struct TempoChange
{
    int Measure;
    int Beat;
    int Offset; // from the song's starting tempo, not from the tempo in force
    int Ramp;   // further beats over which the new tempo is reached
};

const std::vector<TempoChange> kTempoChanges = {
    {15, 1, -8, 2},  // the waltz bridge settles to 96 over its first bar
    {19, 1, +4, 3},  // back up and a little beyond for the last chorus: 105 ... 108
    {24, 1, -16, 7}, // ritardando over the two ending bars, down to 88
};

// The recorded tracks, one line per bar in playing order (the verse written out twice).
const std::vector<const char*> kMelody = {
    // alto sax                                                       bar  chords
    "r:w",                                                                 //  1  Fmaj7
    "r:h r:q v84 G4:e A4:e@88",                                            //  2  G7sus4 G7
    "E5:q.@94 D5:e@80 D5:q@86 B4:q@80",                                    //  3  C G/B
    "C5:q.@90 B4:e@76 A4:h@84",                                            //  4  Am7 Am7/G
    "A4:q@84 C5:q@88 E5:q.@92 D5:e@78",                                    //  5  Fmaj7 C/E
    "F5:q.@92 E5:e@80 D5:q@86 r:e G4:e@80",                                //  6  Dm7 G7
    "G5:q.@96 E5:e@84 D5:q@88 G4:q@80",                                    //  7  C G/B
    "C5:e@86 D5:e@82 E5:q@90 C5:h@84",                                     //  8  Am7 Am7/G
    "A5:q@94 G5:e@82 F5:e@80 E5:h@88",                                     //  9  Fmaj7 C/E
    "D5:q@86 F5:q@88 G5:h@92",                                             // 10  Dm7 G7
    "A5:q@90 F5:q@84 D5:q@82 B4:e@80 G5:e@96",                             // 11  Dm7 G7 (fill)
    "bend:54 G5:s~q.@102 bend:60 r:s bend:64 r:q E5:e@86 E5:q@90 D5:q@84", // 12 ^C E7/G#
    "C5:q.@92 B4:e@80 C5:q@86 E5:e@88 A5:e@96",                            // 13  Am7 Am7/G
    "A5:q.@96 G5:e@84 Ab5:q@90 F5:q@84",                                   // 14  ^Fmaj7 Fm6
    "E5:q.@92 C5:e@82 D5:q@88 B4:q@80",                                    // 15  C/G G7
    "C5:h@90 C#5:q@86 E5:q@84",                                            // 16  C A7 (fill)
    "F5:q.@90 E5:e@80 D5:q@84 B4:q@80",                                    // 17  Dm7 G7
    "G4:q@82 B4:q@84 G#4:q@86 B4:q@84",                                    // 18  Em7 E7
    "E5:q@84 A4:q@74 C5:q@78",                                             // 19  Am7 (3/4)
    "F5:h@84 E5:e@74 D5:e@72",                                             // 20  Dm7
    "D5:q@82 F5:q@80 Bb4:q@76",                                            // 21  Bb
    "C5:h@80 B4:q@78",                                                     // 22  G7sus4 G7
    "A4:q@82 D5:q@86 F5:q@90 B4:e@84 G5:e@98",                             // 23  Dm7 G7 (fill)
    "C6:q.@104 B5:e@90 B5:q@92 G#5:q@88",                                  // 24  ^C E7/G#
    "A5:q.@96 G5:e@84 E5:q@88 E5:e@84 A5:e@98",                            // 25  Am7 Am7/G
    "A5:q.@98 G5:e@86 F5:q@90 D5:q@84",                                    // 26  ^Fmaj7 Fm6
    "E5:q.@92 G5:e@88 F5:q@86 D5:q@84",                                    // 27  C/G G7
    "E5:h@88 F5:q@82 Ab4:q@78",                                            // 28  ^C Fm6 (ending)
    "C5:w@86",                                                             // 29  ^Cmaj9
};

const std::vector<const char*> kCounterMelody = {
    // clarinet: guide tones under the choruses, the bridge and the ending
    "r:w",
    "r:w", //  1-2
    "r:w",
    "r:w",
    "r:w",
    "r:w", //  3-6
    "r:w",
    "r:w",
    "r:w",
    "r:w",              //  7-10
    "r:h r:q v66 F4:q", // 11  Dm7 G7
    "E4:h G#4:h",       // 12  ^C E7/G#
    "C4:h G4:h",        // 13  Am7 Am7/G
    "A4:h Ab4:h",       // 14  ^Fmaj7 Fm6
    "G4:h F4:h",        // 15  C/G G7
    "E4:w@60",          // 16  C A7
    "r:w",
    "r:w", // 17-18
    "C4:h.@58",
    "D4:h.@60",
    "D4:h.@62",
    "C4:h B3:q@64", // 19-22 bridge
    "C4:h B3:h@68", // 23  Dm7 G7
    "v70 E4:h G#4:h",
    "C4:h G4:h",
    "A4:h Ab4:h",
    "G4:h F4:h", // 24-27 chorus
    "E4:h F4:h",
    "E4:w_@64", // 28-29 ending
};

// ---------------------------------------------------------------------------------------------
// Laying the song out and writing its streams

struct Meter
{
    int Numerator;
    int Denominator;
    int Beats() const { return (4 * Numerator + Denominator - 1) / Denominator; }
    int Ticks() const { return MeasureTicks(Numerator, Denominator); }
    std::uint8_t Code() const
    {
        const int low = 16 / Denominator;
        return static_cast<std::uint8_t>(((Numerator - 1) << 3) | low);
    }
    bool operator==(const Meter&) const = default;
};

Meter ParseMeter(std::string_view text, const std::string& where)
{
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        Fail(where, "meter without /");
    const Meter meter{ParseNumber(text.substr(0, slash), where),
                      ParseNumber(text.substr(slash + 1), where)};
    if (meter.Numerator < 1 || meter.Numerator > 16 ||
        (meter.Denominator != 2 && meter.Denominator != 4 && meter.Denominator != 8 &&
         meter.Denominator != 16))
        Fail(where, "meter not written in the chord stream's terms");
    return meter;
}

std::string Where(std::size_t songMeasure)
{
    return "song measure " + std::to_string(songMeasure + 1);
}

// One measure in playing order.
struct PlayedMeasure
{
    std::size_t SongIndex;
    int Sect;
    int Number;
    int Position;
    Meter Time;
};

// The measures in playing order: the repeated block is written out before the measure that
// carries its end, and the sections in force follow the pattern lengths of the library.
std::vector<PlayedMeasure> LayOut()
{
    std::vector<std::size_t> order;
    std::optional<std::size_t> repeatStart; // where the latest repeat start lies in playing order
    for (std::size_t i = 0; i < kSong.size(); ++i) {
        const std::string repeat = kSong[i].Repeat;
        if (repeat.rfind(":|", 0) == 0) {
            if (!repeatStart)
                Fail(Where(i), "repeat end without start");
            const int extra = ParseNumber(std::string_view(repeat).substr(2), Where(i));
            const std::vector<std::size_t> block(
                order.begin() + static_cast<std::ptrdiff_t>(*repeatStart), order.end());
            for (int n = 0; n < extra; ++n)
                order.insert(order.end(), block.begin(), block.end());
        } else if (repeat == "|:") {
            repeatStart = order.size();
        } else if (!repeat.empty()) {
            Fail(Where(i), "unknown repeat mark " + repeat);
        }
        order.push_back(i);
    }

    std::vector<PlayedMeasure> played;
    int sect = kStartSection, number = kStartPattern, position = 0;
    bool first = true;
    for (const std::size_t i : order) {
        const SongMeasure& m = kSong[i];
        if (first || m.Sect != Keep || m.Number != Keep) {
            if (m.Sect != Keep)
                sect = m.Sect;
            if (m.Number != Keep)
                number = m.Number;
            position = 0;
        } else if (++position == FindPattern(sect, number).Measures) {
            position = 0;
            if (sect == Intro || sect == Fill2)
                sect = Normal;
            else if (sect == Fill1)
                sect = Vari;
        }
        first = false;
        const PatternText& pattern = FindPattern(sect, number);
        const Meter meter = ParseMeter(m.Meter, Where(i));
        if (!(meter == Meter{pattern.Numerator, pattern.Denominator}))
            Fail(Where(i), std::string("written in ") + m.Meter + " but plays " +
                               kSectionNames[sect] + " pattern " + std::to_string(number) + " in " +
                               std::to_string(pattern.Numerator) + "/" +
                               std::to_string(pattern.Denominator));
        played.push_back({i, sect, number, position, meter});
    }
    if (played.back().Sect != Ending ||
        played.back().Position + 1 != FindPattern(Ending, played.back().Number).Measures)
        Fail("song", "does not end with the last measure of an Ending pattern");
    return played;
}

Meter StartMeter()
{
    const PatternText& start = FindPattern(kStartSection, kStartPattern);
    return {start.Numerator, start.Denominator};
}

// Stream 1: sections, patterns, time signatures of their own and repeat marks, one measure
// after the other. A measure that starts no pattern is read with the starting pattern's time
// signature unless it carries one, so every other meter is written out on such measures.
Bytes MeasureStream()
{
    Bytes stream;
    for (std::size_t i = 0; i < kSong.size(); ++i) {
        const SongMeasure& m = kSong[i];
        if (m.Sect == User) {
            stream.insert(stream.end(), {0xF5, static_cast<std::uint8_t>(m.Number)});
        } else {
            if (m.Sect != Keep)
                stream.insert(stream.end(), {0xF3, static_cast<std::uint8_t>(m.Sect)});
            if (m.Number != Keep)
                stream.insert(stream.end(), {0xF4, static_cast<std::uint8_t>(m.Number)});
        }
        const bool startsPattern = i == 0 || m.Sect != Keep || m.Number != Keep;
        const Meter meter = ParseMeter(m.Meter, Where(i));
        if (!startsPattern && !(meter == StartMeter()))
            stream.insert(stream.end(), {0xF7, meter.Code()});
        const std::string repeat = m.Repeat;
        if (repeat == "|:")
            stream.insert(stream.end(), {0xF9, 0x00});
        else if (repeat.rfind(":|", 0) == 0)
            stream.insert(stream.end(), {0xF9, static_cast<std::uint8_t>(ParseNumber(
                                                   std::string_view(repeat).substr(2), Where(i)))});
        if (i + 1 < kSong.size())
            stream.insert(stream.end(), {0xC0, 0x01}); // on to the next measure
    }
    return stream;
}

// Moves a beat cursor of streams 2 and 3 to (measure, beat), both counted from 0.
class BeatCursor
{
public:
    void MoveTo(std::size_t measure, int beat, Bytes& stream)
    {
        int distance = 0;
        for (std::size_t m = measure_; m < measure; ++m)
            distance += ParseMeter(kSong[m].Meter, Where(m)).Beats();
        distance += beat - beat_;
        if (distance < 0 || distance > 2047)
            Fail(Where(measure), "items out of order");
        if (distance > 0)
            stream.insert(stream.end(), {static_cast<std::uint8_t>(0x80 | (distance >> 7)),
                                         static_cast<std::uint8_t>(distance & 0x7F)});
        measure_ = measure;
        beat_ = beat;
    }

private:
    std::size_t measure_ = 0;
    int beat_ = 0;
};

// Stream 2: the chords, on the beats where they change.
Bytes ChordStream()
{
    Bytes stream;
    BeatCursor cursor;
    for (std::size_t i = 0; i < kSong.size(); ++i) {
        const std::vector<std::string> beats = Words(kSong[i].Chords);
        const Meter meter = ParseMeter(kSong[i].Meter, Where(i));
        if (static_cast<int>(beats.size()) != meter.Beats())
            Fail(Where(i), "chords for " + std::to_string(beats.size()) + " beats instead of " +
                               std::to_string(meter.Beats()));
        for (std::size_t b = 0; b < beats.size(); ++b) {
            if (beats[b] == ".")
                continue;
            const Chord chord = ParseChord(beats[b], Where(i));
            cursor.MoveTo(i, static_cast<int>(b), stream);
            stream.insert(stream.end(),
                          {static_cast<std::uint8_t>(0xD0 | chord.Root),
                           static_cast<std::uint8_t>(chord.Type | (chord.Early ? 0x40 : 0))});
            if (chord.Bass)
                stream.insert(stream.end(), {static_cast<std::uint8_t>(0xE0 | *chord.Bass), 0x00});
        }
    }
    return stream;
}

// Stream 3: the tempo changes.
Bytes TempoStream()
{
    Bytes stream;
    BeatCursor cursor;
    for (const TempoChange& change : kTempoChanges) {
        const auto measure = static_cast<std::size_t>(change.Measure - 1);
        if (measure >= kSong.size() || change.Offset == 0 || change.Offset < -128 ||
            change.Offset > 127 || change.Ramp < 0 || change.Ramp > 255 ||
            kTempo + change.Offset < 1 || kTempo + change.Offset > 254)
            Fail(Where(measure), "tempo change out of range");
        cursor.MoveTo(measure, change.Beat - 1, stream);
        stream.insert(stream.end(), {0xF6, 0x00, static_cast<std::uint8_t>(change.Offset + 128),
                                     static_cast<std::uint8_t>(change.Ramp)});
    }
    return stream;
}

Bytes RecordedTrack(const std::vector<const char*>& bars, const std::vector<PlayedMeasure>& song,
                    const std::string& name)
{
    if (bars.size() != song.size())
        Fail(name,
             std::to_string(bars.size()) + " bars, the song plays " + std::to_string(song.size()));
    PhraseWriter writer(80);
    for (std::size_t b = 0; b < bars.size(); ++b)
        writer.Bar(bars[b], song[b].Time.Ticks(), name + " bar " + std::to_string(b + 1));
    return writer.Finish();
}

std::string HexByte(int value)
{
    const char* digits = "0123456789ABCDEF";
    return {digits[(value >> 4) & 0xF], digits[value & 0xF]};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo DIR\n");
        return 2;
    }
    try {
        const std::filesystem::path dir = argv[1];
        std::filesystem::create_directories(dir);

        for (int section = Intro; section <= User; ++section) {
            std::vector<Pattern> patterns;
            for (const PatternText& text : Library())
                if (text.Sect == section)
                    patterns.push_back(BuildPattern(text));
            WriteFile(dir / (std::string(kSectionNames[section]) + ".$LB"), LibraryFile(patterns));
        }

        const std::vector<PlayedMeasure> song = LayOut();

        Info info;
        info.SongName = "HOMEWARD";
        info.Programs = {AltoSax, Clarinet, 0, 0};
        info.Volumes = {104, 80, 0, 0};
        info.Pans = {8, 5, 8, 8};
        // Backing: comping, pad or arpeggio, bass, drums.
        info.BackingVolumes = {82, 70, 104, 112};
        info.BackingPans = {5, 11, 8, 8};
        info.TempoText = HexByte(kTempo);
        info.UserFlag = 0;
        info.StartPattern = kStartPattern;
        info.StartSection = kStartSection;

        const Bytes dump = Dump()
                               .Sequence(0, RecordedTrack(kMelody, song, "melody"))
                               .Sequence(1, RecordedTrack(kCounterMelody, song, "counter-melody"))
                               .Song(MeasureStream(), ChordStream(), TempoStream())
                               .Stream();
        WriteFile(dir / "DEMO.EX", ExchangeFile(info, dump, "TORVIN DEMO"));

        std::printf("%s: %zu song measures, %zu in playing order\n", (dir / "DEMO.EX").c_str(),
                    kSong.size(), song.size());
        for (std::size_t b = 0; b < song.size(); ++b) {
            const PlayedMeasure& m = song[b];
            std::printf("%3zu  song %2zu  %-6s %d.%d  %d/%d  %s\n", b + 1, m.SongIndex + 1,
                        kSectionNames[m.Sect], m.Number, m.Position, m.Time.Numerator,
                        m.Time.Denominator, kSong[m.SongIndex].Chords);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_demo: %s\n", error.what());
        return 1;
    }
    return 0;
}
