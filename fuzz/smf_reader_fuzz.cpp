// The MIDI file reader and the song built from it on any bytes: a result or an SmfError,
// nothing else, and a song whose notes lie within it.
#include "songfile/midi_song.h"
#include "songfile/smf_reader.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const torvin::MidiSong song = torvin::ReadMidiSong(std::span(data, size));
        for (const auto& track : song.Tracks)
            for (const auto& note : track.Notes) {
                if (note.Duration < 0 || note.Start + note.Duration > song.EndTime)
                    std::abort();
                torvin::ListingLine(note);
            }
        const auto bars = song.Bars();
        if (bars.empty() || bars.size() > torvin::MidiSong::kMaxBars)
            std::abort();
        const double seconds = song.SecondsAt(song.EndTime);
        if (!(seconds >= 0) || song.TickAt(seconds) < 0)
            std::abort();
    } catch (const torvin::SmfError&) {
    }
    return 0;
}
