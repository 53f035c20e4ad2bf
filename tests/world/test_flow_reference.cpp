#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "game/world/hmErosion.h"
#include "game/world/world.h"
#include "game/world/worldMath.h"

namespace {

struct Corners {
    int idx[4];
    float w[4];
};

// The four cells around (x, z) and their bilinear weights; indices wrap.
inline Corners corners_at(float x, float z)
{
    const int cx = world_floor(x), cz = world_floor(z);
    const float fx = x - float(cx), fz = z - float(cz);
    Corners c;
    c.idx[0] = cell_index(cx, cz);
    c.idx[1] = cell_index(cx + 1, cz);
    c.idx[2] = cell_index(cx, cz + 1);
    c.idx[3] = cell_index(cx + 1, cz + 1);
    c.w[0] = (1.0f - fx) * (1.0f - fz);
    c.w[1] = fx * (1.0f - fz);
    c.w[2] = (1.0f - fx) * fz;
    c.w[3] = fx * fz;
    return c;
}

inline float sample(const float* grid, const Corners& c)
{
    return grid[c.idx[0]] * c.w[0] + grid[c.idx[1]] * c.w[1] + grid[c.idx[2]] * c.w[2] +
           grid[c.idx[3]] * c.w[3];
}

// Flow erosion written the plain way, one cell at a time.
void reference_flow_iteration(const float* h_old, const FlowCell* f_old, float* h_new,
                            FlowCell* f_new, FlowAccumulator* acc)
{
    for (int z = 0; z < HMAP_SIZE; ++z) {
        for (int x = 0; x < HMAP_SIZE; ++x) {
            const int i = cell_index(x, z);
            const float hc = h_old[i];
            const float hR = h_old[cell_index(x + 1, z)], hL = h_old[cell_index(x - 1, z)];
            const float hD = h_old[cell_index(x, z + 1)], hU = h_old[cell_index(x, z - 1)];
            const float gx = hR > hL ? hR - hc : hc - hL;
            const float gz = hD > hU ? hD - hc : hc - hU;
            float dx = 0.0f, dz = 0.0f;
            const float len = std::sqrt(gx * gx + gz * gz);
            if (len > 1.1920929e-7f) {
                dx = gx / len;
                dz = gz / len;
            }

            // The state arriving from upstream, or the cell's own when the
            // upstream point lies lower. Both are computed and one is
            // selected: the choice varies from cell to cell, and selecting
            // is cheaper than a mispredicted jump.
            const Corners up = corners_at(float(x) + dx, float(z) + dz);
            const float h_u = sample(h_old, up);
            float s_u = 0.0f, sed_u = 0.0f, wat_u = 0.0f;
            for (int k = 0; k < 4; ++k) {
                const FlowCell& fc = f_old[up.idx[k]];
                s_u += fc.speed * up.w[k];
                sed_u += fc.sediment * up.w[k];
                wat_u += fc.water_amount * up.w[k];
            }
            const FlowCell& own = f_old[i];
            const bool from_own = h_u - hc < 0.0f;
            const float speed2 = from_own ? own.speed * own.speed + 2.0f
                                          : s_u * s_u + 40.0f * max_f(h_u - hc, 0.05f);
            const float sediment = from_own ? own.sediment : sed_u;
            float water_amount = (from_own ? own.water_amount : wat_u) * 0.999f;
            float speed = std::sqrt(speed2);

            const Corners down = corners_at(float(x) - dx, float(z) - dz);
            const float drop = hc - sample(h_old, down);
            FlowAccumulator& a_cell = acc[i];
            // Three cases: erode (drop ≥ 0, below capacity), deposit (drop ≥
            // 0, above capacity) and a pit (drop < 0), which is filled to just
            // above its lower neighbour or gets everything carried.
            const bool pit = !(drop >= 0.0f);
            const float e = sediment - max_f(drop, 0.05f) * speed * water_amount;
            const bool erode = !pit && e < 0.0f;
            const float fill = 0.001f - drop;
            const bool short_fill = sediment < fill;
            const float a = pit ? (short_fill ? sediment : fill)
                                : (erode ? max_f(0.9f * e, -drop) : 0.05f * e);
            const bool dig = erode && !(a_cell.deposited >= -a);
            const float deposited = a_cell.deposited;
            a_cell.removed = dig ? a_cell.removed + (-a - deposited) : a_cell.removed;
            a_cell.deposited = dig ? 0.0f : deposited + a;
            water_amount = pit && short_fill ? 0.0f : water_amount;
            speed = pit ? 0.0f : speed;
            h_new[i] = hc + a;
            f_new[i] = {speed, sediment - a, water_amount};
        }
    }
}


// The fast flow-erosion iteration must give exactly what the one-cell-at-a-
// time version gives, on rough ground, iteration after iteration.
TEST(FlowIteration, MatchesThePlainVersionBitForBit)
{
    uint32_t r = 777;
    auto next = [&r] {
        r = r * 1664525u + 1013904223u;
        return float(r >> 8) / 16777216.0f;
    };
    std::vector<float> h[2] = {std::vector<float>(HMAP_CELLS), std::vector<float>(HMAP_CELLS)};
    for (int i = 0; i < HMAP_CELLS; ++i)
        h[0][i] = 3.0f * next() + 5.0f * std::sin(float(i & 255) * 0.07f) +
                  (i % 1031 == 0 ? -4.0f : 0.0f); // rough, with pits
    for (int i = 0; i < 256; ++i)
        h[0][i * 256 + 40] = h[0][i * 256 + 41]; // some flat pairs
    std::vector<FlowCell> f[2] = {std::vector<FlowCell>(HMAP_CELLS, FlowCell{0, 0, 1}),
                                  std::vector<FlowCell>(HMAP_CELLS, FlowCell{0, 0, 1})};
    std::vector<FlowAccumulator> acc(HMAP_CELLS, FlowAccumulator{0, 0});
    std::vector<float> rh(HMAP_CELLS);
    std::vector<FlowCell> rf(HMAP_CELLS);
    std::vector<FlowAccumulator> racc;
    int read = 0;
    for (int n = 0; n < 12; ++n) {
        racc = acc;
        reference_flow_iteration(h[read].data(), f[read].data(), rh.data(), rf.data(),
                                 racc.data());
        flow_erosion_iteration(h[read].data(), f[read].data(), h[1 - read].data(),
                               f[1 - read].data(), acc.data());
        read = 1 - read;
        ASSERT_EQ(memcmp(h[read].data(), rh.data(), sizeof(float) * HMAP_CELLS), 0) << n;
        ASSERT_EQ(memcmp(f[read].data(), rf.data(), sizeof(FlowCell) * HMAP_CELLS), 0) << n;
        ASSERT_EQ(memcmp(acc.data(), racc.data(), sizeof(FlowAccumulator) * HMAP_CELLS), 0) << n;
    }
}

} // namespace
