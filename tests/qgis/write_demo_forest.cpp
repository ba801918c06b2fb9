// Writes the demo's small forest into a folder as the demo generates it,
// before any workflow touches it: forest.gpkg (roads, streams, culverts),
// dem.tif and forest.ktp. The QGIS provider's tests run the algorithms on it.
//
//   write_demo_forest DIR [SEED]

#include <cstdio>
#include <exception>
#include <string>

#include "forestgen/ForestGenerator.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: write_demo_forest DIR [SEED]\n", stderr);
        return 2;
    }
    try {
        const uint64_t seed = argc == 3 ? std::stoull(argv[2]) : 1;
        (void)forestgen::WriteForest(forestgen::GenerateForest(forestgen::ForestParams::Small(seed)),
                                     argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write_demo_forest: %s\n", e.what());
        return 1;
    }
    return 0;
}
