// Terrain and water rendering.
#pragma once

void terrain_init();
void terrain_release();
// Reloads the GPU copies of the world (and its shading) before the next frame.
void terrain_mark_reload();
