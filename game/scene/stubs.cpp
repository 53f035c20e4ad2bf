// Placeholders for the scene subsystem, standing until the scene, font,
// overlay and debug drawing are built. The loading status goes to no output.
#include "game/scene/debugVis.h"
#include "game/scene/font.h"
#include "game/scene/overlay.h"
#include "game/scene/scene.h"

bool hide_cursor = false;

void frame_update(float) {}
void frame_render(float) {}

void font_init() {}
void font_close() {}
void set_status(const char*, float) {}

bool gpu_probe_start() { return false; }
bool gpu_probe_read(int&) { return false; }
void gpu_probe_stop() {}

void debug_vis_init() {}
void debug_vis_close() {}
