// The listing body of a track: one line per event with its absolute time, "@END" and an
// empty line. Lines end with CR LF.
#include "io/files.h"
#include "midi/chord.h"
#include "midi/track.h"

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

namespace torvin {

namespace {

// Lines are put together in a buffer that goes out whenever it is nearly full.
class ListingText
{
public:
    explicit ListingText(ByteSink& out) : out_(out) {}

    // Pads on the left up to width; a wider value is written in full.
    void Right(std::string_view value, std::size_t width)
    {
        const std::size_t pad = value.size() < width ? width - value.size() : 0;
        if (pad + value.size() > kSize - used_) {
            Flush();
            if (pad + value.size() > kSize) { // a text longer than the buffer
                out_.WriteText(std::string(pad, ' '));
                out_.WriteText(value);
                return;
            }
        }
        std::memset(buffer_ + used_, ' ', pad);
        std::memcpy(buffer_ + used_ + pad, value.data(), value.size());
        used_ += pad + value.size();
    }
    void Right(std::int64_t value, std::size_t width)
    {
        char digits[24];
        const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        Right(std::string_view(digits, static_cast<std::size_t>(end - digits)), width);
    }
    void Put(std::string_view chars) { Right(chars, 0); }
    void EndLine() { Put("\r\n"); }
    void Flush()
    {
        out_.WriteText(std::string_view(buffer_, used_));
        used_ = 0;
    }

private:
    static constexpr std::size_t kSize = 64 * 1024;
    ByteSink& out_;
    char buffer_[kSize];
    std::size_t used_ = 0;
};

// The line of one event at absTime; false for the kinds that have none.
bool ListEvent(ListingText& listing, const TEvent& e, std::int64_t absTime)
{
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
    case ek_Note: {
        const auto& note = static_cast<const TNoteEvent&>(e);
        listing.Right(absTime, 8);
        listing.Right(KeyName(note.Key), 5);
        listing.Right(note.Velocity, 10);
        listing.Right(note.Duration, 10);
        return true;
    }
    case ek_Control: {
        const auto& control = static_cast<const TControlEvent&>(e);
        listing.Right(absTime, 8);
        listing.Right("CONT", 5);
        listing.Right(control.Controller, 10);
        listing.Right(control.Value, 10);
        return true;
    }
    case ek_Program:
        listing.Right(absTime, 8);
        listing.Right("PROG", 5);
        listing.Right(static_cast<const TProgramEvent&>(e).Program, 10);
        return true;
    case ek_PitchBend: {
        // Centre 0; (high byte - 64) * 128 for bends whose low byte is 0.
        const std::int32_t bend = static_cast<const TPitchBendEvent&>(e).Bend;
        listing.Right(absTime, 8);
        listing.Right("~", 5);
        listing.Right((bend - 16384) / 2, 10);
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
    // Absolute times are sums of 32-bit deltas and are listed in full.
    std::int64_t absTime = startTime;
    for (const TEvent* e = Head; e != Tail; e = e->Next) {
        absTime += e->Time;
        if (ListEvent(listing, *e, absTime))
            listing.EndLine();
    }
    listing.Put("@END");
    listing.EndLine();
    listing.EndLine();
    listing.Flush();
}

} // namespace torvin
