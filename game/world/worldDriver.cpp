// World reset, build, editing tools and the surface-water simulation.
#include "game/world/worldDriver.h"

#include <cmath>
#include <cstring>

#include "framework/log.h"
#include "framework/timer.h"
#include "game/world/hmErosion.h"
#include "game/world/hmGen.h"
#include "game/world/world.h"
#include "game/world/worldMath.h"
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

// Four neighbouring cells of a row at a time: the arithmetic of each lane is
// exactly that of one cell, so the result is the same as cell by cell.
typedef float Lanes __attribute__((vector_size(16)));
typedef double Lanes2 __attribute__((vector_size(32)));

static inline Lanes load4(const float* p)
{
    Lanes v;
    memcpy(&v, p, sizeof v);
    return v;
}

static inline Lanes splat(float v)
{
    return Lanes{v, v, v, v};
}

static inline Lanes vmax(Lanes a, Lanes b)
{
    return a > b ? a : b;
}

static inline Lanes vmin(Lanes a, Lanes b)
{
    return a < b ? a : b;
}

// The part of a column of depth w on ground h that stands above ground g.
static inline Lanes above(Lanes w, Lanes h, Lanes g)
{
    return vmax(splat(0.0f), vmin(w, w + h - g));
}

// Flow through one edge for four cells: stops a flow that runs dry against
// a bank (bumping the foam), then damps it and adds the gain a. Returns a.
static inline Lanes edge_flow(Lanes w, Lanes h, Lanes wn, Lanes hn, Lanes& f, Lanes& foam,
                              double damp, float k)
{
    const Lanes zero = splat(0.0f);
    const Lanes out = above(w, h, hn);
    const Lanes in = above(wn, hn, h);
    const auto stop = (f > zero && out <= zero) || (f < zero && in <= zero);
    f = stop ? zero : f;
    foam = stop ? foam + 0.1f : foam;
    const Lanes total = w + wn;
    const Lanes a = total > 0.001f ? vmax(out, in) / total * (out - in) * k : zero;
    const Lanes2 mixed = __builtin_convertvector(f, Lanes2) * damp +
                         __builtin_convertvector(a, Lanes2);
    f = __builtin_convertvector(mixed, Lanes);
    return a;
}

static inline Lanes vabs(Lanes v)
{
    return v < 0.0f ? -v : v;
}

// Flow components of the cells after the flow pass, one array each, so the
// transfer pass can read four neighbours at once. Rebuilt by every step.
static float step_flow_x[HMAP_CELLS];
static float step_flow_z[HMAP_CELLS];

