// Where every finished track goes: its listing block and its track chunk.
#pragma once

#include "midi/track.h"

namespace torvin {

class ByteSink;

class TrackWriter
{
public:
    TrackWriter(ByteSink& listing, ByteSink& midi) : listing_(listing), midi_(midi) {}

    // The listing first: writing the chunk splits every note into note-on and note-off.
    void Write(TTrack& track)
    {
        track.WriteListing(kStartTime, listing_);
        track.WriteSmf(kStartTime, midi_);
    }

private:
    // Every track of a conversion starts at time 0.
    static constexpr std::int32_t kStartTime = 0;

    ByteSink& listing_;
    ByteSink& midi_;
};

} // namespace torvin
