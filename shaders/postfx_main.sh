// postfx_main.sh: second pass of the painterly post-effect, to the back
// buffer: wash, ink, paper and vignette.
// Computes, for each pixel of the first pass's image (one texel each: on a
// software rasteriser every fetch of a full-screen pass counts):
//   - colours drawn gently towards a few soft pigment levels of luminance
//     and a little less saturated, as watercolour washes are;
//   - ink: a thin grey-brown line where the first pass found an outline,
//     light enough that the landscape stays readable;
//   - paper: warm tint and a fine grain of fibres fixed to the screen;
//   - a soft vignette towards the corners.
// Inputs:
//   vertex stream: the full-screen quad (clip-space position).
//   c16 (vertex): quad mapping, set by the caller (texels are addressed by
//        pixel position instead; the image has the target's size).
//   c0 (pixel): (1/W, 1/H, W, H).
//   stage 0: the first pass's image (smoothed colour, outline strength).
// Output: out_color0 = the final colour, alpha 1.
@build
@vertex
layout(location = ATTR_POSITION) in vec3 in_position;
void main()
{
    gl_Position = gpu_position(vec4(in_position, 1.0));
}
@fragment
@include postfx_art.glsl
layout(binding = 0) uniform sampler2D image;
layout(location = 0) out vec4 out_color0;
void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 m = texelFetch(image, p, 0);
    vec3 color = m.rgb;

    // Washes: luminance drawn gently towards eight pigment levels (a smooth
    // staircase, so gradients such as the sky get no hard bands), saturation
    // down by a fifth.
    float y = art_luma(color);
    float level = y * 8.0;
    float stepped = (floor(level) + smoothstep(0.2, 0.8, fract(level))) / 8.0;
    float y2 = mix(y, stepped, 0.5);
    color = color * (y2 / max(y, 1e-3));
    color = mix(vec3(art_luma(color)), color, 0.8);

    // Ink along the outlines.
    color = mix(color, vec3(0.16, 0.13, 0.11), m.a * 0.55);

    // Paper: warm tint and grain of fibres (stretched noise).
    vec2 q = vec2(p);
    float grain = art_hash(floor(q * vec2(1.0, 0.35)) + vec2(0.0, mod(q.x, 3.0)));
    color *= vec3(1.0, 0.985, 0.94) * (0.97 + 0.05 * grain);

    // Vignette: darker by up to a quarter in the far corners.
    vec2 uv = (q + 0.5) * c[0].xy - 0.5;
    float v = dot(uv, uv) * 2.0;
    color *= 1.0 - 0.25 * v * v;

    out_color0 = vec4(clamp(color, 0.0, 1.0), 1.0);
}
