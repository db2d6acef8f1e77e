#include "dump/sequence_decoder.h"

#include "io/files.h"
#include "io/paged_file.h"
#include "midi/track.h"

namespace torvin {

namespace {

// The largest delta a track chunk can carry; a longer run of rests is held there instead of
// overflowing.
constexpr std::int32_t kMaxDelta = 0x0FFFFFFF;

// The bytes of a sequence, read through a position of its own, which stays in a register across
// the calls that make the events. Done leaves the reader at the byte after the end code; running
// out leaves it at the end, as its own reads would.
template <class Reader> class SequenceBytes
{
public:
    SequenceBytes(Reader& file, std::uint64_t position)
        : file_(file), bytes_(Start(file, position)), at_(position)
    {}
    std::uint8_t Next()
    {
        if (at_ >= bytes_.size()) [[unlikely]]
            bytes_ = More(file_, at_);
        return bytes_[static_cast<std::size_t>(at_++)];
    }
    void Done() { file_.Seek(at_); }

private:
    // Bytes in memory are all there: running out of them is the end, a way out that does not
    // return, so that the loops keep the bytes in registers. A paged file reads in more.
    static std::span<const std::uint8_t> Start(ByteReader& file, std::uint64_t)
    {
        return file.Bytes();
    }
    [[noreturn]] static std::span<const std::uint8_t> More(ByteReader& file, std::uint64_t at)
    {
        file.Seek(at);
        file.ThrowEnd();
    }
    static std::span<const std::uint8_t> Start(PagedFile& file, std::uint64_t position)
    {
        return file.BytesFrom(position);
    }
    static std::span<const std::uint8_t> More(PagedFile& file, std::uint64_t at)
    {
        return file.Underflow(at);
    }

    Reader& file_;
    std::span<const std::uint8_t> bytes_;
    std::uint64_t at_;
};

void AddRest(std::int32_t& pendingDelta, std::int32_t rest)
{
    pendingDelta = pendingDelta > kMaxDelta - rest ? kMaxDelta : pendingDelta + rest;
}

template <class Reader> void Decode(Reader& file, std::uint64_t position, TTrack& track)
{
    SequenceBytes<Reader> in(file, position);
    std::int32_t pendingDelta = 0;
    auto low7 = [&] { return static_cast<std::uint8_t>(in.Next() & 0x7F); };
    for (std::uint8_t b = in.Next(); b != kSequenceEnd; b = in.Next()) {
        if (b >= 0x80 && b <= 0x9F) {
            AddRest(pendingDelta, b & 0x1F);
        } else if (b >= 0xA0 && b <= 0xBF) {
            AddRest(pendingDelta, (b & 0x1F) * 128 + low7());
        } else if (b >= 0xC0 && b <= 0xEF) {
            std::int32_t length = b & 0x0F;
            if (b >= 0xE0) {
                std::int32_t x = low7();
                std::int32_t y = low7();
                length = length * 1024 + x * 128 + y;
            } else if (b >= 0xD0) {
                length = length * 128 + low7();
            }
            std::uint8_t key = low7();
            std::uint8_t velocity = low7();
            track.AddNote(pendingDelta, length, key, 255, velocity);
            pendingDelta = 0;
        } else if (b == 0xFB) {
            std::uint8_t controller = low7();
            std::uint8_t value = low7();
            track.AddControl(pendingDelta, controller, value);
            pendingDelta = 0;
        } else if (b == 0xFC) {
            track.AddProgram(pendingDelta, low7());
            pendingDelta = 0;
        } else if (b == 0xFE) {
            in.Next();
            std::uint8_t high = in.Next();
            track.AddPitchBend(pendingDelta, static_cast<std::uint16_t>(high << 8));
            pendingDelta = 0;
        }
    }
    in.Done();
}

template <class Reader> void Skip(Reader& file)
{
    SequenceBytes<Reader> in(file, file.Position());
    for (std::uint8_t b = in.Next(); b != kSequenceEnd; b = in.Next()) {
        int operands = 0;
        if (b >= 0xA0 && b <= 0xBF)
            operands = 1;
        else if (b >= 0xC0 && b <= 0xCF)
            operands = 2;
        else if (b >= 0xD0 && b <= 0xDF)
            operands = 3;
        else if (b >= 0xE0 && b <= 0xEF)
            operands = 4;
        else if (b == 0xFB || b == 0xFE)
            operands = 2;
        else if (b == 0xFC)
            operands = 1;
        for (int i = 0; i < operands; ++i)
            in.Next();
    }
    in.Done();
}

} // namespace

void DecodeSequence(ByteReader& file, std::uint64_t position, TTrack& track)
{
    Decode(file, position, track);
}

void DecodeSequence(PagedFile& file, std::uint64_t position, TTrack& track)
{
    Decode(file, position, track);
}

void SkipSequence(ByteReader& file)
{
    Skip(file);
}

void SkipSequence(PagedFile& file)
{
    Skip(file);
}

} // namespace torvin
