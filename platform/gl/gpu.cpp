// The OpenGL 4.5 core device backend (see gpu.h for what it offers).
//
// Sections: state · errors and formats · device · present and capture ·
// memory · fences · textures and samplers · targets and clears · render
// states · shaders and constants · geometry and draws.
#include "platform/gl/gpu.h"

#include "platform/gl/attribLocations.h"

#include <epoxy/gl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/window_sdl.h"

// ============================================================ state

// The caller's logger from the creation info; null keeps the backend silent.
static void (*log_sink)(const char* line) = nullptr;

// One formatted log line to the caller's logger (cut at 1023 characters).
static void gpu_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void gpu_log(const char* format, ...)
{
    if (!log_sink)
        return;
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log_sink(line);
}

// One texture in the pool. name is 0 while no storage exists; format is a code looked up in
// FORMATS; levels is the allocated mip count. For the two back-buffer objects the name changes at
// every present while the object stays.
struct TextureObj {
    GLuint name = 0;
    uint32_t format = 0;
    int32_t width = 0, height = 0, levels = 0;
    bool render_target = false;
};

// gpu_set_shaders checks stage and drops a shader given for the wrong one.
struct ShaderObj {
    GLuint program = 0; // a separable program holding one stage
    GpuStage stage = GPU_STAGE_VERTEX;
};

// bytes bounds every write, map and indexed draw; mapped refuses writes and a second map until
// gpu_buffer_unmap.
struct BufferObj {
    GLuint name = 0;
    size_t bytes = 0;
    bool mapped = false;
};

// The vertex array's attribute formats are fixed at creation; buffers are attached only at draw
// time by prepare_draw, which compares them against the sent_ fields below.
struct LayoutObj {
    GLuint vao = 0;
    uint32_t stream_mask = 0; // streams the layout reads
    // What this vertex array was last given, so that an unchanged stream is
    // not sent again (0 names: nothing sent yet).
    GLuint sent_buffer[GPU_MAX_STREAMS] = {};
    uint32_t sent_offset[GPU_MAX_STREAMS] = {};
    uint32_t sent_stride[GPU_MAX_STREAMS] = {};
    uint8_t sent_divisor[GPU_MAX_STREAMS] = {};
    GLuint sent_elements = 0;
    // False makes the next prepare_draw send every stream, divisor and the index buffer, whatever
    // the cached values say.
    bool sent_any = false;
};

// sync is null until gpu_fence_issue, and a null sync counts as passed.
struct FenceObj {
    GLsync sync = nullptr;
};

namespace {

// What the caller set for one stream; nothing reaches OpenGL until a draw's prepare_draw.
struct StreamBinding {
    BufferObj* buffer = nullptr;
    uint32_t offset = 0, stride = 0;
};

// The uniform block every shader's prelude declares at binding 2: the
// half-pixel shift of clip positions and the alpha test.
struct BackendBlock {
    float pixel_shift[4];
    float alpha_test[4]; // x: on (1) / off (0), y: reference in 0..1
};

// Uniform binding points; they must match the bindings the shader prelude declares for the vertex
// registers, the pixel registers and BackendBlock.
constexpr GLuint VS_REGISTER_BINDING = 0;
constexpr GLuint PS_REGISTER_BINDING = 1;
constexpr GLuint BACKEND_BINDING = 2;

// The one device. Most gpu_* setters only record state here; apply_targets, apply_render_state,
// upload_constants and prepare_draw send what changed just before a clear or draw.
struct Device {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    // Set at creation for a software renderer; gpu_free_video_memory then skips the sysfs figures
    // and reports system memory.
    bool software = false;

    // Back-buffer images: `back` is drawn, `front` was presented last. The
    // objects (pool slots) stay; their GL names are exchanged at every present.
    TextureObj* back = nullptr;
    TextureObj* front = nullptr;

    // target_fbo holds the current targets; the two blit framebuffers get an attachment only for
    // the length of one blit in gpu_present or gpu_copy_texture.
    GLuint target_fbo = 0, blit_src_fbo = 0, blit_dst_fbo = 0;
    // Pool objects rather than GL names, so apply_targets attaches whatever name each object has
    // at that moment.
    TextureObj* color[GPU_MAX_TARGETS] = {};
    TextureObj* depth = nullptr;
    // Set whenever an attachment or its name may have changed; apply_targets clears it.
    bool targets_dirty = true;
    // Size of target 0, or of the depth target when colour target 0 is empty, used for the
    // viewport and the pixel shift; starting at 1 keeps the divisions in apply_targets finite.
    int32_t target_w = 1, target_h = 1;

    // One sampler per stage, bound to its unit once at creation; later only its parameters change.
    GLuint samplers[GPU_TEXTURE_STAGES] = {};
    // The object each stage shows, so a present can rebind the back-buffer images after their
    // names swap and a released texture can be unbound.
    TextureObj* stage_texture[GPU_TEXTURE_STAGES] = {};

    // The render state as last set; apply_render_state turns it into GL calls.
    GpuRenderState state;

    // The state last sent to OpenGL; `sent_valid` false (after creation)
    // sends everything once.
    bool sent_valid = false;
    bool sent_blend = false, sent_cull = false, sent_depth_test = false, sent_wireframe = false;
    // Bits 0 to 3: red, green, blue, alpha.
    uint32_t sent_color_mask = 0;
    bool sent_depth_write = false;
    // GL name last bound to each texture unit, compared by gpu_bind_texture.
    GLuint sent_stage_name[GPU_TEXTURE_STAGES] = {};
    int8_t sent_filter[GPU_TEXTURE_STAGES] = {};     // -1 unknown, 0 point, 1 linear
    int8_t sent_address[GPU_TEXTURE_STAGES][3] = {}; // -1 unknown, else GpuAddress
    // The vertex array currently bound, shared by the layouts and the fullscreen quad.
    GLuint bound_vao = 0;

    // This frame's state changes and draws; gpu_present copies them to last_frame_counters and
    // starts again from zero.
    GpuCounters frame_counters;
    GpuCounters last_frame_counters;

    GLuint pipeline = 0;
    // Current program stages; a draw needs both.
    ShaderObj* vs = nullptr;
    ShaderObj* ps = nullptr;

    // CPU copies of the constant registers, four floats (16 bytes) each, mirrored into vs_ubo and
    // ps_ubo.
    float vs_regs[GPU_VS_REGISTERS][4] = {};
    float ps_regs[GPU_PS_REGISTERS][4] = {};
    // Half-open dirty ranges [lo, hi); lo at the register count with hi at 0 means nothing to
    // upload.
    int32_t vs_dirty_lo = GPU_VS_REGISTERS, vs_dirty_hi = 0;
    int32_t ps_dirty_lo = GPU_PS_REGISTERS, ps_dirty_hi = 0;
    GLuint vs_ubo = 0, ps_ubo = 0, backend_ubo = 0;
    // CPU copy of the block at BACKEND_BINDING, uploaded when backend_dirty is set.
    BackendBlock backend{};
    bool backend_dirty = true;

    LayoutObj* layout = nullptr;
    // Per-stream buffers set by gpu_set_vertex_stream.
    StreamBinding streams[GPU_MAX_STREAMS];
    BufferObj* index_buffer = nullptr;
    // Instance count for indexed draws; 0 means not instanced.
    int32_t instances = 0;

    // Vertex array and buffer of the quad drawn by gpu_draw_fullscreen_quad.
    GLuint quad_vao = 0, quad_vbo = 0;
};

Device dev;
// True between a successful context creation and gpu_destroy; most entry points return early
// without it.
bool created = false;
// GL error code or GPU_ERROR_* code of the latest failure; gpu_create resets it to 0, and
// successful calls leave it as it is.
uint32_t last_error = 0;
// How many coming texture or buffer creations are to fail on purpose.
int32_t injected_failures = 0;

// ------------------------------------------------------------ object pools

// Every backend object lives in a fixed pool. Callers hold handles, not
// addresses: a handle is (generation << 16) | (slot + 1), so 0 is never
// valid, and each release advances the slot's generation. A handle kept past
// its release therefore no longer matches its slot and is caught (logged,
// treated as null, the call fails with GPU_ERROR_INVALID_OPERATION) instead of
// naming whatever object took the slot later.
template <typename Obj, typename Handle, int N>
class Pool {
public:
    // The slot number plus one must fit in the handle's low 16 bits.
    static_assert(N < 0xFFFF, "slot numbers are 16 bits");
    // Searches round-robin from the slot after the last one handed out, so a slot just released is
    // taken again only after the others; the object is reset to its defaults. Null when all N
    // slots are in use.
    Obj* allocate()
    {
        for (int32_t n = 0; n < N; ++n) {
            const int32_t i = (next_ + n) % N;
            if (!used_[i]) {
                used_[i] = true;
                objs_[i] = Obj{};
                next_ = (i + 1) % N;
                ++live_;
                return &objs_[i];
            }
        }
        return nullptr;
    }
    void release(Obj* obj)
    {
        const int32_t i = index_of(obj);
        // Pointers outside the pool and slots already free are ignored, so a second release of the
        // same object changes nothing.
        if (i < 0 || !used_[i])
            return;
        used_[i] = false;
        --live_;
        // The generation wraps from 65535 to 1, skipping 0: slots start at generation 0, so
        // handles from a slot's first use are never matched again.
        if (++generation_[i] == 0)
            generation_[i] = 1;
    }
    // Every object is gone (the context with it): all handles become stale.
    void release_all()
    {
        for (int32_t i = 0; i < N; ++i)
            if (used_[i])
                release(&objs_[i]);
    }
    // Example: slot 5 at generation 3 gives (3 << 16) | 6 = 0x30006. Null for a pointer outside
    // the pool.
    Handle* handle(const Obj* obj) const
    {
        const int32_t i = index_of(obj);
        if (i < 0)
            return nullptr;
        return reinterpret_cast<Handle*>((uintptr_t(generation_[i]) << 16) | uintptr_t(i + 1));
    }
    Obj* get(const Handle* h, const char* kind);
    template <typename F>
    void for_each(F f)
    {
        for (int32_t i = 0; i < N; ++i)
            if (used_[i])
                f(objs_[i]);
    }
    int32_t live() const { return live_; }
    int32_t capacity() const { return N; }

private:
    // Slot number of a pool pointer, -1 for any other pointer, null included.
    int32_t index_of(const Obj* obj) const
    {
        if (obj < objs_ || obj >= objs_ + N)
            return -1;
        return int32_t(obj - objs_);
    }
    Obj objs_[N] = {};
    uint16_t generation_[N] = {};
    bool used_[N] = {};
    // Where the next search for a free slot starts.
    int32_t next_ = 0;
    int32_t live_ = 0;
};

// Fixed capacities; a full pool makes creation fail with GL_OUT_OF_MEMORY.
constexpr int32_t MAX_GPU_TEXTURES = 2048;
constexpr int32_t MAX_GPU_BUFFERS = 4096;
constexpr int32_t MAX_GPU_SHADERS = 256;
constexpr int32_t MAX_GPU_LAYOUTS = 128;
constexpr int32_t MAX_GPU_FENCES = 64;

Pool<TextureObj, GpuTexture, MAX_GPU_TEXTURES> textures;
Pool<BufferObj, GpuBuffer, MAX_GPU_BUFFERS> buffers;
Pool<ShaderObj, GpuShader, MAX_GPU_SHADERS> shaders;
Pool<LayoutObj, GpuVertexLayout, MAX_GPU_LAYOUTS> layouts;
Pool<FenceObj, GpuFence, MAX_GPU_FENCES> fences;

} // namespace

