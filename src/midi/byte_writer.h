// ByteWriter: builds a chunk of a MIDI file in memory, big-endian whatever the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace torvin {

class ByteWriter
{
public:
    [[gnu::always_inline]] void PutU8(std::uint8_t v)
    {
        if (size_ == bytes_.size())
            Grow();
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
        for (std::size_t i = 0; i < 4; ++i)
            bytes_.at(offset + i) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    }
    // 7 bits a byte, most significant group first, high bit set while more follow; at most
    // four bytes, so bits above bit 27 are dropped.
    void PutVarLen(std::uint32_t v)
    {
        v &= 0x0FFFFFFFu;
        int shift = 21;
        while (shift > 0 && (v >> shift) == 0)
            shift -= 7;
        for (; shift > 0; shift -= 7)
            PutU8(static_cast<std::uint8_t>(0x80u | ((v >> shift) & 0x7Fu)));
        PutU8(static_cast<std::uint8_t>(v & 0x7Fu));
    }
    void PutChars(std::string_view chars)
    {
        for (char c : chars)
            PutU8(static_cast<std::uint8_t>(c));
    }
    void PutTag(std::string_view tag) { PutChars(tag); } // "MThd", "MTrk"

    std::size_t Size() const { return size_; }
    std::span<const std::uint8_t> Bytes() const { return {bytes_.data(), size_}; }

private:
    // A chunk is written byte by byte: the storage grows by doubling and the bytes in use are
    // counted apart, so that putting a byte is a store and a compare.
    void Grow() { bytes_.resize(bytes_.empty() ? 4096 : 2 * bytes_.size()); }

    std::vector<std::uint8_t> bytes_;
    std::size_t size_ = 0;
};

} // namespace torvin
