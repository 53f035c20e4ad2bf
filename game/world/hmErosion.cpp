// Droplet erosion and flow erosion. The hot loops use four-lane float
// vectors (the compiler's vector extension, SIMD where the machine has it);
// every lane does exactly the operations one cell or colour channel would,
// in the same order, so the results are those of the plain per-cell code.
#include "game/world/hmErosion.h"

#include <cinttypes>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/log.h"
#include "framework/timer.h"
#include "game/world/gameRnd.h"
#include "game/world/noise.h"
#include "game/world/tempData.h"
#include "game/world/world.h"
#include "game/world/worldHooks.h"

// ------------------------------------------------------------ colour helpers

// A colour as four float lanes in the byte order of a packed colour in
// memory (b, g, r, a). Every operation is lane by lane, so the lane order
// does not change any result; the vector type lets the compiler use SIMD.
typedef float Color4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

#if defined(__SSE2__)
// unpack_color for four colours, lane-swizzled: each byte / 255. All sixteen
// bytes are widened to 32-bit lanes at once and converted exactly; the
// division is the correctly rounded IEEE one, so each lane is the
// float(byte) / 255.0f of unpack_color.
static inline void unpack4x4(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, Color4 out[4])
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_setr_epi32(int(c0), int(c1), int(c2), int(c3));
    const __m128i lo = _mm_unpacklo_epi8(bytes, zero); // c0 and c1 as 16-bit lanes
    const __m128i hi = _mm_unpackhi_epi8(bytes, zero); // c2 and c3
    const __m128 d = _mm_set1_ps(255.0f);
    out[0] = Color4(_mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)), d));
    out[1] = Color4(_mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)), d));
    out[2] = Color4(_mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)), d));
    out[3] = Color4(_mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)), d));
}
#else
// Byte / 255 for every byte: the values unpack_color computes, looked up
// instead of divided one channel at a time.
struct ByteUnits {
    float v[256];
    ByteUnits()
    {
        for (int i = 0; i < 256; ++i)
            v[i] = float(i) / 255.0f;
    }
};
static const ByteUnits byte_units;

// unpack_color, lane-swizzled: each byte / 255.
static inline Color4 unpack4(uint32_t c)
{
    const float* u = byte_units.v;
    return Color4{u[c & 0xFF], u[(c >> 8) & 0xFF], u[(c >> 16) & 0xFF], u[c >> 24]};
}

static inline void unpack4x4(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, Color4 out[4])
{
    out[0] = unpack4(c0);
    out[1] = unpack4(c1);
    out[2] = unpack4(c2);
    out[3] = unpack4(c3);
}
#endif

// a > b ? a : b and a < b ? a : b for every lane, as single instructions
// where the machine has them (the compiler does not see the selects as
// these). With a NaN in a lane both return b, like the selects.
static inline Color4 vmax(Color4 a, Color4 b)
{
#if defined(__SSE2__)
    return Color4(_mm_max_ps(__m128(a), __m128(b)));
#else
    return a > b ? a : b;
#endif
}

static inline Color4 vmin(Color4 a, Color4 b)
{
#if defined(__SSE2__)
    return Color4(_mm_min_ps(__m128(a), __m128(b)));
#else
    return a < b ? a : b;
#endif
}

// Square root without the library's error handling (the values here are
// never negative; a negative or NaN argument gives NaN either way).
static inline float sqrt_f(float v)
{
#if defined(__SSE2__)
    return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(v)));
#else
    return std::sqrt(v);
#endif
}

// pack_color, lane-swizzled and bit for bit the same: clamp to [0, 1] (NaN
// to 0), × 255, round to nearest with ties to even. Adding and removing 2^23
// rounds a float in [0, 255] to an integer (no fast-math: not reassociated).
static inline uint32_t pack4(Color4 v)
{
    const Color4 zero = {0, 0, 0, 0}, one = {1, 1, 1, 1};
    v = vmax(v, zero);
    v = vmin(one, v);
    const Color4 magic = {8388608.0f, 8388608.0f, 8388608.0f, 8388608.0f};
    const Color4 rounded = (v * 255.0f + magic) - magic;
#if defined(__SSE2__)
    const __m128i i32 = _mm_cvttps_epi32(__m128(rounded));
    const __m128i i16 = _mm_packs_epi32(i32, i32);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(i16, i16)));
