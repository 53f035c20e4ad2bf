// World reset, build, editing tools and the surface-water simulation.
#include "game/world/worldDriver.h"

#include <cmath>
#include <cstring>

#include "framework/log.h"
#include "framework/timer.h"
#include "game/world/hmErosion.h"
#include "game/world/hmGen.h"
#include "game/world/world.h"
#include "game/world/worldHooks.h"

// ------------------------------------------------------------ build

void world_reset()
{
    memset(heights, 0, sizeof heights);
    memset(layers, 0, sizeof layers);
    for (SurfaceCell& c : surface)
        c = {0xFF808080u, 0u, 1u};
    memset(water, 0, sizeof water);
}

bool build_world()
{
    const WorldHooks& hooks = world_hooks();
    hooks.set_status("Generating new world...", -1.0f);
    const uint64_t t0 = timer_now();
    world_reset();
    generate_world();
    const uint64_t t1 = timer_now();
    log_print("generated hmap in %d ms", int(ticks_to_ms(int64_t(t1 - t0))));
    hooks.set_status("Computing shadows...", -1.0f);
    float min, max;
    height_range(min, max);
    log_print("ht range %g .. %g", double(min), double(max));
    log_print("array size %dM (%dx%d)", int(sizeof heights >> 20), HMAP_SIZE, HMAP_SIZE);
    return true;
}

void world_regenerate()
{
    const WorldHooks& hooks = world_hooks();
    hooks.set_status("Generating new world...", -1.0f);
    world_reset();
    generate_world();
    hooks.set_status("Computing shadows...", -1.0f);
    hooks.terrain_mark_reload();
}

void world_add_water(float amount)
{
    for (WaterCell& w : water)
        w.depth += amount;
}

void world_erode()
{
    droplet_erosion(WORLD_EROSION_DROPLETS, WORLD_EROSION_PARAMS);
    world_hooks().terrain_mark_reload();
}

void world_tools_step()
{
    const WorldHooks& hooks = world_hooks();
    if (hooks.key_held(KEY_SUN_BUTTON))
        hooks.sky_set_sun(hooks.camera_forward());
    if (hooks.key_pressed(KEY_GENERATE))
        world_regenerate();
    if (hooks.key_pressed(KEY_ADD_WATER))
        world_add_water(1.0f);
    if (hooks.key_pressed(KEY_ERODE))
        world_erode();
}

// ------------------------------------------------------------ water

double water_damping(float dt)
{
    const double d = 1.0 - 0.1 * double(dt);
    return d > 0.0 ? d : 0.0;
}

float water_gain(float dt)
{
    return 10.0f * dt;
}

// The part of a column of depth w on ground h that stands above ground g.
static inline float above(float w, float h, float g)
{
    return std::fmax(0.0f, std::fmin(w, w + h - g));
}

void water_step(float dt)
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
                const float out = above(w, h, hn);
                const float in = above(wn, hn, h);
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
