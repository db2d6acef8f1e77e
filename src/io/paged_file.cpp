#include "io/paged_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#ifndef __EMSCRIPTEN__
#include <sys/mman.h>
#endif

namespace torvin {

namespace {

// A file of one chunk is read whole at its first read, so it takes a heap block: mapping and
// unmapping cost more than reading such a file (a page fault and two calls where a library file
// of a batch's songs, opened for every song, is a few kilobytes). A larger file takes an
// anonymous mapping that reserves no memory: pages cost memory only once written.
//
// The web build (wasm32) has no address space to reserve: an anonymous mapping there is memory
// taken whole and cleared. A heap block costs the same without the clearing, and it is what the
// library files, which are small, cost either way.
bool OnHeap(std::uint64_t size)
{
#ifdef __EMSCRIPTEN__
    (void)size;
    return true;
#else
    return size <= PagedFile::kChunkBytes;
#endif
}

std::uint8_t* Reserve(std::uint64_t size, const std::filesystem::path& path)
{
    if (size == 0)
        return nullptr;
    if (OnHeap(size)) {
        std::uint8_t* block = size <= SIZE_MAX ? new (std::nothrow)
                                                     std::uint8_t[static_cast<std::size_t>(size)]
                                               : nullptr;
        if (!block)
            throw FileError::FromErrno("reading", path, ENOMEM);
        return block;
    }
#ifdef __EMSCRIPTEN__
    return nullptr; // not reached
#else
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED)
        throw FileError::FromErrno("reading", path, errno);
    return static_cast<std::uint8_t*>(block);
#endif
}

void Release(std::uint8_t* block, std::uint64_t size)
{
    if (!block)
        return;
    if (OnHeap(size)) {
        delete[] block;
        return;
    }
#ifndef __EMSCRIPTEN__
    ::munmap(block, size);
#endif
}

} // namespace

PagedFile::PagedFile(InputFile file)
    : file_(std::move(file)), size_(file_.Size()), reserved_(size_),
      block_(Reserve(reserved_, file_.Path())),
      read_(static_cast<std::size_t>((size_ + kChunkBytes - 1) / kChunkBytes))
{}

PagedFile::~PagedFile()
{
    Release(block_, reserved_);
}

void PagedFile::Read(std::span<std::uint8_t> out)
{
    if ((next_ > end_ || out.size() > end_ - next_) && !Reach(out.size()))
        throw FileError::UnexpectedEnd(file_.Path());
    std::memcpy(out.data(), block_ + next_, out.size());
    next_ += out.size();
}

std::uint8_t PagedFile::ReadByteBeyond()
{
    if (!Reach(1))
        throw FileError::UnexpectedEnd(file_.Path());
    return block_[next_++];
}

std::span<const std::uint8_t> PagedFile::BytesFrom(std::uint64_t position)
{
    Seek(position);
    StartAtPosition();
    // A position sought past the end leaves end_ there, beyond the block.
    return std::span(block_, static_cast<std::size_t>(std::min(end_, reserved_)));
}

std::span<const std::uint8_t> PagedFile::Underflow(std::uint64_t position)
{
    Seek(position);
    if (!Reach(1))
        throw FileError::UnexpectedEnd(file_.Path());
    return std::span(block_, static_cast<std::size_t>(end_));
}

void PagedFile::StartAtPosition()
{
    if (next_ > end_)
        first_ = end_ = next_;
}

bool PagedFile::Reach(std::uint64_t count)
{
    StartAtPosition();
    while (end_ - next_ < count) {
        const std::uint64_t chunk = end_ / kChunkBytes;
        const std::uint64_t start = chunk * kChunkBytes;
        if (end_ < size_ && !read_[static_cast<std::size_t>(chunk)]) {
            const auto wanted = static_cast<std::size_t>(std::min(kChunkBytes, size_ - start));
            const std::size_t got = file_.ReadAt(start, std::span(block_ + start, wanted));
            if (got < wanted)
                size_ = start + got; // cut short since it was opened
            read_[static_cast<std::size_t>(chunk)] = true;
        }
        const std::uint64_t to = std::min(start + kChunkBytes, size_);
        if (to <= end_)
            return false;
        end_ = to;
    }
    return true;
}

} // namespace torvin
