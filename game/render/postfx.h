// Post-effects and anti-aliasing, and the scene image they work on.
#pragma once

struct Texture;

// The texture into which each frame's scene is resolved. Post-effects may
// exchange it with a work texture: always take the current handle.
extern Texture* scene_image;

void postfx_init();
void postfx_release();
