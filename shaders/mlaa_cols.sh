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
    vec3 run = mlaa_run_first(edges, p, ivec2(0, 1), 1);
#else
    vec3 run = mlaa_run_double(runs, p, ivec2(0, 1), ivec3(2, 3, 0));
#endif
    out_color0 = vec4(run.z, 0.0, run.x, run.y);
}
