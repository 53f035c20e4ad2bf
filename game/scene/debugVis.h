// Debug lines and triangles.
#pragma once

void debug_vis_init();
void debug_vis_close();
