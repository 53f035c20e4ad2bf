// Flow erosion on the GPU: the resources of one call, the constants of each
// pass, the wet and drying phases with their status frames, the read-back of
// heights, sediment statistics and accumulators, and the clean-up on every
// way out. The model itself is the shader "calc_erosion.sh".
#include "game/world/gpu/gpuErosion.h"

#include <cmath>
#include <cstring>

#include "framework/log.h"
#include "framework/timer.h"
#include "game/render/buffers.h"
#include "game/render/device.h"
#include "game/render/shaders.h"
#include "game/render/textures.h"
#include "game/world/gameRnd.h"
#include "game/world/world.h"
#include "game/world/worldHooks.h"

namespace {

constexpr int NOISE_SIZE = 64;
constexpr int STATUS_INTERVAL = 64; // passes between two status frames
constexpr int KIND_G32R32F = 7;
constexpr int KIND_A32B32G32R32F = 8;
constexpr int ADDRESS_WRAP = 0, ADDRESS_CLAMP = 1;

// Vertex registers: the quad mapping with the half-texel offset and the
// texel size.
const float VS_QUAD[8] = {0.5f, -0.5f, 0.50195312f, 0.50195312f,
                          1.0f / HMAP_SIZE, 1.0f / HMAP_SIZE, 0.0f, 0.0f};
// Pixel registers c0-c2 of the wet and the drying phase: texel size, then
// erosion rate, water retention, deposition rate, minimum slope (c1) and
// minimum slope of the speed gain, speed gain, rain (c2).
const float PS_WET[12] = {1.0f / HMAP_SIZE, 1.0f / HMAP_SIZE, 0.0f, 0.0f,
                          0.4f, 0.9975f, 0.02f, 0.05f,
                          0.05f, 40.0f, 0.2f, 0.0f};
const float PS_DRY[12] = {1.0f / HMAP_SIZE, 1.0f / HMAP_SIZE, 0.0f, 0.0f,
                          0.4f, 0.5f, 0.02f, 0.05f,
                          0.05f, 40.0f, 0.0f, 0.0f};

struct Resources {
    Texture* state[2] = {nullptr, nullptr};
    Texture* acc[2] = {nullptr, nullptr};
    Texture* noise = nullptr;
    Shader* shader = nullptr;
};

// Everything a pass needs set: shader, constants, noise, samplers and the
// plain draw state (a status frame in between may have changed any of it).
void set_pass_state(const Resources& r, const float* ps_constants)
{
    set_shader(r.shader);
    set_vs_constants(16, VS_QUAD, 2);
    set_ps_constants(0, ps_constants, 3);
    bind_texture(2, r.noise);
    set_texture_address(0, ADDRESS_WRAP, -1, -1);
    set_texture_address(2, ADDRESS_WRAP, -1, -1);
    for (int s = 0; s < 3; ++s)
        set_texture_filter(s, false);
    blend_off();
    set_alpha_test(0);
    set_culling(false);
    set_depth_test(false);
    set_depth_write(false);
    set_color_write_mask(0xF);
    set_wireframe(false);
    set_instancing(0);
    for (int t = 2; t < 4; ++t)
        set_render_target(nullptr, t);
}

// The state a status frame or the read-back expects: no second target and
// clamped samplers.
void leave_pass_state()
{
    set_render_target(nullptr, 1);
    set_texture_address(0, ADDRESS_CLAMP, -1, -1);
    set_texture_address(2, ADDRESS_CLAMP, -1, -1);
}

void release(Resources& r)
{
    for (int s = 0; s < 3; ++s)
        bind_texture(s, nullptr);
    set_back_buffer_target();
    if (r.shader)
        release_shader(r.shader);
    Texture* all[5] = {r.state[0], r.state[1], r.acc[0], r.acc[1], r.noise};
    for (Texture* t : all)
        if (t)
            release_texture(t);
    r = Resources();
}

bool fail(Resources& r)
{
    leave_pass_state();
    release(r);
    log_print("GPU erosion error");
    return false;
}

// One float of texel (x, y) of a read-back image with the given pitch.
float texel_float(const uint8_t* bits, int32_t pitch, int x, int y, int channels, int channel)
{
    float v;
    memcpy(&v, bits + size_t(y) * size_t(pitch) + (size_t(x) * channels + channel) * 4, 4);
    return v;
}

} // namespace

