// worldgen's GPU: a render device for the GPU flow erosion, on a small window
// that is never shown where it can be avoided. Without SDL_VIDEODRIVER set it
// tries the offscreen driver first (no window at all, no display needed),
// then the desktop's own; with it set, only that driver.
#include "tools/worldgen/gpuDevice.h"

#include <cstdlib>

#include "framework/paths.h"
#include "game/core/config.h"
#include "game/render/device.h"
#include "game/world/gpu/gpuErosion.h"
#include "platform/window.h"

static PlatformWindow* window = nullptr;

// One attempt with the given video driver (null: what SDL_VIDEODRIVER says,
// or the default); the reason of a failure is appended to reasons.
static bool try_driver(const char* driver, const std::string& name, std::string& reasons)
{
    if (driver)
        setenv("SDL_VIDEODRIVER", driver, 1);
    if (!reasons.empty())
        reasons += "; ";
    if (!platform_video_init()) {
        reasons += name + ": " + platform_last_error();
        return false;
    }
    window = platform_window_create("worldgen", 0, 0, 64, 64, false, false);
    if (!window) {
        reasons += name + ": " + platform_last_error();
        platform_video_shutdown();
        return false;
    }
    display_config.fullscreen = false;
    display_config.vsync = false;
    if (!init_d3d(window, 64, 64)) {
        reasons += name + ": no OpenGL 4.5 core device";
        platform_window_destroy(window);
        window = nullptr;
        platform_video_shutdown();
        return false;
    }
    return true;
}

static bool open_gpu(std::string& error)
{
    init_app_path();
    std::string reasons;
    const char* forced = getenv("SDL_VIDEODRIVER");
    bool ok;
    if (forced && *forced) {
        ok = try_driver(nullptr, forced, reasons);
    } else {
        ok = try_driver("offscreen", "offscreen", reasons);
        if (!ok) {
            unsetenv("SDL_VIDEODRIVER");
            ok = try_driver(nullptr, "default driver", reasons);
        }
    }
    if (!ok)
        error = "--gpu-flow-erosion needs an OpenGL 4.5 context, and there is none (" +
                reasons + ")";
    return ok;
}

static void close_gpu()
{
    close_d3d();
    if (window) {
        platform_window_destroy(window);
        window = nullptr;
        platform_video_shutdown();
    }
}

static const WorldgenGpu GPU = {open_gpu, flow_erosion_gpu, close_gpu};

const WorldgenGpu* worldgen_gpu()
{
    return &GPU;
}
