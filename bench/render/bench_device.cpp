// Costs of the device layer's frame path on the machine's OpenGL: a cleared
// frame drawn and presented, one full-screen pass, a 256 x 256 float upload
// and read-back. Needs a display: run it through
//   tests/render/run_with_display.sh offscreen build/bin/render_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "framework/paths.h"
#include "game/core/config.h"
#include "game/render/buffers.h"
#include "game/render/device.h"
#include "game/render/shaders.h"
#include "game/render/textures.h"
#include "platform/window.h"
#include "gl_device.h"

namespace {

bool ready = false;
Shader* copy = nullptr;

bool set_up()
{
    if (ready)
        return true;
    init_app_path();
    if (!open_device_window("bench", 1280, 720))
        return false;
    copy = create_shader("copy.sh", nullptr);
    ready = true;
    return true;
}

void cleared_frame(float)
{
    set_back_buffer_target();
    clear_all(0xFF203848);
}

// Draws and presents frames as the main loop does; a skipped frame (GPU two
// frames behind) is retried, so each iteration is one presented frame.
void BM_ClearedFramePresented(benchmark::State& state)
{
    if (!set_up()) {
        state.SkipWithError("no device");
        return;
    }
    device_set_hooks({cleared_frame, nullptr, nullptr});
    for (auto _ : state) {
        while (!render_frame(0.0f))
            std::this_thread::yield();
        present_frame();
    }
    device_set_hooks({nullptr, nullptr, nullptr});
}
BENCHMARK(BM_ClearedFramePresented)->Unit(benchmark::kMillisecond);

// One full-screen pass with one texture fetch per pixel at 1280 x 720,
// finished on the GPU by reading the whole target back (3.5 MB) each time.
void BM_FullScreenPassAndReadBack(benchmark::State& state)
{
    if (!set_up()) {
        state.SkipWithError("no device");
        return;
    }
    Texture* source = create_screen_texture();
    Texture* target = create_screen_texture();
    const float mapping[4] = {0.5f, -0.5f, 0.5f + 0.5f / 1280, 0.5f + 0.5f / 720};
    for (auto _ : state) {
        set_render_target(target, 0);
        set_shader(copy);
        set_vs_constants(16, mapping, 1);
        bind_texture(0, source);
        draw_fullscreen_quad();
        bind_texture(0, nullptr);
        int32_t pitch;
        if (begin_texture_readback(target, pitch))
            end_texture_readback(target);
    }
    release_texture(source);
    release_texture(target);
}
BENCHMARK(BM_FullScreenPassAndReadBack)->Unit(benchmark::kMillisecond);

void BM_UploadAndReadBackR32F(benchmark::State& state)
{
    if (!set_up()) {
        state.SkipWithError("no device");
        return;
    }
    Texture* t = create_render_texture(256, 256, 6);
    std::vector<float> data(256 * 256, 0.5f);
    for (auto _ : state) {
        int32_t pitch;
        uint8_t* up = begin_texture_upload(t, pitch);
        memcpy(up, data.data(), data.size() * 4);
        end_texture_upload(t);
        const uint8_t* back = begin_texture_readback(t, pitch);
        benchmark::DoNotOptimize(back);
        end_texture_readback(t);
    }
    release_texture(t);
}
BENCHMARK(BM_UploadAndReadBackR32F)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
