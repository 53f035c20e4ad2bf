/*
 * Tests droplet and flow erosion on the global heights, surface and layers grids, each test
 * starting and ending with world_reset. Droplet tests set game_rnd_seed, run droplet_erosion and
 * check its stats, the number of draws, printed output and a hash of the grids. Flow tests either
 * run one flow_erosion_iteration on private buffers or flow_erosion on the globals with a layer
 * type. Some tests search for a seed by stepping the generator's multiply-add by hand, so that the
 * first two draws pick a chosen cell.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "game/world/hmErosion.h"
#include "game/world/world.h"
#include "game/world/worldDriver.h"
#include "world_test_util.h"

namespace {

class Erosion : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Threadsafe style runs each EXPECT_EXIT body in a freshly executed copy of the test
        // binary.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        world_reset();
    }
    void TearDown() override { world_reset(); }
};

uint64_t world_hash()
{
    // Chains the hash over all three grids, so a change to any byte of heights, surface or layers
    // alters the result.
    uint64_t h = fnv1a(heights, sizeof heights);
    h = fnv1a(surface, sizeof surface, h);
    return fnv1a(layers, sizeof layers, h);
}

// ------------------------------------------------------------ droplets

TEST_F(Erosion, FlatGridDropletsTakeThreeDrawsAndChangeNothing)
{
    const uint64_t before = world_hash();
    game_rnd_seed = 8;
    const DropletStats st = droplet_erosion(500, WORLD_EROSION_PARAMS);
    // On level ground every gradient is zero. Each droplet makes two start draws and one direction
    // draw, giving 500 × 3 = 1500. Its first step goes nowhere lower and, carrying nothing, it
    // stops with zero steps.
    EXPECT_EQ(rnd_draws_between(8, game_rnd_seed), 3 * 500);
    EXPECT_EQ(st.random_directions, 500u);
    EXPECT_EQ(st.total_steps, 0u);
    EXPECT_EQ(st.cut_paths, 0u);
    EXPECT_EQ(world_hash(), before);
}

TEST_F(Erosion, StatusShownEvery16384Droplets)
{
    HookRecorder rec;
    droplet_erosion(WORLD_EROSION_DROPLETS, WORLD_EROSION_PARAMS);
    std::vector<std::string> expected;
    for (int i : {16384, 32768, 49152, 65536, 81920})
        expected.push_back("status Calculating erosion " +
                           std::to_string(float((i + 0.5) / WORLD_EROSION_DROPLETS)));
    EXPECT_EQ(rec.calls, expected);
}

TEST_F(Erosion, DropletStartingInAPitStopsAtOnce)
{
    // At the pit the corners give gx = gz = −1, so no random direction is drawn. The next point is
    // higher and the droplet carries nothing, so it stops after only its two start draws.
    heights[cell_index(40, 60)] = -1.0f;
    const uint64_t before = world_hash();
    // A state whose first two draws give the start cell (40, 60).
    uint64_t s = 1;
    // Repeats the generator's step and keeps the first state whose next two draws have low bytes
    // 40 and 60.
    for (;; ++s) {
        uint64_t t = s * GAME_RND_MULTIPLIER + GAME_RND_INCREMENT;
        if (((t >> 32) & 0xFF) != 40)
            continue;
        t = t * GAME_RND_MULTIPLIER + GAME_RND_INCREMENT;
        if (((t >> 32) & 0xFF) == 60)
            break;
    }
    game_rnd_seed = s;
    const DropletStats st = droplet_erosion(1, WORLD_EROSION_PARAMS);
    EXPECT_EQ(rnd_draws_between(s, game_rnd_seed), 2) << "no random direction in a pit";
    EXPECT_EQ(st.total_steps, 0u);
    EXPECT_EQ(world_hash(), before);
}

TEST_F(Erosion, EndlessDropletIsCutAfter1024Steps)
{
    // Full inertia keeps the first (random) direction for ever; the droplet
    // starts on a spike, picks up a lot of sediment on the way down and then
    // pays 0.001 per step to cross the flat ground, never running out.
    ErosionParams p = WORLD_EROSION_PARAMS;
    // With inertia 1 the new direction is the old one, so the first random direction is never
    // changed.
    p.inertia = 1.0f;
    p.capacity = 1000.0f;
    p.erosion = 1.0f;
    p.deposition = 0.0f;
    p.evaporation = 0.0f;
    uint64_t s = 1;
    for (;; ++s) { // a state whose first two draws start on cell (128, 128)
        uint64_t t = s * GAME_RND_MULTIPLIER + GAME_RND_INCREMENT;
        if (((t >> 32) & 0xFF) != 128)
            continue;
        t = t * GAME_RND_MULTIPLIER + GAME_RND_INCREMENT;
        if (((t >> 32) & 0xFF) == 128)
            break;
    }
    // Only the start corner is raised. The first steps run down the spike and fill the droplet up;
    // after that, each flat step costs 0.001.
    heights[cell_index(128, 128)] = 10000.0f;
    game_rnd_seed = s;
    testing::internal::CaptureStdout();
    const DropletStats st = droplet_erosion(1, p);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(st.cut_paths, 1u);
    EXPECT_EQ(st.total_steps, 1024u);
    // rfind from position 0 returning 0 means the log begins with this line.
    EXPECT_EQ(log.rfind("droplet #0 path is too long!\n", 0), 0u) << log;
    EXPECT_NE(log.find("  1024.00 average path length, 1 long paths cut, 1 random directions picked"),
              std::string::npos)
        << log;
}

TEST_F(Erosion, DepositSplitsOverFourCornersAndConserves)
{
    const ErosionParams p = WORLD_EROSION_PARAMS;
    const float4 carried = {1.0f, 0.0f, 0.0f, 1.0f};
    // Cell (255, 255): the corners wrap to column 0 and row 0.
    droplet_deposit(255, 255, 0.25f, 0.75f, 2.0f, carried, p);
    const float h00 = heights[cell_index(255, 255)], h10 = heights[cell_index(0, 255)];
    const float h01 = heights[cell_index(255, 0)], h11 = heights[cell_index(0, 0)];
    // With fx = 0.25 and fz = 0.75 the weights are 0.1875, 0.0625, 0.5625 and 0.1875 of 2.0.
    EXPECT_FLOAT_EQ(h00, 2.0f * 0.75f * 0.25f);
    EXPECT_FLOAT_EQ(h10, 2.0f * 0.25f * 0.25f);
    EXPECT_FLOAT_EQ(h01, 2.0f * 0.75f * 0.75f);
    EXPECT_FLOAT_EQ(h11, 2.0f * 0.25f * 0.75f);
    EXPECT_NEAR(double(h00) + h10 + h01 + h11, 2.0, 1e-6);
    double total = 0;
    for (float h : heights)
        total += h;
    EXPECT_NEAR(total, 2.0, 1e-6) << "nothing lands anywhere else";

    // Each corner's colour moves towards the carried red by 1 − e^(−2p).
    for (int idx : {cell_index(255, 255), cell_index(0, 0)}) {
        const float part = heights[idx];
        const float k = 1.0f - std::exp(-part * p.color_rate);
        const float4 c = unpack_color(surface[idx].color);
        // 0.50196 is 128/255, the grey channel of 0xFF808080. The tolerance allows one 8-bit step
        // lost in packing.
        EXPECT_NEAR(c.x, 0.50196f + (1.0f - 0.50196f) * k, 1.0f / 255);
        EXPECT_NEAR(c.y, 0.50196f * (1.0f - k), 1.0f / 255);
        // The carried alpha is 1, so blending keeps alpha at 255.
        EXPECT_EQ(surface[idx].color >> 24, 0xFFu);
    }
}

TEST_F(Erosion, DropletsCarveSlopesAndDepositBelow)
{
    // A smooth valley along x: droplets run down the sides into the middle.
    for (int z = 0; z < 256; ++z)
        for (int x = 0; x < 256; ++x)
            heights[cell_index(x, z)] =
                10.0f * float(1.0 - std::cos((z / 256.0) * 2 * M_PI)) + 0.01f * float(x % 7);
    game_rnd_seed = 77;
    const DropletStats st = droplet_erosion(20000, WORLD_EROSION_PARAMS);
    // Paths must average more than five steps.
    EXPECT_GT(st.total_steps, 20000u * 5);
    EXPECT_EQ(st.cut_paths, 0u);
    double valley = 0, side = 0;
    for (int x = 0; x < 256; ++x) {
        valley += heights[cell_index(x, 0)];
        // 10 is the valley formula's height at z = 64, so side measures net change.
        side += heights[cell_index(x, 64)] - 10.0f;
    }
    EXPECT_GT(valley / 256, 0.01) << "material arrives at the bottom";
    EXPECT_LT(side / 256, 0.0) << "slopes lose material";
    // Deposits tint the ground with eroded material: some cells changed.
    int tinted = 0;
    for (const SurfaceCell& c : surface)
        tinted += c.color != 0xFF808080u;
    EXPECT_GT(tinted, 100);
}

TEST_F(Erosion, SameStateSameResult)
{
    for (int i = 0; i < HMAP_CELLS; ++i)
        heights[i] = float((i * 2654435761u) >> 24) / 16.0f;
    std::vector<float> start(heights, heights + HMAP_CELLS);
    game_rnd_seed = 1234;
    droplet_erosion(3000, WORLD_EROSION_PARAMS);
    const uint64_t first = world_hash();
    // world_reset also clears surface and layers, so both runs start from the same state.
    world_reset();
    std::copy(start.begin(), start.end(), heights);
    game_rnd_seed = 1234;
    droplet_erosion(3000, WORLD_EROSION_PARAMS);
    EXPECT_EQ(world_hash(), first);
}

// ------------------------------------------------------------ flow erosion

struct FlowGrids {
    // Double buffers: an iteration reads the _old grids and writes the _new ones and acc.
    std::vector<float> h_old = std::vector<float>(HMAP_CELLS, 0.0f);
    std::vector<float> h_new = std::vector<float>(HMAP_CELLS, 0.0f);
    std::vector<FlowCell> f_old = std::vector<FlowCell>(HMAP_CELLS, FlowCell{0, 0, 1});
    std::vector<FlowCell> f_new = std::vector<FlowCell>(HMAP_CELLS, FlowCell{0, 0, 1});
    std::vector<FlowAccumulator> acc = std::vector<FlowAccumulator>(HMAP_CELLS, {0, 0});
    void step()
    {
        flow_erosion_iteration(h_old.data(), f_old.data(), h_new.data(), f_new.data(),
                               acc.data());
    }
};

TEST_F(Erosion, FlowOnFlatGridOnlyGainsSpeed)
{
    FlowGrids g;
    for (float& h : g.h_old)
        h = 3.0f;
    g.step();
    for (int i = 0; i < HMAP_CELLS; ++i) {
        // On level ground only flow state changes: speed becomes √2 and water loses 0.1%, with
        // nothing removed or laid down.
        ASSERT_EQ(g.h_new[i], 3.0f);
        ASSERT_FLOAT_EQ(g.f_new[i].speed, std::sqrt(2.0f));
        ASSERT_EQ(g.f_new[i].sediment, 0.0f);
        ASSERT_FLOAT_EQ(g.f_new[i].water_amount, 0.999f);
        ASSERT_EQ(g.acc[i].deposited, 0.0f);
        ASSERT_EQ(g.acc[i].removed, 0.0f);
    }

    for (float& h : heights)
        h = 3.0f;
    // Flat ground through the global driver leaves heights and rock thickness unchanged.
    flow_erosion(10, LT_ROCK);
    for (int i = 0; i < HMAP_CELLS; ++i) {
        ASSERT_EQ(heights[i], 3.0f);
        ASSERT_EQ(layers[i].thickness[0], 0);
    }
}

TEST_F(Erosion, FlowFillsAPitWhenCarryingEnough)
{
    struct Case {
        float sediment;
        bool filled;
    } cases[] = {{5.0f, true}, {0.5f, false}};
    for (const Case& c : cases) {
        FlowGrids g;
        g.h_old[cell_index(10, 10)] = -1.0f;
        for (FlowCell& f : g.f_old)
            f.sediment = c.sediment;
        g.step();
        const int pit = cell_index(10, 10);
        // The downstream point is 0.707 cells away on the diagonal, where
        // the surface is −1 × 0.293².
        const float s = 1.0f - std::sqrt(0.5f);
        const float downstream = -1.0f * s * s;
        // Carrying 5 is enough to raise the pit to 0.001 above the downstream point, so the water
        // flows on. Carrying 0.5 is not enough: all of it is dropped, giving −1 + 0.5, and the
        // water stops.
        if (c.filled) {
            EXPECT_NEAR(g.h_new[pit], downstream + 0.001f, 1e-5f);
            EXPECT_GT(g.f_new[pit].water_amount, 0.0f);
        } else {
            EXPECT_FLOAT_EQ(g.h_new[pit], -1.0f + c.sediment);
            EXPECT_EQ(g.f_new[pit].water_amount, 0.0f);
            EXPECT_EQ(g.f_new[pit].sediment, 0.0f);
        }
        EXPECT_EQ(g.f_new[pit].speed, 0.0f);
        // deposited equals the height gained from the pit's starting −1.
        EXPECT_FLOAT_EQ(g.acc[pit].deposited, g.h_new[pit] + 1.0f);
    }
}

// Rolling hills with a rock layer under every cell.
void hills_with_rock()
{
    for (int z = 0; z < 256; ++z)
        for (int x = 0; x < 256; ++x) {
            // Heights range over ±6 with periods of 64 and 32 cells, whole numbers across 256, so
            // the grid joins at the wrap.
            heights[cell_index(x, z)] = float(6.0 * std::sin(x * 2 * M_PI / 64) *
                                              std::cos(z * 2 * M_PI / 32));
            // 60000 is in the hundredths used by the net check below.
            layer_add(layers[cell_index(x, z)], LT_ROCK, 60000);
        }
}

TEST_F(Erosion, FlowLayerTypes)
{
    hills_with_rock();
    const std::vector<LayerStack> stacks(layers, layers + HMAP_CELLS);
    const std::vector<float> before(heights, heights + HMAP_CELLS);

    flow_erosion(20, LT_NONE);
    EXPECT_EQ(memcmp(stacks.data(), layers, sizeof layers), 0) << "LT_NONE: heights only";
    int changed = 0;
    for (int i = 0; i < HMAP_CELLS; ++i)
        changed += heights[i] != before[i];
    EXPECT_GT(changed, 1000);

    // Only heights are restored; the LT_NONE pass left the layers as they were.
    std::copy(before.begin(), before.end(), heights);
    flow_erosion(20, LT_SNOW);
    int snowed = 0, cut = 0;
    for (int i = 0; i < HMAP_CELLS; ++i) {
        const LayerStack& l = layers[i];
        ASSERT_EQ(l.types, uint32_t(LT_ROCK)) << "snow is never a layer";
        ASSERT_EQ(l.thickness[1], 0);
        snowed += l.snow > 0;
        const int rock_lost = 60000 - l.thickness[0];
        cut += rock_lost > 0;
        // Removal comes first (from rock, as there is no snow yet); the
        // net change in hundredths matches the height change up to the two
        // truncations.
        const double net = double(l.snow) - rock_lost;
        // The 2.01 tolerance allows up to one hundredth lost to each of the two truncations.
        ASSERT_NEAR(net, (double(heights[i]) - before[i]) * 100.0, 2.01) << i;
    }
    EXPECT_GT(snowed, 100);
    EXPECT_GT(cut, 100);
}

TEST_F(Erosion, FlowWithZeroIterationsChangesNothing)
{
    hills_with_rock();
    const uint64_t before = world_hash();
    HookRecorder rec;
    flow_erosion(0, LT_ROCK);
    EXPECT_EQ(world_hash(), before);
    // Zero iterations show no status either.
    EXPECT_TRUE(rec.calls.empty());
}

TEST_F(Erosion, FlowShowsProgressEveryIteration)
{
    HookRecorder rec;
    flow_erosion(2, LT_NONE);
    ASSERT_EQ(rec.calls.size(), 2u);
    // For two iterations, (i + 0.5) / 2 gives 0.25 and 0.75.
    EXPECT_EQ(rec.calls[0], "status Calculating erosion " + std::to_string(0.25f));
    EXPECT_EQ(rec.calls[1], "status Calculating erosion " + std::to_string(0.75f));
}

TEST_F(Erosion, FlowRejectsUnknownLayerTypes)
{
    // 17 lies above LT_SNOW and −2 below LT_NONE. The failing assertion exits with code 100 and
    // its text must match the pattern.
    EXPECT_EXIT(flow_erosion(1, 17), ::testing::ExitedWithCode(100),
                "failed ASSERT\\(layer_type>=LT_NONE && layer_type<=LT_SNOW\\)");
    EXPECT_EXIT(flow_erosion(1, -2), ::testing::ExitedWithCode(100), "layer_type>=LT_NONE");
}

} // namespace
