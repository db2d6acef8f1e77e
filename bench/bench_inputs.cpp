// bench_inputs DIR [NAME...]: writes the benchmark inputs (all of them, or the ones named) into
// DIR/NAME/, each as SONG.EX with its pattern library; without DIR, lists the names.
#include "workloads.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    using torvin::bench::kInputs;
    if (argc < 2) {
        for (const auto& input : kInputs)
            std::printf("%-16s %s\n", input.Name, input.Description);
        return 0;
    }
    const std::filesystem::path dir = argv[1];
    int written = 0;
    for (const auto& input : kInputs) {
        bool wanted = argc == 2;
        for (int i = 2; i < argc; ++i)
            wanted = wanted || std::strcmp(argv[i], input.Name) == 0;
        if (!wanted)
            continue;
        std::filesystem::create_directories(dir / input.Name);
        input.Write(dir / input.Name);
        ++written;
    }
    if (written != (argc == 2 ? static_cast<int>(std::size(kInputs)) : argc - 2)) {
        std::fprintf(stderr, "bench_inputs: unknown input name\n");
        return 2;
    }
    return 0;
}
