// The track chunk of a Standard MIDI File ("MTrk", length, events, end of track).
#include "io/files.h"
#include "midi/byte_writer.h"
#include "midi/track.h"

#include <algorithm>
#include <array>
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

// Writes the events of one chunk, one at a time, with running status.
class ChunkWriter
{
public:
    // Builds the chunk in bytes, emptied first; what it held before is lost, its room kept.
    explicit ChunkWriter(ByteWriter& bytes) : chunk_(bytes)
    {
        chunk_.Clear();
        chunk_.PutTag("MTrk");
        chunk_.PutU32BE(0); // patched by Finish
    }

    // Time passes by every event, written or not.
    void Pass(std::int64_t ticks) { pendingTime_ += ticks; }

    [[gnu::always_inline]] void Write(const TEvent& e)
    {
        switch (e.Kind) {
        case ek_Channel:
            // Four bits: a channel outside 1 to 16 still gives a status of the same kind.
            channel_ = static_cast<std::uint8_t>(
                (static_cast<const TChannelEvent&>(e).Channel - 1) & 0x0F);
            break;
        case ek_NoteOn:
            NoteOn(static_cast<const TNoteEvent&>(e));
            break;
        case ek_NoteOff:
            NoteOff(static_cast<const TNoteOffEvent&>(e).Key);
            break;
        case ek_Control: {
            const auto& control = static_cast<const TControlEvent&>(e);
            ChannelMessage(0xB0, DataByte(control.Controller), DataByte(control.Value));
            break;
        }
        case ek_Program: {
            std::uint8_t* at = ChannelStatus(0xC0);
            *at++ = DataByte(static_cast<const TProgramEvent&>(e).Program);
            chunk_.Commit(at);
            break;
        }
        case ek_PitchBend: {
            const std::uint16_t bend = static_cast<const TPitchBendEvent&>(e).Bend;
            ChannelMessage(0xE0, DataByte(bend & 0xFFu),
                           DataByte(static_cast<std::uint32_t>(bend >> 8)));
            break;
        }
        case ek_Text:
        case ek_TrackName:
        case ek_Marker: {
            const auto& text = static_cast<const TTextEvent&>(e);
            const std::string_view chars = std::string_view(text.Text).substr(0, text.TextLength);
            Meta(static_cast<std::uint8_t>(e.Kind >> 8));
            chunk_.PutVarLen(static_cast<std::uint32_t>(chars.size()));
            chunk_.PutChars(chars);
            break;
        }
        case ek_Tempo: {
            const std::int32_t tempo = static_cast<const TTempoEvent&>(e).MicrosecondsPerQuarter;
            Meta(0x51);
            chunk_.PutU8(0x03);
            chunk_.PutU24BE(static_cast<std::uint32_t>(std::clamp(tempo, 0, kLargestTempo)));
            break;
        }
        case ek_TimeSignature: {
            const auto& signature = static_cast<const TTimeSignatureEvent&>(e);
            Meta(0x58);
            chunk_.PutU8(0x04);
            chunk_.PutU8(signature.Numerator);
            chunk_.PutU8(signature.DenominatorPower);
            chunk_.PutU8(signature.ClocksPerClick);
            chunk_.PutU8(signature.ThirtySecondsPerQuarter);
            break;
        }
        default: // head, track number, sub-track, unsplit note: their time goes on
            break;
        }
    }

    [[gnu::always_inline]] void NoteOn(const TNoteEvent& note)
    {
        ChannelMessage(0x90, DataByte(note.Key), DataByte(note.Velocity));
    }
    [[gnu::always_inline]] void NoteOff(std::uint8_t key)
    {
        ChannelMessage(0x90, DataByte(key), 0);
    }

