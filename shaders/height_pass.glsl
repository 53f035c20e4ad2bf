// height_pass.glsl: the vertex stage shared by the passes that turn the
// height texture into other per-cell textures (calc_norm.sh, calc_aper.sh).
// Include it in the vertex stage (@include height_pass.glsl after @vertex).
//
// Inputs:
//   location ATTR_POSITION: the full-screen quad (-1..1 in clip space)
//   c16: moves the quad onto the target's rectangle of cells being
//        rebuilt: clip = quad * c16.xy + c16.zw
//   c17: clip to height-texture coordinates: uv = clip * c17.xy + c17.zw;
//        (0.5, -0.5, 0.5 + 1/512, 0.5 + 1/512) makes the pixel at clip
//        (-1, 1) read the centre of cell (0, 0) of the 256 x 256 heights.
// Output: v_uv, the height-texture coordinate of the pixel.
layout(location = ATTR_POSITION) in vec3 in_position;
layout(location = 0) out vec2 v_uv;
void main()
{
    vec2 clip = in_position.xy * c[16].xy + c[16].zw;
    v_uv = clip * c[17].xy + c[17].zw;
    gl_Position = gpu_position(vec4(clip, 0.0, 1.0));
}
