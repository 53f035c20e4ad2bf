// The sky: the sun's direction, the ten sky colours that every lit surface
// uses (computed by the function "get_sky_colors" of the script "sky.nut"
// for the sun's zenith angle, or a fixed fallback set), and the sky itself,
// drawn behind everything. The sun and the colours go to the pixel
// constants c0 and c1-c10 of the sky, land and water shaders; their meaning
// is written once in shaders/sky_light.glsl.
#pragma once
#include "framework/float4.h"

constexpr int SKY_COLOR_COUNT = 10;

// Unit direction towards the sun (y up, w = 0).
extern float4 sun_dir;
// Cosine of the glow radius around the sun: c0.w.
extern float sun_cos;
// c1-c10, each (r, g, b, 0).
extern float4 sky_colors[SKY_COLOR_COUNT];
// The set used while the script has no usable function.
extern const float4 SKY_FALLBACK_COLORS[SKY_COLOR_COUNT];

// Creates the sky's buffers, shader and script VM, runs "sky.nut" and
// computes the colours. Fatal on failure.
void sky_init();
// Releases everything sky_init made; safe when it never ran.
void sky_release();
// Draws the sky into the bound target, along the current view transform.
void sky_draw();
// Recomputes sky_colors for sun_dir: from the script's function, or the
// fallback set when it has none or it fails (the first failure of each
// version of the script is reported in the error box; the game goes on).
void sky_update_colors();
// Points the sun along direction (normalised here; zero gives all zeros)
// and recomputes the colours.
void sky_set_sun(const float4& direction);
// Re-runs the sky script when its file changed (called once a second).
void sky_reload_check();
// The sun's angle from the zenith in degrees (0 overhead, 180 straight down).
float sky_sun_angle();