// Decodes a handle: 0x30006 gives slot 5 and generation 3. A null handle means "none" and returns
// null without logging or touching last_error; any other handle that fails a check is logged and
// records GPU_ERROR_INVALID_OPERATION.
template <typename Obj, typename Handle, int N>
Obj* Pool<Obj, Handle, N>::get(const Handle* h, const char* kind)
{
    if (!h)
        return nullptr;
    const uintptr_t id = reinterpret_cast<uintptr_t>(h);
    const uintptr_t slot = (id & 0xFFFF) - 1;
    const uintptr_t generation = id >> 16;
    // A low half of 0 would make slot wrap to the largest uintptr_t, so it is rejected first.
    // Generation bits beyond 16 never equal a stored uint16_t generation.
    if ((id & 0xFFFF) == 0 || slot >= uintptr_t(N) || !used_[slot] ||
        generation != generation_[slot]) {
        gpu_log("gl: stale or unknown %s handle 0x%08llX", kind, (unsigned long long)id);
        last_error = GPU_ERROR_INVALID_OPERATION;
        return nullptr;
    }
    return &objs_[slot];
}

// ============================================================ errors and formats

uint32_t gpu_last_error() { return last_error; }

const GpuCounters& gpu_frame_counters() { return dev.frame_counters; }
const GpuCounters& gpu_last_frame_counters() { return dev.last_frame_counters; }

// A negative count is taken as 0.
void gpu_inject_creation_failures(int32_t count) { injected_failures = count > 0 ? count : 0; }

// True (and the failure recorded) when a test asked this creation to fail.
static bool injected_failure()
{
    if (injected_failures <= 0)
        return false;
    --injected_failures;
    // The same code a full pool records, so callers go down the same failure path.
    last_error = GL_OUT_OF_MEMORY;
    return true;
}

// Returns false so that callers can write return fail(code).
static bool fail(uint32_t code)
{
    last_error = code;
    return false;
}

// Takes every pending OpenGL error; the first one is the failure code.
static uint32_t take_gl_error()
{
    // Called before an operation to drain stale errors, so the call after it reports only that
    // operation's errors.
    GLenum first = GL_NO_ERROR, e;
    int guard = 0;
    // glGetError runs at most 32 times, so a context that keeps reporting errors cannot hold the
    // loop.
    while ((e = glGetError()) != GL_NO_ERROR && ++guard < 32)
        if (first == GL_NO_ERROR)
            first = e;
    return first;
}

namespace {
// A nonzero block_bytes marks a block-compressed format; format and type describe client-side
// pixel data for uploads and reads and are 0 for compressed ones.
struct FormatInfo {
    uint32_t code;
    GLenum internal, format, type;
    int32_t bytes_per_pixel;  // 0 for block-compressed
    int32_t block_bytes;      // bytes of a 4x4 block
    bool renderable;
};
// X8R8G8B8 shares A8R8G8B8's storage; make_texture_storage makes its alpha read as one. Compressed
// formats cannot be render targets.
const FormatInfo FORMATS[] = {
    {GPU_FORMAT_A8R8G8B8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, 0, true},
    {GPU_FORMAT_X8R8G8B8, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, 0, true},
    {GPU_FORMAT_G16R16, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4, 0, true},
    {GPU_FORMAT_D24S8, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, 0, true},
    {GPU_FORMAT_R16F, GL_R16F, GL_RED, GL_HALF_FLOAT, 2, 0, true},
    {GPU_FORMAT_G16R16F, GL_RG16F, GL_RG, GL_HALF_FLOAT, 4, 0, true},
    {GPU_FORMAT_A16B16G16R16F, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, 0, true},
    {GPU_FORMAT_R32F, GL_R32F, GL_RED, GL_FLOAT, 4, 0, true},
    {GPU_FORMAT_G32R32F, GL_RG32F, GL_RG, GL_FLOAT, 8, 0, true},
    {GPU_FORMAT_A32B32G32R32F, GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, 0, true},
    {GPU_FORMAT_DXT1, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 0, 8, false},
    {GPU_FORMAT_DXT3, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 0, 16, false},
    {GPU_FORMAT_DXT5, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 0, 16, false},
};
} // namespace

// Linear search over the table; null for an unknown code.
static const FormatInfo* find_format(uint32_t code)
{
    for (const FormatInfo& f : FORMATS)
        if (f.code == code)
            return &f;
    return nullptr;
}

bool gpu_format_known(uint32_t format) { return find_format(format) != nullptr; }

bool gpu_format_compressed(uint32_t format)
{
    const FormatInfo* f = find_format(format);
    return f && f->block_bytes;
}

// Bytes per row, where a compressed row is a row of 4x4 blocks: DXT1 at width 10 gives 3 blocks of
// 8, 24 bytes; A8R8G8B8 at width 10 gives 40. 0 for an unknown format or a width below 1.
size_t gpu_row_pitch(uint32_t format, int32_t w)
{
    const FormatInfo* f = find_format(format);
    if (!f || w <= 0)
        return 0;
    if (f->block_bytes)
        return size_t((w + 3) / 4) * f->block_bytes;
    return size_t(w) * f->bytes_per_pixel;
}

// Rows are block rows for compressed formats: DXT5 at 10x6 has 2 block rows of 48 bytes, 96 bytes
// in all.
size_t gpu_level_bytes(uint32_t format, int32_t w, int32_t h)
{
    const FormatInfo* f = find_format(format);
    if (!f || w <= 0 || h <= 0)
        return 0;
    const size_t rows = f->block_bytes ? size_t((h + 3) / 4) : size_t(h);
    return gpu_row_pitch(format, w) * rows;
}

// ============================================================ device

static void release_texture_name(TextureObj& t)
{
    // Name 0 is not deleted; zeroing the name makes a later call do nothing.
    if (t.name)
        glDeleteTextures(1, &t.name);
    t.name = 0;
}

