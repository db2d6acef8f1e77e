// Conversion speed beside its floor: reading an exchange file of the same size and writing
// files of the sizes of the produced .MID and .SLG with plain buffered I/O.

#include "convert/convert.h"
#include "io/console.h"
#include "io/files.h"
#include "workloads.h"

#include <benchmark/benchmark.h>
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
    if (ConvertExchangeFile(exchange, options, console) != ConvertResult::Converted)
        throw std::runtime_error("conversion failed");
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

// The same file sizes read and written with buffered I/O and no work in between.
void BM_FloorDump(benchmark::State& state)
{
    const int events = static_cast<int>(state.range(0));
    BenchDir dir("floor" + std::to_string(events));
    fixture::WriteFile(dir.Path() / "BENCH.EX", fixture::ExchangeFile({}, DenseDump(events)));
    ConvertOnce(dir.Path() / "BENCH.EX", dir.Path());
    const auto midiSize = std::filesystem::file_size(dir.Path() / "BENCH.MID");
    const auto listingSize = std::filesystem::file_size(dir.Path() / "BENCH.SLG");
    const std::vector<std::uint8_t> piece(64 * 1024, 0x55);
    std::vector<std::uint8_t> in(64 * 1024);
    for (auto _ : state) {
        InputFile exchange(dir.Path() / "BENCH.EX");
        std::size_t total = 0;
        while (std::size_t n = exchange.ReadSome(in))
            total += n;
        benchmark::DoNotOptimize(total);
        for (const auto& [name, size] :
             {std::pair{"FLOOR.MID", midiSize}, {"FLOOR.SLG", listingSize}}) {
            OutputFile out(dir.Path() / name);
            for (std::uintmax_t done = 0; done < size; done += piece.size())
                out.Write(
                    std::span(piece.data(), std::min<std::uintmax_t>(piece.size(), size - done)));
            out.Close();
        }
    }
    state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(BM_FloorDump)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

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
}
BENCHMARK(BM_ConvertSong)->Arg(250)->Arg(500)->Arg(999)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace torvin::bench
