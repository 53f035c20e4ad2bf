// Placeholders for the scene subsystem, standing until the scene, camera,
// font, overlay and debug drawing are built. The loading status goes to no
// output. The update step already runs what exists: the toggles, the world
// tools and the water.
#include "game/scene/debugVis.h"
#include "game/scene/font.h"
#include "game/scene/overlay.h"
#include "game/scene/scene.h"
#include "framework/input.h"
#include "framework/timer.h"
#include "game/app/config.h"
#include "game/render/device.h"
#include "game/world/worldDriver.h"

bool hide_cursor = false;

void frame_update(float dt)
{
    if (window_active) {
        if (key_pressed(0x70)) // F1
            display_config.show_help = !display_config.show_help;
        if (key_pressed(0x74)) // F5
            display_config.post_effect = !display_config.post_effect;
        if (key_pressed(0x75)) // F6
            display_config.antialiasing = !display_config.antialiasing;
        if (display_config.free_camera)
            world_tools_step();
    }
    water_step(dt);
    frame_stats.last_update_duration = timer_now() - frame_stats.update_start_time;
}
// Until the scene is drawn, a frame is the back buffer cleared.
void frame_render(float)
{
    set_back_buffer_target();
    clear_all(0xFF203848);
}

void font_init() {}
void font_close() {}
void set_status(const char*, float) { present_loading_frame(); }

bool gpu_probe_start() { return false; }
bool gpu_probe_read(int&) { return false; }
void gpu_probe_stop() {}

void debug_vis_init() {}
void debug_vis_close() {}
