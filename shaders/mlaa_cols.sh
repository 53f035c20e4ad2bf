// mlaa_cols.sh: one doubling pass of the run search along columns (vertical
// runs of right edges), for the morphological anti-aliasing chain.
// Computes: the up and down counts of each pixel's right-edge run, exact up
// to 2d after the pass with offset d (mlaa.glsl, "run images").
// Variants:
//   FIRST  d = 1: counts from the edge image alone (stage 1 is not read).
//   plain  d = 2 .. 64: counts from the previous column pass on stage 1.
//   FINAL  d = 128, drawn into the row result with colour writes limited to
//          blue and alpha (the same computation as the plain passes).
// Inputs:
//   vertex stream: the full-screen quad (clip-space position).
//   c16, c17 (vertex): quad mapping and (0, 1/H, 0, d/H), set by the chain;
//        the pass addresses texels by pixel position (mlaa.glsl).
//   c0.x (pixel): d / 255.
//   stage 0: the edge image; stage 1 (plain, FINAL): the previous column
//        image.
// Output: out_color0 = (right-edge code, 0, up count, down count).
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
    int last = textureSize(edges, 0).y - 1;
    int up = p.y > 0 && mlaa_code(texelFetch(edges, p - ivec2(0, 1), 0).g) == code ? 2 : 1;
    int down = p.y < last && mlaa_code(texelFetch(edges, p + ivec2(0, 1), 0).g) == code ? 2 : 1;
    out_color0 = vec4(stored, 0.0, float(up) / 255.0, float(down) / 255.0);
#else
    // Counts are added as stored (count / 255): sums of such values store
    // exactly, and the store caps them at 255.
    int d = int(c[0].x * 255.0 + 0.5);
    int last = textureSize(runs, 0).y - 1;
    vec4 here = texelFetch(runs, p, 0);
    vec4 far_up = texelFetch(runs, ivec2(p.x, max(p.y - d, 0)), 0);
    vec4 far_down = texelFetch(runs, ivec2(p.x, min(p.y + d, last)), 0);
    // Where a count equals d the run reaches the pixel d away; it goes on
    // if that pixel has the same edge code (no edge: counts 0, never d).
    bool more_up = abs(here.b - c[0].x) < 0.5 / 255.0 && abs(far_up.r - here.r) < 0.1 &&
                   p.y >= d;
    bool more_down = abs(here.a - c[0].x) < 0.5 / 255.0 && abs(far_down.r - here.r) < 0.1 &&
                     p.y + d <= last;
    out_color0 = vec4(here.r, 0.0, here.b + (more_up ? far_up.b : 0.0),
                      here.a + (more_down ? far_down.a : 0.0));
#endif
}
