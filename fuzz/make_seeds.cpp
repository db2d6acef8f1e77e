// make_seeds INPUT_DIR... SEED_DIR: writes one seed per exchange file of each input directory.
#include "fixture/seeds.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_seeds INPUT_DIR... SEED_DIR\n");
        return 2;
    }
    for (int i = 1; i < argc - 1; ++i)
        torvin::fixture::WriteSeeds(argv[i], argv[argc - 1]);
    return 0;
}
