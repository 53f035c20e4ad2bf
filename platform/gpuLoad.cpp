// GPU load sources: sysfs gpu_busy_percent of the DRM cards and the NVIDIA
// management library, opened with dlopen when present.
#include "platform/gpuLoad.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The management library's entry points, as its C interface declares them:
// every call returns 0 on success; a device is an opaque handle.
using NvmlInit = int (*)();
using NvmlShutdown = int (*)();
using NvmlDeviceByIndex = int (*)(unsigned index, void** device);
struct NvmlUtilization {
    unsigned gpu;    // percent of time the GPU was busy
    unsigned memory; // percent of time memory was read or written
};
using NvmlUtilizationRates = int (*)(void* device, NvmlUtilization* rates);

// State of the single open source, shared by every function here; gpu_load_close puts each field
// back to these values, and gpu_load_read picks its path by source.
GpuLoadSource source = GPU_LOAD_NONE;
int sysfs_fd = -1;
char sysfs_path[PATH_MAX];
void* nvml = nullptr;
NvmlShutdown nvml_shutdown = nullptr;
NvmlUtilizationRates nvml_rates = nullptr;
void* nvml_device = nullptr;

bool read_sysfs(int fd, int& percent)
{
    char text[32];
    // Reading at offset 0 with pread rereads the file from its start on every call, so the
    // descriptor kept open can be polled again without seeking; contents beyond 31 bytes are not
    // read.
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    return n > 0 && parse_busy_percent(text, size_t(n), percent);
}

// The card with the lowest number whose gpu_busy_percent gives a value.
bool open_sysfs(const char* root)
{
    DIR* dir = opendir(root);
    if (!dir)
        return false;
    // Number of the card currently held open, or -1 while none has answered.
    long best = -1;
    while (const dirent* e = readdir(dir)) {
        // "card0" is a GPU; "card0-HDMI-A-1" and the like are its connectors.
        if (strncmp(e->d_name, "card", 4) != 0 || !isdigit(static_cast<unsigned char>(e->d_name[4])))
            continue;
        char* end = nullptr;
        const long number = strtol(e->d_name + 4, &end, 10);
        // A non-empty rest after the digits rejects connector entries such as "card0-HDMI-A-1";
        // skipping numbers not below best makes the result independent of readdir order: seeing
        // card1 then card0 opens card1, then replaces it with card0.
        if (*end || number < 0 || (best >= 0 && number >= best))
            continue;
        char path[PATH_MAX];
        if (snprintf(path, sizeof path, "%s/%s/device/gpu_busy_percent", root, e->d_name) >=
            int(sizeof path))
            continue;
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        int percent = 0;
        // A card whose file cannot be read or holds no valid percent is passed over, leaving any
        // card found earlier open.
        if (!read_sysfs(fd, percent)) {
            close(fd);
            continue;
        }
        // The new card has a lower number than the one held, so the older descriptor is closed and
        // replaced.
        if (sysfs_fd >= 0)
            close(sysfs_fd);
        sysfs_fd = fd;
        best = number;
        memcpy(sysfs_path, path, sizeof path);
    }
    closedir(dir);
    return sysfs_fd >= 0;
}

GpuLoadSource open_nvml()
{
    nvml = dlopen("libnvidia-ml.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!nvml)
        return GPU_LOAD_NONE;
    auto init = reinterpret_cast<NvmlInit>(dlsym(nvml, "nvmlInit_v2"));
    nvml_shutdown = reinterpret_cast<NvmlShutdown>(dlsym(nvml, "nvmlShutdown"));
    auto by_index = reinterpret_cast<NvmlDeviceByIndex>(dlsym(nvml, "nvmlDeviceGetHandleByIndex_v2"));
    nvml_rates = reinterpret_cast<NvmlUtilizationRates>(dlsym(nvml, "nvmlDeviceGetUtilizationRates"));
    // Any missing entry point gives up the library: gpu_load_close unloads it and clears the
    // pointers already looked up.
    if (!init || !nvml_shutdown || !by_index || !nvml_rates) {
        gpu_load_close();
        return GPU_LOAD_NONE;
    }
    if (init() != 0) {
        // Cleared so that gpu_load_close does not shut down a library whose initialisation failed.
        nvml_shutdown = nullptr; // nothing to shut down
        gpu_load_close();
        return GPU_LOAD_INIT_FAILED;
    }
    // Only the first device, index 0, is watched.
    if (by_index(0, &nvml_device) != 0) {
        gpu_load_close();
        return GPU_LOAD_NONE;
    }
    return GPU_LOAD_NVML;
}

} // namespace

bool parse_busy_percent(const char* text, size_t length, int& percent)
{
    size_t i = 0;
    while (i < length && isspace(static_cast<unsigned char>(text[i])))
        ++i;
    int value = 0, digits = 0;
    // At most four digits are taken, so value cannot overflow: "0100" gives 100, while "12345"
    // stops after four digits and then fails the length check.
    while (i < length && isdigit(static_cast<unsigned char>(text[i])) && digits < 4) {
        value = value * 10 + (text[i] - '0');
        ++digits;
        ++i;
    }
    while (i < length && isspace(static_cast<unsigned char>(text[i])))
        ++i;
    // Example "42\n": leading spaces none, value 42, the newline is skipped, i equals length, so
    // 42 is returned; "100%" fails because i stops at the percent sign.
    if (digits == 0 || i != length || value > 100)
        return false;
    percent = value;
    return true;
}

GpuLoadSource gpu_load_open(const char* drm_root)
{
    // Closing first means a second open never keeps an earlier descriptor or library handle; sysfs
    // is tried before the management library.
    gpu_load_close();
    if (open_sysfs(drm_root ? drm_root : "/sys/class/drm"))
        source = GPU_LOAD_SYSFS;
    else
        source = open_nvml();
    return source;
}

bool gpu_load_read(int& percent)
{
    switch (source) {
    case GPU_LOAD_SYSFS:
        return read_sysfs(sysfs_fd, percent);
    case GPU_LOAD_NVML: {
        NvmlUtilization rates = {};
        // A busy figure above 100 is treated as no value.
        if (nvml_rates(nvml_device, &rates) != 0 || rates.gpu > 100)
            return false;
        percent = int(rates.gpu);
        return true;
    }
    default:
        return false;
    }
}

// Can be called with nothing open; afterwards gpu_load_read returns false and gpu_load_sysfs_path
// an empty string.
void gpu_load_close()
{
    if (sysfs_fd >= 0)
        close(sysfs_fd);
    sysfs_fd = -1;
    sysfs_path[0] = 0;
    if (nvml) {
        if (nvml_shutdown)
            nvml_shutdown();
        dlclose(nvml);
    }
    nvml = nullptr;
    nvml_shutdown = nullptr;
    nvml_rates = nullptr;
    nvml_device = nullptr;
    source = GPU_LOAD_NONE;
}

const char* gpu_load_sysfs_path() { return sysfs_path; }
