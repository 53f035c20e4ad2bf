// The render device: creation, frames, presentation, resizing and the
// back-buffer size. Every other part of the game draws through it.
#pragma once
#include <cstdint>

struct PlatformWindow;

extern int32_t backbuffer_width;
extern int32_t backbuffer_height;

bool init_d3d(PlatformWindow* window, int32_t width, int32_t height);
void close_d3d();
bool resize_d3d(int32_t width, int32_t height, bool fullscreen);
// Draws one frame through the registered scene renderer; true when a frame
// was drawn and must be presented.
bool render_frame(float lag);
void present_frame();
void present_loading_frame();
uint32_t free_video_memory();

// The scene's per-frame drawing, called by render_frame inside the frame.
// The device layer sits below the scene, so the scene registers itself.
void set_frame_renderer(void (*frame_render)(float lag));
