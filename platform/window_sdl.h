// What platform code (the OpenGL backend among it) may know of a window:
// the SDL window behind it. Not for code above the platform layer.
#pragma once

#include <SDL.h>

#include <cstdint>

struct WindowClass;

struct PlatformWindow {
    SDL_Window* sdl = nullptr;
    const WindowClass* window_class = nullptr; // null: nobody handles its messages
    uint32_t style = 0;      // the style it was created with or last given
    bool destroyed = false;  // closed: hidden, and its procedure hears no more
    // A client position asked for before the window manager had framed the
    // window: SDL placed it without knowing the frame, so the position is
    // asked for again once the window reports where it landed.
    int placement_retries = 0;
    int32_t wanted_x = 0, wanted_y = 0;
    uint32_t placement_deadline = 0; // SDL ticks; later moves are the user's
    bool paint_pending = false; // platform_window_invalidate asked for a paint
    bool placement_clock_started = false; // the wait starts at the next pump
};
