// convert_in_memory FILE ROUNDS: the web page's conversion, natively and in process, timed. Each
// round does what the page's core does for one song (src/web/torvin_web.cpp): the conversion into
// memory with the lead sheet as MusicXML, its console lines recorded, then the --info report.
// Prints one line per round, "round N: T ms" (steady clock), for bench/web_bench.mjs to set
// beside the page's own times.
#include "convert/convert.h"
#include "convert/dump_info.h"
#include "io/console.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv)
{
    if (argc != 3 || std::atoi(argv[2]) < 1) {
        std::fprintf(stderr, "usage: convert_in_memory FILE ROUNDS\n");
        return 2;
    }
    const std::filesystem::path exchange = argv[1];
    torvin::ConvertOptions options;
    options.LibraryDir = exchange.parent_path().empty() ? "." : exchange.parent_path();
    options.LeadSheetFormat = torvin::LeadSheetOutput::MusicXml;
    const int rounds = std::atoi(argv[2]);
    for (int round = 1; round <= rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        torvin::RecordingConsole console;
        torvin::ConvertedFiles files;
        const torvin::ConvertOutcome outcome =
            torvin::ConvertExchangeFileToMemory(exchange, options, console, files);
        if (!outcome.Written()) {
            std::fprintf(stderr, "convert_in_memory: %s was not converted\n", argv[1]);
            return 1;
        }
        torvin::NullConsole quiet;
        torvin::DumpInfo info;
        torvin::InspectExchangeFile(exchange, options, quiet, info);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        std::printf("round %d: %.3f ms (%zu bytes of MIDI, %zu of listing, %zu of lead sheet)\n",
                    round, took.count(), files.Midi.size(), files.Listing.size(),
                    files.LeadSheet.size());
    }
    return 0;
}
