#include "midi/page_regions.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sys/mman.h>

namespace torvin {
namespace {

// Enough for the events of the largest tracks one conversion has alive at once.
constexpr std::size_t kKeptRegions = 4;

struct SpareRegions
{
    std::mutex Lock;
    std::array<std::byte*, kKeptRegions> Regions{};
    std::size_t Count = 0;
};

SpareRegions& Spares()
{
    static SpareRegions spares;
    return spares;
}

#ifndef __EMSCRIPTEN__

std::byte* MapRegion() noexcept
{
    // Twice the size, so that a 2 MiB boundary falls inside; what lies outside the aligned
    // region goes back at once.
    const std::size_t mapped = 2 * kPageRegionBytes;
    void* const at =
        mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(at);
    const std::uintptr_t aligned = (start + kPageRegionBytes - 1) & ~(kPageRegionBytes - 1);
    if (aligned > start)
        munmap(at, aligned - start);
    const std::uintptr_t end = start + mapped;
    if (end > aligned + kPageRegionBytes)
        munmap(reinterpret_cast<void*>(aligned + kPageRegionBytes),
               end - aligned - kPageRegionBytes);
    auto* const region = reinterpret_cast<std::byte*>(aligned);
#ifdef MADV_HUGEPAGE
    // Only advice: where huge pages are off, the region fills 4 KiB at a time as before.
    madvise(region, kPageRegionBytes, MADV_HUGEPAGE);
#endif
    return region;
}

void UnmapRegion(std::byte* region) noexcept
{
    munmap(region, kPageRegionBytes);
}

#else

// The web build's mmap cannot give back part of a mapping, so the aligned region comes from
// the heap instead: a mapping cut to its boundary would keep all it took, and the heap would
// grow with every conversion.
std::byte* MapRegion() noexcept
{
    return static_cast<std::byte*>(std::aligned_alloc(kPageRegionBytes, kPageRegionBytes));
}

void UnmapRegion(std::byte* region) noexcept
{
    std::free(region);
}

#endif

} // namespace

std::byte* TakePageRegion() noexcept
{
    {
        SpareRegions& spares = Spares();
        const std::lock_guard<std::mutex> lock(spares.Lock);
        if (spares.Count > 0)
            return spares.Regions[--spares.Count];
    }
    return MapRegion();
}

void GivePageRegion(std::byte* region) noexcept
{
    {
        SpareRegions& spares = Spares();
        const std::lock_guard<std::mutex> lock(spares.Lock);
        if (spares.Count < kKeptRegions) {
            spares.Regions[spares.Count++] = region;
            return;
        }
    }
    UnmapRegion(region);
}

} // namespace torvin
