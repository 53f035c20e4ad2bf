// postfx_none.sh: the plain last pass, used when the post-effect is off.
// Computes: the scene image copied to the back buffer texel for texel.
// Inputs:
//   vertex stream: the full-screen quad (clip-space position).
//   c16 (vertex): quad mapping, set by the caller; the copy addresses the
//        texel of its pixel directly (texelFetch at the pixel position), so
//        the result is exact whatever the sampler's filtering: the scene
//        image has the back buffer's size.
//   stage 0: the scene image.
// Output: out_color0 = the texel, unchanged.
@build
@vertex
layout(location = ATTR_POSITION) in vec3 in_position;
void main()
{
    gl_Position = gpu_position(vec4(in_position, 1.0));
}
@fragment
layout(binding = 0) uniform sampler2D scene;
layout(location = 0) out vec4 out_color0;
void main()
{
    out_color0 = texelFetch(scene, ivec2(gl_FragCoord.xy), 0);
}
