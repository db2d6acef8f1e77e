/*
 * Finds the form of a song and lays its measures out for the page. FormMarks groups the measures
 * into segments by section and pattern, absorbs the one-measure fills and labels what is left.
 * LayOut takes those marks and works in two steps: it first folds repeated stretches, if an
 * identity is given, and then breaks the written measures into lines. The line breaks come second
 * because they count measures as written, not as played.
 */
#include "notation/form.h"

#include <algorithm>
#include <map>
#include <utility>

namespace torvin {

namespace {

constexpr std::uint8_t kIntro = 0;
constexpr std::uint8_t kFill1 = 3;
constexpr std::uint8_t kFill2 = 4;
constexpr std::uint8_t kEnding = 5;
// The most measures one pass of a repeated stretch may have, endings included.
constexpr int kLongestStretch = 16;
// A target, not a limit: rounding gives lines of three to five measures, and shorter ones only
// where a section has just one or two.
constexpr int kMeasuresPerLine = 4;

// A run of measures under one mark. Pattern is that of the first measure; a later pattern change
// splits the run only at a measure with SectionNamed set.
struct Segment
{
    std::size_t Start;
    std::size_t Length;
    std::uint8_t Section;
    std::uint8_t Pattern;
};

bool IsFill(std::uint8_t section)
{
    return section == kFill1 || section == kFill2;
}

} // namespace

std::vector<FormMark> FormMarks(std::span<const LeadSheetMeasure> measures)
{
    std::vector<Segment> segments;
    for (std::size_t m = 0; m < measures.size(); ++m) {
        const LeadSheetMeasure& measure = measures[m];
        if (measure.Section == kNoSection)
            continue;
        // Reading measures[m - 1] is in range because a non-empty list means an earlier measure
        // was seen. Comparing with that measure, not with the last segment, also starts a new
        // segment after a gap without a section.
        const bool changes = segments.empty() || measures[m - 1].Section != measure.Section ||
                             (measure.SectionNamed && (segments.back().Section != measure.Section ||
                                                       segments.back().Pattern != measure.Pattern));
        if (changes)
            segments.push_back({m, 1, measure.Section, measure.Pattern});
        else
            ++segments.back().Length;
    }
    // A fill of one measure is part of the section it ends.
    for (std::size_t s = 0; s < segments.size();) {
        // A lone fill has no neighbour to join and keeps its own mark.
        if (!IsFill(segments[s].Section) || segments[s].Length != 1 || segments.size() == 1) {
            ++s;
            continue;
        }
        if (s > 0) {
            // The segments on both sides of the fill stay apart even when they are alike: seven
            // measures of a section, a fill and the same section again become segments of 8 and
            // the rest, both with the same letter.
            ++segments[s - 1].Length;
        } else {
            segments[1].Start = segments[0].Start;
            ++segments[1].Length;
        }
        // The next segment moves into position s, so s is not advanced.
        segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(s));
    }
    std::vector<FormMark> marks;
    std::map<std::pair<int, int>, std::string> letters;
    for (const Segment& segment : segments) {
        std::string label;
        if (segment.Section == kIntro) {
            label = "Intro";
        } else if (segment.Section == kEnding) {
            label = "Ending";
        } else if (IsFill(segment.Section)) {
            label = "Fill";
        } else {
            const auto key = std::make_pair(int{segment.Section}, int{segment.Pattern});
            auto found = letters.find(key);
            if (found == letters.end()) {
                // The size before insertion numbers the new label: 0 gives A, 25 gives Z and 26
                // gives "Section 27".
                const std::size_t n = letters.size();
                found = letters
                            .emplace(key, n < 26 ? std::string(1, static_cast<char>('A' + n))
                                                 : "Section " + std::to_string(n + 1))
                            .first;
            }
            label = found->second;
        }
        marks.push_back({segment.Start, label});
    }
    return marks;
}

namespace {

class Layout
{
public:
    Layout(std::size_t count, const std::vector<FormMark>& marks, const MeasureIdentity* identity)
        : count_(count), identity_(identity), marks_(count)
    {
        // Marks beyond the last measure are dropped, which keeps the index within marks_.
        for (const FormMark& mark : marks)
            if (mark.Measure < count)
                marks_[mark.Measure] = mark.Label;
    }

    std::vector<WrittenMeasure> Written()
    {
        std::vector<WrittenMeasure> written;
        for (std::size_t i = 0; i < count_;) {
            // On success Repeat has appended the stretch and moved i; on failure it has changed
            // neither, and the measure is written plainly.
            if (identity_ && Repeat(i, written))
                continue;
            written.push_back(Plain(i));
            ++i;
        }
        Lines(written);
        return written;
    }

private:
    WrittenMeasure Plain(std::size_t m) const
    {
        WrittenMeasure w;
        w.Measure = m;
        w.Rehearsal = marks_[m];
        return w;
    }

