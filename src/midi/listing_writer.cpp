// The listing body of a track: one line per event with its absolute time, "@END" and an
// empty line. Lines end with CR LF.
#include "io/files.h"
#include "midi/chord.h"
#include "midi/track.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace torvin {

namespace {

constexpr char kDigitPairs[] = "00010203040506070809101112131415161718192021222324"
                               "25262728293031323334353637383940414243444546474849"
                               "50515253545556575859606162636465666768697071727374"
                               "75767778798081828384858687888990919293949596979899";

// The decimal digits of magnitude, written backwards so that they end right before end;
// returns where they start. Two digits at a time: times and values make up most of the listing.
[[gnu::always_inline]] constexpr char* DigitsBefore(char* end, std::uint64_t magnitude)
{
    char* begin = end;
    while (magnitude >= 100) {
        const std::size_t pair = 2 * static_cast<std::size_t>(magnitude % 100);
        magnitude /= 100;
        *--begin = kDigitPairs[pair + 1];
        *--begin = kDigitPairs[pair];
    }
    if (magnitude >= 10) {
        const std::size_t pair = 2 * static_cast<std::size_t>(magnitude);
        *--begin = kDigitPairs[pair + 1];
        *--begin = kDigitPairs[pair];
    } else {
        *--begin = static_cast<char>('0' + magnitude);
    }
    return begin;
}

// DigitsBefore for any value, a minus sign before those of a negative one (at most 20
// characters).
[[gnu::always_inline]] inline char* SignedDigitsBefore(char* end, std::int64_t value)
{
    const std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char* begin = DigitsBefore(end, magnitude);
    if (value < 0)
        *--begin = '-';
    return begin;
}

// value padded on the left to width, or in full when wider; written at `at`, returns the end.
// Needs room for 24 bytes at `at`.
[[gnu::noinline]] char* WideColumn(char* at, std::int64_t value, std::size_t width)
{
    char digits[24];
    char* const end = digits + sizeof digits;
    const char* const begin = SignedDigitsBefore(end, value);
    const auto length = static_cast<std::size_t>(end - begin);
    if (length < width) {
        std::memset(at, ' ', width - length);
        at += width - length;
    }
    std::memcpy(at, begin, length);
    return at + length;
}

constexpr std::int64_t kTenTo[] = {1,       10,       100,       1000,       10000,      100000,
                                   1000000, 10000000, 100000000, 1000000000, 10000000000};

// The sixteen bytes Column<10> lays for every value below 256 (velocities, controllers and their
// values, programs, short durations): the value right-aligned in ten columns, six spaces after.
constexpr auto kSmallColumns = [] {
    std::array<std::array<char, 16>, 256> columns{};
    for (std::size_t value = 0; value < columns.size(); ++value) {
        columns[value].fill(' ');
        DigitsBefore(columns[value].data() + 10, value);
    }
    return columns;
}();

// The columns of the lines of numbers (notes, controls, programs, bends): value right-aligned
// in Width columns, written straight into the line. The sixteen spaces laid first may reach
// past the column; the next column or the line's end covers them, and the room of a line has
// space for them.
template <std::size_t Width>
[[gnu::always_inline]] inline char* Column(char* at, std::int64_t value)
{
    static_assert(Width >= 1 && Width <= 10);
    if constexpr (Width == 10) {
        if (static_cast<std::uint64_t>(value) < kSmallColumns.size()) {
            std::memcpy(at, kSmallColumns[static_cast<std::size_t>(value)].data(), 16);
            return at + Width;
        }
    }
    if (value < 0 || value >= kTenTo[Width]) [[unlikely]]
        return WideColumn(at, value, Width);
    std::memcpy(at, "                ", 16);
    char* const end = at + Width;
    DigitsBefore(end, static_cast<std::uint64_t>(value));
    return end;
}

// The time column of the lines of numbers: events often share their time (a chord's notes), and
// the next time mostly lies a few ticks later, so the last time's eight columns are kept, copied
// again while it lasts and counted up in place for a step of less than 100.
class TimeColumn
{
public:
    [[gnu::always_inline]] char* Write(char* at, std::int64_t time)
    {
        if (kept_) {
            const std::int64_t step = time - time_;
            if (step == 0 || (step > 0 && step < 100 && time_ >= 0 && CountUp(step, time))) {
                std::memcpy(at, columns_, 8);
                return at + 8;
            }
        }
        char* const end = Column<8>(at, time);
        // Only a time that fills its eight columns exactly is kept.
        kept_ = end == at + 8;
        if (kept_) {
            std::memcpy(columns_, at, 8);
            time_ = time;
        }
        return end;
    }

private:
    // The columns of time, from those of the kept time time - step (at least 0, so spaces and
    // digits only); false, with nothing changed, when time needs more than eight columns.
    [[gnu::always_inline]] bool CountUp(std::int64_t step, std::int64_t time)
    {
        // A space's low four bits are 0, as are those of the digit 0.
        std::int64_t low = (columns_[6] & 0x0F) * 10 + (columns_[7] & 0x0F) + step;
        if (low >= 100) [[unlikely]] {
            int carry = 5; // the column the carry goes into: past the nines
            while (carry >= 0 && columns_[carry] == '9')
                --carry;
            if (carry < 0)
                return false;
            columns_[carry] = columns_[carry] == ' ' ? '1' : static_cast<char>(columns_[carry] + 1);
            for (int c = carry + 1; c < 6; ++c)
                columns_[c] = '0';
            low -= 100;
        }
        columns_[6] = time < 10 ? ' ' : kDigitPairs[2 * low];
        columns_[7] = kDigitPairs[2 * low + 1];
        time_ = time;
        return true;
    }

