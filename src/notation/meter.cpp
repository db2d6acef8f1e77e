/*
 * Derives beat positions, the cutting point, the written signature and the metronome unit from a
 * measure's time signature. MetricOf fills a MetricBeats whose lookups then search its ascending
 * Starts, and the denominator's division of the whole note (384 ticks) decides which rules apply.
 */
#include "notation/meter.h"

#include <algorithm>
#include <numeric>

namespace torvin {

namespace {

constexpr int kWhole = 4 * kTicksPerQuarter;

bool Divides(int denominator)
{
    // This is about ticks, not notation: 3 passes as well, since 384 / 3 is 128.
    return denominator > 0 && kWhole % denominator == 0;
}

bool IsCompound(const LeadSheetMeasure& measure)
{
    // 3/8 and 6/8 are compound, 3/4 and 7/8 are not.
    return Divides(measure.Denominator) && measure.Denominator >= 8 && measure.Numerator % 3 == 0;
}

} // namespace

int MetricBeats::BeatStart(int offset) const
{
    // The beat before the first one that starts later holds the offset: with beats at 0, 96 and
    // 192, offset 100 gives 96.
    const auto after = std::upper_bound(Starts.begin(), Starts.end(), offset);
    return after == Starts.begin() ? 0 : *std::prev(after);
}

int MetricBeats::BeatLength(int offset) const
{
    const auto after = std::upper_bound(Starts.begin(), Starts.end(), offset);
    const int start = after == Starts.begin() ? 0 : *std::prev(after);
    // The last beat runs to the end of the measure: in 7/8 it starts at 192 and lasts 336 - 192 =
    // 144.
    return (after == Starts.end() ? Ticks : *after) - start;
}

bool MetricBeats::OnBeat(int offset) const
{
    return std::binary_search(Starts.begin(), Starts.end(), offset);
}

MetricBeats MetricOf(const LeadSheetMeasure& measure)
{
    MetricBeats beats;
    beats.Ticks = measure.Ticks();
    const int numerator = measure.Numerator;
    const int denominator = measure.Denominator;
    if (!Divides(denominator)) {
        for (int t = 0; t < beats.Ticks; t += kTicksPerQuarter)
            beats.Starts.push_back(t);
        return beats;
    }
    const int unit = kWhole / denominator;
    beats.Unit = unit;
    if (IsCompound(measure)) {
        beats.Compound = true;
        for (int t = 0; t < beats.Ticks; t += 3 * unit)
            beats.Starts.push_back(t);
        // Only an even number of beats has a middle between two of them: 6/8 is cut at 144, 9/8
        // nowhere.
        if (numerator / 3 % 2 == 0)
            beats.Middle = beats.Ticks / 2;
    } else if (denominator >= 8) {
        // Groups of two units; with an odd count the last group has three.
        const int lastGroup = numerator % 2 == 1 && numerator >= 3 ? 3 : 2;
        // In 7/8 the loop stops at u = 4 with three units left, giving beats at 0, 96 and 192.
        for (int u = 0; u < numerator; u += 2) {
            beats.Starts.push_back(u * unit);
            if (numerator - u <= lastGroup)
                break;
        }
        if (numerator % 4 == 0)
            beats.Middle = beats.Ticks / 2;
    } else {
        for (int b = 0; b < numerator; ++b)
            beats.Starts.push_back(b * unit);
        if (numerator == 4 || numerator == 2)
            beats.Middle = beats.Ticks / 2;
    }
    return beats;
}

WrittenMeter WrittenMeterOf(const LeadSheetMeasure& measure)
{
    if (Divides(measure.Denominator))
        return {measure.Numerator, measure.Denominator};
    const int ticks = std::max(measure.Ticks(), 1);
    // 5/5 holds 380 ticks; the common divisor with 384 is 4, so it is written 95/96.
    const int common = std::gcd(ticks, kWhole);
    return {ticks / common, kWhole / common};
}

MetronomeUnit MetronomeUnitOf(const LeadSheetMeasure& measure)
{
    // Other compound denominators fall through to the switch and end at the default quarter.
    if (IsCompound(measure)) {
        if (measure.Denominator == 8)
            return {"quarter", true, 144};
        if (measure.Denominator == 16)
            return {"eighth", true, 72};
    }
    switch (measure.Denominator) {
    case 1:
        return {"whole", false, 384};
    case 2:
        return {"half", false, 192};
    case 8:
        return {"eighth", false, 48};
    case 16:
        return {"16th", false, 24};
    default:
        return {};
    }
}

} // namespace torvin
