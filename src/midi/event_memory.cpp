#include "midi/event_memory.h"

#include "midi/page_regions.h"

namespace torvin {

EventMemory::~EventMemory()
{
#ifdef TORVIN_ASAN
    // The chunks go back whole: under the sanitizer they must be readable again first.
    for (std::size_t grains = 0; grains < free_.size(); ++grains)
        for (FreeBlock* block = free_[grains]; block != nullptr;) {
            ASAN_UNPOISON_MEMORY_REGION(block, grains * kGrain);
            block = block->Next;
        }
#endif
    for (std::byte* chunk : chunks_)
        ::operator delete(chunk);
    for (std::byte* region : regions_)
        GivePageRegion(region);
}

void EventMemory::NewChunk()
{
    // Room in the list first, so that a failing allocation loses nothing.
    if (chunks_.size() >= kChunksBeforeRegions) {
        regions_.reserve(regions_.size() + 1);
        if (std::byte* region = TakePageRegion()) {
            regions_.push_back(region);
            next_ = region;
            left_ = kPageRegionBytes;
            return;
        }
    }
    chunks_.reserve(chunks_.size() + 1);
    next_ = static_cast<std::byte*>(::operator new(kChunk));
    chunks_.push_back(next_);
    left_ = kChunk;
}

} // namespace torvin
