/*
 * Parses a MIDI file from memory into tracks of timed events, and throws SmfError at the first
 * thing that breaks the format. ReadSmf checks the header, then goes from chunk to chunk and hands
 * the body of each track chunk to ReadTrack, which decodes its events until the bytes run out.
 * Both read through a Cursor, which checks bounds and adds the chunk's place in the file to the
 * offsets in its messages. Callers can thus rely on the ranges and lengths checked here without
 * testing them again.
 */
#include "songfile/smf_reader.h"

#include <string_view>

namespace torvin {

namespace {

// Shows the low eight bits only, as two digits: 0xF4 gives "0xF4".
std::string Hex(std::uint32_t value)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    text += kDigits[(value >> 4) & 0x0F];
    text += kDigits[value & 0x0F];
    return text;
}

// A window on bytes: every read checks what is left, and a failure names the place.
class Cursor
{
public:
    // Offsets in messages count from base, the chunk's place in the file.
    Cursor(std::span<const std::uint8_t> bytes, std::string where, std::size_t base = 0)
        : bytes_(bytes), where_(std::move(where)), base_(base)
    {}

    std::size_t Offset() const { return at_; }
    // Does not wrap, as at_ never passes the size: U8 and Take check before they advance it.
    std::size_t Left() const { return bytes_.size() - at_; }
    bool AtEnd() const { return at_ == bytes_.size(); }

    // The offset counts from the start of the window; base_ turns it into a place in the file.
    // Being noreturn, it lets VarLen end without a return value.
    [[noreturn]] void Fail(std::string_view reason, std::size_t offset) const
    {
        throw SmfError(where_ + ": " + std::string(reason) + " at byte " +
                       std::to_string(base_ + offset));
    }

    std::uint8_t U8(std::string_view what)
    {
        if (at_ >= bytes_.size())
            Fail(std::string(what) + " runs past the end of the chunk", at_);
        return bytes_[at_++];
    }
    std::uint8_t Peek() const { return bytes_[at_]; }
    std::uint32_t U32BE(std::string_view what)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | U8(what);
        return value;
    }
    std::uint16_t U16BE(std::string_view what)
    {
        // The high byte is read in a statement of its own because C++ does not fix the order in
        // which the operands of | are evaluated; two reads in one expression could swap the bytes.
        const auto high = U8(what);
        return static_cast<std::uint16_t>((high << 8) | U8(what));
    }
    // At most four bytes of seven bits, as the file format allows.
    std::uint32_t VarLen(std::string_view what)
    {
        // Seven bits come from each byte, high part first, and a clear top bit ends the number: 81
        // 48 gives 1 * 128 + 72 = 200. The start is kept so that an overlong number is reported at
        // its first byte.
        const std::size_t start = at_;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t byte = U8(what);
            value = (value << 7) | (byte & 0x7Fu);
            if ((byte & 0x80) == 0)
                return value;
        }
        Fail(std::string(what) + " longer than four bytes", start);
    }
    std::span<const std::uint8_t> Take(std::size_t count, std::string_view what)
    {
        // Comparing with what is left, rather than adding count to at_, cannot overflow on a huge
        // length.
        if (count > Left())
            Fail(std::string(what) + " runs past the end of the chunk", at_);
        // The result is a view of the caller's bytes, not a copy, so it is valid only as long as
        // they are.
        const auto taken = bytes_.subspan(at_, count);
        at_ += count;
        return taken;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::string where_;
    std::size_t base_;
    std::size_t at_ = 0;
};

bool TagIs(std::span<const std::uint8_t> tag, std::string_view name)
{
    return tag.size() == 4 &&
           std::string_view(reinterpret_cast<const char*>(tag.data()), 4) == name;
}

