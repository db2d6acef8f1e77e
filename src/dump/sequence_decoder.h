// The sequencer's byte code for recorded tracks and pattern parts, ended by 0xF2:
//   0x80-0x9F          rest of b & 0x1F ticks
//   0xA0-0xBF x        rest of (b & 0x1F) * 128 + x
//   0xC0-0xCF k v      note of length b & 0x0F
//   0xD0-0xDF x k v    note of length (b & 0x0F) * 128 + x
//   0xE0-0xEF x y k v  note of length (b & 0x0F) * 1024 + x * 128 + y
//   0xFB c v           control change      0xFC p  program change
//   0xFE s m           pitch bend m * 256 (m taken whole)
//   anything else      ignored, no operands
// Operands are taken to their low 7 bits unless said otherwise.
#pragma once

#include <cstdint>

namespace torvin {

class ByteReader;
class PagedFile;
class TTrack;

inline constexpr std::uint8_t kSequenceEnd = 0xF2;

// Appends the events of the sequence at position to track and leaves the reader after its 0xF2.
// A rest before the 0xF2 is dropped. Throws FileError when the bytes end first.
void DecodeSequence(ByteReader& bytes, std::uint64_t position, TTrack& track);
void DecodeSequence(PagedFile& bytes, std::uint64_t position, TTrack& track);
// Moves the reader from its position to just after the sequence's 0xF2, as DecodeSequence
// would, without making events.
void SkipSequence(ByteReader& bytes);
void SkipSequence(PagedFile& bytes);

} // namespace torvin
