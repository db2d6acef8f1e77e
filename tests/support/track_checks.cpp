/*
 * Checks the linked event list of a track, renders it as text and makes random tracks to try code
 * on. Event times are deltas from the event before, so CheckLinks only needs them to be
 * non-negative, while DescribeEvents adds them up to show absolute times. A sub-track is both an
 * event in its parent's list and a track with its own sentinels, so the check and the description
 * recurse into it. DescribeEvents follows the links without testing them, so on a list in doubt
 * CheckLinks should come first.
 */
#include "support/track_checks.h"

#include <cstdint>
#include <unordered_set>

#include <gtest/gtest.h>

namespace torvin {

void CheckLinks(const TTrack& track)
{
    EXPECT_EQ(track.Kind, ek_SubTrack);
    ASSERT_NE(track.Head, nullptr);
    ASSERT_NE(track.Tail, nullptr);
    EXPECT_EQ(track.Head->Kind, ek_TrackHead);
    EXPECT_EQ(track.Tail->Kind, ek_EndOfTrack);
    EXPECT_EQ(track.Head->Prev, nullptr);
    EXPECT_EQ(track.Tail->Next, nullptr);
    EXPECT_EQ(track.Head->Time, 0);

    // Holds the head from the start, so that a link back to it counts as a cycle too.
    std::unordered_set<const TEvent*> seen{track.Head};
    std::size_t index = 0;
    for (const TEvent* e = track.Head; e != track.Tail;) {
        // The null and cycle checks are fatal: going on would dereference null or never reach the
        // tail. The walk includes the step onto the tail, so its Prev and Time are checked as
        // well, and an empty track takes exactly one step.
        const TEvent* next = e->Next;
        ++index;
        ASSERT_NE(next, nullptr) << "list ends before the end sentinel, at event " << index;
        ASSERT_TRUE(seen.insert(next).second) << "cycle at event " << index;
        ASSERT_EQ(next->Prev, e) << "Prev does not mirror Next at event " << index;
        EXPECT_GE(next->Time, 0) << "absolute time decreases at event " << index;
        if (next != track.Tail) {
            EXPECT_NE(next->Kind, ek_TrackHead) << "event " << index;
            EXPECT_NE(next->Kind, ek_EndOfTrack) << "event " << index;
            if (next->Kind == ek_SubTrack) {
                SCOPED_TRACE(testing::Message() << "sub-track at event " << index);
                // A fatal failure in the nested call returns from that call only, and the outer
                // walk goes on along its own links.
                CheckLinks(static_cast<const TTrack&>(*next));
            }
        }
        e = next;
    }
}

namespace {

// Kind alone selects the cast, so it must match the event's real type. Kinds without a case of
// their own come out as their number and duration.
std::string Fields(const TEvent& e)
{
    // Small integer types are promoted to int here, so a key of 60 prints as "60" and not as a
    // character.
    auto n = [](auto v) { return std::to_string(v); };
    switch (e.Kind) {
    case ek_Note:
    case ek_NoteOn: {
        const auto& note = static_cast<const TNoteEvent&>(e);
        return (e.Kind == ek_Note ? "note " : "on ") + n(note.Key) + " v" + n(note.Velocity) +
               " d" + n(e.Duration) + " s" + n(note.SourceKey);
    }
    case ek_NoteOff:
        return "off " + n(static_cast<const TNoteOffEvent&>(e).Key);
    case ek_Control: {
        const auto& control = static_cast<const TControlEvent&>(e);
        return "cc " + n(control.Controller) + "=" + n(control.Value);
    }
    case ek_Program:
        return "prog " + n(static_cast<const TProgramEvent&>(e).Program);
    case ek_PitchBend:
        return "bend " + n(static_cast<const TPitchBendEvent&>(e).Bend);
    case ek_Text: {
        // The stored length is printed beside the text so that a mismatch between the two shows
        // up.
        const auto& text = static_cast<const TTextEvent&>(e);
        return "text " + text.Text + " (" + n(text.TextLength) + ")";
    }
    case ek_Tempo:
        return "tempo " + n(static_cast<const TTempoEvent&>(e).MicrosecondsPerQuarter);
    case ek_TimeSignature: {
        const auto& s = static_cast<const TTimeSignatureEvent&>(e);
        return "sig " + n(s.Numerator) + "/2^" + n(s.DenominatorPower) + " " + n(s.ClocksPerClick) +
               " " + n(s.ThirtySecondsPerQuarter);
    }
    case ek_Channel:
        return "ch " + n(static_cast<const TChannelEvent&>(e).Channel);
    case ek_TrackNumber:
        return "track " + n(static_cast<const TTrackNumberEvent&>(e).Number);
    case ek_SubTrack:
        return "sub";
    default:
        return "kind " + n(e.Kind) + " d" + n(e.Duration);
    }
}

void Describe(const TTrack& track, const std::string& indent, std::vector<std::string>& lines)
{
    // Starts at 0 in each call, so sub-track times count from the sub-track's own start. Deltas 0
    // and 48 with a tail delta of 336 give lines at 0 and 48, then "384 end".
    std::int64_t absTime = 0;
    for (const TEvent* e = track.Head->Next; e != track.Tail; e = e->Next) {
        absTime += e->Time;
        lines.push_back(indent + std::to_string(absTime) + " " + Fields(*e));
        if (e->Kind == ek_SubTrack)
            Describe(static_cast<const TTrack&>(*e), indent + "  ", lines);
    }
    lines.push_back(indent + std::to_string(absTime + track.Tail->Time) + " end");
}

} // namespace

std::vector<std::string> DescribeEvents(const TTrack& track)
{
    std::vector<std::string> lines;
    Describe(track, "", lines);
    return lines;
}

std::unique_ptr<TTrack> RandomTrack(std::mt19937& random)
{
    // Both bounds are included. The caller's engine is taken by reference and moves on, so
    // repeated calls draw different tracks.
    auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    auto track = std::make_unique<TTrack>();
    const int count = pick(0, 30);
    // A third of the deltas are 0 outright; the others are 12 times 0 to 8, with 1 added one time
    // in six to fall just off the grid, so the largest is 97.
    for (int i = 0; i < count; ++i) {
        // Deltas on a coarse grid make ties with each other and with change times common.
        const std::int32_t delta =
            pick(0, 2) == 0 ? 0 : 12 * pick(0, 8) + (pick(0, 5) == 0 ? 1 : 0);
        const int kind = pick(0, 9);
        if (kind < 7) {
            // Two of the five choices fall through to the long range of 1 to 500.
            const int durationKind = pick(0, 4);
            const std::int32_t duration = durationKind == 0   ? 0
                                          : durationKind == 1 ? pick(1, 30)
                                          : durationKind == 2 ? 12 * pick(1, 8)
                                                              : pick(1, 500);
            const auto key = static_cast<std::uint8_t>(pick(0, 127));
            const auto sourceKey = static_cast<std::uint8_t>(pick(0, 4) == 0 ? pick(0, 127) : 255);
            track->AddNote(delta, duration, key, sourceKey,
                           static_cast<std::uint8_t>(pick(1, 127)));
        } else if (kind == 7) {
            // The index i, below 30, serves as the value here and in the program and bend below,
            // so that events of one kind at the same time can be told apart and a change in their
            // order is seen.
            track->AddControl(delta, 7, static_cast<std::uint8_t>(i));
        } else if (kind == 8) {
            track->AddProgram(delta, static_cast<std::uint8_t>(i));
        } else {
            track->AddPitchBend(delta, static_cast<std::uint16_t>(0x4000 + i));
        }
    }
    // Set even when count is 0, so a track without events can still have a length.
    track->Tail->Time = pick(0, 2) == 0 ? 0 : pick(0, 200);
    return track;
}

} // namespace torvin
