// The window system of this platform (SDL): video start-up, window classes,
// the program's windows and their OpenGL surface, and the message pump that
// turns the window system's events into the window messages a window
// procedure handles. Code above the platform layer holds windows only as the
// opaque PlatformWindow and sees keys only as the codes of keycodes.h.
#pragma once
#include <cstdint>

struct PlatformWindow;

// Starts the video subsystem once. False when no video driver can be used
// (platform_last_error tells why).
bool platform_video_init();
void platform_video_shutdown();

// ------------------------------------------------------------ messages

enum class WindowMessageKind : int32_t {
    create,           // the window was created (sent from inside creation)
    destroy,          // the window is gone; it receives nothing after this
    close,            // the user or the system asks the window to close
    size,             // the client area changed size or was minimised
    activate,         // the window gained or lost the keyboard focus
    paint,            // part of the window must be redrawn
    set_cursor,       // the pointer moved over the window: choose the cursor
    key_down,
    key_up,
    system_key_down,  // a key went down while Alt was held (or F10)
    system_key_up,
    mouse_move,
    button_down,
    button_up,
    double_click,     // second click of a pair (windows whose class asks for it)
    wheel,
};

struct WindowMessage {
    WindowMessageKind kind = WindowMessageKind::paint;
    int32_t key = 0;         // keys: key code; buttons: 1 left, 2 right, 4 middle
    int32_t scan_code = 0;   // keys: the window system's scan code of the key
    bool repeat = false;     // key down: the key was already down (auto-repeat)
    int32_t x = 0, y = 0;    // move, buttons: client pixels; wheel: screen pixels
    int32_t wheel_delta = 0; // wheel: 120 per notch, positive away from the user
    int32_t width = 0, height = 0; // size: the new client size
    bool minimised = false;  // size, activate: the window is minimised
    bool active = false;     // activate: the window has the focus now
    bool in_client = false;  // set-cursor: the pointer is over the client area
};

// Handles one message. What a procedure does not handle it passes on to
// platform_default_window_proc, which closes the window on a close request
// and on Alt-F4, and shows the arrow cursor.
using WindowProc = int64_t (*)(PlatformWindow* window, const WindowMessage& message);
int64_t platform_default_window_proc(PlatformWindow* window, const WindowMessage& message);

// What all windows of one kind share.
struct WindowClass {
    const char* name = nullptr;     // unique among the registered classes
    WindowProc proc = nullptr;
    bool redraw_on_resize = true;   // a size change repaints the whole window
    bool double_clicks = false;     // a quick second click arrives as double_click
    // The windows' icon: square, 0xAARRGGBB pixels, rows from the top; the
    // pixels must outlive the class. None when null.
    const uint32_t* icon_pixels = nullptr;
    int32_t icon_size = 0;
    // The windows are drawn by the program in memory and shown with
    // platform_window_show_pixels; they get no OpenGL surface.
    bool software_pixels = false;
};

// Registers a class (name and flags are copied). False when the video
// subsystem cannot start, the name is empty or taken, or the class table is
// full.
bool platform_register_window_class(const WindowClass& window_class);

// Takes every waiting event without waiting and dispatches the resulting
// messages to the procedures of their windows. True when the quit message
// was posted since the last call (it is reported once).
bool platform_pump_messages();
// Posts the quit message that ends the program's message loop.
void platform_post_quit(int32_t code);

// Takes every waiting event without acting on it; true when one of them asks
// the program to quit. For windows that have no procedure.
bool platform_drain_events();

// ------------------------------------------------------------ windows

// Window styles: what a window looks like and how it behaves.
constexpr uint32_t WINDOW_STYLE_POPUP = 0x80000000u;        // no frame
constexpr uint32_t WINDOW_STYLE_VISIBLE = 0x10000000u;
constexpr uint32_t WINDOW_STYLE_MAXIMISED = 0x01000000u;
constexpr uint32_t WINDOW_STYLE_CLIP_SIBLINGS = 0x04000000u;
constexpr uint32_t WINDOW_STYLE_CAPTION = 0x00C00000u;      // title bar and border
constexpr uint32_t WINDOW_STYLE_SYSTEM_MENU = 0x00080000u;
constexpr uint32_t WINDOW_STYLE_SIZE_BORDER = 0x00040000u;  // resizable
constexpr uint32_t WINDOW_STYLE_MINIMISE_BOX = 0x00020000u;
constexpr uint32_t WINDOW_STYLE_MAXIMISE_BOX = 0x00010000u;
// A framed, resizable application window.
constexpr uint32_t WINDOW_STYLE_OVERLAPPED = WINDOW_STYLE_CAPTION | WINDOW_STYLE_SYSTEM_MENU |
    WINDOW_STYLE_SIZE_BORDER | WINDOW_STYLE_MINIMISE_BOX | WINDOW_STYLE_MAXIMISE_BOX;

