/*
 * Turns the tempo events of all measures into marks in a single pass that remembers the tempo in
 * force and whether a gradual change and its dashes are open. The start of a gradual change looks
 * ahead to its goal to choose the wording. A last step after the loop closes dashes that are still
 * open.
 */
#include "notation/tempo_marks.h"

namespace torvin {

std::vector<TempoMark> TempoMarks(std::span<const LeadSheetMeasure> measures)
{
    std::vector<LeadSheetTempo> tempos;
    for (const LeadSheetMeasure& measure : measures)
        tempos.insert(tempos.end(), measure.Tempos.begin(), measure.Tempos.end());
    std::vector<TempoMark> marks;
    int current = -1;
    bool gradual = false; // the steps that come belong to a gradual change
    bool dashes = false;  // its dashes are open
    for (std::size_t i = 0; i < tempos.size(); ++i) {
        const LeadSheetTempo& tempo = tempos[i];
        const bool step = tempo.Step == TempoStep::RampStep || tempo.Step == TempoStep::RampLast;
        TempoMark mark;
        mark.Tick = tempo.Tick;
        // Anything but a ramp step ends open dashes at its own tick, so one mark can both stop the
        // old dashes and start new ones.
        if (!step) {
            mark.DashesStop = dashes;
            dashes = gradual = false;
        }
        if (tempo.Step == TempoStep::RampFirst) {
            // The tempo the change reaches: its last step, or the last before another change.
            int reached = tempo.Bpm;
            for (std::size_t j = i + 1; j < tempos.size(); ++j) {
                if (tempos[j].Step != TempoStep::RampStep && tempos[j].Step != TempoStep::RampLast)
                    break;
                reached = tempos[j].Bpm;
                if (tempos[j].Step == TempoStep::RampLast)
                    break;
            }
            gradual = true;
            mark.Metronome = current < 0;
            const int from = current < 0 ? tempo.Bpm : current;
            // From 120 with steps 110, 100 and 90, reached is 90 and the mark says "rit.". When
            // the goal equals the starting tempo, there are no words or dashes, and the last step
            // then prints no metronome mark.
            if (reached != from) {
                mark.Words = reached > from ? "accel." : "rit.";
                mark.DashesStart = dashes = true;
            }
        } else if (step && gradual) {
            if (tempo.Step == TempoStep::RampLast) {
                mark.DashesStop = mark.Metronome = dashes;
                dashes = gradual = false;
            }
        } else {
            // A ramp step with no gradual change under way also lands here and counts as a lasting
            // change.
            mark.Metronome = tempo.Bpm != current;
        }
        if (tempo.Bpm != current)
            mark.Bpm = tempo.Bpm;
        current = tempo.Bpm;
        if (mark.Bpm != 0 || mark.Metronome || mark.DashesStart || mark.DashesStop)
            marks.push_back(mark);
    }
    // A gradual change the song does not finish ends its dashes at its last step.
    if (dashes && !marks.empty()) {
        // If the start is itself the last mark, the dashes would have no length, so the start is
        // withdrawn instead.
        if (marks.back().DashesStart) {
            marks.back().DashesStart = false;
            marks.back().Words = {};
        } else {
            marks.back().DashesStop = true;
        }
    }
    return marks;
}

} // namespace torvin
