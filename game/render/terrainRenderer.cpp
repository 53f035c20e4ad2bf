// The terrain and water renderer (module hmRender): the GPU copies of the
// world and the geometry of land and water around the camera. What the
// shaders make of it is documented at the top of each shader file.
//
// Contents: state | geometry fills | update step | reload passes |
// preparation | drawing | initialisation and release.
#include "game/render/terrain.h"

#include "game/render/framePhases.h"

#include <cmath>
#include <cstring>

#include "framework/log.h"
#include "game/render/buffers.h"
#include "game/render/device.h"
#include "game/render/shaders.h"
#include "game/render/sky.h"
#include "game/render/textures.h"
#include "game/world/gameRnd.h"
#include "game/world/worldHooks.h"

// Static storage, so every handle here starts null and flow_current, flow_phase and water_quads
// start at zero until terrain_init runs; terrain_init calls terrain_release first, so a second
// init releases the first set of handles.
TerrainRenderer terrain_renderer;
// Double buffer: terrain_step reads [flow_current], flips flow_current and writes the other array,
// so the one it just left stays as "the step before" for the per-frame blend.
float4 flow_coords[2][HMAP_CELLS];
// Rebuilt by terrain_lerp_water_depths in every terrain_prepare, and read by water_vertex_height,
// so it must be filled before the water vertices are.
float water_depth_lerp[HMAP_CELLS];

namespace {

// Per cell: wet now or at the step before (decides which quads are water).
uint8_t wet_either_step[HMAP_CELLS];

// Default camera hook: the origin, with w = 1 as a position.
float4 origin_camera() { return {0.0f, 0.0f, 0.0f, 1.0f}; }
TerrainHooks hooks = {origin_camera};

// Byte sizes come from the vertex structs: 256 × 256 grid vertices × 8 bytes = 524 288, and the
// water uses the same 65 536 places × 28 bytes.
constexpr int32_t GRID_VB_BYTES = TERRAIN_WINDOW * TERRAIN_WINDOW * 8;      // 524 288
constexpr int32_t UPLOAD_VB_BYTES = TERRAIN_UPLOAD_BATCH * 8;                // 32 768
constexpr int32_t PATCH_VB_BYTES = TERRAIN_PATCH_VERTICES * 8;               // 200
constexpr int32_t INSTANCE_VB_BYTES = TERRAIN_PATCH_COUNT * 20;              // 81 920
constexpr int32_t WATER_VB_BYTES = TERRAIN_WINDOW * TERRAIN_WINDOW * 28;     // 1 835 008
// Room for every quad of the window, 255 × 255 × 6 indices, because any subset of quads may be
// wet.
constexpr int32_t WATER_IB_INDICES = TERRAIN_WATER_MAX_QUADS * 6;            // 390 150
constexpr int32_t GRID_TRIANGLES = TERRAIN_GRID_QUADS * 2;                   // 121 858
constexpr int32_t PATCH_TRIANGLES = TERRAIN_PATCH_INDICES / 3;               // 32

// Keeps the byte and index arithmetic in step with the window and hole sizes if the constants
// change.
static_assert(GRID_VB_BYTES == 524288 && WATER_VB_BYTES == 1835008);
static_assert(TERRAIN_GRID_INDICES == 365574 && WATER_IB_INDICES == 390150);

inline float4 lerp4(const float4& a, const float4& b, float t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
            a.w + (b.w - a.w) * t};
}

// Window place (row j, column i) to the world cell it shows, unwrapped.
inline int32_t window_x(int32_t rx, int32_t i) { return rx - TERRAIN_WINDOW / 2 + i; }
// Unwrapped: with rz = 300, row 0 shows world row 172 and row 255 shows row 427, so the camera
// sits at row 128 of the window.
inline int32_t window_z(int32_t rz, int32_t j) { return rz - TERRAIN_WINDOW / 2 + j; }

} // namespace

void terrain_set_hooks(const TerrainHooks& h)
{
    // A null hook falls back to origin_camera, so camera_position is never null after this call.
    hooks.camera_position = h.camera_position ? h.camera_position : origin_camera;
}

int32_t terrain_round(float v)
{
    // Adding 0.5 before floor makes halves go up: -0.6 gives floor(-0.1) = -1, and 2.5 gives 3.
    return int32_t(std::floor(v + 0.5f));
}

void terrain_camera_cell(int32_t& rx, int32_t& rz)
{
    // Only x and z are used; the camera's height never moves the window.
    const float4 p = hooks.camera_position();
    rx = terrain_round(p.x);
    rz = terrain_round(p.z);
}

void terrain_mark_reload()
{
    // Only sets the flag; the four reload passes run in the next terrain_prepare.
    terrain_renderer.reload_needed = true;
}

