// The world: a 256 × 256 grid of cells on a torus, held in fixed arrays that
// live for the whole run, with the per-cell records, the material-stack
// operations, colour packing and the terrain query used by game objects.
//
// Cell (x, z) is at index z × 256 + x. Every neighbour access wraps with a
// mask of 0xFF, so a step off one edge lands on the opposite one.
#pragma once
#include <cstdint>

#include "framework/float4.h"

constexpr int HMAP_SIZE = 256;
constexpr int HMAP_MASK = HMAP_SIZE - 1;
constexpr int HMAP_CELLS = HMAP_SIZE * HMAP_SIZE;

inline int cell_index(int x, int z)
{
    return ((z & HMAP_MASK) << 8) | (x & HMAP_MASK);
}

// Material types. LT_NONE records nothing; 0-15 are stored in the stack's
// nibbles; LT_SNOW is kept apart in the stack's snow amount.
enum : int {
    LT_NONE = -1,
    LT_ROCK = 1,
    LT_BUILDING = 2,
    LT_FILL = 4,
    LT_SNOW = 16,
};

// What the terrain looks like at a cell.
struct SurfaceCell {
    uint32_t color; // packed 0xAARRGGBB
    uint32_t aux;   // second per-cell value for the renderer; always 0 here
    uint32_t lt;    // bits 0-3: surface material type; other bits reserved
};

// The column of materials under a cell, top first.
struct LayerStack {
    uint32_t types;        // eight 4-bit types; bits 0-3 are the top layer
    uint16_t thickness[8]; // hundredths of a height unit; [0] is the top
    uint16_t snow;         // hundredths of snow on top of everything
    uint16_t flags;        // bits 0-2 reserved; the operations clear them
};
static_assert(sizeof(LayerStack) == 24, "layer stacks are exported as 24 bytes");

// Surface water at a cell; flows are through the edges towards x+1 and z+1.
struct WaterCell {
    float depth;
    float flow_x;
    float flow_z;
    float foam; // 0..1
};

extern float heights[HMAP_CELLS];
extern SurfaceCell surface[HMAP_CELLS];
extern LayerStack layers[HMAP_CELLS];
extern WaterCell water[HMAP_CELLS];
extern WaterCell water_prev[HMAP_CELLS];
extern float water_snapshot[HMAP_CELLS];

// Adds n hundredths of material lt (0..LT_SNOW) on top of the stack; amounts
// saturate at 65535. A count of 0 changes nothing.
void layer_add(LayerStack& stack, int lt, uint32_t n);
// Removes n hundredths from the top: snow first, then layers; what is left
// when the stack is empty is dropped. A count of 0 changes nothing.
void layer_remove(LayerStack& stack, uint32_t n);
// Height units to a hundredths count: × 100, truncated toward zero to 64 bits,
// low 32 bits taken as unsigned.
uint32_t layer_amount(float units);

// Colour conversion between float4 (r, g, b, a) and packed 0xAARRGGBB: each
// component clamped to [0, 1], × 255, rounded to nearest with ties to even.
uint32_t pack_color(const float4& c);
float4 unpack_color(uint32_t packed);

// The highest point of the bilinear terrain surface over the square
// [x−r, x+r] × [z−r, z+r], minus p.y, in all four components.
float4 terrain_clearance(const float4& p, float r);
