// The terrain renderer's CPU half, without a device: camera rounding, the
// static grid and patch geometry with its hole, the per-frame grid, instance
// and water data, the shore rule, the wet-quad list, and the update step's
// flow advection, foam and coordinate resets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "game/render/terrain.h"
#include "game/world/gameRnd.h"
#include "game/world/world.h"

namespace {

float4 test_camera = {0, 0, 0, 1};
float4 camera_for_tests() { return test_camera; }

class TerrainCpu : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(heights, 0, sizeof heights);
        memset(water, 0, sizeof water);
        memset(water_prev, 0, sizeof water_prev);
        test_camera = {0, 0, 0, 1};
        terrain_set_hooks({camera_for_tests});
        terrain_reset_flow();
    }
    void TearDown() override { terrain_set_hooks({nullptr}); }
};

// ------------------------------------------------------------ camera and static geometry

TEST_F(TerrainCpu, CameraRoundsToTheNearestCellWithHalvesUpwards)
{
    const struct {
        float x, z;
        int32_t rx, rz;
    } cases[] = {{10.5f, 10.49f, 11, 10}, {-10.5f, -10.51f, -10, -11}, {0.0f, 255.5f, 0, 256},
                 {-0.49f, 3.0f, 0, 3}};
    for (const auto& c : cases) {
        test_camera = {c.x, 7.0f, c.z, 1.0f};
        int32_t rx = 0, rz = 0;
        terrain_camera_cell(rx, rz);
        EXPECT_EQ(rx, c.rx) << c.x;
        EXPECT_EQ(rz, c.rz) << c.z;
    }
}

TEST_F(TerrainCpu, GridIndicesLeaveTheHoleOutAndCoverEveryOtherQuadOnceInOrder)
{
    std::vector<uint16_t> idx(TERRAIN_GRID_INDICES + 6, 0xFFFF);
    ASSERT_EQ(terrain_fill_grid_indices(idx.data()), 365574);
    EXPECT_EQ(idx[TERRAIN_GRID_INDICES], 0xFFFF); // nothing written past the end
    std::vector<std::pair<int, int>> quads;        // (row, column) in index order
    for (int32_t i = 0; i < TERRAIN_GRID_INDICES; i += 6) {
        const int v = idx[i];
        const uint16_t expect[6] = {uint16_t(v), uint16_t(v + 256), uint16_t(v + 1),
                                    uint16_t(v + 1), uint16_t(v + 256), uint16_t(v + 257)};
        ASSERT_EQ(0, memcmp(&idx[i], expect, sizeof expect)) << "quad " << i / 6;
        quads.push_back({v / 256, v % 256});
    }
    std::set<std::pair<int, int>> seen(quads.begin(), quads.end());
    EXPECT_EQ(seen.size(), quads.size());
    for (int q = 0; q < 255; ++q)
        for (int c = 0; c < 255; ++c) {
            const bool hole = q >= 95 && q <= 158 && c >= 95 && c <= 158;
            EXPECT_EQ(seen.count({q, c}), hole ? 0u : 1u) << q << "," << c;
        }
    // Order: rows 0..94 whole, left parts of 95..158, right parts, rows 159..254.
    EXPECT_EQ(quads[0], std::make_pair(0, 0));
    EXPECT_EQ(quads[95 * 255], std::make_pair(95, 0));
    EXPECT_EQ(quads[95 * 255 + 64 * 95], std::make_pair(95, 159));
    EXPECT_EQ(quads[95 * 255 + 64 * 95 + 64 * 96], std::make_pair(159, 0));
    EXPECT_EQ(quads.back(), std::make_pair(254, 254));
}

TEST_F(TerrainCpu, PatchGeometryIsFiveByFiveVerticesInSixteenCells)
{
    float v[50];
    terrain_fill_patch_vertices(v);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[2], 0.25f); // second column
    EXPECT_EQ(v[11], 0.25f); // second row starts at vertex 5
    EXPECT_EQ(v[48], 1.0f);
    EXPECT_EQ(v[49], 1.0f);
    uint16_t idx[96];
    terrain_fill_patch_indices(idx);
    const uint16_t first[6] = {0, 5, 1, 1, 5, 6};
    const uint16_t last[6] = {18, 23, 19, 19, 23, 24};
    EXPECT_EQ(0, memcmp(idx, first, sizeof first));
    EXPECT_EQ(0, memcmp(idx + 90, last, sizeof last));
}

