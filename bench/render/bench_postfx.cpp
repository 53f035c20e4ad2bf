// Costs of the post-effect and anti-aliasing chain on the machine's OpenGL,
// as presented frames per iteration (the frame protocol keeps at most two
// frames in flight, so the steady rate is the GPU's cost of a frame). The
// CPU column is the CPU time of the whole process, the software
// rasteriser's threads included: on a shared machine it is the steadier
// figure, and on an idle one the wall time is about it divided by the
// rasteriser's thread count.
//   ChainFrame/W/H/mode  mode 0 plain copy (1 pass), 1 post-effect (2),
//                        2 anti-aliasing with the copy (19), 3 both (20);
//   ClearedFrame/W/H     the frame protocol with the scene's resolve and a
//                        cleared back buffer, to subtract.
// The scene image is a synthetic landscape: sky, three ridge lines at many
// angles, a ground of faint noise with bright specks, and scattered slanted
// blocks, so the anti-aliasing finds edges of every kind. Needs a display:
//   tests/render/run_with_display.sh offscreen build/bin/postfx_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "framework/paths.h"
#include "game/core/config.h"
#include "game/render/device.h"
#include "game/render/postfx.h"
#include "game/render/shaders.h"
#include "game/render/buffers.h"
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
    scene_image = create_screen_texture();
    if (!scene_image)
        return false;
    copy = create_shader("copy.sh", nullptr);
    postfx_init();
    ready = true;
    return true;
}

uint32_t pack(double r, double g, double b)
{
    auto c = [](double v) { return uint32_t(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255)); };
    return 0xFF000000u | (c(r) << 16) | (c(g) << 8) | c(b);
}

// Draws the synthetic landscape into the scene target at the current size
// (through a texture and the copy pass), so that every frame can resolve it
// into the scene image as the game does.
void fill_scene(int w, int h)
{
    std::vector<uint32_t> px(size_t(w) * h);
    uint32_t seed = 2024;
    auto rnd = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / 16777216.0;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            double r = 0.45 + 0.3 * v, g = 0.6 + 0.2 * v, b = 0.9; // sky
            const double ridges[3] = {0.35 + 0.08 * std::sin(u * 9.0) + 0.04 * std::sin(u * 31.0),
                                      0.5 + 0.06 * std::sin(u * 5.0 + 1.0) + 0.05 * std::sin(u * 23.0),
                                      0.65 + 0.05 * std::sin(u * 13.0 + 2.0)};
            for (int i = 0; i < 3; ++i)
                if (v > ridges[i]) {
                    r = 0.25 + 0.1 * i;
                    g = 0.35 + 0.08 * i;
                    b = 0.2 + 0.03 * i;
                }
            if (v > 0.65) { // ground: faint noise, some bright specks
                const double n = rnd();
                r += 0.04 * n;
                g += 0.04 * n;
                if (n > 0.995)
                    r = g = b = 0.95;
            }
            px[size_t(y) * w + x] = pack(r, g, b);
        }
    for (int k = 0; k < 40; ++k) { // slanted blocks
        const double cx = rnd() * w, cy = rnd() * h, a = rnd() * M_PI;
        const double ca = std::cos(a), sa = std::sin(a), half = 10 + rnd() * 30;
        const uint32_t color = pack(rnd(), rnd(), rnd());
        for (int y = int(cy - 2 * half); y < int(cy + 2 * half); ++y)
            for (int x = int(cx - 2 * half); x < int(cx + 2 * half); ++x) {
                if (x < 0 || y < 0 || x >= w || y >= h)
                    continue;
                const double du = (x + 0.5 - cx) * ca + (y + 0.5 - cy) * sa;
                const double dv = -(x + 0.5 - cx) * sa + (y + 0.5 - cy) * ca;
                if (std::fabs(du) < half && std::fabs(dv) < half * 0.6)
                    px[size_t(y) * w + x] = color;
            }
    }
    Texture* picture = create_render_texture(w, h, 1);
    int32_t pitch = 0;
    uint8_t* bits = begin_texture_upload(picture, pitch);
    if (!bits)
        return;
    for (int y = 0; y < h; ++y)
        memcpy(bits + size_t(y) * pitch, &px[size_t(y) * w], size_t(w) * 4);
    end_texture_upload(picture);
    set_scene_target();
    set_depth_test(false);
    set_culling(false);
    set_shader(copy);
    const float mapping[4] = {0.5f, -0.5f, 0.5f + 0.5f / w, 0.5f + 0.5f / h};
    set_vs_constants(16, mapping, 1);
    bind_texture(0, picture);
    set_texture_filter(0, false);
    draw_fullscreen_quad();
    set_texture_filter(0, true);
    bind_texture(0, nullptr);
    release_texture(picture);
}

// The scene part of a game frame: the scene target resolved into the scene
// image.
void chain_frame(float)
{
    resolve_scene(scene_image);
    postfx_apply();
}

void cleared_frame(float)
{
    resolve_scene(scene_image);
    set_back_buffer_target();
    clear_all(0xFF203848);
}

// Presented frames until the state loop ends; a skipped frame (GPU two
// frames behind) is retried, so each iteration is one presented frame.
void run_frames(benchmark::State& state, void (*frame)(float))
{
    device_set_hooks({frame, nullptr, nullptr, nullptr});
    for (auto _ : state) {
        while (!render_frame(0.0f))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        present_frame();
    }
    device_set_hooks({nullptr, nullptr, nullptr, nullptr});
}

bool prepare(benchmark::State& state)
{
    if (!set_up()) {
        state.SkipWithError("no device");
        return false;
    }
    const int w = int(state.range(0)), h = int(state.range(1));
    if (!resize_d3d(w, h, false)) {
        state.SkipWithError("resize failed");
        return false;
    }
    fill_scene(w, h);
    return true;
}

void BM_ChainFrame(benchmark::State& state)
{
    if (!prepare(state))
        return;
    const int mode = int(state.range(2));
    display_config.post_effect = (mode & 1) != 0;
    display_config.antialiasing = (mode & 2) != 0;
    run_frames(state, chain_frame);
    state.counters["passes"] = postfx_last_pass_count();
}
BENCHMARK(BM_ChainFrame)
    ->ArgsProduct({{1280}, {720}, {0, 1, 2, 3}})
    ->ArgsProduct({{640}, {360}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(30);

void BM_ClearedFrame(benchmark::State& state)
{
    if (!prepare(state))
        return;
    run_frames(state, cleared_frame);
}
BENCHMARK(BM_ClearedFrame)
    ->Args({1280, 720})
    ->Args({640, 360})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(30);

} // namespace

BENCHMARK_MAIN();
