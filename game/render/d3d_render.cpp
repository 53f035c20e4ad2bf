// The device and its frames: creation and release, the frame protocol with at
// most two frames in flight, the loading frame, resizing with the release and
// re-creation of what a reset loses, render targets, clears and the capture
// of the last presented frame.
#include <cstring>

#include "framework/log.h"
#include "framework/memory.h"
#include "game/core/config.h"
#include "game/render/buffers.h"
#include "game/render/device.h"
#include "game/render/shaders.h"
#include "game/render/textures.h"
#include "platform/gl/gpu.h"

// Set only by a successful init_d3d and cleared by close_d3d. Every entry point below checks it
// before touching the backend.
bool d3d = false;
int32_t backbuffer_width = 0;
int32_t backbuffer_height = 0;

// Set by the render-state module: cull counter-clockwise, for each frame.
void apply_frame_render_state();

namespace {

// Both are sized to the back buffer, so resize_d3d releases and re-creates them.
GpuTexture* scene_target = nullptr; // A8R8G8B8, back-buffer size
GpuTexture* scene_depth = nullptr;  // D24S8, back-buffer size
// Two fences are used in turn, and frame_query_index flips after each rendered frame, which keeps
// at most two frames in flight.
GpuFence* frame_queries[2] = {};
int32_t frame_query_index = 0;
// Owned here. A returned capture stays valid until the next capture, resize or close, each of
// which calls release_capture.
uint8_t* capture_bits = nullptr;

// A failed reset leaves default-pool resources released; frames are skipped
// until a later resize succeeds.
bool device_broken = false;

void no_frame(float) {}
void cleared_loading_screen()
{
    set_back_buffer_target();
    clear_all(0xFF000000);
}
void no_reset() {}

DeviceHooks hooks = {no_frame, cleared_loading_screen, no_reset};

} // namespace

void device_set_hooks(const DeviceHooks& h)
{
    // Null entries fall back to the defaults, so hooks can be called without null checks.
    hooks.frame_render = h.frame_render ? h.frame_render : no_frame;
    hooks.draw_loading_screen = h.draw_loading_screen ? h.draw_loading_screen : cleared_loading_screen;
    hooks.on_reset = h.on_reset ? h.on_reset : no_reset;
}
const DeviceHooks& device_hooks() { return hooks; }

// ------------------------------------------------------------ scene surfaces and queries

static void release_scene_surfaces()
{
    gpu_texture_release(scene_depth);
    scene_depth = nullptr;
    gpu_texture_release(scene_target);
    scene_target = nullptr;
}

static bool create_scene_surfaces()
{
    // If the depth surface fails, scene_target stays allocated. init_d3d then calls close_d3d to
    // free it; resize_d3d leaves device_broken set.
    scene_target =
        gpu_texture_create(FORMAT_A8R8G8B8, backbuffer_width, backbuffer_height, 1, true);
    if (!scene_target) {
        log_print("FAILED to create scene render target surface (code 0x%08X)", gpu_last_error());
        return false;
    }
    scene_depth =
        gpu_texture_create(GPU_FORMAT_D24S8, backbuffer_width, backbuffer_height, 1, true);
    if (!scene_depth) {
        log_print("FAILED to create scene z-buffer surface (code 0x%08X)", gpu_last_error());
        return false;
    }
    return true;
}

static void create_frame_queries()
{
    // A fence that fails to create stays null, and render_frame then skips the in-flight check for
    // that slot.
    for (GpuFence*& q : frame_queries) {
        q = gpu_fence_create();
        if (q)
            gpu_fence_issue(q); // reads as finished before the first frame
    }
    frame_query_index = 0;
}

static void release_frame_queries()
{
    for (GpuFence*& q : frame_queries) {
        gpu_fence_release(q);
        q = nullptr;
    }
}

// ------------------------------------------------------------ lifecycle

static void log_backend_line(const char* line)
{
    log_print("%s", line);
}

