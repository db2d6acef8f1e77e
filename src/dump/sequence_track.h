// One recorded sequence track of the dump, converted into one MIDI track.
#pragma once

namespace torvin {

class ByteReader;
class Console;
class TrackWriter;
struct InfoBlock;

// Decodes the sequence at the dump stream's position (block number 1 to 4: track n + 1 on
// channel n) and writes the track. Writes one progress line.
void ConvertSequenceTrack(int blockNumber, ByteReader& dump, const InfoBlock& info,
                          TrackWriter& writer, Console& console);

} // namespace torvin
