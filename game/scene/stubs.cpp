// Placeholders for the scene subsystem, standing until the scene, font,
// overlay and debug drawing are built. The loading status goes to no output.
#include "game/scene/debugVis.h"
#include "game/scene/font.h"
#include "game/scene/overlay.h"
#include "game/scene/scene.h"
#include "game/render/device.h"

bool hide_cursor = false;

void frame_update(float) {}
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
