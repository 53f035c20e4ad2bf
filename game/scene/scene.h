// The scene: what one fixed step and one rendered frame do.
#pragma once
#include "framework/float4.h"

void frame_update(float dt);
void frame_render(float lag);

// The cursor is hidden over the window while true (the scene steers the view
// with the mouse then).
extern bool hide_cursor;

// Places the camera at p: both the current and the previous position.
void scene_set_viewpoint(const float4& p);
// Row 3 (the position) of the camera's current world matrix.
float4 camera_position();
// Row 2 (the forward axis) of the camera's current view transform.
float4 camera_forward_axis();