    bool kept_ = false;
    std::int64_t time_ = 0;
    char columns_[8] = {};
};

// Every key's name right-aligned in its five columns (names have at most four characters),
// each padded to eight bytes so that it is copied whole.
const std::array<std::array<char, 8>, 256>& KeyColumns()
{
    static const std::array<std::array<char, 8>, 256> kColumns = [] {
        std::array<std::array<char, 8>, 256> columns{};
        for (std::size_t key = 0; key < columns.size(); ++key) {
            const std::string_view name = KeyName(static_cast<std::uint8_t>(key));
            columns[key].fill(' ');
            std::memcpy(columns[key].data() + 5 - name.size(), name.data(), name.size());
        }
        return columns;
    }();
    return kColumns;
}

// Lines are put together in a buffer that goes out whenever it is nearly full: the listing of
// a long track is the bulk of the output, so this is kept lean.
class ListingText
{
public:
    explicit ListingText(ByteSink& out) : out_(out) {}

    // Pads on the left up to width; a wider value is written in full.
    [[gnu::always_inline]] void Right(std::string_view value, std::size_t width)
    {
        if (value.size() < width)
            Pad(width - value.size());
        Put(value);
    }
    [[gnu::always_inline]] void Right(std::int64_t value, std::size_t width)
    {
        char digits[24];
        char* const end = digits + sizeof digits;
        const char* const begin = SignedDigitsBefore(end, value);
        Right(std::string_view(begin, static_cast<std::size_t>(end - begin)), width);
    }
    // Where a line of numbers goes: the caller writes its columns there (at most
    // kLineOfNumbers bytes, the spaces laid past the last column included) and hands the end to
    // EndOfNumbers.
    [[gnu::always_inline]] char* LineOfNumbers()
    {
        if (sizeof buffer_ - used_ < kLineOfNumbers)
            Flush();
        return buffer_ + used_;
    }
    [[gnu::always_inline]] void EndOfNumbers(const char* end)
    {
        used_ = static_cast<std::size_t>(end - buffer_);
    }
    void Put(std::string_view chars)
    {
        // Most pieces are a few characters: copied in place, without a call.
        if (chars.size() > 16 || chars.size() > sizeof buffer_ - used_) {
            PutLong(chars);
            return;
        }
        char* to = buffer_ + used_;
        for (char c : chars)
            *to++ = c;
        used_ += chars.size();
    }
    void EndLine()
    {
        Put("\r\n");
        if (used_ >= kFlushAt)
            Flush();
    }
    void Flush()
    {
        out_.WriteText(std::string_view(buffer_, used_));
        used_ = 0;
    }

private:
    [[gnu::noinline]] void PutLong(std::string_view chars)
    {
        if (chars.size() > sizeof buffer_ - used_)
            Flush();
        if (chars.size() > sizeof buffer_) {
            out_.WriteText(chars);
            return;
        }
        std::memcpy(buffer_ + used_, chars.data(), chars.size());
        used_ += chars.size();
    }
    void Pad(std::size_t count)
    {
        if (count > sizeof buffer_ - used_)
            Flush();
        if (count > sizeof buffer_) {
            out_.WriteText(std::string(count, ' '));
            return;
        }
        std::memset(buffer_ + used_, ' ', count);
        used_ += count;
    }

