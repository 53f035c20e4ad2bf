// Heightmap generation pipeline and its generators.
#include "game/world/hmGen.h"

#include <cmath>

#include "framework/log.h"
#include "game/world/gameRnd.h"
#include "game/world/hmErosion.h"
#include "game/world/noise.h"
#include "game/world/tempData.h"
#include "game/world/worldHooks.h"

// ------------------------------------------------------------ colours

Gradient gradient(const float4& from, const float4& to)
{
    // Entry i is from + (i / 256)(to − from), so entry 0 is exactly from and entry 256 exactly to;
    // for example, entry 128 is the midpoint.
    Gradient g;
    for (int i = 0; i <= 256; ++i) {
        const float t = float(i) / 256.0f;
        g.entry[i] = {from.x + t * (to.x - from.x), from.y + t * (to.y - from.y),
                      from.z + t * (to.z - from.z), from.w + t * (to.w - from.w)};
    }
    return g;
}

float4 gradient_at(const Gradient& g, float t)
{
    // The colour is located at s = 256 t: t = 0.3 gives s = 76.8, so i = 76, f = 0.8, and the
    // result is 0.2·entry[76] + 0.8·entry[77].
    const float s = 256.0f * t;
    // The negated comparison sends negative t and NaN to entry 0. The next test sends s ≥ 256 to
    // entry 256, so i + 1 never passes 256.
    if (!(s > 0.0f)) // also NaN
        return g.entry[0];
    if (s >= 256.0f)
        return g.entry[256];
    const int i = int(s);
    const float f = s - float(i);
    const float4& a = g.entry[i];
    const float4& b = g.entry[i + 1];
    return {a.x + f * (b.x - a.x), a.y + f * (b.y - a.y), a.z + f * (b.z - a.z),
            a.w + f * (b.w - a.w)};
}

void blend_surface(SurfaceCell& cell, const float4& o, uint32_t alpha)
{
    // The target keeps o's colour channels as they survive packing, but its packed top byte is
    // replaced by alpha.
    const float4 target = unpack_color((alpha << 24) | (pack_color(o) & 0xFFFFFFu));
    const float4 c = unpack_color(cell.color);
    // o.w is the blend factor: 0 leaves the cell unchanged, 0.5 moves each channel halfway, and 1
    // sets it to the target.
    const float k = o.w;
    cell.color = pack_color({c.x + (target.x - c.x) * k, c.y + (target.y - c.y) * k,
                             c.z + (target.z - c.z) * k, c.w + (target.w - c.w) * k});
}

static void set_status(const char* text, float progress)
{
    world_hooks().set_status(text, progress);
}

// Returns the smallest bits with 1 << bits ≥ tile; for example, tile 8 gives 3. For a power of two
// this is its exact log2.
static int log2_of(int tile)
{
    int bits = 0;
    while ((1 << bits) < tile)
        ++bits;
    return bits;
}

// ------------------------------------------------------------ pipeline

void generate_world()
{
    // Each stage draws from game_rnd in turn. Changing the order of these calls, or of the draws
    // inside them, changes every world built from the same generator state.
    generate_base_terrain();
    droplet_erosion(WORLD_EROSION_DROPLETS, WORLD_EROSION_PARAMS);
    generate_finish();
}

