// Post-effects and anti-aliasing: the full-screen passes that turn the
// resolved scene image into the picture on the back buffer. The display
// configuration chooses the path: `antialiasing` runs the morphological
// anti-aliasing chain (18 passes, which replaces the scene image by the
// smoothed picture), then `post_effect` draws it through the two-pass
// painterly filter, otherwise through a plain copy. Device multisampling is
// never used.
#pragma once
#include <cstdint>

struct Texture;

// The texture into which each frame's scene is resolved. The anti-aliasing
// chain exchanges it with a work texture: always take the current handle.
extern Texture* scene_image;

// Creates the four screen-sized work textures and the ten shaders; fatal on
// failure. Shows its progress as status texts.
void postfx_init();
// Releases the shaders and work textures (safe when never created).
void postfx_release();
// The per-frame chain, right after the scene was resolved into scene_image:
// leaves the final picture in the back buffer, bound as render target 0
// without a depth buffer.
void postfx_apply();
// The anti-aliasing chain alone: scene_image becomes the smoothed picture.
void mlaa_apply();

// Full-screen passes drawn by the last postfx_apply (or mlaa_apply).
int32_t postfx_last_pass_count();
