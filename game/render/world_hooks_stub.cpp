// Placeholders for the render entry points the world calls, standing until
// the terrain renderer and the sky are built.
#include "game/render/sky.h"
#include "game/render/terrain.h"

void terrain_mark_reload() {}
void sky_set_sun(const float4&) {}
