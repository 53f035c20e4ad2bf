// The window system of this platform (SDL): video start-up, the program's
// window and its OpenGL surface. Code above the platform layer holds windows
// only as the opaque PlatformWindow.
#pragma once
#include <cstdint>

struct PlatformWindow;

// Starts the video subsystem once. False when no video driver can be used
// (platform_last_error tells why).
bool platform_video_init();
void platform_video_shutdown();

// Creates and shows a window whose client area is at (x, y) with the given
// size, ready for an OpenGL 4.5 core context. fullscreen: a borderless window
// covering the display, always on top. maximised: shown maximised. Null on
// failure (platform_last_error tells why).
PlatformWindow* platform_window_create(const char* title, int32_t x, int32_t y,
                                       int32_t width, int32_t height,
                                       bool fullscreen, bool maximised);
void platform_window_destroy(PlatformWindow* window);
void platform_window_client_size(PlatformWindow* window, int32_t& width, int32_t& height);
// The usable desktop area of the display that holds the window (or of the
// first display when window is null).
bool platform_work_area(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom);

// Takes every waiting event without acting on it; true when one of them asks
// the program to quit (the window was closed).
bool platform_drain_events();

// The name of the video driver in use, or "".
const char* platform_video_driver();
// The window system's description of its last failure.
const char* platform_last_error();
