// Droplet erosion checked against a plain version written one cell and one
// colour channel at a time: after a pass on a built world, heights, colours,
// statistics and the random state must match bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "game/world/gameRnd.h"
#include "game/world/hmErosion.h"
#include "game/world/world.h"
#include "game/world/worldDriver.h"
#include "game/world/worldMath.h"

namespace {

// Reads channel k of a float4, with 0 to 3 standing for x, y, z and w, so the reference can treat
// each colour channel in its own loop.
float channel(const float4& c, int k)
{
    return k == 0 ? c.x : k == 1 ? c.y : k == 2 ? c.z : c.w;
}

// Writable form of the same lookup. It returns a reference into c, so a loop can assign one
// channel at a time.
float& channel(float4& c, int k)
{
    return k == 0 ? c.x : k == 1 ? c.y : k == 2 ? c.z : c.w;
}

// e^x as the erosion code evaluates it: clamped to [−87, 88], reduced by
// n ln 2, a Taylor polynomial to r^7 and 2^n put into the exponent.
float ref_exp(float x)
{
    x = x < -87.0f ? -87.0f : x;
    x = x > 88.0f ? 88.0f : x;
    // Adding 12582912 (1.5 × 2^23) rounds x·log2(e) to the nearest integer n, held in the low
    // mantissa bits of shifted. Subtracting it again gives n as a float.
    const float shifted = x * 1.44269504f + 12582912.0f;
    const float n = shifted - 12582912.0f;
    // r = x − n·ln 2, with ln 2 split into two constants whose difference is ln 2, so r keeps more
    // of its low bits.
    const float r = (x - n * 0.693359375f) + n * 2.12194440e-4f;
    // Horner form of 1 + r + r²/2 + … + r^7/5040, evaluated in the same order so the rounding
    // matches.
    float p = r * (1.0f / 5040.0f) + (1.0f / 720.0f);
    p = p * r + (1.0f / 120.0f);
    p = p * r + (1.0f / 24.0f);
    p = p * r + (1.0f / 6.0f);
    p = p * r + 0.5f;
    p = p * r + 1.0f;
    p = p * r + 1.0f;
    int32_t sbits;
    memcpy(&sbits, &shifted, sizeof sbits);
    // Removing the bit pattern of 12582912 leaves n. Adding the bias 127 and shifting into the
    // exponent field builds the float 2^n. For example, x = 0 gives n = 0 and ebits = 127 << 23,
    // which is 1.0f.
    const int32_t ebits = (sbits - 0x4B400000 + 127) << 23;
    float scale;
    memcpy(&scale, &ebits, sizeof scale);
    return p * scale;
}

// A droplet's carried colour c and its sediment amount s.
struct RefDroplet {
    float4 c;
    float s;
};

// Spreads amount over the four corners of cell (cx, cz) with bilinear weights. Each corner's
// colour is pulled toward the droplet's colour by 1 − e^(−part·color_rate), so a larger share
// moves it further. For fx = 0.25 and fz = 0.75 the weights are 0.1875, 0.0625, 0.5625 and 0.1875,
// which sum to 1.
void ref_deposit(const RefDroplet& d, const ErosionParams& p, int cx, int cz, float fx,
                 float fz, float amount)
{
    const int idx[4] = {cell_index(cx, cz), cell_index(cx + 1, cz), cell_index(cx, cz + 1),
                        cell_index(cx + 1, cz + 1)};
    const float w[4] = {(1.0f - fx) * (1.0f - fz), fx * (1.0f - fz), (1.0f - fx) * fz, fx * fz};
    for (int i = 0; i < 4; ++i) {
        const float part = amount * w[i];
        // Uses ref_exp rather than std::exp so that k agrees with the erosion code bit for bit.
        const float k = 1.0f - ref_exp(-part * p.color_rate);
        heights[idx[i]] += part;
        const float4 C = unpack_color(surface[idx[i]].color);
        float4 out;
        for (int ch = 0; ch < 4; ++ch)
            channel(out, ch) = channel(C, ch) + (channel(d.c, ch) - channel(C, ch)) * k;
        surface[idx[i]].color = pack_color(out);
    }
}

// Takes amount from every cell within distance 2 of (px, pz), searched over the 4×4 block around
// the cell, each weighted by 1 − d²/4. Each cell's colour is first tinted toward eroded_color by
// that colour's alpha. It is then mixed into the droplet's colour in the ratio of sediment already
// carried to the total.
void ref_erode(RefDroplet& d, const ErosionParams& p, int cx, int cz, float px, float pz,
               float amount)
{
    const float4 T = p.eroded_color;
    for (int r = cz - 1; r <= cz + 2; ++r) {
        for (int q = cx - 1; q <= cx + 2; ++q) {
            const float qx = float(q) - px, rz = float(r) - pz;
            const float omega = 1.0f - (qx * qx + rz * rz) * 0.25f;
            // Cells at distance 2 or more get a weight of zero or below and are skipped.
            if (!(omega > 0.0f))
                continue;
            const float e = omega * 0.15915494f * amount;
            const int i = cell_index(q, r);
            heights[i] -= e;
            // d.s is not raised inside the brush; the caller adds amount afterwards. So every cell
            // mixes against the same carried sediment.
            const float total = e + d.s;
            // With nothing carried and a zero share, the ratios below would divide by zero, so the
            // colour is left alone.
            if (!(total > 0.0f))
                continue;
            const float4 C = unpack_color(surface[i].color);
            for (int ch = 0; ch < 4; ++ch) {
                const float m = channel(C, ch) * (1.0f - T.w) + channel(T, ch) * T.w;
                channel(d.c, ch) =
                    channel(d.c, ch) * d.s / total + m * (1.0f - d.s / total);
            }
        }
    }
}

// Bilinear height at fraction (fx, fz), with corners ordered (0,0), (1,0), (0,1), (1,1) as
// read_corners fills them.
float ref_bilinear(const float h[4], float fx, float fz)
{
    return h[0] * ((1.0f - fx) * (1.0f - fz)) + h[1] * (fx * (1.0f - fz)) +
           h[2] * ((1.0f - fx) * fz) + h[3] * (fx * fz);
}

void read_corners(int cx, int cz, float h[4])
{
    h[0] = heights[cell_index(cx, cz)];
    h[1] = heights[cell_index(cx + 1, cz)];
    h[2] = heights[cell_index(cx, cz + 1)];
    h[3] = heights[cell_index(cx + 1, cz + 1)];
}

// Runs count droplets in plain form. Each takes two draws for its start cell, then up to
// DROPLET_MAX_STEPS unit steps along the inertia-blended downhill direction. Each step deposits
// when it goes uphill or carries more than capacity, and erodes otherwise.
DropletStats reference_droplets(uint32_t count, const ErosionParams& p)
{
    DropletStats stats = {0, 0, 0};
    for (uint32_t i = 0; i < count; ++i) {
        // Only the low byte of each draw is used, so each start coordinate lies in 0..255.
        const int x0 = int(rnd_u32() & 0xFF);
        const int z0 = int(rnd_u32() & 0xFF);
        float px = float(x0), pz = float(z0), fx = 0.0f, fz = 0.0f;
        int cx = x0, cz = z0;
        float dx = 0.0f, dz = 0.0f, v = 0.0f, w = 1.0f;
        RefDroplet d = {{0.0f, 0.0f, 0.0f, 0.0f}, 0.0f};
        float h[4];
        read_corners(cx, cz, h);
        float H = h[0];
        int steps = 0;
        for (; steps < DROPLET_MAX_STEPS; ++steps) {
            // Downhill gradient from the corners: gx grows when the x = 0 corners stand higher, so
            // moving along +gx goes down.
            const float gx = h[0] + h[2] - h[1] - h[3];
            const float gz = h[0] + h[1] - h[2] - h[3];
            const float ndx = gx + (dx - gx) * p.inertia;
            const float ndz = gz + (dz - gz) * p.inertia;
            const float len = std::sqrt(ndx * ndx + ndz * ndz);
            // Below float epsilon the direction has no length. A random unit direction is drawn
            // instead, which is the only extra draw a step can make.
            if (len > 1.1920929e-7f) {
                dx = ndx / len;
                dz = ndz / len;
            } else {
                const double angle = 6.283185307179586 * rnd_unit();
                dx = float(std::cos(angle));
                dz = float(std::sin(angle));
                ++stats.random_directions;
            }
            const float npx = px + dx, npz = pz + dz;
            const int ncx = world_floor(npx), ncz = world_floor(npz);
            const float nfx = npx - float(ncx), nfz = npz - float(ncz);
            float nh[4];
            read_corners(ncx, ncz, nh);
            const float nH = ref_bilinear(nh, nfx, nfz);
            // The next point is not lower. The droplet raises its spot to 0.001 above the next
            // point if it carries enough; otherwise it drops everything and stops. For H = 1, nH =
            // 1.5 and s = 2, need is 0.501, s becomes 1.499, v becomes 0 and drop is 0.001.
            if (H <= nH) {
                const float need = nH - H + 0.001f;
                if (d.s <= need) {
                    ref_deposit(d, p, cx, cz, fx, fz, d.s);
                    break;
                }
                ref_deposit(d, p, cx, cz, fx, fz, need);
                d.s -= need;
                v = 0.0f;
                H += need;
            }
            const float drop = H - nH;
            // On the first step v is 0, so capacity is 0. A droplet with no sediment then takes
            // the deposit branch with a = 0.
            const float capacity = (drop > p.min_slope ? drop : p.min_slope) * v * w * p.capacity;
            float effective_drop;
            if (d.s - capacity >= 0.0f) {
                const float a = (d.s - capacity) * p.deposition;
                ref_deposit(d, p, cx, cz, fx, fz, a);
                d.s -= a;
                effective_drop = drop + a;
            } else {
                // Erosion is capped at 99% of drop, so effective_drop stays positive and the speed
                // update never sees a negative gain.
                const float want = (capacity - d.s) * p.erosion, most = 0.99f * drop;
                const float a = most < want ? most : want;
                ref_erode(d, p, cx, cz, px, pz, a);
                d.s += a;
                effective_drop = drop - a;
            }
            // Energy balance: v² gains 2·gravity·effective_drop over the step.
            v = std::sqrt(effective_drop * 2.0f * p.gravity + v * v);
            w = w * (1.0f - p.evaporation);
            px = npx;
            pz = npz;
            cx = ncx;
            cz = ncz;
            fx = nfx;
            fz = nfz;
            // The next corners are kept as read before this step's deposit or erosion, not read
            // again.
            memcpy(h, nh, sizeof h);
            H = nH;
        }
        // Only a pit ends a path by break, so a path that reaches the limit is counted as cut.
        if (steps >= DROPLET_MAX_STEPS)
            ++stats.cut_paths;
        stats.total_steps += uint64_t(steps);
    }
    return stats;
}

// Copy of the global heights, surface cells and random state, used to start both versions from
// identical state.
struct Snapshot {
    std::vector<float> h;
    std::vector<SurfaceCell> s;
    uint64_t rnd;
};

Snapshot take()
{
    return {std::vector<float>(heights, heights + HMAP_CELLS),
            std::vector<SurfaceCell>(surface, surface + HMAP_CELLS), game_rnd_seed};
}

void restore(const Snapshot& snap)
{
    std::copy(snap.h.begin(), snap.h.end(), heights);
    std::copy(snap.s.begin(), snap.s.end(), surface);
    game_rnd_seed = snap.rnd;
}

// The erode key's pass on built worlds, with the world's parameters and with
// the defaults (slow deposition, large capacity: long paths that carry much
// further), on the same start state for both versions. The droplets cross
// every edge of the map, so the wrapped brush rows are exercised too.
TEST(DropletReference, PassOnBuiltWorldsMatchesThePlainVersion)
{
    struct Case {
        uint64_t world_seed, pass_seed;
        ErosionParams params;
        uint32_t droplets;
    };
    const Case cases[] = {
        {12345, 777, WORLD_EROSION_PARAMS, WORLD_EROSION_DROPLETS},
        {14, 99, WORLD_EROSION_PARAMS, 20000},
        {12345, 5, EROSION_DEFAULTS, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("world " + std::to_string(c.world_seed) + ", pass seed " +
                     std::to_string(c.pass_seed));
        // world_seed builds the world; pass_seed then drives both droplet runs, so both see the
        // same draws.
        game_rnd_seed = c.world_seed;
        // Output printed while building is captured and dropped.
        testing::internal::CaptureStdout();
        build_world();
        game_rnd_seed = c.pass_seed;
        const Snapshot start = take();

        const DropletStats ref = reference_droplets(c.droplets, c.params);
        const Snapshot expected = take();

        // The erosion code runs from the restored start; expected holds the reference's end state.
        restore(start);
        const DropletStats got = droplet_erosion(c.droplets, c.params);
        testing::internal::GetCapturedStdout();

        EXPECT_EQ(got.total_steps, ref.total_steps);
        EXPECT_EQ(got.cut_paths, ref.cut_paths);
        EXPECT_EQ(got.random_directions, ref.random_directions);
        EXPECT_EQ(game_rnd_seed, expected.rnd);
        // memcmp demands identical bits, which is stricter than comparing floats with ==.
        EXPECT_EQ(memcmp(heights, expected.h.data(), sizeof heights), 0) << "heights differ";
        int colour_differences = 0;
        for (int i = 0; i < HMAP_CELLS; ++i)
            colour_differences += surface[i].color != expected.s[i].color;
        EXPECT_EQ(colour_differences, 0);
        // The pass must have done something for the comparison to mean much.
        EXPECT_NE(memcmp(heights, start.h.data(), sizeof heights), 0);
    }
}

} // namespace