    // The end of track follows the last event at once: neither time left over from events
    // that wrote nothing nor the end sentinel's own delta is written.
    void Finish(ByteSink& out)
    {
        chunk_.PutU8(0x00);
        chunk_.PutU8(0xFF);
        chunk_.PutU8(0x2F);
        chunk_.PutU8(0x00);
        chunk_.PatchU32BE(4, static_cast<std::uint32_t>(chunk_.Size() - 8));
        out.Write(chunk_.Bytes());
    }

private:
    // Time carried past events that write nothing can add up beyond 32 bits; a delta holds at
    // most 28 bits, so it is written as the largest one.
    [[gnu::always_inline]] void PutDelta() { chunk_.Commit(PutDeltaAt(chunk_.Room(4))); }
    [[gnu::always_inline]] std::uint8_t* PutDeltaAt(std::uint8_t* at)
    {
        const std::int64_t delta = pendingTime_;
        pendingTime_ = 0;
        if (static_cast<std::uint64_t>(delta) < 0x80) { // most deltas: one byte
            *at = static_cast<std::uint8_t>(delta);
            return at + 1;
        }
        return PutVarLenAt(
            at, static_cast<std::uint32_t>(std::clamp<std::int64_t>(delta, 0, 0x0FFFFFFF)));
    }
    // The delta and, unless running status carries it, the status of a channel message; returns
    // where its data bytes go, with room for them.
    [[gnu::always_inline]] std::uint8_t* ChannelStatus(std::uint8_t kindStatus)
    {
        std::uint8_t* at = PutDeltaAt(chunk_.Room(8));
        const auto status = static_cast<std::uint8_t>(kindStatus | channel_);
        if (status != lastStatus_)
            *at++ = status;
        lastStatus_ = status;
        return at;
    }
    // A channel message with two data bytes.
    [[gnu::always_inline]] void ChannelMessage(std::uint8_t kindStatus, std::uint8_t first,
                                               std::uint8_t second)
    {
        std::uint8_t* at = ChannelStatus(kindStatus);
        *at++ = first;
        *at++ = second;
        chunk_.Commit(at);
    }
    void Meta(std::uint8_t type)
    {
        PutDelta();
        lastStatus_ = 0;
        chunk_.PutU8(0xFF);
        chunk_.PutU8(type);
    }

    ByteWriter& chunk_;
    std::uint8_t channel_ = 0;
    std::int64_t pendingTime_ = 0;
    std::uint8_t lastStatus_ = 0; // 0: none, so the next channel message carries its status
};

// Note-offs not linked in yet, earliest first; of those at one time the latest made first.
// Each goes in right before the first event at or after its time, which is where a walk from
// its note would put it, without that walk.
//
// A track holds few notes at a time (most often none to three), so the note-offs wait in order
// in a small array: a new one walks back from the end to its place, the next due is the first.
// While more than kSmall wait at once, they wait in a binary heap instead, so that no track
// costs more than log n a note. Many notes sounding at once mostly end at one time (a chord, or
// notes cut at a chord change): the latest note-offs of one time wait beside the heap in a run,
// the last made on top, and go into the heap only when a note-off of another time comes. The
// heap holds only note-offs made before the run's, so at equal times the run's go first.
class NoteOffSchedule
{
public:
    [[gnu::always_inline]] void Add(std::int64_t time, std::uint8_t key)
    {
        const NoteOff off{time, made_++, key};
        if (!inHeap_ && count_ < kSmall) {
            // At equal times the one made last goes first: it walks back past them.
            std::size_t at = count_++;
            for (; at > 0 && small_[at - 1].Time >= time; --at)
                small_[at] = small_[at - 1];
            small_[at] = off;
            return;
        }
        AddToHeap(off);
    }
    // The next note-off when it lies at or before time.
    bool DueBy(std::int64_t time) const { return !Empty() && NextTime() <= time; }
    bool Empty() const { return inHeap_ ? false : count_ == 0; }
    std::int64_t NextTime() const { return inHeap_ ? HeapNextTime() : small_[0].Time; }
    [[gnu::always_inline]] std::uint8_t TakeKey()
    {
        if (inHeap_)
            return TakeKeyFromHeap();
        const std::uint8_t key = small_[0].Key;
        --count_;
        for (std::size_t i = 0; i < count_; ++i)
            small_[i] = small_[i + 1];
        return key;
    }

private:
    static constexpr std::size_t kSmall = 8;

    // Sixteen bytes: a track holds far fewer than 2^32 notes.
    struct NoteOff
    {
        std::int64_t Time;
        std::uint32_t Made;
        std::uint8_t Key;
    };
    struct Later
    {
        bool operator()(const NoteOff& a, const NoteOff& b) const
        {
            return a.Time > b.Time || (a.Time == b.Time && a.Made < b.Made);
        }
    };

