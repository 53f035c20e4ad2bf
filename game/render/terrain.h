// Terrain and water rendering: the GPU copies of the world (heights, surface
// colours, normals, aperture), the camera-centred land grid with its finely
// tessellated instanced patches, and the water surface with its flowing
// texture coordinates and foam.
//
// Three rates: terrain_step once per update step (flow coordinates, foam, a
// reload mark), terrain_prepare once per frame before the scene target is
// bound (reload passes when marked, vertex and index data around the camera),
// terrain_draw once per frame inside the scene (patches, grid, water).
//
// The fill functions below are the CPU half of terrain_prepare, written
// against plain memory so that tests and benchmarks can run them without a
// device; terrain_prepare locks the buffers and calls them.
#pragma once
#include <cstdint>

#include "framework/float4.h"
#include "game/world/world.h"

struct Shader;
struct Texture;
struct VertexBuffer;
struct IndexBuffer;
struct GpuVertexLayout;

// ------------------------------------------------------------ sizes

constexpr int32_t TERRAIN_WINDOW = 256;      // grid vertices per side around the camera
constexpr int32_t TERRAIN_PATCHES = 64;      // fine patches per side
constexpr int32_t TERRAIN_PATCH_COUNT = TERRAIN_PATCHES * TERRAIN_PATCHES;
constexpr int32_t TERRAIN_HOLE_FIRST = 95;   // first grid quad (both ways) left to the patches
constexpr int32_t TERRAIN_HOLE_LAST = 158;
constexpr int32_t TERRAIN_GRID_QUADS = 255 * 255 - 64 * 64; // 60 929
constexpr int32_t TERRAIN_GRID_INDICES = TERRAIN_GRID_QUADS * 6;
constexpr int32_t TERRAIN_PATCH_VERTICES = 25;
constexpr int32_t TERRAIN_PATCH_INDICES = 96;
constexpr int32_t TERRAIN_UPLOAD_BATCH = 4096;  // points per upload draw
constexpr int32_t TERRAIN_WATER_MAX_QUADS = 255 * 255;
constexpr float TERRAIN_WET_DEPTH = 0.1f;       // a cell is wet above this depth

// ------------------------------------------------------------ vertex layouts

#pragma pack(push, 1)
struct TerrainGridVertex { // grid declaration, 8 bytes
    int16_t x, z;          // world cell, not wrapped
    float height;
};
struct TerrainPatchInstance { // patch declaration, stream 1, 20 bytes
    int16_t x, z;             // the cell's corner (x, z)
    float heights[4];         // at (x, z), (x+1, z), (x, z+1), (x+1, z+1)
};
struct TerrainUploadPoint { // float and colour upload declarations, 8 bytes
    int16_t x, z;
    union {
        float value;
        uint32_t color; // 0xAARRGGBB
    };
};
struct TerrainWaterVertex { // water declaration, 28 bytes
    int16_t x, z;           // world cell, not wrapped
    float y;                // surface height
    float4 flow;            // (s0, t0, s1, t1)
    float foam;
};
#pragma pack(pop)
static_assert(sizeof(TerrainGridVertex) == 8);
static_assert(sizeof(TerrainPatchInstance) == 20);
static_assert(sizeof(TerrainUploadPoint) == 8);
static_assert(sizeof(TerrainWaterVertex) == 28);

// ------------------------------------------------------------ the renderer

struct TerrainRenderer {
    Shader* land_shader;
    Shader* land_inst_shader;
    Shader* water_shader;
    Shader* load_color_shader;
    Shader* load_float_shader;
    Shader* calc_norm_shader;
    Shader* calc_aper_shader;

    // Kept until the device closes (declarations survive everything else).
    GpuVertexLayout* grid_decl;
    GpuVertexLayout* patch_decl;
    GpuVertexLayout* color_upload_decl;
    GpuVertexLayout* float_upload_decl;
    GpuVertexLayout* water_decl;

