#include "midi/track.h"

#include "io/console.h"

#include <utility>

namespace torvin {

namespace {

// Plain data with a constant initial value: no guard and no wrapper function around it.
thread_local TrackWork trackWork;

template <typename T> std::unique_ptr<TEvent> CopyOf(const TEvent& event)
{
    return std::make_unique<T>(static_cast<const T&>(event));
}

// CloneEvent for every kind but ek_Note.
[[gnu::noinline]] std::unique_ptr<TEvent> CloneOtherKind(const TEvent& event)
{
    switch (event.Kind) {
    case ek_SubTrack: {
        std::unique_ptr<TEvent> copy = static_cast<const TTrack&>(event).Clone();
        copy->Time = event.Time;
        return copy;
    }
    case ek_NoteOn:
        return CopyOf<TNoteEvent>(event);
    case ek_NoteOff:
        return CopyOf<TNoteOffEvent>(event);
    case ek_Control:
        return CopyOf<TControlEvent>(event);
    case ek_Program:
        return CopyOf<TProgramEvent>(event);
    case ek_PitchBend:
        return CopyOf<TPitchBendEvent>(event);
    case ek_Text:
    case ek_TrackName:
    case ek_Marker:
        return CopyOf<TTextEvent>(event);
    case ek_Tempo:
        return CopyOf<TTempoEvent>(event);
    case ek_TimeSignature:
        return CopyOf<TTimeSignatureEvent>(event);
    case ek_Channel:
        return CopyOf<TChannelEvent>(event);
    case ek_TrackNumber:
        return CopyOf<TTrackNumberEvent>(event);
    default: {
        auto copy = std::make_unique<TEvent>(event.Time, event.Duration);
        copy->Kind = event.Kind;
        return copy;
    }
    }
}

// A copy of one event with the same delta and nothing else changed; a sub-track is copied with
// its whole content. Most of what a track holds is notes: they are copied in place, without the
// search through the kinds, as a playing copies them by the thousand.
[[gnu::always_inline]] inline std::unique_ptr<TEvent> CloneEvent(const TEvent& event)
{
    if (event.Kind == ek_Note) [[likely]]
        return CopyOf<TNoteEvent>(event);
    return CloneOtherKind(event);
}

} // namespace

TrackWork TrackWorkOnThisThread()
{
    return trackWork;
}

void CountTrackVisits(std::uint64_t visits)
{
    trackWork.Visits += visits;
}

TTrack::TTrack(std::int32_t time) : TEvent(time, 0), Head(nullptr), Tail(nullptr)
{
    Kind = ek_SubTrack;
    auto head = std::make_unique<TEvent>(0, 0);
    auto tail = std::make_unique<TEvent>(0, 0);
    head->Kind = ek_TrackHead;
    tail->Kind = ek_EndOfTrack;
    head->Next = tail.get();
    tail->Prev = head.get();
    Head = head.release();
    Tail = tail.release();
}

TTrack::~TTrack()
{
    // Every event goes, so none needs unlinking from its neighbours first; a sub-track takes
    // its own content with it.
    for (TEvent* e = Head->Next; e != Tail;) {
        TEvent* next = e->Next;
        e->Next = nullptr;
        e->Prev = nullptr;
        delete e;
        e = next;
    }
    Head->Next = nullptr;
    Tail->Prev = nullptr;
    delete Head;
    delete Tail;
}

TEvent* TTrack::LinkBefore(TEvent& next, std::unique_ptr<TEvent> event)
{
    ++trackWork.Links;
    TEvent* e = event.release();
    TEvent* before = next.Prev;
    e->Prev = before;
    e->Next = &next;
    before->Next = e;
    next.Prev = e;
    return e;
}

void TTrack::Append(std::unique_ptr<TEvent> event)
{
    LinkBefore(*Tail, std::move(event));
}

void TTrack::SetNumber(std::int32_t deltaTime, std::uint8_t number)
{
    Append(std::make_unique<TTrackNumberEvent>(deltaTime, number));
}

void TTrack::SetChannel(std::int32_t deltaTime, std::uint8_t channel)
{
    Append(std::make_unique<TChannelEvent>(deltaTime, channel));
}

void TTrack::LinkAfter(TEvent& at, std::unique_ptr<TEvent> event)
{
    LinkBefore(*at.Next, std::move(event));
}

void TTrack::AddText(std::int32_t deltaTime, std::string_view text)
{
    Append(std::make_unique<TTextEvent>(deltaTime, text));
}

void TTrack::AddTempo(std::int32_t deltaTime, std::uint8_t beatsPerMinute)
{
    Append(std::make_unique<TTempoEvent>(deltaTime, beatsPerMinute));
}

void TTrack::AddTimeSignature(std::int32_t deltaTime, std::uint8_t numerator,
                              std::uint8_t denominator)
{
    // 255 asks for the defaults: 24 clocks per click, 8 32nd notes per quarter.
    Append(std::make_unique<TTimeSignatureEvent>(deltaTime, numerator, denominator,
                                                 std::uint8_t{255}, std::uint8_t{255}));
}

void TTrack::AppendDelta(std::int32_t deltaTime, std::unique_ptr<TEvent> event)
{
    event->Time = deltaTime;
    Append(std::move(event));
}

void TTrack::AddNote(std::int32_t deltaTime, std::int32_t duration, std::uint8_t key,
                     std::uint8_t sourceKey, std::uint8_t velocity)
{
    LinkBefore(*Tail, std::make_unique<TNoteEvent>(deltaTime, duration, key, sourceKey, velocity));
}

void TTrack::SplitNote(TNoteEvent& note)
{
    auto noteOff = std::make_unique<TNoteOffEvent>(0, note.Key);
    note.Kind = ek_NoteOn;

    // Find the last event that lies before the note's end (or the note itself).
    std::int32_t offset = 0;
    TEvent* cursor = &note;
    std::uint64_t visits = 0;
    while (offset < note.Duration && cursor != Tail) {
        cursor = cursor->Next;
        offset += cursor->Time;
        ++visits;
    }
    trackWork.Visits += visits;
    if (cursor != &note) {
        offset -= cursor->Time;
        cursor = cursor->Prev;
    }

    noteOff->Time = note.Duration - offset;
    TEvent* after = cursor->Next;
    const TEvent* off = LinkBefore(*after, std::move(noteOff));
    // The end sentinel can lie before the note's end; it then moves up to the note-off.
    const std::int32_t rest = after->Time - off->Time;
    after->Time = rest > 0 ? rest : 0;
}

void TTrack::AddControl(std::int32_t deltaTime, std::uint8_t controller, std::uint8_t value)
{
    LinkBefore(*Tail, std::make_unique<TControlEvent>(deltaTime, controller, value));
}

void TTrack::AddProgram(std::int32_t deltaTime, std::uint8_t program)
{
    LinkBefore(*Tail, std::make_unique<TProgramEvent>(deltaTime, program));
}

void TTrack::AddPitchBend(std::int32_t deltaTime, std::uint16_t bend)
{
    LinkBefore(*Tail, std::make_unique<TPitchBendEvent>(deltaTime, bend));
}

std::unique_ptr<TTrack> TTrack::Clone() const
{
    auto copy = std::make_unique<TTrack>(0);
    for (const TEvent* e = Head->Next; e != Tail; e = e->Next)
        copy->LinkBefore(*copy->Tail, CloneEvent(*e));
    copy->Tail->Time = Tail->Time;
    return copy;
}

std::int64_t TTrack::EndTime() const
{
    std::int64_t absTime = 0;
    std::uint64_t visits = 0;
    for (const TEvent* e = Head->Next; e != Tail; e = e->Next) {
        absTime += e->Time;
        ++visits;
    }
    trackWork.Visits += visits;
    return absTime + Tail->Time;
}

std::unique_ptr<TTrack> TTrack::CloneUntil(std::int32_t length, std::int64_t endTime) const
{
    auto copy = std::make_unique<TTrack>(0);
    std::int64_t absTime = 0;
    std::int64_t copiedUpTo = 0;
    const TEvent* e = Head->Next;
    for (; e != Tail && absTime + e->Time < length; e = e->Next) {
        absTime += e->Time;
        std::unique_ptr<TEvent> event = CloneEvent(*e);
        if (absTime + event->Duration > length)
            event->Duration = static_cast<std::int32_t>(length - absTime);
        copy->LinkBefore(*copy->Tail, std::move(event));
        copiedUpTo = absTime;
    }
    // The end keeps its absolute time, as after Truncate.
    copy->Tail->Time = static_cast<std::int32_t>(endTime - copiedUpTo);
    return copy;
}

void TTrack::Truncate(std::int32_t length)
{
    std::int32_t offset = 0;
    TEvent* cursor = Head;
    std::uint64_t visits = 0;
    while (offset < length && cursor != Tail) {
        if (offset + cursor->Duration > length)
            cursor->Duration = length - offset;
        cursor = cursor->Next;
        offset += cursor->Time;
        ++visits;
    }
    trackWork.Visits += visits;
    if (cursor == Head)
        cursor = Head->Next;
    // Each destroyed event hands its delta on, so the end sentinel keeps its absolute time.
    while (cursor != Tail) {
        TEvent* next = cursor->Next;
        delete cursor;
        cursor = next;
    }
}

std::unique_ptr<TEvent> TTrack::Unlink(TEvent& event)
{
    event.Next->Prev = event.Prev;
    event.Prev->Next = event.Next;
    event.Next = nullptr;
    event.Prev = nullptr;
    return std::unique_ptr<TEvent>(&event);
}

std::unique_ptr<TEvent> TTrack::UnlinkKeepTime(TEvent& event)
{
    event.Next->Time += event.Time;
    return Unlink(event);
}

TEvent* TTrack::SpliceIfItFits(TTrack& sub, TEvent& before, std::int32_t beforeTime,
                               std::int32_t subStart, std::int32_t& goOnTime)
{
    TEvent* const after = before.Next;
    const std::int32_t afterTime = beforeTime + after->Time;
    std::int32_t time = subStart;
    std::int32_t lastTime = beforeTime;
    bool nested = false;
    std::uint64_t visits = 0;
    for (const TEvent* s = sub.Head->Next; s != sub.Tail; s = s->Next) {
        time += s->Time;
        ++visits;
        if (time < lastTime || (after != Tail && time >= afterTime)) {
            trackWork.Visits += visits;
            return nullptr;
        }
        lastTime = time;
        nested = nested || s->Kind == ek_SubTrack;
    }
    trackWork.Visits += visits;
    goOnTime = beforeTime;
    if (sub.Head->Next == sub.Tail)
        return &before; // nothing to move
    TEvent* const firstMoved = sub.Head->Next;
    TEvent* const lastMoved = sub.Tail->Prev;
    firstMoved->Time += subStart - beforeTime;
    // As linking the events one by one: before the end sentinel, each leaves it at its own time.
    after->Time = after == Tail ? 0 : afterTime - lastTime;
    before.Next = firstMoved;
    firstMoved->Prev = &before;
    lastMoved->Next = after;
    after->Prev = lastMoved;
    sub.Head->Next = sub.Tail;
    sub.Tail->Prev = sub.Head;
    if (nested)
        return &before;
    goOnTime = lastTime;
    return lastMoved;
}

void TTrack::Flatten(Console& console)
{
    // The walk goes on after the event before each expanded sub-track, so it passes over the
    // events just moved in as well (and expands any sub-track among them) with the running
    // time taken from the list itself; after a splice that moved in no sub-track, it goes on
    // after the events moved.
    std::int32_t absTime = 0;
    std::uint64_t visits = 0;
    for (TEvent* e = Head->Next; e != Tail; ++visits) {
        absTime += e->Time;
        if (e->Kind != ek_SubTrack) {
            e = e->Next;
            continue;
        }
        console.Write(".");
        TEvent* before = e->Prev;
        const std::int32_t beforeTime = absTime - e->Time;
        std::unique_ptr<TEvent> owned = UnlinkKeepTime(*e);
        auto& sub = static_cast<TTrack&>(*owned);

        std::int32_t goOnTime = 0;
        if (TEvent* goOn = SpliceIfItFits(sub, *before, beforeTime, absTime, goOnTime)) {
            e = goOn->Next;
            absTime = goOnTime;
            continue;
        }
        TEvent* hint = before;
        std::int32_t hintTime = beforeTime;
        std::int32_t subTime = absTime;
        for (TEvent* s = sub.Head->Next; s != sub.Tail;) {
            TEvent* next = s->Next;
            subTime += s->Time;
            if (subTime < hintTime) { // a negative delta: search from the start again
                hint = Head;
                hintTime = 0;
            }
            hint = InsertFrom(*hint, hintTime, subTime, sub.Unlink(*s));
            hintTime = subTime;
            s = next;
        }
        e = before->Next;
        absTime = beforeTime;
    }
    trackWork.Visits += visits;
}

void TTrack::InsertAt(std::int32_t absTime, std::unique_ptr<TEvent> event)
{
    InsertFrom(*Head, 0, absTime, std::move(event));
}

TEvent* TTrack::InsertFrom(TEvent& from, std::int32_t fromAbsTime, std::int32_t absTime,
                           std::unique_ptr<TEvent> event)
{
    // Stop at the first event later than absTime: <= keeps events of equal time in the order
    // they were added.
    std::int32_t offset = fromAbsTime;
    TEvent* cursor = &from;
    std::uint64_t visits = 0;
    do {
        cursor = cursor->Next;
        offset += cursor->Time;
        ++visits;
    } while (offset <= absTime && cursor != Tail);
    trackWork.Visits += visits;

    if (cursor == Tail) {
        event->Time = absTime - (offset - Tail->Time);
        Tail->Time = 0;
    } else {
        event->Time = cursor->Time - (offset - absTime);
        cursor->Time = offset - absTime;
    }
    return LinkBefore(*cursor, std::move(event));
}

void TTrack::InsertNote(std::int32_t absTime, std::int32_t duration, std::uint8_t key,
                        std::uint8_t sourceKey, std::uint8_t velocity)
{
    InsertAt(absTime, std::make_unique<TNoteEvent>(0, duration, key, sourceKey, velocity));
}

void TTrack::InsertControl(std::int32_t absTime, std::uint8_t controller, std::uint8_t value)
{
    InsertAt(absTime, std::make_unique<TControlEvent>(0, controller, value));
}

void TTrack::InsertProgram(std::int32_t absTime, std::uint8_t program)
{
    InsertAt(absTime, std::make_unique<TProgramEvent>(0, program));
}

void TTrack::InsertPitchBend(std::int32_t absTime, std::uint16_t bend)
{
    InsertAt(absTime, std::make_unique<TPitchBendEvent>(0, bend));
}

} // namespace torvin
