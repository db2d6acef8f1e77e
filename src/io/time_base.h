// The time base of every file the converter reads and writes: the dump's sequence data, the
// pattern library, the listing (@TIMEBASE) and the MIDI file's header (division).
#pragma once

namespace torvin {

inline constexpr int kTicksPerQuarter = 96;

} // namespace torvin
