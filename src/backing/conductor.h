// The conductor track (track 1) and the song and backing generation that runs when the dump
// holds a song.
#pragma once

#include "song/song.h"

#include <filesystem>
#include <functional>

namespace torvin {

class ByteSink;
class Console;
class TArrangement;
class PatternLibrary;
struct InfoBlock;

// Track 1 without a song: the song name, 4/4 and the info block's tempo, all at time 0.
void BuildPlainConductorTrack(const InfoBlock& info, ByteSink& listing, ByteSink& midi);

// Track 1 of a song: the song name twice, then per measure the marker text of a pattern start,
// the time signature where it changes and the tempo events of its beats.
void BuildConductorTrack(const InfoBlock& info, const TArrangement& arrangement,
                         PatternLibrary& library, ByteSink& listing, ByteSink& midi);

struct SongGeneration
{
    const InfoBlock* Info = nullptr;
    SongStreams Streams;
    std::filesystem::path LibraryDir;
    // Called once the song streams have been read; the caller deletes their files.
    std::function<void()> StreamsConsumed;
    // Called once the conductor track is written, before the backing tracks: the caller puts
    // the sequence tracks after it.
    std::function<void()> ConductorWritten;
};

// Opens the pattern library, lays the song out and appends to listing and midi the conductor
// track and, after ConductorWritten, the four backing tracks, with the progress lines.
void GenerateSongAndBacking(const SongGeneration& song, ByteSink& listing, ByteSink& midi,
                            Console& console);

} // namespace torvin