void generate_base_terrain()
{
    // This consumes random draws first, and it must run before any paint, hill, plateau or fault
    // call, because those read the noise tables it fills.
    noise_tables_init();

    set_status("Adding basic rock", -1.0f);
    const float4 grey = {0.3f, 0.3f, 0.3f, 1.0f};
    const float4 j1 = rnd_signed3(0.15f);
    // c1 is grey with j1 added to all four channels, alpha included.
    const float4 c1 = {grey.x + j1.x, grey.y + j1.y, grey.z + j1.z, grey.w + j1.w};
    {
        // A gradient from c1 to c1 is constant, so this first rock layer is painted in one colour
        // while its heights still follow the noise.
        const Gradient g = gradient(c1, c1);
        paint_layer(&g, LT_ROCK, 0.0f, 15.0f, 255, 0.5f);
    }
    const float4 j2 = rnd_unit3(0.4f);
    // c2 lifts each colour channel by j2 plus 0.2. The alpha gets j2.w alone.
    const float4 c2 = {j2.x + c1.x + 0.2f, j2.y + c1.y + 0.2f, j2.z + c1.z + 0.2f,
                       j2.w + c1.w + 0.0f};
    {
        // Low noise values get the lighter c2, high ones c1.
        const Gradient g = gradient(c2, c1);
        paint_layer(&g, LT_ROCK, 0.0f, 20.0f, 255, 0.5f);
    }

    // The probability test is drawn before the feature's own parameters, so a skipped feature also
    // skips their draws.
    if (rnd_unit() < 0.3)
        add_hills(8, 0.0f, float(25.0 * rnd_unit()), 1.0f);

    if (rnd_unit() < 0.3) {
        set_status("Adding faults", -1.0f);
        add_plateaus(8, 1, 0.0f, float(30.0 * rnd_unit()), 0.15f, 5, 4.0f);
    }

    if (rnd_unit() < 0.7) {
        // n is 0 to 4. With n = 0 the loop never runs, so the progress division by n is never
        // reached.
        const uint32_t n = rnd_u32() % 5;
        const Gradient g = gradient(unpack_color(0xC8967846u), unpack_color(0x64963C0Fu));
        for (uint32_t i = 0; i < n; ++i) {
            // The progress figure sits in the middle of each step: n = 4 gives 0.125, 0.375,
            // 0.625, 0.875.
            set_status("Generating faults", float((i + 0.5) / n));
            // Angle, raise, length and centre are drawn in this order. For rnd_unit in 0..1, the
            // fault size 10 × length lies between 10 and 20, and the centre anywhere on the
            // 256-cell map.
            const double theta = 6.283185307179586 * rnd_unit();
            const float raise = float(0.79999995f * rnd_unit() + 0.1f);
            const float length = float(rnd_unit() + 1.0);
            const float z0 = float(256.0 * rnd_unit());
            const float x0 = float(256.0 * rnd_unit());
            add_fault(&g, LT_ROCK, x0, z0, float(std::cos(theta)), float(std::sin(theta)),
                      10.0f * length, raise, 255);
        }
    }
}

void generate_finish()
{
    if (rnd_unit() < 0.3) {
        // The building count is 10 to 39.
        const uint32_t n = 10 + rnd_u32() % 30;
        for (uint32_t i = 0; i < n; ++i) {
            set_status("Adding buildings", float((i + 0.5) / n));
            add_building();
        }
    }

    set_status("Recentering map", -1.0f);
    // After recentring, the range is symmetric around 0, so half is also the new highest height.
    const float half = recenter_heights();
    // The camera starts above cell (0, 0) at the height of the highest point.
    world_hooks().set_viewpoint({0.0f, half, 0.0f, 1.0f});
}

// ------------------------------------------------------------ generators

void paint_layer(const Gradient* g, int lt, float min_ht, float max_ht, uint32_t alpha,
                 float roughness)
{
    ASSERT(min_ht<=max_ht);
    ASSERT(min_ht>=0);
    ASSERT(lt>=LT_NONE && lt<=LT_SNOW);
    // Scratch space holding one float per map cell for the noise field.
    TempData field(HMAP_CELLS * sizeof(float));
    float* v = field.as<float>();
    // The field is not clamped. gradient_at clamps its t, but the heights take v unclamped: v =
    // 0.5 with span 15 and min_ht 0 adds 7.5.
    subdivision_field(v, 1.0f, roughness);
    const float span = max_ht - min_ht;
    for (int i = 0; i < HMAP_CELLS; ++i) {
        // A null gradient skips painting, and LT_NONE keeps the surface type, but heights are
        // added either way.
        if (g)
            blend_surface(surface[i], gradient_at(*g, v[i]), alpha);
        if (lt != LT_NONE)
            surface[i].lt = uint32_t(lt);
        heights[i] += v[i] * span + min_ht;
    }
}

