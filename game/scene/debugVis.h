// Debug drawing: coloured 3D lines and triangles in world space, batched in
// one dynamic buffer of 4096 vertices and drawn with "debug_vis.sh". A batch
// holds one kind of primitive; a full batch, or a switch between lines and
// triangles, draws what is queued first. The camera transform must already
// be set by the scene (the shader's c0..c3); nothing here sets constants.
#pragma once
#include <cstdint>

#include "framework/float4.h"

struct DebugVertex {
    float x, y, z;
    uint32_t color; // ARGB
};
static_assert(sizeof(DebugVertex) == 16);

constexpr int32_t DEBUG_VIS_VERTICES = 4096;

void debug_vis_init();
void debug_vis_close();

void debug_begin();
// Draws the queued batch; unless final, opens the buffer for more.
void debug_flush(bool final);
void debug_end();
void debug_triangle(const float4& p0, const float4& p1, const float4& p2, uint32_t c0,
                    uint32_t c1, uint32_t c2);
void debug_line(const float4& p0, const float4& p1, uint32_t c0, uint32_t c1);

// The axis-aligned cube from c - h to c + h as 12 triangles.
void debug_solid_box(const float4& centre, const float4& half_size, uint32_t color);
// The 12 edges of the axis-aligned box spanned by a and b.
void debug_wire_box(const float4& a, const float4& b, uint32_t color);
// Three lines through o, from o - length to o + length along each axis.
void debug_axes(const float4& o, float length, uint32_t color);

// Where batches go. The default writes into the debug vertex buffer and draws
// through the device layer; tests install a recorder.
struct DebugSink {
    // Opens room for DEBUG_VIS_VERTICES vertices; null on failure.
    DebugVertex* (*lock)();
    // Closes the room and draws count primitives of the kind (PRIM_*).
    void (*draw)(int32_t primitive, int32_t count);
};
// Null restores the default.
void debug_set_sink(const DebugSink* sink);
