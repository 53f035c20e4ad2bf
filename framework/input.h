// Per-step keyboard and mouse state and the input event queue, filled by a
// window procedure inside the message pump and read by the program between
// pumps. Key codes are those of platform/keycodes.h (65-90 letters, 0x70 F1,
// 1/2/4 mouse buttons, ...). The game and the launcher share it.
#pragma once
#include <cstdint>

#include "platform/keycodes.h"

struct PlatformWindow;

// ------------------------------------------------------------ events

enum InputEventKind : int32_t {
    INPUT_KEY_DOWN = 1,
    INPUT_KEY_UP = 2,
    INPUT_BUTTON_DOWN = 3,
    INPUT_BUTTON_UP = 4,
    INPUT_MOUSE_MOVE = 5,
    INPUT_WHEEL = 6,
};

// Modifier bits of an event: the keyboard and mouse state when it was
// queued, plus what the message itself said (repeat or double click).
enum InputModifier : int32_t {
    MOD_SHIFT = 0x1,
    MOD_CTRL = 0x2,
    MOD_ALT = 0x4,
    MOD_CAPS_LOCK = 0x8,
    MOD_SCROLL_LOCK = 0x10,
    MOD_NUM_LOCK = 0x20,
    MOD_REPEAT = 0x40,       // key down: auto-repeat
    MOD_DOUBLE_CLICK = 0x40, // button down: second click of a pair
    MOD_LEFT_BUTTON = 0x80,
    MOD_RIGHT_BUTTON = 0x100,
    MOD_MIDDLE_BUTTON = 0x200,
};

struct input_event {
    int32_t kind;      // InputEventKind
    int32_t key;       // key code; buttons 1 left, 2 right, 4 middle; 0 for the wheel
    int32_t modifiers; // InputModifier bits
    int32_t character; // keys: the typed character (UTF-16 unit) or 0
    int32_t wheel;     // wheel: whole notches, positive away from the user
    float x, y;        // client pixels
    input_event* next;
};

// At most this many events wait in the queue; later ones within the same
// step still update the key edges and the mouse state but are not queued.
constexpr int MAX_QUEUED_INPUT_EVENTS = 4096;

// ------------------------------------------------------------ state

// Bit 0: pressed since the last update step; bit 1: released since then.
extern uint8_t key_edges[256];
extern float mouse_x, mouse_y;  // last mouse-move position, client pixels
extern bool mouse_captured;     // a button is down and the mouse is captured
extern bool mouse_in_window;    // recomputed after every message pump
extern int32_t last_key;        // code of the last key or button down this step
extern int32_t last_char;       // its character, 0 if none
extern int32_t wheel_total;     // wheel notches this step

// ------------------------------------------------------------ services

// Remembers the window, reads the pointer position into mouse_x/mouse_y and
// clears the key edges.
void input_init(PlatformWindow* window);
// After every update step and at shutdown: clears the key edges, frees every
// queued event, last_key = last_char = wheel_total = 0.
void input_end_step();
// Tells the queue the size that event positions are clamped to (the back
// buffer, width - 1 and height - 1 at most) and whether the window covers
// the display. Either pointer may be null: no clamping, never full screen.
void input_set_view(const int32_t* width, const int32_t* height, const bool* fullscreen);

// The key is down at this moment (mouse buttons 1, 2, 4 too).
bool key_held(int vk);
// Went down / up since the last update step.
bool key_pressed(int vk);
bool key_released(int vk);

struct MousePosition {
    float x, y;
};
MousePosition mouse_position();
bool pointer_in_window();
// The pointer's position now, in client pixels (not the last event's), and
// moving it there; for steering the view with the mouse.
bool read_cursor_position(float& x, float& y);
void place_cursor(float x, float y);

// False when the queue is empty; otherwise copies the oldest event (all but
// next) into out, takes it off the queue, frees it and returns true.
bool next_input_event(input_event& out);
// After every message pump: whether the pointer is over the window.
void update_mouse_in_window();

// Called by window procedures for each input message. key: the key code, or
// for INPUT_WHEEL the wheel notches. modifier: MOD_REPEAT / MOD_DOUBLE_CLICK
// or 0. x, y: mouse messages: client pixels; the wheel: screen pixels; keys:
// ignored (they take the mouse position).
void input_queue_event(int32_t kind, int32_t key, int32_t scan_code, int32_t modifier,
                       float x, float y);

// The input event a window message stands for, queued as above: keys down
// (with MOD_REPEAT for auto-repeat) and up, system keys alike, pointer moves,
// buttons, double clicks (button down with MOD_DOUBLE_CLICK) and the wheel in
// whole notches of 120 (a partial notch counts as none). False, and nothing
// queued, for any other message. Window procedures handle their own special
// keys (Alt-F4, Alt-Enter) and focus before calling it.
struct WindowMessage;
bool input_queue_message(const WindowMessage& message);

// ------------------------------------------------------------ the window system

// What the queue asks of the window system. The platform's own is used
// unless another is set (tests set one that needs no window).
class InputSystem {
public:
    virtual ~InputSystem() = default;
    virtual bool key_down(int vk) = 0;         // held at this moment
    // Held / on as the message being handled saw it (Shift, Ctrl, Alt,
    // mouse buttons; Caps, Num and Scroll Lock).
    virtual bool message_key_down(int vk) = 0;
    virtual bool key_toggled(int vk) = 0;
    virtual int32_t key_character(int vk, int32_t scan_code) = 0;
    virtual bool cursor_position(float& x, float& y) = 0;      // client pixels
    virtual void set_cursor_position(float x, float y) = 0;    // client pixels
    virtual void screen_to_client(float& x, float& y) = 0;
    virtual void capture_mouse(bool capture) = 0;
    virtual bool pointer_over_window() = 0;    // in the client area, not covered
};
// Null restores the platform's own.
void input_set_system(InputSystem* system);