void add_hills(int tile, float min, float max, float radius)
{
    // Power of two required: log2_of is only exact for those, and feature keys wrap with a mask
    // built from bits.
    ASSERT((tile&(tile-1))==0 && tile>0);
    const int bits = log2_of(tile);
    // One random height per feature key (a noise_perm value, 0..255). All 256 are drawn even if
    // unused, which keeps the number of random draws fixed.
    float values[256];
    for (float& v : values)
        v = float(min + (max - min) * rnd_unit());
    // s maps the 256-cell map onto tile feature cells; tile 8 gives s = 1/32, so each feature cell
    // spans 32 map cells.
    const float s = float(tile) / 256.0f;
    const float r2 = radius * radius;
    for (int z = 0; z < HMAP_SIZE; ++z) {
        for (int x = 0; x < HMAP_SIZE; ++x) {
            FeatureOffset near[9];
            cell_neighbourhood(bits, float(x) * s, float(z) * s, near);
            float h = 0.0f;
            for (const FeatureOffset& f : near) {
                // Falloff w = 1 − d²/r²: with radius 1, a point at distance 0.5 gets 0.75 of its
                // hill. Taking the maximum over the nine neighbours means overlapping hills don't
                // stack.
                const float w = 1.0f - (f.dx * f.dx + f.dz * f.dz) / r2;
                if (w > 0.0f)
                    h = max_f(h, values[f.key] * w);
            }
            heights[cell_index(x, z)] += h;
        }
    }
}

void add_plateaus(int tile, int warp_tiles, float min, float max, float warp, int octaves,
                  float steepness)
{
    ASSERT((tile&(tile-1))==0 && tile>0);
    const int bits = log2_of(tile);
    float values[256];
    for (float& v : values)
        v = float(min + (max - min) * rnd_unit());
    const float s = float(tile) / 256.0f;
    // Warp noise uses a period warp_tiles times the feature period, with t the matching coordinate
    // scale.
    const int warp_tile = tile * warp_tiles;
    const float t = float(warp_tile) / 256.0f;
    for (int z = 0; z < HMAP_SIZE; ++z) {
        for (int x = 0; x < HMAP_SIZE; ++x) {
            const float wx = fbm2(warp_tile, octaves, float(x) * t, float(z) * t, 0.5f);
            // The same fbm is sampled with swapped coordinates, giving independent-looking x and z
            // offsets. warp scales them in feature-cell units.
            const float wz = fbm2(warp_tile, octaves, float(z) * t, float(x) * t, 0.5f);
            const NearestFeatures nf =
                nearest_features(bits, float(x) * s + warp * wx, float(z) * s + warp * wz);
            // h0 is the terrace of the nearest feature, h1 that of the second nearest.
            const float h0 = values[feature_hash(nf.identity[0])];
            const float h1 = values[feature_hash(nf.identity[1])];
            // The distance gap is 0 on the border between two cells. Dividing by s turns it into
            // map cells, and the result is scaled by steepness over the height gap (at least 0.1).
            // With steepness 4, s = 1/32, a gap of 0.01 and a height gap of 1, b = 1.28.
            const float b = (steepness / s) * (std::sqrt(nf.d[1]) - std::sqrt(nf.d[0])) /
                            max_f(std::fabs(h0 - h1), 0.1f);
            const int i = cell_index(x, z);
            // Beyond b = 1 the cell lies on the flat terrace of its nearest feature.
            if (b > 1.0f) {
                heights[i] += h0;
            } else {
                // On the slope between two terraces: cut into the material.
                const float m = ((h0 - h1) * b + h0 + h1) / 2.0f;
                heights[i] += m;
                layer_remove(layers[i], layer_amount(max_f(h0, h1) - m));
            }
        }
    }
}

namespace {
struct FaultProfile {
    // Fault-line noise sampled at 257 points across the fault: a coarse part and a 16 times faster
    // fine part.
    float coarse, fine;
};
// Reduces a coordinate difference on the torus into (−128, 128].
float wrap_delta(float d)
{
    // fmod keeps the sign of d, so the result lies in (−256, 256) before folding. For example, 200
    // becomes −56, −200 becomes 56, and 128 stays 128.
    d = std::fmod(d, 256.0f);
    if (d > 128.0f)
        d -= 256.0f;
    else if (d <= -128.0f)
        d += 256.0f;
    return d;
}
} // namespace

