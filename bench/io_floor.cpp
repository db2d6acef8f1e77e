// The I/O floor of one conversion as a process of its own:
//
//   io_floor EX BASE MID_BYTES SLG_BYTES [EX BASE MID_BYTES SLG_BYTES]...
//
// reads each exchange file EX once and writes BASE.MID and BASE.SLG of the given sizes from
// memory, each through a temporary file renamed into place (the file class the converter
// writes with, and rename(2)); several conversions one after the other in one process, as a batch.
// The bytes written are not the converter's (their values cost nothing different to write), only
// their number is.
#include "io/files.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace torvin;
    if (argc < 5 || (argc - 1) % 4 != 0) {
        std::fprintf(stderr, "usage: io_floor EX BASE MID_BYTES SLG_BYTES...\n");
        return 2;
    }
    try {
        for (int arg = 1; arg < argc; arg += 4) {
            InputFile exchange(argv[arg]);
            const std::vector<std::uint8_t> bytes = exchange.ReadRest();
            const std::string base = argv[arg + 1];
            const std::pair<const char*, const char*> outputs[] = {{".$MI", ".MID"},
                                                                   {".$SL", ".SLG"}};
            for (int n = 0; n < 2; ++n) {
                const std::vector<std::uint8_t> content(
                    std::strtoull(argv[arg + 2 + n], nullptr, 10),
                    bytes.empty() ? 0x55 : bytes.back());
                const std::string temporary = base + outputs[n].first;
                OutputFile file(temporary);
                file.Write(content);
                file.Close();
                if (std::rename(temporary.c_str(), (base + outputs[n].second).c_str()) != 0) {
                    std::perror("io_floor: rename");
                    return 1;
                }
            }
        }
    } catch (const FileError& error) {
        std::fprintf(stderr, "io_floor: %s\n", error.what());
        return 1;
    }
    return 0;
}
