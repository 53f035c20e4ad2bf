// The game's window: class registration, creation and placement, the window
// procedure and the message pump. Input messages go to the shared input
// queue (framework/input); size changes and the Alt-Enter switch go to the
// render device.
#include "game/app/window.h"

#include <cmath>

#include "framework/input.h"
#include "framework/log.h"
#include "game/render/device.h"
#include "game/scene/scene.h"
#include "platform/keycodes.h"
#include "platform/process.h"

// ------------------------------------------------------------ the real window system

namespace {

class PlatformWindowSystem final : public WindowSystem {
public:
    void client_size(PlatformWindow* window, int32_t& width, int32_t& height) override
    {
        platform_window_client_size(window, width, height);
    }
    IntRect window_rect(PlatformWindow* window) override
    {
        IntRect r{0, 0, 0, 0};
        platform_window_client_rect(window, r.left, r.top, r.right, r.bottom);
        return r;
    }
    uint32_t window_style(PlatformWindow* window) override { return platform_window_style(window); }
    void place_window(PlatformWindow* window, uint32_t style, bool topmost,
                      const IntRect& rect) override
    {
        platform_window_place(window, style, topmost, rect.left, rect.top, rect.right, rect.bottom);
    }
    void take_focus(PlatformWindow* window) override { platform_window_focus(window); }
    void show_cursor(bool visible) override { platform_show_cursor(visible); }
    void post_quit(int32_t code) override { platform_post_quit(code); }
    int64_t default_processing(PlatformWindow* window, const WindowMessage& message) override
    {
        return platform_default_window_proc(window, message);
    }
    bool resize_device(int32_t width, int32_t height, bool fullscreen) override
    {
        return resize_d3d(width, height, fullscreen);
    }
};

PlatformWindowSystem platform_window_system;

} // namespace

static WindowSystem* window_system = &platform_window_system;

void set_window_system(WindowSystem* system)
{
    window_system = system ? system : &platform_window_system;
}

// ------------------------------------------------------------ window and full screen

// The windowed geometry to return to from full screen, kept for the whole
// run: client size (0 until first saved), placement rectangle (empty until
// first saved) and style.
static int32_t saved_client_width = 0;
static int32_t saved_client_height = 0;
static IntRect saved_window_rect = {0, 0, 0, 0};
static uint32_t saved_window_style = INITIAL_WINDOWED_STYLE;

void forget_windowed_geometry()
{
    saved_client_width = saved_client_height = 0;
    saved_window_rect = {0, 0, 0, 0};
    saved_window_style = INITIAL_WINDOWED_STYLE;
}

// Alt-Enter: from a window to full screen at the display's size, or back to
// the saved window. In a run that started in full screen there is no saved
// window yet: it becomes half the back-buffer size at the top-left corner.
static void toggle_fullscreen(PlatformWindow* window)
{
    WindowSystem& system = *window_system;
    int32_t width = 0, height = 0;
    if (display_config.fullscreen) {
        width = saved_client_width;
        height = saved_client_height;
        if (width == 0 || height == 0) {
            width = backbuffer_width / 2;
            height = backbuffer_height / 2;
        }
    } else {
        system.client_size(window, saved_client_width, saved_client_height);
        saved_window_rect = system.window_rect(window);
        saved_window_style = system.window_style(window);
    }

    // The device switches the mode and sets display_config.fullscreen and
    // the back-buffer size.
    system.resize_device(width, height, !display_config.fullscreen);

    const bool fullscreen = display_config.fullscreen;
    uint32_t style;
    IntRect rect;
    if (fullscreen) {
        style = WINDOW_STYLE_VISIBLE | WINDOW_STYLE_POPUP;
        rect = {0, 0, backbuffer_width, backbuffer_height};
    } else {
        style = saved_window_style;
        rect = saved_window_rect;
        if (rect.left == rect.right)
            rect = {0, 0, backbuffer_width, backbuffer_height};
    }
    system.place_window(window, style, fullscreen, rect);
}

// ------------------------------------------------------------ window procedure

