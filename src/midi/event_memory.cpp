#include "midi/event_memory.h"

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define TORVIN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TORVIN_ASAN 1
#endif
#endif
#ifdef TORVIN_ASAN
#include <sanitizer/asan_interface.h>
#define TORVIN_POISON(block, size) ASAN_POISON_MEMORY_REGION(block, size)
#define TORVIN_UNPOISON(block, size) ASAN_UNPOISON_MEMORY_REGION(block, size)
#else
#define TORVIN_POISON(block, size) ((void)(block), (void)(size))
#define TORVIN_UNPOISON(block, size) ((void)(block), (void)(size))
#endif

namespace torvin {

namespace {

thread_local EventMemory* current = nullptr;

// Every block starts with a header naming where it came from, so that an event freed outside
// the scope it was made in still goes back to the right place. Events need no more than the
// alignment of a pointer.
struct Header
{
    EventMemory* Memory;
};
static_assert(sizeof(Header) == alignof(std::max_align_t) / 2);

} // namespace

EventMemory::~EventMemory()
{
    // The blocks go back with blocks_; under the sanitizer they must be readable again first.
#ifdef TORVIN_ASAN
    for (std::size_t grains = 0; grains < free_.size(); ++grains)
        for (FreeBlock* block = free_[grains]; block != nullptr;) {
            TORVIN_UNPOISON(block, grains * kGrain);
            block = block->Next;
        }
#endif
}

EventMemory::Scope::Scope(EventMemory& memory) : previous_(current)
{
    current = &memory;
}

EventMemory::Scope::~Scope()
{
    current = previous_;
}

void* EventMemory::Allocate(std::size_t size)
{
    const std::size_t whole = sizeof(Header) + size;
    EventMemory* memory = whole <= kLargest ? current : nullptr;
    auto* header = static_cast<Header*>(memory ? memory->Take(whole) : ::operator new(whole));
    header->Memory = memory;
    return header + 1;
}

void EventMemory::Free(void* block, std::size_t size) noexcept
{
    if (block == nullptr)
        return;
    Header* header = static_cast<Header*>(block) - 1;
    if (header->Memory)
        header->Memory->Give(header, sizeof(Header) + size);
    else
        ::operator delete(header);
}

void* EventMemory::Take(std::size_t size)
{
    const std::size_t grains = (size + kGrain - 1) / kGrain;
    FreeBlock*& list = free_[grains];
    if (list) {
        FreeBlock* block = list;
        TORVIN_UNPOISON(block, grains * kGrain);
        list = block->Next;
        return block;
    }
    return blocks_.allocate(grains * kGrain, alignof(Header));
}

void EventMemory::Give(void* block, std::size_t size) noexcept
{
    const std::size_t grains = (size + kGrain - 1) / kGrain;
    auto* freed = static_cast<FreeBlock*>(block);
    freed->Next = free_[grains];
    free_[grains] = freed;
    // What is freed stays unreadable until it is handed out again.
    TORVIN_POISON(freed, grains * kGrain);
}

} // namespace torvin
