// The OpenGL 4.5 core device backend: the only code of the project that calls
// OpenGL. It offers the render device layer the semantics that layer was
// designed around, and no more:
//
//  - an off-screen back buffer drawn by every frame and blitted to the window
//    when presented (two images swapped at each present, so the last
//    presented frame can still be read back for a screenshot);
//  - textures in the listed formats, stored with row 0 at the top (texture
//    coordinate v = 0); render targets with depth; whole-level upload and
//    read-back in the formats' memory layouts (A8R8G8B8 as B, G, R, A bytes);
//  - one image orientation everywhere: clip y = +1 is row 0 of the target,
//    depth runs 0..1 (clip control), and every vertex shader applies the
//    backend's half-pixel shift, so a vertex at pixel coordinate (x, y)
//    rasterises as it would with pixel centres at integer coordinates;
//  - fence syncs polled without waiting; one sampler object per stage;
//    one vertex array object per vertex declaration, with a fixed attribute
//    location per (usage, usage index) and instancing divisors;
//  - shader constants as float4 registers set by number (two uniform blocks
//    the backend uploads before a draw when they changed).
//
// What it does not do: multisampling, cube or volume textures, geometry or
// compute stages, more than one window or context, threads.
//
// Failures are returned as a null object or false plus an error code
// (gpu_last_error), never fatal here: the device layer decides.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/gl/formats.h"

struct PlatformWindow;
struct GpuTexture;
struct GpuShader;
struct GpuBuffer;
struct GpuVertexLayout;
struct GpuFence;

// ------------------------------------------------------------ formats

bool gpu_format_known(uint32_t format);
bool gpu_format_compressed(uint32_t format);
// Bytes of one level of w x h pixels, and of one row (of 4x4 blocks for the
// compressed formats) in the memory layout of uploads and read-backs.
size_t gpu_level_bytes(uint32_t format, int32_t w, int32_t h);
size_t gpu_row_pitch(uint32_t format, int32_t w);

// Failure codes are OpenGL's error enums: arguments the backend refuses before
// calling OpenGL report GPU_ERROR_INVALID_VALUE (GL_INVALID_VALUE), calls
// without a context or in the wrong state GPU_ERROR_INVALID_OPERATION.
constexpr uint32_t GPU_ERROR_INVALID_VALUE = 0x0501;
constexpr uint32_t GPU_ERROR_INVALID_OPERATION = 0x0502;
// The code of the last failure (0 when none was recorded).
uint32_t gpu_last_error();

// Fault injection for tests: the next `count` texture and buffer creations
// fail as if the driver were out of memory (code 0x0505).
void gpu_inject_creation_failures(int32_t count);

// ------------------------------------------------------------ counters

// What the backend sent to OpenGL. The backend keeps the state it last sent
// (render states, write masks, texture stages, sampler parameters, shader
// stages, vertex streams and index buffer, targets) and sends only what
// differs, so asking for the same state twice costs nothing; these counters
// show what was really sent.
struct GpuCounters {
    uint32_t draws = 0;            // draw calls, full-screen quads included
    uint32_t render_states = 0;    // blend, cull, depth, write-mask and fill changes
    uint32_t texture_binds = 0;    // texture-stage changes
    uint32_t sampler_changes = 0;  // sampler parameter changes
    uint32_t shader_changes = 0;   // pipeline stage changes
    uint32_t stream_changes = 0;   // vertex-stream, index-buffer and layout changes
    uint32_t target_changes = 0;   // render-target set-ups
    uint32_t constant_uploads = 0; // register-block uploads
};
// Since the last present, and of the frame the last present ended.
const GpuCounters& gpu_frame_counters();
const GpuCounters& gpu_last_frame_counters();

// ------------------------------------------------------------ device

struct GpuCreateInfo {
    int32_t width = 0, height = 0; // back buffer; 0 takes the window's size
    bool vsync = true;
    bool fullscreen = false;
    // Receives the backend's log lines (without a line end): why a creation
    // or reset failed, the renderer in use, driver debug messages. The
    // backend includes nothing above itself, so the caller gives its logger.
    // Null: the backend is silent.
    void (*log)(const char* line) = nullptr;
};

