// One recorded sequence track of the dump, converted into one MIDI track.
#pragma once

namespace torvin {

class ByteSink;
class Console;
class InputFile;
struct InfoBlock;

// Decodes the sequence at the dump stream's position (block number 1 to 4: track n + 1 on
// channel n) and appends its listing to listing and its track chunk to midi. Writes one
// progress line.
void ConvertSequenceTrack(int blockNumber, InputFile& dump, const InfoBlock& info,
                          ByteSink& listing, ByteSink& midi, Console& console);

} // namespace torvin
