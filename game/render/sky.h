// The sky: colours from the sky script for the sun's angle.
#pragma once
#include "framework/float4.h"

// The sun and the ten sky colours: pixel constants c0 (sun_dir, with sun_cos
// in w) and c1-c10 of the sky, land and water shaders.
extern float4 sun_dir;
extern float sun_cos;
extern float4 sky_colors[10];

void sky_init();
void sky_release();
// Re-runs the sky script when its file changed (called once a second).
void sky_reload_check();
// Points the sun along direction (normalised here) and recomputes the colours.
void sky_set_sun(const float4& direction);
