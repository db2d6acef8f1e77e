/*
 * Builds the archive in one growing byte buffer. Add writes a local header, the name and the data,
 * and remembers the entry's details; Finish repeats those details in the central directory and
 * gives the buffer away. Finish therefore comes once, after the last Add.
 */
#include "notation/zip_archive.h"

#include "notation/deflate.h"

namespace torvin {

void ZipArchive::Add(std::string_view name, std::string_view data, bool stored)
{
    // The checksum covers the data before packing, which is what a reader compares after
    // unpacking.
    const std::uint32_t crc = Crc32(data);
    std::vector<std::uint8_t> packed =
        stored ? std::vector<std::uint8_t>(data.begin(), data.end()) : RawDeflate(data);
    // Offset is the buffer size at this moment, so the entry must be made before its local header
    // is written.
    Entry entry{std::string(name),
                crc,
                static_cast<std::uint32_t>(packed.size()),
                static_cast<std::uint32_t>(data.size()),
                static_cast<std::uint32_t>(out_.size()),
                stored ? std::uint16_t{0} : std::uint16_t{8}};
    PutU32(0x04034b50);
    PutCommon(entry);
    PutU16(0); // no extra field
    PutChars(entry.Name);
    out_.insert(out_.end(), packed.begin(), packed.end());
    entries_.push_back(std::move(entry));
}

std::vector<std::uint8_t> ZipArchive::Finish()
{
    const auto directoryAt = static_cast<std::uint32_t>(out_.size());
    for (const Entry& entry : entries_) {
        PutU32(0x02014b50);
        PutU16(20); // made by: version 2.0
        PutCommon(entry);
        PutU16(0); // extra field
        PutU16(0); // comment
        PutU16(0); // disk
        PutU16(0); // internal attributes
        PutU32(0); // external attributes
        PutU32(entry.Offset);
        PutChars(entry.Name);
    }
    const auto directorySize = static_cast<std::uint32_t>(out_.size()) - directoryAt;
    PutU32(0x06054b50);
    PutU16(0);
    PutU16(0);
    // The count goes in twice, for this disk and for the whole archive, which are the same on a
    // single disk.
    PutU16(static_cast<std::uint16_t>(entries_.size()));
    PutU16(static_cast<std::uint16_t>(entries_.size()));
    PutU32(directorySize);
    PutU32(directoryAt);
    PutU16(0); // comment
    return std::move(out_);
}

// The fields a local header and a directory entry share, from "version needed" on.
void ZipArchive::PutCommon(const Entry& entry)
{
    PutU16(20); // version needed: 2.0
    // No flag is needed for sizes that follow the data, because packing is finished before the
    // header is written.
    PutU16(0);  // flags
    PutU16(entry.Method);
    PutU16(0);      // time 00:00:00
    // The date packs years since 1980, month and day: 0 * 512 + 1 * 32 + 1 = 33, or 0x21.
    PutU16(0x0021); // date 1980-01-01
    PutU32(entry.Crc);
    PutU32(entry.PackedSize);
    PutU32(entry.Size);
    PutU16(static_cast<std::uint16_t>(entry.Name.size()));
}

// Low byte first, as ZIP requires whatever the host's byte order: 0x0021 is written as 21 00.
void ZipArchive::PutU16(std::uint16_t v)
{
    out_.push_back(static_cast<std::uint8_t>(v));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
}

void ZipArchive::PutU32(std::uint32_t v)
{
    PutU16(static_cast<std::uint16_t>(v));
    PutU16(static_cast<std::uint16_t>(v >> 16));
}

void ZipArchive::PutChars(std::string_view chars)
{
    out_.insert(out_.end(), chars.begin(), chars.end());
}

} // namespace torvin