    // A piece of at least the file's own buffer size goes out without being copied again.
    static constexpr std::size_t kFlushAt = 64 * 1024;
    // Four columns of at most 24 bytes each and the spaces laid past the last one.
    static constexpr std::size_t kLineOfNumbers = 4 * 24 + 16;
    ByteSink& out_;
    char buffer_[kFlushAt + 4 * 1024];
    std::size_t used_ = 0;
};

// The line of one event at absTime; false for the kinds that have none.
bool ListEvent(ListingText& listing, TimeColumn& timeColumn, const TEvent& e, std::int64_t absTime)
{
    // Most lines are notes: they skip the search through the kinds.
    if (e.Kind == ek_Note) [[likely]] {
        const auto& note = static_cast<const TNoteEvent&>(e);
        char* at = listing.LineOfNumbers();
        at = timeColumn.Write(at, absTime);
        std::memcpy(at, KeyColumns()[note.Key].data(), 8);
        at = Column<10>(at + 5, note.Velocity);
        at = Column<10>(at, note.Duration);
        listing.EndOfNumbers(at);
        return true;
    }
    switch (e.Kind) {
    case ek_TrackNumber:
        listing.Put("@Mtrk ");
        listing.Right(static_cast<const TTrackNumberEvent&>(e).Number, 2);
        return true;
    case ek_Channel:
        listing.Right(absTime, 8);
        listing.Put(" @CH ");
        listing.Right(static_cast<const TChannelEvent&>(e).Channel, 10);
        return true;
    case ek_TimeSignature: {
        const auto& signature = static_cast<const TTimeSignatureEvent&>(e);
        // The denominator is kept in 8 bits.
        const int denominator =
            signature.DenominatorPower < 8 ? 1 << signature.DenominatorPower : 0;
        listing.Right(absTime, 8);
        listing.Put(" @BEAT  ");
        listing.Right(signature.Numerator, 0);
        listing.Put("/");
        listing.Right(denominator, 0);
        return true;
    }
    case ek_Tempo:
        listing.Right(absTime, 8);
        listing.Put(" @TEMPO ");
        listing.Right(
            BpmFromMicroseconds(static_cast<const TTempoEvent&>(e).MicrosecondsPerQuarter), 5);
        return true;
    case ek_Text:
        listing.Right(absTime, 8);
        listing.Put(" @TXT ");
        listing.Put(static_cast<const TTextEvent&>(e).Text);
        return true;
    case ek_TrackName:
        listing.Right(absTime, 8);
        listing.Put(" @NAME ");
        listing.Put(static_cast<const TTextEvent&>(e).Text);
        return true;
    case ek_Marker:
        listing.Right(absTime, 8);
        listing.Put(" @MARK ");
        listing.Put(static_cast<const TTextEvent&>(e).Text);
        return true;
    case ek_Control: {
        const auto& control = static_cast<const TControlEvent&>(e);
        char* at = listing.LineOfNumbers();
        at = timeColumn.Write(at, absTime);
        std::memcpy(at, " CONT", 5);
        at = Column<10>(at + 5, control.Controller);
        at = Column<10>(at, control.Value);
        listing.EndOfNumbers(at);
        return true;
    }
    case ek_Program: {
        char* at = listing.LineOfNumbers();
        at = timeColumn.Write(at, absTime);
        std::memcpy(at, " PROG", 5);
        at = Column<10>(at + 5, static_cast<const TProgramEvent&>(e).Program);
        listing.EndOfNumbers(at);
        return true;
    }
    case ek_PitchBend: {
        // Centre 0; (high byte - 64) * 128 for bends whose low byte is 0.
        const std::int32_t bend = static_cast<const TPitchBendEvent&>(e).Bend;
        char* at = listing.LineOfNumbers();
        at = timeColumn.Write(at, absTime);
        std::memcpy(at, "    ~", 5);
        at = Column<10>(at + 5, (bend - 16384) / 2);
        listing.EndOfNumbers(at);
        return true;
    }
    default: // head, note-on, note-off, sub-track: no line, but their time counts
        return false;
    }
}

} // namespace

void TTrack::WriteListing(std::int32_t startTime, ByteSink& out) const
{
    ListingText listing(out);
    TimeColumn timeColumn;
    // Absolute times are sums of 32-bit deltas and are listed in full.
    std::int64_t absTime = startTime;
    std::uint64_t visits = 0;
    for (const TEvent* e = Head; e != Tail; e = e->Next, ++visits) {
        absTime += e->Time;
        if (ListEvent(listing, timeColumn, *e, absTime))
            listing.EndLine();
    }
    CountTrackVisits(visits);
    listing.Put("@END");
    listing.EndLine();
    listing.EndLine();
    listing.Flush();
}

} // namespace torvin
