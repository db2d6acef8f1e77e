// Where every finished track goes: its listing block and its track chunk.
#pragma once

#include "io/stop.h"
#include "midi/byte_writer.h"
#include "midi/track.h"
#include "midi/track_table.h"

#include <memory>
#include <string>
#include <vector>

namespace torvin {

class ByteSink;

// Sees every finished track before it is written, notes still whole.
class TrackObserver
{
public:
    virtual ~TrackObserver() = default;
    virtual void Finished(const TTrack& track) = 0;
};

// The profile for DAW import: every track gets a track name (meta type 0x03) at time 0, and the
// pattern-start markers are written as markers (meta type 0x06) rather than text events.
class DawProfile
{
public:
    virtual ~DawProfile() = default;
    // The name of track number (from its ek_TrackNumber event) on channel (from its ek_Channel
    // event, 0 for a track without one).
    virtual std::string TrackName(int number, int channel) const = 0;
};

class TrackWriter
{
public:
    TrackWriter(ByteSink& listing, ByteSink& midi, const std::atomic<int>* stop = nullptr,
                TrackObserver* observer = nullptr)
        : listing_(listing), midi_(midi), stop_(stop), observer_(observer)
    {}

    // Throws Interrupted when the conversion is asked to stop; every track is a safe point.
    void CheckStop() const { ThrowIfStopped(stop_); }

    // Null: the plain files, every byte as without a profile.
    void UseDawProfile(const DawProfile* profile) { daw_ = profile; }
    const DawProfile* Daw() const { return daw_; }
    // The kind of a pattern-start marker text under the writer's profile.
    std::uint16_t MarkerKind() const { return daw_ ? ek_Marker : ek_Text; }

    // The track's notes stay whole: its note-offs go straight into the chunk.
    void Write(TTrack& track)
    {
        CheckStop();
        // The observer sees the track as it is without the profile.
        if (observer_)
            observer_->Finished(track);
        if (daw_)
            AddTrackName(track);
        track.WriteListing(kStartTime, listing_);
        track.WriteSmfKeepingNotes(kStartTime, midi_, chunk_);
        written_.push_back(TrackNumberOf(track));
    }

    // The number of every track written, in the order written.
    const std::vector<int>& Written() const { return written_; }

private:
    // Every track of a conversion starts at time 0.
    static constexpr std::int32_t kStartTime = 0;

    // The name goes right after the track number (or first) at time 0, before every other
    // event of the track; a track that already has one keeps it.
    void AddTrackName(TTrack& track) const
    {
        TEvent* number = nullptr;
        int channel = 0;
        std::int64_t absTime = 0;
        for (TEvent* e = track.Head->Next; e != track.Tail; e = e->Next) {
            absTime += e->Time;
            if (absTime > 0)
                break;
            if (e->Kind == ek_TrackName)
                return;
            if (e->Kind == ek_TrackNumber && !number)
                number = e;
            if (e->Kind == ek_Channel && channel == 0)
                channel = static_cast<const TChannelEvent&>(*e).Channel;
        }
        const int n = number ? static_cast<const TTrackNumberEvent&>(*number).Number : 0;
        auto name = std::make_unique<TTextEvent>(0, daw_->TrackName(n, channel), ek_TrackName);
        if (number) {
            // The event after the track number takes the name's place in time: the name's own
            // delta is 0 and every event keeps its absolute time.
            track.LinkAfter(*number, std::move(name));
        } else {
            track.LinkAfter(*track.Head, std::move(name));
        }
    }

    ByteSink& listing_;
    ByteSink& midi_;
    ByteWriter chunk_; // every track's chunk is built here in turn
    const std::atomic<int>* stop_;
    TrackObserver* observer_;
    const DawProfile* daw_ = nullptr;
    std::vector<int> written_;
};

} // namespace torvin
