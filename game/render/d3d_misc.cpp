// Render states, camera transforms and vertex declarations.
#include <cmath>

#include "framework/log.h"
#include "game/render/device.h"
#include "game/render/shaders.h"
#include "platform/gl/gpu.h"

// ============================================================ render states

static GpuRenderState render_state;

// Each setter changes one field of the shared render_state and then hands the whole struct to the
// backend, so every call re-sends all fields, and a state set once stays in force until another
// setter changes it.
static void apply() { gpu_set_render_state(render_state); }

// render_frame and present_loading_frame call this before their drawing hook. Only culling is
// reset per frame; blend, alpha test, depth, colour mask and wireframe carry over from whatever
// the previous frame left.
void apply_frame_render_state()
{
    // Lighting and texture-stage blending have no counterpart here: shaders
    // do all of it. Culling is the one per-frame state.
    render_state.cull = GPU_CULL_CCW;
    apply();
}

void blend_off()
{
    render_state.blend = false;
    apply();
}

void blend_alpha()
{
    render_state.blend = true;
    apply();
}

void set_alpha_test(int32_t ref)
{
    // References below 1 all become 0; for example -5 and 0 both give 0, while 128 stays 128.
    // There is no upper clamp.
    render_state.alpha_ref = ref < 1 ? 0 : ref;
    apply();
}

void set_culling(bool on)
{
    render_state.cull = on ? GPU_CULL_CCW : GPU_CULL_NONE;
    apply();
}

void set_depth_test(bool on)
{
    render_state.depth_test = on;
    apply();
}

void set_depth_write(bool on)
{
    render_state.depth_write = on;
    apply();
}

void set_color_write_mask(uint32_t mask)
{
    // Only the low four bits are kept, one per colour channel; for example 0x1F becomes 0xF.
    render_state.color_mask = mask & 0xF;
    apply();
}

void set_wireframe(bool on)
{
    render_state.wireframe = on;
    apply();
}

// ============================================================ transforms

static Matrix44 identity()
{
    Matrix44 m{};
    for (int i = 0; i < 4; ++i)
        m.m[i][i] = 1.0f;
    return m;
}

// Both start as identity, so get_view_projection gives a defined result even before
// set_view_matrix or set_projection is called.
static Matrix44 view_matrix = identity();
static Matrix44 projection_matrix = identity();

// r[i][j] is row i of a against column j of b. With row-vector points, which the projection layout
// below uses, a point goes through a first and then b, so view_matrix must come first in
// get_view_projection.
Matrix44 matrix_multiply(const Matrix44& a, const Matrix44& b)
{
    Matrix44 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k)
                s += a.m[i][k] * b.m[k][j];
            r.m[i][j] = s;
        }
    return r;
}

void set_view_matrix(const Matrix44& m) { view_matrix = m; }

void set_projection(float fov_y, float aspect, float z_near, float z_far)
{
    // Depth z_near maps to 0 and z_far to 1: z' = q(z - z_near) with w = z. Example: fov_y of 90
    // degrees gives ys = 1; aspect 2 then gives xs = 0.5. aspect must be nonzero and z_far must
    // differ from z_near.
    const float ys = 1.0f / std::tan(fov_y * 0.5f);
    const float xs = ys / aspect;
    const float q = z_far / (z_far - z_near);
    Matrix44 p{};
    p.m[0][0] = xs;
    p.m[1][1] = ys;
    p.m[2][2] = q;
    p.m[2][3] = 1.0f;
    p.m[3][2] = -z_near * q;
    projection_matrix = p;
}

const Matrix44& get_projection_matrix() { return projection_matrix; }

void get_view_projection(Matrix44& out) { out = matrix_multiply(view_matrix, projection_matrix); }

// ============================================================ vertex declarations

static VertexDeclaration* vertex_declarations[MAX_VERTEX_DECLARATIONS];

VertexDeclaration* create_vertex_declaration(const VertexElement* elements)
{
    // Takes the first empty slot. Slots are emptied only by release_all_vertex_declarations, so a
    // full table is a fatal error.
    int32_t slot = 0;
    while (slot < MAX_VERTEX_DECLARATIONS && vertex_declarations[slot])
        ++slot;
    if (slot == MAX_VERTEX_DECLARATIONS)
        fatal_error("reached maximum vertex declaration count");
    ASSERT(elements);

    GpuVertexElement out[MAX_VDECL_LEN];
    int32_t i = 0;
    // The element list ends with an entry whose stream is 255; that entry is not copied, and i
    // ends as the count of copied elements.
    for (const VertexElement* e = elements; e->stream != 255; ++e) {
        GpuVertexElement& g = out[i++];
        g.offset = e->offset;
        g.stream = e->stream;
        // Types outside 1..7 become 0, and usages above 3 become tangent.
        g.type = (e->type >= 1 && e->type <= 7) ? e->type : 0; // 0: empty element
        g.usage = e->usage <= 3 ? e->usage : uint8_t(GPU_USAGE_TANGENT);
        g.usage_index = e->usage_index;
        // Room must stay for the end element.
        ASSERT(i<MAX_VDECL_LEN);
    }
    VertexDeclaration* d = gpu_vertex_layout_create(out, i);
    if (!d)
        fatal_error("failed to create vertex declaration (code 0x%08X)", gpu_last_error());
    vertex_declarations[slot] = d;
    return d;
}

void set_vertex_declaration(VertexDeclaration* declaration) { gpu_set_vertex_layout(declaration); }

void release_all_vertex_declarations()
{
    for (VertexDeclaration*& d : vertex_declarations) {
        // Each slot is set back to null so that create_vertex_declaration can reuse it after a
        // device re-creation.
        gpu_vertex_layout_release(d);
        d = nullptr;
    }
}

// ------------------------------------------------------------ counters

static RenderCounters from_backend(const GpuCounters& c)
{
    // Fields are mapped by position, so the order of RenderCounters must match the order listed
    // here.
    return {c.draws,          c.render_states,  c.texture_binds,  c.sampler_changes,
            c.shader_changes, c.stream_changes, c.target_changes, c.constant_uploads};
}

RenderCounters frame_counters() { return from_backend(gpu_frame_counters()); }
RenderCounters last_frame_counters() { return from_backend(gpu_last_frame_counters()); }
