// Heightmap generation: the pipeline that turns the freshly reset world
// arrays into a landscape (rock layers, hills, plateaus, fault scarps,
// droplet erosion, buildings, recentring), and the generators it is made of.
// Every random decision comes from game_rnd in a fixed order, so a world is a
// pure function of the generator state when the build starts.
#pragma once
#include <cstdint>

#include "framework/float4.h"
#include "game/world/world.h"

// 257 colours from `from` (entry 0) to `to` (entry 256).
struct Gradient {
    float4 entry[257];
};

Gradient gradient(const float4& from, const float4& to);
// The colour at t in 0..1 (clamped), interpolated between entries.
float4 gradient_at(const Gradient& g, float t);
// Blends the cell's colour towards o, with o's alpha replaced by alpha / 255,
// by the factor o.w (unclamped; packing clamps the result).
void blend_surface(SurfaceCell& cell, const float4& o, uint32_t alpha);

// The whole pipeline. Expects a reset world.
void generate_world();
// The pipeline in its stages, run in this order by generate_world() with the
// droplet erosion pass between them: rock layers, hills, plateaus and faults
// on a reset world; then buildings and recentring.
void generate_base_terrain();
void generate_finish();

// Adds a subdivision-noise layer between min_ht and max_ht (unclamped) and
// paints the surface with g (may be null); lt = LT_NONE leaves the surface
// type alone.
void paint_layer(const Gradient* g, int lt, float min_ht, float max_ht, uint32_t alpha,
                 float roughness);
// Rounded hills of random height in min..max on a jittered grid of period
// tile; radius is in grid cells of that period.
void add_hills(int tile, float min, float max, float radius);
// Terraces of random height in min..max on a warped cellular pattern of
// period tile, with borders whose steepness cuts into the layer stacks.
void add_plateaus(int tile, int warp_tiles, float min, float max, float warp, int octaves,
                  float steepness);
// One curved fault scarp across (dir_x, dir_z) in an ellipse around (x0, z0).
void add_fault(const Gradient* g, int lt, float x0, float z0, float dir_x, float dir_z,
               float size, float raise, uint32_t alpha);
// One building of a random template at a random place.
void add_building();
// Not used by the pipeline: a layer of fractal noise recorded as material lt.
void add_noise_layer(int lt, int tile, float min_ht, float max_ht, int octaves,
                     float persistence);

// Smallest and largest height (first cell, then index order).
void height_range(float& min, float& max);
// Shifts the heights so their range is symmetric around 0; returns half the
// range.
float recenter_heights();

// Building footprints: (w + 1) × (h + 1) digits, d standing for a raised
// height of d / 9 × scale × 0.25 over the foundation.
struct BuildingTemplate {
    int w, h;
    float scale;
    const char* rows[19];
};
extern const BuildingTemplate BUILDING_TEMPLATES[4];
// Places template t with its corner at (x0, z0) (wrapping).
void place_building(int t, int x0, int z0);
