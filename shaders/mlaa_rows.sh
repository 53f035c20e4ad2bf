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
    vec3 run = mlaa_run_first(edges, p, ivec2(1, 0), 0);
#else
    vec3 run = mlaa_run_double(runs, p, ivec2(1, 0), ivec3(0, 1, 2));
#endif
    out_color0 = vec4(run.x, run.y, run.z, 0.0);
}
