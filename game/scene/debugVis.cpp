// Debug drawing: batches of coloured lines or triangles in one dynamic
// vertex buffer, and the box and axis shapes built from them.
#include "game/scene/debugVis.h"

#include "framework/log.h"
#include "game/render/buffers.h"
#include "game/render/device.h"
#include "game/render/shaders.h"

namespace {

VertexDeclaration* debug_declaration = nullptr;
Shader* debug_shader = nullptr;
VertexBuffer* debug_buffer = nullptr;
DebugVertex* vbPtr = nullptr; // the open buffer between debug_begin and debug_end
int32_t batch_kind = PRIM_TRIANGLE_LIST;
int32_t batch_count = 0; // primitives queued

DebugVertex* lock_debug_buffer()
{
    return static_cast<DebugVertex*>(lock_vertex_buffer(debug_buffer, 0, 0));
}

void draw_debug_buffer(int32_t primitive, int32_t count)
{
    unlock_vertex_buffer(debug_buffer);
    if (count > 0)
        draw_prim(primitive, 0, count);
}

const DebugSink device_sink = {lock_debug_buffer, draw_debug_buffer};
const DebugSink* sink = &device_sink;

// Room for one more primitive of the kind with per_primitive vertices:
// flushes a full batch or one of the other kind. Returns where it goes.
DebugVertex* room_for(int32_t kind, int32_t per_primitive)
{
    ASSERT(vbPtr);
    if (batch_kind != kind || per_primitive * (batch_count + 1) > DEBUG_VIS_VERTICES) {
        debug_flush(false);
        batch_kind = kind;
    }
    return vbPtr + per_primitive * batch_count++;
}

DebugVertex vertex(const float4& p, uint32_t color) { return {p.x, p.y, p.z, color}; }

} // namespace

void debug_set_sink(const DebugSink* s) { sink = s ? s : &device_sink; }

void debug_vis_init()
{
    static const VertexElement elements[] = {
        {0, 0, 3, 0, 0},  // float3 position
        {12, 0, 5, 2, 0}, // colour
        VERTEX_ELEMENT_END,
    };
    debug_declaration = create_vertex_declaration(elements);
    debug_shader = create_shader("debug_vis.sh", nullptr);
    debug_buffer = create_vertex_buffer(DEBUG_VIS_VERTICES * int32_t(sizeof(DebugVertex)), 0);
    if (!debug_buffer)
        fatal_error("can't create debugVis vertex buffer");
}

void debug_vis_close()
{
    if (debug_buffer)
        release_vertex_buffer(debug_buffer);
    debug_buffer = nullptr;
    if (debug_shader)
        release_shader(debug_shader);
    debug_shader = nullptr;
    debug_declaration = nullptr; // the device layer's table owns it
    vbPtr = nullptr;
}

void debug_begin()
{
    ASSERT(!vbPtr);
    if (d3d) {
        set_vertex_declaration(debug_declaration);
        bind_vertex_buffer(0, debug_buffer, 0, sizeof(DebugVertex));
        set_shader(debug_shader);
        set_culling(false);
    }
    vbPtr = sink->lock();
    ASSERT(vbPtr);
    batch_kind = PRIM_TRIANGLE_LIST;
    batch_count = 0;
}

void debug_flush(bool final)
{
    ASSERT(vbPtr);
    if (batch_count == 0 && !final)
        return;
    sink->draw(batch_kind, batch_count);
    batch_count = 0;
    vbPtr = nullptr;
    if (!final) {
        vbPtr = sink->lock();
        ASSERT(vbPtr);
    }
}

void debug_end()
{
    debug_flush(true);
    if (d3d)
        set_culling(true);
}

void debug_triangle(const float4& p0, const float4& p1, const float4& p2, uint32_t c0,
                    uint32_t c1, uint32_t c2)
{
    DebugVertex* v = room_for(PRIM_TRIANGLE_LIST, 3);
    v[0] = vertex(p0, c0);
    v[1] = vertex(p1, c1);
    v[2] = vertex(p2, c2);
}

void debug_line(const float4& p0, const float4& p1, uint32_t c0, uint32_t c1)
{
    DebugVertex* v = room_for(PRIM_LINE_LIST, 2);
    v[0] = vertex(p0, c0);
    v[1] = vertex(p1, c1);
}

// ------------------------------------------------------------ shapes

namespace {

// Corner i of a box: bit 0 picks the x, bit 1 the y, bit 2 the z of hi.
float4 corner(const float4& lo, const float4& hi, int i)
{
    return {i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z, 1.0f};
}

float min_of(float a, float b) { return a < b ? a : b; }
float max_of(float a, float b) { return a > b ? a : b; }

} // namespace

void debug_solid_box(const float4& c, const float4& h, uint32_t color)
{
    const float4 lo = {c.x - h.x, c.y - h.y, c.z - h.z, 1.0f};
    const float4 hi = {c.x + h.x, c.y + h.y, c.z + h.z, 1.0f};
    // Each face as four corners around it; two triangles per face.
    static const int faces[6][4] = {
        {0, 2, 6, 4}, {1, 5, 7, 3}, // -x, +x
        {0, 4, 5, 1}, {2, 3, 7, 6}, // -y, +y
        {0, 1, 3, 2}, {4, 6, 7, 5}, // -z, +z
    };
    for (const auto& f : faces) {
        const float4 a = corner(lo, hi, f[0]), b = corner(lo, hi, f[1]);
        const float4 cc = corner(lo, hi, f[2]), d = corner(lo, hi, f[3]);
        debug_triangle(a, b, cc, color, color, color);
        debug_triangle(a, cc, d, color, color, color);
    }
}

void debug_wire_box(const float4& a, const float4& b, uint32_t color)
{
    const float4 lo = {min_of(a.x, b.x), min_of(a.y, b.y), min_of(a.z, b.z), 1.0f};
    const float4 hi = {max_of(a.x, b.x), max_of(a.y, b.y), max_of(a.z, b.z), 1.0f};
    // Every pair of corners that differ in exactly one axis is an edge.
    for (int i = 0; i < 8; ++i)
        for (int axis = 1; axis < 8; axis <<= 1)
            if (!(i & axis))
                debug_line(corner(lo, hi, i), corner(lo, hi, i | axis), color, color);
}

void debug_axes(const float4& o, float length, uint32_t color)
{
    debug_line({o.x - length, o.y, o.z, 1.0f}, {o.x + length, o.y, o.z, 1.0f}, color, color);
    debug_line({o.x, o.y - length, o.z, 1.0f}, {o.x, o.y + length, o.z, 1.0f}, color, color);
    debug_line({o.x, o.y, o.z - length, 1.0f}, {o.x, o.y, o.z + length, 1.0f}, color, color);
}
