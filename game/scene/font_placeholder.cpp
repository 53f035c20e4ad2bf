// Placeholder for the bitmap font and the loading screen, standing until
// they are built: a status text only presents a loading frame.
#include "game/render/device.h"
#include "game/scene/font.h"

void font_init() {}
void font_close() {}
void set_status(const char*, float) { present_loading_frame(); }