// Creates and shows a window whose client area is at (x, y) with the given
// size, ready for an OpenGL 4.5 core context. fullscreen: a frameless window
// covering the display, always on top. maximised: shown maximised. A width
// or height <= 0 takes a default size. class_name: a registered class whose
// procedure receives the window's messages (the create message before this
// returns), or null for a window whose events nobody handles. Null on
// failure (platform_last_error tells why).
PlatformWindow* platform_window_create(const char* class_name, const char* title,
                                       int32_t x, int32_t y, int32_t width, int32_t height,
                                       bool fullscreen, bool maximised);
PlatformWindow* platform_window_create(const char* title, int32_t x, int32_t y,
                                       int32_t width, int32_t height,
                                       bool fullscreen, bool maximised);
void platform_window_destroy(PlatformWindow* window);
void platform_window_client_size(PlatformWindow* window, int32_t& width, int32_t& height);
// The client area in screen coordinates. Windows are placed by their client
// area on this platform: the window manager adds the frame around it.
bool platform_window_client_rect(PlatformWindow* window, int32_t& left, int32_t& top,
                                 int32_t& right, int32_t& bottom);
uint32_t platform_window_style(PlatformWindow* window);
// Gives the window a style and puts its client area at the rectangle. A
// frameless window that covers its display becomes the display's full-screen
// window. topmost: kept above all other windows.
void platform_window_place(PlatformWindow* window, uint32_t style, bool topmost,
                           int32_t left, int32_t top, int32_t right, int32_t bottom);
// Asks for a paint message: the next message pump sends the window one,
// after the messages of the events it takes (several requests, one paint).
void platform_window_invalidate(PlatformWindow* window);
// Copies pixels (0x00RRGGBB, rows top to bottom, pitch bytes apart) to the
// client area of a window of a software_pixels class, with the top-left
// pixel at the client's top-left corner; what does not fit is cut off.
// False when the window cannot take pixels now.
bool platform_window_show_pixels(PlatformWindow* window, const uint32_t* pixels, int32_t pitch,
                                 int32_t width, int32_t height);
// Gives the window the keyboard focus.
void platform_window_focus(PlatformWindow* window);
// The usable desktop area of the first display.
bool platform_work_area(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom);

// ------------------------------------------------------------ keyboard and mouse

// The key (or mouse button, codes 1-6) is down at this moment. The generic
// Shift, Ctrl and Alt codes are down when either key of the pair is.
bool platform_key_down(int vk);
// The same as the message being handled saw it: while the pump is ahead of
// the procedure (several events waiting), Shift, Ctrl, Alt and the mouse
// buttons are reported as they were when that message's event happened.
bool platform_message_key_down(int vk);
// Caps Lock, Num Lock or Scroll Lock was on when the message's event happened.
bool platform_key_toggled(int vk);
// The character the last key-down of this scan code produced with the
// keyboard state of that moment (a UTF-16 unit), or 0.
int32_t platform_key_character(int32_t scan_code);
// The pointer position in the window's client coordinates.
bool platform_cursor_position(PlatformWindow* window, int32_t& x, int32_t& y);
void platform_set_cursor_position(PlatformWindow* window, int32_t x, int32_t y);
void platform_screen_to_client(PlatformWindow* window, int32_t& x, int32_t& y);
// The pointer is inside the window's client area and no other window covers it.
bool platform_pointer_over_window(PlatformWindow* window);
// Keeps mouse events coming to the window while the pointer is outside it.
void platform_capture_mouse(bool capture);
void platform_show_cursor(bool visible);

// The name of the video driver in use, or "".
const char* platform_video_driver();
// The window system's description of its last failure.
const char* platform_last_error();