#else
    const Int4 b = __builtin_convertvector(rounded, Int4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
#endif
}

// e^x, four at a time, for the colour uptake of deposits: plain float
// arithmetic without fused operations, so every machine and build gets the
// same values (the C library's exp may take a different code path per
// processor). x is clamped to [−87, 88], where e^x is a normal float;
// x = n ln 2 + r with |r| ≤ ln 2 / 2, ln 2 split in two parts so n ln 2 is
// exact enough; e^r by its Taylor series to r^7 (relative error about 1e−7).
static inline Color4 world_exp4(Color4 x)
{
    const Color4 lo = {-87.0f, -87.0f, -87.0f, -87.0f}, hi = {88.0f, 88.0f, 88.0f, 88.0f};
    x = vmax(lo, x); // x < −87 ? −87 : x (a NaN stays)
    x = vmin(hi, x); // x > 88 ? 88 : x
    // Adding 1.5 × 2^23 rounds x / ln 2 to an integer n and leaves n in the
    // low bits of the sum.
    const Color4 shifted = x * 1.44269504f + 12582912.0f;
    const Color4 n = shifted - 12582912.0f;
    const Color4 r = (x - n * 0.693359375f) + n * 2.12194440e-4f;
    Color4 p = r * (1.0f / 5040.0f) + (1.0f / 720.0f);
    p = p * r + (1.0f / 120.0f);
    p = p * r + (1.0f / 24.0f);
    p = p * r + (1.0f / 6.0f);
    p = p * r + 0.5f;
    p = p * r + 1.0f;
    p = p * r + 1.0f;
    // 2^n: n + 127 in the exponent field (n is −126..127).
    const Int4 bits = (Int4(shifted) - 0x4B400000 + 127) << 23;
    return p * Color4(bits);
}

// ------------------------------------------------------------ droplets

namespace {

struct Droplet {
    const ErosionParams* p;
    Color4 carried; // colour of the sediment
    float sediment;
    // Derived from the parameters once per pass: eroded material gets the
    // colour C × keep + tint (keep = 1 − T.w, tint = T × T.w, lane-swizzled).
    Color4 keep, tint;
    // When not null, the colour eroded material of each cell gets, kept up
    // to date with the surface colours: eroded[i] = unpack(surface[i]) ×
    // keep + tint, rounded as computed here. Erosion reads a 4 × 4 block of
    // these every step, and deposits change only four cells at a time.
    Color4* eroded = nullptr;

    explicit Droplet(const ErosionParams& params)
        : p(&params), carried{0, 0, 0, 0}, sediment(0.0f)
    {
        const float4 T = params.eroded_color;
        keep = Color4{0, 0, 0, 0} + (1.0f - T.w);
        tint = Color4{T.z * T.w, T.y * T.w, T.x * T.w, T.w * T.w};
    }