// Immutable storage of t.levels levels; GL_TEXTURE_MAX_LEVEL keeps sampling within them. Pending
// errors are drained first so that only this creation's errors count; on error the name is deleted
// and left 0.
static bool make_texture_storage(TextureObj& t)
{
    const FormatInfo* f = find_format(t.format);
    if (!f)
        return fail(GPU_ERROR_INVALID_VALUE);
    take_gl_error();
    glCreateTextures(GL_TEXTURE_2D, 1, &t.name);
    glTextureStorage2D(t.name, t.levels, f->internal, t.width, t.height);
    glTextureParameteri(t.name, GL_TEXTURE_MAX_LEVEL, t.levels - 1);
    if (t.format == GPU_FORMAT_X8R8G8B8)
        glTextureParameteri(t.name, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    const uint32_t e = take_gl_error();
    if (e != GL_NO_ERROR) {
        release_texture_name(t);
        return fail(e);
    }
    return true;
}

static bool make_back_buffer(int32_t w, int32_t h)
{
    // Both images are rebuilt at the new size; stages and targets hold the objects, not the names,
    // and targets_dirty below makes apply_targets attach the new names.
    release_texture_name(*dev.back);
    release_texture_name(*dev.front);
    for (TextureObj* t : {dev.back, dev.front}) {
        t->format = GPU_FORMAT_A8R8G8B8;
        t->width = w;
        t->height = h;
        t->levels = 1;
        t->render_target = true;
        if (!make_texture_storage(*t))
            return false;
    }
    // A first present before any frame shows black, not garbage.
    const float black[4] = {0, 0, 0, 1};
    glClearTexImage(dev.front->name, 0, GL_RGBA, GL_FLOAT, black);
    glClearTexImage(dev.back->name, 0, GL_RGBA, GL_FLOAT, black);
    dev.targets_dirty = true;
    return true;
}

// Vertical sync where the driver allows it. A refusal is logged once per
// value (it repeats at every resize otherwise) and never fatal.
static void set_swap_interval(bool vsync)
{
    // Per value: logged[0] for vsync off, logged[1] for on, kept across calls.
    static bool logged[2] = {false, false};
    const int interval = vsync ? 1 : 0;
    if (SDL_GL_SetSwapInterval(interval) != 0 && !logged[interval]) {
        logged[interval] = true;
        gpu_log("can't set swap interval %d: %s", interval, SDL_GetError());
    }
}

// OSTRELUND_GL_DEBUG=1 logs every message of the driver's debug output
// (errors, undefined behaviour, performance warnings) while developing.
static void GLAPIENTRY log_gl_message(GLenum, GLenum type, GLuint id, GLenum severity, GLsizei,
                                      const GLchar* message, const void*)
{
    // Notifications and portability notes (pipelines that would not pass
    // OpenGL ES rules) say nothing about this program's correctness.
    if (severity == GL_DEBUG_SEVERITY_NOTIFICATION || type == GL_DEBUG_TYPE_PORTABILITY)
        return;
    gpu_log("gl debug: type 0x%04X id %u: %s", type, id, message ? message : "");
}

static bool debug_output_wanted()
{
    const char* flag = getenv("OSTRELUND_GL_DEBUG");
    // Any value but an empty one or "0" turns it on.
    return flag && *flag && strcmp(flag, "0") != 0;
}

static void enable_debug_output()
{
    if (!debug_output_wanted())
        return;
    glEnable(GL_DEBUG_OUTPUT);
    // Synchronous delivery makes each message arrive inside the GL call that caused it.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(log_gl_message, nullptr);
}

static void create_fixed_objects()
{
    // Objects that live as long as the context.
    glCreateFramebuffers(1, &dev.target_fbo);
    glCreateFramebuffers(1, &dev.blit_src_fbo);
    glCreateFramebuffers(1, &dev.blit_dst_fbo);
    glCreateSamplers(GPU_TEXTURE_STAGES, dev.samplers);
    // New samplers hold OpenGL's defaults, which none of ours match.
    memset(dev.sent_filter, -1, sizeof dev.sent_filter);
    memset(dev.sent_address, -1, sizeof dev.sent_address);
    for (int32_t i = 0; i < GPU_TEXTURE_STAGES; ++i) {
        const float border[4] = {0, 0, 0, 0};
        // Transparent black, what GPU_ADDRESS_BORDER reads outside the texture.
        glSamplerParameterfv(dev.samplers[i], GL_TEXTURE_BORDER_COLOR, border);
        glBindSampler(GLuint(i), dev.samplers[i]);
    }
    // With the caches marked unknown, this sends linear filtering and clamping to every sampler.
    gpu_sampler_defaults();

    glCreateProgramPipelines(1, &dev.pipeline);
    // One program pipeline stays bound; gpu_set_shaders only swaps its stages.
    glBindProgramPipeline(dev.pipeline);

    glCreateBuffers(1, &dev.vs_ubo);
    // Allocated without data, so the full dirty ranges below make the first draw upload every
    // register.
    glNamedBufferData(dev.vs_ubo, sizeof dev.vs_regs, nullptr, GL_DYNAMIC_DRAW);
    glCreateBuffers(1, &dev.ps_ubo);
    glNamedBufferData(dev.ps_ubo, sizeof dev.ps_regs, nullptr, GL_DYNAMIC_DRAW);
    glCreateBuffers(1, &dev.backend_ubo);
    glNamedBufferData(dev.backend_ubo, sizeof(BackendBlock), nullptr, GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, VS_REGISTER_BINDING, dev.vs_ubo);
    glBindBufferBase(GL_UNIFORM_BUFFER, PS_REGISTER_BINDING, dev.ps_ubo);
    glBindBufferBase(GL_UNIFORM_BUFFER, BACKEND_BINDING, dev.backend_ubo);
    dev.vs_dirty_lo = 0;
    dev.vs_dirty_hi = GPU_VS_REGISTERS;
    dev.ps_dirty_lo = 0;
    dev.ps_dirty_hi = GPU_PS_REGISTERS;

    // Four corners in strip order (-1,-1), (-1,1), (1,-1), (1,1) at z 0, three floats (12 bytes)
    // per vertex, read at location 0, which is ATTR_POSITION.
    const float quad[12] = {-1, -1, 0, -1, 1, 0, 1, -1, 0, 1, 1, 0};
    glCreateBuffers(1, &dev.quad_vbo);
    glNamedBufferStorage(dev.quad_vbo, sizeof quad, quad, 0);
    glCreateVertexArrays(1, &dev.quad_vao);
    glEnableVertexArrayAttrib(dev.quad_vao, 0);
    glVertexArrayAttribFormat(dev.quad_vao, 0, 3, GL_FLOAT, GL_FALSE, 0);
    glVertexArrayAttribBinding(dev.quad_vao, 0, 0);
    glVertexArrayVertexBuffer(dev.quad_vao, 0, dev.quad_vbo, 0, 12);

    // Row 0 of every target is its top (clip y = +1) and depth runs 0..1.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    // Tight rows for uploads and reads: an R16F row of width 3 is 6 bytes, which the default
    // 4-byte alignment would pad to 8.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Needs created already set, since gpu_set_render_state returns early otherwise; it also fills
    // the alpha-test fields of the backend block.
    gpu_set_render_state(GpuRenderState{});
    // A colour the vertex declaration does not supply reads as white.
    glVertexAttrib4f(2, 1.0f, 1.0f, 1.0f, 1.0f);
    glVertexAttrib4f(3, 1.0f, 1.0f, 1.0f, 1.0f);
}

// Any previous device is destroyed first, so a second call replaces it and makes all earlier
// handles stale. created is set before the fixed objects are made because the setters they call
// return early otherwise. The back-buffer images come from the texture pool, so gpu_back_buffer
// hands out an ordinary texture handle.
bool gpu_create(PlatformWindow* window, const GpuCreateInfo& info)
{
    gpu_destroy();
    log_sink = info.log;
    last_error = 0;
    if (!window || !window->sdl) {
        gpu_log("gl: no window");
        return fail(GPU_ERROR_INVALID_OPERATION);
    }
    dev.window = window->sdl;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    // The debug context flag is asked for only when debug output is wanted.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, debug_output_wanted() ? SDL_GL_CONTEXT_DEBUG_FLAG : 0);
    dev.context = SDL_GL_CreateContext(dev.window);
    if (!dev.context) {
        gpu_log("gl: can't create an OpenGL 4.5 core context: %s", SDL_GetError());
        // Resetting the whole device clears the window pointer too, so display and window queries
        // report no window after a failed creation.
        dev = Device{};
        return fail(GPU_ERROR_INVALID_OPERATION);
    }
    if (SDL_GL_MakeCurrent(dev.window, dev.context) != 0 || epoxy_gl_version() < 45) {
        gpu_log("gl: OpenGL 4.5 core is not available (version %d)", epoxy_gl_version());
        SDL_GL_DeleteContext(dev.context);
        dev = Device{};
        return fail(GPU_ERROR_INVALID_OPERATION);
    }
    const bool s3tc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // A renderer name containing one of these software rasterizer names marks a software device.
    dev.software = renderer && (strstr(renderer, "llvmpipe") || strstr(renderer, "softpipe") ||
                                strstr(renderer, "swrast"));
    gpu_log("gl: %s, %s%s", renderer ? renderer : "?", version ? version : "?",
              s3tc ? "" : " (no S3TC: compressed textures will fail)");
    created = true;
    enable_debug_output();

    int32_t w = info.width, h = info.height;
    // A non-positive size takes the window's drawable size, at least 1x1.
    if (w <= 0 || h <= 0) {
        int dw = 0, dh = 0;
        SDL_GL_GetDrawableSize(dev.window, &dw, &dh);
        w = dw > 0 ? dw : 1;
        h = dh > 0 ? dh : 1;
    }
    create_fixed_objects();
    dev.back = textures.allocate();
    dev.front = textures.allocate();
    // The error code is kept before gpu_destroy runs so that it can be returned through fail.
    if (!dev.back || !dev.front || !make_back_buffer(w, h)) {
        const uint32_t e = last_error;
        gpu_log("gl: can't create the back buffer %dx%d (code 0x%08X)", w, h, e);
        gpu_destroy();
        return fail(e);
    }
    set_swap_interval(info.vsync);
    // Target 0 starts as the back buffer.
    gpu_set_color_target(0, textures.handle(dev.back));
    return true;
}

// Does nothing when no device exists. GL objects are deleted while the context is still current,
// and only then is the context deleted.
void gpu_destroy()
{
    if (!created)
        return;
    if (dev.back)
        release_texture_name(*dev.back);
    if (dev.front)
        release_texture_name(*dev.front);
    glDeleteFramebuffers(1, &dev.target_fbo);
    glDeleteFramebuffers(1, &dev.blit_src_fbo);
    glDeleteFramebuffers(1, &dev.blit_dst_fbo);
    glDeleteSamplers(GPU_TEXTURE_STAGES, dev.samplers);
    glDeleteProgramPipelines(1, &dev.pipeline);
    glDeleteBuffers(1, &dev.vs_ubo);
    glDeleteBuffers(1, &dev.ps_ubo);
    glDeleteBuffers(1, &dev.backend_ubo);
    glDeleteBuffers(1, &dev.quad_vbo);
    glDeleteVertexArrays(1, &dev.quad_vao);
    SDL_GL_MakeCurrent(dev.window, nullptr);
    SDL_GL_DeleteContext(dev.context);
    dev = Device{};
    created = false;
    // The objects died with the context: every handle still held is stale.
    textures.release_all();
    buffers.release_all();
    shaders.release_all();
    layouts.release_all();
    fences.release_all();
}

bool gpu_ready() { return created; }

const char* gpu_renderer_name()
{
    const GLubyte* s = created ? glGetString(GL_RENDERER) : nullptr;
    return s ? reinterpret_cast<const char*>(s) : "";
}

bool gpu_display_size(int32_t& width, int32_t& height)
{
    width = height = 0;
    if (!dev.window)
        return false;
    // A window whose display cannot be found uses display 0.
    int index = SDL_GetWindowDisplayIndex(dev.window);
    if (index < 0)
        index = 0;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(index, &mode) != 0 || mode.w <= 0 || mode.h <= 0)
        return false;
    width = mode.w;
    height = mode.h;
    return true;
}

