// Placeholders for the render subsystem, standing until the sky, terrain and
// post-effects are built. They keep the start-up and shutdown order complete.
#include "game/render/postfx.h"
#include "game/render/sky.h"
#include "game/render/terrain.h"

Texture* scene_image = nullptr;

void sky_init() {}
void sky_release() {}
void sky_reload_check() {}
void terrain_init() {}
void terrain_release() {}
void postfx_init() {}
void postfx_release() {}
