// Per-step keyboard and mouse state and the input event queue, filled by the
// window procedure inside the message pump. Key codes are virtual-key codes
// (65-90 letters, 0x70 F1, 1/2/4 mouse buttons, ...).
#pragma once

struct PlatformWindow;

void input_init(PlatformWindow* window);
// After every update step and at shutdown: clears the key edges and the queue.
void input_end_step();
void update_mouse_in_window();

bool key_held(int vk);
bool key_pressed(int vk);
bool key_released(int vk);
