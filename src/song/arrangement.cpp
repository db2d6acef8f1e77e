#include "song/arrangement.h"

#include <vector>

namespace torvin {

TArrangement::TArrangement(const SongStreams& streams, const SongStart& start,
                           PatternHeaderSource& library)
{
    {
        const TSong song(streams, start, library);
        Build(song);
        Cut = Cut || song.Cut;
    }
    Resolve(library);
}

TArrangement::TArrangement(const TSong& song, PatternHeaderSource& library)
{
    Build(song);
    Cut = Cut || song.Cut;
    Resolve(library);
}

void TArrangement::CopyMeasure(int at, const TMeasure& source)
{
    Measure(at) = source;
}

void TArrangement::Build(const TSong& song)
{
    // Arrangement position of each song measure that carries a repeat start, once it is laid
    // out; 0 until then.
    std::vector<int> startPositions(song.Repeats.size(), 0);
    const auto expandRepeatEndOn = [&](int i) {
        if (static_cast<std::size_t>(i) >= song.Repeats.size())
            return;
        const TRepeatMark& mark = song.Repeats[static_cast<std::size_t>(i)];
        if (mark.StartMeasure > 0)
            ExpandRepeat(startPositions[static_cast<std::size_t>(mark.StartMeasure)],
                         mark.RepeatCount);
    };

    // The measure that carries a repeat end is the first one after the repeated block, as the
    // end mark lies on the measure after the song's last one: the copies go in before it, and
    // a repeat start on the same measure then lies after them.
    const int songCount = song.Count();
    for (int i = 1; i <= songCount; ++i) {
        expandRepeatEndOn(i);
        const int at = Count() + 1;
        if (InsertBlank(at, 1) == 0) {
            Cut = true;
            break;
        }
        CopyMeasure(at, song.Measure(i));
        if (song.Repeats[static_cast<std::size_t>(i)].StartPosition == 0)
            startPositions[static_cast<std::size_t>(i)] = at;
    }
    if (!Cut)
        expandRepeatEndOn(songCount + 1);
}

void TArrangement::ExpandRepeat(int start, int count)
{
    // A start not laid out yet (it lies on the measure of this repeat end) repeats nothing.
    if (start <= 0 || count <= 0)
        return;
    const int blockEnd = Count() + 1;
    const int wanted = count * (blockEnd - start);
    const int inserted = InsertBlank(blockEnd, wanted);
    if (inserted < wanted)
        Cut = true;
    // The copies follow the block directly, so a source beyond the block is a copy made
    // already: the block plays count more times in full.
    for (int j = 0; j < inserted; ++j)
        CopyMeasure(blockEnd + j, Measure(start + j));
}

} // namespace torvin