void add_fault(const Gradient* g, int lt, float x0, float z0, float dir_x, float dir_z,
               float size, float raise, uint32_t alpha)
{
    ASSERT(lt>=LT_NONE && lt<=LT_SNOW);
    // A zero direction leaves n at zero, making along and across 0 at every cell.
    float nx = 0.0f, nz = 0.0f;
    const float len2 = dir_x * dir_x + dir_z * dir_z;
    if (len2 != 0.0f) {
        const float len = std::sqrt(len2);
        nx = dir_x / len;
        nz = dir_z / len;
    }
    // There are 257 entries so idx + 1 stays in range when idx is 255.
    FaultProfile profile[257];
    for (int i = 0; i <= 256; ++i) {
        // The sample position depends on x0 + z0, so faults at different centres read different
        // stretches of noise.
        const float v = x0 + z0 + 0.005f * float(i);
        profile[i].coarse = fbm1(v, 4, 0.5f);
        profile[i].fine = fbm1(16.0f * v, 3, 0.5f);
    }
    for (int z = 0; z < HMAP_SIZE; ++z) {
        // Wrapped deltas let a fault near the map edge continue on the opposite side.
        const float dz = wrap_delta(float(z) - z0);
        for (int x = 0; x < HMAP_SIZE; ++x) {
            const float dx = wrap_delta(float(x) - x0);
            // along is the offset in the fault direction; across is perpendicular to it.
            const float along = nx * dx + nz * dz;
            const float across = nx * dz - nz * dx;
            // Ellipse with half-axes 64 along and 128 across; cells with D ≥ 1 are untouched.
            // along 32, across 0 gives D = 0.25.
            const float ea = along / 64.0f, ec = across / 128.0f;
            const float D = ea * ea + ec * ec;
            if (!(D < 1.0f))
                continue;
            const int k = world_floor(across);
            const float q = across - float(k);
            // Maps the whole step k onto the profile, with −128 going to entry 0. q then
            // interpolates towards the next entry.
            const int idx = (k + 128) & 0xFF;
            const FaultProfile& p0 = profile[idx];
            const FaultProfile& p1 = profile[idx + 1];
            const float coarse = p0.coarse + (p1.coarse - p0.coarse) * q;
            const float fine = p0.fine + (p1.fine - p0.fine) * q;
            // P is the cell's signed position relative to the scarp, with the profile noise
            // bending the line. Its value between lo and hi decides which side the cell is on.
            const float P = ((coarse + fine / 16.0f) * 40.0f + along) * (4.0f - (1.0f - fine) * 0.7f);
            // u runs from 1 at the centre to 0 at the rim. The fade gives S = 1, 0.5 and 0 for u =
            // 1, 0.5 and 0.
            const float u = 1.0f - D;
            // The fade (3 − 2u) u², with u² formed first as written.
            const float S = (3.0f - 2.0f * u) * (u * u);
            const float hi = 0.75f * size * S;
            // On the high side the final height change is S·size·raise, on the low side
            // S·size·(raise − 1). The step is therefore size·S, and raise places it: with raise
            // 0.5, size 10 and S 1, the sides get +5 and −5.
            const float lo = -0.25f * size * S;
            float v;
            const int i = cell_index(x, z);
            if (P > hi) {
                v = hi;
            } else if (P < lo) {
                v = lo;
            } else {
                // Only scarp cells are repainted: the colour is indexed by the position across the
                // band, 0 at lo and 1 at hi.
                v = P; // on the scarp
                if (g)
                    blend_surface(surface[i], gradient_at(*g, (P - lo) / (hi - lo)), alpha);
                if (lt != LT_NONE)
                    surface[i].lt = uint32_t(lt);
            }
            heights[i] += S * (raise - 0.75f) * size + v;
        }
    }
}

// ------------------------------------------------------------ buildings

