// Costs of the sky's script path with the shipped "sky.nut": recomputing the
// ten colours through the held script function (what every update step does
// while the sun is being moved) and the once-a-second reload check when
// the file has not changed. Needs a display: run it through
//   tests/render/run_with_display.sh offscreen build/bin/sky_bench
#include <benchmark/benchmark.h>

#include <cmath>

#include "framework/paths.h"
#include "game/core/config.h"
#include "game/render/device.h"
#include "game/render/sky.h"
#include "platform/window.h"
#include "gl_device.h"

namespace {

bool ready = false;

bool set_up()
{
    if (ready)
        return true;
    init_app_path();
    if (!open_device_window("bench", 1280, 720))
        return false;
    sky_init();
    ready = true;
    return true;
}

// The sun moves by a degree per call, so the script interpolates afresh.
void BM_SkyUpdateColors(benchmark::State& state)
{
    if (!set_up()) {
        state.SkipWithError("no device");
        return;
    }
    int degree = 0;
    for (auto _ : state) {
        const float r = float(degree) * 0.0174533f;
        sun_dir = {0.0f, std::cos(r), std::sin(r), 0.0f};
        sky_update_colors();
        benchmark::DoNotOptimize(sky_colors[0].x);
        degree = (degree + 1) % 181;
    }
}
BENCHMARK(BM_SkyUpdateColors)->Unit(benchmark::kMicrosecond);

void BM_SkyReloadCheckUnchanged(benchmark::State& state)
{
    if (!set_up()) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : state)
        sky_reload_check();
}
BENCHMARK(BM_SkyReloadCheckUnchanged)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
