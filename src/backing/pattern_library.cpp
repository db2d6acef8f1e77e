/*
 * Opens one file per section and reads its index at construction; later lookups go to the file
 * only for a pattern's header or name. Lookup and Name first ask Present, which turns away numbers
 * out of range, entries not in use and sections without a file. A section's file has one read
 * position, so what FileAt sets holds only until the next seek or read in that file.
 */
#include "backing/pattern_library.h"

#include "io/console.h"

#include <string>

namespace torvin {

namespace {

// The section's file under its exact name, else under another letter case. Only a file that is
// not there is missing: one that stands there but cannot be read says why.
std::optional<InputFile> OpenSection(const std::filesystem::path& dir, std::string_view section,
                                     LibraryFileProblem& problem)
{
    const std::string name = std::string(section) + ".$LB";
    problem.File = dir / name;
    if (auto file = InputFile::TryOpen(problem.File, &problem.Reason); file || !problem.Missing())
        return file;
    std::error_code listing;
    if (auto other = FindIgnoringCase(dir, name, &listing)) {
        problem.File = *other;
        auto file = InputFile::TryOpen(*other, &problem.Reason);
        // The listing saw the file but the open did not find it. Without a text here the empty
        // Reason would count it as plainly missing.
        if (!file && problem.Missing())
            problem.Reason = "it went while it was opened";
        return file;
    }
    // Without a listing nobody knows whether the name exists in another letter case, so a reason
    // is given and Missing() turns false.
    if (listing)
        problem.Reason = "its directory cannot be listed: " + listing.message();
    return std::nullopt;
}

} // namespace

PatternLibrary::PatternLibrary(const std::filesystem::path& dir, Console& console)
{
    for (int s = 0; s < kSections; ++s) {
        const std::string_view name = kSectionNames[static_cast<std::size_t>(s)];
        LibraryFileProblem problem{s, {}, {}};
        std::optional<InputFile> opened = OpenSection(dir, name, problem);
        if (!opened) {
            console.WriteLine("Pattern[" + std::string(name) + "] Not Exist!");
            problems_.push_back(std::move(problem));
            // The file pointer stays null and the index entries keep InUse 0, so Present answers
            // null for this section.
            continue;
        }
        auto& file = files_[static_cast<std::size_t>(s)];
        file = std::make_unique<PagedFile>(std::move(*opened));
        std::array<std::uint8_t, kPatternIndexBytes> raw{};
        file->Read(raw);
        for (std::size_t k = 0; k < kPatternsPerSection; ++k) {
            const std::uint8_t* e = &raw[6 * k];
            auto& entry = index_[static_cast<std::size_t>(s)][k];
            // The bytes are joined unsigned, so a high top byte is not shifted into a sign bit;
            // the cast then restores the sign. Bytes 10 02 00 00 in hex give 528, and FF FF FF FF
            // gives -1, which FileAt refuses.
            entry.DataOffset = static_cast<std::int32_t>(
                static_cast<std::uint32_t>(e[0]) | static_cast<std::uint32_t>(e[1]) << 8 |
                static_cast<std::uint32_t>(e[2]) << 16 | static_cast<std::uint32_t>(e[3]) << 24);
            entry.InUse = static_cast<std::uint16_t>(e[4] | e[5] << 8);
        }
    }
}

bool PatternLibrary::SectionPresent(int section) const
{
    return section >= 0 && section < kSections && files_[static_cast<std::size_t>(section)];
}

const PatternIndexEntry* PatternLibrary::Entry(int section, int pattern) const
{
    if (section < 0 || section >= kSections || pattern < 0 || pattern >= kPatternsPerSection)
        return nullptr;
    return &index_[static_cast<std::size_t>(section)][static_cast<std::size_t>(pattern)];
}

const PatternIndexEntry* PatternLibrary::Present(int section, int pattern) const
{
    const PatternIndexEntry* entry = Entry(section, pattern);
    return entry && entry->InUse != 0 && SectionPresent(section) ? entry : nullptr;
}

// The section must be one whose file is open, as the pointer is used without a test.
PagedFile& PatternLibrary::FileAt(int section, std::int64_t offset)
{
    PagedFile& file = *files_[static_cast<std::size_t>(section)];
    if (offset < 0 || offset > INT32_MAX)
        throw FileError("reading", file.Name(),
                        "pattern data offset " + std::to_string(offset) + " lies outside the file");
    file.Seek(static_cast<std::uint64_t>(offset));
    return file;
}

std::optional<PatternHeader> PatternLibrary::Lookup(int section, int pattern)
{
    const PatternIndexEntry* entry = Present(section, pattern);
    if (!entry)
        return std::nullopt;
    PagedFile& file = FileAt(section, entry->DataOffset);
    PatternHeader header{};
    header.Numerator = file.ReadByte();
    header.Denominator = file.ReadByte();
    header.LastMeasure = file.ReadByte();
    // A zero in either number replaces both, so 3/0 becomes 4/4, while LastMeasure stays as read.
    if (header.Numerator == 0 || header.Denominator == 0) {
        // No beat count can be made of it: such a pattern plays as 4/4.
        header.Numerator = 4;
        header.Denominator = 4;
    }
    return header;
}

std::string PatternLibrary::Name(int section, int pattern)
{
    const PatternIndexEntry* entry = Present(section, pattern);
    // An absent pattern yields eight spaces, the same length as a name that was read.
    std::string name(8, ' ');
    if (!entry)
        return name;
    // The name follows the three bytes Lookup reads. The sum is made in 64 bits, so an offset near
    // INT32_MAX cannot overflow before FileAt checks it.
    PagedFile& file = FileAt(section, std::int64_t{entry->DataOffset} + 3);
    file.Read(std::span(reinterpret_cast<std::uint8_t*>(name.data()), name.size()));
    return name;
}

} // namespace torvin
