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
    TArrangement(const SongStreams& streams, const SongStart& start,
                 PatternHeaderSource& library);
    // Lays out an already read song and resolves it.
    TArrangement(const TSong& song, PatternHeaderSource& library);

    // Something of the song was dropped to stay within kMaxMeasures (also what TSong dropped).
    bool Cut = false;
    int PatternLast = 0;

private:
    void Build(const TSong& song);
    void Resolve(PatternHeaderSource& library);
};

} // namespace torvin
