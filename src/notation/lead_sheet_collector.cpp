/*
 * Turns each finished track into a part at once, filed under its track number, and joins the parts
 * to the measures when the sheet is asked for.
 */
#include "notation/lead_sheet_collector.h"

#include "dump/info_block.h"
#include "midi/event.h"
#include "midi/track.h"
#include "midi/track_table.h"

#include <algorithm>

namespace torvin {

void LeadSheetCollector::Finished(const TTrack& track)
{
    const int number = TrackNumberOf(track);
    if (const BackingTrackEntry* backing = BackingTrackNumbered(number)) {
        // The test sits inside the branch so that an unwanted backing track is dropped here and
        // not tried as a sequence block.
        if (backing_)
            parts_.emplace_back(
                number,
                PartOf(BackingTrack(static_cast<int>(backing - kBackingTracks.data()) + 1, track)));
    } else if (const int block = SequenceBlockOf(number); block != 0) {
        parts_.emplace_back(number, PartOf(SequenceTrack(block, info_, track)));
    }
}

LeadSheet LeadSheetCollector::Sheet(const TArrangement* arrangement,
                                    std::span<const PlannedMeasure> plan) const
{
    // No tracks are passed, since the parts were already made in Finished.
    LeadSheet sheet = BuildLeadSheet(info_, arrangement, plan, {});
    // Sorting and moving work on a copy, so Sheet can be called again.
    std::vector<std::pair<int, LeadSheetPart>> parts = parts_;
    std::stable_sort(parts.begin(), parts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [number, part] : parts)
        if (!part.Notes.empty())
            sheet.Parts.push_back(std::move(part));
    return sheet;
}

} // namespace torvin
