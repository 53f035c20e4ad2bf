// mlaa_edge.sh: edge detection, the first pass of the morphological
// anti-aliasing chain.
// Computes: for each pixel, whether its luminance differs from each of its
// four neighbours by more than the threshold, and on which side of each
// edge it lies (the edge image of mlaa.glsl).
// Inputs:
//   vertex stream: the full-screen quad (clip-space position).
//   c16, c17 (vertex): quad mapping and pixel size, set by the chain; the
//        pass addresses texels by pixel position instead (mlaa.glsl), as the
//        scene image has the target's size.
//   stage 0: the scene image.
// Output: out_color0 = edge codes (R bottom, G right, B top, A left).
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

// Code of the edge between a pixel of luminance l and a neighbour of
// luminance n, stored as 0, 128/255 or 1. A neighbour outside the image
// (n < 0) makes no edge.
float edge_code(float l, float n)
{
    if (n < 0.0 || abs(l - n) <= MLAA_THRESHOLD)
        return 0.0;
    return l > n ? 1.0 : 128.0 / 255.0;
}

float luma_at(ivec2 p, ivec2 size)
{
    if (p.x < 0 || p.y < 0 || p.x >= size.x || p.y >= size.y)
        return -1.0;
    return mlaa_luma(texelFetch(scene, p, 0).rgb);
}

void main()
{
    ivec2 p = mlaa_pixel();
    ivec2 size = textureSize(scene, 0);
    float l = mlaa_luma(texelFetch(scene, p, 0).rgb);
    out_color0 = vec4(edge_code(l, luma_at(p + ivec2(0, 1), size)),
                      edge_code(l, luma_at(p + ivec2(1, 0), size)),
                      edge_code(l, luma_at(p + ivec2(0, -1), size)),
                      edge_code(l, luma_at(p + ivec2(-1, 0), size)));
}
