/*
 * Turns the event lists of a parsed MIDI file into notes, messages, markers and time maps, and
 * answers questions about time from them. BuildSong walks the tracks in file order, gathers tempos
 * and time signatures from all of them, and sorts and thins these lists once the last track is
 * done. SecondsAt, TickAt and Bars then rely on what it leaves behind: both lists in rising time
 * order, each with an entry at tick 0.
 */
#include "songfile/midi_song.h"

#include "midi/chord.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace torvin {

namespace {

// A text shorter than four characters is no marker: substr returns what there is and the
// comparison fails.
bool IsMarkerText(std::string_view text)
{
    return text.substr(0, 4) == "Mes.";
}

} // namespace

MidiSong BuildSong(const SmfFile& file)
{
    MidiSong song;
    song.Division = file.Division;
    std::vector<TempoChange> tempos;
    std::vector<TimeSignature> signatures;
    for (std::size_t t = 0; t < file.Tracks.size(); ++t) {
        SongTrack track;
        track.Number = static_cast<int>(t + 1);
        // Note-ons waiting for their note-off, per channel and key, oldest first.
        std::array<std::vector<std::size_t>, 16 * 128> sounding;
        // Follows the latest event, so after the loop it holds the track's end, where notes
        // without a note-off are closed.
        std::int64_t trackEnd = 0;
        for (const SmfEvent& e : file.Tracks[t].Events) {
            trackEnd = e.Time;
            if (e.Status == 0xFF) {
                switch (e.MetaType) {
                case 0x03:
                    if (track.Name.empty())
                        track.Name = e.Data;
                    break;
                case 0x01:
                    if (t == 0 && IsMarkerText(e.Data))
                        song.Markers.push_back({e.Time, e.Data});
                    break;
                case 0x06:
                    song.Markers.push_back({e.Time, e.Data});
                    break;
                case 0x51: {
                    const auto byte = [&](std::size_t i) {
                        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(e.Data[i]));
                    };
                    // Three bytes, high byte first: 07 A1 20 gives 500000. A tempo of 0 is stored
                    // as 1 because TickAt divides by the time per tick.
                    const std::uint32_t tempo = (byte(0) << 16) | (byte(1) << 8) | byte(2);
                    tempos.push_back({e.Time, tempo == 0 ? 1u : tempo});
                    break;
                }
                case 0x58:
                    // The second byte is an exponent: 3 gives 1 << 3 = 8, an eighth. ReadSmf
                    // rejects exponents above 7, so the result is at most 128 and fits the byte.
                    signatures.push_back(
                        {e.Time, static_cast<std::uint8_t>(e.Data[0]),
                         static_cast<std::uint8_t>(1u << static_cast<std::uint8_t>(e.Data[1]))});
                    break;
                default:
                    break;
                }
                continue;
            }
            const std::uint8_t channel = e.Status & 0x0F;
            const std::uint8_t kind = e.Status & 0xF0;
            if (track.Channel < 0)
                track.Channel = channel;
            const bool noteOn = kind == 0x90 && e.Data2 > 0;
            const bool noteOff = kind == 0x80 || (kind == 0x90 && e.Data2 == 0);
            // Key 60 on channel 1 has slot 128 + 60 = 188. The index stays in range because
            // ReadTrack rejects data bytes of 0x80 and above.
            auto& waiting = sounding[channel * 128u + e.Data1];
            if (noteOn) {
                // The index is kept, not a pointer, since push_back may move the notes. Duration
                // -1 marks the note as still sounding.
                waiting.push_back(track.Notes.size());
                track.Notes.push_back({e.Time, -1, e.Data1, e.Data2, channel});
            } else if (noteOff) {
                // A note-off with nothing waiting is dropped. With note-ons of one key at 0 and
                // 100 and note-offs at 150 and 300, the durations become 150 and 200.
                if (!waiting.empty()) {
                    SongNote& note = track.Notes[waiting.front()];
                    note.Duration = e.Time - note.Start;
                    waiting.erase(waiting.begin());
                }
            } else {
                if (kind == 0xC0 && track.Program < 0)
                    track.Program = e.Data1;
                track.Messages.push_back({e.Time, e.Status, e.Data1, e.Data2});
            }
        }
        for (SongNote& note : track.Notes) {
            if (note.Duration < 0)
                note.Duration = trackEnd - note.Start;
            song.EndTime = std::max(song.EndTime, note.Start + note.Duration);
        }
        song.EndTime = std::max(song.EndTime, trackEnd);
        song.Tracks.push_back(std::move(track));
    }
    auto byTime = [](const auto& a, const auto& b) { return a.Time < b.Time; };
    // The sort has to be stable: entries at the same tick keep file order, which decides the one
    // that survives below.
    std::stable_sort(tempos.begin(), tempos.end(), byTime);
    std::stable_sort(signatures.begin(), signatures.end(), byTime);
    std::stable_sort(song.Markers.begin(), song.Markers.end(), byTime);
    // Of several changes at one time the last one holds.
    for (const auto& tempo : tempos) {
        if (!song.Tempos.empty() && song.Tempos.back().Time == tempo.Time)
            song.Tempos.back() = tempo;
        else
            song.Tempos.push_back(tempo);
    }
    for (const auto& signature : signatures) {
        if (!song.TimeSignatures.empty() && song.TimeSignatures.back().Time == signature.Time)
            song.TimeSignatures.back() = signature;
        else
            song.TimeSignatures.push_back(signature);
    }
    // Ticks before the first tempo would otherwise take no time in SecondsAt. The default entry
    // stands at 0 with 500000 microseconds, 120 quarters a minute.
    if (song.Tempos.empty() || song.Tempos.front().Time != 0)
        song.Tempos.insert(song.Tempos.begin(), TempoChange{});
    if (song.TimeSignatures.empty() || song.TimeSignatures.front().Time != 0)
        song.TimeSignatures.insert(song.TimeSignatures.begin(), TimeSignature{});
    return song;
}

