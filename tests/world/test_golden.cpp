#include <gtest/gtest.h>

#include "game/world/gameRnd.h"
#include "game/world/world.h"
#include "game/world/worldDriver.h"
#include "world_test_util.h"

namespace {

// The world of seed 12345. These values change only when the world a seed
// builds changes: any difference in the order of draws, the arithmetic or
// the precision shows up here.
constexpr uint64_t GOLDEN_HEIGHTS_HASH = 0x1440b5fa5f00b471ull;
constexpr uint64_t GOLDEN_END_STATE = 7961504285542566859ull;

TEST(Golden, Seed12345)
{
    game_rnd_seed = 12345;
    testing::internal::CaptureStdout();
    build_world();
    testing::internal::GetCapturedStdout();
    const uint64_t h = fnv1a(heights, sizeof heights);
    EXPECT_EQ(h, GOLDEN_HEIGHTS_HASH) << "heights hash 0x" << std::hex << h;
    EXPECT_EQ(game_rnd_seed, GOLDEN_END_STATE) << "the build took a different number of draws";
    world_reset();
}

} // namespace