int64_t game_window_proc(PlatformWindow* window, const WindowMessage& message)
{
    WindowSystem& system = *window_system;
    switch (message.kind) {
    case WindowMessageKind::create:
        return 0;

    case WindowMessageKind::destroy:
        window_active = false;
        system.post_quit(0);
        return 0;

    case WindowMessageKind::size:
        if (!message.minimised && !display_config.fullscreen) {
            int32_t width = 0, height = 0;
            system.client_size(window, width, height);
            system.resize_device(width, height, false);
        }
        return 0;

    case WindowMessageKind::activate:
        window_active = message.active && !message.minimised;
        return 0;

    case WindowMessageKind::paint:
        // Frames are presented by the main loop; nothing to draw here.
        return 0;

    case WindowMessageKind::set_cursor: {
        // The scene hides the cursor while it steers the view with the mouse.
        const bool hide = window_active && (message.in_client || display_config.fullscreen) &&
                          hide_cursor;
        system.show_cursor(!hide);
        return 0;
    }

    case WindowMessageKind::system_key_down:
        if (message.key == VK_F4)
            return system.default_processing(window, message); // Alt-F4 closes
        if (message.key == VK_RETURN) {
            // Holding the keys must not flip the mode back and forth.
            if (!message.repeat)
                toggle_fullscreen(window);
            return 0;
        }
        input_queue_message(message);
        return 0;

    case WindowMessageKind::button_down:
        system.take_focus(window);
        input_queue_message(message);
        return 0;

    default:
        // Keys, pointer moves, buttons, double clicks and the wheel go to
        // the input queue; everything else to the default processing.
        if (input_queue_message(message))
            return 0;
        return system.default_processing(window, message);
    }
}

// ------------------------------------------------------------ class, creation, pump

// The program's icon, drawn here rather than shipped: a sun over hills and
// water, in the colours of the landscape.
constexpr int ICON_SIZE = 32;

static const uint32_t* program_icon()
{
    static uint32_t pixels[ICON_SIZE * ICON_SIZE];
    auto mix = [](uint32_t a, uint32_t b, float t) {
        uint32_t out = 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
            const float ca = float((a >> shift) & 0xFF), cb = float((b >> shift) & 0xFF);
            out |= uint32_t(ca + (cb - ca) * t + 0.5f) << shift;
        }
        return out;
    };
    for (int y = 0; y < ICON_SIZE; y++) {
        for (int x = 0; x < ICON_SIZE; x++) {
            const float fx = float(x), fy = float(y);
            const float ground = 19.0f + 3.5f * std::sin(fx * 0.33f) + 1.5f * std::sin(fx * 0.9f + 1.0f);
            const float sun_dx = fx - 22.0f, sun_dy = fy - 8.0f;
            uint32_t c;
            if (fy >= 26.0f && fy >= ground)
                c = mix(0xFF2F6FA8u, 0xFF1B3F66u, (fy - 26.0f) / 6.0f); // water
            else if (fy >= ground)
                c = mix(0xFF5E8F3Au, 0xFF6B5235u, (fy - ground) / 8.0f); // grass to rock
            else if (sun_dx * sun_dx + sun_dy * sun_dy <= 16.0f)
                c = 0xFFFFE7A0u; // sun
            else
                c = mix(0xFF2A4F8Cu, 0xFFE8B98Au, fy / 24.0f); // sky down to the horizon
            pixels[y * ICON_SIZE + x] = c;
        }
    }
    return pixels;
}

bool register_window_class()
{
    platform_install_quit_signals();
    if (!platform_video_init()) {
        log_print("can't start video: %s", platform_last_error());
        return false;
    }
    log_print("video driver: '%s'", platform_video_driver());
    WindowClass window_class;
    window_class.name = WINDOW_CLASS_NAME;
    window_class.proc = game_window_proc;
    window_class.redraw_on_resize = true;
    window_class.double_clicks = false;
    window_class.icon_pixels = program_icon();
    window_class.icon_size = ICON_SIZE;
    if (!platform_register_window_class(window_class)) {
        log_print("can't register window class: %s", platform_last_error());
        return false;
    }
    return true;
}

bool desktop_work_area(IntRect& work)
{
    return platform_work_area(work.left, work.top, work.right, work.bottom);
}

PlatformWindow* create_main_window(const IntRect& client, bool fullscreen)
{
    const int32_t w = client.right - client.left, h = client.bottom - client.top;
    PlatformWindow* window =
        platform_window_create(WINDOW_CLASS_NAME, WINDOW_TITLE, client.left, client.top, w, h,
                               fullscreen, w <= 0 || h <= 0);
    if (!window)
        fatal_error("can't create window: %s", platform_last_error());
    forget_windowed_geometry();
    // Input positions are clamped to the back buffer, and in full screen the
    // pointer always counts as over the window.
    input_set_view(&backbuffer_width, &backbuffer_height, &display_config.fullscreen);
    return window;
}

void window_client_size(PlatformWindow* window, int32_t& width, int32_t& height)
{
    platform_window_client_size(window, width, height);
}

void pump_window_messages()
{
    if (platform_pump_messages())
        quit_requested = true;
    // SIGINT and SIGTERM end the run in the same order as closing the window.
    if (platform_quit_signalled())
        quit_requested = true;
}

void set_cursor_client_pos(PlatformWindow* window, int32_t x, int32_t y)
{
    platform_set_cursor_position(window, x, y);
}
