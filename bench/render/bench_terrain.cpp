// CPU cost of the terrain renderer per update step and per frame, without a
// device: terrain_step (flow coordinates and foam) and the fills that
// terrain_prepare makes between its buffer locks (instances, grid, water
// depths, water vertices, wet quads), on the world of seed 12345 a few
// seconds after water was poured over it. The reload passes are GPU work and
// are timed by terrain_gpu_timing.
#include <benchmark/benchmark.h>

#include <vector>

#include "game/render/terrain.h"
#include "game/world/gameRnd.h"
#include "game/world/world.h"
#include "game/world/worldDriver.h"

namespace {

struct Buffers {
    std::vector<TerrainPatchInstance> instances = std::vector<TerrainPatchInstance>(TERRAIN_PATCH_COUNT);
    std::vector<TerrainGridVertex> grid = std::vector<TerrainGridVertex>(TERRAIN_WINDOW * TERRAIN_WINDOW);
    std::vector<TerrainWaterVertex> water_vertices =
        std::vector<TerrainWaterVertex>(TERRAIN_WINDOW * TERRAIN_WINDOW);
    std::vector<uint16_t> water_indices = std::vector<uint16_t>(TERRAIN_WATER_MAX_QUADS * 6);
};

Buffers& buffers()
{
    static Buffers b;
    return b;
}

void flooded_world()
{
    static bool built = false;
    if (built)
        return;
    built = true;
    game_rnd_seed = 12345;
    build_world();
    terrain_reset_flow();
    for (WaterCell& w : water)
        w.depth += 1.0f;
    for (int i = 0; i < 60; ++i) { // three seconds of running water
        terrain_step(0.05f);
        water_step(0.05f);
    }
}

void prepare_fills(int32_t rx, int32_t rz, float f)
{
    Buffers& b = buffers();
    terrain_fill_instances(b.instances.data(), rx, rz);
    terrain_fill_grid(b.grid.data(), rx, rz);
    terrain_lerp_water_depths(f);
    terrain_fill_water_vertices(b.water_vertices.data(), rx, rz, f);
    benchmark::DoNotOptimize(terrain_fill_water_indices(b.water_indices.data(), rx, rz));
}

void BM_TerrainStep(benchmark::State& state)
{
    flooded_world();
    for (auto _ : state)
        terrain_step(0.05f);
}
BENCHMARK(BM_TerrainStep)->Unit(benchmark::kMicrosecond);

void BM_TerrainPrepareWithoutReload(benchmark::State& state)
{
    flooded_world();
    for (auto _ : state)
        prepare_fills(17, -40, 0.5f);
}
BENCHMARK(BM_TerrainPrepareWithoutReload)->Unit(benchmark::kMicrosecond);

// One update step and one frame: the budget is 3 ms of CPU.
void BM_TerrainStepAndPrepare(benchmark::State& state)
{
    flooded_world();
    for (auto _ : state) {
        terrain_step(0.05f);
        prepare_fills(17, -40, 0.5f);
    }
}
BENCHMARK(BM_TerrainStepAndPrepare)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
