// Memory for the events of one conversion. Events are small, made by the hundred thousand, and
// nearly all die in the same conversion: cutting them from large blocks and keeping freed ones
// in lists by size is much cheaper than the general allocator, and everything goes back when
// the conversion ends.
#pragma once

#include <array>
#include <cstddef>
#include <memory_resource>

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
        explicit Scope(EventMemory& memory);
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        ~Scope();

    private:
        EventMemory* previous_;
    };

    // For TEvent's own operator new and delete.
    static void* Allocate(std::size_t size);
    // size: what was asked of Allocate.
    static void Free(void* block, std::size_t size) noexcept;

private:
    static constexpr std::size_t kGrain = 8;
    static constexpr std::size_t kLargest = 256;

    void* Take(std::size_t size);
    void Give(void* block, std::size_t size) noexcept;

    struct FreeBlock
    {
        FreeBlock* Next;
    };
    std::pmr::monotonic_buffer_resource blocks_;
    std::array<FreeBlock*, kLargest / kGrain + 1> free_{};
};

} // namespace torvin
