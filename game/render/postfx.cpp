// Post-effects and morphological anti-aliasing: the order of the full-screen
// passes, their targets, inputs, constants and states. What each pass
// computes lives in its shader (shaders/postfx_*.sh, shaders/mlaa_*.sh; the
// channels of the anti-aliasing images are described in shaders/mlaa.glsl).
//
// The chain works in place on four screen-sized work textures made at
// start-up: a frame allocates nothing and reads nothing back. Their roles
// rotate by exchanging handles, and the anti-aliasing result is exchanged
// with scene_image itself, so the scene resolves into one of two table slots
// from frame to frame. Screen-sized textures follow every resize; each pass
// covers its whole target, so nothing of an earlier size survives.
#include "game/render/postfx.h"

#include "game/render/framePhases.h"

#include <utility>

#include "framework/log.h"
#include "game/core/config.h"
#include "game/render/buffers.h"
#include "game/render/device.h"
#include "game/render/shaders.h"
#include "game/render/textures.h"

Texture* scene_image = nullptr;

namespace {

// Work images; their roles rotate (see mlaa_apply).
Texture* fx_a = nullptr;
Texture* fx_b = nullptr;
Texture* fx_c = nullptr;
Texture* fx_d = nullptr;

Shader* art_shader = nullptr;        // postfx_art1.sh: smoothing, outline strength
Shader* main_shader = nullptr;       // postfx_main.sh: wash, ink, paper, to the back buffer
Shader* none_shader = nullptr;       // postfx_none.sh: plain copy to the back buffer
Shader* edge_shader = nullptr;       // mlaa_edge.sh
Shader* rows_first_shader = nullptr; // mlaa_rows.sh FIRST
Shader* rows_shader = nullptr;       // mlaa_rows.sh
Shader* cols_first_shader = nullptr; // mlaa_cols.sh FIRST
Shader* cols_shader = nullptr;       // mlaa_cols.sh
Shader* cols_final_shader = nullptr; // mlaa_cols.sh FINAL
Shader* combine_shader = nullptr;    // mlaa_combine.sh

constexpr int32_t ADDRESS_WRAP = 0;
constexpr int32_t ADDRESS_CLAMP = 1;
constexpr uint32_t WRITE_ALL = 15;
constexpr uint32_t WRITE_BLUE_ALPHA = 12;

int32_t passes_drawn = 0;

void draw_pass()
{
    draw_fullscreen_quad();
    ++passes_drawn;
}

// The three constant vectors of the passes, for the current back-buffer
// size W x H.
struct PassConstants {
    float quad_mapping[4]; // vertex c16: clip position -> texel centres
    float pixel_size[4];   // vertex c17
    float screen_size[4];  // pixel c0
};

PassConstants pass_constants()
{
    const float w = float(backbuffer_width);
    const float h = float(backbuffer_height);
    return {{0.5f, -0.5f, 0.5f + 0.5f / w, 0.5f + 0.5f / h},
            {1.0f / w, 1.0f / h, 0.0f, 0.0f},
            {1.0f / w, 1.0f / h, w, h}};
}

void release_shader_handle(Shader*& s)
{
    release_shader(s);
    s = nullptr;
}

void release_texture_handle(Texture*& t)
{
    release_texture(t);
    t = nullptr;
}

} // namespace

// ------------------------------------------------------------ lifecycle

void postfx_init()
{
    const DeviceHooks& hooks = device_hooks();
    hooks.set_status("Creating post-effect textures", -1.0f);
    fx_a = create_screen_texture();
    fx_d = create_screen_texture();
    fx_b = create_screen_texture();
    fx_c = create_screen_texture();
    if (!fx_a || !fx_b || !fx_c || !fx_d)
        fatal_error("can't create textures for post-effect");

    hooks.set_status("Compiling post-effect shaders", -1.0f);
    art_shader = create_shader("postfx_art1.sh", nullptr);
    main_shader = create_shader("postfx_main.sh", nullptr);
    none_shader = create_shader("postfx_none.sh", nullptr);
    edge_shader = create_shader("mlaa_edge.sh", nullptr);
    rows_first_shader = create_shader("mlaa_rows.sh", "FIRST\0");
    rows_shader = create_shader("mlaa_rows.sh", nullptr);
    cols_first_shader = create_shader("mlaa_cols.sh", "FIRST\0");
    cols_shader = create_shader("mlaa_cols.sh", nullptr);
    cols_final_shader = create_shader("mlaa_cols.sh", "FINAL\0");
    combine_shader = create_shader("mlaa_combine.sh", nullptr);
}

void postfx_release()
{
    release_shader_handle(art_shader);
    release_shader_handle(main_shader);
    release_shader_handle(none_shader);
    release_shader_handle(edge_shader);
    release_shader_handle(rows_first_shader);
    release_shader_handle(rows_shader);
    release_shader_handle(cols_first_shader);
    release_shader_handle(cols_shader);
    release_shader_handle(cols_final_shader);
    release_shader_handle(combine_shader);
    release_texture_handle(fx_a);
    release_texture_handle(fx_d);
    release_texture_handle(fx_b);
    release_texture_handle(fx_c);
}

