// The I/O floor of conversions as a process of its own (see floor.h):
//
//   io_floor EX LIBRARY BASE MID_BYTES SLG_BYTES [EX LIBRARY BASE MID_BYTES SLG_BYTES]...
//
// reads each exchange file EX whole, and the library files in the folder LIBRARY ("-": none),
// and puts BASE.MID and BASE.SLG of the given sizes in place as the converter does; several
// conversions one after the other in one process, as a batch. The bytes are written from one
// piece of 64 KiB, the size of the converter's pieces, so that the floor takes no more memory
// than the converter's buffers.
#include "floor.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace torvin;
    if (argc < 6 || (argc - 1) % 5 != 0) {
        std::fprintf(stderr, "usage: io_floor EX LIBRARY BASE MID_BYTES SLG_BYTES...\n");
        return 2;
    }
    try {
        const std::vector<std::uint8_t> piece(bench::kFloorPiece, 0x55);
        std::size_t read = 0;
        for (int arg = 1; arg < argc; arg += 5) {
            const std::string library = argv[arg + 1];
            read += bench::ReadInputs(argv[arg], library == "-" ? "" : library);
            const auto outputs =
                bench::OutputsOf(argv[arg + 2], piece, std::strtoull(argv[arg + 3], nullptr, 10),
                                 piece, std::strtoull(argv[arg + 4], nullptr, 10));
            bench::WriteOutputs(outputs);
        }
        return read == 0 ? 1 : 0;
    } catch (const FileError& error) {
        std::fprintf(stderr, "io_floor: %s\n", error.what());
        return 1;
    }
}
