/*
 * Copies the conversion's listing into the song: track numbers first, then markers, replacing
 * those already there.
 */
#include "view/converted_song.h"

namespace torvin {

void TakeConversion(MidiSong& song, const ConvertedFiles& converted)
{
    NumberAsListed(song, converted.TrackNumbers);
    song.Markers.clear();
    for (const PatternMarker& marker : converted.Markers)
        song.Markers.push_back({marker.Tick, marker.Text});
}

} // namespace torvin
