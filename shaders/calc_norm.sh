// calc_norm.sh: surface normals of the height field at four times its
// resolution (1024 x 1024 from 256 x 256), with the surface's curvature.
// Computes: the heights are read as a smooth surface, the bicubic
// Catmull-Rom interpolation of the 4 x 4 cells around the pixel, which
// passes through every cell's height and whose slope is continuous (so the
// normals do not show the cells as facets). The slope and the curvature are
// the exact derivatives of that surface; every read wraps around the torus,
// so the normals are continuous across the map's edges as well.
// Inputs:
//   vertex stage: height_pass.glsl (c16, c17, the full-screen quad)
//   c0 (pixel): (1/W, 1/H, 0, 0), the texel size of the height texture
//   stage 0: the height texture (one float per cell, world units; one cell
//            is one unit across), wrap addressing
// Output: out_color0.rgb = normal * 0.5 + 0.5 (y up; x, z the world axes);
//   out_color0.a = 0.5 - curvature / 4 (the Laplacian of the surface,
//   clamped): above 0.5 on ridges and crests, below it in hollows.
@build
@vertex
@include height_pass.glsl
@fragment
layout(binding = 0) uniform sampler2D heights;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color0;

// Catmull-Rom weights of the four samples at offsets -1, 0, 1, 2 for the
// fraction t, and their first and second derivatives.
vec4 cr_weights(float t)
{
    float t2 = t * t, t3 = t2 * t;
    return vec4(-0.5 * t3 + t2 - 0.5 * t, 1.5 * t3 - 2.5 * t2 + 1.0,
                -1.5 * t3 + 2.0 * t2 + 0.5 * t, 0.5 * t3 - 0.5 * t2);
}
vec4 cr_slopes(float t)
{
    float t2 = t * t;
    return vec4(-1.5 * t2 + 2.0 * t - 0.5, 4.5 * t2 - 5.0 * t,
                -4.5 * t2 + 4.0 * t + 0.5, 1.5 * t2 - t);
}
vec4 cr_bends(float t)
{
    return vec4(-3.0 * t + 2.0, 9.0 * t - 5.0, -9.0 * t + 4.0, 3.0 * t - 1.0);
}

void main()
{
    vec2 size = vec2(textureSize(heights, 0));
    vec2 cell = v_uv / c[0].xy - 0.5; // in cells: integers at cell centres
    vec2 base = floor(cell);
    vec2 f = cell - base;

    // The 4 x 4 cells base-1 .. base+2 in four gathers of 2 x 2 (each
    // returns (x0,z1), (x1,z1), (x1,z0), (x0,z0) of its footprint; the
    // sampler wraps). rows[j][i] is cell (base.x - 1 + i, base.y - 1 + j).
    vec4 g00 = textureGather(heights, (base + vec2(0.0, 0.0)) / size, 0);
    vec4 g20 = textureGather(heights, (base + vec2(2.0, 0.0)) / size, 0);
    vec4 g02 = textureGather(heights, (base + vec2(0.0, 2.0)) / size, 0);
    vec4 g22 = textureGather(heights, (base + vec2(2.0, 2.0)) / size, 0);
    vec4 rows[4] = vec4[4](vec4(g00.w, g00.z, g20.w, g20.z), vec4(g00.x, g00.y, g20.x, g20.y),
                           vec4(g02.w, g02.z, g22.w, g22.z), vec4(g02.x, g02.y, g22.x, g22.y));

    vec4 wx = cr_weights(f.x), sx = cr_slopes(f.x), bx = cr_bends(f.x);
    vec4 wz = cr_weights(f.y), sz = cr_slopes(f.y), bz = cr_bends(f.y);
    float dx = 0.0, dz = 0.0, dxx = 0.0, dzz = 0.0;
    for (int j = 0; j < 4; ++j) {
        float along = dot(wx, rows[j]);
        dx += wz[j] * dot(sx, rows[j]);
        dxx += wz[j] * dot(bx, rows[j]);
        dz += sz[j] * along;
        dzz += bz[j] * along;
    }
    vec3 n = normalize(vec3(-dx, 1.0, -dz));
    float curvature = dxx + dzz;
    out_color0 = vec4(n * 0.5 + 0.5, clamp(0.5 - 0.25 * curvature, 0.0, 1.0));
}
