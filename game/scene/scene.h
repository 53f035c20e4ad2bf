// The scene: what one fixed step and one rendered frame do.
#pragma once

void frame_update(float dt);
void frame_render(float lag);
