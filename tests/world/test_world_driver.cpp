/*
 * Tests the world driver: world_reset, the log and hook calls of build_world, key-driven tool
 * steps, and water_step physics. HookRecorder records each hook call as a string and supplies the
 * pressed and held keys that world_tools_step reads. All world arrays are global, so the Driver
 * fixture resets them before and after each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <vector>

#include "game/world/hmGen.h"
#include "game/world/world.h"
#include "game/world/worldDriver.h"
#include "world_test_util.h"

namespace {

class Driver : public ::testing::Test {
protected:
    void SetUp() override { world_reset(); }
    void TearDown() override { world_reset(); }
};

TEST_F(Driver, ResetGivesTheEmptyWorld)
{
    heights[5] = 3.0f;
    layers[6].snow = 9;
    surface[7] = {1, 2, 3};
    water[8] = {1, 2, 3, 4};
    water_prev[9].depth = 5.0f;
    // Reset zeroes heights, layers and water, and sets each surface cell to colour 0xFF808080, aux
    // 0 and lt 1. water_prev is not touched.
    world_reset();
    EXPECT_EQ(heights[5], 0.0f);
    EXPECT_EQ(layers[6].snow, 0);
    EXPECT_EQ(surface[7].color, 0xFF808080u);
    EXPECT_EQ(surface[7].aux, 0u);
    EXPECT_EQ(surface[7].lt, 1u);
    EXPECT_EQ(water[8].foam, 0.0f);
    EXPECT_EQ(water_prev[9].depth, 5.0f) << "left to the next water step";
}

TEST_F(Driver, BuildLogsTimingRangeAndSize)
{
    HookRecorder rec;
    // A fixed seed makes the log deterministic enough to match: build time, a height range with a
    // negative minimum, the array size, and 92160 erosion droplets with no long paths cut.
    game_rnd_seed = 12345;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(build_world());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_search(out, std::regex("\ngenerated hmap in [0-9]+ ms\n"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\nht range -[0-9.]+ \\.\\. [0-9.]+\n"))) << out;
    EXPECT_NE(out.find("\narray size 0M (256x256)\n"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(
        out, std::regex("computed   92160 erosion droplets in +[0-9]+ ms, [0-9]+ droplets/s\n"
                        "  [0-9]+\\.[0-9]{2} average path length, 0 long paths cut, [0-9]+ "
                        "random directions picked\n")))
        << out;
    ASSERT_GE(rec.calls.size(), 2u);
    // The progress argument is −1, formatted by std::to_string as "-1.000000".
    EXPECT_EQ(rec.calls.front(), "status Generating new world... " + std::to_string(-1.0f));
    EXPECT_EQ(rec.calls.back(), "status Computing shadows... " + std::to_string(-1.0f));
}

// ------------------------------------------------------------ tools

TEST_F(Driver, GenerateWaterAndErodeInOneStepInThatOrder)
{
    HookRecorder rec;
    // All three tool keys are pressed in the same step, and the sun button is held.
    rec.pressed = {KEY_GENERATE, KEY_ADD_WATER, KEY_ERODE};
    rec.held = {KEY_SUN_BUTTON};
    water[0].depth = 7.0f;
    game_rnd_seed = 55;
    world_tools_step();
    // Sun first, then the new world (status, build, status, reload), then
    // the erosion's progress and its reload.
    ASSERT_GE(rec.calls.size(), 6u);
    EXPECT_EQ(rec.calls[0], "sun");
    EXPECT_EQ(rec.sun, (float4{0.0f, -0.5f, 0.75f, 0.0f}));
    EXPECT_EQ(rec.calls[1], "status Generating new world... " + std::to_string(-1.0f));
    size_t shadows = 0;
    for (size_t i = 0; i < rec.calls.size(); ++i)
        if (rec.calls[i].rfind("status Computing shadows", 0) == 0)
            shadows = i;
    // The last shadows status marks the end of the build; a reload follows, then the erosion
    // status.
    ASSERT_GT(shadows, 1u);
    EXPECT_EQ(rec.calls[shadows + 1], "reload");
    EXPECT_EQ(rec.calls[shadows + 2].rfind("status Calculating erosion", 0), 0u);
    EXPECT_EQ(rec.calls.back(), "reload");
    // The new world was flooded after it was built: exactly 1.0 everywhere.
    for (const WaterCell& w : water)
        ASSERT_EQ(w.depth, 1.0f);
}

TEST_F(Driver, NoKeysNoChanges)
{
    HookRecorder rec;
    heights[3] = 2.0f;
    game_rnd_seed = 9;
    world_tools_step();
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(heights[3], 2.0f);
    // With no keys, no hook is called and the RNG state does not advance.
    EXPECT_EQ(game_rnd_seed, 9u);
}

TEST_F(Driver, WaterKeyAddsOneEverywhere)
{
    HookRecorder rec;
    rec.pressed = {KEY_ADD_WATER};
    water[10].depth = 0.25f;
    world_tools_step();
    world_tools_step();
    // Each step with the key pressed adds 1 everywhere: 0.25 + 1 + 1 = 2.25.
    EXPECT_EQ(water[10].depth, 2.25f);
    EXPECT_EQ(water[11].depth, 2.0f);
    EXPECT_TRUE(rec.calls.empty()) << "no reload for water";
}

// ------------------------------------------------------------ water

TEST(WaterConstants, AtTwentyStepsPerSecond)
{
    EXPECT_NEAR(water_damping(0.05f), 0.995, 1e-9);
    EXPECT_EQ(water_gain(0.05f), 0.5f);
    // A very large time step gives a damping of 0, never a negative one.
    EXPECT_EQ(water_damping(20.0f), 0.0) << "never negative";
}

TEST_F(Driver, FlatEqualDepthsStayStill)
{
    // On flat ground at equal depths, the water out and in across each edge are equal, so no flow
    // or foam builds up.
    world_add_water(1.0f);
    for (int s = 0; s < 10; ++s)
        water_step(0.05f);
    for (const WaterCell& w : water) {
        ASSERT_EQ(w.depth, 1.0f);
        ASSERT_EQ(w.flow_x, 0.0f);
        ASSERT_EQ(w.flow_z, 0.0f);
        ASSERT_EQ(w.foam, 0.0f);
    }
}

TEST_F(Driver, StoppedFlowBumpsFoam)
{
    // A dry cell with a flow towards a higher neighbour: the flow stops.
    const int c = cell_index(20, 20);
    heights[cell_index(21, 20)] = 1.0f;
    water[c].flow_x = 0.3f;
    water_step(0.05f);
    EXPECT_EQ(water[c].flow_x, 0.0f);
    EXPECT_EQ(water[c].foam, 0.05f) << "0.1 bump, then halved by the decay";
    // water_prev holds the state from before the step.
    EXPECT_EQ(water_prev[c].flow_x, 0.3f) << "the previous state is kept";
}

TEST_F(Driver, FlowGainsFromADifferenceInLevel)
{
    // Two columns side by side in a trough walled by high ground:
    // a = max(out, in) / (w + wN) × (out − in) × k.
    const int c = cell_index(30, 30), e = cell_index(31, 30);
    for (float& h : heights)
        h = 10.0f;
    heights[c] = heights[e] = 0.0f;
    water[c].depth = 2.0f;
    water[e].depth = 1.0f;
    water_step(0.05f);
    // Out = min(2, 2) = 2 and in = 1 with total 3, so a = 2/3 × 1 × 0.5 = 1/3. The walls of height
    // 10 make both z-edge terms 0, so foam is a × 1.6.
    const float a = 2.0f / 3.0f * 1.0f * 0.5f;
    EXPECT_FLOAT_EQ(water_prev[c].depth, 2.0f);
    EXPECT_EQ(water[c].flow_x, a);
    EXPECT_FLOAT_EQ(water[c].foam, a * 1.6f);
    EXPECT_EQ(water[c].flow_z, 0.0f) << "walls hold the water";
    EXPECT_EQ(water[e].flow_x, 0.0f);
    // Transfer: T = G × dt with G = flow × water above the neighbour.
    const float T = a * 2.0f * 0.05f;
    EXPECT_FLOAT_EQ(water[c].depth, 2.0f - T);
    EXPECT_FLOAT_EQ(water[e].depth, 1.0f + T);
}

TEST_F(Driver, WaterCrossesTheEdge)
{
    const int c = cell_index(255, 7);
    water[c].depth = 3.0f;
    for (int s = 0; s < 3; ++s)
        water_step(0.05f);
    EXPECT_GT(water[cell_index(0, 7)].depth, 0.0f) << "east of x = 255 is x = 0";
    EXPECT_GT(water[cell_index(254, 7)].depth, 0.0f);
    water[cell_index(9, 0)].depth = 3.0f;
    for (int s = 0; s < 3; ++s)
        water_step(0.05f);
    EXPECT_GT(water[cell_index(9, 255)].depth, 0.0f) << "north of z = 0 is z = 255";
}

TEST_F(Driver, TransfersKeepDepthsNonNegativeAndConserveWater)
{
    // A small linear congruential generator gives random heights and wets about 30% of cells; over
    // 60 steps the total may drift only by float rounding.
    uint32_t r = 1;
    auto next = [&r] {
        r = r * 1664525u + 1013904223u;
        return float(r >> 8) / 16777216.0f;
    };
    for (int i = 0; i < HMAP_CELLS; ++i) {
        heights[i] = 8.0f * next();
        water[i].depth = next() < 0.3f ? 2.0f * next() : 0.0f;
    }
    double total = 0;
    for (const WaterCell& w : water)
        total += w.depth;
    for (int s = 0; s < 60; ++s) {
        water_step(0.05f);
        for (const WaterCell& w : water) {
            ASSERT_GE(w.depth, 0.0f);
            ASSERT_LE(w.foam, 1.0f);
        }
    }
    double after = 0;
    for (const WaterCell& w : water)
        after += w.depth;
    EXPECT_NEAR(after, total, total * 1e-5);
}

} // namespace
