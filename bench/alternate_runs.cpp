// Wall times of short processes started in turn, run by run:
//
//   alternate_runs RUNS WARMUP COMMAND [ARG]... [-- COMMAND [ARG]...]...
//
// starts every command once (its standard output to /dev/null), then every command again, RUNS
// times after WARMUP rounds that are not counted, and prints the median wall time of each command
// in seconds, one line each, in the order given. A process of a millisecond takes a tenth longer
// or shorter from one hundred runs to the next on a shared machine: started in turn, the commands
// of a ratio see the same machine. The time counted is from posix_spawn to the end of waitpid, the
// least a parent can count.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: alternate_runs RUNS WARMUP COMMAND [ARG]... [-- COMMAND...]\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const int warmup = std::atoi(argv[2]);
    std::vector<char**> commands{&argv[3]};
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            argv[i] = nullptr; // ends the command before it
            commands.push_back(&argv[i + 1]);
        }
    }
    if (runs < 1 || warmup < 0 || commands.back()[0] == nullptr) {
        std::fprintf(stderr, "alternate_runs: RUNS must be at least 1, every command named\n");
        return 2;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::vector<double>> times(commands.size());
    for (int run = -warmup; run < runs; ++run) {
        for (std::size_t c = 0; c < commands.size(); ++c) {
            const auto start = std::chrono::steady_clock::now();
            pid_t pid = 0;
            if (posix_spawn(&pid, commands[c][0], &actions, nullptr, commands[c], environ) != 0) {
                std::perror(commands[c][0]);
                return 1;
            }
            int status = 0;
            if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                std::fprintf(stderr, "alternate_runs: %s failed\n", commands[c][0]);
                return 1;
            }
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            if (run >= 0)
                times[c].push_back(took.count());
        }
    }
    for (auto& t : times) {
        std::nth_element(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(t.size() / 2), t.end());
        std::printf("%.9f\n", t[t.size() / 2]);
    }
    return 0;
}
