// calc_erosion.sh: one pass of grid flow erosion over the 256 x 256 world.
// Every pixel is one cell; every cell carries the state of a droplet passing
// through it and, in each pass, pulls that state from its uphill side,
// erodes or deposits at itself, and writes the result into the other copy of
// the state (the program ping-pongs two copies).
//
// Inputs:
//   vertex stream: the full-screen quad, position (x, y) in clip space.
//   c16 (vertex): the quad mapping u = x * c16.x + c16.z, v = y * c16.y +
//        c16.w, which puts every pixel on its cell's texel centre.
//   c17 (vertex): texel size (1/256, 1/256).
//   c18, c19 (vertex): the noise lookup of this pass, a rotated and scaled
//        frame plus an offset, new for every pass: noise coordinates
//        (dot(uv, c18.xy) + c18.z, dot(uv, c19.xy) + c19.z).
//   c0 (pixel): texel size (1/256, 1/256); the grid is 1/c0.x cells wide.
//   c1 (pixel): x erosion rate (share of the capacity deficit taken),
//        y water retention per pass, z deposition rate (share of the
//        capacity excess dropped), w minimum slope of the capacity.
//   c2 (pixel): x minimum slope of the speed gain, y speed gain per unit of
//        drop (2 x gravity), z rain per pass, w unused.
//   stage 0: state of every cell, read with texelFetch (exact texels; the
//        indices wrap round the torus here): x speed, y carried sediment,
//        z water, w height.
//   stage 1: accumulators (removed, deposited) of every cell.
//   stage 2: noise, four random bytes per texel, sampled with wrap.
// Outputs:
//   out_color0: the new state in the layout of stage 0.
//   out_color1: the new accumulators.
//
// The model, per cell c with height hc (every value read from the old
// state only, so the order in which cells are drawn does not matter):
//   1. Slope towards the higher side in x and in z: gx = hR - hc if hR > hL,
//      else hc - hL (likewise gz); the flow direction d points uphill,
//      (gx, gz) normalised, or (0, 0) on the flat. The noise jitters it by
//      up to a quarter cell in each axis ((n.rg - 0.5) / 2), so channels do
//      not lock onto the grid's axes and water on the flat still moves.
//   2. The upstream point u = c + d, sampled bilinearly (speed, sediment,
//      water, height). If it lies lower than the cell, the cell keeps its own
//      state and speed^2 grows by gain x minimum slope; otherwise it takes
//      the upstream state and speed^2 grows by gain x max(hu - hc, minimum
//      slope). Water: (taken water) x retention + rain.
//   3. The downstream point p = c - d; drop = hc - height(p).
//      drop >= 0: capacity = max(drop, minimum slope) x speed x water;
//        e = sediment - capacity; below capacity erode
//        a = max(erosion rate x e, -drop) (never below the downstream
//        point), above it deposit a = deposition rate x e.
//      drop < 0 (a pit): fill it to 0.001 above the downstream point,
//        a = 0.001 - drop, or drop everything carried (a = sediment, water
//        0) when that is not enough; the speed becomes 0.
//   4. New height hc + a, new sediment sediment - a. Accumulators: erosion
//      first takes back what this pass deposited here and counts the rest as
//      removed; deposits add to deposited.
// With rain 0 and retention 1/2 (the drying phase) the water runs out, the
// capacity falls and the carried sediment settles.
@build
@vertex
layout(location = ATTR_POSITION) in vec3 in_position;
layout(location = 0) out vec2 v_uv;
layout(location = 1) out vec2 v_noise;
void main()
{
    v_uv = in_position.xy * c[16].xy + c[16].zw;
    v_noise = vec2(dot(v_uv, c[18].xy) + c[18].z, dot(v_uv, c[19].xy) + c[19].z);
    gl_Position = gpu_position(vec4(in_position, 1.0));
}
@fragment
layout(binding = 0) uniform sampler2D state_tex;
layout(binding = 1) uniform sampler2D acc_tex;
layout(binding = 2) uniform sampler2D noise_tex;
layout(location = 0) in vec2 v_uv;
layout(location = 1) in vec2 v_noise;
layout(location = 0) out vec4 out_color0;
layout(location = 1) out vec4 out_color1;

int grid_size;
int grid_mask;

vec4 state_at(ivec2 cell)
{
    return texelFetch(state_tex, cell & ivec2(grid_mask), 0);
}

// The state at a point between cells, bilinear over the four around it, as
// steps from one corner to the next: where the corners are equal the result
// is exactly their value (weights that do not quite sum to 1 would wear a
// flat world down pass after pass).
vec4 state_bilinear(vec2 p)
{
    vec2 f0 = floor(p);
    ivec2 i0 = ivec2(f0);
    vec2 f = p - f0;
    vec4 s00 = state_at(i0), s10 = state_at(i0 + ivec2(1, 0));
    vec4 s01 = state_at(i0 + ivec2(0, 1)), s11 = state_at(i0 + ivec2(1, 1));
    vec4 top = s00 + (s10 - s00) * f.x;
    vec4 bottom = s01 + (s11 - s01) * f.x;
    return top + (bottom - top) * f.y;
}

void main()
{
    grid_size = int(1.0 / c[0].x + 0.5);
    grid_mask = grid_size - 1;
    ivec2 cell = ivec2(floor(v_uv * float(grid_size)));
    vec4 own = state_at(cell);
    float hc = own.w;
    float hR = state_at(cell + ivec2(1, 0)).w, hL = state_at(cell - ivec2(1, 0)).w;
    float hD = state_at(cell + ivec2(0, 1)).w, hU = state_at(cell - ivec2(0, 1)).w;

    // 1. Direction, uphill, jittered by the noise.
    vec2 g = vec2(hR > hL ? hR - hc : hc - hL, hD > hU ? hD - hc : hc - hU);
    float len = length(g);
    vec2 d = len > 1.1920929e-7 ? g / len : vec2(0.0);
    vec4 n = texture(noise_tex, v_noise);
    d += (n.rg - 0.5) * 0.5;

    // 2. What arrives from upstream.
    vec2 here = vec2(cell);
    vec4 up = state_bilinear(here + d);
    float min_slope_speed = c[2].x, gain = c[2].y;
    float speed2, sediment, water;
    if (up.w - hc < 0.0) {
        speed2 = own.x * own.x + gain * min_slope_speed;
        sediment = own.y;
        water = own.z;
    } else {
        speed2 = up.x * up.x + gain * max(up.w - hc, min_slope_speed);
        sediment = up.y;
        water = up.z;
    }
    float speed = sqrt(speed2);
    water = water * c[1].y + c[2].z;

    // 3. Erode, deposit or fill a pit.
    float drop = hc - state_bilinear(here - d).w;
    vec2 acc = texelFetch(acc_tex, cell & ivec2(grid_mask), 0).xy; // removed, deposited
    float a;
    if (drop >= 0.0) {
        float e = sediment - max(drop, c[1].w) * speed * water;
        if (e < 0.0) {
            a = max(c[1].x * e, -drop);
            if (acc.y >= -a) {
                acc.y += a;
            } else {
                acc.x += -a - acc.y;
                acc.y = 0.0;
            }
        } else {
            a = c[1].z * e;
            acc.y += a;
        }
    } else {
        a = 0.001 - drop;
        if (sediment < a) {
            a = sediment;
            water = 0.0;
        }
        acc.y += a;
        speed = 0.0;
    }

    // 4. The new state.
    out_color0 = vec4(speed, sediment - a, water, hc + a);
    out_color1 = vec4(acc, 0.0, 0.0);
}
