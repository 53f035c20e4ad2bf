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
};