// Each side is limited to 1..16384. A failed fullscreen switch is only logged; the back buffer is
// rebuilt regardless. Target 0 keeps the same object, so setting it again with
// gpu_set_color_target is what brings the new size to the viewport.
bool gpu_reset(int32_t width, int32_t height, bool fullscreen, bool vsync)
{
    if (!created)
        return fail(GPU_ERROR_INVALID_OPERATION);
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return fail(GPU_ERROR_INVALID_VALUE);
    // The window follows the mode; asking for the mode it already has
    // changes nothing, so the window layer may have switched it already.
    const Uint32 flags = SDL_GetWindowFlags(dev.window);
    const bool is_full = (flags & SDL_WINDOW_FULLSCREEN) != 0;
    if (fullscreen != is_full &&
        SDL_SetWindowFullscreen(dev.window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0)
        gpu_log("gl: can't switch the window to %s: %s", fullscreen ? "fullscreen" : "windowed",
                  SDL_GetError());
    if (!make_back_buffer(width, height))
        return false;
    set_swap_interval(vsync);
    return true;
}

// Reads the back image directly, so it needs a created device: dev.back is null before gpu_create
// and after gpu_destroy.
void gpu_back_buffer_size(int32_t& width, int32_t& height)
{
    width = dev.back->width;
    height = dev.back->height;
}

GpuTexture* gpu_back_buffer() { return created ? textures.handle(dev.back) : nullptr; }

// ============================================================ present and capture

void gpu_present()
{
    if (!created)
        return;
    // Blits the back image onto the window's framebuffer, stretched to the drawable size: nearest
    // filtering when the sizes match, linear otherwise. A drawable of zero size skips the blit but
    // still swaps.
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(dev.window, &dw, &dh);
    if (dw > 0 && dh > 0) {
        glNamedFramebufferTexture(dev.blit_src_fbo, GL_COLOR_ATTACHMENT0, dev.back->name, 0);
        // Row 0 of the back buffer is the top; the window's row 0 is its
        // bottom, so the blit turns the image over.
        const GLenum filter =
            (dw == dev.back->width && dh == dev.back->height) ? GL_NEAREST : GL_LINEAR;
        // The destination rectangle runs from y = dh down to 0, which turns the image over.
        glBlitNamedFramebuffer(dev.blit_src_fbo, 0, 0, 0, dev.back->width, dev.back->height, 0, dh,
                               dw, 0, GL_COLOR_BUFFER_BIT, filter);
        glNamedFramebufferTexture(dev.blit_src_fbo, GL_COLOR_ATTACHMENT0, 0, 0);
    }
    SDL_GL_SwapWindow(dev.window);
    // After this exchange, front names the image just presented (what gpu_read_presented reads)
    // and back names the older image, which the next frame draws into.
    std::swap(dev.back->name, dev.front->name);
    // A stage showing a back-buffer image must follow its new name.
    for (int32_t i = 0; i < GPU_TEXTURE_STAGES; ++i)
        if (dev.stage_texture[i] == dev.back || dev.stage_texture[i] == dev.front) {
            glBindTextureUnit(GLuint(i), dev.stage_texture[i]->name);
            dev.sent_stage_name[i] = dev.stage_texture[i]->name;
        }
    dev.last_frame_counters = dev.frame_counters;
    dev.frame_counters = GpuCounters{};
    // The framebuffer still has the old name attached, so a colour target set to the back image
    // must be attached again.
    for (TextureObj* c : dev.color)
        if (c == dev.back)
            dev.targets_dirty = true;
}

// Reads from the last presented image, row 0 at the top, as BGRA bytes; pitch is the byte distance
// between output rows and becomes a row length of pitch / 4 pixels. The byte count leaves out the
// last row's padding: pitch 1024, width 200, height 3 gives 1024 * 2 + 800 = 2848.
bool gpu_read_presented(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out,
                        int32_t pitch)
{
    if (!created || !out || width <= 0 || height <= 0 || x < 0 || y < 0 ||
        x + width > dev.front->width || y + height > dev.front->height || pitch < width * 4)
        return fail(GPU_ERROR_INVALID_VALUE);
    take_gl_error();
    glPixelStorei(GL_PACK_ROW_LENGTH, pitch / 4);
    const GLsizei bytes = GLsizei(size_t(pitch) * (height - 1) + size_t(width) * 4);
    glGetTextureSubImage(dev.front->name, 0, x, y, 0, width, height, 1, GL_BGRA, GL_UNSIGNED_BYTE,
                         bytes, out);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    const uint32_t e = take_gl_error();
    return e == GL_NO_ERROR ? true : fail(e);
}

bool gpu_window_origin(int32_t& x, int32_t& y)
{
    x = y = 0;
    if (!dev.window)
        return false;
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(dev.window, &wx, &wy);
    x = wx;
    y = wy;
    return true;
}

// ============================================================ memory

// Available system memory from /proc/meminfo, in bytes (0 when unknown).
static uint64_t system_memory_available()
{
    // The MemAvailable line is in kilobytes; without it the result is 0.
    FILE* f = fopen("/proc/meminfo", "r");
    if (!f)
        return 0;
    char line[256];
    unsigned long long kb = 0;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "MemAvailable: %llu kB", &kb) == 1)
            break;
    fclose(f);
    return uint64_t(kb) * 1024;
}

// Dedicated memory the kernel driver reports free (total minus used), for
// drivers that publish it in sysfs; 0 when none does.
static uint64_t sysfs_vram_free()
{
    // Checks cards 0 to 7 and takes the first whose two files both open and whose total is above
    // its used amount.
    for (int card = 0; card < 8; ++card) {
        char path[128];
        unsigned long long total = 0, used = 0;
        snprintf(path, sizeof path, "/sys/class/drm/card%d/device/mem_info_vram_total", card);
        FILE* f = fopen(path, "r");
        if (!f)
            continue;
        const bool got_total = fscanf(f, "%llu", &total) == 1;
        fclose(f);
        snprintf(path, sizeof path, "/sys/class/drm/card%d/device/mem_info_vram_used", card);
        f = fopen(path, "r");
        if (!f)
            continue;
        const bool got_used = fscanf(f, "%llu", &used) == 1;
        fclose(f);
        if (got_total && got_used && total > used)
            return total - used;
    }
    return 0;
}

// What the driver says is free; without a memory-info extension, the kernel
// driver's free dedicated memory; without that, system memory, which is
// where a software renderer or a shared-memory GPU keeps its textures.
uint64_t gpu_free_video_memory()
{
    // The memory-info extensions report kilobytes; a non-positive answer falls through to the next
    // source. The first value of the ATI query is the total free memory of its texture pool.
    if (!created)
        return 0;
    if (epoxy_has_gl_extension("GL_NVX_gpu_memory_info")) {
        GLint kb = 0;
        glGetIntegerv(GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX, &kb);
        if (kb > 0)
            return uint64_t(kb) * 1024;
    }
    if (epoxy_has_gl_extension("GL_ATI_meminfo")) {
        GLint info[4] = {};
        glGetIntegerv(GL_TEXTURE_FREE_MEMORY_ATI, info);
        if (info[0] > 0)
            return uint64_t(info[0]) * 1024;
    }
    if (!dev.software) {
        const uint64_t vram = sysfs_vram_free();
        if (vram)
            return vram;
    }
    return system_memory_available();
}

// ============================================================ fences

GpuFence* gpu_fence_create()
{
    if (!created) {
        fail(GPU_ERROR_INVALID_OPERATION);
        return nullptr;
    }
    // A new fence holds no sync object, so gpu_fence_passed reports true until it is issued.
    FenceObj* f = fences.allocate();
    if (!f) {
        gpu_log("gl: all %d fences are in use", fences.capacity());
        fail(GL_OUT_OF_MEMORY);
        return nullptr;
    }
    return fences.handle(f);
}

void gpu_fence_release(GpuFence* fence_handle)
{
    FenceObj* fence = fences.get(fence_handle, "fence");
    if (!fence)
        return;
    if (fence->sync && created)
        glDeleteSync(fence->sync);
    fences.release(fence);
}

