// Minimal window layer, standing until the window procedure and input are
// built: an SDL window is created and shown, its events are drained, and
// closing it (or SIGINT/SIGTERM) is the quit message.
#include "game/app/window.h"

#include "framework/log.h"
#include "platform/process.h"
#include "platform/window.h"

bool register_window_class()
{
    platform_install_quit_signals();
    if (!platform_video_init()) {
        log_print("can't start video: %s", platform_last_error());
        return false;
    }
    log_print("video driver: '%s'", platform_video_driver());
    return true;
}

bool desktop_work_area(IntRect& work)
{
    return platform_work_area(work.left, work.top, work.right, work.bottom);
}

PlatformWindow* create_main_window(const IntRect& client, bool fullscreen)
{
    const int32_t w = client.right - client.left, h = client.bottom - client.top;
    PlatformWindow* window = platform_window_create(WINDOW_TITLE, client.left, client.top,
                                                    w, h, fullscreen, w <= 0 || h <= 0);
    if (!window)
        fatal_error("can't create window: %s", platform_last_error());
    window_active = true;
    return window;
}

void window_client_size(PlatformWindow* window, int32_t& width, int32_t& height)
{
    platform_window_client_size(window, width, height);
}

void pump_window_messages()
{
    if (platform_quit_signalled() || platform_drain_events())
        quit_requested = true;
}

void set_cursor_client_pos(PlatformWindow*, int32_t, int32_t) {}
