// The sky: colours from the sky script for the sun's angle.
#pragma once

void sky_init();
void sky_release();
// Re-runs the sky script when its file changed (called once a second).
void sky_reload_check();