    // Fills eroded (HMAP_CELLS entries) from the current surface colours.
    void track_eroded_colors(Color4* table)
    {
        eroded = table;
        for (int i = 0; i < HMAP_CELLS; i += 4) {
            Color4 C[4];
            unpack4x4(surface[i].color, surface[i + 1].color, surface[i + 2].color,
                      surface[i + 3].color, C);
            for (int j = 0; j < 4; ++j)
                eroded[i + j] = C[j] * keep + tint;
        }
    }
};

// Adds amount at the position (cx + fx, cz + fz), split over the four corners
// of the cell, and tints each corner towards the carried colour. The four
// corners are distinct cells, so their colours are all read before any is
// written.
__attribute__((always_inline)) inline void deposit_at(const Droplet& d, int cx, int cz, float fx,
                                                      float fz, float amount)
{
    const int row0 = (cz & HMAP_MASK) << 8, row1 = ((cz + 1) & HMAP_MASK) << 8;
    const int col0 = cx & HMAP_MASK, col1 = (cx + 1) & HMAP_MASK;
    const int idx[4] = {row0 | col0, row0 | col1, row1 | col0, row1 | col1};
    const Color4 w = {(1.0f - fx) * (1.0f - fz), fx * (1.0f - fz), (1.0f - fx) * fz, fx * fz};
    const Color4 c = d.carried;
    const Color4 part = amount * w;
    const Color4 k = 1.0f - world_exp4(-part * d.p->color_rate);
    Color4 C[4];
    unpack4x4(surface[idx[0]].color, surface[idx[1]].color, surface[idx[2]].color,
              surface[idx[3]].color, C);
    uint32_t packed[4];
    for (int i = 0; i < 4; ++i) {
        heights[idx[i]] += part[i];
        packed[i] = pack4(C[i] + (c - C[i]) * k[i]);
        surface[idx[i]].color = packed[i];
    }
    if (d.eroded) {
        unpack4x4(packed[0], packed[1], packed[2], packed[3], C);
        for (int i = 0; i < 4; ++i)
            d.eroded[idx[i]] = C[i] * d.keep + d.tint;
    }
}

// Takes amount from a disc of radius 2 around (px, pz) and mixes the colour
// of the taken material into the carried colour. Needs d.eroded.
void erode_at(Droplet& d, int cx, int cz, float px, float pz, float amount)
{
    const Color4* eroded = d.eroded;
    const float s = d.sediment;

    // The brush is the 4 × 4 block of cells around the position, rows outer,
    // columns inner; cells outside the disc are skipped. Each cell inside
    // is lowered, and the colour of what it lost is mixed into the carried
    // colour, weighted by the amounts.
    const Color4 columns = {float(cx - 1), float(cx), float(cx + 1), float(cx + 2)};
    const Color4 qx = columns - px;
    const Color4 qx2 = qx * qx;
    const Color4 zero = {0, 0, 0, 0};
    // The four columns wrap round the edge of the map only when the block
    // starts in one of its last three columns; otherwise each row of the
    // block is four neighbouring floats of the height grid.
    const int col = (cx - 1) & HMAP_MASK;
    const bool contiguous = col <= HMAP_SIZE - 4;
    const int cols[4] = {col, (cx) & HMAP_MASK, (cx + 1) & HMAP_MASK, (cx + 2) & HMAP_MASK};
    // The cells that mix, in brush order: what each adds (m × (1 − s /
    // (e + s))) and its divisor e + s. The carried colour then runs through
    // them alone, so cells that leave it unchanged cost nothing on its
    // (serial) chain.
    Color4 adds[16];
    float divisors[16];
    int mixing = 0;
    for (int r = cz - 1; r <= cz + 2; ++r) {
        const float rz = float(r) - pz;
        const Color4 omega = 1.0f - (qx2 + rz * rz) * 0.25f;
        const Color4 taken = omega * 0.15915494f * amount;
        // The mix for each cell of the row is c × s / (e + s) + m × (1 −
        // s / (e + s)), with e the amount taken, evaluated left to right:
        // the carried colour is scaled by s and then divided by the total
        // (not multiplied by a share computed first, which rounds
        // differently). Cells outside the disc, and cells where nothing is
        // taken or carried (0/0), do not mix; their height stays as it is
        // (h − 0 = h), so the loops below need no branches.
        const Color4 total = taken + s;
        const Int4 inside = omega > zero;
        const Int4 mixes = inside && total > zero;
        const Color4 lost = inside ? taken : zero;
        const Color4 new_share = 1.0f - s / total;
        const int row = (r & HMAP_MASK) << 8;
        const Color4* m;
        Color4 wrapped[4];
        if (contiguous) {
            float* h_row = heights + (row | col);
            Color4 h;
            memcpy(&h, h_row, sizeof h);
            h -= lost;
            memcpy(h_row, &h, sizeof h);
            m = eroded + (row | col);
        } else {
            const int i0 = row | cols[0], i1 = row | cols[1], i2 = row | cols[2],
                      i3 = row | cols[3];
            heights[i0] -= lost[0];
            heights[i1] -= lost[1];
            heights[i2] -= lost[2];
            heights[i3] -= lost[3];
            wrapped[0] = eroded[i0];
            wrapped[1] = eroded[i1];
            wrapped[2] = eroded[i2];
            wrapped[3] = eroded[i3];
            m = wrapped;
        }
        for (int j = 0; j < 4; ++j) {
            // Written always, kept only when the cell mixes (mixes is −1).
            adds[mixing] = m[j] * new_share[j];
            divisors[mixing] = total[j];
            mixing -= mixes[j];
        }
    }
    Color4 c = d.carried;
    for (int k = 0; k < mixing; ++k)
        c = c * s / divisors[k] + adds[k];
    d.carried = c;
}

inline float min_of(float a, float b)
{
    return b < a ? b : a;
}

// The direction a droplet takes from a cell with the corner heights h00..h11
// when it came in the direction (dx, dz): downhill, with inertia. False
// when that is no direction at all (the droplet must pick one at random).
inline bool downhill(float h00, float h10, float h01, float h11, float dx, float dz,
                     float inertia, float& ndx, float& ndz)
{
    const float gx = h00 + h01 - h10 - h11;
    const float gz = h00 + h10 - h01 - h11;
    const float tx = gx + (dx - gx) * inertia;
    const float tz = gz + (dz - gz) * inertia;
    const float len = sqrt_f(tx * tx + tz * tz);
    if (!(len > 1.1920929e-7f))
        return false;
    ndx = tx / len;
    ndz = tz / len;
    return true;
}

// A droplet's position after a move of (dx, dz) from (px, pz): the cell it
// lands in and where in the cell.
struct Landing {
    float px, pz;
    int cx, cz;
    float fx, fz;
};

inline Landing land(float px, float pz, float dx, float dz)
{
    Landing l;
    l.px = px + dx;
    l.pz = pz + dz;
    l.cx = world_floor(l.px);
    l.cz = world_floor(l.pz);
    l.fx = l.px - float(l.cx);
    l.fz = l.pz - float(l.cz);
    return l;
}

inline float bilinear(float h00, float h10, float h01, float h11, float fx, float fz)
{
    return h00 * ((1.0f - fx) * (1.0f - fz)) + h10 * (fx * (1.0f - fz)) +
           h01 * ((1.0f - fx) * fz) + h11 * (fx * fz);
}

} // namespace

