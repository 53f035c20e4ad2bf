// A window with the render device, for the tests and benchmarks that draw:
// the video system, a window of width x height, the device on it in a window
// without vertical sync, its back buffer made width x height.
#pragma once
#include <cstdint>

#include "game/core/config.h"
#include "game/render/device.h"
#include "game/render/textures.h"
#include "platform/window.h"

// Null when the video system, the window or the device cannot be had
// (platform_last_error tells why for the first two).
inline PlatformWindow* open_device_window(const char* title, int32_t width, int32_t height)
{
    if (!platform_video_init())
        return nullptr;
    PlatformWindow* window = platform_window_create(title, 0, 0, width, height, false, false);
    if (!window)
        return nullptr;
    display_config.fullscreen = false;
    display_config.vsync = false;
    if (!init_d3d(window, 0, 0) ||
        ((backbuffer_width != width || backbuffer_height != height) &&
         !resize_d3d(width, height, false))) {
        close_d3d();
        platform_window_destroy(window);
        return nullptr;
    }
    return window;
}

inline void close_device_window(PlatformWindow* window)
{
    close_d3d();
    platform_window_destroy(window);
    platform_video_shutdown();
}
