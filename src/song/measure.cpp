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

namespace {

constexpr std::size_t kShortSongMeasures = 64;

} // namespace

int TMeasureList::InsertBlank(int at, int n)
{
    if (at < 1 || at > Count() + 1 || n <= 0)
        return 0;
    const int inserted = std::min(n, kMaxMeasures - Count());
    if (inserted <= 0)
        return 0;
    // Long songs grow a measure at a time: once past a short song's size, room for the
    // longest at once. A block that large is mapped from the system, so only the pages the
    // measures fill are touched, and none is copied again.
    const auto wanted = static_cast<std::size_t>(Count() + inserted);
    if (wanted > measures_.capacity() && wanted > kShortSongMeasures)
        measures_.reserve(static_cast<std::size_t>(kMaxMeasures));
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