void gpu_fence_issue(GpuFence* fence_handle)
{
    FenceObj* fence = fences.get(fence_handle, "fence");
    if (!fence || !created)
        return;
    // Issuing again replaces the earlier sync, so the fence tracks only its latest issue.
    if (fence->sync)
        glDeleteSync(fence->sync);
    fence->sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

bool gpu_fence_passed(GpuFence* fence_handle)
{
    FenceObj* fence = fences.get(fence_handle, "fence");
    if (!fence || !fence->sync || !created)
        return true;
    // The zero timeout makes this a poll that never blocks; the flush bit sends the fence on to
    // the GPU so that repeated polls can see it pass. Both signalled results return true.
    const GLenum r = glClientWaitSync(fence->sync, GL_SYNC_FLUSH_COMMANDS_BIT, 0);
    // A failed wait means the sync object is unusable: waiting on it for
    // ever would stop all drawing, so it counts as passed.
    return r != GL_TIMEOUT_EXPIRED;
}

// ============================================================ textures and samplers

static int32_t full_chain_levels(int32_t w, int32_t h)
{
    // Levels down to 1x1, halving each side with a floor of 1: 10x6 goes 10x6, 5x3, 2x1, 1x1, so 4
    // levels.
    int32_t n = 1;
    while (w > 1 || h > 1) {
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
        ++n;
    }
    return n;
}

GpuTexture* gpu_texture_create(uint32_t format, int32_t width, int32_t height, int32_t levels,
                               bool render_target)
{
    if (!created) {
        fail(GPU_ERROR_INVALID_OPERATION);
        return nullptr;
    }
    const FormatInfo* f = find_format(format);
    // Each side is checked against the driver's largest texture size.
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (!f || width <= 0 || height <= 0 || width > max_size || height > max_size || levels < 0 ||
        (render_target && !f->renderable)) {
        fail(GPU_ERROR_INVALID_VALUE);
        return nullptr;
    }
    const int32_t chain = full_chain_levels(width, height);
    // Levels 0 asks for the full chain; more levels than the chain has are refused.
    if (levels == 0)
        levels = chain;
    if (levels > chain) {
        fail(GPU_ERROR_INVALID_VALUE);
        return nullptr;
    }
    // The injected failure comes after validation, so only valid requests are made to fail.
    if (injected_failure())
        return nullptr;
    TextureObj* t = textures.allocate();
    if (!t) {
        gpu_log("gl: all %d textures are in use", textures.capacity());
        fail(GL_OUT_OF_MEMORY);
        return nullptr;
    }
    t->format = format;
    t->width = width;
    t->height = height;
    t->levels = levels;
    t->render_target = render_target;
    if (!make_texture_storage(*t)) {
        textures.release(t);
        return nullptr;
    }
    return textures.handle(t);
}

void gpu_texture_release(GpuTexture* texture_handle)
{
    TextureObj* texture = textures.get(texture_handle, "texture");
    // The back-buffer images belong to the device and are never released this way. The texture is
    // first removed from every stage and target, so no device field keeps pointing at the freed
    // slot.
    if (!texture || texture == dev.back || texture == dev.front)
        return;
    for (int32_t i = 0; i < GPU_TEXTURE_STAGES; ++i)
        if (dev.stage_texture[i] == texture)
            gpu_bind_texture(i, nullptr);
    for (int32_t i = 0; i < GPU_MAX_TARGETS; ++i)
        if (dev.color[i] == texture)
            gpu_set_color_target(i, nullptr);
    if (dev.depth == texture)
        gpu_set_depth_target(nullptr);
    // Without a context the GL name went with it.
    if (created)
        release_texture_name(*texture);
    textures.release(texture);
}

void gpu_texture_info(const GpuTexture* texture_handle, uint32_t& format, int32_t& width,
                      int32_t& height, int32_t& levels)
{
    const TextureObj* texture = textures.get(texture_handle, "texture");
    // Unknown or stale handles give all zeros.
    format = texture ? texture->format : 0;
    width = texture ? texture->width : 0;
    height = texture ? texture->height : 0;
    levels = texture ? texture->levels : 0;
}

// Each level halves each side, flooring and stopping at 1: 10x6 at level 2 is 2x1. An out-of-range
// level gives 0x0, which the callers reject.
static void level_size(const TextureObj* texture, int32_t level, int32_t& width,
                       int32_t& height)
{
    width = height = 0;
    if (!texture || level < 0 || level >= texture->levels)
        return;
    width = texture->width;
    height = texture->height;
    for (int32_t i = 0; i < level; ++i) {
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
    }
}

void gpu_texture_level_size(const GpuTexture* texture_handle, int32_t level, int32_t& width,
                            int32_t& height)
{
    level_size(textures.get(texture_handle, "texture"), level, width, height);
}

bool gpu_texture_write(GpuTexture* texture_handle, int32_t level, const void* data, int32_t pitch)
{
    TextureObj* texture = textures.get(texture_handle, "texture");
    if (!created || !texture || !texture->name || !data)
        return fail(GPU_ERROR_INVALID_OPERATION);
    int32_t w, h;
    level_size(texture, level, w, h);
    const FormatInfo* f = find_format(texture->format);
    const size_t row = gpu_row_pitch(texture->format, w);
    // Writes need a whole level with rows pitch bytes apart (block rows for compressed formats);
    // depth-stencil textures are refused.
    if (w <= 0 || !f || pitch < 0 || size_t(pitch) < row || texture->format == GPU_FORMAT_D24S8)
        return fail(GPU_ERROR_INVALID_VALUE);
    take_gl_error();
    if (f->block_bytes) {
        const size_t rows = size_t((h + 3) / 4);
        std::vector<uint8_t> packed;
        const void* src = data;
        // The compressed upload takes tightly packed block rows, so a wider pitch is repacked:
        // DXT1 at 10x6 with pitch 32 copies 24 of every 32 bytes, 48 bytes in all.
        if (size_t(pitch) != row) {
            packed.resize(row * rows);
            for (size_t r = 0; r < rows; ++r)
                memcpy(packed.data() + r * row, static_cast<const uint8_t*>(data) + r * pitch, row);
            src = packed.data();
        }
        glCompressedTextureSubImage2D(texture->name, level, 0, 0, w, h, f->internal,
                                      GLsizei(row * rows), src);
    } else {
        if (pitch % f->bytes_per_pixel)
            return fail(GPU_ERROR_INVALID_VALUE);
        // The row length is in pixels, hence the division; it is reset afterwards so later uploads
        // are not affected.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch / f->bytes_per_pixel);
        glTextureSubImage2D(texture->name, level, 0, 0, w, h, f->format, f->type, data);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    const uint32_t e = take_gl_error();
    return e == GL_NO_ERROR ? true : fail(e);
}

bool gpu_texture_read(GpuTexture* texture_handle, int32_t level, void* data, int32_t pitch)
{
    TextureObj* texture = textures.get(texture_handle, "texture");
    if (!created || !texture || !texture->name || !data)
        return fail(GPU_ERROR_INVALID_OPERATION);
    int32_t w, h;
    level_size(texture, level, w, h);
    const FormatInfo* f = find_format(texture->format);
    const size_t row = gpu_row_pitch(texture->format, w);
    if (w <= 0 || !f || pitch < 0 || size_t(pitch) < row || texture->format == GPU_FORMAT_D24S8)
        return fail(GPU_ERROR_INVALID_VALUE);
    take_gl_error();
    if (f->block_bytes) {
        const size_t rows = size_t((h + 3) / 4);
        std::vector<uint8_t> packed(row * rows);
        // The compressed level comes back tightly packed and is then spread out to the caller's
        // pitch.
        glGetCompressedTextureImage(texture->name, level, GLsizei(packed.size()), packed.data());
        for (size_t r = 0; r < rows; ++r)
            memcpy(static_cast<uint8_t*>(data) + r * pitch, packed.data() + r * row, row);
    } else {
        if (pitch % f->bytes_per_pixel)
            return fail(GPU_ERROR_INVALID_VALUE);
        glPixelStorei(GL_PACK_ROW_LENGTH, pitch / f->bytes_per_pixel);
        // The last row is counted without padding, matching what OpenGL writes for the given row
        // length.
        const size_t bytes = size_t(pitch) * (h - 1) + row;
        glGetTextureImage(texture->name, level, f->format, f->type, GLsizei(bytes), data);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    }
    const uint32_t e = take_gl_error();
    return e == GL_NO_ERROR ? true : fail(e);
}

// Records the object even when its GL name is unchanged, and sends a bind only when the name
// differs. A stale handle becomes null and unbinds the stage; it is looked up before the created
// test, so it is logged even without a device.
void gpu_bind_texture(int32_t stage, GpuTexture* texture_handle)
{
    TextureObj* texture = textures.get(texture_handle, "texture");
    if (!created || stage < 0 || stage >= GPU_TEXTURE_STAGES)
        return;
    dev.stage_texture[stage] = texture;
    const GLuint name = texture ? texture->name : 0;
    if (dev.sent_stage_name[stage] != name) {
        glBindTextureUnit(GLuint(stage), name);
        dev.sent_stage_name[stage] = name;
        ++dev.frame_counters.texture_binds;
    }
}

// Any mode other than wrap and border clamps to the edge.
static GLenum gl_address(GpuAddress a)
{
    switch (a) {
    case GPU_ADDRESS_WRAP: return GL_REPEAT;
    case GPU_ADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    default: return GL_CLAMP_TO_EDGE;
    }
}

// Linear filtering blends between mip levels as well; point takes the nearest level. A setting
// equal to the cached one is not sent.
void gpu_sampler_filter(int32_t stage, bool linear)
{
    if (!created || stage < 0 || stage >= GPU_TEXTURE_STAGES)
        return;
    if (dev.sent_filter[stage] == int8_t(linear))
        return;
    dev.sent_filter[stage] = int8_t(linear);
    ++dev.frame_counters.sampler_changes;
    const GLuint s = dev.samplers[stage];
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER,
                        linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
}

void gpu_sampler_address(int32_t stage, GpuAddress u, GpuAddress v, GpuAddress w)
{
    if (!created || stage < 0 || stage >= GPU_TEXTURE_STAGES)
        return;
    const GLuint s = dev.samplers[stage];
    const GpuAddress modes[3] = {u, v, w};
    const GLenum params[3] = {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R};
    // Each axis is compared and sent on its own, and each one sent counts as a sampler change.
    for (int32_t i = 0; i < 3; ++i) {
        if (dev.sent_address[stage][i] == int8_t(modes[i]))
            continue;
        dev.sent_address[stage][i] = int8_t(modes[i]);
        ++dev.frame_counters.sampler_changes;
        glSamplerParameteri(s, params[i], GLint(gl_address(modes[i])));
    }
}

void gpu_sampler_defaults()
{
    // Linear filtering and clamping on all three axes, for every stage.
    for (int32_t i = 0; i < GPU_TEXTURE_STAGES; ++i) {
        gpu_sampler_filter(i, true);
        gpu_sampler_address(i, GPU_ADDRESS_CLAMP, GPU_ADDRESS_CLAMP, GPU_ADDRESS_CLAMP);
    }
}

// ============================================================ targets and clears

void gpu_set_color_target(int32_t index, GpuTexture* texture_handle)
{
    // Only records the target; apply_targets attaches it at the next clear or draw. A stale handle
    // empties the slot. Setting target 0 to a texture also sets the target size.
    TextureObj* texture = textures.get(texture_handle, "texture");
    if (!created || index < 0 || index >= GPU_MAX_TARGETS)
        return;
    // The same target again needs nothing, unless target 0 changed its size
    // (the back buffer keeps its object through a resize).
    if (dev.color[index] == texture &&
        (index != 0 || !texture ||
         (dev.target_w == texture->width && dev.target_h == texture->height)))
        return;
    dev.color[index] = texture;
    dev.targets_dirty = true;
    if (index == 0 && texture) {
        dev.target_w = texture->width;
        dev.target_h = texture->height;
    }
}

// Only recorded; when colour target 0 is empty, the depth target's size sets the viewport.
void gpu_set_depth_target(GpuTexture* depth_handle)
{
    TextureObj* depth = textures.get(depth_handle, "texture");
    if (!created)
        return;
    if (dev.depth == depth)
        return;
    dev.depth = depth;
    dev.targets_dirty = true;
}

// Attaches the current targets and sets the viewport and the half-pixel
// shift for target 0's size.
static void apply_targets()
{
    if (!dev.targets_dirty)
        return;
    dev.targets_dirty = false;
    ++dev.frame_counters.target_changes;
    // Every slot is attached again, empty ones with name 0. The draw-buffer list ends at the
    // highest slot in use: colour at 0 and 2 gives attachment 0, GL_NONE, attachment 2 and n = 3;
    // with no colour target one GL_NONE entry is given.
    GLenum draw[GPU_MAX_TARGETS];
    int32_t n = 0;
    for (int32_t i = 0; i < GPU_MAX_TARGETS; ++i) {
        TextureObj* t = dev.color[i];
        glNamedFramebufferTexture(dev.target_fbo, GL_COLOR_ATTACHMENT0 + i, t ? t->name : 0, 0);
        draw[i] = t ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
        if (t)
            n = i + 1;
    }
    glNamedFramebufferDrawBuffers(dev.target_fbo, n ? n : 1, draw);
    glNamedFramebufferTexture(dev.target_fbo, GL_DEPTH_STENCIL_ATTACHMENT,
                              dev.depth ? dev.depth->name : 0, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dev.target_fbo);
    if (!dev.color[0] && dev.depth) {
        dev.target_w = dev.depth->width;
        dev.target_h = dev.depth->height;
    }
    glViewport(0, 0, dev.target_w, dev.target_h);
    // Pixel centres at integer coordinates: clip x = -1 must land on the
    // centre of column 0, not its left edge, so everything moves half a
    // pixel right and down (down is -y in clip space, whose +1 is row 0).
    // Edges then pass exactly through pixel centres, and the tie rule must
    // take the top and left ones. OpenGL's rule with the upper-left origin
    // takes the bottom edge instead, so the vertical move stops 1/128 of a
    // pixel short (two steps of 8-bit sub-pixel precision): centres on a top
    // edge fall inside, those on a bottom edge outside, as wanted.
    dev.backend.pixel_shift[0] = 1.0f / float(dev.target_w);
    dev.backend.pixel_shift[1] = -(1.0f - 1.0f / 64.0f) / float(dev.target_h);
    // The block goes up with the constants before the next draw.
    dev.backend_dirty = true;
}

// Copies the whole of src onto the whole of dst through the blit framebuffers, stretched with
// nearest sampling when the sizes differ. Both attachments are removed afterwards, so the blit
// framebuffers hold no textures between calls.
bool gpu_copy_texture(GpuTexture* src_handle, GpuTexture* dst_handle)
{
    TextureObj* src = textures.get(src_handle, "texture");
    TextureObj* dst = textures.get(dst_handle, "texture");
    if (!created || !src || !dst || !src->name || !dst->name)
        return fail(GPU_ERROR_INVALID_OPERATION);
    take_gl_error();
    glNamedFramebufferTexture(dev.blit_src_fbo, GL_COLOR_ATTACHMENT0, src->name, 0);
    glNamedFramebufferTexture(dev.blit_dst_fbo, GL_COLOR_ATTACHMENT0, dst->name, 0);
    glBlitNamedFramebuffer(dev.blit_src_fbo, dev.blit_dst_fbo, 0, 0, src->width, src->height, 0,
                           0, dst->width, dst->height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glNamedFramebufferTexture(dev.blit_src_fbo, GL_COLOR_ATTACHMENT0, 0, 0);
    glNamedFramebufferTexture(dev.blit_dst_fbo, GL_COLOR_ATTACHMENT0, 0, 0);
    const uint32_t e = take_gl_error();
    return e == GL_NO_ERROR ? true : fail(e);
}

// The cache is consulted only once sent_valid is set, so the first send always happens.
static void send_color_mask(uint32_t m)
{
    if (dev.sent_valid && dev.sent_color_mask == m)
        return;
    glColorMask(m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1);
    dev.sent_color_mask = m;
    ++dev.frame_counters.render_states;
}

static void send_depth_mask(bool on)
{
    if (dev.sent_valid && dev.sent_depth_write == on)
        return;
    glDepthMask(on ? GL_TRUE : GL_FALSE);
    dev.sent_depth_write = on;
    ++dev.frame_counters.render_states;
}

// Puts back the state's masks, which gpu_clear may have switched fully on.
static void apply_write_masks()
{
    send_color_mask(dev.state.color_mask & 0xF);
    send_depth_mask(dev.state.depth_write);
}

// Clears the current targets. glClear obeys the write masks, so colour and depth writes are
// switched on first and recorded in the sent_ cache; the next draw's apply_write_masks restores
// the state's masks. The colour is ARGB with 8 bits each: 0x80FF0000 gives red 1, green 0, blue 0,
// alpha 128/255.
void gpu_clear(bool color, uint32_t argb, bool depth, float z, bool stencil, uint8_t s)
{
    if (!created)
        return;
    apply_targets();
    GLbitfield bits = 0;
    if (color) {
        send_color_mask(0xF);
        glClearColor(float((argb >> 16) & 255) / 255.0f, float((argb >> 8) & 255) / 255.0f,
                     float(argb & 255) / 255.0f, float(argb >> 24) / 255.0f);
        bits |= GL_COLOR_BUFFER_BIT;
    }
    if (depth) {
        send_depth_mask(true);
        glClearDepth(z);
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    if (stencil) {
        glStencilMask(0xFF);
        glClearStencil(s);
        bits |= GL_STENCIL_BUFFER_BIT;
    }
    if (bits)
        glClear(bits);
}

// ============================================================ render states

void gpu_set_render_state(const GpuRenderState& s)
{
    if (!created)
        return;
    dev.state = s;
    // An alpha_ref of 1 or more turns the test on; the reference is clamped to 255 and scaled to
    // 0..1, so 128 gives about 0.502. The backend block is marked dirty only when either value
    // changes.
    const float on = s.alpha_ref >= 1 ? 1.0f : 0.0f;
    const float ref = float(s.alpha_ref > 255 ? 255 : s.alpha_ref) / 255.0f;
    if (dev.backend.alpha_test[0] != on || dev.backend.alpha_test[1] != ref) {
        dev.backend.alpha_test[0] = on;
        dev.backend.alpha_test[1] = ref;
        dev.backend_dirty = true;
    }
}

// Sends the parts of the render state that differ from what OpenGL has, just
// before a draw: a state set and set back between two draws costs nothing.
static void apply_render_state()
{
    const GpuRenderState& s = dev.state;
    GpuCounters& n = dev.frame_counters;
    if (!dev.sent_valid) {
        // Once per context: the parts of each state that never change.
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        // With the upper-left clip origin, windings are judged as seen on
        // the screen with y down: clockwise is the front, counter-clockwise
        // culled.
        glFrontFace(GL_CW);
        glCullFace(GL_BACK);
        glDepthFunc(GL_LEQUAL);
    }
    if (!dev.sent_valid || dev.sent_blend != s.blend) {
        s.blend ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
        dev.sent_blend = s.blend;
        ++n.render_states;
    }
    // Only GPU_CULL_CCW enables culling; every other mode draws both windings.
    const bool cull = s.cull == GPU_CULL_CCW;
    if (!dev.sent_valid || dev.sent_cull != cull) {
        cull ? glEnable(GL_CULL_FACE) : glDisable(GL_CULL_FACE);
        dev.sent_cull = cull;
        ++n.render_states;
    }
    if (!dev.sent_valid || dev.sent_depth_test != s.depth_test) {
        s.depth_test ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
        dev.sent_depth_test = s.depth_test;
        ++n.render_states;
    }
    if (!dev.sent_valid || dev.sent_wireframe != s.wireframe) {
        glPolygonMode(GL_FRONT_AND_BACK, s.wireframe ? GL_LINE : GL_FILL);
        dev.sent_wireframe = s.wireframe;
        ++n.render_states;
    }
    // The first time, the masks are sent regardless of the cache before sent_valid is set;
    // apply_write_masks then finds them current.
    if (!dev.sent_valid) {
        send_color_mask(s.color_mask & 0xF);
        send_depth_mask(s.depth_write);
        dev.sent_valid = true;
    }
    apply_write_masks();
}

// ============================================================ shaders and constants

GpuShader* gpu_shader_create(GpuStage stage, const char* source, size_t length, char* log,
                             size_t log_size)
{
    // The log is emptied first; on a compile or link failure it receives the driver's messages,
    // cut to log_size.
    if (log && log_size)
        log[0] = 0;
    // The length limit keeps the length within a GLint.
    if (!created || !source || length == 0 || length > 0x7FFFFFFF) {
        fail(created ? GPU_ERROR_INVALID_VALUE : GPU_ERROR_INVALID_OPERATION);
        return nullptr;
    }
    const GLenum type = stage == GPU_STAGE_VERTEX ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER;
    // Compiled and linked by hand (not glCreateShaderProgramv) because the
    // source carries its own length and need not be terminated.
    const GLuint sh = glCreateShader(type);
    const GLint len = GLint(length);
    glShaderSource(sh, 1, &source, &len);
    glCompileShader(sh);
    GLint ok = 0;
    glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        if (log && log_size)
            glGetShaderInfoLog(sh, GLsizei(log_size), nullptr, log);
        glDeleteShader(sh);
        fail(GPU_ERROR_INVALID_VALUE);
        return nullptr;
    }
    const GLuint prog = glCreateProgram();
    // Separable, so a vertex program and a fragment program can be combined in the pipeline.
    glProgramParameteri(prog, GL_PROGRAM_SEPARABLE, GL_TRUE);
    glAttachShader(prog, sh);
    glLinkProgram(prog);
    glDetachShader(prog, sh);
    // The linked program keeps the compiled code, so the shader object is detached and deleted at
    // once.
    glDeleteShader(sh);
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (!ok) {
        if (log && log_size)
            glGetProgramInfoLog(prog, GLsizei(log_size), nullptr, log);
        glDeleteProgram(prog);
        fail(GPU_ERROR_INVALID_VALUE);
        return nullptr;
    }
    ShaderObj* s = shaders.allocate();
    if (!s) {
        glDeleteProgram(prog);
        gpu_log("gl: all %d shaders are in use", shaders.capacity());
        fail(GL_OUT_OF_MEMORY);
        return nullptr;
    }
    s->program = prog;
    s->stage = stage;
    return shaders.handle(s);
}

void gpu_shader_release(GpuShader* shader_handle)
{
    ShaderObj* shader = shaders.get(shader_handle, "shader");
    if (!shader)
        return;
    // A shader in use is taken out of the pipeline before its program is deleted; the other stage
    // stays as it is.
    if (dev.vs == shader || dev.ps == shader)
        gpu_set_shaders(dev.vs == shader ? nullptr : shaders.handle(dev.vs),
                        dev.ps == shader ? nullptr : shaders.handle(dev.ps));
    if (created)
        glDeleteProgram(shader->program);
    shaders.release(shader);
}

void gpu_set_shaders(GpuShader* vertex_handle, GpuShader* fragment_handle)
{
    ShaderObj* vertex = shaders.get(vertex_handle, "shader");
    ShaderObj* fragment = shaders.get(fragment_handle, "shader");
    if (!created)
        return;
    // A shader of the wrong stage counts as none, and draws refuse to run until both stages are
    // set.
    if (vertex && vertex->stage != GPU_STAGE_VERTEX)
        vertex = nullptr;
    if (fragment && fragment->stage != GPU_STAGE_FRAGMENT)
        fragment = nullptr;
    // Only changed stages are sent and counted.
    if (vertex != dev.vs) {
        glUseProgramStages(dev.pipeline, GL_VERTEX_SHADER_BIT, vertex ? vertex->program : 0);
        ++dev.frame_counters.shader_changes;
    }
    if (fragment != dev.ps) {
        glUseProgramStages(dev.pipeline, GL_FRAGMENT_SHADER_BIT, fragment ? fragment->program : 0);
        ++dev.frame_counters.shader_changes;
    }
    dev.vs = vertex;
    dev.ps = fragment;
}

// count is in registers of four floats. A first beyond the stage's register count is ignored, and
// a count reaching past the end is cut. No device is needed: values are kept and uploaded at the
// next draw.
void gpu_set_constants(GpuStage stage, int32_t first, const float* data, int32_t count)
{
    if (!data || count <= 0 || first < 0)
        return;
    const int32_t limit = stage == GPU_STAGE_VERTEX ? GPU_VS_REGISTERS : GPU_PS_REGISTERS;
    if (first >= limit)
        return;
    if (count > limit - first)
        count = limit - first;
    float(*regs)[4] = stage == GPU_STAGE_VERTEX ? dev.vs_regs : dev.ps_regs;
    const size_t bytes = sizeof(float) * 4 * size_t(count);
    if (memcmp(regs[first], data, bytes) == 0)
        return; // unchanged registers are not uploaded again
    memcpy(regs[first], data, bytes);
    int32_t& lo = stage == GPU_STAGE_VERTEX ? dev.vs_dirty_lo : dev.ps_dirty_lo;
    int32_t& hi = stage == GPU_STAGE_VERTEX ? dev.vs_dirty_hi : dev.ps_dirty_hi;
    // The dirty range grows to cover the new registers: after registers 4 and 5, then 10, it is
    // [4, 11), and the upload also resends the unchanged 6 to 9.
    if (first < lo)
        lo = first;
    if (first + count > hi)
        hi = first + count;
}

// Uploads each dirty range as one sub-range of its buffer, 16 bytes per register, then marks it
// empty; the backend block always goes whole.
static void upload_constants()
{
    if (dev.vs_dirty_lo < dev.vs_dirty_hi) {
        ++dev.frame_counters.constant_uploads;
        glNamedBufferSubData(dev.vs_ubo, GLintptr(dev.vs_dirty_lo) * 16,
                             GLsizeiptr(dev.vs_dirty_hi - dev.vs_dirty_lo) * 16,
                             dev.vs_regs[dev.vs_dirty_lo]);
        dev.vs_dirty_lo = GPU_VS_REGISTERS;
        dev.vs_dirty_hi = 0;
    }
    if (dev.ps_dirty_lo < dev.ps_dirty_hi) {
        ++dev.frame_counters.constant_uploads;
        glNamedBufferSubData(dev.ps_ubo, GLintptr(dev.ps_dirty_lo) * 16,
                             GLsizeiptr(dev.ps_dirty_hi - dev.ps_dirty_lo) * 16,
                             dev.ps_regs[dev.ps_dirty_lo]);
        dev.ps_dirty_lo = GPU_PS_REGISTERS;
        dev.ps_dirty_hi = 0;
    }
    if (dev.backend_dirty) {
        ++dev.frame_counters.constant_uploads;
        glNamedBufferSubData(dev.backend_ubo, 0, sizeof dev.backend, &dev.backend);
        dev.backend_dirty = false;
    }
}

// ============================================================ geometry and draws

int32_t gpu_attribute_location(uint8_t usage, uint8_t usage_index)
{
    // The same locations the shaders' prelude declares.
    switch (usage) {
    // Position, normal and tangent have two locations each, colour two and texture coordinates
    // eight; any other index gives -1.
    case GPU_USAGE_POSITION:
        return usage_index == 0 ? ATTR_POSITION : usage_index == 1 ? ATTR_POSITION1 : -1;
    case GPU_USAGE_NORMAL:
        return usage_index == 0 ? ATTR_NORMAL : usage_index == 1 ? ATTR_NORMAL1 : -1;
    case GPU_USAGE_COLOR: return usage_index < 2 ? ATTR_COLOR0 + usage_index : -1;
    case GPU_USAGE_TEXCOORD: return usage_index < 8 ? ATTR_TEXCOORD0 + usage_index : -1;
    case GPU_USAGE_TANGENT:
        return usage_index == 0 ? ATTR_TANGENT : usage_index == 1 ? ATTR_TANGENT1 : -1;
    default: return -1;
    }
}

// Builds the vertex array's attribute formats. An element is skipped when its usage has no
// location, its stream is out of range, an earlier element already took its location, or its type
// is unknown. stream_mask records which streams prepare_draw must attach; a count of 0 gives a
// layout that reads nothing.
GpuVertexLayout* gpu_vertex_layout_create(const GpuVertexElement* elements, int32_t count)
{
    if (!created || (count > 0 && !elements) || count < 0) {
        fail(created ? GPU_ERROR_INVALID_VALUE : GPU_ERROR_INVALID_OPERATION);
        return nullptr;
    }
    LayoutObj* l = layouts.allocate();
    if (!l) {
        gpu_log("gl: all %d vertex layouts are in use", layouts.capacity());
        fail(GL_OUT_OF_MEMORY);
        return nullptr;
    }
    glCreateVertexArrays(1, &l->vao);
    uint32_t used_locations = 0;
    for (int32_t i = 0; i < count; ++i) {
        const GpuVertexElement& e = elements[i];
        const int32_t loc = gpu_attribute_location(e.usage, e.usage_index);
        if (loc < 0 || e.stream >= GPU_MAX_STREAMS || (used_locations & (1u << loc)))
            continue; // nothing in any shader reads it
        GLint size = 0;
        GLenum type = GL_FLOAT;
        GLboolean normalized = GL_FALSE;
        switch (e.type) {
        case GPU_ATTR_FLOAT1: size = 1; break;
        case GPU_ATTR_FLOAT2: size = 2; break;
        case GPU_ATTR_FLOAT3: size = 3; break;
        case GPU_ATTR_FLOAT4: size = 4; break;
        // Size GL_BGRA reads four bytes in blue, green, red, alpha order, normalised to 0..1.
        case GPU_ATTR_COLOR: size = GL_BGRA; type = GL_UNSIGNED_BYTE; normalized = GL_TRUE; break;
        // Shorts are not normalised: the shader reads their integer values as floats.
        case GPU_ATTR_SHORT2: size = 2; type = GL_SHORT; break;
        case GPU_ATTR_SHORT4: size = 4; type = GL_SHORT; break;
        default: continue; // an empty element
        }
        glEnableVertexArrayAttrib(l->vao, GLuint(loc));
        glVertexArrayAttribFormat(l->vao, GLuint(loc), size, type, normalized, e.offset);
        glVertexArrayAttribBinding(l->vao, GLuint(loc), e.stream);
        used_locations |= 1u << loc;
        l->stream_mask |= 1u << e.stream;
    }
    return layouts.handle(l);
}

// The device's reference and the cached binding are cleared before the vertex array is deleted.
void gpu_vertex_layout_release(GpuVertexLayout* layout_handle)
{
    LayoutObj* layout = layouts.get(layout_handle, "vertex layout");
    if (!layout)
        return;
    if (dev.layout == layout)
        dev.layout = nullptr;
    if (dev.bound_vao == layout->vao)
        dev.bound_vao = 0; // deleting a bound vertex array unbinds it
    if (created)
        glDeleteVertexArrays(1, &layout->vao);
    layouts.release(layout);
}

void gpu_set_vertex_layout(GpuVertexLayout* layout_handle)
{
    LayoutObj* layout = layouts.get(layout_handle, "vertex layout");
    // No device is needed; a stale handle leaves no layout, and the next draw fails.
    dev.layout = layout;
}

// dynamic only selects the usage hint. The size limit fits a signed 32-bit size.
GpuBuffer* gpu_buffer_create(size_t bytes, bool dynamic)
{
    if (!created || bytes == 0 || bytes > 0x7FFFFFFF) {
        fail(created ? GPU_ERROR_INVALID_VALUE : GPU_ERROR_INVALID_OPERATION);
        return nullptr;
    }
    if (injected_failure())
        return nullptr;
    // Errors are drained so that the check after allocation sees only this one.
    take_gl_error();
    BufferObj* b = buffers.allocate();
    if (!b) {
        gpu_log("gl: all %d buffers are in use", buffers.capacity());
        fail(GL_OUT_OF_MEMORY);
        return nullptr;
    }
    b->bytes = bytes;
    glCreateBuffers(1, &b->name);
    glNamedBufferData(b->name, GLsizeiptr(bytes), nullptr, dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    const uint32_t e = take_gl_error();
    if (e != GL_NO_ERROR) {
        glDeleteBuffers(1, &b->name);
        buffers.release(b);
        fail(e);
        return nullptr;
    }
    return buffers.handle(b);
}

void gpu_buffer_release(GpuBuffer* buffer_handle)
{
    BufferObj* buffer = buffers.get(buffer_handle, "buffer");
    if (!buffer)
        return;
    // Every reference the device holds to the buffer is cleared first.
    for (StreamBinding& s : dev.streams)
        if (s.buffer == buffer)
            s = StreamBinding{};
    if (dev.index_buffer == buffer)
        dev.index_buffer = nullptr;
    // A vertex array that is not bound keeps a deleted buffer attached, and
    // the name may come back for a new buffer: forget what was sent with it.
    layouts.for_each([buffer](LayoutObj& l) {
        for (int32_t s = 0; s < GPU_MAX_STREAMS; ++s)
            if (l.sent_buffer[s] == buffer->name)
                l.sent_any = false;
        if (l.sent_elements == buffer->name)
            l.sent_any = false;
    });
    if (created) {
        // A mapped buffer is unmapped before it is deleted.
        if (buffer->mapped)
            glUnmapNamedBuffer(buffer->name);
        glDeleteBuffers(1, &buffer->name);
    }
    buffers.release(buffer);
}

bool gpu_buffer_write(GpuBuffer* buffer_handle, size_t offset, const void* data, size_t bytes)
{
    BufferObj* buffer = buffers.get(buffer_handle, "buffer");
    // Checking offset before the subtraction keeps bytes - offset from wrapping: a 100-byte buffer
    // with offset 90 and 20 bytes fails since 20 > 10. A mapped buffer cannot be written, and 0
    // bytes succeed without a GL call.
    if (!created || !buffer || !data || buffer->mapped || offset > buffer->bytes ||
        bytes > buffer->bytes - offset)
        return fail(GPU_ERROR_INVALID_VALUE);
    if (bytes)
        glNamedBufferSubData(buffer->name, GLintptr(offset), GLsizeiptr(bytes), data);
    return true;
}

void* gpu_buffer_map(GpuBuffer* buffer_handle, size_t offset, size_t bytes, bool discard)
{
    BufferObj* buffer = buffers.get(buffer_handle, "buffer");
    if (!created || !buffer || buffer->mapped || bytes == 0 || offset > buffer->bytes ||
        bytes > buffer->bytes - offset) {
        fail(GPU_ERROR_INVALID_VALUE);
        return nullptr;
    }
    // Write-only mapping. discard invalidates the whole buffer, not only the range, so nothing
    // outside the written range can be relied on afterwards.
    GLbitfield access = GL_MAP_WRITE_BIT;
    if (discard)
        access |= GL_MAP_INVALIDATE_BUFFER_BIT;
    void* p = glMapNamedBufferRange(buffer->name, GLintptr(offset), GLsizeiptr(bytes), access);
    if (!p) {
        fail(take_gl_error());
        return nullptr;
    }
    // One mapping at a time per buffer, ended by gpu_buffer_unmap.
    buffer->mapped = true;
    return p;
}

bool gpu_buffer_unmap(GpuBuffer* buffer_handle)
{
    BufferObj* buffer = buffers.get(buffer_handle, "buffer");
    if (!created || !buffer || !buffer->mapped)
        return fail(GPU_ERROR_INVALID_OPERATION);
    buffer->mapped = false;
    // False when the contents were lost while mapped; the owner refills.
    return glUnmapNamedBuffer(buffer->name) == GL_TRUE;
}

void gpu_set_vertex_stream(int32_t stream, GpuBuffer* buffer_handle, uint32_t offset, uint32_t stride)
{
    BufferObj* buffer = buffers.get(buffer_handle, "buffer");
    if (stream < 0 || stream >= GPU_MAX_STREAMS)
        return;
    // Recorded only; prepare_draw attaches it at the next draw. A null or stale handle leaves the
    // stream without a buffer.
    dev.streams[stream] = StreamBinding{buffer, offset, stride};
}

void gpu_set_index_buffer(GpuBuffer* buffer_handle)
{
    BufferObj* buffer = buffers.get(buffer_handle, "buffer");
    // Recorded only; a null or stale handle leaves no index buffer, and indexed draws then fail.
    dev.index_buffer = buffer;
}

void gpu_set_instances(int32_t count) { dev.instances = count > 0 ? count : 0; }

// False for an unknown type or a count out of range (GL_POINTS is 0, so the
// mode cannot double as the failure value).
static bool gl_primitive(int32_t primitive, int32_t primitive_count, GLenum& mode,
                         GLsizei& vertices)
{
    vertices = 0;
    mode = GL_POINTS;
    // The limit keeps primitive_count * 3 within 0x30000000, below the int32 range.
    if (primitive_count <= 0 || primitive_count > 0x10000000)
        return false;
    switch (primitive) {
    // A list of n triangles needs 3n vertices and a strip n + 2: 10 triangles give 30 and 12.
    case GPU_POINT_LIST: vertices = primitive_count; mode = GL_POINTS; return true;
    case GPU_TRIANGLE_LIST: vertices = primitive_count * 3; mode = GL_TRIANGLES; return true;
    case GPU_TRIANGLE_STRIP: vertices = primitive_count + 2; mode = GL_TRIANGLE_STRIP; return true;
    default: return false;
    }
}

// A change of vertex array counts as a stream change.
static void bind_vertex_array(GLuint vao)
{
    if (dev.bound_vao == vao)
        return;
    glBindVertexArray(vao);
    dev.bound_vao = vao;
    ++dev.frame_counters.stream_changes;
}

// Everything a draw needs from the state kept so far. False when the draw
// cannot run (no shaders or no vertex layout).
static bool prepare_draw(bool instanced)
{
    // Without both shaders and a layout nothing is sent and the draw fails with
    // GPU_ERROR_INVALID_OPERATION.
    if (!dev.vs || !dev.ps || !dev.layout)
        return fail(GPU_ERROR_INVALID_OPERATION);
    // Targets, render state and constants are sent before the streams.
    apply_targets();
    apply_render_state();
    upload_constants();
    LayoutObj& l = *dev.layout;
    GpuCounters& n = dev.frame_counters;
    for (int32_t s = 0; s < GPU_MAX_STREAMS; ++s) {
        // Streams the layout does not read are neither attached nor counted.
        if (!(l.stream_mask & (1u << s)))
            continue;
        const StreamBinding& b = dev.streams[s];
        const GLuint name = b.buffer ? b.buffer->name : 0;
        if (!l.sent_any || l.sent_buffer[s] != name || l.sent_offset[s] != b.offset ||
            l.sent_stride[s] != b.stride) {
            glVertexArrayVertexBuffer(l.vao, GLuint(s), name, b.offset, GLsizei(b.stride));
            l.sent_buffer[s] = name;
            l.sent_offset[s] = b.offset;
            l.sent_stride[s] = b.stride;
            ++n.stream_changes;
        }
        // When instanced, stream 1 advances once per instance and every other stream once per
        // vertex.
        const uint8_t divisor = (instanced && s == 1) ? 1 : 0;
        if (!l.sent_any || l.sent_divisor[s] != divisor) {
            glVertexArrayBindingDivisor(l.vao, GLuint(s), divisor);
            l.sent_divisor[s] = divisor;
            ++n.stream_changes;
        }
    }
    const GLuint elements = dev.index_buffer ? dev.index_buffer->name : 0;
    if (!l.sent_any || l.sent_elements != elements) {
        glVertexArrayElementBuffer(l.vao, elements);
        l.sent_elements = elements;
        ++n.stream_changes;
    }
    // Set only after all streams, so the first draw with a layout sends everything.
    l.sent_any = true;
    bind_vertex_array(l.vao);
    ++n.draws;
    return true;
}

// Indices are 16-bit, 2 bytes each, from start_index on; base_vertex is added to each. Example:
// start 10 and 4 triangles need 12 indices, (10 + 12) * 2 = 44 bytes of index buffer.
bool gpu_draw_indexed(int32_t primitive, int32_t base_vertex, int32_t start_index,
                      int32_t primitive_count)
{
    GLsizei count = 0;
    GLenum mode;
    if (!created || !gl_primitive(primitive, primitive_count, mode, count) || start_index < 0 ||
        !dev.index_buffer)
        return fail(GPU_ERROR_INVALID_VALUE);
    if ((uint64_t(start_index) + uint64_t(count)) * 2 > dev.index_buffer->bytes)
        return fail(GPU_ERROR_INVALID_VALUE);
    const bool instanced = dev.instances > 0;
    if (!prepare_draw(instanced))
        return false;
    // An instance count of 1 draws like an ordinary indexed draw.
    glDrawElementsInstancedBaseVertex(mode, count, GL_UNSIGNED_SHORT,
                                      reinterpret_cast<const void*>(uintptr_t(start_index) * 2),
                                      instanced ? dev.instances : 1, base_vertex);
    return true;
}

// Never instanced: stream 1 steps once per vertex again.
bool gpu_draw(int32_t primitive, int32_t start_vertex, int32_t primitive_count)
{
    GLsizei count = 0;
    GLenum mode;
    if (!created || !gl_primitive(primitive, primitive_count, mode, count) || start_vertex < 0)
        return fail(GPU_ERROR_INVALID_VALUE);
    if (!prepare_draw(false))
        return false;
    glDrawArrays(mode, start_vertex, count);
    return true;
}

// Needs both shaders but no layout: the quad's own vertex array supplies position at location 0.
// Binding it changes bound_vao, so the next ordinary draw binds its layout again. Failures are
// silent.
void gpu_draw_fullscreen_quad()
{
    if (!created || !dev.vs || !dev.ps)
        return;
    apply_targets();
    apply_render_state();
    upload_constants();
    bind_vertex_array(dev.quad_vao);
    ++dev.frame_counters.draws;
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}
