// TTrack: one MIDI track under construction, a doubly linked list of events between a head and
// an end sentinel. A track is itself an event (ek_SubTrack), so a whole track can sit in another
// track as one event until Flatten expands it.
#pragma once

#include "midi/event.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace torvin {

class ByteSink;
class ByteWriter;
class Console;

// A measure of the work done on tracks that does not depend on the machine: every event linked
// into a list, and every event a walk of a list passes (searches, re-keying, copying,
// flattening, writing). Each conversion does a few of both per event it writes; a walk that
// goes over the whole track again for every change shows as many times that, which a time
// would not tell on a machine of another speed.
struct TrackWork
{
    std::uint64_t Links = 0;
    std::uint64_t Visits = 0;
};

// What tracks on this thread have done since it started.
TrackWork TrackWorkOnThisThread();
// For the walks outside track.cpp: adds visits to this thread's count.
void CountTrackVisits(std::uint64_t visits);

struct ChordChange
{
    std::int32_t Time; // ticks from the start of the track
    std::uint8_t Root;
    std::uint8_t ChordType;
    std::uint8_t OnBass;
};

class TTrack : public TEvent
{
public:
    explicit TTrack(std::int32_t time = 0);
    TTrack(const TTrack&) = delete; // an identity object: Clone is the one way to copy
    TTrack& operator=(const TTrack&) = delete;
    ~TTrack() override; // destroys every event, sub-tracks with their content

    TEvent* Head;
    TEvent* Tail;

    // The list takes ownership; the event's Time stays as it is. AddNote, AddControl,
    // AddProgram and AddPitchBend link their events at the end themselves, not through Append:
    // a decoded track is made through them, event by event.
    virtual void Append(std::unique_ptr<TEvent> event);
    virtual void SetNumber(std::int32_t deltaTime, std::uint8_t number);
    virtual void SetChannel(std::int32_t deltaTime, std::uint8_t channel);
    virtual void AddText(std::int32_t deltaTime, std::string_view text);
    // Links the event right after at (an event of this list, not the end), its Time as it is:
    // with Time 0 every later event keeps its absolute time.
    void LinkAfter(TEvent& at, std::unique_ptr<TEvent> event);
    virtual void AddTempo(std::int32_t deltaTime, std::uint8_t beatsPerMinute);
    virtual void AddTimeSignature(std::int32_t deltaTime, std::uint8_t numerator,
                                  std::uint8_t denominator);
    virtual void AppendDelta(std::int32_t deltaTime, std::unique_ptr<TEvent> event);
    virtual void AddNote(std::int32_t deltaTime, std::int32_t duration, std::uint8_t key,
                         std::uint8_t sourceKey, std::uint8_t velocity);
    // Turns the note into a note-on and links its note-off at the note's end time.
    virtual void SplitNote(TNoteEvent& note);
    virtual void AddControl(std::int32_t deltaTime, std::uint8_t controller, std::uint8_t value);
    virtual void AddProgram(std::int32_t deltaTime, std::uint8_t program);
    virtual void AddPitchBend(std::int32_t deltaTime, std::uint16_t bend);
    // A deep copy of every event, each with its own delta.
    virtual std::unique_ptr<TTrack> Clone() const;
    // The absolute time of the end sentinel.
    std::int64_t EndTime() const;
    // Clone followed by Truncate(length), copying only what lies before length; endTime is
    // EndTime(), which a caller copying one track many times works out once.
    std::unique_ptr<TTrack> CloneUntil(std::int32_t length, std::int64_t endTime) const;
    // Removes every event at or after the absolute time length; notes sounding past it end
    // there. The end sentinel keeps its absolute time.
    virtual void Truncate(std::int32_t length);
    // Ownership comes back; no Time changes.
    virtual std::unique_ptr<TEvent> Unlink(TEvent& event);
    // As Unlink, but the following event takes over the delta.
    virtual std::unique_ptr<TEvent> UnlinkKeepTime(TEvent& event);
    // Expands every sub-track event in place; one "." per sub-track on the console.
    virtual void Flatten(Console& console);
    // Links the event after every event whose absolute time is at most absTime.
    virtual void InsertAt(std::int32_t absTime, std::unique_ptr<TEvent> event);
    virtual void InsertNote(std::int32_t absTime, std::int32_t duration, std::uint8_t key,
                            std::uint8_t sourceKey, std::uint8_t velocity);
    virtual void InsertControl(std::int32_t absTime, std::uint8_t controller, std::uint8_t value);
    virtual void InsertProgram(std::int32_t absTime, std::uint8_t program);
    virtual void InsertPitchBend(std::int32_t absTime, std::uint16_t bend);
    // Re-keys the notes sounding at or after time to the chord (mode 0: nothing; 1: chord part;
    // 2: bass part); a note sounding across time is cut there.
    virtual void ApplyChord(std::int32_t time, std::uint8_t mode, std::uint8_t root,
                            std::uint8_t chordType, std::uint8_t onBass);
    // The same result as one ApplyChord call per change, in order; a single pass over the
    // track when the times never decrease.
    void ApplyChords(std::uint8_t mode, std::span<const ChordChange> changes);
    // Writes the listing body of the track, ending with "@END" and an empty line.
    virtual void WriteListing(std::int32_t startTime, ByteSink& out) const;
    // Writes the track as one MTrk chunk; splits every note into note-on and note-off, except
    // a note of velocity 0, which is not written at all.
    virtual void WriteSmf(std::int32_t startTime, ByteSink& out);
    // The bytes WriteSmf writes, every note left as it is: the note-offs go straight into the
    // chunk rather than into the track first. The chunk is built in scratch, whose room then
    // serves the next track.
    void WriteSmfKeepingNotes(std::int32_t startTime, ByteSink& out, ByteWriter& scratch) const;

private:
    // The one place where an event joins the list: directly before `next`, its Time as it is.
    // Returns the event.
    TEvent* LinkBefore(TEvent& next, std::unique_ptr<TEvent> event);
    // Links the event where InsertAt would, searching forward from `from`: the head or an
    // event of this list (not the end) whose absolute time fromAbsTime is at most absTime. Since
    // absolute times never decrease along the list, every event before `from` lies at absTime or
    // earlier, so a search from the head would pass them all anyway. Returns the event.
    TEvent* InsertFrom(TEvent& from, std::int32_t fromAbsTime, std::int32_t absTime,
                       std::unique_ptr<TEvent> event);
    // For Flatten: when every event of sub, which starts at subStart, would go between before
    // (at beforeTime) and the event after it, moves them there all at once, as linking them one
    // by one would place them, and returns the event Flatten's walk goes on after, its absolute
    // time in goOnTime: the last event moved, or before when there was none or a sub-track is
    // among them (the walk then expands it). Otherwise changes nothing and returns null.
    TEvent* SpliceIfItFits(TTrack& sub, TEvent& before, std::int32_t beforeTime,
                           std::int32_t subStart, std::int32_t& goOnTime);
    void ApplyChordsInOnePass(std::uint8_t mode, std::span<const ChordChange> changes);
    void ApplyChordsOutOfOrder(std::uint8_t mode, std::span<const ChordChange> changes);
};

} // namespace torvin
