// mlaa_cols.sh: one doubling pass of the run search along columns (vertical
// runs of right edges), for the morphological anti-aliasing chain.
// Computes: the up and down counts of each pixel's right-edge run, exact up
// to 2d after the pass with offset d (mlaa.glsl, "run images").
// Variants:
//   FIRST  d = 1: counts from the edge image alone (stage 1 is not read).
//   plain  d = 2 .. 64: counts from the previous column pass on stage 1.
//   FINAL  d = 128, drawn into the row result with colour writes limited to
//          blue and alpha: every pixel is written (the target's blue and
//          alpha hold row-pass values, not column counts).
// Inputs:
//   vertex stream: the full-screen quad (clip-space position).
//   c16, c17 (vertex): quad mapping and (0, 1/H, 0, d/H), set by the chain;
//        the pass addresses texels by pixel position (mlaa.glsl).
//   c0.x (pixel): d / 255.
//   stage 0: the edge image; stage 1 (plain, FINAL): the previous column
//        image.
// Output: out_color0 = (right-edge code, 0, up count, down count).
//   The plain passes from d = 4 on discard pixels whose counts were already
//   final: the target still holds them from the pass two steps before.
@build FIRST
@build
@build FINAL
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
    float stored = texelFetch(edges, p, 0).g;
    int code = mlaa_code(stored);
    if (code == 0) {
        out_color0 = vec4(0.0);
        return;
    }
    int up = mlaa_code(mlaa_texel(edges, p - ivec2(0, 1)).g) == code ? 2 : 1;
    int down = mlaa_code(mlaa_texel(edges, p + ivec2(0, 1)).g) == code ? 2 : 1;
    out_color0 = vec4(stored, 0.0, float(up) / 255.0, float(down) / 255.0);
#else
    int d = int(c[0].x * 255.0 + 0.5);
    vec4 here = texelFetch(runs, p, 0);
    int code = mlaa_code(here.r);
    int up = mlaa_count(here.b);
    int down = mlaa_count(here.a);
#ifndef FINAL
    if (d >= 4 && 2 * up < d && 2 * down < d)
        discard; // final already (no edge: both 0)
#endif
    if (code == 0) {
        out_color0 = vec4(0.0);
        return;
    }
    if (up == d) {
        vec4 far = mlaa_texel(runs, p - ivec2(0, d));
        if (mlaa_code(far.r) == code)
            up += mlaa_count(far.b);
    }
    if (down == d) {
        vec4 far = mlaa_texel(runs, p + ivec2(0, d));
        if (mlaa_code(far.r) == code)
            down += mlaa_count(far.a);
    }
    out_color0 = vec4(here.r, 0.0, float(min(up, 255)) / 255.0, float(min(down, 255)) / 255.0);
#endif
}
