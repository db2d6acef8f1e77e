// The tracks of a conversion, numbered as the listing numbers them: 1 the conductor track, 2 to 5
// the sequence tracks of dump blocks 1 to 4 on channels 1 to 4, 6 to 9 the backing tracks, one
// per part of a pattern. The MIDI file holds them in that order, the sequence tracks as the dump
// holds them.
#pragma once

#include "io/files.h"
#include "midi/track.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace torvin {

inline constexpr int kConductorTrack = 1;

// Sequence block b (1 to 4) is track b + 1 on channel b.
inline constexpr int kSequenceBlocks = 4;
constexpr int SequenceTrackNumber(int block)
{
    return block + 1;
}
constexpr int SequenceChannel(int block)
{
    return block;
}
// The block of sequence track number, 0 when number is no sequence track's.
constexpr int SequenceBlockOf(int number)
{
    return number > kConductorTrack && number <= SequenceTrackNumber(kSequenceBlocks) ? number - 1
                                                                                      : 0;
}

// How a backing track follows the song's chords (TTrack::ApplyChords).
enum class ChordMode : std::uint8_t
{
    Drums = 0, // not re-keyed
    Chord = 1,
    Bass = 2,
};

struct BackingTrackEntry
{
    std::uint8_t Number;
    std::uint8_t Channel;
    ChordMode Mode;
    std::string_view DawName; // the track name under the DAW profile
};

// Part p (from 0) of a pattern plays on kBackingTracks[p].
inline constexpr std::array<BackingTrackEntry, 4> kBackingTracks = {{
    {6, 5, ChordMode::Chord, "Chord 1"},
    {7, 6, ChordMode::Chord, "Chord 2"},
    {8, 7, ChordMode::Bass, "Bass"},
    {9, 10, ChordMode::Drums, "Drums"},
}};
inline constexpr int kBackingParts = static_cast<int>(kBackingTracks.size());

// The backing track numbered number, or null.
constexpr const BackingTrackEntry* BackingTrackNumbered(int number)
{
    for (const BackingTrackEntry& entry : kBackingTracks)
        if (entry.Number == number)
            return &entry;
    return nullptr;
}

// The track name under the DAW profile: the song name for the conductor track, the fixed names
// of the backing tracks, "Track N (CH C)" for the sequence tracks.
inline std::string DawTrackName(int number, int channel, std::string_view songName)
{
    if (number == kConductorTrack)
        return std::string(songName);
    if (const BackingTrackEntry* backing = BackingTrackNumbered(number))
        return std::string(backing->DawName);
    return "Track " + std::to_string(number) + " (CH " + std::to_string(channel) + ")";
}

// The number of the track's ek_TrackNumber event, 0 when it has none.
inline int TrackNumberOf(const TTrack& track)
{
    for (const TEvent* e = track.Head->Next; e != track.Tail; e = e->Next)
        if (e->Kind == ek_TrackNumber)
            return static_cast<const TTrackNumberEvent&>(*e).Number;
    return 0;
}

// What the MIDI file's header holds.
inline constexpr int kMaxTracks = 65535;

// The tracks of a conversion: the conductor track, one per sequence block, and with a song the
// backing tracks.
constexpr int TrackCount(int sequenceTracks, bool song)
{
    return kConductorTrack + sequenceTracks + (song ? kBackingParts : 0);
}

// Throws the FileError of writing midiFile when the header cannot hold trackCount.
inline void CheckTrackCount(int trackCount, const std::filesystem::path& midiFile)
{
    if (trackCount > kMaxTracks)
        throw FileError("writing", midiFile,
                        "too many tracks (" + std::to_string(trackCount) + ", at most " +
                            std::to_string(kMaxTracks) + ")");
}

} // namespace torvin
