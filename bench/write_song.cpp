// write_song DIR MEASURES: writes the dense benchmark song SONG.EX of that many measures and
// the seven pattern library files into DIR.
#include "workloads.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_song DIR MEASURES\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    torvin::bench::WriteDenseLibrary(dir);
    torvin::fixture::WriteFile(
        dir / "SONG.EX",
        torvin::fixture::ExchangeFile({}, torvin::bench::DenseSong(std::atoi(argv[2]))));
    return 0;
}
