// Whole regions of working memory for the blocks a conversion fills front to back (the chunks
// events are cut from). A region is 2 MiB, mapped from the system on a 2 MiB boundary, and the
// kernel is asked to back it with one huge page: filling it then takes one page fault where
// 4 KiB pages take 512, and a page fault is the dearest thing a large conversion does.
// Regions given back are kept, a few of them, for the next conversion of the process, as the
// general allocator keeps freed memory.
#pragma once

#include <cstddef>

namespace torvin {

inline constexpr std::size_t kPageRegionBytes = std::size_t{2} << 20;

// A region of kPageRegionBytes, or nullptr when the system gives none (the caller then takes
// smaller blocks from the general allocator). Safe to call from any thread.
std::byte* TakePageRegion() noexcept;
// region: from TakePageRegion.
void GivePageRegion(std::byte* region) noexcept;

} // namespace torvin