void terrain_reset_flow()
{
    // The first pair starts as (x, z) and the second as (z, x), so the two texture mappings differ
    // from the start.
    for (int32_t z = 0; z < HMAP_SIZE; ++z)
        for (int32_t x = 0; x < HMAP_SIZE; ++x)
            flow_coords[0][z * HMAP_SIZE + x] = {float(x), float(z), float(z), float(x)};
    // Both arrays match, so the first step's blend between "before" and "latest" has no jump.
    memcpy(flow_coords[1], flow_coords[0], sizeof flow_coords[0]);
    terrain_renderer.flow_current = 0;
    terrain_renderer.flow_phase = 0;
    // Zero wet quads makes terrain_draw_water skip until a prepare has counted them.
    terrain_renderer.water_quads = 0;
}

// ============================================================ geometry fills

void terrain_fill_patch_vertices(float* out)
{
    // 5 × 5 vertices on the unit square, row-major, so vertex 5r + c is (c/4, r/4); vertex 7 is
    // (0.5, 0.25).
    for (int32_t r = 0; r <= 4; ++r)
        for (int32_t c = 0; c <= 4; ++c) {
            *out++ = float(c) / 4.0f;
            *out++ = float(r) / 4.0f;
        }
}

void terrain_fill_patch_indices(uint16_t* out)
{
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 4; ++c) {
            // Quad corner v with stride 5; its neighbours are v + 1, v + 5 and v + 6, giving 16
            // quads × 6 = 96 indices.
            const uint16_t v = uint16_t(5 * r + c);
            // Same triangle order as put_window_quad, so patches and grid share one winding.
            const uint16_t q[6] = {v, uint16_t(v + 5), uint16_t(v + 1),
                                   uint16_t(v + 1), uint16_t(v + 5), uint16_t(v + 6)};
            memcpy(out, q, sizeof q);
            out += 6;
        }
}

// Two triangles of the quad whose first corner is window vertex v (the
// others are v + 1, v + 256 and v + 257); returns the next free index.
static uint16_t* put_window_quad(uint16_t* out, uint32_t v)
{
    // With stride 256 the largest corner is quad (254, 254) = 65 278, and 65 278 + 257 = 65 535
    // still fits in 16 bits.
    out[0] = uint16_t(v);
    out[1] = uint16_t(v + 256);
    out[2] = uint16_t(v + 1);
    out[3] = uint16_t(v + 1);
    out[4] = uint16_t(v + 256);
    out[5] = uint16_t(v + 257);
    return out + 6;
}

// Two triangles per quad; quad (row q, column c) starts at vertex 256q + c.
static uint16_t* put_grid_quads(uint16_t* out, int32_t q, int32_t c0, int32_t c1)
{
    // c0 and c1 are both inclusive.
    for (int32_t c = c0; c <= c1; ++c)
        out = put_window_quad(out, uint32_t(q * TERRAIN_WINDOW + c));
    return out;
}

// Counting: 95 full rows × 255 = 24 225, the 64 hole rows × (95 left + 96 right) = 12 224, and 96
// full rows below × 255 = 24 480, which sums to 60 929 quads (TERRAIN_GRID_QUADS), or 365 574
// indices.
int32_t terrain_fill_grid_indices(uint16_t* out)
{
    // Whole rows above the hole, the left parts of the hole's rows, their
    // right parts, then whole rows below.
    uint16_t* p = out;
    for (int32_t q = 0; q < TERRAIN_HOLE_FIRST; ++q)
        p = put_grid_quads(p, q, 0, 254);
    // Quads 95..158 of these rows are skipped: a 64 × 64 hole, one quad per fine patch.
    for (int32_t q = TERRAIN_HOLE_FIRST; q <= TERRAIN_HOLE_LAST; ++q)
        p = put_grid_quads(p, q, 0, TERRAIN_HOLE_FIRST - 1);
    for (int32_t q = TERRAIN_HOLE_FIRST; q <= TERRAIN_HOLE_LAST; ++q)
        p = put_grid_quads(p, q, TERRAIN_HOLE_LAST + 1, 254);
    for (int32_t q = TERRAIN_HOLE_LAST + 1; q <= 254; ++q)
        p = put_grid_quads(p, q, 0, 254);
    return int32_t(p - out);
}

void terrain_fill_instances(TerrainPatchInstance* out, int32_t rx, int32_t rz)
{
    // Cells rx-33..rx+30 are 64 per side, and grid quad c starts at world x = rx - 128 + c, so
    // hole quads 95..158 cover exactly these cells and the patches fill the hole.
    for (int32_t z = rz - 33; z <= rz + 30; ++z)
        for (int32_t x = rx - 33; x <= rx + 30; ++x) {
            out->x = int16_t(x);
            out->z = int16_t(z);
            // Corner order must match what the instanced land shader reads from heights[4].
            out->heights[0] = heights[cell_index(x, z)];
            out->heights[1] = heights[cell_index(x + 1, z)];
            out->heights[2] = heights[cell_index(x, z + 1)];
            out->heights[3] = heights[cell_index(x + 1, z + 1)];
            ++out;
        }
}