void droplet_deposit(int cx, int cz, float fx, float fz, float amount, const float4& carried,
                     const ErosionParams& params)
{
    Droplet d(params);
    d.carried = Color4{carried.z, carried.y, carried.x, carried.w};
    d.sediment = 0.0f;
    deposit_at(d, cx, cz, fx, fz, amount);
}

DropletStats droplet_erosion(uint32_t count, const ErosionParams& params)
{
    const WorldHooks& hooks = world_hooks();
    DropletStats stats = {0, 0, 0};
    const uint64_t t0 = timer_now();

    Droplet d(params);
    TempData eroded_colors;
    eroded_colors.allocate(sizeof(Color4) * HMAP_CELLS);
    d.track_eroded_colors(eroded_colors.as<Color4>());
    const float keep_water = 1.0f - params.evaporation;
    for (uint32_t i = 0; i < count; ++i) {
        if (i != 0 && i % 16384 == 0)
            hooks.set_status("Calculating erosion", float((i + 0.5) / count));

        const int x0 = int(rnd_u32() & 0xFF);
        const int z0 = int(rnd_u32() & 0xFF);
        float px = float(x0), pz = float(z0);
        int cx = x0, cz = z0;
        float fx = 0.0f, fz = 0.0f;
        float dx = 0.0f, dz = 0.0f;
        float v = 0.0f, w = 1.0f;
        d.sediment = 0.0f;
        d.carried = Color4{0.0f, 0.0f, 0.0f, 0.0f};
        const float h00 = heights[cell_index(cx, cz)], h10 = heights[cell_index(cx + 1, cz)];
        const float h01 = heights[cell_index(cx, cz + 1)],
                    h11 = heights[cell_index(cx + 1, cz + 1)];
        float H = h00;
        int steps = 0;

        // The direction and landing place of the next step. They depend
        // only on the heights the droplet carries (read when it arrived) and
        // on its last direction, never on what a step erodes or deposits, so
        // each step works them out for the next one before its own erosion:
        // the processor can go on with the next move without waiting for
        // the erode-or-deposit decision. (A droplet on the flat draws its
        // random direction only when the next step is really taken.)
        float next_dx = 0.0f, next_dz = 0.0f;
        bool next_known = downhill(h00, h10, h01, h11, dx, dz, params.inertia, next_dx, next_dz);
        Landing next = land(px, pz, next_dx, next_dz);

        while (steps < DROPLET_MAX_STEPS) {
            if (next_known) {
                dx = next_dx;
                dz = next_dz;
            } else {
                // On the flat the droplet picks a direction at random.
                const double angle = 6.283185307179586 * rnd_unit();
                dx = float(std::cos(angle));
                dz = float(std::sin(angle));
                ++stats.random_directions;
                next = land(px, pz, dx, dz);
            }

            // One cell further; the heights read here travel on with the
            // droplet even if this step changes the grid under them.
            const float npx = next.px, npz = next.pz;
            const int ncx = next.cx, ncz = next.cz;
            const float nfx = next.fx, nfz = next.fz;
            const float n00 = heights[cell_index(ncx, ncz)];
            const float n10 = heights[cell_index(ncx + 1, ncz)];
            const float n01 = heights[cell_index(ncx, ncz + 1)];
            const float n11 = heights[cell_index(ncx + 1, ncz + 1)];
            const float nH = bilinear(n00, n10, n01, n11, nfx, nfz);
            next_known = downhill(n00, n10, n01, n11, dx, dz, params.inertia, next_dx, next_dz);
            next = land(npx, npz, next_dx, next_dz);

            if (H <= nH) {
                // Uphill or flat: fill the step with sediment, or stop here.
                const float need = nH - H + 0.001f;
                if (d.sediment <= need) {
                    deposit_at(d, cx, cz, fx, fz, d.sediment);
                    break;
                }
                deposit_at(d, cx, cz, fx, fz, need);
                d.sediment -= need;
                v = 0.0f;
                H += need;
            }

            const float drop = H - nH;
            const float capacity =
                (drop > params.min_slope ? drop : params.min_slope) * v * w * params.capacity;
            float effective_drop;
            if (d.sediment - capacity >= 0.0f) {
                const float a = (d.sediment - capacity) * params.deposition;
                deposit_at(d, cx, cz, fx, fz, a);
                d.sediment -= a;
                effective_drop = drop + a;
            } else {
                const float a =
                    min_of((capacity - d.sediment) * params.erosion, 0.99f * drop);
                erode_at(d, cx, cz, px, pz, a);
                d.sediment += a;
                effective_drop = drop - a;
            }
            v = sqrt_f(effective_drop * 2.0f * params.gravity + v * v);
            w = w * keep_water;

            px = npx;
            pz = npz;
            cx = ncx;
            cz = ncz;
            fx = nfx;
            fz = nfz;
            H = nH;
            ++steps;
        }
        if (steps >= DROPLET_MAX_STEPS) {
            log_print("droplet #%d path is too long!", int(i));
            ++stats.cut_paths;
        }
        stats.total_steps += uint64_t(steps);
    }

    const int64_t ticks = int64_t(timer_now() - t0);
    const float seconds = ticks_to_seconds(ticks);
    log_print("computed %7d erosion droplets in %6u ms, %.0f droplets/s", int(count),
              unsigned(ticks_to_ms(ticks)), seconds > 0.0f ? double(count) / seconds : 0.0);
    log_print("  %.2f average path length, %" PRIu64 " long paths cut, %" PRIu64
              " random directions picked",
              count ? double(stats.total_steps) / count : 0.0, stats.cut_paths,
              stats.random_directions);
    return stats;
}

