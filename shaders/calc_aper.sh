// calc_aper.sh: how open each cell is to the sky, and whether it sees the
// sun, from the height field (256 x 256, one pixel per cell).
// Computes:
//   aperture: the fraction of the sky above the horizon as seen from the
//     cell. Along 8 directions the height field is read at 8 distances
//     growing from 1 to 30 cells; the highest elevation angle found in a
//     direction is its horizon (never below level), and the aperture is the
//     mean over the directions of 1 - sin(horizon). Flat land gives exactly
//     1; pits, valleys and the feet of cliffs less.
//   sun visibility: the height field is marched towards the sun (12 steps
//     up to 60 cells); where land rises above the line to the sun the cell
//     is in shadow, with a soft edge of a few degrees. Night (sun below the
//     horizon) is 0.
// Reads wrap around the torus (wrap addressing, linear filtering).
// Inputs:
//   vertex stage: height_pass.glsl (c16, c17, the full-screen quad)
//   c0 (pixel): (1/W, 1/H, 0, 0), the texel size of the height texture
//   c1 (pixel): xyz the unit direction towards the sun
//   stage 0: the height texture (world units, one cell per unit)
// Output: out_color0 = (aperture, sun visibility, aperture, 1).
@build
@vertex
@include height_pass.glsl
@fragment
layout(binding = 0) uniform sampler2D heights;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color0;

float height_at(vec2 cell)
{
    return texture(heights, (cell + 0.5) * c[0].xy).r;
}

void main()
{
    vec2 cell = floor(v_uv / c[0].xy); // the pixel's own cell (uv is at its centre)
    float h0 = height_at(cell);

    const float reach[8] = float[8](1.0, 2.0, 3.5, 5.5, 8.5, 13.0, 20.0, 30.0);
    float open = 0.0;
    for (int k = 0; k < 8; ++k) {
        float a = float(k) * 0.78539816;
        vec2 dir = vec2(cos(a), sin(a));
        float horizon = 0.0; // sine of the elevation
        for (int s = 0; s < 8; ++s) {
            float rise = height_at(cell + dir * reach[s]) - h0;
            horizon = max(horizon, rise * inversesqrt(reach[s] * reach[s] + rise * rise));
        }
        open += 1.0 - horizon;
    }
    open *= 0.125;

    vec3 sun = c[1].xyz;
    float flat_len = length(sun.xz);
    float sun_seen = sun.y > 0.0 ? 1.0 : 0.0;
    if (sun.y > 0.0 && flat_len > 1e-3) {
        vec2 dir = sun.xz / flat_len;
        float sun_slope = sun.y / flat_len;
        const float march[12] = float[12](0.7, 1.5, 2.5, 4.0, 6.0, 9.0, 13.0, 18.0, 25.0, 34.0,
                                          46.0, 60.0);
        for (int s = 0; s < 12; ++s) {
            float slope = (height_at(cell + dir * march[s]) - h0 - 0.05) / march[s];
            sun_seen = min(sun_seen, smoothstep(-0.06, 0.06, sun_slope - slope));
        }
    }
    out_color0 = vec4(open, sun_seen, open, 1.0);
}
