// The scene: what one fixed step and one rendered frame do.
//
// Until the camera, the terrain and the post-effects are drawn, a frame is the
// back buffer cleared, and a step runs what already exists: the toggles, the
// world-editing keys and the water.
#include "game/scene/scene.h"

#include "framework/input.h"
#include "framework/timer.h"
#include "game/core/config.h"
#include "game/gameobj/gameobj.h"
#include "game/render/device.h"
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
    gameobj::updateAll(dt);
    frame_stats.last_update_duration = timer_now() - frame_stats.update_start_time;
}

void frame_render(float)
{
    set_back_buffer_target();
    clear_all(0xFF203848);
    // Game objects draw after the terrain and water.
    gameobj::drawAll();
}

// The camera is not built yet: it stays where it is placed and looks along +z.
void scene_set_viewpoint(const float4&) {}
float4 camera_forward_axis() { return {0.0f, 0.0f, 1.0f, 0.0f}; }
