// Checks and views of the event list, for tests that build or change tracks.
#pragma once

#include "midi/track.h"

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace torvin {

// Adds a test failure unless: the head and end sentinels are in place with the right kinds,
// the head's Prev and the end's Next are null, the head's Time is 0, every Prev mirrors a Next
// and the list has no cycle, no sentinel kind appears in between, and absolute times never
// decrease (the end sentinel included). Sub-tracks held as events are checked too.
void CheckLinks(const TTrack& track);

// One line per event: its absolute time, a short kind name and the kind's fields, ending with
// the end sentinel ("384 end"); a sub-track's lines follow it indented by two blanks, times
// counted within the sub-track. For example "0 note 60 v100 d48 s255", "48 off 60", "0 cc 7=100".
std::vector<std::string> DescribeEvents(const TTrack& track);

// A track of up to 30 notes (durations 0, short, on a 12-tick grid and long), controls, programs
// and bends, with deltas that make ties common, and a random end sentinel delta.
std::unique_ptr<TTrack> RandomTrack(std::mt19937& random);

} // namespace torvin