TEST_F(TerrainCpu, InstancesCoverTheGridsHoleExactly)
{
    for (const auto& cam : {std::make_pair(0, 0), std::make_pair(-300, 77), std::make_pair(255, 256)}) {
        std::vector<TerrainPatchInstance> inst(TERRAIN_PATCH_COUNT);
        terrain_fill_instances(inst.data(), cam.first, cam.second);
        std::set<std::pair<int, int>> patch_cells, hole_cells;
        for (const auto& p : inst)
            patch_cells.insert({p.x, p.z});
        // Hole quad (row q, column c) spans the grid vertices of window places
        // (c, q)..(c+1, q+1), i.e. world cell (rx - 128 + c, rz - 128 + q).
        for (int q = 95; q <= 158; ++q)
            for (int c = 95; c <= 158; ++c)
                hole_cells.insert({cam.first - 128 + c, cam.second - 128 + q});
        EXPECT_EQ(patch_cells, hole_cells);
        EXPECT_EQ(inst[0].x, cam.first - 33);
        EXPECT_EQ(inst[0].z, cam.second - 33);
        EXPECT_EQ(inst[1].x, cam.first - 32); // columns inner
        EXPECT_EQ(inst[64].z, cam.second - 32);
    }
}

TEST_F(TerrainCpu, InstanceCornersAndGridVerticesTakeHeightsFromWrappedCells)
{
    heights[cell_index(128, 128)] = 7.5f;
    heights[cell_index(129, 128)] = 1.0f;
    heights[cell_index(128, 129)] = 2.0f;
    heights[cell_index(129, 129)] = 3.0f;
    std::vector<TerrainGridVertex> grid(TERRAIN_WINDOW * TERRAIN_WINDOW);
    terrain_fill_grid(grid.data(), 0, 0);
    EXPECT_EQ(grid[0].x, -128);
    EXPECT_EQ(grid[0].z, -128);
    EXPECT_EQ(grid[0].height, 7.5f);
    EXPECT_EQ(grid[1].x, -127);
    EXPECT_EQ(grid[256].z, -127);
    EXPECT_EQ(grid[65535].x, 127);
    EXPECT_EQ(grid[65535].z, 127);

    // The camera 161 cells off: the first instance is at (128, 128).
    std::vector<TerrainPatchInstance> inst(TERRAIN_PATCH_COUNT);
    terrain_fill_instances(inst.data(), 161, 161 - 256);
    EXPECT_EQ(inst[0].x, 128);
    EXPECT_EQ(inst[0].z, -128);
    EXPECT_EQ(inst[0].heights[0], 7.5f);
    EXPECT_EQ(inst[0].heights[1], 1.0f);
    EXPECT_EQ(inst[0].heights[2], 2.0f);
    EXPECT_EQ(inst[0].heights[3], 3.0f);
}

// ------------------------------------------------------------ water geometry

// The water vertex of cell (x, z) with the camera at the origin.
TerrainWaterVertex water_vertex_of(int x, int z, float f = 0.0f)
{
    static std::vector<TerrainWaterVertex> v(TERRAIN_WINDOW * TERRAIN_WINDOW);
    terrain_lerp_water_depths(f);
    terrain_fill_water_vertices(v.data(), 0, 0, f);
    return v[((z + 128) & 255) * 256 + ((x + 128) & 255)];
}

TEST_F(TerrainCpu, WaterVerticesFollowTheShoreRule)
{
    // A wet cell: surface just under its water level.
    heights[cell_index(10, 10)] = 2.0f;
    water[cell_index(10, 10)].depth = water_prev[cell_index(10, 10)].depth = 1.5f;
    EXPECT_FLOAT_EQ(water_vertex_of(10, 10).y, 2.0f + 1.5f - 0.1f);

    // A dry cell beside two wet ones, its ground above their mean level:
    // just under that level. (10,10) level 3.5; (12,10) level 1 + 0.5 = 1.5.
    heights[cell_index(12, 10)] = 1.0f;
    water[cell_index(12, 10)].depth = water_prev[cell_index(12, 10)].depth = 0.5f;
    heights[cell_index(11, 10)] = 4.0f;
    EXPECT_FLOAT_EQ(water_vertex_of(11, 10).y, (3.5f + 1.5f) / 2.0f - 0.1f);
    // Ground below the mean level: just under the ground.
    heights[cell_index(11, 10)] = 2.0f;
    EXPECT_FLOAT_EQ(water_vertex_of(11, 10).y, 2.0f - 0.1f);
    // Ground exactly at the level counts as reaching it.
    heights[cell_index(11, 10)] = 2.5f;
    EXPECT_FLOAT_EQ(water_vertex_of(11, 10).y, 2.5f - 0.1f);
    // A dry cell with no wet neighbour (a depth of exactly 0.1 is dry).
    heights[cell_index(40, 40)] = 5.0f;
    water[cell_index(41, 41)].depth = water_prev[cell_index(41, 41)].depth = 0.1f;
    EXPECT_FLOAT_EQ(water_vertex_of(40, 40).y, 5.0f - 0.1f);
    // The neighbours wrap: cell (0, 0) sees the wet cell (255, 255).
    heights[cell_index(0, 0)] = 9.0f;
    water[cell_index(255, 255)].depth = water_prev[cell_index(255, 255)].depth = 2.0f;
    EXPECT_FLOAT_EQ(water_vertex_of(0, 0).y, 2.0f - 0.1f);
}

