// terrain_gpu_timing: the terrain renderer's GPU passes timed on the device,
// with pictures. Run it under a display (Xvfb with Mesa for the software
// renderer's figures):
//
//   terrain_gpu_timing [OUT_DIR]
//
// Builds the world of seed 12345 in a 1280 x 720 window, lights it with a
// daytime sun and sky of its own (the game takes its light from the sky),
// and prints the median time of each reload pass (heights, normals,
// aperture, surface), of terrain_prepare without reloads, and of the three
// draws, before and after water was poured over the world and ran for three
// seconds. Each timed piece ends by reading back its target, so the time is
// the GPU's; the read-back's own cost, measured alone, is subtracted.
// With OUT_DIR it writes OUT_DIR/terrain_dry.png, terrain_wet.png and
// terrain_wet_above.png.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "framework/paths.h"
#include "framework/timer.h"
#include "game/core/config.h"
#include "game/render/device.h"
#include "game/render/shaders.h"
#include "game/render/sky.h"
#include "game/render/terrain.h"
#include "game/render/textures.h"
#include "game/world/gameRnd.h"
#include "game/world/world.h"
#include "game/world/worldDriver.h"
#include "game/world/worldHooks.h"
#include "platform/window.h"

namespace {

constexpr int W = 1280, H = 720;
float4 camera = {0, 0, 0, 1};
float4 viewpoint = {0, 0, 0, 1};
float4 camera_now() { return camera; }
void keep_viewpoint(const float4& p) { viewpoint = p; }

// A clear midday: the sun high on the right behind the viewer.
void daytime_sky()
{
    const float sx = 0.55f, sy = 0.6f, sz = -0.35f;
    const float l = std::sqrt(sx * sx + sy * sy + sz * sz);
    sun_dir = {sx / l, sy / l, sz / l, 0.0f};
    const float4 set[10] = {{1.6f, 1.5f, 1.35f, 0}, {0.25f, 0.45f, 0.8f, 0},
                            {0.7f, 0.78f, 0.88f, 0}, {0.01f, 0.01f, 0.015f, 0},
                            {0.45f, 0, 0, 0},          {0.25f, 0, 0, 0},
                            {1.0f, 0, 0, 0},          {1.0f, 1.4f, 2.2f, 0},
                            {3.0f, 0, 0, 0},          {4.0f, 0, 0, 0}};
    memcpy(sky_colors, set, sizeof set);
}

// The camera at p looking along +z, pitched down by `down` radians.
void set_camera(const float4& p, float down)
{
    camera = p;
    const float sp = std::sin(-down), cp = std::cos(-down);
    const float4 r = {1, 0, 0, 0}, u = {0, cp, -sp, 0}, f = {0, sp, cp, 0};
    const Matrix44 view = {{{r.x, u.x, f.x, 0},
                            {r.y, u.y, f.y, 0},
                            {r.z, u.z, f.z, 0},
                            {-(p.x * r.x + p.y * r.y + p.z * r.z), -(p.x * u.x + p.y * u.y + p.z * u.z),
                             -(p.x * f.x + p.y * f.y + p.z * f.z), 1}}};
    set_view_matrix(view);
    set_projection(1.2915436f, float(W) / float(H), 0.1f, 1500.0f);
    Matrix44 vp;
    get_view_projection(vp);
    set_vs_constants(0, &vp.m[0][0], 4);
    const float regs[8] = {p.x, p.y, p.z, 1, 1, 0, 0, 0};
    set_vs_constants(4, regs, 2);
}

void finish(Texture* t)
{
    int32_t pitch = 0;
    begin_texture_readback(t, pitch);
    end_texture_readback(t);
}

double ms_since(uint64_t t0) { return double(timer_now() - t0) / 1e6; }

// Processor time of the whole process (every rendering thread), in ms.
double cpu_ms() { return double(std::clock()) * 1000.0 / CLOCKS_PER_SEC; }

struct Timing {
    double wall, cpu; // ms
};

// Median over runs of (work + read-back of target) - (read-back alone), as
// wall time and as the processor time of all the software renderer's
// threads (which does not grow when other programs share the machine).
Timing time_gpu(Texture* target, const std::function<void()>& work, int runs = 7)
{
    std::vector<double> with, alone, cpu_with, cpu_alone;
    for (int i = 0; i < runs; ++i) {
        finish(target);
        uint64_t t0 = timer_now();
        double c0 = cpu_ms();
        work();
        finish(target);
        with.push_back(ms_since(t0));
        cpu_with.push_back(cpu_ms() - c0);
        t0 = timer_now();
        c0 = cpu_ms();
        finish(target);
        alone.push_back(ms_since(t0));
        cpu_alone.push_back(cpu_ms() - c0);
    }
    for (auto* v : {&with, &alone, &cpu_with, &cpu_alone})
        std::sort(v->begin(), v->end());
    const size_t m = size_t(runs) / 2;
    return {std::max(0.0, with[m] - alone[m]), std::max(0.0, cpu_with[m] - cpu_alone[m])};
}

void print_timing(const char* name, const Timing& t)
{
    printf("  %-18s %8.2f ms wall %8.2f ms processor\n", name, t.wall, t.cpu);
}

Texture* image = nullptr;

void scene_begin()
{
    set_scene_target();
    set_culling(true);
    set_depth_test(true);
    set_depth_write(true);
    clear_all(0xFFADC7EB);
}

void report(const char* title)
{
    TerrainRenderer& t = terrain_renderer;
    printf("%s (%d wet quads)\n", title, t.water_quads);
    print_timing("reload heights", time_gpu(t.height_texture, [] {
                     terrain_reload_heights(0, 0, 256, 256);
                 }));
    print_timing("reload normals", time_gpu(t.normal_texture, [] {
                     terrain_reload_normals(0, 0, 256, 256);
                 }));
    print_timing("reload aperture", time_gpu(t.aperture_texture, [] {
                     terrain_reload_aperture(0, 0, 256, 256);
                 }));
    print_timing("reload surface", time_gpu(t.aux_texture, [] {
                     terrain_reload_surface(0, 0, 256, 256);
                 }));
    std::vector<double> cpu;
    for (int i = 0; i < 21; ++i) {
        const uint64_t t0 = timer_now();
        terrain_prepare(0.025f);
        cpu.push_back(ms_since(t0));
    }
    std::sort(cpu.begin(), cpu.end());
    printf("  prepare, no reload (CPU) %7.2f ms\n", cpu[cpu.size() / 2]);
    auto draw_timed = [](const char* name, const std::function<void()>& draw) {
        const Timing with = time_gpu(image, [&] {
            scene_begin();
            terrain_draw_setup();
            draw();
            resolve_scene(image);
        });
        const Timing clear_only = time_gpu(image, [] {
            scene_begin();
            resolve_scene(image);
        });
        const std::string label = std::string("draw ") + name;
        print_timing(label.c_str(), {std::max(0.0, with.wall - clear_only.wall),
                                     std::max(0.0, with.cpu - clear_only.cpu)});
    };
    draw_timed("patches", [] { terrain_draw_patches(); });
    draw_timed("grid", [] { terrain_draw_grid(); });
    draw_timed("water", [] { terrain_draw_water(0.025f); });
    draw_timed("all", [] {
        terrain_draw_patches();
        terrain_draw_grid();
        terrain_draw_water(0.025f);
    });
}

void picture(const std::string& dir, const char* name)
{
    if (dir.empty())
        return;
    scene_begin();
    terrain_draw(0.025f);
    resolve_scene(image);
    int32_t pitch = 0;
    const uint8_t* bits = begin_texture_readback(image, pitch);
    if (!bits)
        return;
    std::vector<uint8_t> rgba(size_t(W) * H * 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t* p = bits + size_t(y) * pitch + x * 4;
            uint8_t* q = &rgba[(size_t(y) * W + x) * 4];
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
            q[3] = 255;
        }
    end_texture_readback(image);
    const std::string path = dir + "/" + name;
    stbi_write_png(path.c_str(), W, H, 4, rgba.data(), W * 4);
    printf("wrote %s\n", path.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const std::string out_dir = argc > 1 ? argv[1] : "";
    init_app_path();
    if (!platform_video_init())
        return 1;
    PlatformWindow* window = platform_window_create("terrain timing", 0, 0, W, H, false, false);
    display_config.vsync = false;
    if (!window || !init_d3d(window, W, H))
        return 1;
    WorldHooks hooks = {};
    hooks.set_viewpoint = keep_viewpoint;
    world_set_hooks(hooks);
    terrain_set_hooks({camera_now});
    image = create_screen_texture();
    daytime_sky();
    terrain_init();
    game_rnd_seed = 12345;
    build_world();

    set_camera(viewpoint, 0.3f);
    terrain_prepare(0.025f);
    picture(out_dir, "terrain_dry.png");
    report("dry world of seed 12345, 1280 x 720, start position");

    for (WaterCell& w : water)
        w.depth += 1.0f;
    for (int i = 0; i < 60; ++i) {
        terrain_step(0.05f);
        water_step(0.05f);
    }
    terrain_prepare(0.025f);
    picture(out_dir, "terrain_wet.png");
    report("three seconds after pouring water");
    set_camera({viewpoint.x + 20.0f, viewpoint.y + 25.0f, viewpoint.z - 30.0f, 1}, 0.75f);
    terrain_prepare(0.025f);
    picture(out_dir, "terrain_wet_above.png");

    terrain_release();
    close_d3d();
    platform_window_destroy(window);
    platform_video_shutdown();
    return 0;
}
