// GPU load from this system's own sources: the kernel driver's
// "gpu_busy_percent" file in sysfs (AMD and Intel GPUs), or else the NVIDIA
// management library when it can be loaded at run time. Without either the
// source stays closed and nothing is reported.
#pragma once
#include <cstddef>

enum GpuLoadSource {
    GPU_LOAD_NONE,        // no source on this system
    GPU_LOAD_SYSFS,       // a DRM card's gpu_busy_percent
    GPU_LOAD_NVML,        // the NVIDIA management library
    GPU_LOAD_INIT_FAILED, // the library loaded but would not initialise
};

// Opens the first source that answers; drm_root is the folder of the DRM
// cards (null: "/sys/class/drm"). Another open closes the current source.
GpuLoadSource gpu_load_open(const char* drm_root);
// The current load in percent (0-100); false without a source or when the
// source gives no value. No allocation: a sysfs file stays open.
bool gpu_load_read(int& percent);
void gpu_load_close();
// Where the sysfs source reads from; empty unless it is open.
const char* gpu_load_sysfs_path();

// Parses the contents of a gpu_busy_percent file: a number 0-100 with
// optional surrounding white space. False for anything else.
bool parse_busy_percent(const char* text, size_t length, int& percent);