void terrain_fill_grid(TerrainGridVertex* out, int32_t rx, int32_t rz)
{
    for (int32_t j = 0; j < TERRAIN_WINDOW; ++j) {
        const int32_t z = window_z(rz, j);
        // The row is located once per z; the unwrapped x goes into the vertex while the height is
        // read at column x & HMAP_MASK of that row.
        const float* row = heights + cell_index(0, z);
        for (int32_t i = 0; i < TERRAIN_WINDOW; ++i) {
            const int32_t x = window_x(rx, i);
            out->x = int16_t(x);
            out->z = int16_t(z);
            out->height = row[x & HMAP_MASK];
            ++out;
        }
    }
}

void terrain_lerp_water_depths(float f)
{
    // f = 0 gives the previous step's depth, and f = 1 the latest; with 0.2 before, 0.4 now and f
    // = 0.5 the result is 0.3.
    for (int32_t i = 0; i < HMAP_CELLS; ++i)
        water_depth_lerp[i] = water_prev[i].depth + (water[i].depth - water_prev[i].depth) * f;
}

// The height of the water vertex of cell (x, z): the surface over a wet cell;
// beside wet cells, just under their mean level when the ground reaches it,
// so that the surface meets the shore; otherwise just under the ground.
static float water_vertex_height(int32_t x, int32_t z)
{
    const int32_t cell = cell_index(x, z);
    const float d = water_depth_lerp[cell], h = heights[cell];
    // Wet cell: the surface sits TERRAIN_WET_DEPTH under the water top; depth 0.5 over ground 2.0
    // gives 2.4.
    if (d > TERRAIN_WET_DEPTH)
        return h + d - TERRAIN_WET_DEPTH;
    // Dry cell: average the water level (ground + depth) over the wet cells among its eight
    // neighbours.
    float sum = 0.0f;
    int32_t count = 0;
    for (int32_t dz = -1; dz <= 1; ++dz)
        for (int32_t dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dz == 0)
                continue;
            const int32_t n = cell_index(x + dx, z + dz);
            if (water_depth_lerp[n] > TERRAIN_WET_DEPTH) {
                sum += water_depth_lerp[n] + heights[n];
                ++count;
            }
        }
    // count > 0 guards the division. For ground 1.5 beside water levels 1.2 and 1.0 (mean 1.1),
    // the result is 1.0, just under the water, so the surface meets the shore; ground 0.8 would
    // give 0.7, just under the ground.
    if (count > 0 && h >= sum / float(count))
        return sum / float(count) - TERRAIN_WET_DEPTH;
    return h - TERRAIN_WET_DEPTH;
}

void terrain_fill_water_vertices(TerrainWaterVertex* out, int32_t rx, int32_t rz, float f)
{
    // The flip in terrain_step made [flow_current] the latest array and [flow_current ^ 1] the one
    // before; f blends from before to latest.
    const float4* latest = flow_coords[terrain_renderer.flow_current];
    const float4* before = flow_coords[terrain_renderer.flow_current ^ 1];
    for (int32_t j = 0; j < TERRAIN_WINDOW; ++j) {
        const int32_t z = window_z(rz, j);
        for (int32_t i = 0; i < TERRAIN_WINDOW; ++i) {
            const int32_t x = window_x(rx, i);
            const int32_t cell = cell_index(x, z);
            out->x = int16_t(x);
            out->z = int16_t(z);
            // Every window place gets a vertex, dry or wet; only the index buffer decides which
            // quads are drawn.
            out->y = water_vertex_height(x, z);
            out->flow = lerp4(before[cell], latest[cell], f);
            // Foam is blended between the two steps with the same f as depth and flow.
            out->foam = water_prev[cell].foam + (water[cell].foam - water_prev[cell].foam) * f;
            ++out;
        }
    }
}

int32_t terrain_fill_water_indices(uint16_t* out, int32_t rx, int32_t rz)
{
    // Rebuilt over the whole map each prepare: a cell counts if it is wet in either step, so water
    // that dries out between steps still has quads while the interpolated depth fades.
    for (int32_t i = 0; i < HMAP_CELLS; ++i)
        wet_either_step[i] =
            water[i].depth > TERRAIN_WET_DEPTH || water_prev[i].depth > TERRAIN_WET_DEPTH;
    int32_t quads = 0;
    for (int32_t row = 0; row < TERRAIN_WINDOW - 1; ++row) {
        const uint8_t* wet0 = wet_either_step + cell_index(0, window_z(rz, row));
        const uint8_t* wet1 = wet_either_step + cell_index(0, window_z(rz, row + 1));
        for (int32_t col = 0; col < TERRAIN_WINDOW - 1; ++col) {
            // x0 is masked into the map, and x1 wraps back to column 0 at the last column.
            const int32_t x0 = window_x(rx, col) & HMAP_MASK, x1 = (x0 + 1) & HMAP_MASK;
            // A quad is water when any of its four corners is wet.
            if (!(wet0[x0] | wet0[x1] | wet1[x0] | wet1[x1]))
                continue;
            // Indices are window places, matching the row-major order that
            // terrain_fill_water_vertices writes into water_vb.
            const uint32_t v = uint32_t(row * TERRAIN_WINDOW + col);
            out = put_window_quad(out, v);
            ++quads;
        }
    }
    return quads;
}

