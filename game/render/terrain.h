// Terrain and water rendering.
#pragma once

void terrain_init();
void terrain_release();
