// Vertex and index buffers in two fixed tables (handles stay valid through a
// reset), instancing and the draw calls, with the full-screen quad of every
// screen-space pass.
#pragma once
#include <cstdint>

struct GpuBuffer;

constexpr int32_t MAX_BUFFERS = 1000;
constexpr int32_t BUFFER_STATIC = 1; // flags bit 0: survives a reset

// A table slot. Static buffers keep their contents through a reset; dynamic
// ones are re-created empty and must be refilled. An occupied slot whose
// buffer is null could not be re-created: it locks to null until released.
struct VertexBuffer {
    GpuBuffer* buffer;
    int32_t size;  // bytes
    int32_t flags;
    bool occupied;
    bool locked;
};
struct IndexBuffer {
    GpuBuffer* buffer;
    int32_t size;  // bytes: 2 per 16-bit index
    int32_t flags;
    bool occupied;
    bool locked;
};

VertexBuffer* create_vertex_buffer(int32_t bytes, int32_t flags);
IndexBuffer* create_index_buffer(int32_t index_count, int32_t flags);
void release_vertex_buffer(VertexBuffer* buffer);
void release_index_buffer(IndexBuffer* buffer);
// offset and size in bytes; 0 and 0 lock the whole buffer. A dynamic buffer
// loses its previous contents. Null on failure.
void* lock_vertex_buffer(VertexBuffer* buffer, int32_t offset, int32_t size);
void* lock_index_buffer(IndexBuffer* buffer, int32_t offset, int32_t size);
void unlock_vertex_buffer(VertexBuffer* buffer);
void unlock_index_buffer(IndexBuffer* buffer);
void bind_vertex_buffer(int32_t stream, VertexBuffer* buffer, uint32_t offset, uint32_t stride);
void bind_index_buffer(IndexBuffer* buffer);

void release_pool_buffers();
void recreate_pool_buffers();
void release_all_buffers();

// Primitive types
constexpr int32_t PRIM_POINT_LIST = 1;
constexpr int32_t PRIM_LINE_LIST = 2;
constexpr int32_t PRIM_TRIANGLE_LIST = 4;
constexpr int32_t PRIM_TRIANGLE_STRIP = 5;

void draw_indexed(int32_t primitive_type, int32_t base_vertex, int32_t min_index,
                  int32_t vertex_count, int32_t start_index, int32_t primitive_count);
void draw_prim(int32_t primitive_type, int32_t start_vertex, int32_t primitive_count);
// Clip-space quad (-1,-1)..(1,1), position only, as a two-triangle strip.
void draw_fullscreen_quad();
// count > 0: the next indexed draws repeat stream 0 count times and stream 1
// advances once per instance; count <= 0: ordinary drawing.
void set_instancing(int32_t count);
