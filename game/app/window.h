// The game's window as the start-up and the message pump see it.
#pragma once
#include <cstdint>

#include "game/app/config.h"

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