bool init_d3d(PlatformWindow* window, int32_t width, int32_t height)
{
    // Closing first means a repeated init starts from an empty device and empty tables.
    close_d3d();
    GpuCreateInfo info;
    info.log = log_backend_line;
    info.vsync = display_config.vsync;
    info.fullscreen = display_config.fullscreen;
    // In a window the back buffer takes the window's size; in full screen
    // the display's.
    info.width = display_config.fullscreen ? width : 0;
    info.height = display_config.fullscreen ? height : 0;
    if (!gpu_create(window, info))
        return false;
    int32_t dw, dh;
    // In full screen, a requested size that differs from the display's is replaced by the display
    // size. The real back-buffer size is then read back from the backend.
    if (display_config.fullscreen && gpu_display_size(dw, dh) && (dw != width || dh != height))
        gpu_reset(dw, dh, true, display_config.vsync);
    d3d = true;
    device_broken = false;
    gpu_back_buffer_size(backbuffer_width, backbuffer_height);
    if (!create_scene_surfaces()) {
        close_d3d();
        return false;
    }
    create_frame_queries();
    gpu_sampler_defaults();
    set_back_buffer_target();
    log_print("init d3d ok (%dx%d)", backbuffer_width, backbuffer_height);
    return true;
}

void close_d3d()
{
    log_print("close d3d");
    release_capture();
    release_frame_queries();
    release_all_textures();
    release_all_buffers();
    release_all_vertex_declarations();
    release_all_shaders();
    release_scene_surfaces();
    gpu_destroy();
    d3d = false;
    device_broken = false;
    backbuffer_width = backbuffer_height = 0;
}

bool resize_d3d(int32_t width, int32_t height, bool fullscreen)
{
    if (!d3d)
        return false;
    // A width or height of 0 keeps the current value. If size and mode are unchanged and the
    // device is not broken, nothing is done; for example resize_d3d(0, 0, current mode) returns
    // true at once.
    if (width == 0)
        width = backbuffer_width;
    if (height == 0)
        height = backbuffer_height;
    if (width == backbuffer_width && height == backbuffer_height &&
        fullscreen == display_config.fullscreen && !device_broken)
        return true;
    const char* mode = fullscreen ? "fullscreen" : "windowed";
    log_print("=== resizing d3d to %dx%d %s", width, height, mode);

    // Default-pool resources must be released before the reset; static buffers and textures keep
    // their contents through it.
    release_capture();
    release_pool_buffers();
    release_pool_textures();
    release_frame_queries();
    release_scene_surfaces();

    display_config.fullscreen = fullscreen;
    // In full screen the display size wins over the requested width and height.
    if (fullscreen) {
        int32_t dw, dh;
        if (gpu_display_size(dw, dh)) {
            width = dw;
            height = dh;
        }
    }
    if (!gpu_reset(width, height, fullscreen, display_config.vsync)) {
        log_print("Reset failed (code 0x%08X)", gpu_last_error());
        // Because device_broken is set, render_frame skips frames, and the early return above
        // never fires, so any later call retries the reset.
        device_broken = true;
        return false;
    }
    // This is set before re-creation, so if the scene surfaces fail, frames stay skipped and the
    // frame queries stay released.
    device_broken = true; // until everything is back
    backbuffer_width = width;
    backbuffer_height = height;
    recreate_pool_textures();
    recreate_pool_buffers();
    if (!create_scene_surfaces()) {
        log_print("failed to recreate scene RT");
        return false;
    }
    create_frame_queries();
    gpu_sampler_defaults();
    set_back_buffer_target();
    device_broken = false;
    log_print("resized d3d to %dx%d %s", backbuffer_width, backbuffer_height, mode);
    // Called only after a complete re-creation, so the client can rebuild its own default-pool
    // resources.
    hooks.on_reset();
    return true;
}

// ------------------------------------------------------------ frames

bool begin_scene() { return d3d && !device_broken; }

void end_scene() {}

bool render_frame(float lag)
{
    if (!d3d || device_broken)
        return false;
    // Frames alternate fences. For example, frames 0 and 1 use fences 0 and 1, and frame 2 reuses
    // fence 0, drawing only once frame 0's commands have finished.
    GpuFence* q = frame_queries[frame_query_index];
    // The frame drawn two frames ago is still on the GPU: skip, don't wait.
    if (q && !gpu_fence_passed(q))
        return false;
    if (!begin_scene())
        return false;
    apply_frame_render_state();
    hooks.frame_render(lag);
    end_scene();
    // The fence is issued after the drawing, so it passes once this frame's commands are done.
    if (q)
        gpu_fence_issue(q);
    frame_query_index ^= 1;
    return true;
}

void present_frame()
{
    if (d3d)
        gpu_present();
}

