/*
 * Tests the world data helpers: wrapping cell indices, layer-stack edits, colour packing, terrain
 * clearance queries and the TempData buffer. A LayerStack keeps up to eight layers, with the top
 * layer's type in the lowest 4-bit nibble of types and its depth in thickness[0]; snow and flags
 * are kept apart from the layers. The Clearance fixture zeroes the global heights array before and
 * after each test, because every query reads it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "game/world/tempData.h"
#include "game/world/world.h"

namespace {

// Entry i of the top-first list goes to nibble i of types and to thickness[i]. For example,
// {{2,100},{1,40}} gives types 0x12 and thickness {100, 40}.
LayerStack stack_of(std::initializer_list<std::pair<int, uint16_t>> top_first)
{
    LayerStack s{};
    int i = 0;
    for (auto [type, thickness] : top_first) {
        s.types |= uint32_t(type) << (4 * i);
        s.thickness[i++] = thickness;
    }
    return s;
}

TEST(WorldArrays, StartZeroAndWrap)
{
    EXPECT_EQ(heights[0], 0.0f);
    EXPECT_EQ(surface[HMAP_CELLS - 1].color, 0u);
    // Both coordinates wrap modulo 256, and the index is z × 256 + x.
    EXPECT_EQ(cell_index(256, 0), cell_index(0, 0));
    EXPECT_EQ(cell_index(-1, 0), cell_index(255, 0));
    EXPECT_EQ(cell_index(0, -1), cell_index(0, 255));
    EXPECT_EQ(cell_index(3, 2), 2 * 256 + 3);
}

TEST(LayerStackOps, AddMergesPushesAndReplaces)
{
    LayerStack s{};
    // A stack with no thickness must ignore stale type bits; the first add replaces the whole
    // word.
    s.types = 0xABCDEF00; // junk in an empty stack's type word
    layer_add(s, LT_ROCK, 100);
    EXPECT_EQ(s.types, uint32_t(LT_ROCK)) << "empty stack takes the whole word";
    EXPECT_EQ(s.thickness[0], 100);

    layer_add(s, LT_ROCK, 50);
    EXPECT_EQ(s.thickness[0], 150) << "same type merges";

    // A different type pushes the old top down one nibble and one thickness slot.
    layer_add(s, LT_FILL, 20);
    EXPECT_EQ(s.types, uint32_t(LT_ROCK << 4 | LT_FILL));
    EXPECT_EQ(s.thickness[0], 20);
    EXPECT_EQ(s.thickness[1], 150);
}

TEST(LayerStackOps, FullStackLosesItsBottomLayer)
{
    LayerStack s{};
    for (int i = 0; i < 8; ++i)
        layer_add(s, i % 2 ? LT_ROCK : LT_FILL, uint32_t(10 + i));
    ASSERT_EQ(s.thickness[7], 10);
    // Eight adds fill every slot, with the first (10) at the bottom. A ninth drops that bottom
    // layer, so 11 becomes slot 7.
    layer_add(s, LT_BUILDING, 99);
    EXPECT_EQ(s.thickness[0], 99);
    EXPECT_EQ(s.thickness[7], 11);
    EXPECT_EQ(s.types & 0xF, uint32_t(LT_BUILDING));
}

TEST(LayerStackOps, AmountsSaturate)
{
    LayerStack s{};
    // Thickness and snow saturate at 65535 instead of wrapping.
    layer_add(s, LT_ROCK, 70000);
    EXPECT_EQ(s.thickness[0], 65535);
    layer_add(s, LT_ROCK, 1);
    EXPECT_EQ(s.thickness[0], 65535);
    layer_add(s, LT_SNOW, 0xFFFFFFFFu);
    EXPECT_EQ(s.snow, 65535);
}

TEST(LayerStackOps, SnowAndFlags)
{
    LayerStack s = stack_of({{LT_ROCK, 100}});
    s.flags = 7;
    // Snow clears only flag bit 2 (7 → 3); adding any material afterwards zeroes both snow and
    // flags.
    layer_add(s, LT_SNOW, 30);
    EXPECT_EQ(s.snow, 30);
    EXPECT_EQ(s.flags, 3) << "snow clears bit 2 only";
    EXPECT_EQ(s.thickness[0], 100);
    layer_add(s, LT_ROCK, 1);
    EXPECT_EQ(s.snow, 0) << "material buries the snow";
    EXPECT_EQ(s.flags, 0);
}

TEST(LayerStackOps, RemoveTakesSnowFirstThenLayers)
{
    struct Case {
        const char* name;
        LayerStack before;
        uint16_t snow;
        uint32_t n;
        uint16_t top, second;
        uint32_t types;
        uint16_t snow_after;
    } cases[] = {
        {"snow only", stack_of({{1, 100}}), 50, 20, 100, 0, 1, 30},
        {"snow then layer", stack_of({{1, 100}}), 50, 70, 80, 0, 1, 0},
        {"exact top pops", stack_of({{2, 100}, {1, 40}}), 0, 100, 40, 0, 1, 0},
        {"across layers", stack_of({{2, 100}, {1, 40}}), 0, 110, 30, 0, 1, 0},
        {"more than all", stack_of({{2, 100}, {1, 40}}), 0, 1000, 0, 0, 0, 0},
        {"empty stack", stack_of({}), 0, 10, 0, 0, 0, 0},
    };
    for (Case c : cases) {
        LayerStack s = c.before;
        s.snow = c.snow;
        layer_remove(s, c.n);
        EXPECT_EQ(s.thickness[0], c.top) << c.name;
        EXPECT_EQ(s.thickness[1], c.second) << c.name;
        EXPECT_EQ(s.types, c.types) << c.name;
        EXPECT_EQ(s.snow, c.snow_after) << c.name;
    }
}

TEST(LayerStackOps, RemoveFromEmptyStackOnlyClearsFlags)
{
    LayerStack s{};
    s.flags = 7;
    // A non-zero count on an empty stack clears the flags, while a count of 0 is a no-op.
    layer_remove(s, 5);
    EXPECT_EQ(s.flags, 0);
    EXPECT_EQ(s.thickness[0], 0);
    LayerStack z{};
    z.flags = 7;
    layer_remove(z, 0);
    EXPECT_EQ(z.flags, 7) << "a count of 0 changes nothing";
}

TEST(LayerStackOps, AmountConversionTruncates)
{
    // Multiplies by 100 and truncates, so 1.239 → 123. The result may exceed 65535, since
    // saturation happens in layer_add.
    EXPECT_EQ(layer_amount(1.239f), 123u);
    EXPECT_EQ(layer_amount(0.009f), 0u);
    EXPECT_EQ(layer_amount(700.0f), 70000u);
}

TEST(Colours, PackRoundsTiesToEvenAndClamps)
{
    // Bytes are alpha, red, green, blue from high to low. Values above 1 clamp to 255, and
    // negative values and NaN give 0.
    EXPECT_EQ(pack_color({1.0f, 0.0f, 0.5f, 1.0f}), 0xFFFF0080u);
    EXPECT_EQ(pack_color({2.0f, -1.0f, NAN, 0.0f}), 0x00FF0000u);
    // A value whose product with 255 is exactly k + 0.5 rounds to the even k.
    for (int k = 0; k < 254; ++k) {
        float v = (float(k) + 0.5f) / 255.0f;
        // Nudges v until v × 255 equals k + 0.5 exactly in float; a k with no such v within 64
        // steps is skipped.
        for (int tries = 0; tries < 64 && v * 255.0f != float(k) + 0.5f; ++tries)
            v = std::nextafter(v, v * 255.0f < float(k) + 0.5f ? 1.0f : 0.0f);
        if (v * 255.0f != float(k) + 0.5f)
            continue;
        const uint32_t even = uint32_t(k % 2 == 0 ? k : k + 1);
        EXPECT_EQ(pack_color({0, 0, v, 0}), even) << k;
    }
    for (uint32_t c : {0xFF808080u, 0x12345678u, 0u, 0xFFFFFFFFu})
        EXPECT_EQ(pack_color(unpack_color(c)), c);
}

class Clearance : public ::testing::Test {
protected:
    void SetUp() override { memset(heights, 0, sizeof heights); }
    void TearDown() override { memset(heights, 0, sizeof heights); }
};

TEST_F(Clearance, FlatGroundIsHeightMinusY)
{
    for (float& h : heights)
        h = 2.0f;
    // The query covers a square of half-size r around the point and returns the highest ground
    // minus y in x. On flat ground at 2, y = 0.5 gives 1.5; in the second call w also reads −1.
    EXPECT_EQ(terrain_clearance({10.3f, 0.5f, 20.7f, 1}, 0.25f).x, 1.5f);
    float4 c = terrain_clearance({10.3f, 3.0f, 20.7f, 1}, 0.0f);
    EXPECT_EQ(c.x, -1.0f);
    EXPECT_EQ(c.w, -1.0f);
}

TEST_F(Clearance, FindsGridPointsInsideAndEdgeCrossings)
{
    heights[cell_index(12, 12)] = 5.0f; // strictly inside the square
    // The square from 11.2 to 13.2 contains grid point (12, 12), so its height 5 wins.
    EXPECT_EQ(terrain_clearance({12.2f, 0, 12.2f, 1}, 1.0f).x, 5.0f);

    // A point under an edge of the square: the edge at z = 11.5 crosses
    // column 12 halfway between rows 11 and 12.
    memset(heights, 0, sizeof heights);
    heights[cell_index(12, 12)] = 4.0f;
    // The square spans z 10.5..11.5. Its edge at z = 11.5 meets column 12 halfway between 0 and 4,
    // giving 2.
    EXPECT_EQ(terrain_clearance({12.0f, 0, 11.0f, 1}, 0.5f).x, 2.0f);
}

TEST_F(Clearance, SamplesAcrossTheWrap)
{
    heights[cell_index(0, 100)] = 3.0f;
    // Square from x = 254.6 to 255.4: the surface at x = 255.4 is 0.4 of the
    // way to x = 256, which is x = 0.
    const float c = terrain_clearance({255.0f, 0, 100.0f, 1}, 0.4f).x;
    EXPECT_NEAR(c, 1.2f, 1e-4f);
    heights[cell_index(0, 100)] = 0.0f;
    heights[cell_index(7, 0)] = 6.0f;
    // With z = −0.5 and r = 1 the square reaches row 0 across the wrap, so the result is 6 − 1 =
    // 5.
    EXPECT_EQ(terrain_clearance({7.0f, 1.0f, -0.5f, 1}, 1.0f).x, 5.0f);
}

TEST_F(Clearance, HugeSquaresStayBounded)
{
    heights[cell_index(200, 31)] = 9.0f;
    // A half-size far larger than the map still finds the single peak, while a NaN position gives
    // NaN.
    EXPECT_EQ(terrain_clearance({0, 0, 0, 1}, 100000.0f).x, 9.0f);
    EXPECT_TRUE(std::isnan(terrain_clearance({NAN, 0, 0, 1}, 1.0f).x));
}

class TempDataTest : public ::testing::Test {
protected:
    // With the threadsafe death-test style, each EXPECT_EXIT child re-runs the test binary.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TempDataTest, ZeroFilledAndFreedOnScopeExit)
{
    // 262144 bytes hold 65536 zeroed floats. After release, data is null and the buffer may be
    // allocated again.
    TempData t(262144);
    const float* f = t.as<float>();
    for (int i = 0; i < 65536; ++i)
        ASSERT_EQ(f[i], 0.0f);
    t.release();
    EXPECT_EQ(t.data, nullptr);
    t.allocate(16);
    EXPECT_NE(t.data, nullptr);
}

TEST_F(TempDataTest, MisuseIsFatal)
{
    // Each failed ASSERT exits with code 100 and prints the header, the line and the condition:
    // allocating a buffer already held, releasing nothing, or a failed huge allocation.
    EXPECT_EXIT({ TempData t(8); t.allocate(8); }, ::testing::ExitedWithCode(100),
                "tempData.h\\([0-9]+\\): failed ASSERT\\(!data\\)");
    EXPECT_EXIT({ TempData t; t.release(); }, ::testing::ExitedWithCode(100),
                "tempData.h\\([0-9]+\\): failed ASSERT\\(data\\)");
    EXPECT_EXIT({ TempData t; t.allocate(size_t(1) << 62); }, ::testing::ExitedWithCode(100),
                "tempData.h\\([0-9]+\\): failed ASSERT\\(data\\)");
}

} // namespace
