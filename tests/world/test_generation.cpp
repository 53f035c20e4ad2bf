/*
 * Tests the heightmap generation steps that write the shared heights, surface and layers arrays:
 * gradients and colour blending, painted and noise layers, hills, plateaus, faults, buildings,
 * recentring and the whole generate_world run. Each fixture test starts from world_reset with the
 * generator at 606 and fresh noise tables, so results depend only on the draws. The death tests
 * expect a bad argument to end the process with code 100 and a message naming the failed ASSERT
 * condition.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "game/world/hmGen.h"
#include "game/world/noise.h"
#include "game/world/world.h"
#include "game/world/worldDriver.h"
#include "world_test_util.h"

namespace {

class Generation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The threadsafe style runs each death test in a re-executed binary, so the child starts
        // from a fresh process rather than a fork.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        world_reset();
        game_rnd_seed = 606;
        noise_tables_init();
    }
    void TearDown() override { world_reset(); }
};

TEST_F(Generation, GradientEndsClampAndInterpolate)
{
    const Gradient g = gradient({0, 0, 0, 0}, {1, 0.5f, 0.25f, 1});
    EXPECT_EQ(g.entry[0], (float4{0, 0, 0, 0}));
    EXPECT_EQ(g.entry[256], (float4{1, 0.5f, 0.25f, 1}));
    // With 257 entries, entry 128 is exactly halfway, so x is 0.5.
    EXPECT_EQ(g.entry[128].x, 0.5f);
    EXPECT_EQ(gradient_at(g, -3.0f), g.entry[0]);
    EXPECT_EQ(gradient_at(g, 7.0f), g.entry[256]);
    EXPECT_EQ(gradient_at(g, NAN), g.entry[0]) << "NaN must not index the table";
    EXPECT_FLOAT_EQ(gradient_at(g, 0.3f).x, 0.3f);
    // y runs from 0 to 0.5, so at 0.3 it is 0.3 × 0.5 = 0.15.
    EXPECT_FLOAT_EQ(gradient_at(g, 0.3f).y, 0.15f);
}

TEST_F(Generation, BlendUsesGradientAlphaAsFactorAndGivenAlpha)
{
    SurfaceCell cell = {0xFF000000u, 0, 1};
    blend_surface(cell, {1.0f, 1.0f, 1.0f, 0.5f}, 128);
    // Target 0x80FFFFFF; halfway from opaque black.
    const float4 c = unpack_color(cell.color);
    EXPECT_NEAR(c.x, 0.5f, 1.0f / 255);
    // Alpha goes halfway from 1 towards the given 128/255.
    EXPECT_NEAR(c.w, (1.0f + 128.0f / 255) / 2, 1.0f / 255);
    SurfaceCell full = {0xFF123456u, 0, 1};
    blend_surface(full, {0.2f, 0.4f, 0.6f, 1.0f}, 255);
    EXPECT_EQ(full.color, pack_color({0.2f, 0.4f, 0.6f, 1.0f}));
}

TEST_F(Generation, PaintLayerAddsFieldWithinItsSpanAndSetsType)
{
    const Gradient g = gradient({1, 0, 0, 1}, {1, 0, 0, 1});
    paint_layer(&g, LT_FILL, 2.0f, 4.0f, 255, 0.0f); // roughness 0: only the first pass varies
    float lo, hi;
    height_range(lo, hi);
    // The painted field may overshoot its span; the checks allow 1 below the minimum and 2 above
    // the maximum.
    EXPECT_GE(lo, 2.0f - 1.0f);
    EXPECT_LE(hi, 4.0f + 2.0f);
    EXPECT_EQ(surface[77].lt, uint32_t(LT_FILL));
    EXPECT_EQ(surface[77].color, 0xFFFF0000u);
    EXPECT_EQ(layers[77].thickness[0], 0) << "stacks are not touched";
    EXPECT_EXIT(paint_layer(nullptr, LT_NONE, 3.0f, 2.0f, 255, 0.5f),
                ::testing::ExitedWithCode(100), "hmGen.cpp\\([0-9]+\\): failed ASSERT\\(min_ht<=max_ht\\)");
    EXPECT_EXIT(paint_layer(nullptr, LT_NONE, -1.0f, 2.0f, 255, 0.5f),
                ::testing::ExitedWithCode(100), "failed ASSERT\\(min_ht>=0\\)");
}

TEST_F(Generation, HillsArePeriodicAndDrawTheirValues)
{
    const uint64_t s0 = game_rnd_seed;
    add_hills(8, 0.0f, 10.0f, 1.0f);
    // rnd_draws_between counts generator steps from s0 to the current state; this call must take
    // 256 of them.
    EXPECT_EQ(rnd_draws_between(s0, game_rnd_seed), 256);
    float lo, hi;
    height_range(lo, hi);
    EXPECT_GE(lo, 0.0f);
    EXPECT_LE(hi, 10.0f);
    EXPECT_GT(hi, 1.0f);
    // A tile of 6 is not a power of two.
    EXPECT_EXIT(add_hills(6, 0, 1, 1), ::testing::ExitedWithCode(100),
                "failed ASSERT\\(\\(tile&\\(tile-1\\)\\)==0 && tile>0\\)");
}

TEST_F(Generation, PlateausOfEqualHeightUseTheMinimumDifference)
{
    for (int i = 0; i < HMAP_CELLS; ++i)
        layer_add(layers[i], LT_ROCK, 500);
    // Minimum and maximum are both 5, so every terrace is at 5 and there is no step to cut a slope
    // into.
    add_plateaus(8, 1, 5.0f, 5.0f, 0.15f, 5, 4.0f);
    for (int i = 0; i < HMAP_CELLS; ++i) {
        ASSERT_EQ(heights[i], 5.0f) << i;
        ASSERT_EQ(layers[i].thickness[0], 500) << "no slope cuts between equal terraces";
    }
}

TEST_F(Generation, PlateauSlopesCutIntoTheStacks)
{
    for (int i = 0; i < HMAP_CELLS; ++i)
        layer_add(layers[i], LT_ROCK, 5000);
    add_plateaus(8, 1, 0.0f, 30.0f, 0.15f, 5, 4.0f);
    int cut = 0;
    for (int i = 0; i < HMAP_CELLS; ++i)
        cut += layers[i].thickness[0] < 5000;
    // Some cells, but not all, lose rock where the slopes between terraces cut down.
    EXPECT_GT(cut, 100);
    EXPECT_LT(cut, HMAP_CELLS);
}

TEST_F(Generation, FaultLeavesTheRimAndOutsideUnchanged)
{
    const Gradient g = gradient(unpack_color(0xC8967846u), unpack_color(0x64963C0Fu));
    add_fault(&g, LT_FILL, 100.0f, 100.0f, 1.0f, 0.0f, 10.0f, 0.5f, 255);
    // Direction +x: 64 cells along it and 128 across it are on the rim.
    EXPECT_EQ(heights[cell_index(164, 100)], 0.0f);
    EXPECT_EQ(heights[cell_index(36, 100)], 0.0f);
    EXPECT_EQ(heights[cell_index(100, 228)], 0.0f);
    EXPECT_EQ(heights[cell_index(200, 100)], 0.0f) << "outside the ellipse";
    EXPECT_EQ(heights[cell_index(30, 0)], 0.0f);
    // Cells one inside the rim are already close to zero.
    EXPECT_LT(std::fabs(heights[cell_index(163, 100)]), 0.05f) << "fades out towards the rim";
    EXPECT_LT(std::fabs(heights[cell_index(100, 227)]), 0.05f);
    float lo, hi;
    height_range(lo, hi);
    EXPECT_GT(hi - lo, 3.0f) << "a scarp inside";
    int scarp = 0;
    for (const SurfaceCell& c : surface)
        scarp += c.lt == uint32_t(LT_FILL);
    EXPECT_GT(scarp, 0);
}

TEST_F(Generation, FaultRegionWrapsAroundTheEdge)
{
    add_fault(nullptr, LT_NONE, 250.0f, 3.0f, 0.0f, 1.0f, 10.0f, 1.0f, 255);
    // The ellipse around (250, 3) reaches x = 0 and z = 255 through the wrap.
    EXPECT_NE(heights[cell_index(5, 3)], 0.0f);
    EXPECT_NE(heights[cell_index(250, 250)], 0.0f);
}

TEST_F(Generation, BuildingWrapsAndAveragesItsFootprint)
{
    // Template 1 is 19 × 19: at x0 = 250 it covers columns 250..255 and 0..12.
    for (int z = 0; z < 256; ++z)
        for (int x = 0; x < 256; ++x) {
            // Left half at 4, right half at 1; the footprint holds 6 low columns and 13 high ones,
            // so the average is (6 × 1 + 13 × 4) / 19 = 58 / 19, about 3.05.
            heights[cell_index(x, z)] = x < 128 ? 4.0f : 1.0f;
            layer_add(layers[cell_index(x, z)], LT_ROCK, 1000);
        }
    double sum = 0;
    for (int i = 0; i <= 18; ++i)
        for (int j = 0; j <= 18; ++j)
            sum += heights[cell_index(250 + j, 40 + i)];
    const float avg = float(sum / (19 * 19));
    place_building(1, 250, 40);
    EXPECT_EQ(heights[cell_index(250, 40)], avg) << "a '0' is the foundation itself";
    EXPECT_EQ(heights[cell_index(12, 58)], avg);
    EXPECT_EQ(heights[cell_index(13, 40)], 4.0f) << "column 13 is outside";
    EXPECT_EQ(heights[cell_index(249, 40)], 1.0f);
    EXPECT_EQ(heights[cell_index(250, 59)], 1.0f);
    // Row 2, column 2 is a '9': 27 / 4 above the foundation.
    EXPECT_FLOAT_EQ(heights[cell_index(252, 42)], avg + 6.75f);

    // Low ground (x ≥ 128) gets fill then building; high ground loses rock.
    const LayerStack& low = layers[cell_index(252, 42)];
    EXPECT_EQ(low.types & 0xF, uint32_t(LT_BUILDING));
    EXPECT_EQ((low.types >> 4) & 0xF, uint32_t(LT_FILL));
    EXPECT_EQ(low.thickness[0], 675);
    // Low ground is filled from 1.0 up to the foundation before the building goes on top.
    EXPECT_EQ(low.thickness[1], layer_amount(avg - 1.0f));
    const LayerStack& high = layers[cell_index(5, 42)];
    EXPECT_EQ(high.types & 0xF, uint32_t(LT_BUILDING));
    EXPECT_EQ((high.types >> 4) & 0xF, uint32_t(LT_ROCK));
    // High ground has the rock above the foundation taken off.
    EXPECT_EQ(high.thickness[1], 1000 - layer_amount(4.0f - avg));
    // A '0' cell adds no building layer.
    EXPECT_EQ(layers[cell_index(5, 40)].types & 0xF, uint32_t(LT_ROCK));
}

TEST_F(Generation, AddBuildingDrawsTemplateThenPlace)
{
    for (int i = 0; i < HMAP_CELLS; ++i)
        heights[i] = 1.0f;
    add_building();
    int raised = 0;
    for (float h : heights)
        raised += h > 1.0f;
    EXPECT_GT(raised, 0);
    // The test bounds the raised cells by 17 × 17 for whichever template is drawn.
    EXPECT_LE(raised, 17 * 17);
}

TEST_F(Generation, RecentringMakesTheRangeSymmetric)
{
    // Multiplying by 7919 and taking modulo 1000 reaches every remainder 0..999, so heights span
    // 3.0 to 102.9 and half the span is 49.95.
    for (int i = 0; i < HMAP_CELLS; ++i)
        heights[i] = float((i * 7919) % 1000) / 10.0f + 3.0f;
    const float half = recenter_heights();
    float lo, hi;
    height_range(lo, hi);
    EXPECT_FLOAT_EQ(half, (102.9f - 3.0f) / 2);
    EXPECT_FLOAT_EQ(lo, -half);
    EXPECT_FLOAT_EQ(hi, half);
}

TEST_F(Generation, NoiseLayerRecordsItsMaterial)
{
    add_noise_layer(LT_FILL, 8, 1.0f, 3.0f, 4, 0.5f);
    for (int i = 0; i < HMAP_CELLS; i += 97) {
        EXPECT_GE(heights[i], 1.0f);
        // Each sampled cell holds one layer, of the given material, as thick as its height.
        EXPECT_EQ(layers[i].thickness[0], layer_amount(heights[i]));
        EXPECT_EQ(layers[i].types, uint32_t(LT_FILL));
    }
}

TEST(GenerateWorld, SameStateSameWorldAndRecentred)
{
    // HookRecorder collects the world hook calls as strings, along with the viewpoint it is
    // handed.
    HookRecorder rec;
    world_reset();
    game_rnd_seed = 777;
    generate_world();
    const uint64_t end_state = game_rnd_seed;
    // One fnv1a hash chained over the three world arrays, so a difference in any of them changes
    // it.
    uint64_t h = fnv1a(heights, sizeof heights);
    h = fnv1a(surface, sizeof surface, h);
    h = fnv1a(layers, sizeof layers, h);

    float lo, hi;
    height_range(lo, hi);
    EXPECT_FLOAT_EQ(lo, -hi);
    EXPECT_EQ(rec.viewpoint.y, hi) << "camera at the highest point";
    EXPECT_EQ(rec.viewpoint.x, 0.0f);
    EXPECT_EQ(rec.viewpoint.w, 1.0f);
    ASSERT_GE(rec.calls.size(), 4u);
    // Status calls here pass a progress of -1.
    EXPECT_EQ(rec.calls.front(), "status Adding basic rock " + std::to_string(-1.0f));
    EXPECT_EQ(rec.calls[rec.calls.size() - 2], "status Recentering map " + std::to_string(-1.0f));
    EXPECT_EQ(rec.calls.back(), "viewpoint");

    world_reset();
    game_rnd_seed = 777;
    generate_world();
    // The same seed must take the same number of draws and build the same world.
    EXPECT_EQ(game_rnd_seed, end_state);
    uint64_t h2 = fnv1a(heights, sizeof heights);
    h2 = fnv1a(surface, sizeof surface, h2);
    h2 = fnv1a(layers, sizeof layers, h2);
    EXPECT_EQ(h2, h);
    world_reset();
}

} // namespace
