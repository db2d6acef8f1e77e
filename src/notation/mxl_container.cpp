#include "notation/mxl_container.h"

#include "notation/deflate.h"

#include <string>

namespace torvin {

namespace {

constexpr std::string_view kMimeType = "application/vnd.recordare.musicxml";

// A ZIP archive built in memory: entries stored or compressed with deflate (zlib), all dated
// 1980-01-01 00:00, so that the same lead sheet gives the same bytes.
class ZipArchive
{
public:
    void Add(std::string_view name, std::string_view data, bool stored)
    {
        const std::uint32_t crc = Crc32(data);
        std::vector<std::uint8_t> packed =
            stored ? std::vector<std::uint8_t>(data.begin(), data.end()) : RawDeflate(data);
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

    std::vector<std::uint8_t> Finish()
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
        PutU16(static_cast<std::uint16_t>(entries_.size()));
        PutU16(static_cast<std::uint16_t>(entries_.size()));
        PutU32(directorySize);
        PutU32(directoryAt);
        PutU16(0); // comment
        return std::move(out_);
    }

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

    // The fields a local header and a directory entry share, from "version needed" on.
    void PutCommon(const Entry& entry)
    {
        PutU16(20); // version needed: 2.0
        PutU16(0);  // flags
        PutU16(entry.Method);
        PutU16(0);      // time 00:00:00
        PutU16(0x0021); // date 1980-01-01
        PutU32(entry.Crc);
        PutU32(entry.PackedSize);
        PutU32(entry.Size);
        PutU16(static_cast<std::uint16_t>(entry.Name.size()));
    }
    void PutU16(std::uint16_t v)
    {
        out_.push_back(static_cast<std::uint8_t>(v));
        out_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void PutU32(std::uint32_t v)
    {
        PutU16(static_cast<std::uint16_t>(v));
        PutU16(static_cast<std::uint16_t>(v >> 16));
    }
    void PutChars(std::string_view chars) { out_.insert(out_.end(), chars.begin(), chars.end()); }

    std::vector<std::uint8_t> out_;
    std::vector<Entry> entries_;
};

} // namespace

std::vector<std::uint8_t> MxlContainer(std::string_view musicXml)
{
    const std::string container = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<container>\n"
                                  "  <rootfiles>\n"
                                  "    <rootfile full-path=\"" +
                                  std::string(kMxlScoreName) +
                                  "\" media-type=\"application/vnd.recordare.musicxml+xml\"/>\n"
                                  "  </rootfiles>\n"
                                  "</container>\n";
    // The mimetype comes first and stored, so that a reader can tell the file by its start.
    ZipArchive archive;
    archive.Add("mimetype", kMimeType, true);
    archive.Add("META-INF/container.xml", container, false);
    archive.Add(kMxlScoreName, musicXml, false);
    return archive.Finish();
}

} // namespace torvin
