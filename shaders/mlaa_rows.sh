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
    int last = textureSize(edges, 0).x - 1;
    int left = p.x > 0 && mlaa_code(texelFetch(edges, p - ivec2(1, 0), 0).r) == code ? 2 : 1;
    int right = p.x < last && mlaa_code(texelFetch(edges, p + ivec2(1, 0), 0).r) == code ? 2 : 1;
    out_color0 = vec4(float(left) / 255.0, float(right) / 255.0, stored, 0.0);
#else
    // Counts are added as stored (count / 255): sums of such values store
    // exactly, and the store caps them at 255.
    int d = int(c[0].x * 255.0 + 0.5);
    int last = textureSize(runs, 0).x - 1;
    vec4 here = texelFetch(runs, p, 0);
    vec4 far_left = texelFetch(runs, ivec2(max(p.x - d, 0), p.y), 0);
    vec4 far_right = texelFetch(runs, ivec2(min(p.x + d, last), p.y), 0);
    // Where a count equals d the run reaches the pixel d away; it goes on
    // if that pixel has the same edge code (no edge: counts 0, never d).
    bool more_left = abs(here.r - c[0].x) < 0.5 / 255.0 && abs(far_left.b - here.b) < 0.1 &&
                     p.x >= d;
    bool more_right = abs(here.g - c[0].x) < 0.5 / 255.0 && abs(far_right.b - here.b) < 0.1 &&
                      p.x + d <= last;
    out_color0 = vec4(here.r + (more_left ? far_left.r : 0.0),
                      here.g + (more_right ? far_right.g : 0.0), here.b, 0.0);
#endif
}
