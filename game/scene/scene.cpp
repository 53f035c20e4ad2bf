// The scene: what one fixed step and one rendered frame do.
//
// Until the camera, the sky and the post-effects are built, a frame is the
// terrain seen from a fixed camera at the viewpoint, and a step runs what
// already exists: the toggles, the world-editing keys, the terrain and the
// water.
#include "game/scene/scene.h"

#include <cmath>

#include "framework/input.h"
#include "framework/timer.h"
#include "game/core/config.h"
#include "game/render/buffers.h"
#include "game/render/device.h"
#include "game/render/postfx.h"
#include "game/render/shaders.h"
#include "game/render/terrain.h"
#include "game/render/textures.h"
#include "game/world/worldDriver.h"

bool hide_cursor = false;

void frame_update(float dt)
{
    if (window_active) {
        if (key_pressed(VK_F1))
            display_config.show_help = !display_config.show_help;
        if (key_pressed(VK_F5))
            display_config.post_effect = !display_config.post_effect;
        if (key_pressed(VK_F6))
            display_config.antialiasing = !display_config.antialiasing;
        if (display_config.free_camera)
            world_tools_step();
    }
    terrain_step(dt);
    water_step(dt);
    frame_stats.last_update_duration = timer_now() - frame_stats.update_start_time;
}

// ------------------------------------------------------------ fixed camera
// Stands in for the free camera until it is built: the camera stays at the
// viewpoint the world build chose and looks along +z, slightly down.

static float4 viewpoint = {0.0f, 0.0f, 0.0f, 1.0f};
static const float FIXED_PITCH = -0.3f; // radians, below the horizon
static Shader* copy_shader = nullptr;

float4 camera_position() { return viewpoint; }

static void set_fixed_camera()
{
    const float sp = std::sin(FIXED_PITCH), cp = std::cos(FIXED_PITCH);
    const float4 right = {1, 0, 0, 0}, up = {0, cp, -sp, 0}, forward = {0, sp, cp, 0};
    const float4& p = viewpoint;
    // The view transform is the inverse of the camera's orthonormal basis.
    Matrix44 view = {{{right.x, up.x, forward.x, 0},
                      {right.y, up.y, forward.y, 0},
                      {right.z, up.z, forward.z, 0},
                      {-(p.x * right.x + p.y * right.y + p.z * right.z),
                       -(p.x * up.x + p.y * up.y + p.z * up.z),
                       -(p.x * forward.x + p.y * forward.y + p.z * forward.z), 1}}};
    set_view_matrix(view);
    set_projection(1.2915436464758039f, float(backbuffer_width) / float(backbuffer_height),
                   0.1f, 1500.0f);
    Matrix44 vp;
    get_view_projection(vp);
    set_vs_constants(0, &vp.m[0][0], 4);
    const float regs[8] = {p.x, p.y, p.z, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    set_vs_constants(4, regs, 2);
}

void frame_render(float lag)
{
    set_fixed_camera();
    terrain_prepare(lag);
    set_scene_target();
    clear_all(0xFF8FA6BF);
    terrain_draw(lag);
    // Scene image to the back buffer, texel for texel.
    resolve_scene(scene_image);
    set_back_buffer_target();
    if (!copy_shader)
        copy_shader = create_shader("copy.sh", nullptr);
    set_shader(copy_shader);
    bind_texture(0, scene_image);
    set_texture_filter(0, false);
    const float mapping[4] = {0.5f, -0.5f, 0.5f + 0.5f / float(backbuffer_width),
                              0.5f + 0.5f / float(backbuffer_height)};
    set_vs_constants(16, mapping, 1);
    set_depth_test(false);
    draw_fullscreen_quad();
    set_depth_test(true);
    set_texture_filter(0, true);
}

void scene_set_viewpoint(const float4& p) { viewpoint = p; }
float4 camera_forward_axis()
{
    return {0.0f, std::sin(FIXED_PITCH), std::cos(FIXED_PITCH), 0.0f};
}