// ============================================================ update step

void terrain_step(float dt)
{
    TerrainRenderer& t = terrain_renderer;
    // prev is taken before the flip, so it points at what was the latest step.
    const float4* prev = flow_coords[t.flow_current];
    t.flow_current ^= 1;
    float4* next = flow_coords[t.flow_current];

    // Carry both coordinate pairs and the foam along the flow: each cell takes
    // what the flow brings from upstream (a back-traced, bilinear read).
    for (int32_t z = 0; z < HMAP_SIZE; ++z)
        for (int32_t x = 0; x < HMAP_SIZE; ++x) {
            const int32_t i = z * HMAP_SIZE + x;
            // Averages each cell's flow with its neighbour at x - 1 (and z - 1 for vz).
            float vx = (water[cell_index(x - 1, z)].flow_x + water[i].flow_x) / 2.0f;
            float vz = (water[cell_index(x, z - 1)].flow_z + water[i].flow_z) / 2.0f;
            // A flow that is not a sane number (never made by the water
            // simulation) must not turn into an out-of-range cell index.
            if (!(std::fabs(vx) < 1e6f))
                vx = 0.0f;
            if (!(std::fabs(vz) < 1e6f))
                vz = 0.0f;
            // Back-trace upstream: x = 10, vx = 2, dt = 0.05 gives px = 9.9, so ix = 9, fx = 0.9,
            // and the new value is 0.1 of cell 9 plus 0.9 of cell 10.
            const float px = float(x) - vx * dt, pz = float(z) - vz * dt;
            const float fpx = std::floor(px), fpz = std::floor(pz);
            const int32_t ix = int32_t(fpx), iz = int32_t(fpz);
            const float fx = px - fpx, fz = pz - fpz;
            const int32_t a = cell_index(ix, iz), b = cell_index(ix + 1, iz);
            const int32_t c = cell_index(ix, iz + 1), d = cell_index(ix + 1, iz + 1);
            next[i] = lerp4(lerp4(prev[a], prev[b], fx), lerp4(prev[c], prev[d], fx), fz);
            const float top = water_prev[a].foam + (water_prev[b].foam - water_prev[a].foam) * fx;
            const float bottom = water_prev[c].foam + (water_prev[d].foam - water_prev[c].foam) * fx;
            // The new foam is the mean of the carried foam from water_prev and the cell's own
            // current foam.
            water[i].foam = (top + (bottom - top) * fz + water[i].foam) / 2.0f;
        }

    // Each pair is stretched more and more by the flow, so it is replaced by a
    // fresh random one every 40 steps, half a cycle apart, while the water
    // shader gives it no weight.
    t.flow_phase += 1;
    // Phase 20 replaces the first pair (x, y); phase 40 replaces the second pair (z, w) and wraps
    // to 0. Each pair is therefore renewed every 40 steps, 20 steps apart.
    bool first_pair = false, reset = false;
    if (t.flow_phase == 20) {
        first_pair = reset = true;
    } else if (t.flow_phase >= 40) {
        t.flow_phase = 0;
        reset = true;
    }
    if (reset) {
        // A random rotation angle and two random offsets shared by every cell of this reset.
        const double theta = 2.0 * 3.14159265358979323846 * rnd_unit();
        const float ox = float(256.0 * rnd_unit());
        const float oz = float(256.0 * rnd_unit());
        const float cs = float(std::cos(theta)), sn = float(std::sin(theta));
        int32_t rx, rz;
        terrain_camera_cell(rx, rz);
        for (int32_t z = 0; z < HMAP_SIZE; ++z) {
            // Rows are measured from the camera's row and masked, so the camera cell maps to 128
            // and the mapping has no seam near the camera.
            const float r = float((z - rz + 128) & HMAP_MASK);
            for (int32_t x = 0; x < HMAP_SIZE; ++x) {
                const float q = float((x - rx + 128) & HMAP_MASK);
                // Rotates the camera-relative (q, r) by theta, then adds the offsets.
                const float s = q * cs + r * sn + ox, u = -q * sn + r * cs + oz;
                float4& f = next[z * HMAP_SIZE + x];
                if (first_pair) {
                    f.x = s;
                    f.y = u;
                } else {
                    f.z = s;
                    f.w = u;
                }
            }
        }
    }
    // Every step marks a reload, so the next prepare re-runs all four reload passes with the new
    // water depths.
    t.reload_needed = true;
}