bool flow_erosion_gpu(uint32_t wet_passes, int layer_type, uint32_t dry_passes)
{
    ASSERT(layer_type>=LT_NONE && layer_type<=LT_SNOW);
    const WorldHooks& hooks = world_hooks();
    const uint64_t t0 = timer_now();
    log_print("free video memory before erosion resources: %u MB", free_video_memory() >> 20);

    Resources r;
    r.state[0] = create_render_texture(HMAP_SIZE, HMAP_SIZE, KIND_A32B32G32R32F);
    r.state[1] = create_render_texture(HMAP_SIZE, HMAP_SIZE, KIND_A32B32G32R32F);
    r.acc[0] = create_render_texture(HMAP_SIZE, HMAP_SIZE, KIND_G32R32F);
    r.acc[1] = create_render_texture(HMAP_SIZE, HMAP_SIZE, KIND_G32R32F);
    r.noise = create_managed_texture(NOISE_SIZE, NOISE_SIZE);
    if (!r.state[0] || !r.state[1] || !r.acc[0] || !r.acc[1] || !r.noise) {
        log_print("can't allocate RTs for erosion");
        return fail(r);
    }
    r.shader = create_shader("calc_erosion.sh", nullptr);
    log_print("free video memory with erosion resources: %u MB", free_video_memory() >> 20);

    // One random word per noise texel, row by row. Without the lock the
    // noise stays unfilled and the erosion goes on.
    int32_t pitch = 0;
    if (uint8_t* bits = lock_texture(r.noise, pitch, true)) {
        for (int y = 0; y < NOISE_SIZE; ++y) {
            for (int x = 0; x < NOISE_SIZE; ++x) {
                const uint32_t v = rnd_u32();
                memcpy(bits + size_t(y) * size_t(pitch) + size_t(x) * 4, &v, 4);
            }
        }
        unlock_texture(r.noise);
    }

    // The heights into the 4th component of the first state; the rest 0.
    uint8_t* up = begin_texture_upload(r.state[0], pitch);
    if (!up) {
        log_print("can't load data to RT (begin)");
        return fail(r);
    }
    for (int z = 0; z < HMAP_SIZE; ++z) {
        for (int x = 0; x < HMAP_SIZE; ++x) {
            const float texel[4] = {0.0f, 0.0f, 0.0f, heights[cell_index(x, z)]};
            memcpy(up + size_t(z) * size_t(pitch) + size_t(x) * sizeof texel, texel,
                   sizeof texel);
        }
    }
    if (!end_texture_upload(r.state[0])) {
        log_print("can't load data to RT (end)");
        return fail(r);
    }

    // The accumulators start at 0 (the plain draw state first, so that no
    // colour mask left by a frame keeps the clear out).
    set_pass_state(r, PS_WET);
    if (!begin_scene())
        return fail(r);
    set_render_target(r.acc[0], 0);
    clear_color(0);
    end_scene();

    const uint32_t phase_passes[2] = {wet_passes, dry_passes};
    const float* const phase_constants[2] = {PS_WET, PS_DRY};
    const double all_passes = double(wet_passes) + double(dry_passes);
    int read = 0, write = 1;
    uint64_t done = 0; // passes of the phases before this one
    for (int phase = 0; phase < 2; ++phase) {
        const float* constants = phase_constants[phase];
        set_ps_constants(0, constants, 3);
        for (uint32_t j = 0; j < phase_passes[phase]; ++j) {
            if (j != 0 && j % STATUS_INTERVAL == 0) {
                leave_pass_state();
                hooks.set_status("Calculating erosion on GPU",
                                 float((double(done) + double(j) + 0.5) / all_passes));
                set_pass_state(r, constants);
            }
            if (!begin_scene())
                return fail(r);
            const double theta = 6.283185307179586 * rnd_unit();
            const float u1 = float(rnd_unit());
            const float u2 = float(rnd_unit());
            const float c = float(4.0 * std::cos(theta)), s = float(4.0 * std::sin(theta));
            const float noise_axes[8] = {c, s, u1, 0.0f, -s, c, u2, 0.0f};
            set_vs_constants(18, noise_axes, 2);
            set_render_target(r.state[write], 0);
            set_render_target(r.acc[write], 1);
            bind_texture(0, r.state[read]);
            bind_texture(1, r.acc[read]);
            draw_fullscreen_quad();
            end_scene();
            read = 1 - read;
            write = 1 - write;
        }
        done += phase_passes[phase];
    }

    // Heights and the sediment still carried.
    leave_pass_state();
    const uint8_t* back = begin_texture_readback(r.state[read], pitch);
    if (!back) {
        log_print("can't get RT data (begin)");
        return fail(r);
    }
    float sed_min = 3.4028235e38f, sed_max = 0.0f;
    double sed_sum = 0.0;
    for (int z = 0; z < HMAP_SIZE; ++z) {
        for (int x = 0; x < HMAP_SIZE; ++x) {
            heights[cell_index(x, z)] = texel_float(back, pitch, x, z, 4, 3);
            const float sediment = texel_float(back, pitch, x, z, 4, 1);
            if (sediment < sed_min)
                sed_min = sediment;
            if (sediment > sed_max)
                sed_max = sediment;
            sed_sum += double(sediment);
        }
    }
    if (!end_texture_readback(r.state[read])) {
        log_print("can't get RT data (end)");
        return fail(r);
    }
    log_print("remaining sediment: min %.3f  max %.3f  avg %.3f  total %.0f", double(sed_min),
              double(sed_max), sed_sum / HMAP_CELLS, sed_sum);

    // What was removed and deposited, into the layer stacks.
    if (layer_type != LT_NONE) {
        back = begin_texture_readback(r.acc[read], pitch);
        if (!back) {
            log_print("can't get RT data (begin)");
            return fail(r);
        }
        for (int z = 0; z < HMAP_SIZE; ++z) {
            for (int x = 0; x < HMAP_SIZE; ++x) {
                const int i = cell_index(x, z);
                const float removed = texel_float(back, pitch, x, z, 2, 0);
                const float deposited = texel_float(back, pitch, x, z, 2, 1);
                if (removed > 0.0f)
                    layer_remove(layers[i], layer_amount(removed));
                if (deposited > 0.0f)
                    layer_add(layers[i], layer_type, layer_amount(deposited));
            }
        }
        if (!end_texture_readback(r.acc[read])) {
            log_print("can't get RT data (end)");
            return fail(r);
        }
    }

    release(r);
    const int64_t ticks = int64_t(timer_now() - t0);
    const float seconds = ticks_to_seconds(ticks);
    log_print("computed %5d erosion flow iterations on GPU in %6u ms, %.3f iterations/s",
              int(wet_passes + dry_passes), unsigned(ticks_to_ms(ticks)),
              seconds > 0.0f ? all_passes / seconds : 0.0);
    log_print("free video memory after erosion: %u MB", free_video_memory() >> 20);
    return true;
}
