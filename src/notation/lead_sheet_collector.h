// Gathers the parts of a lead sheet from the tracks a conversion writes: the sequence tracks
// (2 to 5) and, when asked for, the backing tracks (6 to 9), told apart by their track number.
#pragma once

#include "midi/track_writer.h"
#include "notation/lead_sheet.h"
#include "notation/lead_sheet_builder.h"

#include <span>
#include <vector>

namespace torvin {

class LeadSheetCollector : public TrackObserver
{
public:
    LeadSheetCollector(const InfoBlock& info, bool backing) : info_(info), backing_(backing) {}

    void Finished(const TTrack& track) override;

    // The lead sheet of the song, its sections and chords from the plan's measures (or of the
    // sequence tracks alone, without an arrangement), parts in track order.
    LeadSheet Sheet(const TArrangement* arrangement, std::span<const PlannedMeasure> plan) const;

private:
    const InfoBlock& info_;
    bool backing_;
    std::vector<std::pair<int, LeadSheetPart>> parts_; // track number, part
};

} // namespace torvin