float terrain_flow_weight(float lag)
{
    // Triangle wave of the phase, with 20 × lag as the fraction of a step: phase 0 gives 0 (the
    // second pair was just reset), phase 20 gives 1 (the first pair was just reset, so it has no
    // weight), and phase 10 gives 0.5.
    return 1.0f - std::fabs((float(terrain_renderer.flow_phase) + 20.0f * lag - 20.0f) * 0.05f);
}

// ============================================================ reload passes

static void check_rect(int32_t x0, int32_t z0, int32_t nx, int32_t nz)
{
    ASSERT(nx>0 && nz>0);
    // The rectangle must lie inside the map and be non-empty.
    ASSERT(x0>=0 && z0>=0 && x0+nx<=HMAP_SIZE && z0+nz<=HMAP_SIZE);
}

// Writes one point per cell of the rectangle into target through upload_vb,
// a batch of TERRAIN_UPLOAD_BATCH points per draw. value(cell) fills a point.
template <typename Value>
static void upload_points(int32_t x0, int32_t z0, int32_t nx, int32_t nz, Value value)
{
    TerrainRenderer& t = terrain_renderer;
    const float mapping[4] = {1.0f / 128.0f, -1.0f / 128.0f, -1.0f, 1.0f};
    // Vertex constant c16 is set before every upload; height_quad_pass and terrain_draw_setup
    // overwrite the same register, so each pass sets its own.
    set_vs_constants(16, mapping, 1);
    bind_vertex_buffer(0, t.upload_vb, 0, 8);
    auto* p = static_cast<TerrainUploadPoint*>(lock_vertex_buffer(t.upload_vb, 0, 0));
    ASSERT(p);
    int32_t n = 0;
    for (int32_t z = z0; z < z0 + nz; ++z)
        for (int32_t x = x0; x < x0 + nx; ++x) {
            p[n].x = int16_t(x);
            p[n].z = int16_t(z);
            value(p[n], z * HMAP_SIZE + x);
            // A full 256 × 256 upload is 65 536 points, or 16 full batches; n then ends at 0 and
            // no trailing draw follows.
            if (++n == TERRAIN_UPLOAD_BATCH) {
                unlock_vertex_buffer(t.upload_vb);
                draw_prim(PRIM_POINT_LIST, 0, n);
                // Re-locked after every draw, so the next batch starts at the front of upload_vb
                // again.
                p = static_cast<TerrainUploadPoint*>(lock_vertex_buffer(t.upload_vb, 0, 0));
                ASSERT(p);
                n = 0;
            }
        }
    unlock_vertex_buffer(t.upload_vb);
    // Guarding on n avoids an empty draw.
    if (n > 0)
        draw_prim(PRIM_POINT_LIST, 0, n);
}

void terrain_reload_heights(int32_t x0, int32_t z0, int32_t nx, int32_t nz)
{
    check_rect(x0, z0, nx, nz);
    TerrainRenderer& t = terrain_renderer;
    set_render_target(t.height_texture, 0);
    set_shader(t.load_float_shader);
    set_vertex_declaration(t.float_upload_decl);
    upload_points(x0, z0, nx, nz, [](TerrainUploadPoint& p, int32_t cell) {
        // Ground plus water depth: height_texture holds the water-surface height, or the ground
        // height where there is no water.
        p.value = heights[cell] + water[cell].depth;
    });
}

// The full-screen quad over the rectangle, reading height_texture.
static void height_quad_pass(Shader* shader, Texture* target, int32_t x0, int32_t z0,
                             int32_t nx, int32_t nz)
{
    TerrainRenderer& t = terrain_renderer;
    set_render_target(target, 0);
    set_shader(shader);
    bind_texture(0, t.height_texture);
    set_texture_address(0, 0, 0, 0);
    // UV constants with a half-texel offset of 1/512 on a 256-texel map.
    const float uv[4] = {0.5f, -0.5f, 0.5f + 1.0f / 512.0f, 0.5f + 1.0f / 512.0f};
    // Place of the rectangle in the target: the whole map (x0 = 0, nx = 256) gives scale 1 and
    // offset 0, and the left half (nx = 128) gives scale 0.5 and offset -0.5.
    const float rect[4] = {float(nx) / 256.0f, float(nz) / 256.0f,
                           float(2 * x0 - 256 + nx) / 256.0f, -float(2 * z0 - 256 + nz) / 256.0f};
    const float texel[4] = {1.0f / 256.0f, 1.0f / 256.0f, 0.0f, 0.0f};
    set_vs_constants(16, rect, 1);
    set_vs_constants(17, uv, 1);
    set_ps_constants(0, texel, 1);
    draw_fullscreen_quad();
}

void terrain_reload_normals(int32_t x0, int32_t z0, int32_t nx, int32_t nz)
{
    check_rect(x0, z0, nx, nz);
    // The same rectangle covers the 1024² normal target, so it gets four normal texels per cell on
    // each axis.
    height_quad_pass(terrain_renderer.calc_norm_shader, terrain_renderer.normal_texture, x0, z0,
                     nx, nz);
}

