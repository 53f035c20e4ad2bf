// mlaa_rows.sh: one doubling pass of the run search along rows (horizontal
// runs of bottom edges), for the morphological anti-aliasing chain.
// Computes: the left and right counts of each pixel's bottom-edge run,
// exact up to 2d after the pass with offset d (mlaa.glsl, "run images").
// Variants:
//   FIRST  d = 1: counts from the edge image alone (stage 1 is not read).
//   plain  d = 2 .. 128: counts from the previous row pass on stage 1.
// Inputs:
//   vertex stream: the full-screen quad (clip-space position).
//   c16, c17 (vertex): quad mapping and (1/W, 0, d/W, 0), set by the chain;
//        the pass addresses texels by pixel position (mlaa.glsl).
//   c0.x (pixel): d / 255.
//   stage 0: the edge image; stage 1 (plain): the previous row image.
// Output: out_color0 = (left count, right count, bottom-edge code, 0).
//   From d = 4 on, pixels whose counts were already final are discarded:
//   the target still holds them from the pass two steps before.
@build FIRST
@build
@vertex
layout(location = ATTR_POSITION) in vec3 in_position;
void main()
{
    gl_Position = gpu_position(vec4(in_position, 1.0));
}
@fragment
@include mlaa.glsl
layout(binding = 0) uniform sampler2D edges;
#ifndef FIRST
layout(binding = 1) uniform sampler2D runs;
#endif
layout(location = 0) out vec4 out_color0;

void main()
{
    ivec2 p = mlaa_pixel();
#ifdef FIRST
    float stored = texelFetch(edges, p, 0).r;
    int code = mlaa_code(stored);
    if (code == 0) {
        out_color0 = vec4(0.0);
        return;
    }
    int left = mlaa_code(mlaa_texel(edges, p - ivec2(1, 0)).r) == code ? 2 : 1;
    int right = mlaa_code(mlaa_texel(edges, p + ivec2(1, 0)).r) == code ? 2 : 1;
    out_color0 = vec4(float(left) / 255.0, float(right) / 255.0, stored, 0.0);
#else
    int d = int(c[0].x * 255.0 + 0.5);
    vec4 here = texelFetch(runs, p, 0);
    int code = mlaa_code(here.b);
    int left = mlaa_count(here.r);
    int right = mlaa_count(here.g);
    if (d >= 4 && 2 * left < d && 2 * right < d)
        discard; // final already (no edge: both 0)
    if (code == 0) {
        out_color0 = vec4(0.0);
        return;
    }
    if (left == d) {
        vec4 far = mlaa_texel(runs, p - ivec2(d, 0));
        if (mlaa_code(far.b) == code)
            left += mlaa_count(far.r);
    }
    if (right == d) {
        vec4 far = mlaa_texel(runs, p + ivec2(d, 0));
        if (mlaa_code(far.b) == code)
            right += mlaa_count(far.g);
    }
    out_color0 = vec4(float(min(left, 255)) / 255.0, float(min(right, 255)) / 255.0,
                      here.b, 0.0);
#endif
}
