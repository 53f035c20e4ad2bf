// mlaa_edge.sh: edge detection, the first pass of the morphological
// anti-aliasing chain.
// Computes: for each pixel, the edges below and to the right of it with the
// side the pixel lies on, and which of the edges around it exist (the edge
// image of mlaa.glsl: R, G codes, B, A bits).
// Inputs:
//   vertex stream: the full-screen quad (clip-space position).
//   c16, c17 (vertex): quad mapping and pixel size, set by the chain; the
//        pass addresses texels by pixel position instead (mlaa.glsl), as the
//        scene image has the target's size.
//   stage 0: the scene image.
// Output: out_color0 = the edge image texel.
@build
@vertex
layout(location = ATTR_POSITION) in vec3 in_position;
void main()
{
    gl_Position = gpu_position(vec4(in_position, 1.0));
}
@fragment
@include mlaa.glsl
layout(binding = 0) uniform sampler2D scene;
layout(location = 0) out vec4 out_color0;

ivec2 p;
ivec2 last;

// Luminance at p + (dx, dy), clamped to the image: a neighbour beyond the
// border reads as the pixel next to it, so no edge crosses the border.
float luma(int dx, int dy)
{
    return mlaa_luma(texelFetch(scene, clamp(p + ivec2(dx, dy), ivec2(0), last), 0).rgb);
}

float edge(float a, float b)
{
    return abs(a - b) > MLAA_THRESHOLD ? 1.0 : 0.0;
}

void main()
{
    p = mlaa_pixel();
    last = textureSize(scene, 0) - 1;
    // The 12 pixels around (x, y) that the edges below need, named by
    // column (m: x - 1, 0: x, 1: x + 1, 2: x + 2) and row (u: y - 1,
    // 0: y, 1: y + 1, 2: y + 2).
    float l0u = luma(0, -1), l1u = luma(1, -1);
    float lm0 = luma(-1, 0), l00 = luma(0, 0), l10 = luma(1, 0), l20 = luma(2, 0);
    float lm1 = luma(-1, 1), l01 = luma(0, 1), l11 = luma(1, 1), l21 = luma(2, 1);
    float l02 = luma(0, 2), l12 = luma(1, 2);

    float h = abs(l00 - l01) > MLAA_THRESHOLD ? (l00 > l01 ? 1.0 : 128.0 / 255.0) : 0.0;
    float v = abs(l00 - l10) > MLAA_THRESHOLD ? (l00 > l10 ? 1.0 : 128.0 / 255.0) : 0.0;
    float hbits = edge(l0u, l00) + 2.0 * edge(l01, l02) + 4.0 * edge(l1u, l10) +
                  8.0 * edge(l10, l11) + 16.0 * edge(l11, l12);
    float vbits = edge(l01, l11) + 2.0 * edge(lm0, l00) + 4.0 * edge(l10, l20) +
                  8.0 * edge(lm1, l01) + 16.0 * edge(l11, l21);
    out_color0 = vec4(h, v, hbits / 255.0, vbits / 255.0);
}