void terrain_reload_aperture(int32_t x0, int32_t z0, int32_t nx, int32_t nz)
{
    check_rect(x0, z0, nx, nz);
    // The aperture pass also works out where the sun is hidden by the land:
    // pixel c1 is the direction towards the sun.
    const float sun[4] = {sun_dir.x, sun_dir.y, sun_dir.z, 0.0f};
    // Set before the pass: height_quad_pass writes only pixel c0, so c1 keeps the sun direction.
    set_ps_constants(1, sun, 1);
    height_quad_pass(terrain_renderer.calc_aper_shader, terrain_renderer.aperture_texture, x0,
                     z0, nx, nz);
}

void terrain_reload_surface(int32_t x0, int32_t z0, int32_t nx, int32_t nz)
{
    check_rect(x0, z0, nx, nz);
    TerrainRenderer& t = terrain_renderer;
    set_shader(t.load_color_shader);
    set_vertex_declaration(t.color_upload_decl);
    // Two uploads in turn with the same shader and declaration, one into the colour target and one
    // into the aux target.
    set_render_target(t.color_texture, 0);
    upload_points(x0, z0, nx, nz,
                  [](TerrainUploadPoint& p, int32_t cell) { p.color = surface[cell].color; });
    set_render_target(t.aux_texture, 0);
    upload_points(x0, z0, nx, nz,
                  [](TerrainUploadPoint& p, int32_t cell) { p.color = surface[cell].aux; });
}

// ============================================================ preparation

void terrain_prepare(float lag)
{
    TerrainRenderer& t = terrain_renderer;
    if (t.reload_needed) {
        // Heights must come first: the normal and aperture passes read height_texture.
        terrain_reload_heights(0, 0, HMAP_SIZE, HMAP_SIZE);
        terrain_reload_normals(0, 0, HMAP_SIZE, HMAP_SIZE);
        terrain_reload_aperture(0, 0, HMAP_SIZE, HMAP_SIZE);
        terrain_reload_surface(0, 0, HMAP_SIZE, HMAP_SIZE);
        t.reload_needed = false;
    }
    int32_t rx, rz;
    terrain_camera_cell(rx, rz);
    // Fraction of a step: lag 0.025 gives f = 0.5.
    const float f = 20.0f * lag;

    // A failed lock is a broken invariant (the buffers exist from start-up
    // and are re-created by every reset): "v" for vertices, "ip" for indices.
    void* v = lock_vertex_buffer(t.instance_vb, 0, 0);
    ASSERT(v);
    terrain_fill_instances(static_cast<TerrainPatchInstance*>(v), rx, rz);
    unlock_vertex_buffer(t.instance_vb);

    v = lock_vertex_buffer(t.grid_vb, 0, 0);
    ASSERT(v);
    terrain_fill_grid(static_cast<TerrainGridVertex*>(v), rx, rz);
    unlock_vertex_buffer(t.grid_vb);

    // Must come before the water vertices, whose heights read water_depth_lerp.
    terrain_lerp_water_depths(f);
    v = lock_vertex_buffer(t.water_vb, 0, 0);
    ASSERT(v);
    terrain_fill_water_vertices(static_cast<TerrainWaterVertex*>(v), rx, rz, f);
    unlock_vertex_buffer(t.water_vb);

    auto* ip = static_cast<uint16_t*>(lock_index_buffer(t.water_ib, 0, 0));
    ASSERT(ip);
    // Also rebuilds wet_either_step; the count it returns is what terrain_draw_water draws.
    t.water_quads = terrain_fill_water_indices(ip, rx, rz);
    unlock_index_buffer(t.water_ib);
}

// ============================================================ drawing

void terrain_draw_setup()
{
    TerrainRenderer& t = terrain_renderer;
    // Stage 5, beyond the five land textures: the water-surface heights, from
    // which the land works out how deep it lies under water.
    Texture* const stages[6] = {t.aperture_texture, t.normal_texture, t.color_texture,
                                t.aux_texture,      t.detail_texture, t.height_texture};
    for (int32_t s = 0; s < 6; ++s) {
        bind_texture(s, stages[s]);
        set_texture_address(s, 0, 0, 0);
    }
    // One cell is 1/256 of the textures, with the half-texel 1/512 carried in z and w.
    const float cell_to_uv[4] = {1.0f / 256.0f, 1.0f / 256.0f, 1.0f / 512.0f, 1.0f / 512.0f};
    set_vs_constants(16, cell_to_uv, 1);
    // Eleven pixel registers: c0 is the sun with sun_cos in w, and c1..c10 are the ten sky
    // colours, the same layout sky_draw sets.
    float sky[11][4];
    sky[0][0] = sun_dir.x;
    sky[0][1] = sun_dir.y;
    sky[0][2] = sun_dir.z;
    sky[0][3] = sun_cos;
    for (int32_t i = 0; i < 10; ++i) {
        sky[i + 1][0] = sky_colors[i].x;
        sky[i + 1][1] = sky_colors[i].y;
        sky[i + 1][2] = sky_colors[i].z;
        sky[i + 1][3] = sky_colors[i].w;
    }
    set_ps_constants(0, &sky[0][0], 11);
}

