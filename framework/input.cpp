// Key edges of the current update step. The window procedure sets them; the
// event queue and mouse tracking come with the window.
#include "framework/input.h"

#include <cstring>

static unsigned char key_edges[256];

void input_init(PlatformWindow*)
{
    memset(key_edges, 0, sizeof key_edges);
}

void input_end_step()
{
    memset(key_edges, 0, sizeof key_edges);
}

void update_mouse_in_window() {}

bool key_held(int) { return false; }

bool key_pressed(int vk)
{
    return vk >= 0 && vk < 256 && (key_edges[vk] & 1);
}

bool key_released(int vk)
{
    return vk >= 0 && vk < 256 && (key_edges[vk] & 2);
}
