// SDL windows with an OpenGL surface.
#include "platform/window.h"

#include "platform/window_sdl.h"


static bool video_started = false;

bool platform_video_init()
{
    if (video_started)
        return true;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return false;
    video_started = true;
    return true;
}

void platform_video_shutdown()
{
    if (video_started)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video_started = false;
}

PlatformWindow* platform_window_create(const char* title, int32_t x, int32_t y,
                                       int32_t width, int32_t height,
                                       bool fullscreen, bool maximised)
{
    if (!platform_video_init())
        return nullptr;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // Frames are drawn off-screen and blitted: the window needs no depth.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN;
    if (fullscreen) {
        SDL_DisplayMode mode;
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
            width = mode.w;
            height = mode.h;
        }
        x = y = 0;
        flags |= SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP;
    } else {
        flags |= SDL_WINDOW_RESIZABLE;
        if (maximised)
            flags |= SDL_WINDOW_MAXIMIZED;
    }
    if (width <= 0 || height <= 0) {
        width = 1280;
        height = 720;
        x = y = int32_t(SDL_WINDOWPOS_CENTERED);
    }
    SDL_Window* w = SDL_CreateWindow(title, x, y, width, height, flags);
    if (!w)
        return nullptr;
    PlatformWindow* pw = new PlatformWindow;
    pw->sdl = w;
    return pw;
}

void platform_window_destroy(PlatformWindow* window)
{
    if (!window)
        return;
    if (window->sdl)
        SDL_DestroyWindow(window->sdl);
    delete window;
}

void platform_window_client_size(PlatformWindow* window, int32_t& width, int32_t& height)
{
    width = height = 0;
    if (window && window->sdl) {
        int w = 0, h = 0;
        SDL_GetWindowSize(window->sdl, &w, &h);
        width = w;
        height = h;
    }
}

bool platform_work_area(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom)
{
    if (!platform_video_init())
        return false;
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) != 0)
        return false;
    left = r.x;
    top = r.y;
    right = r.x + r.w;
    bottom = r.y + r.h;
    return true;
}

bool platform_drain_events()
{
    bool quit = false;
    SDL_Event e;
    while (SDL_PollEvent(&e))
        if (e.type == SDL_QUIT)
            quit = true;
    return quit;
}

const char* platform_video_driver()
{
    const char* name = video_started ? SDL_GetCurrentVideoDriver() : nullptr;
    return name ? name : "";
}

const char* platform_last_error()
{
    return SDL_GetError();
}
