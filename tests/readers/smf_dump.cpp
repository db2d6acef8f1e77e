// smf_dump FILE...: prints every event the project's MIDI file reader reads, one line each
// ("track N", then "TIME HEX-BYTES": status and data bytes, for a meta event 0xFF, its type and
// its data without the length), for the comparison with python3-mido. Exit 1 on a refused file.
#include "io/files.h"
#include "songfile/smf_reader.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        std::printf("file %s\n", argv[i]);
        try {
            const torvin::SmfFile file = torvin::ReadSmf(bytes);
            std::printf("format %d division %d\n", file.Format, file.Division);
            for (std::size_t t = 0; t < file.Tracks.size(); ++t) {
                std::printf("track %zu\n", t + 1);
                for (const auto& e : file.Tracks[t].Events) {
                    std::printf("%lld %02X", static_cast<long long>(e.Time), e.Status);
                    if (e.Status == 0xFF) {
                        std::printf(" %02X", e.MetaType);
                        for (char c : e.Data)
                            std::printf(" %02X",
                                        static_cast<unsigned>(static_cast<unsigned char>(c)));
                    } else {
                        std::printf(" %02X", e.Data1);
                        const int kind = e.Status & 0xF0;
                        if (kind != 0xC0 && kind != 0xD0)
                            std::printf(" %02X", e.Data2);
                    }
                    std::printf("\n");
                }
            }
        } catch (const torvin::SmfError& error) {
            std::printf("error %s\n", error.what());
            status = 1;
        }
    }
    return status;
}
