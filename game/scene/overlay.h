// The performance overlay drawn over the scene while the help text is shown:
// bar graphs of the last frame and update-step times along the bottom edge,
// and a table of frame rate, frame and update times, free texture memory and
// GPU load in the top-right corner. Also the GPU-load probe that the main
// loop reads once per presented frame.
#pragma once
#include <cstdint>

// Draws the graphs and the table; between text_begin and text_end.
void draw_perf_overlay();
// One bar graph of a 200-entry ring (write position pos, the oldest entry):
// bars reach the graph's top at 2 x range; values at or above threshold are
// red, below it green, older bars darker. On the right or the left edge.
void draw_graph(const int32_t* ring, int32_t pos, int32_t range, int32_t threshold, bool right);

// The GPU-load probe over whatever source this system offers (see
// platform/gpuLoad.h); without one it stays off and reads fail, so the
// load ring fills with -1 and the overlay hides its GPU rows.
bool gpu_probe_start();
// The GPU load in percent; false when the probe has no value.
bool gpu_probe_read(int& percent);
void gpu_probe_stop();