const BuildingTemplate BUILDING_TEMPLATES[4] = {
    {4, 4, 27.0f, {"00000", "08880", "08980", "08880", "00000"}},
    {18, 18, 27.0f,
     {"0000000000000000000", "0888000000000008880", "0898664466644668980",
      "0888664466644668880", "0066444444444446600", "0066444444444446600",
      "0055440000000445500", "0055440000000445500", "0066440088800446600",
      "0066440089800446600", "0066440088800446600", "0055440000000445500",
      "0055440000000445500", "0066444444444446600", "0066444444444446600",
      "0888664466644668880", "0898664466644668980", "0888000000000008880",
      "0000000000000000000"}},
    {3, 2, 6.0f, {"0000", "0990", "0000"}},
    {2, 3, 6.0f, {"000", "090", "090", "000"}},
};

void place_building(int t, int x0, int z0)
{
    // t & 3 keeps the index within the four templates.
    const BuildingTemplate& b = BUILDING_TEMPLATES[t & 3];
    double sum = 0.0;
    // The footprint is (w + 1) × (h + 1) cells. Its average is summed in double before any height
    // changes.
    for (int i = 0; i <= b.h; ++i)
        for (int j = 0; j <= b.w; ++j)
            sum += double(heights[cell_index(x0 + j, z0 + i)]);
    // Template 2, for example, gives w = 3 and h = 2, so 12 cells and rows of 4 digits.
    const float avg = float(sum / double((b.w + 1) * (b.h + 1)));
    for (int i = 0; i <= b.h; ++i) {
        for (int j = 0; j <= b.w; ++j) {
            const int digit = b.rows[i][j] - '0';
            // The digit scales the raise: with scale 27, '9' gives 6.75 and '8' gives 6.
            const float F = float(digit) / 9.0f * b.scale * 0.25f;
            const int c = cell_index(x0 + j, z0 + i);
            const float old = heights[c];
            heights[c] = avg + F;
            // Each cell is first flattened to the average. Raising records the gap as LT_FILL,
            // while lowering (or no change) removes the difference. The building's own height then
            // goes on top as LT_BUILDING.
            if (avg - old > 0.0f)
                layer_add(layers[c], LT_FILL, layer_amount(avg - old));
            else
                layer_remove(layers[c], layer_amount(old - avg));
            layer_add(layers[c], LT_BUILDING, layer_amount(F));
        }
    }
}

void add_building()
{
    // Template, x and z are drawn in this fixed order, each masked to its range.
    const int t = int(rnd_u32() & 3);
    const int x0 = int(rnd_u32() & 0xFF);
    const int z0 = int(rnd_u32() & 0xFF);
    place_building(t, x0, z0);
}

// ------------------------------------------------------------ extra layer

void add_noise_layer(int lt, int tile, float min_ht, float max_ht, int octaves,
                     float persistence)
{
    ASSERT(min_ht<=max_ht);
    ASSERT(min_ht>=0);
    ASSERT(lt>=LT_NONE && lt<=LT_SNOW);
    ASSERT((tile&(tile-1))==0 && tile>0);
    const float s = float(tile) / 256.0f;
    for (int z = 0; z < HMAP_SIZE; ++z) {
        for (int x = 0; x < HMAP_SIZE; ++x) {
            const float n = fbm2(tile, octaves, float(x) * s, float(z) * s, persistence);
            // Noise maps to 0.286 n + 0.5, clamped below at 0 but not above. n = 0 lands at the
            // midpoint of min_ht..max_ht.
            const float v = max_f(0.0f, 0.286f * n + 0.5f) * (max_ht - min_ht) + min_ht;
            const int i = cell_index(x, z);
            if (lt != LT_NONE)
                layer_add(layers[i], lt, layer_amount(v));
            heights[i] += v;
        }
    }
}

// ------------------------------------------------------------ range

void height_range(float& min, float& max)
{
    // The else-if is enough: min ≤ max always holds, so a value below min can't also be above max.
    min = max = heights[0];
    for (int i = 1; i < HMAP_CELLS; ++i) {
        const float v = heights[i];
        if (v < min)
            min = v;
        else if (v > max)
            max = v;
    }
}

float recenter_heights()
{
    float min, max;
    height_range(min, max);
    // Example: min −10 and max 30 give shift −10, a new range of −20..20, and a return of 20.
    const float shift = -(min + max) / 2.0f;
    for (float& h : heights)
        h += shift;
    return (max - min) / 2.0f;
}
