// postfx_art1.sh: first pass of the painterly post-effect (a light
// ink-and-wash look): edge-preserving smoothing of the scene.
// Computes: each pixel averaged with its four direct neighbours, each
// weighted by how alike its colour is (flat areas lose fine noise and read
// as washes of colour; outlines stay where they are), and the strength of
// the outline at the pixel (luminance gradient) for the ink of the second
// pass.
// Inputs:
//   vertex stream: the full-screen quad (clip-space position).
//   c16 (vertex): quad mapping, set by the caller (texels are addressed by
//        pixel position instead; the scene image has the target's size).
//   c0 (pixel): (1/W, 1/H, W, H).
//   stage 0: the scene image.
// Output: out_color0 = (smoothed colour, outline strength 0..1).
@build
@vertex
layout(location = ATTR_POSITION) in vec3 in_position;
void main()
{
    gl_Position = gpu_position(vec4(in_position, 1.0));
}
@fragment
@include postfx_art.glsl
layout(binding = 0) uniform sampler2D scene;
layout(location = 0) out vec4 out_color0;
void main()
{
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 size = ivec2(c[0].zw + 0.5);
    vec3 m = art_texel(scene, p, size).rgb;
    vec3 l = art_texel(scene, p - ivec2(1, 0), size).rgb;
    vec3 r = art_texel(scene, p + ivec2(1, 0), size).rgb;
    vec3 u = art_texel(scene, p - ivec2(0, 1), size).rgb;
    vec3 d = art_texel(scene, p + ivec2(0, 1), size).rgb;
    float wl = art_similarity(m, l), wr = art_similarity(m, r);
    float wu = art_similarity(m, u), wd = art_similarity(m, d);
    vec3 sum = m + wl * l + wr * r + wu * u + wd * d;
    vec3 smooth_color = sum / (1.0 + wl + wr + wu + wd);
    // Central differences of luminance: symmetric, so the outline is
    // centred on the edge, not beside it.
    float gx = art_luma(r) - art_luma(l);
    float gy = art_luma(d) - art_luma(u);
    float outline = clamp(length(vec2(gx, gy)) * 1.5 - 0.08, 0.0, 1.0);
    out_color0 = vec4(smooth_color, outline);
}
