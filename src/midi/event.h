// Event records: one timed item of a track, linked into exactly one track's event list.
#pragma once

#include "midi/event_memory.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvin {

// Kinds. For the meta events the high byte is the file's meta type and the low byte the length
// of its data; the channel-message kinds are the status byte for channel 0 (ek_Note, a note with
// a duration, excepted); 0x2F01 to 0x2F03 never leave the track.
inline constexpr std::uint16_t ek_NoteOff = 0x0080;
inline constexpr std::uint16_t ek_Note = 0x008F;
inline constexpr std::uint16_t ek_NoteOn = 0x0090;
inline constexpr std::uint16_t ek_Control = 0x00B0;
inline constexpr std::uint16_t ek_Program = 0x00C0;
inline constexpr std::uint16_t ek_PitchBend = 0x00E0;
inline constexpr std::uint16_t ek_Text = 0x0100;
// Text events of their own meta types, for DAW import (the --daw profile of the command line).
inline constexpr std::uint16_t ek_TrackName = 0x0300;
inline constexpr std::uint16_t ek_Marker = 0x0600;
inline constexpr std::uint16_t ek_EndOfTrack = 0x2F00;
inline constexpr std::uint16_t ek_TrackHead = 0x2F01;
inline constexpr std::uint16_t ek_Channel = 0x2F02;
inline constexpr std::uint16_t ek_TrackNumber = 0x2F03;
inline constexpr std::uint16_t ek_Tempo = 0x5103;
inline constexpr std::uint16_t ek_TimeSignature = 0x5804;
inline constexpr std::uint16_t ek_SubTrack = 0xFF00;

class TEvent
{
public:
    TEvent(std::int32_t time, std::int32_t duration) : Time(time), Duration(duration) {}
    TEvent& operator=(const TEvent&) = delete;
    // Unlinks the event first, handing its delta to the following event so that every later
    // event keeps its absolute time.
    virtual ~TEvent()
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

    // From the conversion's event memory while one is in scope (see event_memory.h). In line:
    // every event of a conversion is made here.
    static void* operator new(std::size_t size) { return EventMemory::Allocate(size); }
    static void operator delete(void* block, std::size_t size) noexcept
    {
        EventMemory::Free(block, size);
    }

    std::int32_t Time;     // delta in ticks from the previous event of the list
    std::int32_t Duration; // ticks; notes only
    TEvent* Next = nullptr;
    TEvent* Prev = nullptr;
    // Last, so that the few bytes of most kinds fill the padding after it: a note takes 40
    // bytes rather than 48.
    std::uint16_t Kind = 0;

protected:
    // Copies everything but the links: a copy belongs to no list. Tracks copy through Clone.
    TEvent(const TEvent& other) : Time(other.Time), Duration(other.Duration), Kind(other.Kind) {}
};

class TTrackNumberEvent : public TEvent
{
public:
    TTrackNumberEvent(std::int32_t time, std::uint8_t number);
    std::uint8_t Number;
};

class TChannelEvent : public TEvent
{
public:
    TChannelEvent(std::int32_t time, std::uint8_t channel);
    std::uint8_t Channel; // counted from 1
};

// ek_Note; ek_NoteOn once written to a file (or split by TTrack::SplitNote), its note-off then
// linked in after it where it falls due.
class TNoteEvent : public TEvent
{
public:
    TNoteEvent(std::int32_t time, std::int32_t duration, std::uint8_t key, std::uint8_t sourceKey,
               std::uint8_t velocity)
        : TEvent(time, duration), Key(key), Velocity(velocity), SourceKey(sourceKey)
    {
        Kind = ek_Note;
    }
    std::uint8_t Key;
    std::uint8_t Velocity;
    std::uint8_t SourceKey; // key before chord transposition; 255 until first re-keyed
};

class TNoteOffEvent : public TEvent
{
public:
    TNoteOffEvent(std::int32_t time, std::uint8_t key);
    std::uint8_t Key;
};

class TControlEvent : public TEvent
{
public:
    TControlEvent(std::int32_t time, std::uint8_t controller, std::uint8_t value)
        : TEvent(time, 0), Controller(controller), Value(value)
    {
        Kind = ek_Control;
    }
    std::uint8_t Controller;
    std::uint8_t Value;
};

class TProgramEvent : public TEvent
{
public:
    TProgramEvent(std::int32_t time, std::uint8_t program);
    std::uint8_t Program;
};

class TPitchBendEvent : public TEvent
{
public:
    TPitchBendEvent(std::int32_t time, std::uint16_t bend);
    std::uint16_t Bend; // high byte: the most significant data byte; centre 0x4000
};

class TTempoEvent : public TEvent
{
public:
    // beatsPerMinute 0 stores 0 microseconds; callers never write such an event.
    TTempoEvent(std::int32_t time, std::uint8_t beatsPerMinute);
    std::int32_t MicrosecondsPerQuarter;
};

class TTimeSignatureEvent : public TEvent
{
public:
    // clocksPerClick 255 stores 24 and thirtySeconds 255 stores 8.
    TTimeSignatureEvent(std::int32_t time, std::uint8_t numerator, std::uint8_t denominator,
                        std::uint8_t clocksPerClick, std::uint8_t thirtySecondsPerQuarter);
    std::uint8_t Numerator;
    std::uint8_t DenominatorPower;
    std::uint8_t ClocksPerClick;
    std::uint8_t ThirtySecondsPerQuarter;
};

// ek_Text, or with kind ek_TrackName or ek_Marker a text of that meta type.
class TTextEvent : public TEvent
{
public:
    // Keeps at most 255 characters.
    TTextEvent(std::int32_t time, std::string_view text, std::uint16_t kind = ek_Text);
    std::string Text;
    std::uint8_t TextLength;
};

// 60000000 / bpm rounded half away from zero; 0 for 0.
std::int32_t MicrosecondsFromBpm(std::uint8_t beatsPerMinute);
// The inverse, rounded the same way, kept in 8 bits; 0 for 0.
std::uint8_t BpmFromMicroseconds(std::int32_t microsecondsPerQuarter);

} // namespace torvin