void present_loading_frame()
{
    if (!d3d)
        return;
    // If begin_scene refuses, nothing is drawn, but the frame is still presented.
    if (begin_scene()) {
        apply_frame_render_state();
        hooks.draw_loading_screen();
        end_scene();
    }
    present_frame();
}

// ------------------------------------------------------------ targets and clears

void set_scene_target()
{
    if (!d3d)
        return;
    gpu_set_color_target(0, scene_target);
    gpu_set_depth_target(scene_depth);
}

void resolve_scene(Texture* t)
{
    ASSERT(t);
    // Copies the scene colour target into t's texture. Without a device, or when either texture is
    // missing, nothing happens.
    if (d3d && t->texture && scene_target)
        gpu_copy_texture(scene_target, t->texture);
}

void set_render_target(Texture* texture, int32_t index)
{
    if (!d3d || index < 0 || index >= GPU_MAX_TARGETS)
        return;
    gpu_set_color_target(index, texture ? texture->texture : nullptr);
    // Binding a texture at index 0 detaches depth, and depth stays unbound until set_scene_target.
    // Other indices leave depth alone, and a null texture just empties the slot.
    if (index == 0 && texture)
        gpu_set_depth_target(nullptr);
}

void set_back_buffer_target()
{
    if (!d3d)
        return;
    gpu_set_color_target(0, gpu_back_buffer());
    gpu_set_depth_target(nullptr);
}

// Colour and depth are cleared together with stencil; depth is cleared to 1.0, the far plane.
// clear_depth also clears stencil.
void clear_all(uint32_t color) { gpu_clear(true, color, true, 1.0f, true, 0); }
void clear_color(uint32_t color) { gpu_clear(true, color, false, 1.0f, false, 0); }
void clear_depth() { gpu_clear(false, 0, true, 1.0f, true, 0); }

// ------------------------------------------------------------ other

uint32_t free_video_memory()
{
    ASSERT(d3d);
    const uint64_t bytes = gpu_free_video_memory();
    // Values are clamped to 32 bits; for example 6 GiB reports 0xFFFFFFFF.
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(bytes);
}

uint8_t* capture_front_buffer(int32_t& width, int32_t& height, int32_t& pitch)
{
    // Outputs are zeroed first, so every failure path returns null with 0, 0, 0.
    width = height = pitch = 0;
    release_capture();
    if (!d3d)
        return nullptr;
    int32_t display_w, display_h;
    if (!gpu_display_size(display_w, display_h))
        return nullptr;
    int32_t x, y;
    if (!gpu_window_origin(x, y))
        return nullptr;
    // The window's back-buffer area is clipped to the display, and the read starts at the clipped
    // offset inside the presented image.
    CaptureRect r;
    if (!clip_capture_rect(x, y, backbuffer_width, backbuffer_height, display_w, display_h, r))
        return nullptr;
    const int32_t w = r.width, h = r.height;
    capture_bits = static_cast<uint8_t*>(mem_alloc(size_t(w) * size_t(h) * 4));
    if (!capture_bits)
        return nullptr;
    if (!gpu_read_presented(r.image_x, r.image_y, w, h, capture_bits, w * 4)) {
        release_capture();
        return nullptr;
    }
    width = w;
    height = h;
    pitch = w * 4;
    return capture_bits;
}

// Example: a window at x = -100 with width 800 on a 1920-wide display gives left 0, width 700 and
// image_x 100. At x = 1800 it gives width 120. Fully off-screen gives false.
bool clip_capture_rect(int32_t x, int32_t y, int32_t width, int32_t height,
                       int32_t display_width, int32_t display_height, CaptureRect& out)
{
    out = CaptureRect{};
    // 64-bit sums: positions far off the desktop must not wrap.
    int64_t left = x, top = y, w = width, h = height, ix = 0, iy = 0;
    if (left < 0) {
        w += left;
        ix = -left;
        left = 0;
    }
    if (top < 0) {
        h += top;
        iy = -top;
        top = 0;
    }
    if (left + w > display_width)
        w = display_width - left;
    if (top + h > display_height)
        h = display_height - top;
    if (w <= 0 || h <= 0)
        return false;
    out = CaptureRect{int32_t(left), int32_t(top), int32_t(w), int32_t(h), int32_t(ix), int32_t(iy)};
    return true;
}

void release_capture()
{
    if (capture_bits)
        mem_free(capture_bits);
    capture_bits = nullptr;
}
