/*
 * Writes a conversion's outputs under temporary names and puts them in place in one commit. Open
 * comes first, since it takes the base's lock and creates the temporaries that the later calls
 * use. A lead sheet joins the commit only if it was handed over before.
 */
#include "io/output_set.h"

#include <string>
#include <utility>

namespace torvin {

namespace {

// Every file of a conversion is the base name with a fixed upper-case extension.
std::filesystem::path Named(const std::filesystem::path& base, std::string_view extension)
{
    // Appended as text: "song.v2" gives "song.v2.MID", where replace_extension would give
    // "song.MID".
    return std::filesystem::path(base.string() + std::string(extension));
}

void CheckReplaceable(const std::filesystem::path& target)
{
    if (const std::string why = WhyNotReplaceable(target); !why.empty())
        throw FileError("replacing", target, why);
}

} // namespace

void OutputFiles::Open(const std::function<void()>& onWait)
{
    const std::filesystem::path midi = Named(base_, ".MID");
    const std::filesystem::path listing = Named(base_, ".SLG");
    lock_.emplace(base_, midi, stop_, onWait);
    // Needs the lock just taken: without it, this could delete the temporaries of a conversion
    // still running.
    RemoveStaleTemporaries(base_, {".$MI", ".$SL", ".$XM"}, lock_->EarlierHolderDied());
    CheckReplaceable(midi);
    CheckReplaceable(listing);
    midi_.emplace(Named(base_, ".$MI"), midi);
    listing_.emplace(Named(base_, ".$SL"), listing);
}

void OutputFiles::PatchMidi(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    midi_->Out().PatchAt(offset, bytes);
}

void OutputFiles::LeadSheetFile(std::vector<std::uint8_t> bytes, std::string_view extension)
{
    // Kept because Commit needs the same target again.
    leadSheetName_ = Named(base_, extension);
    CheckReplaceable(leadSheetName_);
    leadSheet_.emplace(Named(base_, ".$XM"), leadSheetName_);
    leadSheet_->Out().Write(bytes);
}

void OutputFiles::Commit()
{
    // The pointers borrow from the optionals, which must stay engaged until CommitTogether
    // returns.
    std::vector<std::pair<TempFile*, std::filesystem::path>> files = {
        {&*midi_, Named(base_, ".MID")}, {&*listing_, Named(base_, ".SLG")}};
    if (leadSheet_)
        files.emplace_back(&*leadSheet_, leadSheetName_);
    CommitTogether(files);
}

void OutputMemory::PatchMidi(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    midi_.PatchAt(static_cast<std::size_t>(offset), bytes);
}

} // namespace torvin
