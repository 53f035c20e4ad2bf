// The render device: creation, frames and the frame-in-flight limit, the
// loading frame, resizing and the full-screen switch with the release and
// re-creation of what a reset loses, render targets, clears, render states,
// the camera transforms, the free-video-memory readout and the capture of the
// last presented frame. Every other part of the game draws through this
// layer (with textures.h, shaders.h and buffers.h); none calls OpenGL.
#pragma once
#include <cstdint>

struct PlatformWindow;
struct Texture;

// True while a device exists.
extern bool d3d;
// Size of the back buffer and of every screen-sized resource, in pixels.
extern int32_t backbuffer_width;
extern int32_t backbuffer_height;

// ------------------------------------------------------------ lifecycle and frames

// Creates the device for the window (width, height: the back buffer in a
// window; 0 takes the window's size; in full screen the display's size).
bool init_d3d(PlatformWindow* window, int32_t width, int32_t height);
// Releases everything the device layer holds. Safe without a device and
// more than once.
void close_d3d();
// New back-buffer size (0 keeps the current one) and/or mode. True when the
// device is ready afterwards.
bool resize_d3d(int32_t width, int32_t height, bool fullscreen);
// Draws one frame through the registered scene renderer; true when a frame
// was drawn and must be presented. With two frames still in flight on the
// GPU no frame is started (false): the frame is skipped, not waited for.
bool render_frame(float lag);
void present_frame();
// Draws and presents one frame of the loading screen at once.
void present_loading_frame();
// Scene brackets for GPU work outside render_frame.
bool begin_scene();
void end_scene();

// The device layer's calls up into the scene, filled in by the program at
// start-up. Null entries get do-nothing defaults (a loading frame without a
// renderer is cleared to black).
struct DeviceHooks {
    // The scene's per-frame drawing, called by render_frame inside the frame.
    void (*frame_render)(float lag);
    // The loading screen's drawing (target, clear, text), called by
    // present_loading_frame.
    void (*draw_loading_screen)();
    // Run after every successful resize, for the scene's own re-creation work.
    void (*on_reset)();
};
void device_set_hooks(const DeviceHooks& hooks);
const DeviceHooks& device_hooks();

// ------------------------------------------------------------ targets and clears

void set_scene_target();
// Copies the scene target into level 0 of a render-target texture.
void resolve_scene(Texture* texture);
// Level 0 of the texture as colour target index (0-3); null unbinds. A
// texture at index 0 unbinds the depth buffer as well.
void set_render_target(Texture* texture, int32_t index);
void set_back_buffer_target();
// color: A8R8G8B8. Depth clears to 1.0, stencil to 0.
void clear_all(uint32_t color);
void clear_color(uint32_t color);
void clear_depth();

// ------------------------------------------------------------ render states

void blend_off();
void blend_alpha();
// ref < 1: no alpha test; else pixels with alpha >= ref (0..255) pass.
// Shaders that may be drawn with the test call gpu_alpha_test (prelude).
void set_alpha_test(int32_t ref);
void set_culling(bool on);
void set_depth_test(bool on);
void set_depth_write(bool on);
// bit 0 red, 1 green, 2 blue, 3 alpha
void set_color_write_mask(uint32_t mask);
void set_wireframe(bool on);

// ------------------------------------------------------------ transforms

// Row-vector convention: a point is a row vector multiplied on the left.
struct Matrix44 {
    float m[4][4];
};
Matrix44 matrix_multiply(const Matrix44& a, const Matrix44& b);
void set_view_matrix(const Matrix44& m);
// Left-handed perspective with depth 0..1; fov_y in radians.
void set_projection(float fov_y, float aspect, float z_near, float z_far);
const Matrix44& get_projection_matrix();
// view x projection
void get_view_projection(Matrix44& out);

// ------------------------------------------------------------ counters

// What the device sent to the GPU driver. States, textures, samplers,
// streams and shaders that are set again unchanged are not sent again; the
// counts show what really went out. For the overlay and for tests.
struct RenderCounters {
    uint32_t draws;
    uint32_t render_states;
    uint32_t texture_binds;
    uint32_t sampler_changes;
    uint32_t shader_changes;
    uint32_t stream_changes;
    uint32_t target_changes;
    uint32_t constant_uploads;
};
// Since the last present, and of the frame the last present ended.
RenderCounters frame_counters();
RenderCounters last_frame_counters();

// ------------------------------------------------------------ other

// Bytes of texture memory available, as the driver tells it or estimates it
// (see the backend); saturates at 4 GiB - 1.
uint32_t free_video_memory();
// The visible part of the last presented frame as B, G, R, A bytes, row 0
// at the top: width, height and the row pitch in bytes are reported. Null
// when nothing of the window is on the display. Valid until release_capture
// or the next capture.
uint8_t* capture_front_buffer(int32_t& width, int32_t& height, int32_t& pitch);
void release_capture();

// The part of a width x height window at (x, y) on the desktop that lies on a
// display of display_width x display_height at (0, 0): its place on the
// display, its size, and where it starts inside the window's image. False
// when nothing of the window is visible.
struct CaptureRect {
    int32_t x, y;          // on the display
    int32_t width, height;
    int32_t image_x, image_y; // in the window's image
};
bool clip_capture_rect(int32_t x, int32_t y, int32_t width, int32_t height,
                       int32_t display_width, int32_t display_height, CaptureRect& out);
