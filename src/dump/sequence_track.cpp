/*
 * Builds one track from a recorded sequence block, the info block's program, volume and pan ahead
 * of the decoded events, and hands it to the writer whole.
 */
#include "dump/sequence_track.h"

#include "dump/info_block.h"
#include "dump/sequence_decoder.h"
#include "io/console.h"
#include "io/files.h"
#include "midi/track.h"
#include "midi/track_table.h"
#include "midi/track_writer.h"

#include <string>

namespace torvin {

void ConvertSequenceTrack(int blockNumber, ByteReader& dump, const InfoBlock& info,
                          TrackWriter& writer, Console& console)
{
    const auto n = static_cast<std::uint8_t>(blockNumber);
    const int number = SequenceTrackNumber(blockNumber);
    const int channel = SequenceChannel(blockNumber);
    console.Write("Track" + std::to_string(number) + "(CH " + std::to_string(channel) +
                  ") Convert[");
    console.Write("..Reading..");
    TTrack track;
    track.SetNumber(0, static_cast<std::uint8_t>(number));
    track.SetChannel(0, static_cast<std::uint8_t>(channel));
    track.AddProgram(0, info.Program(n));
    track.AddControl(0, 7, info.Volume(n));
    // A stored pan of 15 goes out as 15 * 8 = 120.
    track.AddControl(0, 10, PanController(info.Pan(n)));
    // Starts just past the block byte and leaves the reader after the 0xF2, where the walk
    // resumes. A dump that ends first throws here, before the writer gets the track.
    DecodeSequence(dump, dump.Position(), track);
    console.Write("..Writing..");
    writer.Write(track);
    console.Write("] End");
    console.EndLine();
}

} // namespace torvin