// ------------------------------------------------------------ flow erosion

// Four cells of a row at a time. Every lane does exactly the arithmetic of
// one cell (the same operations in the same order), so the result is the
// same as cell by cell; values at the sample points are gathered per lane.

typedef double Double4 __attribute__((vector_size(32)));

static inline Color4 load4(const float* p)
{
    Color4 v;
    memcpy(&v, p, sizeof v);
    return v;
}

static inline Color4 select4(Int4 mask, Color4 a, Color4 b)
{
    return mask ? a : b;
}

static inline Color4 vmax4(Color4 a, Color4 b)
{
    return a > b ? a : b;
}

static inline Color4 sqrt4(Color4 v)
{
#if defined(__SSE2__)
    return Color4(_mm_sqrt_ps(__m128(v)));
#else
    return Color4{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}

// world_floor for four values.
static inline Int4 world_floor4(Color4 v)
{
    Double4 t = __builtin_convertvector(v, Double4) - 0.49999988;
    t = t > -2.0e9 && t < 2.0e9 ? t : 0.0; // out of range (or NaN): any cell will do
    const Double4 r = (t + 6755399441055744.0) - 6755399441055744.0;
    return __builtin_convertvector(r, Int4);
}

struct Corners4 {
    Int4 idx[4];
    Color4 w[4];
};

static inline Corners4 corners4(Color4 x, Color4 z)
{
    const Int4 cx = world_floor4(x), cz = world_floor4(z);
    const Color4 fx = x - __builtin_convertvector(cx, Color4);
    const Color4 fz = z - __builtin_convertvector(cz, Color4);
    const Int4 row0 = (cz & HMAP_MASK) << 8, row1 = ((cz + 1) & HMAP_MASK) << 8;
    const Int4 col0 = cx & HMAP_MASK, col1 = (cx + 1) & HMAP_MASK;
    Corners4 c;
    c.idx[0] = row0 | col0;
    c.idx[1] = row0 | col1;
    c.idx[2] = row1 | col0;
    c.idx[3] = row1 | col1;
    c.w[0] = (1.0f - fx) * (1.0f - fz);
    c.w[1] = fx * (1.0f - fz);
    c.w[2] = (1.0f - fx) * fz;
    c.w[3] = fx * fz;
    return c;
}

static inline Color4 gather(const float* grid, Int4 idx)
{
    return Color4{grid[idx[0]], grid[idx[1]], grid[idx[2]], grid[idx[3]]};
}

static inline Color4 sample4(const float* grid, const Corners4& c)
{
    return gather(grid, c.idx[0]) * c.w[0] + gather(grid, c.idx[1]) * c.w[1] +
           gather(grid, c.idx[2]) * c.w[2] + gather(grid, c.idx[3]) * c.w[3];
}

void flow_erosion_iteration(const float* h_old, const FlowCell* f_old, float* h_new,
                            FlowCell* f_new, FlowAccumulator* acc)
{
    const Color4 zero = {0, 0, 0, 0};
    const Color4 lane = {0, 1, 2, 3};
    for (int z = 0; z < HMAP_SIZE; ++z) {
        const int row = z << 8;
        const int up_row = ((z - 1) & HMAP_MASK) << 8, down_row = ((z + 1) & HMAP_MASK) << 8;
        for (int x = 0; x < HMAP_SIZE; x += 4) {
            const int i = row + x;
            const int west = row + ((x - 1) & HMAP_MASK), east = row + ((x + 4) & HMAP_MASK);
            const Color4 hc = load4(h_old + i);
            const Color4 hR = {h_old[i + 1], h_old[i + 2], h_old[i + 3], h_old[east]};
            const Color4 hL = {h_old[west], h_old[i], h_old[i + 1], h_old[i + 2]};
            const Color4 hD = load4(h_old + down_row + x), hU = load4(h_old + up_row + x);
            // Slope towards the higher side; the direction points uphill.
            const Color4 gx = hR > hL ? hR - hc : hc - hL;
            const Color4 gz = hD > hU ? hD - hc : hc - hU;
            const Color4 len = sqrt4(gx * gx + gz * gz);
            const Int4 has_dir = len > 1.1920929e-7f;
            const Color4 dx = select4(has_dir, gx / len, zero);
            const Color4 dz = select4(has_dir, gz / len, zero);
            const Color4 px = float(x) + lane, pz = zero + float(z);

            // The state arriving from upstream, or the cell's own when the
            // upstream point lies lower.
            const Corners4 up = corners4(px + dx, pz + dz);
            const Color4 h_u = sample4(h_old, up);
            Color4 s_u = zero, sed_u = zero, wat_u = zero;
            for (int k = 0; k < 4; ++k) {
                const Int4 ix = up.idx[k];
                const FlowCell* c0 = f_old + ix[0];
                const FlowCell* c1 = f_old + ix[1];
                const FlowCell* c2 = f_old + ix[2];
                const FlowCell* c3 = f_old + ix[3];
                s_u = s_u + Color4{c0->speed, c1->speed, c2->speed, c3->speed} * up.w[k];
                sed_u = sed_u + Color4{c0->sediment, c1->sediment, c2->sediment, c3->sediment} *
                                    up.w[k];
                wat_u = wat_u + Color4{c0->water_amount, c1->water_amount, c2->water_amount,
                                       c3->water_amount} *
                                    up.w[k];
            }
            const FlowCell* own = f_old + i;
            const Color4 own_speed = {own[0].speed, own[1].speed, own[2].speed, own[3].speed};
            const Color4 own_sed = {own[0].sediment, own[1].sediment, own[2].sediment,
                                    own[3].sediment};
            const Color4 own_wat = {own[0].water_amount, own[1].water_amount,
                                    own[2].water_amount, own[3].water_amount};
            const Int4 from_own = h_u - hc < 0.0f;
            const Color4 speed2 = select4(from_own, own_speed * own_speed + 2.0f,
                                          s_u * s_u + 40.0f * vmax4(h_u - hc, zero + 0.05f));
            const Color4 sediment = select4(from_own, own_sed, sed_u);
            Color4 water_amount = select4(from_own, own_wat, wat_u) * 0.999f;
            Color4 speed = sqrt4(speed2);

            // Erode below capacity, deposit above it, or fill a pit to just
            // above its lower neighbour (or drop everything carried).
            const Color4 drop = hc - sample4(h_old, corners4(px - dx, pz - dz));
            const Int4 pit = !(drop >= 0.0f);
            const Color4 e = sediment - vmax4(drop, zero + 0.05f) * speed * water_amount;
            const Int4 erode = !pit && e < 0.0f;
            const Color4 fill = 0.001f - drop;
            const Int4 short_fill = sediment < fill;
            const Color4 a = select4(pit, select4(short_fill, sediment, fill),
                                     select4(erode, vmax4(0.9f * e, -drop), 0.05f * e));
            water_amount = select4(pit && short_fill, zero, water_amount);
            speed = select4(pit, zero, speed);
            const Color4 h_next = hc + a;
            const Color4 sed_next = sediment - a;
            memcpy(h_new + i, &h_next, sizeof h_next);
            for (int j = 0; j < 4; ++j) {
                FlowAccumulator& a_cell = acc[i + j];
                const float aj = a[j];
                const float deposited = a_cell.deposited;
                const bool dig = erode[j] && !(deposited >= -aj);
                a_cell.removed = dig ? a_cell.removed + (-aj - deposited) : a_cell.removed;
                a_cell.deposited = dig ? 0.0f : deposited + aj;
                f_new[i + j] = {speed[j], sed_next[j], water_amount[j]};
            }
        }
    }
}

void flow_erosion(uint32_t iterations, int layer_type)
{
    ASSERT(layer_type>=LT_NONE && layer_type<=LT_SNOW);
    TempData flow_data(2 * HMAP_CELLS * sizeof(FlowCell));
    TempData height_data(2 * HMAP_CELLS * sizeof(float));
    TempData acc_data(HMAP_CELLS * sizeof(FlowAccumulator));
    FlowCell* flows[2] = {flow_data.as<FlowCell>(), flow_data.as<FlowCell>() + HMAP_CELLS};
    float* hts[2] = {height_data.as<float>(), height_data.as<float>() + HMAP_CELLS};
    FlowAccumulator* acc = acc_data.as<FlowAccumulator>();
    for (int i = 0; i < 2 * HMAP_CELLS; ++i)
        flows[0][i] = {0.0f, 0.0f, 1.0f}; // both copies: they are contiguous

    const WorldHooks& hooks = world_hooks();
    const uint64_t t0 = timer_now();
    for (int i = 0; i < HMAP_CELLS; ++i)
        hts[0][i] = heights[i];
    int read = 0;
    for (uint32_t n = 0; n < iterations; ++n) {
        hooks.set_status("Calculating erosion", float((n + 0.5) / iterations));
        flow_erosion_iteration(hts[read], flows[read], hts[1 - read], flows[1 - read], acc);
        read = 1 - read;
    }
    const int64_t ticks = int64_t(timer_now() - t0);
    const float seconds = ticks_to_seconds(ticks);
    log_print("computed %5d erosion flow iterations in %6u ms, %.3f iterations/s",
              int(iterations), unsigned(ticks_to_ms(ticks)),
              seconds > 0.0f ? double(iterations) / seconds : 0.0);
    log_print("  %" PRIu64 " random directions picked", uint64_t(0));

    for (int i = 0; i < HMAP_CELLS; ++i)
        heights[i] = hts[read][i];

    if (layer_type != LT_NONE) {
        for (int i = 0; i < HMAP_CELLS; ++i) {
            if (acc[i].removed > 0.0f)
                layer_remove(layers[i], layer_amount(acc[i].removed));
            if (acc[i].deposited > 0.0f)
                layer_add(layers[i], layer_type, layer_amount(acc[i].deposited));
        }
    }
}
