// Bitmap font and the status text of the loading screen.
#pragma once

void font_init();
void font_close();
// Shows a status text (progress in 0..1, or -1 for none) and presents one
// loading frame at once.
void set_status(const char* text, float progress);
