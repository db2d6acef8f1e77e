// Conversion speed beside its floor (floor.h): the same inputs read and the conversion's own
// outputs put in place from memory, as the converter reads and puts them.

#include "convert/convert.h"
#include "floor.h"
#include "io/console.h"
#include "io/files.h"
#include "workloads.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <unistd.h>

namespace torvin::bench {
namespace {

class BenchDir
{
public:
    explicit BenchDir(const std::string& name)
        : path_(std::filesystem::temp_directory_path() /
                ("torvin-bench-" + std::to_string(::getpid()) + "-" + name))
    {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~BenchDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

void ConvertOnce(const std::filesystem::path& exchange, const std::filesystem::path& library)
{
    NullConsole console;
    ConvertOptions options;
    options.LibraryDir = library;
    if (ConvertExchangeFile(exchange, options, console).Result != ConvertResult::Converted)
        throw std::runtime_error("conversion failed");
}

// Events written: one listing line each (the header line and the track headers are none).
double ListingEvents(const std::filesystem::path& listing)
{
    const fixture::Bytes text = fixture::ReadFile(listing);
    double events = 0;
    bool lineStart = true;
    bool counted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lineStart)
            counted =
                text[i] != '%' && !(text[i] == '@' && i + 1 < text.size() && text[i + 1] == 'M');
        lineStart = text[i] == '\n';
        if (lineStart && counted)
            ++events;
    }
    return events;
}

// Counters for the cost per written event: "events" and "per_event" (time per event).
void CountEvents(benchmark::State& state, const std::filesystem::path& listing)
{
    const double events = ListingEvents(listing);
    state.counters["events"] = events;
    state.counters["per_event"] = benchmark::Counter(
        events, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ConvertDump(benchmark::State& state)
{
    const int events = static_cast<int>(state.range(0));
    BenchDir dir("dump" + std::to_string(events));
    fixture::WriteFile(dir.Path() / "BENCH.EX", fixture::ExchangeFile({}, DenseDump(events)));
    for (auto _ : state)
        ConvertOnce(dir.Path() / "BENCH.EX", dir.Path());
    state.SetItemsProcessed(state.iterations() * events);
    state.counters["ex_bytes"] =
        static_cast<double>(std::filesystem::file_size(dir.Path() / "BENCH.EX"));
}
BENCHMARK(BM_ConvertDump)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ConvertSong(benchmark::State& state)
{
    const int measures = static_cast<int>(state.range(0));
    BenchDir dir("song" + std::to_string(measures));
    WriteDenseLibrary(dir.Path());
    fixture::WriteFile(dir.Path() / "SONG.EX", fixture::ExchangeFile({}, DenseSong(measures)));
    for (auto _ : state)
        ConvertOnce(dir.Path() / "SONG.EX", dir.Path());
    state.SetItemsProcessed(state.iterations() * measures);
    state.counters["mid_bytes"] =
        static_cast<double>(std::filesystem::file_size(dir.Path() / "SONG.MID"));
    CountEvents(state, dir.Path() / "SONG.SLG");
}
BENCHMARK(BM_ConvertSong)->Arg(250)->Arg(500)->Arg(999)->Unit(benchmark::kMillisecond);

void WriteOutputs(const std::filesystem::path& base, const ConvertedFiles& outputs)
{
    const auto listing = std::span(reinterpret_cast<const std::uint8_t*>(outputs.Listing.data()),
                                   outputs.Listing.size());
    WriteOutputs(
        OutputsOf(base.string(), outputs.Midi, outputs.Midi.size(), listing, listing.size()));
}

ConvertedFiles ConvertToMemory(const std::filesystem::path& exchange,
                               const std::filesystem::path& library)
{
    NullConsole console;
    ConvertOptions options;
    options.LibraryDir = library;
    ConvertedFiles outputs;
    if (ConvertExchangeFileToMemory(exchange, options, console, outputs).Result !=
        ConvertResult::Converted)
        throw std::runtime_error("conversion failed");
    return outputs;
}

// The floor of converting exchange (its library beside it, as floor.h reads it): the
// conversion's own bytes put in place from memory as the converter puts them.
void MeasureFloor(benchmark::State& state, const std::filesystem::path& exchange)
{
    const std::filesystem::path dir = exchange.parent_path();
    const ConvertedFiles outputs = ConvertToMemory(exchange, dir);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadInputs(exchange, dir));
        WriteOutputs(dir / "FLOOR", outputs);
    }
}

void BM_FloorSong(benchmark::State& state)
{
    const int measures = static_cast<int>(state.range(0));
    BenchDir dir("floorsong" + std::to_string(measures));
    WriteDenseLibrary(dir.Path());
    fixture::WriteFile(dir.Path() / "SONG.EX", fixture::ExchangeFile({}, DenseSong(measures)));
    MeasureFloor(state, dir.Path() / "SONG.EX");
    state.SetItemsProcessed(state.iterations() * measures);
}
BENCHMARK(BM_FloorSong)->Arg(999)->Unit(benchmark::kMillisecond);

// The dump's floor, measured as the song's.
void BM_FloorDump(benchmark::State& state)
{
    const int events = static_cast<int>(state.range(0));
    BenchDir dir("floor" + std::to_string(events));
    fixture::WriteFile(dir.Path() / "BENCH.EX", fixture::ExchangeFile({}, DenseDump(events)));
    MeasureFloor(state, dir.Path() / "BENCH.EX");
    state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(BM_FloorDump)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The cases that once cost far more than their output, each with its reference beside it; all
// of them carry the dense song's sequence track, chords and tempos, so "per_event" compares
// with BM_ConvertSong/999's.
void ConvertInput(benchmark::State& state, const char* name)
{
    BenchDir dir(name);
    FindInput(name).Write(dir.Path());
    for (auto _ : state)
        ConvertOnce(dir.Path() / "SONG.EX", dir.Path());
    state.counters["ex_bytes"] =
        static_cast<double>(std::filesystem::file_size(dir.Path() / "SONG.EX"));
    CountEvents(state, dir.Path() / "SONG.SLG");
}
BENCHMARK_CAPTURE(ConvertInput, a_999MeasuresEachStartingAPlayingOfA255MeasurePattern,
                  "a-long-patterns")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertInput, a_reference_999MeasuresEachStartingAOneMeasurePattern,
                  "a-reference")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertInput, b_OnePlayingOfA255Measure44PatternMeasures128On54ChordEveryBeat,
                  "b-five-four")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertInput, b_reference_OnePlayingOfA255Measure44PatternAll44ChordEveryBeat,
                  "b-reference")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertInput, c_5000SongBlocksStream1AtOneFar62KBRegionOfTheDenseSong999,
                  "c-shared-region")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertInput, d_100000EmptySongBlocksThenTheDenseSong999, "d-empty-blocks")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertInput, e_6000LongNotesUnderChordChangesBackInTime16_2Over1_16,
                  "e-chords-back")
    ->Unit(benchmark::kMillisecond);

