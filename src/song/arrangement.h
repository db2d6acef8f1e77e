// The song in playing order, repeats written out, measures resolved: what the conductor track
// and the backing tracks are built from.
#pragma once

#include "song/measure.h"
#include "song/song.h"

namespace torvin {

class TArrangement : public TMeasureList
{
public:
    // Reads the song from its streams, lays it out and resolves every measure.
    TArrangement(const SongStreams& streams, const SongStart& start, PatternHeaderSource& library);
    // Lays out an already read song and resolves it.
    TArrangement(const TSong& song, PatternHeaderSource& library);

    // Something of the song was dropped to stay within kMaxMeasures (also what TSong dropped).
    bool Cut = false;
    int PatternLast = 0;

private:
    void Build(const TSong& song);
    // Plays the arrangement measures from start to the end of the list count more times.
    void ExpandRepeat(int start, int count);
    void CopyMeasure(int at, const TMeasure& source);
    void Resolve(PatternHeaderSource& library);
};

} // namespace torvin