// Creates the OpenGL 4.5 core context on the window, the back buffer and the
// fixed state objects. False (and nothing left behind) on failure; the reason
// is logged.
bool gpu_create(PlatformWindow* window, const GpuCreateInfo& info);
void gpu_destroy();
bool gpu_ready();
// Renderer and version strings, for the log.
const char* gpu_renderer_name();

// Size of the display the window is on (the size a full-screen back buffer
// takes). False when it cannot be read.
bool gpu_display_size(int32_t& width, int32_t& height);
// Puts the window into desktop full screen or back into a window and makes
// the back buffer width x height; the swap interval follows vsync.
bool gpu_reset(int32_t width, int32_t height, bool fullscreen, bool vsync);
void gpu_back_buffer_size(int32_t& width, int32_t& height);

// Blits the back buffer to the window, swaps, and makes the other back-buffer
// image the one the next frame draws into.
void gpu_present();

// Reads the last presented frame: width x height pixels from (x, y) as
// B, G, R, A bytes, row 0 at the top, rows `pitch` bytes apart.
bool gpu_read_presented(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out,
                        int32_t pitch);
// The window's client origin on the desktop.
bool gpu_window_origin(int32_t& x, int32_t& y);

// Bytes of video memory the driver reports free, or an estimate (see the
// implementation); 0 when nothing can be told.
uint64_t gpu_free_video_memory();

// ------------------------------------------------------------ fences

GpuFence* gpu_fence_create();
void gpu_fence_release(GpuFence* fence);
// Places the fence after every command given so far.
void gpu_fence_issue(GpuFence* fence);
// True when the GPU has passed the fence (a fence never issued is passed).
// Never waits; flushes so that the fence is on its way.
bool gpu_fence_passed(GpuFence* fence);

// ------------------------------------------------------------ textures

// levels 0 builds the full chain. render_target: usable as a colour (or,
// for D24S8, depth-stencil) target.
GpuTexture* gpu_texture_create(uint32_t format, int32_t width, int32_t height, int32_t levels,
                               bool render_target);
void gpu_texture_release(GpuTexture* texture);
void gpu_texture_info(const GpuTexture* texture, uint32_t& format, int32_t& width,
                      int32_t& height, int32_t& levels);
// Level size (halved per level, not below 1).
void gpu_texture_level_size(const GpuTexture* texture, int32_t level, int32_t& width,
                            int32_t& height);
// Writes or reads one whole level in the format's memory layout, rows
// `pitch` bytes apart (compressed: rows of blocks).
bool gpu_texture_write(GpuTexture* texture, int32_t level, const void* data, int32_t pitch);
bool gpu_texture_read(GpuTexture* texture, int32_t level, void* data, int32_t pitch);
// The back-buffer image the next frame draws into (the object stays the same
// through presents and resets).
GpuTexture* gpu_back_buffer();
void gpu_bind_texture(int32_t stage, GpuTexture* texture);
constexpr int32_t GPU_TEXTURE_STAGES = 32;

enum GpuAddress : int32_t { GPU_ADDRESS_WRAP = 0, GPU_ADDRESS_CLAMP = 1, GPU_ADDRESS_BORDER = 2 };
void gpu_sampler_filter(int32_t stage, bool linear);
void gpu_sampler_address(int32_t stage, GpuAddress u, GpuAddress v, GpuAddress w);
// Linear filtering and clamping on every stage.
void gpu_sampler_defaults();

// ------------------------------------------------------------ targets

constexpr int32_t GPU_MAX_TARGETS = 4;
// Colour target index (null unbinds). Binding target 0 sets the viewport to
// its size.
void gpu_set_color_target(int32_t index, GpuTexture* texture);
void gpu_set_depth_target(GpuTexture* depth);
// Copies level 0 of src into level 0 of dst, scaled with point filtering.
bool gpu_copy_texture(GpuTexture* src, GpuTexture* dst);
// color is A8R8G8B8. Clears ignore the write masks, as the render states
// only govern drawing.
void gpu_clear(bool color, uint32_t argb, bool depth, float z, bool stencil, uint8_t s);

// ------------------------------------------------------------ render states