    // Compares the stretch at a with its copy at b. The caller keeps b + length within count_,
    // since the keys are read unchecked. A copy without a mark matches a marked original, but not
    // the other way round.
    bool Same(std::size_t a, std::size_t b, std::size_t length) const
    {
        for (std::size_t k = 0; k < length; ++k) {
            if (identity_->Keys[a + k] != identity_->Keys[b + k])
                return false;
            // The copy's mark would not be seen: it must be the stretch's own.
            if (!marks_[b + k].empty() && marks_[b + k] != marks_[a + k])
                return false;
        }
        return true;
    }

    // The position just past the last measure counts as not tied, so a repeat may end with the
    // song.
    bool Tied(std::size_t m) const { return m < count_ && identity_->TiedIn[m]; }

    // A repeated stretch starting at i: written into `written`, i moved past it.
    bool Repeat(std::size_t& i, std::vector<WrittenMeasure>& written) const
    {
        const std::size_t left = count_ - i;
        const std::size_t longest = std::min<std::size_t>(left / 2, kLongestStretch);
        // The longest stretch wins over the higher number of passes: x y x y x y x y becomes four
        // measures played twice, not two played four times.
        for (std::size_t length = longest; length >= 2; --length) {
            if (!Same(i, i + length, length) || Tied(i) || Tied(i + length) || Tied(i + 2 * length))
                continue;
            std::size_t times = 2;
            // Further passes are taken while they match and no tie leaves the last one. For x y x
            // y x y, length 3 fails, length 2 matches and times grows to 3, so two measures are
            // written and i moves by 6.
            while (i + (times + 1) * length <= count_ && Same(i, i + times * length, length) &&
                   !Tied(i + (times + 1) * length))
                ++times;
            for (std::size_t k = 0; k < length; ++k) {
                WrittenMeasure w = Plain(i + k);
                w.RepeatStart = k == 0;
                w.Restart = k == 0;
                w.RepeatTimes = k + 1 == length ? static_cast<int>(times) : 0;
                written.push_back(std::move(w));
            }
            i += times * length;
            return true;
        }
        // Tried only when no whole stretch repeats. At least two common measures must remain
        // before the ending, and for a given length the shortest ending is tried first. Measures a
        // b c d a b c e give length 4 and ending 1: a b c, then d as first ending and e as second,
        // five written for eight played.
        for (std::size_t length = longest; length >= 3; --length)
            for (std::size_t ending = 1; ending + 2 <= length; ++ending) {
                const std::size_t common = length - ending;
                const std::size_t second = i + length;
                // Endings that match are refused, as there would be nothing to tell apart. The
                // ties are checked at both starts, at both endings and after the second one, the
                // places where written and played order part.
                if (!Same(i, second, common) || Same(i + common, second + common, ending) ||
                    Tied(i) || Tied(i + common) || Tied(second) || Tied(second + common) ||
                    Tied(second + length))
                    continue;
                for (std::size_t k = 0; k < length; ++k) {
                    WrittenMeasure w = Plain(i + k);
                    w.RepeatStart = k == 0;
                    w.Restart = k == 0 || k == common;
                    if (k >= common) {
                        w.Ending = 1;
                        w.EndingStart = k == common;
                        w.EndingStop = k + 1 == length;
                        w.RepeatTimes = k + 1 == length ? 2 : 0;
                    }
                    written.push_back(std::move(w));
                }
                for (std::size_t k = 0; k < ending; ++k) {
                    // Taken from the second pass, so these measures keep their own index and mark.
                    WrittenMeasure w = Plain(second + common + k);
                    w.Ending = 2;
                    w.EndingStart = k == 0;
                    w.Restart = k == 0;
                    w.EndingStop = k + 1 == ending;
                    written.push_back(std::move(w));
                }
                i += 2 * length;
                return true;
            }
        return false;
    }

    // Every section starts a line; its measures go in lines of about four, the longer first.
    static void Lines(std::vector<WrittenMeasure>& written)
    {
        for (std::size_t s = 0; s < written.size();) {
            // Starting at s + 1 lets the mark at s open the group; measures ahead of the first
            // mark form a group of their own.
            std::size_t e = s + 1;
            while (e < written.size() && written[e].Rehearsal.empty())
                ++e;
            const std::size_t length = e - s;
            // Rounds to the nearest number of lines: 5 measures give 1, 6 give 2 and 9 give 2. A
            // single measure would round to 0, hence the lower bound.
            const std::size_t lines =
                std::max<std::size_t>(1, (length + kMeasuresPerLine / 2) / kMeasuresPerLine);
            std::size_t at = s;
            for (std::size_t l = 0; l < lines; ++l) {
                written[at].NewSystem = true;
                // The remainder goes to the first lines one measure at a time: 9 in two lines are
                // 5 and 4, 10 in three are 4, 3 and 3.
                at += length / lines + (l < length % lines ? 1 : 0);
            }
            s = e;
        }
        // The first measure begins the page anyway and needs no line break.
        if (!written.empty())
            written.front().NewSystem = false;
    }

    std::size_t count_;
    const MeasureIdentity* identity_;
    std::vector<std::string> marks_;
};

} // namespace

std::vector<WrittenMeasure> LayOut(std::span<const LeadSheetMeasure> measures,
                                   const std::vector<FormMark>& marks,
                                   const MeasureIdentity* identity)
{
    return Layout(measures.size(), marks, identity).Written();
}

} // namespace torvin
