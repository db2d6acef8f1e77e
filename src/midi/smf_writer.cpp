// The track chunk of a Standard MIDI File ("MTrk", length, events, end of track).
#include "io/files.h"
#include "midi/byte_writer.h"
#include "midi/track.h"

#include <algorithm>
#include <queue>
#include <vector>

namespace torvin {

namespace {

// Data bytes of channel messages have seven bits; a larger stored value is written as the
// largest that fits rather than letting it pass for a status byte.
std::uint8_t DataByte(std::uint32_t value)
{
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(value, 0x7F));
}

constexpr std::int32_t kLargestTempo = 0xFFFFFF; // what three bytes hold

std::uint32_t Delta(std::int64_t ticks)
{
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ticks, 0, 0x0FFFFFFF));
}

} // namespace

void TTrack::WriteSmf(std::int32_t startTime, ByteSink& out)
{
    ByteWriter chunk;
    chunk.PutTag("MTrk");
    chunk.PutU32BE(0); // patched below

    std::uint8_t channel = 0;
    // Time carried past events that write nothing can add up beyond 32 bits; a delta holds at
    // most 28 bits, so it is written as the largest one.
    std::int64_t pendingTime = startTime;
    std::uint8_t lastStatus = 0; // 0: none, so the next channel message carries its status

    auto putChannelStatus = [&](std::uint8_t kindStatus) __attribute__((always_inline))
    {
        chunk.PutVarLen(Delta(pendingTime));
        pendingTime = 0;
        const auto status = static_cast<std::uint8_t>(kindStatus | channel);
        if (status != lastStatus)
            chunk.PutU8(status);
        lastStatus = status;
    };
    auto putMeta = [&](std::uint8_t type) {
        chunk.PutVarLen(Delta(pendingTime));
        pendingTime = 0;
        lastStatus = 0;
        chunk.PutU8(0xFF);
        chunk.PutU8(type);
    };

    // Note-offs not linked in yet, earliest first; of those at one time the latest made first.
    // Each goes in right before the first event at or after its time, which is where a walk
    // from its note would put it, without that walk.
    struct NoteOff
    {
        std::int64_t Time;
        std::uint64_t Made;
        std::uint8_t Key;
    };
    auto later = [](const NoteOff& a, const NoteOff& b) {
        return a.Time > b.Time || (a.Time == b.Time && a.Made < b.Made);
    };
    std::priority_queue<NoteOff, std::vector<NoteOff>, decltype(later)> noteOffs(later);
    std::uint64_t made = 0;
    std::int64_t absTime = 0;

    for (TEvent* e = Head; e != Tail;) {
        pendingTime += e->Time;
        absTime += e->Time;
        switch (e->Kind) {
        case ek_Channel:
            // Four bits: a channel outside 1 to 16 still gives a status of the same kind.
            channel =
                static_cast<std::uint8_t>((static_cast<TChannelEvent&>(*e).Channel - 1) & 0x0F);
            break;
        case ek_Note:
        case ek_NoteOn: {
            auto& note = static_cast<TNoteEvent&>(*e);
            if (e->Kind == ek_Note) {
                // A note of velocity 0 is not played; its time goes on to the next event.
                if (note.Velocity == 0)
                    break;
                note.Kind = ek_NoteOn;
                noteOffs.push(
                    {absTime + (note.Duration > 0 ? note.Duration : 0), made++, note.Key});
            }
            putChannelStatus(0x90);
            chunk.PutU8(DataByte(note.Key));
            chunk.PutU8(DataByte(note.Velocity));
            break;
        }
        case ek_NoteOff:
            putChannelStatus(0x90);
            chunk.PutU8(DataByte(static_cast<TNoteOffEvent&>(*e).Key));
            chunk.PutU8(0);
            break;
        case ek_Control: {
            const auto& control = static_cast<TControlEvent&>(*e);
            putChannelStatus(0xB0);
            chunk.PutU8(DataByte(control.Controller));
            chunk.PutU8(DataByte(control.Value));
            break;
        }
        case ek_Program:
            putChannelStatus(0xC0);
            chunk.PutU8(DataByte(static_cast<TProgramEvent&>(*e).Program));
            break;
        case ek_PitchBend: {
            const std::uint16_t bend = static_cast<TPitchBendEvent&>(*e).Bend;
            putChannelStatus(0xE0);
            chunk.PutU8(DataByte(bend & 0xFFu));
            chunk.PutU8(DataByte(static_cast<std::uint32_t>(bend >> 8)));
            break;
        }
        case ek_Text: {
            const auto& text = static_cast<TTextEvent&>(*e);
            const std::string_view chars = std::string_view(text.Text).substr(0, text.TextLength);
            putMeta(0x01);
            chunk.PutVarLen(static_cast<std::uint32_t>(chars.size()));
            chunk.PutChars(chars);
            break;
        }
        case ek_Tempo: {
            const std::int32_t tempo = static_cast<TTempoEvent&>(*e).MicrosecondsPerQuarter;
            putMeta(0x51);
            chunk.PutU8(0x03);
            chunk.PutU24BE(static_cast<std::uint32_t>(std::clamp(tempo, 0, kLargestTempo)));
            break;
        }
        case ek_TimeSignature: {
            const auto& signature = static_cast<TTimeSignatureEvent&>(*e);
            putMeta(0x58);
            chunk.PutU8(0x04);
            chunk.PutU8(signature.Numerator);
            chunk.PutU8(signature.DenominatorPower);
            chunk.PutU8(signature.ClocksPerClick);
            chunk.PutU8(signature.ThirtySecondsPerQuarter);
            break;
        }
        default: // head, track number, sub-track: their time goes on to the next event
            break;
        }

        TEvent* next = e->Next;
        if (!noteOffs.empty() && (next == Tail || noteOffs.top().Time <= absTime + next->Time)) {
            const NoteOff due = noteOffs.top();
            noteOffs.pop();
            auto* off = new TNoteOffEvent(static_cast<std::int32_t>(due.Time - absTime), due.Key);
            off->Prev = e;
            off->Next = next;
            e->Next = off;
            next->Prev = off;
            // The end sentinel can lie before the note-off; it then moves up to it.
            next->Time = std::max(next->Time - off->Time, 0);
            next = off;
        }
        e = next;
    }

    // The end of track follows the last event at once: neither time left over from events
    // that wrote nothing nor the end sentinel's own delta is written.
    chunk.PutU8(0x00);
    chunk.PutU8(0xFF);
    chunk.PutU8(0x2F);
    chunk.PutU8(0x00);
    chunk.PatchU32BE(4, static_cast<std::uint32_t>(chunk.Size() - 8));
    out.Write(chunk.Bytes());
}

} // namespace torvin
