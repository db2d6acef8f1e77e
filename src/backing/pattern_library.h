// The pattern library: seven files <Section>.$LB, one per song section, each holding up to 100
// accompaniment patterns.
//
//   offset 0    100 index entries of 6 bytes: data offset (32-bit little-endian, signed) and
//               an in-use word (16-bit little-endian, 0 = no such pattern)
//   data O+0    numerator, denominator, last measure (length in measures - 1)
//   data O+3    8-byte pattern name
//   data O+11   part pointers P1-P4, 16-bit big-endian; first byte 0xFE = part absent
//   data O+19   program numbers, one byte per present part in part order
//   part p      sequence byte code at O + 23 + (Pp - 40), ended by 0xF2
#pragma once

#include "io/files.h"
#include "io/paged_file.h"
#include "song/pattern_source.h"
#include "song/section.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvin {

class Console;

inline constexpr int kPatternsPerSection = 100;
inline constexpr int kPatternIndexBytes = 6 * kPatternsPerSection;
inline constexpr int kPatternHeaderBytes = 23;
inline constexpr int kFirstPartPointer = 40;
inline constexpr std::uint8_t kAbsentPart = 0xFE;

struct PatternIndexEntry
{
    std::int32_t DataOffset = -1;
    std::uint16_t InUse = 0;

    // A start of the pattern gets a marker on the conductor track only when the in-use word is
    // positive as a signed 16-bit value.
    bool Marked() const { return static_cast<std::int16_t>(InUse) > 0; }
};

// A section file the library could not use.
struct LibraryFileProblem
{
    int Section = 0;
    // The name looked for (dir / "<Section>.$LB"), or the file found under another letter case.
    std::filesystem::path File;
    // Empty: no such file. Else why it could not be read: "Permission denied", "Too many open
    // files", "it is a directory".
    std::string Reason;

    bool Missing() const { return Reason.empty(); }
    bool operator==(const LibraryFileProblem&) const = default;
};

class PatternLibrary : public PatternHeaderSource
{
public:
    // Opens the seven files found in dir (exact name first, else one differing only in letter
    // case) and reads their indexes. A file that cannot be opened, whether it is missing or
    // cannot be read, gives the line "Pattern[<Section>] Not Exist!" and a problem, and its
    // patterns are absent. Throws FileError when an index cannot be read.
    PatternLibrary(const std::filesystem::path& dir, Console& console);

    // Whether the section's file was found.
    bool HasFile(int section) const { return SectionPresent(section); }
    // The files that could not be opened, in section order.
    const std::vector<LibraryFileProblem>& Problems() const { return problems_; }

    // The entry when the pattern is in use (InUse not 0), else null; null for numbers outside
    // the library (section 0-6, pattern 0-99).
    const PatternIndexEntry* Present(int section, int pattern) const;
    // The bytes of a present section's file, positioned at offset (checked to be inside a
    // 32-bit non-negative range).
    PagedFile& FileAt(int section, std::int64_t offset);

    std::optional<PatternHeader> Lookup(int section, int pattern) override;
    // The 8 name bytes of a present pattern.
    std::string Name(int section, int pattern);

private:
    bool SectionPresent(int section) const;
    const PatternIndexEntry* Entry(int section, int pattern) const;

    // A library file is read as its bytes are reached, so that it costs only the index and the
    // patterns read, whatever its size.
    std::array<std::unique_ptr<PagedFile>, kSections> files_;
    std::array<std::array<PatternIndexEntry, kPatternsPerSection>, kSections> index_{};
    std::vector<LibraryFileProblem> problems_;
};

} // namespace torvin
