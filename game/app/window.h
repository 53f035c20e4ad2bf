// The game's window: its class, creation, the window procedure (activation,
// resizing, painting, the cursor, the Alt-Enter switch between window and
// full screen, keys and mouse) and the message pump.
#pragma once
#include <cstdint>

#include "game/app/config.h"
#include "platform/window.h"

struct PlatformWindow;

// False when the window system cannot be used; start-up then ends at once.
bool register_window_class();
// The desktop work area; false when the system cannot tell it.
bool desktop_work_area(IntRect& work);
// Creates and shows the window: borderless full screen, or an overlapped
// window with the given client rectangle (maximised when it has no size).
PlatformWindow* create_main_window(const IntRect& client, bool fullscreen);
void window_client_size(PlatformWindow* window, int32_t& width, int32_t& height);
// Dispatches every waiting message to the window procedure without waiting;
// the quit message sets quit_requested instead.
void pump_window_messages();
// Puts the cursor at a client point of the window.
void set_cursor_client_pos(PlatformWindow* window, int32_t x, int32_t y);

// Forgets the windowed geometry saved by Alt-Enter: the next switch out of
// full screen goes to half the back-buffer size at the top-left corner.
// Creating the main window starts from this state.
void forget_windowed_geometry();

// The window procedure of the game's window class.
int64_t game_window_proc(PlatformWindow* window, const WindowMessage& message);

// Window style a window returns to from full screen before it was ever
// saved: a visible overlapped window that clips its siblings.
constexpr uint32_t INITIAL_WINDOWED_STYLE =
    WINDOW_STYLE_VISIBLE | WINDOW_STYLE_CLIP_SIBLINGS | WINDOW_STYLE_OVERLAPPED;

// What the window procedure asks of the window system and the render
// device. The real one is used unless another is set (tests set one that
// needs neither a window nor a device).
class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    virtual void client_size(PlatformWindow* window, int32_t& width, int32_t& height) = 0;
    // The window's placement rectangle (its client area on the screen).
    virtual IntRect window_rect(PlatformWindow* window) = 0;
    virtual uint32_t window_style(PlatformWindow* window) = 0;
    virtual void place_window(PlatformWindow* window, uint32_t style, bool topmost,
                              const IntRect& rect) = 0;
    virtual void take_focus(PlatformWindow* window) = 0;
    virtual void show_cursor(bool visible) = 0;
    virtual void post_quit(int32_t code) = 0;
    virtual int64_t default_processing(PlatformWindow* window, const WindowMessage& message) = 0;
    // The device's resize: updates display_config.fullscreen and the
    // back-buffer size.
    virtual bool resize_device(int32_t width, int32_t height, bool fullscreen) = 0;
};
// Null restores the real one.
void set_window_system(WindowSystem* system);