int32_t postfx_last_pass_count() { return passes_drawn; }

// ------------------------------------------------------------ anti-aliasing

// Edges, eight row passes, eight column passes (offsets 1, 2, ..., 128,
// adding up to 255, the largest count an 8-bit channel holds), the blend.
static void run_mlaa()
{
    const PassConstants k = pass_constants();
    const float w = float(backbuffer_width);
    const float h = float(backbuffer_height);

    // Edges of the scene image into fx_a; they stay on stage 0 to the end.
    set_render_target(fx_a, 0);
    set_shader(edge_shader);
    bind_texture(0, scene_image);
    set_texture_address(0, ADDRESS_CLAMP, ADDRESS_CLAMP, ADDRESS_CLAMP);
    set_vs_constants(16, k.quad_mapping, 1);
    set_vs_constants(17, k.pixel_size, 1);
    draw_pass();

    // Rows: each pass reads the previous one's counts (fx_b) and writes
    // fx_d; the exchange makes the new counts fx_b.
    set_shader(rows_first_shader);
    bind_texture(0, fx_a);
    for (int32_t d = 1; d <= 128; d *= 2) {
        set_render_target(fx_d, 0);
        if (d > 1)
            bind_texture(1, fx_b);
        const float offset[4] = {1.0f / w, 0.0f, float(d) / w, 0.0f};
        const float step[4] = {float(d) / 255.0f, 0.0f, 0.0f, 0.0f};
        set_vs_constants(17, offset, 1);
        set_ps_constants(0, step, 1);
        if (d == 1)
            clear_color(0);
        if (d == 2)
            set_shader(rows_shader);
        draw_pass();
        std::swap(fx_b, fx_d);
    }

    // Columns likewise through fx_c and fx_d; the last pass writes its counts
    // into blue and alpha of the row result fx_b.
    set_shader(cols_first_shader);
    for (int32_t d = 1; d <= 128; d *= 2) {
        if (d == 128) {
            set_render_target(fx_b, 0);
            set_color_write_mask(WRITE_BLUE_ALPHA);
            set_shader(cols_final_shader);
            bind_texture(1, fx_c);
        } else {
            set_render_target(fx_d, 0);
            if (d == 2)
                set_shader(cols_shader);
            if (d > 1)
                bind_texture(1, fx_c);
        }
        const float offset[4] = {0.0f, 1.0f / h, 0.0f, float(d) / h};
        const float step[4] = {float(d) / 255.0f, 0.0f, 0.0f, 0.0f};
        set_vs_constants(17, offset, 1);
        set_ps_constants(0, step, 1);
        if (d == 1)
            clear_color(0);
        draw_pass();
        std::swap(fx_c, fx_d);
    }
    set_color_write_mask(WRITE_ALL);

    // Blend the scene by the edge shapes into fx_d.
    set_render_target(fx_d, 0);
    set_shader(combine_shader);
    bind_texture(0, scene_image);
    bind_texture(1, fx_a);
    bind_texture(2, fx_b);
    set_texture_address(1, ADDRESS_WRAP, ADDRESS_WRAP, ADDRESS_WRAP);
    set_texture_address(2, ADDRESS_WRAP, ADDRESS_WRAP, ADDRESS_WRAP);
    set_vs_constants(17, k.pixel_size, 1);
    const float texel[4] = {1.0f / w, 1.0f / h, 0.0f, 0.0f};
    set_ps_constants(0, texel, 1);
    draw_pass();

    // The smoothed picture becomes the scene image; the old one is a work
    // texture from now on.
    std::swap(scene_image, fx_d);
}

void mlaa_apply()
{
    passes_drawn = 0;
    run_mlaa();
}

// ------------------------------------------------------------ per frame

void postfx_apply()
{
    passes_drawn = 0;
    // Full-screen passes are solid and opaque whatever the scene used.
    set_wireframe(false);
    blend_off();
    set_alpha_test(0);
    if (display_config.antialiasing) {
        frame_phase(PHASE_ANTIALIASING);
        run_mlaa();
    }

    const PassConstants k = pass_constants();
    if (display_config.post_effect) {
        set_render_target(fx_a, 0);
        set_shader(art_shader);
        bind_texture(0, scene_image);
        set_texture_address(0, ADDRESS_CLAMP, ADDRESS_CLAMP, ADDRESS_CLAMP);
        set_vs_constants(16, k.quad_mapping, 1);
        set_ps_constants(0, k.screen_size, 1);
        draw_pass();

        set_back_buffer_target();
        set_shader(main_shader);
        bind_texture(0, fx_a);
        set_vs_constants(16, k.quad_mapping, 1);
        set_ps_constants(0, k.screen_size, 1);
        draw_pass();
    } else {
        set_back_buffer_target();
        set_shader(none_shader);
        bind_texture(0, scene_image);
        set_texture_address(0, ADDRESS_CLAMP, ADDRESS_CLAMP, ADDRESS_CLAMP);
        set_vs_constants(16, k.quad_mapping, 1);
        draw_pass();
    }
}
