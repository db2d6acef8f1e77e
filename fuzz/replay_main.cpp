// Runs the fuzz target once on every file of the directories given, outside libFuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Defined by whichever fuzz target is linked with this main.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        // Arguments that are not directories, such as libFuzzer options, are passed over.
        if (!std::filesystem::is_directory(argv[i]))
            continue;
        std::vector<std::filesystem::path> paths;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i]))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                paths.push_back(entry.path());
        // Directory order is unspecified; sorting makes every replay run in the same order.
        std::sort(paths.begin(), paths.end());
        for (const auto& path : paths) {
            std::ifstream in(path, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   bytes.size());
            ++files;
        }
    }
    // A broken check aborts the process inside the target, so reaching this line means that every
    // file passed.
    std::printf("%d passed, 0 failed\n", files);
    // Having found no file counts as a failure, so an empty or mistyped directory does not pass.
    return files > 0 ? 0 : 1;
}
