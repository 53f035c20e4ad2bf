#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "game/world/world.h"
#include "game/world/worldDriver.h"
#include "world_test_util.h"

namespace {

// The part of a column of depth w on ground h that stands above ground g.
static float ref_above(float w, float h, float g)
{
    return std::fmax(0.0f, std::fmin(w, w + h - g));
}

// The water step written the plain way: cell by cell, in place.
void reference_water_step(float dt)
{
    const double damp = water_damping(dt);
    const float k = water_gain(dt);
    const float foam_keep = std::fmax(0.0f, 1.0f - k);

    memcpy(water_prev, water, sizeof water);

    // Flows on the edges towards +x and +z. Each cell writes only its own
    // flows and foam and reads depths only, so the order does not matter.
    for (int z = 0; z < HMAP_SIZE; ++z) {
        for (int x = 0; x < HMAP_SIZE; ++x) {
            const int i = cell_index(x, z);
            WaterCell& c = water[i];
            const float h = heights[i], w = c.depth;
            float gained[2];
            for (int edge = 0; edge < 2; ++edge) {
                const int n = edge == 0 ? cell_index(x + 1, z) : cell_index(x, z + 1);
                const float hn = heights[n], wn = water[n].depth;
                float& f = edge == 0 ? c.flow_x : c.flow_z;
                const float out = ref_above(w, h, hn);
                const float in = ref_above(wn, hn, h);
                if ((f > 0.0f && out <= 0.0f) || (f < 0.0f && in <= 0.0f)) {
                    f = 0.0f; // the flow ran dry against a bank
                    c.foam += 0.1f;
                }
                const float total = w + wn;
                const float a = total > 0.001f ? std::fmax(out, in) / total * (out - in) * k
                                               : 0.0f;
                f = float(double(f) * damp + double(a));
                gained[edge] = a;
            }
            c.foam = std::fmin(1.0f, (std::fabs(gained[0]) + std::fabs(gained[1])) * 1.6f +
                                         c.foam * foam_keep);
        }
    }

    for (int i = 0; i < HMAP_CELLS; ++i)
        water_snapshot[i] = water[i].depth;

    // Transfers, in place: a cell's outflow is bounded by its snapshot depth,
    // while its current depth may already hold water from earlier cells.
    for (int z = 0; z < HMAP_SIZE; ++z) {
        for (int x = 0; x < HMAP_SIZE; ++x) {
            const int i = cell_index(x, z);
            const float m = water_snapshot[i];
            if (!(m > 0.0f))
                continue;
            const float h = heights[i];
            const float s = m + h;
            const int iw = cell_index(x - 1, z), in = cell_index(x, z - 1);
            const int ie = cell_index(x + 1, z), is = cell_index(x, z + 1);
            const float aw = std::fmax(0.0f, std::fmin(m, s - heights[iw]));
            const float an = std::fmax(0.0f, std::fmin(m, s - heights[in]));
            const float ae = std::fmax(0.0f, std::fmin(m, s - heights[ie]));
            const float as = std::fmax(0.0f, std::fmin(m, s - heights[is]));
            const float ow = std::fmax(0.0f, -water[iw].flow_x) * aw;
            const float on = std::fmax(0.0f, -water[in].flow_z) * an;
            const float oe = std::fmax(0.0f, water[i].flow_x) * ae;
            const float os = std::fmax(0.0f, water[i].flow_z) * as;
            const float G = os + oe + ow + on;
            float T = G * dt;
            if (T > 0.001f) {
                T = std::fmin(T, m);
                water[i].depth -= T;
                const float r = T / G;
                water[iw].depth += r * ow;
                water[in].depth += r * on;
                water[ie].depth += r * oe;
                water[is].depth += r * os;
            }
        }
    }
}

struct WaterState {
    std::vector<WaterCell> cells, prev;
    std::vector<float> snapshot;
    static WaterState capture()
    {
        return {std::vector<WaterCell>(water, water + HMAP_CELLS),
                std::vector<WaterCell>(water_prev, water_prev + HMAP_CELLS),
                std::vector<float>(water_snapshot, water_snapshot + HMAP_CELLS)};
    }
    void restore() const
    {
        std::copy(cells.begin(), cells.end(), water);
        std::copy(prev.begin(), prev.end(), water_prev);
        std::copy(snapshot.begin(), snapshot.end(), water_snapshot);
    }
};

// The fast water step must give exactly what the in-place cell-by-cell
// version gives, on rough ground with uneven water, step after step.
TEST(WaterStep, MatchesThePlainInPlaceVersionBitForBit)
{
    world_reset();
    uint32_t r = 12345;
    auto next = [&r] {
        r = r * 1664525u + 1013904223u;
        return float(r >> 8) / 16777216.0f;
    };
    for (int i = 0; i < HMAP_CELLS; ++i) {
        heights[i] = 6.0f * next() + 4.0f * std::sin(float(i & 255) * 0.1f);
        water[i].depth = next() < 0.5f ? 3.0f * next() : 0.0f;
        water[i].flow_x = next() - 0.5f;
        water[i].flow_z = next() - 0.5f;
        water[i].foam = next() < 0.1f ? next() : 0.0f;
    }
    for (int s = 0; s < 40; ++s) {
        const WaterState start = WaterState::capture();
        reference_water_step(0.05f);
        const WaterState expected = WaterState::capture();
        start.restore();
        water_step(0.05f);
        ASSERT_EQ(memcmp(water, expected.cells.data(), sizeof water), 0) << "step " << s;
        ASSERT_EQ(memcmp(water_prev, expected.prev.data(), sizeof water_prev), 0);
        ASSERT_EQ(memcmp(water_snapshot, expected.snapshot.data(), sizeof water_snapshot), 0);
    }
    world_reset();
}

} // namespace