void terrain_draw_patches()
{
    // Fine patches around the camera, one instance per cell.
    TerrainRenderer& t = terrain_renderer;
    set_vertex_declaration(t.patch_decl);
    bind_vertex_buffer(0, t.patch_vb, 0, 8);
    bind_vertex_buffer(1, t.instance_vb, 0, 20);
    // Each of the 4096 instances repeats the patch; instancing is turned off again afterwards so
    // later draws are not instanced.
    set_instancing(TERRAIN_PATCH_COUNT);
    bind_index_buffer(t.patch_ib);
    set_shader(t.land_inst_shader);
    // 25 patch vertices and 32 triangles per instance.
    draw_indexed(PRIM_TRIANGLE_LIST, 0, 0, TERRAIN_PATCH_VERTICES, 0, PATCH_TRIANGLES);
    set_instancing(0);
}

void terrain_draw_grid()
{
    // The grid with its hole under the patches.
    TerrainRenderer& t = terrain_renderer;
    set_vertex_declaration(t.grid_decl);
    set_shader(t.land_shader);
    bind_index_buffer(t.grid_ib);
    bind_vertex_buffer(0, t.grid_vb, 0, 8);
    // All 65 536 window vertices may be referenced; 121 858 triangles.
    draw_indexed(PRIM_TRIANGLE_LIST, 0, 0, TERRAIN_WINDOW * TERRAIN_WINDOW, 0, GRID_TRIANGLES);
}

void terrain_draw_water(float lag)
{
    // Only when some quad of the window is wet: the device refuses an
    // empty draw.
    TerrainRenderer& t = terrain_renderer;
    // Zero quads means no index was written in the last prepare.
    if (t.water_quads <= 0)
        return;
    bind_texture(4, t.foam_texture);
    const float weight[4] = {terrain_flow_weight(lag), 0.0f, 0.0f, 0.0f};
    // Pixel c12.x, the weight of the second flow pair at this frame's lag.
    set_ps_constants(12, weight, 1);
    set_vertex_declaration(t.water_decl);
    set_shader(t.water_shader);
    bind_index_buffer(t.water_ib);
    bind_vertex_buffer(0, t.water_vb, 0, 28);
    // The surface is partly transparent over the land beneath: blended here
    // and back to opaque drawing afterwards.
    blend_alpha();
    draw_indexed(PRIM_TRIANGLE_LIST, 0, 0, TERRAIN_WINDOW * TERRAIN_WINDOW, 0,
                 2 * t.water_quads);
    blend_off();
}

void terrain_draw(float lag)
{
    // Setup binds the textures and constants that patches and grid share, so it must run first;
    // the water comes last because it rebinds stage 4 and blends over the land.
    terrain_draw_setup();
    terrain_draw_patches();
    terrain_draw_grid();
    // Marks the move from land to water.
    frame_phase(PHASE_WATER);
    terrain_draw_water(lag);
}

// ============================================================ initialisation and release

void terrain_release()
{
    TerrainRenderer& t = terrain_renderer;
    Shader** shaders[] = {&t.land_shader,       &t.land_inst_shader, &t.water_shader,
                          &t.load_color_shader, &t.load_float_shader, &t.calc_norm_shader,
                          &t.calc_aper_shader};
    // Each handle is released and nulled, so a later release or init does not touch it again.
    for (Shader** s : shaders) {
        release_shader(*s);
        *s = nullptr;
    }
    Texture** textures[] = {&t.height_texture, &t.aperture_texture, &t.normal_texture,
                            &t.color_texture,  &t.aux_texture,      &t.detail_texture,
                            &t.foam_texture};
    for (Texture** tex : textures) {
        release_texture(*tex);
        *tex = nullptr;
    }
    VertexBuffer** vbs[] = {&t.grid_vb, &t.upload_vb, &t.patch_vb, &t.instance_vb, &t.water_vb};
    for (VertexBuffer** b : vbs) {
        release_vertex_buffer(*b);
        *b = nullptr;
    }
    IndexBuffer** ibs[] = {&t.grid_ib, &t.patch_ib, &t.water_ib};
    for (IndexBuffer** b : ibs) {
        release_index_buffer(*b);
        *b = nullptr;
    }
}