TEST_F(TerrainCpu, WaterVerticesInterpolateDepthFlowAndFoamBetweenSteps)
{
    const int c = cell_index(3, 4);
    water_prev[c] = {1.0f, 0, 0, 0.2f};
    water[c] = {3.0f, 0, 0, 0.6f};
    flow_coords[terrain_renderer.flow_current ^ 1][c] = {0, 0, 10, 20};
    flow_coords[terrain_renderer.flow_current][c] = {4, 8, 10, 40};
    const TerrainWaterVertex v = water_vertex_of(3, 4, 0.25f);
    EXPECT_FLOAT_EQ(water_depth_lerp[c], 1.5f);
    EXPECT_FLOAT_EQ(v.y, 1.5f - 0.1f);
    EXPECT_FLOAT_EQ(v.flow.x, 1.0f);
    EXPECT_FLOAT_EQ(v.flow.y, 2.0f);
    EXPECT_FLOAT_EQ(v.flow.w, 25.0f);
    EXPECT_FLOAT_EQ(v.foam, 0.3f);
    EXPECT_EQ(v.x, 3);
    EXPECT_EQ(v.z, 4);
}

TEST_F(TerrainCpu, AQuadIsWaterWhenAnyCornerWasWetAtEitherOfTheLastTwoSteps)
{
    std::vector<uint16_t> idx(TERRAIN_WATER_MAX_QUADS * 6);
    EXPECT_EQ(terrain_fill_water_indices(idx.data(), 0, 0), 0);

    // Wet only at the step before: the four quads around the cell.
    water_prev[cell_index(5, 6)].depth = 0.5f;
    ASSERT_EQ(terrain_fill_water_indices(idx.data(), 0, 0), 4);
    // Window place of cell (5, 6) with the camera at the origin: (133, 134).
    const int v = 133 * 256 + 132; // the quad whose bottom-right corner it is
    EXPECT_EQ(idx[0], v);
    EXPECT_EQ(idx[1], v + 256);
    EXPECT_EQ(idx[5], v + 257);
    EXPECT_EQ(idx[6], v + 1);

    // Wet only now, elsewhere; the cell of the step before dried out.
    water_prev[cell_index(5, 6)].depth = 0.0f;
    water[cell_index(5, 6)].depth = 0.1f; // not above 0.1: dry
    water[cell_index(-100 & 255, 20)].depth = 0.11f;
    EXPECT_EQ(terrain_fill_water_indices(idx.data(), 0, 0), 4);

    // A wet cell on the window's edge has only the quads inside the window.
    memset(water, 0, sizeof water);
    water[cell_index(-128, -128)].depth = 1.0f;
    EXPECT_EQ(terrain_fill_water_indices(idx.data(), 0, 0), 1);
    // Everything wet: every quad of the window.
    for (WaterCell& w : water)
        w.depth = 1.0f;
    EXPECT_EQ(terrain_fill_water_indices(idx.data(), 17, -3), 65025);
}

// ------------------------------------------------------------ update step

TEST_F(TerrainCpu, StillWaterKeepsItsCoordinatesAndAveragesFoam)
{
    water_prev[cell_index(7, 7)].foam = 0.8f;
    water[cell_index(7, 7)].foam = 0.2f;
    const int32_t before = terrain_renderer.flow_current;
    terrain_step(0.05f);
    EXPECT_NE(terrain_renderer.flow_current, before);
    EXPECT_TRUE(terrain_renderer.reload_needed);
    const float4 f = flow_coords[terrain_renderer.flow_current][cell_index(9, 200)];
    EXPECT_EQ(f, (float4{9, 200, 200, 9}));
    EXPECT_FLOAT_EQ(water[cell_index(7, 7)].foam, 0.5f);
}

TEST_F(TerrainCpu, FlowCarriesCoordinatesAndFoamDownstream)
{
    // A uniform current of 20 cells a second towards +x: one cell per step.
    for (WaterCell& w : water)
        w.flow_x = 20.0f;
    water_prev[cell_index(0, 3)].foam = 1.0f;
    terrain_step(0.05f);
    const float4* now = flow_coords[terrain_renderer.flow_current];
    EXPECT_EQ(now[cell_index(10, 3)], (float4{9, 3, 3, 9}));
    EXPECT_EQ(now[cell_index(0, 3)], (float4{255, 3, 3, 255})); // from across the edge
    EXPECT_FLOAT_EQ(water[cell_index(1, 3)].foam, 0.5f); // half of what came in
    // Half a cell per step towards -z: the mean of the cell and the one below.
    for (WaterCell& w : water)
        w = {0, 0, -10.0f, 0};
    terrain_reset_flow();
    terrain_step(0.05f);
    const float4 f = flow_coords[terrain_renderer.flow_current][cell_index(4, 8)];
    EXPECT_FLOAT_EQ(f.y, 8.5f);
    EXPECT_FLOAT_EQ(f.x, 4.0f);
}

