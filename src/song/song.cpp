#include "song/song.h"

#include "io/files.h"
#include "song/section.h"

#include <algorithm>

namespace torvin {

namespace {

constexpr std::uint8_t kEndingSection = SectionByte(Section::Ending);
constexpr std::uint8_t kUserSection = SectionByte(Section::User);
// Stream 1 may still name the measure after the song's last one: its end mark and repeat
// marks lie there.
constexpr int kMarkMeasures = kMaxMeasures + 1;

// Stream 1 items (code, operand); codes from 0xC0 not named here advance the cursor.
constexpr std::uint8_t kSetSection = 0xF3;
constexpr std::uint8_t kSetPattern = 0xF4;
constexpr std::uint8_t kSetUserPattern = 0xF5;
constexpr std::uint8_t kSetTimeSignature = 0xF7;
constexpr std::uint8_t kRepeatMark = 0xF9;
constexpr std::uint8_t kRepeatStart = 0x00; // operand of 0xF9; any other but 0x7F ends a repeat
constexpr std::uint8_t kEndOfSong = 0x7F;
constexpr std::uint8_t kFirstMeasureCode = 0xC0; // smaller codes are ignored
// Streams 2 and 3.
constexpr std::uint8_t kBeatAdvance = 0x80; // high nibble
constexpr std::uint8_t kChordRoot = 0xD0;   // high nibble
constexpr std::uint8_t kOnBass = 0xE0;      // high nibble
constexpr std::uint8_t kTempoChange = 0xF6;

void SetTimeSignature(TMeasureHeader& header, int numerator, int denominator)
{
    header.Numerator = static_cast<std::uint8_t>(numerator);
    header.Denominator = static_cast<std::uint8_t>(denominator);
    header.Beats = BeatsOf(numerator, denominator);
    header.Eighths = EighthsOf(numerator, denominator);
}

int Distance(std::uint8_t code, std::uint8_t operand)
{
    return (code & 0x0F) * 128 + (operand & 0x7F);
}

// Moves the cursor of a chord or tempo stream n beats on, counting each measure with its own
// beats; a move that ends on a bar line lands on beat 1 of the next measure. False when the
// cursor leaves the song. The cursor's measure must be one of the song's.
bool AdvanceBeats(const TMeasureList& song, int& measure, int& beat, int n)
{
    int rest = beat + n - song.Measure(measure).Header.Beats;
    while (rest > 0) {
        if (++measure > song.Count())
            return false;
        rest -= song.Measure(measure).Header.Beats;
    }
    beat = song.Measure(measure).Header.Beats + rest;
    return true;
}

bool HasSlot(int beat)
{
    return beat >= 1 && beat <= kBeatsWithSlots;
}

// Reads the items of a chord or tempo stream, moving the beat cursor on its advances, and hands
// every other item to apply(code, operand, measure, beat). Items after the song's last measure
// have nowhere to go: the rest of the stream is left unread.
template <typename Apply>
void ReadBeatStream(ByteReader& stream, const TMeasureList& song, Apply apply)
{
    int m = 1;
    int b = 1;
    while (m <= song.Count() && !stream.AtEnd()) {
        const std::uint8_t code = stream.ReadByte();
        const std::uint8_t operand = stream.ReadByte();
        if ((code & 0xF0) == kBeatAdvance) {
            if (!AdvanceBeats(song, m, b, Distance(code, operand)))
                break;
            continue;
        }
        apply(code, operand, m, b);
    }
}

} // namespace

TSong::TSong(const SongStreams& streams, const SongStart& start, PatternHeaderSource& library)
{
    ReadMeasureStream(streams.Measures, start);
    FillMeasures(start, library);
    ReadChordStream(streams.Chords);
    ReadTempoStream(streams.Tempos, start.Tempo);
}

void TSong::ReadMeasureStream(ByteReader* stream, const SongStart& start)
{
    Repeats.assign(kMarkMeasures + 1, TRepeatMark{});
    InsertBlank(1, 1);
    TMeasureHeader& first = Measure(1).Header;
    first.Pattern = start.Pattern;
    first.Section = start.UserFlag != 0 ? kUserSection : start.Section;
    if (!stream)
        return;

    // Only the first kMaxMeasures measures are kept; the measure after them may still carry the
    // end mark and a repeat end. The cursor stops one measure further: where exactly does not
    // matter there, as the song is cut in any case.
    int c = 1;
    int latestStart = 0;
    while (!stream->AtEnd()) {
        const std::uint8_t code = stream->ReadByte();
        const std::uint8_t operand = stream->ReadByte();
        if (code == kRepeatMark && operand == kEndOfSong) {
            EndSeen = true;
            if (c - 1 > kMaxMeasures)
                Cut = true;
            Shorten(c - 1);
            return;
        }
        if (code == kRepeatMark && c <= kMarkMeasures) {
            if (operand == kRepeatStart) {
                Repeats[static_cast<std::size_t>(c)].StartPosition = 0;
                latestStart = c;
            } else if (latestStart > 0) {
                // A repeat end always refers to the latest repeat start.
                TRepeatMark& mark = Repeats[static_cast<std::size_t>(c)];
                mark.StartMeasure = latestStart;
                mark.RepeatCount = operand;
            }
            continue;
        }
        if (c > kMaxMeasures) {
            Cut = true;
            continue;
        }
        c = ApplyMeasureItem(code, operand, c);
    }
    // Without an end mark the measure under the cursor is the song's last one.
    if (c > kMaxMeasures)
        Cut = true;
}

int TSong::ApplyMeasureItem(std::uint8_t code, std::uint8_t operand, int c)
{
    if (code < kFirstMeasureCode)
        return c;
    TMeasureHeader& header = Measure(c).Header;
    switch (code) {
    case kSetSection:
        if (header.Section != kUserSection)
            header.Section = operand;
        header.Position = 0;
        return c;
    case kSetPattern:
        header.Pattern = operand;
        header.Position = 0;
        return c;
    case kSetUserPattern:
        header.Section = kUserSection;
        header.Pattern = operand;
        header.Position = 0;
        return c;
    case kSetTimeSignature:
        // Low bits 0 give no denominator: such a byte is ignored.
        if ((operand & 7) != 0)
            SetTimeSignature(header, ((operand >> 3) & 0x0F) + 1, 16 / (operand & 7));
        return c;
    default: {
        const int n = Distance(code, operand);
        InsertBlank(c + 1, n);
        return std::min(c + n, kMarkMeasures + 1);
    }
    }
}

void TSong::FillMeasures(const SongStart& start, PatternHeaderSource& library)
{
    current_.Pattern = start.Pattern;
    current_.Section = start.UserFlag != 0 ? kUserSection : start.Section;
    const PatternHeader header = HeaderOrDefault(library, current_.Section, current_.Pattern);
    SetTimeSignature(current_, header.Numerator, header.Denominator);
    patternLast_ = header.LastMeasure;

    // The Ending rule may move the song's end while the measures are filled. Measures beyond a
    // shortened end stay in the list until the end, so that a later lengthening finds them.
    int count = Count();
    for (int i = 1; i <= count; ++i) {
        if (i > Count())
            InsertBlank(i, 1);
        FillMeasure(i, count, library);
    }
    Shorten(count);
}

void TSong::FillMeasure(int i, int& count, PatternHeaderSource& library)
{
    TMeasureHeader& header = Measure(i).Header;
    if (header.Pattern == kUnset && header.Section == kUnset) {
        if (header.Numerator == 0) {
            header.Numerator = current_.Numerator;
            header.Denominator = current_.Denominator;
            header.Beats = current_.Beats;
            header.Eighths = current_.Eighths;
        }
        return;
    }
    header.Position = 0;
    if (header.Pattern != kUnset)
        current_.Pattern = header.Pattern;
    if (header.Section != kUnset)
        current_.Section = header.Section;
    // A measure with a time signature of its own leaves the pattern's length as it was.
    if (header.Numerator == 0) {
        const PatternHeader pattern = HeaderOrDefault(library, current_.Section, current_.Pattern);
        SetTimeSignature(header, pattern.Numerator, pattern.Denominator);
        patternLast_ = pattern.LastMeasure;
    }
    // Without an end mark, the song ends with the last measure of its Ending pattern.
    if (header.Section == kEndingSection && !EndSeen) {
        count = i + patternLast_;
        if (count > kMaxMeasures) {
            count = kMaxMeasures;
            Cut = true;
        }
    }
}

void TSong::ReadChordStream(ByteReader* stream)
{
    if (!stream)
        return;
    ReadBeatStream(*stream, *this, [this](std::uint8_t code, std::uint8_t operand, int m, int b) {
        if (!HasSlot(b))
            return;
        TChordSlot& slot = Measure(m).Chord(2 * b - 1);
        if ((code & 0xF0) == kChordRoot) {
            slot.Root = code & 0x0F;
            slot.ChordType = operand & 0x3F;
            if ((operand & 0x40) != 0)
                slot.Anticipate = 1;
        } else if ((code & 0xF0) == kOnBass) {
            slot.OnBass = code & 0x0F;
        }
    });
}

void TSong::ReadTempoStream(ByteReader* stream, std::uint8_t initialTempo)
{
    if (Count() >= 1)
        Measure(1).TempoSlot(1).Tempo = initialTempo;
    if (!stream)
        return;
    ReadBeatStream(*stream, *this,
                   [this, stream](std::uint8_t code, std::uint8_t operand, int m, int b) {
                       if (code != kTempoChange)
                           return;
                       // A tempo change carries two more bytes, read whatever it applies to.
                       const std::uint8_t value = stream->ReadByte();
                       const std::uint8_t ramp = stream->ReadByte();
                       if (!HasSlot(b) || operand > 1)
                           return;
                       TTempoSlot& slot = Measure(m).TempoSlot(2 * b - 1);
                       slot.Offset = static_cast<std::int16_t>(operand == 0 ? value - 128 : value);
                       slot.RampBeats = ramp;
                   });
}

} // namespace torvin
