// ByteWriter: builds a chunk of a MIDI file in memory, big-endian whatever the host.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string_view>

namespace torvin {

// 7 bits a byte, most significant group first, high bit set while more follow; at most four
// bytes, so bits above bit 27 are dropped. Writes at `at` and returns the end.
[[gnu::always_inline]] inline std::uint8_t* PutVarLenAt(std::uint8_t* at, std::uint32_t v)
{
    v &= 0x0FFFFFFFu;
    if (v < 0x80) { // most deltas
        *at = static_cast<std::uint8_t>(v);
        return at + 1;
    }
    int shift = 21;
    while ((v >> shift) == 0)
        shift -= 7;
    for (; shift > 0; shift -= 7)
        *at++ = static_cast<std::uint8_t>(0x80u | ((v >> shift) & 0x7Fu));
    *at = static_cast<std::uint8_t>(v & 0x7Fu);
    return at + 1;
}

class ByteWriter
{
public:
    [[gnu::always_inline]] void PutU8(std::uint8_t v)
    {
        if (size_ == capacity_)
            Grow(1);
        bytes_[size_++] = v;
    }
    void PutU16BE(std::uint16_t v)
    {
        PutU8(static_cast<std::uint8_t>(v >> 8));
        PutU8(static_cast<std::uint8_t>(v));
    }
    void PutU24BE(std::uint32_t v)
    {
        PutU8(static_cast<std::uint8_t>(v >> 16));
        PutU16BE(static_cast<std::uint16_t>(v));
    }
    void PutU32BE(std::uint32_t v)
    {
        PutU16BE(static_cast<std::uint16_t>(v >> 16));
        PutU16BE(static_cast<std::uint16_t>(v));
    }
    void PatchU32BE(std::size_t offset, std::uint32_t v)
    {
        if (offset > size_ || size_ - offset < 4)
            throw std::out_of_range("ByteWriter::PatchU32BE");
        for (std::size_t i = 0; i < 4; ++i)
            bytes_[offset + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    }
    void PutVarLen(std::uint32_t v) { Commit(PutVarLenAt(Room(4), v)); }
    void PutChars(std::string_view chars)
    {
        if (capacity_ - size_ < chars.size())
            Grow(chars.size());
        std::memcpy(bytes_.get() + size_, chars.data(), chars.size());
        size_ += chars.size();
    }
    void PutTag(std::string_view tag) { PutChars(tag); } // "MThd", "MTrk"

    // Room for count bytes written in place: the bytes up to the end given to Commit are
    // added, the rest of the room stays unused.
    [[gnu::always_inline]] std::uint8_t* Room(std::size_t count)
    {
        if (capacity_ - size_ < count)
            Grow(count);
        return bytes_.get() + size_;
    }
    [[gnu::always_inline]] void Commit(const std::uint8_t* end)
    {
        size_ = static_cast<std::size_t>(end - bytes_.get());
    }

    // Empty again, the room kept for the next chunk.
    void Clear() { size_ = 0; }
    std::size_t Size() const { return size_; }
    std::span<const std::uint8_t> Bytes() const { return {bytes_.get(), size_}; }

private:
    // A chunk is written a few bytes at a time: the storage grows by doubling, is not cleared
    // first, and the bytes in use are counted apart, so that putting a byte is a store and a
    // compare. It grows by realloc, which moves a large block's pages rather than copying them
    // into new ones.
    [[gnu::noinline]] void Grow(std::size_t needed)
    {
        const std::size_t capacity = std::max({std::size_t{4096}, 2 * capacity_, size_ + needed});
        void* grown = std::realloc(bytes_.get(), capacity);
        if (grown == nullptr)
            throw std::bad_alloc();
        static_cast<void>(bytes_.release());
        bytes_.reset(static_cast<std::uint8_t*>(grown));
        capacity_ = capacity;
    }

    struct Free
    {
        void operator()(std::uint8_t* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<std::uint8_t[], Free> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace torvin
