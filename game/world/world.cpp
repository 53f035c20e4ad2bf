// World arrays, material stacks, colours and the terrain query.
#include "game/world/world.h"

#include <cfloat>
#include <cmath>

#include "framework/log.h"

float heights[HMAP_CELLS];
SurfaceCell surface[HMAP_CELLS];
LayerStack layers[HMAP_CELLS];
WaterCell water[HMAP_CELLS];
WaterCell water_prev[HMAP_CELLS];
float water_snapshot[HMAP_CELLS];

// ------------------------------------------------------------ material stack

static uint16_t saturate16(uint64_t v)
{
    // Clamps instead of wrapping: 65000 + 1000 gives 65535.
    return v > 65535 ? 65535 : uint16_t(v);
}

void layer_add(LayerStack& stack, int lt, uint32_t n)
{
    ASSERT(lt>=0 && lt<=LT_SNOW);
    if (n == 0)
        return;
    // Snow is a separate counter: adding it leaves the layers alone and clears only flag bit 2.
    if (lt == LT_SNOW) {
        stack.snow = saturate16(uint64_t(stack.snow) + n);
        stack.flags &= ~4u;
        return;
    }
    // Any other material buries and drops the snow.
    stack.flags &= ~7u;
    stack.snow = 0;
    // A different material on a non-empty top pushes a new layer, dropping the eighth: rock 50
    // then fill 30 gives types 0x14, thickness {30, 50, …}.
    if ((stack.types & 0xF) != uint32_t(lt) && stack.thickness[0] != 0) {
        for (int i = 7; i > 0; --i)
            stack.thickness[i] = stack.thickness[i - 1];
        stack.types = (stack.types << 4) | uint32_t(lt);
        stack.thickness[0] = saturate16(n);
    } else if (stack.thickness[0] == 0) {
        stack.types = uint32_t(lt);
        stack.thickness[0] = saturate16(n);
    } else {
        stack.thickness[0] = saturate16(uint64_t(stack.thickness[0]) + n);
    }
}

void layer_remove(LayerStack& stack, uint32_t n)
{
    if (n == 0)
        return;
    stack.flags &= ~4u;
    // Snow goes first: snow 30 and n = 50 leave 20 for the layers.
    if (stack.snow > 0) {
        if (stack.snow >= n) {
            stack.snow = uint16_t(stack.snow - n);
            return;
        }
        n -= stack.snow;
        stack.snow = 0;
    }
    stack.flags &= ~3u;
    // Each covered layer goes and the rest shift up: {30, 50} with n = 40 leaves {40}. What is
    // left when the stack empties is dropped.
    while (n > 0 && stack.thickness[0] > 0) {
        if (n < stack.thickness[0]) {
            stack.thickness[0] = uint16_t(stack.thickness[0] - n);
            return;
        }
        n -= stack.thickness[0];
        for (int i = 0; i < 7; ++i)
            stack.thickness[i] = stack.thickness[i + 1];
        stack.thickness[7] = 0;
        stack.types >>= 4;
    }
}

uint32_t layer_amount(float units)
{
    float hundredths = units * 100.0f;
    // Out-of-range values have no meaningful count; saturate instead of
    // converting (which would be undefined).
    if (!(hundredths > -9.2e18f && hundredths < 9.2e18f))
        return hundredths > 0 ? 0xFFFFFFFFu : 0u;
    // Truncates toward zero: 2.5 units give 250.
    return uint32_t(uint64_t(int64_t(hundredths)));
}

// ------------------------------------------------------------ colours

static uint32_t pack_channel(float v)
{
    if (!(v > 0.0f))
        v = 0.0f; // also maps NaN to 0
    if (v > 1.0f)
        v = 1.0f;
    // Rounds in the current mode, by default ties to even: 0.5 × 255 = 127.5 gives 128.
    return uint32_t(std::nearbyint(v * 255.0f));
}

