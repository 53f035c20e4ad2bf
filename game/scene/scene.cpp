// The scene: what one fixed step and one rendered frame do.
//
// Until the camera, the terrain and the post-effects are drawn, a frame is the
// back buffer cleared with the help text and the overlay over it, and a step
// runs what already exists: the screenshot key, the toggles, the
// world-editing keys and the water.
#include "game/scene/scene.h"

#include "framework/input.h"
#include "framework/timer.h"
#include "game/core/config.h"
#include "game/render/device.h"
#include "game/scene/font.h"
#include "game/scene/overlay.h"
#include "game/scene/screenshot.h"
#include "game/world/worldDriver.h"

bool hide_cursor = false;

void frame_update(float dt)
{
    if (window_active) {
        if (key_released(VK_SNAPSHOT))
            take_screenshot();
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

// ------------------------------------------------------------ help text and overlay

static const char HELP_TEXT[] =
    "F1: show/hide this\nWASD/arrows: move\nShift: move faster\nF5: toggle post-effect\n"
    "F6: toggle anti-aliasing\nRight mouse: set sun position\nG: generate new world\n"
    "H: add water everywhere\nR: erode land\nPrintScreen: screenshot\n"
    "Alt-Enter: toggle fullscreen\nAlt-F4: quit\n";

// The help text s pixels in from the top-left corner (s = one line's
// height), and the performance overlay.
static void draw_text_layer()
{
    text_begin();
    if (display_config.show_help) {
        const int32_t s = font_cell_height * font_scale;
        draw_text(HELP_TEXT, -1, s, backbuffer_height - s, -1, 1, 0xFFFFFFFF);
        draw_perf_overlay();
    }
    text_end();
}

// ------------------------------------------------------------ frame

void frame_render(float)
{
    set_back_buffer_target();
    clear_all(0xFF203848);
    draw_text_layer();
}

// The camera is not built yet: it stays where it is placed and looks along +z.
void scene_set_viewpoint(const float4&) {}
float4 camera_forward_axis() { return {0.0f, 0.0f, 1.0f, 0.0f}; }
