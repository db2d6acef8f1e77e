#include "song/measure.h"

#include <algorithm>
#include <iterator>

namespace torvin {

int BeatsOf(int numerator, int denominator)
{
    return (4 * numerator + denominator - 1) / denominator;
}

int EighthsOf(int numerator, int denominator)
{
    return (8 * numerator + denominator - 1) / denominator;
}

int MeasureTicks(const TMeasureHeader& header)
{
    if (header.Denominator == 0)
        return kTicksPer44Measure;
    return kTicksPer44Measure / header.Denominator * header.Numerator;
}

int TMeasureList::InsertBlank(int at, int n)
{
    if (at < 1 || at > Count() + 1 || n <= 0)
        return 0;
    const int inserted = std::min(n, kMaxMeasures - Count());
    if (inserted <= 0)
        return 0;
    measures_.insert(std::next(measures_.begin(), at - 1), static_cast<std::size_t>(inserted),
                     TMeasure{});
    return inserted;
}

void TMeasureList::Shorten(int count)
{
    if (count < Count())
        measures_.resize(static_cast<std::size_t>(std::max(count, 0)));
}

} // namespace torvin
