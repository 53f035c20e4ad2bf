// postfx_main.sh: second pass of the painterly post-effect, to the back
// buffer: wash, ink, paper and vignette.
// Computes, for each pixel of the first pass's image:
//   - a second, wider edge-preserving average over the four diagonal
//     neighbours (two passes together smooth over a 5 x 5 area);
//   - colours drawn gently towards a few soft pigment levels of luminance
//     and a little less saturated, as watercolour washes are;
//   - ink: a thin grey-brown line where the first pass found an outline
//     (the strongest of the pixel and its diagonal neighbours, so strokes
//     close up), light enough that the landscape stays readable;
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
    ivec2 size = ivec2(c[0].zw + 0.5);
    vec4 m = art_texel(image, p, size);
    vec4 a = art_texel(image, p + ivec2(-1, -1), size);
    vec4 b = art_texel(image, p + ivec2(1, -1), size);
    vec4 e = art_texel(image, p + ivec2(-1, 1), size);
    vec4 f = art_texel(image, p + ivec2(1, 1), size);
    float wa = art_similarity(m.rgb, a.rgb), wb = art_similarity(m.rgb, b.rgb);
    float we = art_similarity(m.rgb, e.rgb), wf = art_similarity(m.rgb, f.rgb);
    vec3 color = (m.rgb + wa * a.rgb + wb * b.rgb + we * e.rgb + wf * f.rgb) /
                 (1.0 + wa + wb + we + wf);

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
    float ink = max(m.a, 0.5 * max(max(a.a, b.a), max(e.a, f.a)));
    color = mix(color, vec3(0.16, 0.13, 0.11), ink * 0.55);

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
