// postfx_art.glsl: helpers shared by the two passes of the painterly
// post-effect (postfx_art1.sh, postfx_main.sh). Include it after @fragment.
//
// Both passes read texels by pixel position (every image has the target's
// size), with coordinates clamped to the image, and use only kernels that
// are symmetric about the pixel: the picture is never shifted.

vec4 art_texel(sampler2D t, ivec2 p, ivec2 size)
{
    return texelFetch(t, clamp(p, ivec2(0), size - 1), 0);
}

float art_luma(vec3 c)
{
    return dot(c, vec3(0.299, 0.587, 0.114));
}

// Weight of a neighbour in an edge-preserving average: 1 for the same
// colour, falling smoothly to 0 when the colours differ by about 0.3 of the
// full range, so smoothing stays on one side of every outline. (A squared
// parabola instead of a Gaussian: the same shape near zero for a fraction
// of the cost on a software rasteriser.)
float art_similarity(vec3 a, vec3 b)
{
    vec3 d = a - b;
    float t = clamp(1.0 - dot(d, d) * 12.0, 0.0, 1.0);
    return t * t;
}

// Value noise in 0..1 from integer cells, the same on every run.
float art_hash(vec2 p)
{
    p = fract(p * vec2(0.1031, 0.1030));
    p += dot(p, p.yx + 33.33);
    return fract((p.x + p.y) * p.x);
}