    [[gnu::noinline]] void AddToHeap(const NoteOff& off)
    {
        if (!inHeap_) {
            heap_.assign(small_.begin(), small_.end());
            std::make_heap(heap_.begin(), heap_.end(), Later{});
            count_ = 0;
            inHeap_ = true;
        }
        if (!run_.empty() && run_.back().Time != off.Time) {
            for (const NoteOff& waiting : run_) {
                heap_.push_back(waiting);
                std::push_heap(heap_.begin(), heap_.end(), Later{});
            }
            run_.clear();
        }
        run_.push_back(off);
    }
    bool RunFirst() const
    {
        return !run_.empty() && (heap_.empty() || run_.back().Time <= heap_.front().Time);
    }
    std::int64_t HeapNextTime() const { return RunFirst() ? run_.back().Time : heap_.front().Time; }
    [[gnu::noinline]] std::uint8_t TakeKeyFromHeap()
    {
        std::uint8_t key = 0;
        if (RunFirst()) {
            key = run_.back().Key;
            run_.pop_back();
        } else {
            key = heap_.front().Key;
            std::pop_heap(heap_.begin(), heap_.end(), Later{});
            heap_.pop_back();
        }
        inHeap_ = !heap_.empty() || !run_.empty();
        return key;
    }

    std::array<NoteOff, kSmall> small_; // the first count_, in order, while not inHeap_
    std::size_t count_ = 0;
    std::vector<NoteOff> heap_; // while inHeap_
    std::vector<NoteOff> run_;  // while inHeap_: the latest, all of one time, made in order
    // Whether the heap or the run holds any, kept as a byte of its own: testing it in the track
    // walk costs less than comparing the ends of both (about 1 % of the dense song's
    // instructions).
    bool inHeap_ = false;
    std::uint32_t made_ = 0;
};

} // namespace

void TTrack::WriteSmf(std::int32_t startTime, ByteSink& out)
{
    ByteWriter bytes;
    ChunkWriter chunk(bytes);
    chunk.Pass(startTime);
    NoteOffSchedule noteOffs;
    std::int64_t absTime = 0;

    std::uint64_t visits = 0;
    for (TEvent* e = Head; e != Tail; ++visits) {
        chunk.Pass(e->Time);
        absTime += e->Time;
        if (e->Kind == ek_Note) {
            auto& note = static_cast<TNoteEvent&>(*e);
            // A note of velocity 0 is not played; its time goes on to the next event.
            if (note.Velocity != 0) {
                note.Kind = ek_NoteOn;
                noteOffs.Add(absTime + std::max(note.Duration, 0), note.Key);
            }
        }
        chunk.Write(*e);

        TEvent* next = e->Next;
        if (next == Tail ? !noteOffs.Empty() : noteOffs.DueBy(absTime + next->Time)) {
            const std::int64_t offTime = noteOffs.NextTime();
            auto noteOff = std::make_unique<TNoteOffEvent>(
                static_cast<std::int32_t>(offTime - absTime), noteOffs.TakeKey());
            const std::int32_t offDelta = noteOff->Time;
            // The end sentinel can lie before the note-off; it then moves up to it.
            next->Time = std::max(next->Time - offDelta, 0);
            next = LinkBefore(*next, std::move(noteOff));
        }
        e = next;
    }
    CountTrackVisits(visits);
    chunk.Finish(out);
}

void TTrack::WriteSmfKeepingNotes(std::int32_t startTime, ByteSink& out, ByteWriter& scratch) const
{
    // WriteSmf's walk, with each note-off written where WriteSmf links it: before the next
    // event, whose delta then starts at the note-off.
    ChunkWriter chunk(scratch);
    chunk.Pass(startTime);
    NoteOffSchedule noteOffs;
    std::int64_t absTime = 0;

    const TEvent* e = Head;
    std::int32_t delta = Head->Time;
    std::uint64_t visits = 0;
    for (; e != Tail; ++visits) {
        chunk.Pass(delta);
        absTime += delta;
        if (e->Kind == ek_Note) {
            const auto& note = static_cast<const TNoteEvent&>(*e);
            if (note.Velocity != 0) {
                noteOffs.Add(absTime + std::max(note.Duration, 0), note.Key);
                chunk.NoteOn(note);
            }
        } else {
            chunk.Write(*e);
        }

        const TEvent* next = e->Next;
        std::int32_t nextDelta = next->Time;
        while (next == Tail ? !noteOffs.Empty() : noteOffs.DueBy(absTime + nextDelta)) {
            const auto offDelta = static_cast<std::int32_t>(noteOffs.NextTime() - absTime);
            nextDelta = std::max(nextDelta - offDelta, 0);
            chunk.Pass(offDelta);
            absTime += offDelta;
            chunk.NoteOff(noteOffs.TakeKey());
        }
        e = next;
        delta = nextDelta;
    }
    CountTrackVisits(visits);
    chunk.Finish(out);
}

} // namespace torvin