    VertexBuffer* grid_vb;     // dynamic, 65 536 grid vertices
    VertexBuffer* upload_vb;   // dynamic, one batch of upload points
    VertexBuffer* patch_vb;    // static, the 25 patch vertices
    VertexBuffer* instance_vb; // dynamic, 4096 patch instances
    VertexBuffer* water_vb;    // dynamic, 65 536 water vertices
    IndexBuffer* grid_ib;      // static, the grid with its hole
    IndexBuffer* patch_ib;     // static, 32 triangles
    IndexBuffer* water_ib;     // dynamic, the wet quads of the last prepare

    Texture* height_texture;   // 256², R32F: water-surface height per cell
    Texture* aperture_texture; // 256²: r sky visibility, g sun visibility
    Texture* normal_texture;   // 1024²: normal, alpha curvature
    Texture* color_texture;    // 256²: surface colour per cell
    Texture* aux_texture;      // 256²: surface aux per cell
    Texture* detail_texture;
    Texture* foam_texture;

    int32_t flow_current; // which flow_coords array holds the latest step
    int32_t flow_phase;   // update steps since the second pair was reset, 0..39
    int32_t water_quads;  // quads in water_ib
    bool reload_needed;
};
extern TerrainRenderer terrain_renderer;

// Per cell (s0, t0, s1, t1): two pairs of water texture coordinates carried
// along the flow; [flow_current] is the latest step, the other the one before.
extern float4 flow_coords[2][HMAP_CELLS];
// Water depth per cell interpolated for the current frame.
extern float water_depth_lerp[HMAP_CELLS];

// ------------------------------------------------------------ interface

// Creates every resource; any failure is fatal.
void terrain_init();
// Releases every handle (the declarations stay until the device closes).
void terrain_release();
// One update step of dt seconds: flow coordinates, foam, reload mark.
void terrain_step(float dt);
// Per frame, before the scene target is bound; lag in seconds since the step.
void terrain_prepare(float lag);
// Draws land and water into the bound scene target.
void terrain_draw(float lag);
// Reloads the GPU copies of the world (and its shading) before the next frame.
void terrain_mark_reload();

// Where the terrain asks for the camera: the position of the current frame's
// camera (row 3 of its world matrix). Filled by the program at start-up; the
// default is the origin.
struct TerrainHooks {
    float4 (*camera_position)();
};
void terrain_set_hooks(const TerrainHooks& hooks);

// ------------------------------------------------------------ pieces (tests, benchmarks)

// Nearest integer, halves upwards: 10.5 -> 11, 10.49 -> 10, -10.5 -> -10.
int32_t terrain_round(float v);
// Both flow_coords arrays to (x, z, z, x) per cell; phase and current to 0.
void terrain_reset_flow();
// The camera's rounded cell position now.
void terrain_camera_cell(int32_t& rx, int32_t& rz);

void terrain_fill_patch_vertices(float* out);       // 25 x float2
void terrain_fill_patch_indices(uint16_t* out);     // 96
int32_t terrain_fill_grid_indices(uint16_t* out);   // returns the index count
void terrain_fill_instances(TerrainPatchInstance* out, int32_t rx, int32_t rz);
void terrain_fill_grid(TerrainGridVertex* out, int32_t rx, int32_t rz);
// water_depth_lerp for f in 0..1 (the fraction of the step that has passed).
void terrain_lerp_water_depths(float f);
void terrain_fill_water_vertices(TerrainWaterVertex* out, int32_t rx, int32_t rz, float f);
// Returns the number of quads written (6 indices each).
int32_t terrain_fill_water_indices(uint16_t* out, int32_t rx, int32_t rz);

// The four reload passes over the cell rectangle (x0, z0, nx, nz).
void terrain_reload_heights(int32_t x0, int32_t z0, int32_t nx, int32_t nz);
void terrain_reload_normals(int32_t x0, int32_t z0, int32_t nx, int32_t nz);
void terrain_reload_aperture(int32_t x0, int32_t z0, int32_t nx, int32_t nz);
void terrain_reload_surface(int32_t x0, int32_t z0, int32_t nx, int32_t nz);
// terrain_draw in its steps: textures and constants, the fine patches, the
// grid, the water (skipped without wet quads).
void terrain_draw_setup();
void terrain_draw_patches();
void terrain_draw_grid();
void terrain_draw_water(float lag);
// The weight of the second flow-coordinate pair (pixel c12.x of the water).
float terrain_flow_weight(float lag);
