// Where every finished track goes: its listing block and its track chunk.
#pragma once

#include "io/stop.h"
#include "midi/track.h"

namespace torvin {

class ByteSink;

// Sees every finished track before it is written, notes still whole.
class TrackObserver
{
public:
    virtual ~TrackObserver() = default;
    virtual void Finished(const TTrack& track) = 0;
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

    // The listing first: writing the chunk splits every note into note-on and note-off.
    void Write(TTrack& track)
    {
        CheckStop();
        if (observer_)
            observer_->Finished(track);
        track.WriteListing(kStartTime, listing_);
        track.WriteSmf(kStartTime, midi_);
    }

private:
    // Every track of a conversion starts at time 0.
    static constexpr std::int32_t kStartTime = 0;

    ByteSink& listing_;
    ByteSink& midi_;
    const std::atomic<int>* stop_;
    TrackObserver* observer_;
};

} // namespace torvin
