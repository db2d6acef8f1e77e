// A MIDI file as the viewer and the player see it: notes paired from note-on and note-off per
// track, the tempo map, the time signatures and the markers of the conductor track.
#pragma once

#include "songfile/smf_reader.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torvin {

struct SongNote
{
    std::int64_t Start = 0; // ticks
    std::int64_t Duration = 0;
    std::uint8_t Key = 0;
    std::uint8_t Velocity = 0;
    std::uint8_t Channel = 0; // 0 to 15
};

// A channel message other than a note (control, program, pitch bend, pressure).
struct SongMessage
{
    std::int64_t Time = 0;
    std::uint8_t Status = 0;
    std::uint8_t Data1 = 0;
    std::uint8_t Data2 = 0;
};

struct SongTrack
{
    int Number = 0;              // 1 for the first track of the file
    std::string Name;            // the track-name event, if any
    int Channel = -1;            // of the first channel message; -1: none
    int Program = -1;            // of the first program change; -1: none
    std::vector<SongNote> Notes; // by start time, then by the order of the note-ons
    std::vector<SongMessage> Messages;
};

struct TempoChange
{
    std::int64_t Time = 0;
    std::uint32_t MicrosecondsPerQuarter = 500000;
};

struct TimeSignature
{
    std::int64_t Time = 0;
    std::uint8_t Numerator = 4;
    std::uint8_t Denominator = 4;
};

struct SongMarker
{
    std::int64_t Time = 0;
    std::string Text;
};

struct Bar
{
    std::int64_t Start = 0;
    std::int64_t Length = 0;
    std::uint8_t Numerator = 4;
    std::uint8_t Denominator = 4;
};

class MidiSong
{
public:
    std::uint16_t Division = kTicksPerQuarter;
    std::vector<SongTrack> Tracks;
    std::vector<TempoChange> Tempos;           // starts with one at 0, by time
    std::vector<TimeSignature> TimeSignatures; // starts with one at 0, by time
    std::vector<SongMarker> Markers;
    std::int64_t EndTime = 0; // the last end-of-track, or the end of the last note

    double SecondsAt(std::int64_t tick) const;
    std::int64_t TickAt(double seconds) const;
    // Bars from 0 to at least EndTime (or kMaxBars of them); a time signature that comes
    // mid-bar starts a new bar.
    static constexpr std::size_t kMaxBars = 100000;
    std::vector<Bar> Bars() const;
};

// Notes: a note-on (velocity > 0) ends at the next note-off of its key and channel, first on
// first off; a note still sounding at the end of its track ends there.
MidiSong BuildSong(const SmfFile& file);

// Reads and builds in one step; throws SmfError.
MidiSong ReadMidiSong(std::span<const std::uint8_t> bytes);

// A converted song's tracks numbered as its listing numbers them: numbers holds the number of
// each track of the file in file order, as the conversion wrote them. The file holds only the
// sequence tracks the dump holds, so their places in the file differ from their numbers.
void NumberAsListed(MidiSong& song, std::span<const int> numbers);

// The note as its line of the listing shows it: time, name, velocity, duration.
std::string ListingLine(const SongNote& note);

} // namespace torvin