enum GpuCull : int32_t { GPU_CULL_NONE, GPU_CULL_CCW };
struct GpuRenderState {
    bool blend = false;         // source alpha, inverse source alpha
    int32_t alpha_ref = 0;      // < 1: no alpha test; else keep alpha >= ref/255
    GpuCull cull = GPU_CULL_CCW;
    bool depth_test = true;
    bool depth_write = true;
    uint32_t color_mask = 0xF;  // bit 0 red, 1 green, 2 blue, 3 alpha
    bool wireframe = false;
};
void gpu_set_render_state(const GpuRenderState& state);

// ------------------------------------------------------------ shaders

enum GpuStage : int32_t { GPU_STAGE_VERTEX, GPU_STAGE_FRAGMENT };
// Compiles one stage from complete GLSL source. Null on failure, with the
// compiler's log written into log (when given).
GpuShader* gpu_shader_create(GpuStage stage, const char* source, size_t length, char* log,
                             size_t log_size);
void gpu_shader_release(GpuShader* shader);
// Selects the stages the next draws use (null for none).
void gpu_set_shaders(GpuShader* vertex, GpuShader* fragment);
constexpr int32_t GPU_VS_REGISTERS = 256;
constexpr int32_t GPU_PS_REGISTERS = 224;
// Float4 registers by number; out-of-range registers are ignored.
void gpu_set_constants(GpuStage stage, int32_t first, const float* data, int32_t count);

// ------------------------------------------------------------ geometry

enum GpuAttribType : uint8_t {
    GPU_ATTR_FLOAT1 = 1, GPU_ATTR_FLOAT2, GPU_ATTR_FLOAT3, GPU_ATTR_FLOAT4,
    GPU_ATTR_COLOR,  // 4 bytes B, G, R, A, normalised
    GPU_ATTR_SHORT2, GPU_ATTR_SHORT4, // signed shorts read as floats
};
enum GpuUsage : uint8_t { GPU_USAGE_POSITION, GPU_USAGE_NORMAL, GPU_USAGE_COLOR,
                          GPU_USAGE_TEXCOORD, GPU_USAGE_TANGENT };
struct GpuVertexElement {
    uint16_t offset;
    uint8_t stream;
    uint8_t type;  // GpuAttribType; anything else is skipped
    uint8_t usage; // GpuUsage
    uint8_t usage_index;
};
constexpr int32_t GPU_MAX_STREAMS = 16;
// The attribute location every shader uses for (usage, index); -1 when the
// pair has none.
int32_t gpu_attribute_location(uint8_t usage, uint8_t usage_index);
GpuVertexLayout* gpu_vertex_layout_create(const GpuVertexElement* elements, int32_t count);
void gpu_vertex_layout_release(GpuVertexLayout* layout);
void gpu_set_vertex_layout(GpuVertexLayout* layout);

GpuBuffer* gpu_buffer_create(size_t bytes, bool dynamic);
void gpu_buffer_release(GpuBuffer* buffer);
bool gpu_buffer_write(GpuBuffer* buffer, size_t offset, const void* data, size_t bytes);
// Maps bytes from offset for writing; discard gives up the whole buffer's
// contents (so the driver need not wait for draws still reading it). Null on
// failure or when the buffer is mapped already.
void* gpu_buffer_map(GpuBuffer* buffer, size_t offset, size_t bytes, bool discard);
bool gpu_buffer_unmap(GpuBuffer* buffer);
void gpu_set_vertex_stream(int32_t stream, GpuBuffer* buffer, uint32_t offset, uint32_t stride);
void gpu_set_index_buffer(GpuBuffer* buffer);
// Instances drawn by the next indexed draws (<= 1: ordinary drawing); stream
// 1 then advances once per instance.
void gpu_set_instances(int32_t count);

enum GpuPrimitive : int32_t { GPU_POINT_LIST = 1, GPU_TRIANGLE_LIST = 4, GPU_TRIANGLE_STRIP = 5 };
// 16-bit indices. False (gpu_last_error set) when the arguments are refused.
// Indices past the bound index buffer are refused.
bool gpu_draw_indexed(int32_t primitive, int32_t base_vertex, int32_t start_index,
                      int32_t primitive_count);
bool gpu_draw(int32_t primitive, int32_t start_vertex, int32_t primitive_count);
// The clip-space quad (-1,-1)..(1,1) as a strip, position only (location 0).
void gpu_draw_fullscreen_quad();