// Expects a channel status, 0x80 to 0xEF. Program change (0xC0) and channel pressure (0xD0) carry
// one data byte, the others two.
std::size_t DataBytesOf(std::uint8_t status)
{
    const auto kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

SmfTrack ReadTrack(std::span<const std::uint8_t> chunk, std::size_t number, std::size_t chunkOffset)
{
    Cursor in(chunk, "track " + std::to_string(number), chunkOffset);
    auto fail = [&](std::string_view reason, std::size_t offset) { in.Fail(reason, offset); };
    SmfTrack track;
    std::int64_t time = 0;
    std::uint8_t running = 0; // 0: none; meta and sysex events cancel it
    bool ended = false;
    while (!in.AtEnd()) {
        // Reached only when bytes remain, so an end-of-track event is accepted only as the last
        // event of its chunk.
        if (ended)
            fail("bytes after the end-of-track event", in.Offset());
        const std::size_t eventStart = in.Offset();
        // Added before the kind of event is known, so the delta of a skipped sysex event still
        // counts towards the events after it.
        time += in.VarLen("delta time");
        SmfEvent event;
        event.Time = time;
        std::uint8_t status = in.U8("event");
        // A byte below 0x80 is no status but the first data byte of a message that reuses the
        // previous channel status: after 90 3C 40, the bytes 3E 40 following a delta are another
        // note-on.
        if (status < 0x80) {
            if (running == 0)
                fail("running status without a status before it", eventStart);
            status = running;
            // The byte read is the first data byte.
            event.Status = status;
            // Taken from the chunk itself, since the cursor has already moved past it. Offsets
            // here count from the chunk's start, without the base.
            event.Data1 = chunk[in.Offset() - 1];
            if (DataBytesOf(status) == 2) {
                event.Data2 = in.U8("event");
                if (event.Data2 >= 0x80)
                    fail("data byte " + Hex(event.Data2) + " has its high bit set",
                         in.Offset() - 1);
            }
            track.Events.push_back(std::move(event));
            continue;
        }
        // From here on status is 0x80 or more; below 0xF0 it is a channel message, and it becomes
        // the running status.
        if (status < 0xF0) {
            running = status;
            event.Status = status;
            event.Data1 = in.U8("event");
            if (DataBytesOf(status) == 2)
                event.Data2 = in.U8("event");
            if (event.Data1 >= 0x80 || event.Data2 >= 0x80)
                fail("data byte with its high bit set after status " + Hex(status), eventStart);
            track.Events.push_back(std::move(event));
            continue;
        }
        running = 0;
        if (status == 0xF0 || status == 0xF7) {
            // The length is read first, as the argument of Take, so the bytes skipped start right
            // after it. No event is stored.
            in.Take(in.VarLen("sysex length"), "sysex event");
            continue;
        }
        if (status != 0xFF)
            fail("status " + Hex(status) + " does not belong in a file", eventStart);
        event.Status = 0xFF;
        event.MetaType = in.U8("meta event");
        const auto data = in.Take(in.VarLen("meta event length"), "meta event");
        event.Data.assign(data.begin(), data.end());
        // Tempo, time signature and end-of-track have fixed lengths; other types are compared with
        // their own length and so pass. BuildSong reads the tempo and time signature bytes by
        // index and depends on this check, as does the range test below.
        const std::size_t expected = event.MetaType == 0x51   ? 3
                                     : event.MetaType == 0x58 ? 4
                                     : event.MetaType == 0x2F ? 0
                                                              : data.size();
        if (data.size() != expected)
            fail("meta event " + Hex(event.MetaType) + " of length " + std::to_string(data.size()) +
                     " instead of " + std::to_string(expected),
                 eventStart);
        // The second byte is the power of two of the denominator; above 7 the denominator would no
        // longer fit the byte BuildSong stores it in.
        if (event.MetaType == 0x58 &&
            (event.Data[0] == 0 || static_cast<std::uint8_t>(event.Data[1]) > 7))
            fail("time signature out of range", eventStart);
        ended = event.MetaType == 0x2F;
        track.Events.push_back(std::move(event));
    }
    // An empty chunk fails here too, as the loop never ran.
    if (!ended)
        fail("no end-of-track event", in.Offset());
    return track;
}

} // namespace

SmfFile ReadSmf(std::span<const std::uint8_t> bytes)
{
    Cursor file(bytes, "MIDI file");
    // 14 bytes are the tag, the length and the three header fields: 4 + 4 + 6. The size is tested
    // first because first(4) needs at least four bytes.
    if (bytes.size() < 14 || !TagIs(bytes.first(4), "MThd"))
        throw SmfError("not a MIDI file: no MThd header");
    file.Take(4, "header");
    const std::uint32_t headerLength = file.U32BE("header");
    // The lower limit also keeps headerLength - 6 below from wrapping around.
    if (headerLength < 6 || headerLength > file.Left())
        throw SmfError("not a MIDI file: header length " + std::to_string(headerLength));
    SmfFile smf;
    smf.Format = file.U16BE("header");
    const std::uint16_t trackCount = file.U16BE("header");
    smf.Division = file.U16BE("header");
    // A longer header is accepted and its extra bytes are skipped: with length 8, two of them.
    file.Take(headerLength - 6, "header");
    if (smf.Format > 1)
        throw SmfError("MIDI file of format " + std::to_string(smf.Format) +
                       ": only formats 0 and 1 are read");
    if (smf.Format == 0 && trackCount != 1)
        throw SmfError("MIDI file of format 0 with " + std::to_string(trackCount) + " tracks");
    // The top bit set means time-code frames instead of ticks per quarter, which the time sums in
    // MidiSong could not use.
    if ((smf.Division & 0x8000) != 0)
        throw SmfError("MIDI file with a time-code division: only ticks per quarter are read");
    // MidiSong divides by the division when it turns ticks into seconds.
    if (smf.Division == 0)
        throw SmfError("MIDI file with a division of 0 ticks per quarter");

    std::size_t chunks = 0;
    while (!file.AtEnd()) {
        const std::size_t chunkOffset = file.Offset();
        // A chunk needs at least its four-byte tag and four-byte length.
        if (file.Left() < 8)
            throw SmfError(std::to_string(file.Left()) +
                           " stray bytes after the last chunk at byte " +
                           std::to_string(chunkOffset));
        const auto tag = file.Take(4, "chunk");
        const std::uint32_t length = file.U32BE("chunk");
        if (length > file.Left())
            throw SmfError("chunk at byte " + std::to_string(chunkOffset) + ": length " +
                           std::to_string(length) + " runs past the end of the file");
        const auto body = file.Take(length, "chunk");
        if (!TagIs(tag, "MTrk"))
            continue; // chunks of other kinds are skipped, as the file format asks
        // Only track chunks are counted, so skipped chunks leave no gap in the track numbers used
        // in messages.
        ++chunks;
        if (chunks > trackCount)
            throw SmfError("the header says " + std::to_string(trackCount) +
                           " tracks, the file holds more");
        // The 8 steps over tag and length. A track chunk at byte 14 has its data from byte 22, so
        // a failure at offset 3 is reported at byte 25.
        smf.Tracks.push_back(ReadTrack(body, chunks, chunkOffset + 8));
    }
    // Only too few tracks can fail here; too many have already stopped the loop.
    if (chunks != trackCount)
        throw SmfError("the header says " + std::to_string(trackCount) +
                       " tracks, the file holds " + std::to_string(chunks));
    return smf;
}

} // namespace torvin
