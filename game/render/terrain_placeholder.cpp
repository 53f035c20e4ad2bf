// Placeholder for the terrain and water renderer, standing until it is
// built. Removed, with its line in CMakeLists.txt, when the terrain lands.
#include "game/render/terrain.h"

void terrain_init() {}
void terrain_release() {}
void terrain_mark_reload() {}
