/*
 * Builds the track events that carry channel, program, tempo, text and similar data, and converts
 * tempo between beats per minute and microseconds per quarter. Each constructor passes its time to
 * TEvent, stores its own value and then sets Kind, the tag that code walking a track tests before
 * casting an event to its real type. Tempo and time signature values are converted on the way in,
 * so the events hold the converted form.
 */
#include "midi/event.h"

#include "midi/event_memory.h"

namespace torvin {

TTrackNumberEvent::TTrackNumberEvent(std::int32_t time, std::uint8_t number)
    : TEvent(time, 0), Number(number)
{
    Kind = ek_TrackNumber;
}

TChannelEvent::TChannelEvent(std::int32_t time, std::uint8_t channel)
    : TEvent(time, 0), Channel(channel)
{
    Kind = ek_Channel;
}

TNoteOffEvent::TNoteOffEvent(std::int32_t time, std::uint8_t key) : TEvent(time, 0), Key(key)
{
    Kind = ek_NoteOff;
}

TProgramEvent::TProgramEvent(std::int32_t time, std::uint8_t program)
    : TEvent(time, 0), Program(program)
{
    Kind = ek_Program;
}

TPitchBendEvent::TPitchBendEvent(std::int32_t time, std::uint16_t bend)
    : TEvent(time, 0), Bend(bend)
{
    Kind = ek_PitchBend;
}

TTempoEvent::TTempoEvent(std::int32_t time, std::uint8_t beatsPerMinute)
    : TEvent(time, 0), MicrosecondsPerQuarter(MicrosecondsFromBpm(beatsPerMinute))
{
    Kind = ek_Tempo;
}

namespace {

std::uint8_t DenominatorPowerOf(std::uint8_t denominator)
{
    // Halving rounds down, so 8 gives 3 and 6 gives 2 (6, 3, 1); 0 and 1 both give 0.
    std::uint8_t power = 0;
    while (denominator > 1) {
        denominator = static_cast<std::uint8_t>(denominator / 2);
        ++power;
    }
    return power;
}

} // namespace

// 255 for either of the last two arguments selects the default, 24 or 8; other values, 0 included,
// are stored unchanged.
TTimeSignatureEvent::TTimeSignatureEvent(std::int32_t time, std::uint8_t numerator,
                                         std::uint8_t denominator, std::uint8_t clocksPerClick,
                                         std::uint8_t thirtySecondsPerQuarter)
    : TEvent(time, 0), Numerator(numerator), DenominatorPower(DenominatorPowerOf(denominator)),
      ClocksPerClick(clocksPerClick == 255 ? std::uint8_t{24} : clocksPerClick),
      ThirtySecondsPerQuarter(thirtySecondsPerQuarter == 255 ? std::uint8_t{8}
                                                             : thirtySecondsPerQuarter)
{
    Kind = ek_TimeSignature;
}

// The cut to 255 bytes lets the length fit its byte. TextLength reads Text, so Text must be
// declared before it in the class.
TTextEvent::TTextEvent(std::int32_t time, std::string_view text, std::uint16_t kind)
    : TEvent(time, 0), Text(text.substr(0, 255)), TextLength(static_cast<std::uint8_t>(Text.size()))
{
    Kind = kind;
}

namespace {

// Halves away from zero, as std::lround rounds (without it, the program needs no maths
// library); for the quotients below, which lie within +-60,000,000.
std::int64_t RoundHalfAway(double x)
{
    const auto whole = static_cast<std::int64_t>(x); // towards zero
    // The remainder keeps the sign of x: -2.5 leaves -0.5 and gives -3.
    const double rest = x - static_cast<double>(whole);
    return rest >= 0.5 ? whole + 1 : rest <= -0.5 ? whole - 1 : whole;
}

} // namespace

std::int32_t MicrosecondsFromBpm(std::uint8_t beatsPerMinute)
{
    if (beatsPerMinute == 0)
        return 0;
    return static_cast<std::int32_t>(RoundHalfAway(60000000.0 / beatsPerMinute));
}

std::uint8_t BpmFromMicroseconds(std::int32_t microsecondsPerQuarter)
{
    if (microsecondsPerQuarter == 0)
        return 0;
    const std::int64_t bpm = RoundHalfAway(60000000.0 / microsecondsPerQuarter);
    // Keeps the low byte: 200000 microseconds make 300 beats, returned as 44.
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(bpm) & 0xFFu);
}

} // namespace torvin
