// Where a conversion puts its outputs, <base>.MID, <base>.SLG and the lead sheet when one is
// asked for: files put in place together, or memory.
#pragma once

#include "io/files.h"
#include "io/output_lock.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace torvin {

class OutputSet
{
public:
    virtual ~OutputSet() = default;
    // Called once, when the outputs are about to be written; onWait is called once if another
    // conversion writing the same outputs keeps them waiting for more than a second.
    virtual void Open(const std::function<void()>& onWait) = 0;
    virtual ByteSink& Listing() = 0;
    virtual ByteSink& Midi() = 0;
    // Overwrites bytes of the MIDI output already written.
    virtual void PatchMidi(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    // The lead sheet's bytes, to go into <base><extension>; called before Commit.
    virtual void LeadSheetFile(std::vector<std::uint8_t> bytes, std::string_view extension) = 0;
    // Called once, after the last byte: all outputs take their place, or none.
    virtual void Commit() = 0;
};

// <base>.MID and <base>.SLG (and the lead sheet), written under temporary names of their own
// and put in place together when all are complete. An output name that something other than a
// file or a link stands at is never replaced.
class OutputFiles : public OutputSet
{
public:
    OutputFiles(const std::filesystem::path& base, const std::atomic<int>* stop)
        : base_(base), stop_(stop)
    {}

    // Conversions that write these outputs take their turns from here to the end: each removes
    // what one that died left, then writes and puts its outputs in place.
    void Open(const std::function<void()>& onWait) override;
    ByteSink& Listing() override { return listing_->Out(); }
    ByteSink& Midi() override { return midi_->Out(); }
    void PatchMidi(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    void LeadSheetFile(std::vector<std::uint8_t> bytes, std::string_view extension) override;
    void Commit() override;

private:
    std::filesystem::path base_;
    const std::atomic<int>* stop_;
    // Declared first, so that it is let go last, once the temporary files are gone.
    std::optional<OutputLock> lock_;
    std::optional<TempFile> midi_;
    std::optional<TempFile> listing_;
    std::optional<TempFile> leadSheet_;
    std::filesystem::path leadSheetName_;
};

// The same bytes, kept in memory.
class OutputMemory : public OutputSet
{
public:
    void Open(const std::function<void()>&) override {}
    ByteSink& Listing() override { return listing_; }
    ByteSink& Midi() override { return midi_; }
    void PatchMidi(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    void LeadSheetFile(std::vector<std::uint8_t> bytes, std::string_view) override
    {
        leadSheet_ = std::move(bytes);
    }
    void Commit() override {}

    const std::vector<std::uint8_t>& MidiBytes() const { return midi_.Bytes(); }
    std::string ListingText() const { return listing_.Text(); }
    std::vector<std::uint8_t> TakeLeadSheet() { return std::move(leadSheet_); }

private:
    MemorySink listing_;
    MemorySink midi_;
    std::vector<std::uint8_t> leadSheet_;
};

} // namespace torvin
