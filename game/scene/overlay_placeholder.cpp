// Placeholder for the GPU-load probe, standing until the performance overlay
// is built: the probe has no value.
#include "game/scene/overlay.h"

bool gpu_probe_start() { return false; }
bool gpu_probe_read(int&) { return false; }
void gpu_probe_stop() {}
