#include "midi/event.h"

#include <cmath>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <vector>

namespace torvin {

namespace {

// Events are small, made by the hundred thousand, and nearly all die together: a track is
// built, written and destroyed, and the backing tracks live until they are written. So events
// are cut one after another from large slabs and freeing one only counts it; once no event is
// alive the slabs are used again from the start. Allocation is a pointer bump, freeing a
// decrement, and events made one after another lie one after another in memory, as the lists
// walk them. Sanitizer builds use the ordinary allocator, so that every event stays visible to
// them.
#if defined(__SANITIZE_ADDRESS__)
#define TORVIN_EVENT_ARENA 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TORVIN_EVENT_ARENA 0
#endif
#endif
#ifndef TORVIN_EVENT_ARENA
#define TORVIN_EVENT_ARENA 1
#endif

class EventArena
{
public:
    static constexpr std::size_t kLargest = 256; // larger objects use the ordinary allocator
    static constexpr std::size_t kAlign = alignof(std::max_align_t);
    // Slabs of one huge page where the system gives them: a whole song's events then cost a
    // few page faults instead of thousands.
    static constexpr std::size_t kSlab = 2 * 1024 * 1024;

    EventArena() = default;
    EventArena(const EventArena&) = delete;
    EventArena& operator=(const EventArena&) = delete;
    ~EventArena()
    {
        for (std::byte* slab : slabs_)
            std::free(slab);
    }

    void* Take(std::size_t size)
    {
        size = (size + kAlign - 1) / kAlign * kAlign;
        if (left_ < size)
            NextSlab();
        void* block = next_;
        next_ += size;
        left_ -= size;
        ++live_;
        return block;
    }

    void Give() noexcept
    {
        if (--live_ == 0) {
            used_ = 0;
            next_ = slabs_.empty() ? nullptr : slabs_[0];
            left_ = slabs_.empty() ? 0 : kSlab;
        }
    }

private:
    void NextSlab()
    {
        if (used_ + 1 >= slabs_.size()) {
            // Room first, so that a failing allocation loses nothing.
            if (slabs_.size() == slabs_.capacity())
                slabs_.reserve(2 * slabs_.capacity() + 8);
            void* slab = std::aligned_alloc(kSlab, kSlab);
            if (slab == nullptr)
                throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
            ::madvise(slab, kSlab, MADV_HUGEPAGE);
#endif
            slabs_.push_back(static_cast<std::byte*>(slab));
        }
        if (next_ != nullptr)
            ++used_;
        next_ = slabs_[used_];
        left_ = kSlab;
    }

    std::vector<std::byte*> slabs_;
    std::size_t used_ = 0; // index of the slab being cut
    std::byte* next_ = nullptr;
    std::size_t left_ = 0;
    std::size_t live_ = 0;
};

EventArena& Arena()
{
    thread_local EventArena arena;
    return arena;
}

} // namespace

void* TEvent::operator new(std::size_t size)
{
    if (TORVIN_EVENT_ARENA && size <= EventArena::kLargest)
        return Arena().Take(size);
    return ::operator new(size);
}

void TEvent::operator delete(void* block, std::size_t size) noexcept
{
    if (TORVIN_EVENT_ARENA && size <= EventArena::kLargest)
        Arena().Give();
    else
        ::operator delete(block);
}

TEvent::~TEvent()
{
    if (Next != nullptr) {
        Next->Prev = Prev;
        Next->Time += Time;
    }
    if (Prev != nullptr)
        Prev->Next = Next;
    Next = nullptr;
    Prev = nullptr;
}

TTrackNumberEvent::TTrackNumberEvent(std::int32_t time, std::uint8_t number)
    : TEvent(time, 0), Number(number)
{
    Kind = ek_TrackNumber;
}

TChannelEvent::TChannelEvent(std::int32_t time, std::uint8_t channel)
    : TEvent(time, 0), Channel(channel)
{
    Kind = ek_Channel;
}

TNoteEvent::TNoteEvent(std::int32_t time, std::int32_t duration, std::uint8_t key,
                       std::uint8_t sourceKey, std::uint8_t velocity)
    : TEvent(time, duration), Key(key), Velocity(velocity), SourceKey(sourceKey)
{
    Kind = ek_Note;
}

TNoteOffEvent::TNoteOffEvent(std::int32_t time, std::uint8_t key) : TEvent(time, 0), Key(key)
{
    Kind = ek_NoteOff;
}

TControlEvent::TControlEvent(std::int32_t time, std::uint8_t controller, std::uint8_t value)
    : TEvent(time, 0), Controller(controller), Value(value)
{
    Kind = ek_Control;
}

TProgramEvent::TProgramEvent(std::int32_t time, std::uint8_t program)
    : TEvent(time, 0), Program(program)
{
    Kind = ek_Program;
}

TPitchBendEvent::TPitchBendEvent(std::int32_t time, std::uint16_t bend)
    : TEvent(time, 0), Bend(bend)
{
    Kind = ek_PitchBend;
}

TTempoEvent::TTempoEvent(std::int32_t time, std::uint8_t beatsPerMinute)
    : TEvent(time, 0), MicrosecondsPerQuarter(MicrosecondsFromBpm(beatsPerMinute))
{
    Kind = ek_Tempo;
}

namespace {

std::uint8_t DenominatorPowerOf(std::uint8_t denominator)
{
    std::uint8_t power = 0;
    while (denominator > 1) {
        denominator = static_cast<std::uint8_t>(denominator / 2);
        ++power;
    }
    return power;
}

} // namespace

TTimeSignatureEvent::TTimeSignatureEvent(std::int32_t time, std::uint8_t numerator,
                                         std::uint8_t denominator, std::uint8_t clocksPerClick,
                                         std::uint8_t thirtySecondsPerQuarter)
    : TEvent(time, 0), Numerator(numerator), DenominatorPower(DenominatorPowerOf(denominator)),
      ClocksPerClick(clocksPerClick == 255 ? std::uint8_t{24} : clocksPerClick),
      ThirtySecondsPerQuarter(thirtySecondsPerQuarter == 255 ? std::uint8_t{8}
                                                             : thirtySecondsPerQuarter)
{
    Kind = ek_TimeSignature;
}

TTextEvent::TTextEvent(std::int32_t time, std::string_view text)
    : TEvent(time, 0), Text(text.substr(0, 255)), TextLength(static_cast<std::uint8_t>(Text.size()))
{
    Kind = ek_Text;
}

std::int32_t MicrosecondsFromBpm(std::uint8_t beatsPerMinute)
{
    if (beatsPerMinute == 0)
        return 0;
    // std::lround rounds halves away from zero.
    return static_cast<std::int32_t>(std::lround(60000000.0 / beatsPerMinute));
}

std::uint8_t BpmFromMicroseconds(std::int32_t microsecondsPerQuarter)
{
    if (microsecondsPerQuarter == 0)
        return 0;
    const long bpm = std::lround(60000000.0 / microsecondsPerQuarter);
    return static_cast<std::uint8_t>(static_cast<unsigned long>(bpm) & 0xFFu);
}

} // namespace torvin
