// The scene: what one fixed step and one rendered frame do.
//
// Until the camera, the terrain and the post-effects are drawn, a frame is the
// back buffer cleared, and a step runs what already exists: the toggles, the
// world-editing keys and the water.
#include "game/scene/scene.h"

#include "framework/input.h"
#include "framework/timer.h"
#include "game/core/config.h"
#include "game/render/device.h"
#include "game/render/shaders.h"
#include "game/render/sky.h"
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
    water_step(dt);
    frame_stats.last_update_duration = timer_now() - frame_stats.update_start_time;
}

// ------------------------------------------------------------ fixed sky view
// Until the camera exists: a fixed camera at the middle of the world, 40
// units up, looking along +z, with the projection the scene will use, so
// the sky can be seen (right mouse button moves the sun to +z, the only
// direction this camera looks).
static void draw_sky_from_fixed_camera()
{
    const float aspect =
        backbuffer_height > 0 ? float(backbuffer_width) / float(backbuffer_height) : 1.0f;
    set_projection(1.2915436464758039f, aspect, 0.1f, 1500.0f);
    const float eye[3] = {128.0f, 40.0f, 128.0f};
    Matrix44 view = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-eye[0], -eye[1], -eye[2], 1}}};
    set_view_matrix(view);
    Matrix44 view_projection;
    get_view_projection(view_projection);
    set_vs_constants(0, &view_projection.m[0][0], 4);
    const float camera_position[4] = {eye[0], eye[1], eye[2], 1.0f};
    set_vs_constants(4, camera_position, 1);
    sky_draw();
}
// ------------------------------------------------------------ end of fixed sky view

void frame_render(float)
{
    set_back_buffer_target();
    clear_all(0xFF203848);
    draw_sky_from_fixed_camera();
}

// The camera is not built yet: it stays where it is placed and looks along +z.
void scene_set_viewpoint(const float4&) {}
float4 camera_forward_axis() { return {0.0f, 0.0f, 1.0f, 0.0f}; }