static void create_declarations()
{
    // Strides must match the packed structs: the patch stream 1 is short2 at 0 plus float4 at 4 =
    // 20 bytes, and the water is short2, float at 4, float4 at 8 and float at 24 = 28 bytes.
    TerrainRenderer& t = terrain_renderer;
    // offset, stream, type (1 float1, 2 float2, 4 float4, 5 colour, 6 short2),
    // usage (0 position, 2 colour, 3 texture coordinate), usage index
    const VertexElement grid[] = {{0, 0, 6, 0, 0}, {4, 0, 1, 0, 1}, VERTEX_ELEMENT_END};
    const VertexElement patch[] = {
        {0, 0, 2, 0, 0}, {0, 1, 6, 0, 1}, {4, 1, 4, 0, 2}, VERTEX_ELEMENT_END};
    const VertexElement color_upload[] = {{0, 0, 6, 0, 0}, {4, 0, 5, 2, 0}, VERTEX_ELEMENT_END};
    const VertexElement float_upload[] = {{0, 0, 6, 0, 0}, {4, 0, 1, 3, 0}, VERTEX_ELEMENT_END};
    const VertexElement water_layout[] = {{0, 0, 6, 0, 0}, {4, 0, 1, 0, 1}, {8, 0, 4, 3, 0},
                                          {24, 0, 1, 3, 1}, VERTEX_ELEMENT_END};
    // Declarations are never released in terrain_release; they are re-created here on each init.
    t.grid_decl = create_vertex_declaration(grid);
    t.patch_decl = create_vertex_declaration(patch);
    t.color_upload_decl = create_vertex_declaration(color_upload);
    t.float_upload_decl = create_vertex_declaration(float_upload);
    t.water_decl = create_vertex_declaration(water_layout);
}

void terrain_init()
{
    // Frees any earlier set of resources, so init can run again.
    terrain_release();
    TerrainRenderer& t = terrain_renderer;
    world_hooks().set_status("Compiling land shaders", -1.0f);

    create_declarations();
    t.land_shader = create_shader("land.sh", nullptr);
    // The same land.sh built with the define list "INST": the variant for the patch instances.
    t.land_inst_shader = create_shader("land.sh", "INST\0");
    t.water_shader = create_shader("water.sh", nullptr);
    t.load_color_shader = create_shader("load_color.sh", nullptr);
    t.load_float_shader = create_shader("load_float.sh", nullptr);
    t.calc_norm_shader = create_shader("calc_norm.sh", nullptr);
    t.calc_aper_shader = create_shader("calc_aper.sh", nullptr);

    t.height_texture = create_render_texture(256, 256, 6);  // R32F
    t.aperture_texture = create_render_texture(256, 256, 1); // A8R8G8B8
    t.normal_texture = create_render_texture(1024, 1024, 1);
    t.color_texture = create_render_texture(256, 256, 1);
    t.aux_texture = create_render_texture(256, 256, 1);
    t.detail_texture = load_dds_texture("detail.dds");
    t.foam_texture = load_dds_texture("foam.dds");
    if (!t.height_texture || !t.aperture_texture || !t.normal_texture || !t.color_texture ||
        !t.aux_texture || !t.detail_texture || !t.foam_texture)
        fatal_error("can't create land textures");

    t.upload_vb = create_vertex_buffer(UPLOAD_VB_BYTES, 0);
    if (!t.upload_vb)
        fatal_error("Can't create color VB");
    t.grid_vb = create_vertex_buffer(GRID_VB_BYTES, 0);
    t.instance_vb = create_vertex_buffer(INSTANCE_VB_BYTES, 0);
    if (!t.grid_vb || !t.instance_vb)
        fatal_error("Can't create land VB");
    t.water_vb = create_vertex_buffer(WATER_VB_BYTES, 0);
    if (!t.water_vb)
        fatal_error("Can't create water VB");

    // Static buffers are filled once here and never touched again.
    t.patch_vb = create_vertex_buffer(PATCH_VB_BYTES, BUFFER_STATIC);
    t.patch_ib = create_index_buffer(TERRAIN_PATCH_INDICES, BUFFER_STATIC);
    if (!t.patch_vb || !t.patch_ib)
        fatal_error("Can't create land VB");
    auto* vp = static_cast<float*>(lock_vertex_buffer(t.patch_vb, 0, 0));
    ASSERT(vp);
    terrain_fill_patch_vertices(vp);
    unlock_vertex_buffer(t.patch_vb);
    auto* ip = static_cast<uint16_t*>(lock_index_buffer(t.patch_ib, 0, 0));
    ASSERT(ip);
    terrain_fill_patch_indices(ip);
    unlock_index_buffer(t.patch_ib);

    t.grid_ib = create_index_buffer(TERRAIN_GRID_INDICES, BUFFER_STATIC);
    if (!t.grid_ib)
        fatal_error("Can't create land IB");
    ip = static_cast<uint16_t*>(lock_index_buffer(t.grid_ib, 0, 0));
    ASSERT(ip);
    terrain_fill_grid_indices(ip);
    unlock_index_buffer(t.grid_ib);

    // Dynamic, because terrain_prepare rewrites the wet quads every frame.
    t.water_ib = create_index_buffer(WATER_IB_INDICES, 0);
    if (!t.water_ib)
        fatal_error("Can't create water IB");

    // Resets the flow and marks a reload, so the first prepare fills every texture before anything
    // is drawn.
    terrain_reset_flow();
    t.reload_needed = true;
}
