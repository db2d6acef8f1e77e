// Converts the 999-measure dense song (and the largest dump) once and prints the peak resident
// memory of the process, so that the memory goal is shown by a measurement, not by a timer.
//
//   peak_memory [DIR]

#include "convert/console.h"
#include "convert/convert.h"
#include "workloads.h"

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    using namespace torvin;
    const std::filesystem::path dir =
        argc > 1 ? std::filesystem::path(argv[1])
                 : std::filesystem::temp_directory_path() /
                       ("torvin-peak-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    bench::WriteDenseLibrary(dir);
    fixture::Dump dump;
    for (int track = 0; track < 4; ++track)
        dump.Sequence(track, bench::DenseTrack(25000));
    const auto song = bench::DenseSong(999);
    dump.Raw(song);
    fixture::WriteFile(dir / "PEAK.EX", fixture::ExchangeFile({}, dump.Stream()));

    NullConsole console;
    ConvertOptions options;
    options.LibraryDir = dir;
    const auto result = ConvertExchangeFile(dir / "PEAK.EX", options, console);
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const double peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    std::printf("converted: %s, MID %ju bytes, peak resident memory %.1f MiB\n",
                result == ConvertResult::Converted ? "yes" : "NO",
                static_cast<std::uintmax_t>(std::filesystem::file_size(dir / "PEAK.MID")), peakMiB);
    if (argc <= 1)
        std::filesystem::remove_all(dir);
    return result == ConvertResult::Converted && peakMiB < 64.0 ? 0 : 1;
}