// BuildSong indexes event data without checking sizes; it can do so here because ReadSmf has
// already refused malformed events.
MidiSong ReadMidiSong(std::span<const std::uint8_t> bytes)
{
    return BuildSong(ReadSmf(bytes));
}

// Adds up the tempo segments that begin before tick, the last one only as far as tick. With a
// division of 480, tempo 500000 at 0 and 250000 at 960, tick 1440 gives 1.0 + 0.25 = 1.25 seconds.
double MidiSong::SecondsAt(std::int64_t tick) const
{
    double seconds = 0;
    for (std::size_t i = 0; i < Tempos.size(); ++i) {
        const std::int64_t from = Tempos[i].Time;
        if (from >= tick)
            break;
        const std::int64_t to = i + 1 < Tempos.size() ? std::min(Tempos[i + 1].Time, tick) : tick;
        seconds +=
            static_cast<double>(to - from) * Tempos[i].MicrosecondsPerQuarter / 1e6 / Division;
    }
    return seconds;
}

// Skips whole segments while they fit, then divides the rest by the time per tick and rounds down.
// With the tempos of the example at SecondsAt, 1.101 seconds gives 960 + 193 = 1153. The last
// segment has no end, so times past the song still get a tick.
std::int64_t MidiSong::TickAt(double seconds) const
{
    double at = 0;
    for (std::size_t i = 0; i < Tempos.size(); ++i) {
        const double perTick = Tempos[i].MicrosecondsPerQuarter / 1e6 / Division;
        if (i + 1 < Tempos.size()) {
            const double span = static_cast<double>(Tempos[i + 1].Time - Tempos[i].Time) * perTick;
            if (at + span <= seconds) {
                at += span;
                continue;
            }
        }
        return Tempos[i].Time + static_cast<std::int64_t>(std::floor((seconds - at) / perTick));
    }
    return 0;
}

// An empty song still gets one bar. TimeSignatures must not be empty, which BuildSong ensures.
std::vector<Bar> MidiSong::Bars() const
{
    std::vector<Bar> bars;
    std::int64_t at = 0;
    std::size_t next = 0;
    TimeSignature current = TimeSignatures.front();
    // Every bar has at least one tick, so the loop ends; a file of tiny bars over a long time
    // gets a ruler that stops at kMaxBars rather than one that fills the memory.
    while ((at < EndTime || bars.empty()) && bars.size() < kMaxBars) {
        while (next < TimeSignatures.size() && TimeSignatures[next].Time <= at)
            current = TimeSignatures[next++];
        std::int64_t length = std::max<std::int64_t>(1, std::int64_t{current.Numerator} * Division *
                                                            4 / current.Denominator);
        // The bar is cut where the next signature begins. At a division of 480 in 4/4, a change at
        // 2400 leaves the bar from 1920 with 480 ticks instead of 1920. The loop above has
        // consumed signatures up to at, so the cut length stays positive.
        if (next < TimeSignatures.size() && TimeSignatures[next].Time < at + length)
            length = TimeSignatures[next].Time - at;
        bars.push_back({at, length, current.Numerator, current.Denominator});
        at += length;
    }
    return bars;
}

// Stops at the shorter of the two lists; tracks without an entry keep the number they had.
void NumberAsListed(MidiSong& song, std::span<const int> numbers)
{
    for (std::size_t t = 0; t < song.Tracks.size() && t < numbers.size(); ++t)
        song.Tracks[t].Number = numbers[t];
}

// Columns are right-aligned, 8, 5, 10 and 10 wide; a longer value widens its column instead of
// being cut. snprintf never writes beyond the buffer.
std::string ListingLine(const SongNote& note)
{
    char line[64];
    const std::string name(KeyName(note.Key));
    std::snprintf(line, sizeof line, "%8lld%5s%10d%10lld", static_cast<long long>(note.Start),
                  name.c_str(), note.Velocity, static_cast<long long>(note.Duration));
    return line;
}

} // namespace torvin
