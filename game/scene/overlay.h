// The GPU-load probe behind the performance overlay.
#pragma once

// A vendor library loaded by the probe that asks for a memory callback gets
// one over mem_alloc / mem_free (framework/memory.h), like all program memory.
bool gpu_probe_start();
// The GPU load in percent; false when the probe has no value.
bool gpu_probe_read(int& percent);
void gpu_probe_stop();
