// Speed of the object table's passes on the world of seed 42: one update
// step of the "-objects" showcase, and the worst case the table allows, a
// full table of 1999 fireballs in flight around the player (each shot's
// collision query walks the whole table, so a step is quadratic in the
// number of shots). drawAll is timed with drawing hooks that do nothing.
#include <benchmark/benchmark.h>

#include "game/gameobj/gameobj.h"
#include "game/world/gameRnd.h"
#include "game/world/worldDriver.h"

using namespace gameobj;

namespace {

void build_seed_42()
{
    static bool built = false;
    if (!built) {
        game_rnd_seed = 42;
        build_world();
        built = true;
    }
}

// 1999 fireballs on a grid of 1-unit spacing above the player, all flying
// straight up: they never touch the ground or each other, so every one of
// them walks the whole table in its collision query.
void fill_table_with_shots()
{
    init();
    const float4 centre = local_player->data.player.position;
    for (int i = 1; i < MAX_GAME_OBJS; ++i) {
        const float4 from = {centre.x + float(i % 45), centre.y + 50.0f,
                             centre.z + float(i / 45), 1.0f};
        makeFireball(allocObject(), local_player, from, {from.x, from.y + 1.0f, from.z, 1.0f});
    }
}

int count_shots()
{
    int n = 0;
    for (const GameObj& o : game_objs)
        n += o.kind == KIND_FIREBALL;
    return n;
}

void BM_ShowcaseStep(benchmark::State& state)
{
    build_seed_42();
    init();
    placeShowcase(local_player->data.player.position);
    for (auto _ : state)
        updateAll(0.05f);
    clear();
}
BENCHMARK(BM_ShowcaseStep)->Unit(benchmark::kMicrosecond);

void BM_FullTableStep(benchmark::State& state)
{
    build_seed_42();
    fill_table_with_shots();
    for (auto _ : state) {
        updateAll(0.05f);
        if (count_shots() != MAX_GAME_OBJS - 1)
            state.SkipWithError("a shot ended");
    }
    clear();
}
BENCHMARK(BM_FullTableStep)->Unit(benchmark::kMillisecond);

void BM_FullTableDraw(benchmark::State& state)
{
    build_seed_42();
    fill_table_with_shots();
    for (auto _ : state)
        drawAll();
    clear();
}
BENCHMARK(BM_FullTableDraw)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