void water_step(float dt)
{
    const double damp = water_damping(dt);
    const float k = water_gain(dt);
    const float foam_keep = max_f(0.0f, 1.0f - k);

    memcpy(water_prev, water, sizeof water);
    // Depths do not change in the flow pass: the snapshot taken now is the
    // one the transfer pass needs, and the flow pass reads depths from it.
    for (int i = 0; i < HMAP_CELLS; ++i)
        water_snapshot[i] = water[i].depth;

    // Flows on the edges towards +x and +z. Each cell writes only its own
    // flows and foam and reads depths only, so the order does not matter.
    for (int z = 0; z < HMAP_SIZE; ++z) {
        const int row = z << 8, next_row = ((z + 1) & HMAP_MASK) << 8;
        for (int x = 0; x < HMAP_SIZE; x += 4) {
            const int i = row + x;
            const int e = row + ((x + 4) & HMAP_MASK); // first cell of the next group
            const Lanes h = load4(heights + i), w = load4(water_snapshot + i);
            const Lanes he = {heights[i + 1], heights[i + 2], heights[i + 3], heights[e]};
            const Lanes we = {water_snapshot[i + 1], water_snapshot[i + 2],
                              water_snapshot[i + 3], water_snapshot[e]};
            const Lanes hs = load4(heights + next_row + x);
            const Lanes ws = load4(water_snapshot + next_row + x);
            WaterCell* c = water + i;
            Lanes fx = {c[0].flow_x, c[1].flow_x, c[2].flow_x, c[3].flow_x};
            Lanes fz = {c[0].flow_z, c[1].flow_z, c[2].flow_z, c[3].flow_z};
            Lanes foam = {c[0].foam, c[1].foam, c[2].foam, c[3].foam};
            const Lanes ax = edge_flow(w, h, we, he, fx, foam, damp, k);
            const Lanes az = edge_flow(w, h, ws, hs, fz, foam, damp, k);
            foam = vmin(splat(1.0f), (vabs(ax) + vabs(az)) * 1.6f + foam * foam_keep);
            for (int j = 0; j < 4; ++j) {
                c[j].flow_x = fx[j];
                c[j].flow_z = fz[j];
                c[j].foam = foam[j];
            }
            memcpy(step_flow_x + i, &fx, sizeof fx);
            memcpy(step_flow_z + i, &fz, sizeof fz);
        }
    }

    // Transfers. What a cell sends depends only on its snapshot depth, the
    // ground and the flows, so four cells' shares are computed at once; the
    // shares are then applied cell by cell in row order, in place, so each
    // depth receives its additions in the same order as a plain loop would.
    const Lanes zero = splat(0.0f);
    for (int z = 0; z < HMAP_SIZE; ++z) {
        const int row = z << 8;
        const int up = ((z - 1) & HMAP_MASK) << 8, down = ((z + 1) & HMAP_MASK) << 8;
        for (int x = 0; x < HMAP_SIZE; x += 4) {
            const int i = row + x;
            const Lanes m = load4(water_snapshot + i);
            if (!((m[0] > 0.0f) | (m[1] > 0.0f) | (m[2] > 0.0f) | (m[3] > 0.0f)))
                continue;
            const int west = row + ((x - 1) & HMAP_MASK), east = row + ((x + 4) & HMAP_MASK);
            const Lanes h = load4(heights + i);
            const Lanes s = m + h;
            const Lanes hw = {heights[west], heights[i], heights[i + 1], heights[i + 2]};
            const Lanes he = {heights[i + 1], heights[i + 2], heights[i + 3], heights[east]};
            const Lanes hn = load4(heights + up + x), hs = load4(heights + down + x);
            const Lanes fxw = {step_flow_x[west], step_flow_x[i], step_flow_x[i + 1],
                               step_flow_x[i + 2]};
            const Lanes fx = load4(step_flow_x + i), fz = load4(step_flow_z + i);
            const Lanes fzn = load4(step_flow_z + up + x);
            const Lanes aw = vmax(zero, vmin(m, s - hw)), an = vmax(zero, vmin(m, s - hn));
            const Lanes ae = vmax(zero, vmin(m, s - he)), as = vmax(zero, vmin(m, s - hs));
            const Lanes ow = vmax(zero, -fxw) * aw, on = vmax(zero, -fzn) * an;
            const Lanes oe = vmax(zero, fx) * ae, os = vmax(zero, fz) * as;
            const Lanes G = os + oe + ow + on;
            const Lanes T0 = G * dt;
            const Lanes T = vmin(T0, m);
            const Lanes r = T / G;
            const Lanes sw = r * ow, sn = r * on, se = r * oe, ss = r * os;
            for (int j = 0; j < 4; ++j) {
                if (!(m[j] > 0.0f) || !(T0[j] > 0.001f))
                    continue;
                const int c = i + j;
                const int cw = row + ((x + j - 1) & HMAP_MASK);
                const int ce = row + ((x + j + 1) & HMAP_MASK);
                water[c].depth -= T[j];
                water[cw].depth += sw[j];
                water[up + x + j].depth += sn[j];
                water[ce].depth += se[j];
                water[down + x + j].depth += ss[j];
            }
        }
    }
}
