// The GPU-load probe behind the performance overlay.
#pragma once

bool gpu_probe_start();
// The GPU load in percent; false when the probe has no value.
bool gpu_probe_read(int& percent);
void gpu_probe_stop();
