// copy.sh: full-screen copy of a texture, texel for texel.
// Computes: the colour of texture stage 0 at each pixel of the target.
// Inputs:
//   vertex stream: the full-screen quad, position (x, y) in clip space.
//   c16 (vertex): the quad mapping u = x * c16.x + c16.z, v = y * c16.y +
//        c16.w. For a W x H target reading a same-sized texture:
//        (0.5, -0.5, 0.5 + 0.5/W, 0.5 + 0.5/H), which puts every pixel on
//        its texel's centre (pixel centres sit at integer coordinates).
//   stage 0: the source texture (point filtering for an exact copy).
// Output: out_color0 = the texel.
@build
@vertex
layout(location = ATTR_POSITION) in vec3 in_position;
layout(location = 0) out vec2 v_uv;
void main()
{
    v_uv = in_position.xy * c[16].xy + c[16].zw;
    gl_Position = gpu_position(vec4(in_position, 1.0));
}
@fragment
layout(binding = 0) uniform sampler2D tex0;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color0;
void main()
{
    vec4 color = texture(tex0, v_uv);
    gpu_alpha_test(color.a);
    out_color0 = color;
}
