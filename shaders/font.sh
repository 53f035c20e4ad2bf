// font.sh: text glyphs and flat 2D boxes in back-buffer pixels.
// Computes: each vertex from pixels (y up from the bottom edge) to clip
//   space; glyph pixels are the font texel tinted by the vertex colour,
//   box pixels (texels -1, -1) the vertex colour alone.
// Inputs:
//   location ATTR_POSITION: short2 position in pixels
//   location ATTR_COLOR0: colour
//   location ATTR_TEXCOORD0: short2 texel of the font image, or (-1, -1)
//   c16 (vertex): pixels to clip space, x * c16.x + c16.z, y * c16.y + c16.w
//   c17 (vertex): texel size of the font image (1 / width, 1 / height)
//   stage 0: the font texture, point filtering
// Output: out_color0, alpha tested and blended by the device state.
@build
@vertex
layout(location = ATTR_POSITION) in vec2 in_position;
layout(location = ATTR_COLOR0) in vec4 in_color;
layout(location = ATTR_TEXCOORD0) in vec2 in_texel;
layout(location = 0) out vec4 v_color;
layout(location = 1) out vec2 v_uv;
layout(location = 2) flat out float v_textured;
void main()
{
    v_color = in_color;
    v_uv = in_texel * c[17].xy;
    v_textured = (in_texel.x == -1.0 && in_texel.y == -1.0) ? 0.0 : 1.0;
    vec2 clip = in_position * c[16].xy + c[16].zw;
    gl_Position = gpu_position(vec4(clip, 0.0, 1.0));
}
@fragment
layout(binding = 0) uniform sampler2D tex0;
layout(location = 0) in vec4 v_color;
layout(location = 1) in vec2 v_uv;
layout(location = 2) flat in float v_textured;
layout(location = 0) out vec4 out_color0;
void main()
{
    vec4 color = v_color;
    if (v_textured > 0.5)
        color *= texture(tex0, v_uv);
    gpu_alpha_test(color.a);
    out_color0 = color;
}
