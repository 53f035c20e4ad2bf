// Vertex and index buffer tables, their reset steps, instancing and draws.
#include "framework/log.h"
#include "game/render/buffers.h"
#include "game/render/device.h"
#include "platform/gl/gpu.h"

// Two tables of the same size; a slot is in use while occupied is set, including after a reset has
// released its handle.
static VertexBuffer vertex_buffers[MAX_BUFFERS];
static IndexBuffer index_buffers[MAX_BUFFERS];

// Vertex and index tables share their rules; Slot is VertexBuffer or IndexBuffer.
template <typename Slot>
static Slot* create_buffer(Slot* table, int32_t bytes, int32_t flags, const char* kind)
{
    // Requires the device handle d3d to be non-null.
    ASSERT(d3d);
    Slot* s = table;
    while (s < table + MAX_BUFFERS && s->occupied)
        ++s;
    if (s == table + MAX_BUFFERS) {
        log_print("reached MAX_BUFFERS for %s", kind);
        return nullptr;
    }
    *s = Slot{};
    s->size = bytes;
    s->flags = flags;
    // Buffers without BUFFER_STATIC are created dynamic. A size of zero or less creates nothing
    // and is logged as an invalid value.
    s->buffer = bytes > 0 ? gpu_buffer_create(size_t(bytes), !(flags & BUFFER_STATIC)) : nullptr;
    if (!s->buffer) {
        log_print("error creating %s (code 0x%08X)", kind,
                  bytes > 0 ? gpu_last_error() : GPU_ERROR_INVALID_VALUE);
        *s = Slot{};
        return nullptr;
    }
    s->occupied = true;
    return s;
}

template <typename Slot>
static void release_buffer(Slot* s)
{
    if (!s)
        return;
    gpu_buffer_release(s->buffer);
    *s = Slot{};
}

template <typename Slot>
static void* lock_buffer(Slot* s, int32_t offset, int32_t size)
{
    // A slot that is already locked is refused until unlock_buffer, and negative ranges are
    // refused.
    if (!s || !s->buffer || s->locked || offset < 0 || size < 0)
        return nullptr;
    // Offset 0 with size 0 means the whole buffer.
    if (offset == 0 && size == 0)
        size = s->size;
    // The range is tested as size > size - offset so the sum cannot overflow; in a 256-byte
    // buffer, offset 200 with size 100 fails because 100 > 56.
    if (size == 0 || offset > s->size || size > s->size - offset)
        return nullptr;
    void* p = gpu_buffer_map(s->buffer, size_t(offset), size_t(size), !(s->flags & BUFFER_STATIC));
    // locked is set only when the mapping succeeds.
    s->locked = p != nullptr;
    return p;
}

template <typename Slot>
static void unlock_buffer(Slot* s)
{
    if (!s || !s->buffer || !s->locked)
        return;
    gpu_buffer_unmap(s->buffer);
    s->locked = false;
}

VertexBuffer* create_vertex_buffer(int32_t bytes, int32_t flags)
{
    return create_buffer(vertex_buffers, bytes, flags, "VB");
}

IndexBuffer* create_index_buffer(int32_t index_count, int32_t flags)
{
    // Two bytes per index, so 1000 indices take 2000 bytes. Counts of zero or less, or above
    // 0x3FFFFFFF, become 0 so the doubling cannot overflow int32 and create_buffer refuses them.
    const int32_t bytes = index_count > 0 && index_count <= 0x3FFFFFFF ? index_count * 2 : 0;
    return create_buffer(index_buffers, bytes, flags, "IB");
}

void release_vertex_buffer(VertexBuffer* b) { release_buffer(b); }
void release_index_buffer(IndexBuffer* b) { release_buffer(b); }
void* lock_vertex_buffer(VertexBuffer* b, int32_t offset, int32_t size) { return lock_buffer(b, offset, size); }
void* lock_index_buffer(IndexBuffer* b, int32_t offset, int32_t size) { return lock_buffer(b, offset, size); }
void unlock_vertex_buffer(VertexBuffer* b) { unlock_buffer(b); }
void unlock_index_buffer(IndexBuffer* b) { unlock_buffer(b); }

void bind_vertex_buffer(int32_t stream, VertexBuffer* b, uint32_t offset, uint32_t stride)
{
    gpu_set_vertex_stream(stream, b ? b->buffer : nullptr, offset, stride);
}

void bind_index_buffer(IndexBuffer* b) { gpu_set_index_buffer(b ? b->buffer : nullptr); }

// ------------------------------------------------------------ reset and close

template <typename Slot>
static void release_dynamic(Slot* table)
{
    // Only dynamic buffers are released; the slot stays occupied, and locked is cleared because
    // the mapping is gone with the buffer.
    for (Slot* s = table; s < table + MAX_BUFFERS; ++s) {
        if (s->occupied && !(s->flags & BUFFER_STATIC)) {
            gpu_buffer_release(s->buffer);
            s->buffer = nullptr; // the slot stays occupied: its handle is held
            s->locked = false;
        }
    }
}

template <typename Slot>
static void recreate_dynamic(Slot* table, const char* kind)
{
    for (Slot* s = table; s < table + MAX_BUFFERS; ++s) {
        if (!s->occupied || (s->flags & BUFFER_STATIC))
            continue;
        // Recreated at the stored size as dynamic; no data is refilled here, and a failure leaves
        // a null buffer in an occupied slot.
        s->buffer = gpu_buffer_create(size_t(s->size), true);
        if (!s->buffer)
            log_print("error creating %s (code 0x%08X)", kind, gpu_last_error());
    }
}

void release_pool_buffers()
{
    // The index buffer and every stream are unbound before buffers are released, so nothing stays
    // bound to a released buffer.
    gpu_set_index_buffer(nullptr);
    for (int32_t stream = 0; stream < GPU_MAX_STREAMS; ++stream)
        gpu_set_vertex_stream(stream, nullptr, 0, 0);
    release_dynamic(vertex_buffers);
    release_dynamic(index_buffers);
}

void recreate_pool_buffers()
{
    recreate_dynamic(vertex_buffers, "VB");
    recreate_dynamic(index_buffers, "IB");
}

void release_all_buffers()
{
    // Every slot in both tables is released and reset.
    for (VertexBuffer& b : vertex_buffers)
        release_buffer(&b);
    for (IndexBuffer& b : index_buffers)
        release_buffer(&b);
}

// ------------------------------------------------------------ drawing

void draw_indexed(int32_t primitive_type, int32_t base_vertex, int32_t /*min_index*/,
                  int32_t /*vertex_count*/, int32_t start_index, int32_t primitive_count)
{
    // min_index and vertex_count are not passed on; any draw failure is fatal.
    if (!gpu_draw_indexed(primitive_type, base_vertex, start_index, primitive_count))
        fatal_error("draw_indexed failed (code 0x%08X)", gpu_last_error());
}

void draw_prim(int32_t primitive_type, int32_t start_vertex, int32_t primitive_count)
{
    if (!gpu_draw(primitive_type, start_vertex, primitive_count))
        fatal_error("draw_prim failed (code 0x%08X)", gpu_last_error());
}

void draw_fullscreen_quad() { gpu_draw_fullscreen_quad(); }

// Negative counts are passed as 0.
void set_instancing(int32_t count) { gpu_set_instances(count > 0 ? count : 0); }