TEST_F(TerrainCpu, BrokenFlowValuesAreTreatedAsStillWater)
{
    water[cell_index(5, 5)].flow_x = std::nanf("");
    water[cell_index(9, 9)].flow_z = 1e30f;
    terrain_step(0.05f);
    const float4* now = flow_coords[terrain_renderer.flow_current];
    EXPECT_EQ(now[cell_index(5, 5)], (float4{5, 5, 5, 5}));
    EXPECT_EQ(now[cell_index(9, 9)], (float4{9, 9, 9, 9}));
}

// The pair a reset makes for cell (x, z), from the generator state before it.
float4 expected_pair(uint64_t seed, int x, int z, int rx, int rz)
{
    uint64_t s = seed;
    double u[3];
    for (double& v : u) {
        s = s * GAME_RND_MULTIPLIER + GAME_RND_INCREMENT;
        v = double(uint32_t(s >> 32)) * (1.0 / 4294967296.0);
    }
    const double theta = 2.0 * 3.14159265358979323846 * u[0];
    const float cs = float(std::cos(theta)), sn = float(std::sin(theta));
    const float q = float((x - rx + 128) & 255), r = float((z - rz + 128) & 255);
    return {q * cs + r * sn + float(256.0 * u[1]), -q * sn + r * cs + float(256.0 * u[2]), 0, 0};
}

TEST_F(TerrainCpu, CoordinatePairsAreResetAfterTwentyAndFortyStepsWithThreeDraws)
{
    test_camera = {-3.6f, 0, 300.2f, 1};
    game_rnd_seed = 42;
    for (int i = 0; i < 19; ++i)
        terrain_step(0.05f);
    EXPECT_EQ(game_rnd_seed, 42u); // no draws before phase 20
    EXPECT_EQ(terrain_renderer.flow_phase, 19);

    terrain_step(0.05f);
    EXPECT_EQ(terrain_renderer.flow_phase, 20);
    uint64_t after_three = 42;
    for (int i = 0; i < 3; ++i)
        after_three = after_three * GAME_RND_MULTIPLIER + GAME_RND_INCREMENT;
    EXPECT_EQ(game_rnd_seed, after_three);
    const float4* now = flow_coords[terrain_renderer.flow_current];
    for (const auto& cell : {std::make_pair(0, 0), std::make_pair(100, 45), std::make_pair(255, 255)}) {
        const float4 f = now[cell_index(cell.first, cell.second)];
        const float4 e = expected_pair(42, cell.first, cell.second, -4, 300);
        EXPECT_NEAR(f.x, e.x, 1e-3f);
        EXPECT_NEAR(f.y, e.y, 1e-3f);
        // The second pair is untouched: still (z, x).
        EXPECT_EQ(f.z, float(cell.second));
        EXPECT_EQ(f.w, float(cell.first));
    }

    const float4 first_pair = now[cell_index(100, 45)];
    const uint64_t seed20 = game_rnd_seed;
    for (int i = 0; i < 20; ++i)
        terrain_step(0.05f);
    EXPECT_EQ(terrain_renderer.flow_phase, 0);
    uint64_t seed40 = seed20;
    for (int i = 0; i < 3; ++i)
        seed40 = seed40 * GAME_RND_MULTIPLIER + GAME_RND_INCREMENT;
    EXPECT_EQ(game_rnd_seed, seed40);
    now = flow_coords[terrain_renderer.flow_current];
    const float4 f = now[cell_index(100, 45)];
    const float4 e = expected_pair(seed20, 100, 45, -4, 300);
    EXPECT_NEAR(f.z, e.x, 1e-3f);
    EXPECT_NEAR(f.w, e.y, 1e-3f);
    EXPECT_EQ(f.x, first_pair.x); // still water: the first pair stays
    EXPECT_EQ(f.y, first_pair.y);
}

TEST_F(TerrainCpu, SecondPairWeightRisesToOneAtPhaseTwentyAndFallsToZeroAtForty)
{
    const struct {
        int32_t phase;
        float lag, weight;
    } cases[] = {{0, 0.0f, 0.0f}, {10, 0.0f, 0.5f}, {19, 0.05f, 1.0f}, {20, 0.0f, 1.0f},
                 {30, 0.025f, 0.475f}, {39, 0.05f, 0.0f}};
    for (const auto& c : cases) {
        terrain_renderer.flow_phase = c.phase;
        EXPECT_NEAR(terrain_flow_weight(c.lag), c.weight, 1e-6f) << c.phase;
    }
}

} // namespace
