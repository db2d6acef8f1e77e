// Where every finished track goes: its listing block and its track chunk.
#pragma once

#include "io/stop.h"
#include "midi/track.h"

namespace torvin {

class ByteSink;

class TrackWriter
{
public:
    TrackWriter(ByteSink& listing, ByteSink& midi, const std::atomic<int>* stop = nullptr)
        : listing_(listing), midi_(midi), stop_(stop)
    {}

    // Throws Interrupted when the conversion is asked to stop; every track is a safe point.
    void CheckStop() const { ThrowIfStopped(stop_); }

    // The listing first: writing the chunk splits every note into note-on and note-off.
    void Write(TTrack& track)
    {
        CheckStop();
        track.WriteListing(kStartTime, listing_);
        track.WriteSmf(kStartTime, midi_);
    }

private:
    // Every track of a conversion starts at time 0.
    static constexpr std::int32_t kStartTime = 0;

    ByteSink& listing_;
    ByteSink& midi_;
    const std::atomic<int>* stop_;
};

} // namespace torvin
