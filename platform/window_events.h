// Translation of SDL events into window messages, and SDL scan codes into
// key codes. Platform-internal; pure functions, so they can be checked with
// made-up events and no video driver.
#pragma once
#include <SDL.h>

#include "platform/window.h"

// What the translation needs to know about the window and the moment.
struct EventContext {
    int32_t window_x = 0, window_y = 0;     // client origin on the screen
    int32_t client_width = 0, client_height = 0;
    bool minimised = false;
    bool focused = false;
    bool double_clicks = false;             // the window's class wants them
    bool num_lock = true;
};

constexpr int MAX_MESSAGES_PER_EVENT = 3;

// Fills out with the messages one event means for its window, in the order a
// procedure should see them; returns their count (0 for events that mean
// nothing to a window procedure).
int translate_event(const SDL_Event& event, const EventContext& context,
                    WindowMessage out[MAX_MESSAGES_PER_EVENT]);

// The key code of a scan code (0 for keys without one). Keypad digits and
// the keypad full stop give navigation keys while Num Lock is off.
int key_code_of(int scan_code, bool num_lock);

// The scan code of a key event as a plain number: a damaged event may hold a
// value that is no SDL_Scancode at all.
int scan_code_of(const SDL_Keysym& keysym);

// The character a key produces when no text event says so: control keys,
// and letters under Shift, Caps Lock and Ctrl. 0 when unknown.
int32_t fallback_character(SDL_Keycode key, uint16_t modifiers);

// The first character of UTF-8 text as a UTF-16 unit: 0 for empty or
// malformed text and for characters outside the basic plane.
int32_t first_utf16_unit(const char* text, size_t capacity);