uint32_t pack_color(const float4& c)
{
    // w goes to the top byte, then x, y, z: (1, 0.5, 0, 1) packs to 0xFFFF8000.
    return (pack_channel(c.w) << 24) | (pack_channel(c.x) << 16) |
           (pack_channel(c.y) << 8) | pack_channel(c.z);
}

float4 unpack_color(uint32_t packed)
{
    return {float((packed >> 16) & 0xFF) / 255.0f, float((packed >> 8) & 0xFF) / 255.0f,
            float(packed & 0xFF) / 255.0f, float(packed >> 24) / 255.0f};
}

// ------------------------------------------------------------ terrain query

static float height_at(int x, int z)
{
    return heights[cell_index(x, z)];
}

static float lerp(float a, float b, float t)
{
    return a + (b - a) * t;
}

static float surface_at(float x, float z)
{
    // Floor, so negative coordinates pick the cell below: x = −0.25 gives x0 = −1, fx = 0.75.
    float fx0 = std::floor(x), fz0 = std::floor(z);
    int x0 = int(fx0), z0 = int(fz0);
    float fx = x - fx0, fz = z - fz0;
    return lerp(lerp(height_at(x0, z0), height_at(x0 + 1, z0), fx),
                lerp(height_at(x0, z0 + 1), height_at(x0 + 1, z0 + 1), fx), fz);
}

float4 terrain_clearance(const float4& p, float r)
{
    const float x = p.x, z = p.z;
    // Non-finite or huge inputs give all NaN; the 1e9 bound also keeps the floors below within int
    // range.
    if (!std::isfinite(x) || !std::isfinite(z) || !std::isfinite(r) ||
        std::fabs(x) > 1e9f || std::fabs(z) > 1e9f || std::fabs(r) > 1e9f) {
        float nan = NAN;
        return {nan, nan, nan, nan};
    }
    const float fl_x0 = std::floor(x - r), fl_z0 = std::floor(z - r);
    const float fl_x1 = std::floor(x + r), fl_z1 = std::floor(z + r);
    const int x0 = int(fl_x0), z0 = int(fl_z0), x1 = int(fl_x1), z1 = int(fl_z1);
    const float fx0 = (x - r) - fl_x0, fz0 = (z - r) - fl_z0;
    const float fx1 = (x + r) - fl_x1, fz1 = (z + r) - fl_z1;

    // A bilinear cell has its maximum over any rectangle at a corner, so checking the square's
    // corners, its edges' grid-line crossings and the grid vertices inside covers the whole
    // surface.
    float m = -FLT_MAX;
    m = std::fmax(m, surface_at(x - r, z - r));
    m = std::fmax(m, surface_at(x + r, z - r));
    m = std::fmax(m, surface_at(x - r, z + r));
    m = std::fmax(m, surface_at(x + r, z + r));

    // The grid wraps, so more than 256 columns or rows only repeat values.
    const int last_i = x1 - x0 > HMAP_SIZE ? x0 + HMAP_SIZE : x1;
    const int last_j = z1 - z0 > HMAP_SIZE ? z0 + HMAP_SIZE : z1;

    // Grid columns crossing the square's lower and upper edges, interpolated along z; e.g. x0 =
    // 10, x1 = 410 gives i = 11..266, 256 columns.
    for (int i = x0 + 1; i <= last_i; ++i) {
        m = std::fmax(m, lerp(height_at(i, z0), height_at(i, z0 + 1), fz0));
        m = std::fmax(m, lerp(height_at(i, z1), height_at(i, z1 + 1), fz1));
    }
    for (int j = z0 + 1; j <= last_j; ++j) {
        m = std::fmax(m, lerp(height_at(x0, j), height_at(x0 + 1, j), fx0));
        m = std::fmax(m, lerp(height_at(x1, j), height_at(x1 + 1, j), fx1));
    }
    for (int j = z0 + 1; j <= last_j; ++j)
        for (int i = x0 + 1; i <= last_i; ++i)
            m = std::fmax(m, height_at(i, j));

    // Positive when the terrain under the square rises above p.y; p.w is not read.
    const float c = m - p.y;
    return {c, c, c, c};
}
