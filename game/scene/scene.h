// The scene: what one fixed step and one rendered frame do.
#pragma once

void frame_update(float dt);
void frame_render(float lag);

// The cursor is hidden over the window while true (the scene steers the view
// with the mouse then).
extern bool hide_cursor;
