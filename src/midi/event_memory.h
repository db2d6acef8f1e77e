// Memory for the events of one conversion. Events are small, made by the hundred thousand, and
// nearly all die in the same conversion: cutting them from large blocks and keeping freed ones
// in lists by size is much cheaper than the general allocator, and everything goes back when
// the conversion ends.
#pragma once

#include <array>
#include <cstddef>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TORVIN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TORVIN_ASAN 1
#endif
#endif
#ifdef TORVIN_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace torvin {

class EventMemory
{
public:
    EventMemory() = default;
    EventMemory(const EventMemory&) = delete;
    EventMemory& operator=(const EventMemory&) = delete;
    ~EventMemory();

    // Events made on this thread while a Scope lives come from memory; the others, and all
    // larger blocks, from the general allocator.
    class Scope
    {
    public:
        explicit Scope(EventMemory& memory) : previous_(current_) { current_ = &memory; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        ~Scope() { current_ = previous_; }

    private:
        EventMemory* previous_;
    };

    // For TEvent's own operator new and delete. Every block starts with a header naming where
    // it came from, so that an event freed outside the scope it was made in still goes back to
    // the right place; events need no more than the alignment of a pointer.
    static void* Allocate(std::size_t size)
    {
        const std::size_t whole = sizeof(Header) + size;
        EventMemory* memory = whole <= kLargest ? current_ : nullptr;
        auto* header = static_cast<Header*>(memory ? memory->Take(whole) : ::operator new(whole));
        header->Memory = memory;
        return header + 1;
    }
    // size: what was asked of Allocate.
    static void Free(void* block, std::size_t size) noexcept
    {
        if (block == nullptr)
            return;
        Header* header = static_cast<Header*>(block) - 1;
        if (header->Memory)
            header->Memory->Give(header, sizeof(Header) + size);
        else
            ::operator delete(header);
    }

private:
    static constexpr std::size_t kGrain = alignof(void*);
    static constexpr std::size_t kLargest = 256;
    // The first chunk comes from the general allocator, so that a small conversion takes only
    // what it fills; a larger one goes on in page regions (midi/page_regions.h), which cost one
    // page fault each where chunks of their size cost hundreds.
    static constexpr std::size_t kChunk = 64 * 1024;
    static constexpr std::size_t kChunksBeforeRegions = 1;

    struct Header
    {
        EventMemory* Memory;
    };
    struct FreeBlock
    {
        FreeBlock* Next;
    };

    void* Take(std::size_t size)
    {
        const std::size_t grains = (size + kGrain - 1) / kGrain;
        FreeBlock*& list = free_[grains];
        if (list) {
            FreeBlock* block = list;
#ifdef TORVIN_ASAN
            ASAN_UNPOISON_MEMORY_REGION(block, grains * kGrain);
#endif
            list = block->Next;
            return block;
        }
        if (left_ < grains * kGrain)
            NewChunk();
        void* block = next_;
        next_ += grains * kGrain;
        left_ -= grains * kGrain;
        return block;
    }
    void Give(void* block, std::size_t size) noexcept
    {
        const std::size_t grains = (size + kGrain - 1) / kGrain;
        auto* freed = static_cast<FreeBlock*>(block);
        freed->Next = free_[grains];
        free_[grains] = freed;
        // What is freed stays unreadable until it is handed out again.
#ifdef TORVIN_ASAN
        ASAN_POISON_MEMORY_REGION(freed, grains * kGrain);
#endif
    }
    void NewChunk();

    // Defined here with a constant initializer, so that every use reaches the thread's slot
    // directly. Declared only, g++ goes through a TLS wrapper that tests for an initializing
    // function; with -fsanitize=null its check of the slot's address then reads flags that the
    // linker's rewrite of the access no longer sets, and reports a store to null.
    static constinit inline thread_local EventMemory* current_ = nullptr;
    std::vector<std::byte*> chunks_;
    std::vector<std::byte*> regions_;
    std::byte* next_ = nullptr;
    std::size_t left_ = 0;
    std::array<FreeBlock*, kLargest / kGrain + 1> free_{};
};

} // namespace torvin
