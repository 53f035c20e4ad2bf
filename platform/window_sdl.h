// What platform code (the OpenGL backend among it) may know of a window:
// the SDL window behind it. Not for code above the platform layer.
#pragma once

#include <SDL.h>

struct PlatformWindow {
    SDL_Window* sdl = nullptr;
};
