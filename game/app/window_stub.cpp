// Placeholder window layer, standing until the window and input are built:
// there is no window; the requested client size (1280 × 720 when none is
// requested) stands for the window's, and SIGINT/SIGTERM are the quit message.
#include "game/app/window.h"

#include "platform/process.h"

bool register_window_class()
{
    platform_install_quit_signals();
    return true;
}

bool desktop_work_area(IntRect&)
{
    return false;
}

static int32_t client_w = 1280, client_h = 720;

PlatformWindow* create_main_window(const IntRect& client, bool)
{
    if (client.right - client.left > 0 && client.bottom - client.top > 0) {
        client_w = client.right - client.left;
        client_h = client.bottom - client.top;
    }
    return nullptr;
}

void window_client_size(PlatformWindow*, int32_t& width, int32_t& height)
{
    width = client_w;
    height = client_h;
}

void pump_window_messages()
{
    if (platform_quit_signalled())
        quit_requested = true;
}

void set_cursor_client_pos(PlatformWindow*, int32_t, int32_t) {}
