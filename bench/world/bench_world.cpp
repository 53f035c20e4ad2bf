// Speed of the world code: a whole world build, droplet erosion per droplet
// step (the generation's own pass and the erode key's), one water step and
// one flow-erosion iteration, all on the world of seed 12345. The world code
// logs each pass as it runs; those lines are interleaved with the results.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "game/world/gameRnd.h"
#include "game/world/hmErosion.h"
#include "game/world/hmGen.h"
#include "game/world/world.h"
#include "game/world/worldDriver.h"

namespace {

void build_seed_12345()
{
    game_rnd_seed = 12345;
    build_world();
}

void BM_BuildWorld(benchmark::State& state)
{
    for (auto _ : state)
        build_seed_12345();
}
BENCHMARK(BM_BuildWorld)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Runs one droplet pass per iteration from the current heights and colours
// (restored before each pass, untimed) with the generator at rnd_state, and
// reports the time per droplet step.
static void time_droplet_passes(benchmark::State& state, uint64_t rnd_state)
{
    const std::vector<float> h(heights, heights + HMAP_CELLS);
    const std::vector<SurfaceCell> s(surface, surface + HMAP_CELLS);
    uint64_t steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(h.begin(), h.end(), heights);
        std::copy(s.begin(), s.end(), surface);
        game_rnd_seed = rnd_state;
        state.ResumeTiming();
        steps += droplet_erosion(WORLD_EROSION_DROPLETS, WORLD_EROSION_PARAMS).total_steps;
    }
    state.counters["time_per_step"] = benchmark::Counter(
        double(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["steps_per_droplet"] =
        double(steps) / double(state.iterations()) / WORLD_EROSION_DROPLETS;
}

// One pass of the erode key over the built world, timed per droplet step.
void BM_DropletErosionStep(benchmark::State& state)
{
    build_seed_12345();
    time_droplet_passes(state, 777);
}
BENCHMARK(BM_DropletErosionStep)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The generation's own droplet pass for seed 12345, timed per droplet step:
// the world and the generator exactly as the build has them when the pass
// starts.
void BM_GenerationDropletStep(benchmark::State& state)
{
    game_rnd_seed = 12345;
    world_reset();
    generate_base_terrain();
    time_droplet_passes(state, game_rnd_seed);
}
BENCHMARK(BM_GenerationDropletStep)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_WaterStep(benchmark::State& state)
{
    build_seed_12345();
    world_add_water(1.0f);
    for (int i = 0; i < 100; ++i)
        water_step(0.05f); // let the water start moving
    for (auto _ : state)
        water_step(0.05f);
}
BENCHMARK(BM_WaterStep)->Unit(benchmark::kMicrosecond);

void BM_FlowErosionIteration(benchmark::State& state)
{
    build_seed_12345();
    std::vector<float> h[2] = {std::vector<float>(heights, heights + HMAP_CELLS),
                               std::vector<float>(HMAP_CELLS)};
    std::vector<FlowCell> f[2] = {std::vector<FlowCell>(HMAP_CELLS, FlowCell{0, 0, 1}),
                                  std::vector<FlowCell>(HMAP_CELLS, FlowCell{0, 0, 1})};
    std::vector<FlowAccumulator> acc(HMAP_CELLS, FlowAccumulator{0, 0});
    int read = 0;
    for (auto _ : state) {
        flow_erosion_iteration(h[read].data(), f[read].data(), h[1 - read].data(),
                               f[1 - read].data(), acc.data());
        read = 1 - read;
    }
}
BENCHMARK(BM_FlowErosionIteration)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
