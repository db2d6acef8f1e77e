// Where every finished track goes: its listing block and its track chunk.
#pragma once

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
    TrackWriter(ByteSink& listing, ByteSink& midi, TrackObserver* observer = nullptr)
        : listing_(listing), midi_(midi), observer_(observer)
    {}

    // The listing first: writing the chunk splits every note into note-on and note-off.
    void Write(TTrack& track)
    {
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
    TrackObserver* observer_;
};

} // namespace torvin
