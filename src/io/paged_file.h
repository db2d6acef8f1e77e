// A file read as its bytes are reached, with the reads of a ByteReader: the bytes lie at their
// offsets in one block of address space as large as the file was when it was opened, and a chunk
// of them is read into it the first time a read reaches it. Chunks read stay until the object
// goes. Memory is taken only by the chunks read, so a large file of which little is read costs
// little.
//
// The file itself is never mapped: a mapped file cut short by another program would end the
// process with a signal, where a read that finds it shorter gives an end of file like any other.
//
// A class of its own rather than a ByteReader that can bring in more: a ByteReader's reads leave
// the loops that make them only by throwing at the end, which lets the compiler keep the bytes
// they read in registers there. A way out that returns would cost every reader of the dump.
#pragma once

#include "io/files.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace torvin {

class PagedFile
{
public:
    static constexpr std::uint64_t kChunkBytes = 64 * 1024;

    // Throws FileError("reading", ...) when the file's size cannot be read or no block of that
    // size can be had (under a limit on address space, ulimit -v).
    explicit PagedFile(InputFile file);
    PagedFile(const PagedFile&) = delete;
    PagedFile& operator=(const PagedFile&) = delete;
    ~PagedFile();

    // Reads fail as reads of the whole file in memory would, at the same position:
    // FileError::UnexpectedEnd past the end. A failed read of the file itself is
    // FileError::FromErrno("reading", ...).
    const std::filesystem::path& Name() const { return file_.Path(); }
    std::uint8_t ReadByte()
    {
        if (next_ >= end_) [[unlikely]]
            return ReadByteBeyond();
        return block_[next_++];
    }
    void Read(std::span<std::uint8_t> out);
    std::uint64_t Position() const { return next_; }
    // A position past the end is allowed; the next read then fails.
    void Seek(std::uint64_t position)
    {
        next_ = position;
        // Before the bytes at hand, some may not have been read in: none are at hand there
        // until a read brings them in. Past them, a read does that anyway.
        if (position < first_) [[unlikely]]
            first_ = end_ = position;
    }

    // For a reader of its own (the sequence decoder's), which reads the bytes returned by
    // position, starting at position, and calls Underflow(at) when at lies past them. Both move
    // to the position given. Of the bytes returned, only those from there on have been read in.
    std::span<const std::uint8_t> BytesFrom(std::uint64_t position);
    // Reads in more, so that the bytes returned hold position; throws as a read does at the end
    // of the file.
    std::span<const std::uint8_t> Underflow(std::uint64_t position);

private:
    std::uint8_t ReadByteBeyond();
    // After a seek past the bytes at hand, none are at hand until some are read in there.
    void StartAtPosition();
    // Reads in chunks until count bytes from the position on are at hand; false when the file
    // ends first.
    bool Reach(std::uint64_t count);

    InputFile file_;
    // The size when opened; less once a read finds the file cut short.
    std::uint64_t size_;
    std::uint64_t reserved_;
    std::uint8_t* block_;
    std::vector<bool> read_; // by chunk
    // The bytes from first_ to end_ have been read in; first_ <= next_, and a seek may leave
    // next_ past end_.
    std::uint64_t first_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t next_ = 0;
};

} // namespace torvin
