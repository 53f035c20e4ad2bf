// The sky: colours from the sky script for the sun's angle.
#pragma once
#include "framework/float4.h"

void sky_init();
void sky_release();
// Re-runs the sky script when its file changed (called once a second).
void sky_reload_check();
// Points the sun along direction (normalised here) and recomputes the colours.
void sky_set_sun(const float4& direction);
