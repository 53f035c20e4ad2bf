// The window system of this platform (SDL): video start-up, the program's
// window and its OpenGL surface. Code above the platform layer holds windows
// only as the opaque PlatformWindow.
#pragma once
#include <cstdint>

struct PlatformWindow;

// Starts the video subsystem once and logs the driver in use ("video driver:
// '%s'"). False when no video driver can be used.
bool platform_video_init();
void platform_video_shutdown();

// Creates and shows a window whose client area is at (x, y) with the given
// size, ready for an OpenGL 4.5 core context. fullscreen: a borderless window
// covering the display, always on top. maximised: shown maximised. Null on
// failure (the reason is logged).
PlatformWindow* platform_window_create(const char* title, int32_t x, int32_t y,
                                       int32_t width, int32_t height,
                                       bool fullscreen, bool maximised);
void platform_window_destroy(PlatformWindow* window);
void platform_window_client_size(PlatformWindow* window, int32_t& width, int32_t& height);
// The usable desktop area of the display that holds the window (or of the
// first display when window is null).
bool platform_work_area(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom);