// 1,000 small songs converted one after the other in one process.
void BM_ConvertBatch1000SmallSongs(benchmark::State& state)
{
    BenchDir dir("batch");
    FindInput("batch").Write(dir.Path());
    for (auto _ : state)
        for (int i = 0; i < kBatchSongs; ++i)
            ConvertOnce(dir.Path() / BatchSongName(i), dir.Path());
    state.SetItemsProcessed(state.iterations() * kBatchSongs);
}
BENCHMARK(BM_ConvertBatch1000SmallSongs)->Unit(benchmark::kMillisecond);

// Its floor: the 1,000 songs and their library read, and the same 2,000 output files put in
// place from memory as the converter puts them.
void BM_FloorBatch1000SmallSongs(benchmark::State& state)
{
    BenchDir dir("floorbatch");
    FindInput("batch").Write(dir.Path());
    std::vector<ConvertedFiles> outputs;
    for (int i = 0; i < kBatchSongs; ++i)
        outputs.push_back(ConvertToMemory(dir.Path() / BatchSongName(i), dir.Path()));
    for (auto _ : state)
        for (int i = 0; i < kBatchSongs; ++i) {
            benchmark::DoNotOptimize(ReadInputs(dir.Path() / BatchSongName(i), dir.Path()));
            WriteOutputs(dir.Path() / BatchSongName(i).replace_extension(),
                         outputs[static_cast<std::size_t>(i)]);
        }
    state.SetItemsProcessed(state.iterations() * kBatchSongs);
}
BENCHMARK(BM_FloorBatch1000SmallSongs)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace torvin::bench
