// A ZIP archive built in memory, for the compressed lead sheet: entries stored or deflated
// (notation/deflate.h), every one dated 1980-01-01 00:00, so that the same entries give the same
// bytes. No ZIP64: sizes and offsets are 32 bits, which a lead sheet never comes near.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torvin {

class ZipArchive
{
public:
    // Entries come in the archive in the order they are added. Throws FileError("packing", ...)
    // when a deflated entry finds no zlib.
    void Add(std::string_view name, std::string_view data, bool stored);
    // The archive: the entries, their central directory and its end record.
    std::vector<std::uint8_t> Finish();

private:
    struct Entry
    {
        std::string Name;
        std::uint32_t Crc;
        std::uint32_t PackedSize;
        std::uint32_t Size;
        std::uint32_t Offset;
        std::uint16_t Method; // 0 stored, 8 deflated
    };

    void PutCommon(const Entry& entry);
    void PutU16(std::uint16_t v);
    void PutU32(std::uint32_t v);
    void PutChars(std::string_view chars);

    std::vector<std::uint8_t> out_;
    std::vector<Entry> entries_;
};

} // namespace torvin
