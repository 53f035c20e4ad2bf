#include <gtest/gtest.h>

#include "game/world/gameRnd.h"
#include "game/world/world.h"
#include "game/world/worldDriver.h"
#include "world_test_util.h"

namespace {

// Worlds of fixed seeds. These values change only when the world a seed
// builds changes: any difference in the order of draws, the arithmetic or
// the precision shows up here. Seed 12345 takes the fault branch only; seed
// 14 also gets hills, plateaus and buildings.
struct GoldenWorld {
    uint64_t seed;
    uint64_t heights_hash, surface_hash, layers_hash;
    uint64_t end_state; // game_rnd after the build: the number of draws
};

const GoldenWorld GOLDEN[] = {
    {12345, 0x4929b4ea2f5c0776ull, 0xc074ca581b45d3aaull, 0x5393c217aa022325ull,
     7961504285542566859ull},
    {14, 0xe3b8214ec53cbf91ull, 0x375b291caa64cdabull, 0xa335a904d31b0c5dull,
     15146717868789048587ull},
};

TEST(Golden, FixedSeedsBuildFixedWorlds)
{
    for (const GoldenWorld& g : GOLDEN) {
        game_rnd_seed = g.seed;
        testing::internal::CaptureStdout();
        build_world();
        testing::internal::GetCapturedStdout();
        const uint64_t h = fnv1a(heights, sizeof heights);
        EXPECT_EQ(h, g.heights_hash) << "seed " << g.seed << ": heights hash 0x" << std::hex << h;
        const uint64_t s = fnv1a(surface, sizeof surface);
        EXPECT_EQ(s, g.surface_hash) << "seed " << g.seed << ": surface hash 0x" << std::hex << s;
        const uint64_t l = fnv1a(layers, sizeof layers);
        EXPECT_EQ(l, g.layers_hash) << "seed " << g.seed << ": layers hash 0x" << std::hex << l;
        EXPECT_EQ(game_rnd_seed, g.end_state)
            << "seed " << g.seed << ": the build took a different number of draws, ended at "
            << game_rnd_seed;
    }
    world_reset();
}

} // namespace
