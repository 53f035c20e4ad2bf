// mlaa_combine.sh: the last pass of the morphological anti-aliasing chain.
// Computes: each pixel of the scene blended with its neighbours across
// those of its edges that belong to a stair step, by the area that the
// smooth line through the stairs cuts from the pixel.
//   For a run of edges (mlaa.glsl) the pass looks at both ends of the run
//   for a step of the stairs (below): a step towards one side of
//   the run at one end and towards the other side at the other end ("Z"
//   shape) is a stair of a slanted line. The line is taken from the middle
//   of one step to the middle of the other; where it passes over a pixel's
//   side of the edge, the pixel takes that much of the colour across the
//   edge. Runs that end in no step or in steps to the same side ("U", a
//   bump, the end of a thin line) are kept sharp, and so are notches,
//   stroke ends and corners, where the stairs do not go on: one-pixel
//   patterns, lines and letters pass unchanged.
//   A pixel blends across at most one horizontal and one vertical edge.
// Inputs:
//   vertex stream: the full-screen quad (clip-space position).
//   c16, c17 (vertex), c0 (pixel): quad mapping, pixel size and (1/W, 1/H),
//        set by the chain; the pass addresses texels by pixel position
//        (mlaa.glsl), so the wrap addressing of stages 1 and 2 is never
//        seen.
//   stage 0: the scene image; stage 1: the edge image; stage 2: the run
//   counts (rows in R, G; columns in B, A).
// Output: out_color0 = the anti-aliased colour (alpha blended likewise).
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
layout(binding = 1) uniform sampler2D edges;
layout(binding = 2) uniform sampler2D runs;
layout(location = 0) out vec4 out_color0;

ivec2 last;

vec4 edge_texel(ivec2 q)
{
    return texelFetch(edges, clamp(q, ivec2(0), last), 0);
}

// -1, +1 or 0: a stair step only on the first side of the run's line, only
// on the second, or none (no step, or steps on both sides).
float step_side(bool first, bool second)
{
    return first == second ? 0.0 : (first ? -1.0 : 1.0);
}

// Integral over one pixel of the part of the line offset h (h0 at its
// start, h1 at its end) that lies on the negative side.
float negative_area(float h0, float h1)
{
    if (h0 >= 0.0 && h1 >= 0.0)
        return 0.0;
    if (h0 <= 0.0 && h1 <= 0.0)
        return -0.5 * (h0 + h1);
    float m = min(h0, h1);
    return m * m / (2.0 * abs(h1 - h0));
}

// Offsets of the line at the start and end of pixel i of a run of n pixels
// whose ends step to sides s0 and s1, in pixels across the edge (negative:
// towards the first pixel of the pair). Zero unless the shape is a "Z".
// A stair of runs of one pixel (a slope near 45 degrees) is seen as the
// same line by the rows and by the columns, which cut the same corners:
// scaling its offsets by 1/sqrt(2) gives each of them half of the corner
// triangles' area.
vec2 line_offsets(int i, int n, float s0, float s1)
{
    if (s0 * s1 >= 0.0)
        return vec2(0.0);
    float k = (s1 - s0) / float(n);
    vec2 h = 0.5 * vec2(s0 + k * float(i), s0 + k * float(i + 1));
    return n == 1 ? h * 0.70710678 : h;
}

// A step at a run's end is a crossing edge on one side of the run's line
// where the stairs go on: beyond the step the next run starts, one pixel
// over, and just beyond the crossing edge nothing runs parallel to this run
// (that would make the crossing edge the end of a one-pixel stroke). A
// lone notch, the end of a stroke or the corner of a letter is no stair.
// The edge-image bits of the pixel before the run's first pixel and of its
// last pixel hold all of it (mlaa.glsl).

// Line offsets over pixel q of the horizontal run of bottom edges through q.
vec2 horizontal_run(ivec2 q)
{
    vec4 r = texelFetch(runs, q, 0);
    int left = mlaa_count(r.r);
    int right = mlaa_count(r.g);
    int x0 = q.x - left + 1; // first pixel of the run
    int x1 = q.x + right - 1; // last
    vec4 before = x0 > 0 ? edge_texel(ivec2(x0 - 1, q.y)) : vec4(0.0);
    vec4 end = edge_texel(ivec2(x1, q.y));
    // Start, upper side: V(x0 - 1, y), no H(x0, y - 1), H(x0 - 1, y - 1);
    // lower side: V(x0 - 1, y + 1), no H(x0, y + 1), H(x0 - 1, y + 1).
    float s0 = step_side(before.g != 0.0 && !mlaa_bit(before.b, 4) && mlaa_bit(before.b, 1),
                         mlaa_bit(before.a, 1) && !mlaa_bit(before.b, 16) && mlaa_bit(before.b, 2));
    // End, upper side: V(x1, y), no H(x1, y - 1), H(x1 + 1, y - 1); lower
    // side: V(x1, y + 1), no H(x1, y + 1), H(x1 + 1, y + 1).
    float s1 = step_side(end.g != 0.0 && !mlaa_bit(end.b, 1) && mlaa_bit(end.b, 4),
                         mlaa_bit(end.a, 1) && !mlaa_bit(end.b, 2) && mlaa_bit(end.b, 16));
    return line_offsets(left - 1, left + right - 1, s0, s1);
}

// Line offsets over pixel q of the vertical run of right edges through q.
vec2 vertical_run(ivec2 q)
{
    vec4 r = texelFetch(runs, q, 0);
    int up = mlaa_count(r.b);
    int down = mlaa_count(r.a);
    int y0 = q.y - up + 1;
    int y1 = q.y + down - 1;
    vec4 before = y0 > 0 ? edge_texel(ivec2(q.x, y0 - 1)) : vec4(0.0);
    vec4 end = edge_texel(ivec2(q.x, y1));
    // Start, left side: H(x, y0 - 1), no V(x - 1, y0), V(x - 1, y0 - 1);
    // right side: H(x + 1, y0 - 1), no V(x + 1, y0), V(x + 1, y0 - 1).
    float s0 = step_side(before.r != 0.0 && !mlaa_bit(before.a, 8) && mlaa_bit(before.a, 2),
                         mlaa_bit(before.b, 8) && !mlaa_bit(before.a, 16) && mlaa_bit(before.a, 4));
    // End, left side: H(x, y1), no V(x - 1, y1), V(x - 1, y1 + 1); right
    // side: H(x + 1, y1), no V(x + 1, y1), V(x + 1, y1 + 1).
    float s1 = step_side(end.r != 0.0 && !mlaa_bit(end.a, 2) && mlaa_bit(end.a, 8),
                         mlaa_bit(end.b, 8) && !mlaa_bit(end.a, 4) && mlaa_bit(end.a, 16));
    return line_offsets(up - 1, up + down - 1, s0, s1);
}

void main()
{
    ivec2 p = mlaa_pixel();
    last = textureSize(scene, 0) - 1;
    vec4 color = texelFetch(scene, p, 0);
    vec4 e = texelFetch(edges, p, 0);
    bool bottom = e.r != 0.0;
    bool top = mlaa_bit(e.b, 1);
    bool right = e.g != 0.0;
    bool left = mlaa_bit(e.a, 2);
    // One edge per direction: a pixel with edges on both sides (a line one
    // pixel thin) is a stroke, whose stairs are not smoothed anyway.
    vec4 sum = color;
    if (bottom || top) {
        // Below: this pixel is the first of the pair; above: the second.
        ivec2 q = bottom ? p : p - ivec2(0, 1);
        ivec2 other = bottom ? p + ivec2(0, 1) : q;
        vec2 h = horizontal_run(q);
        float w = bottom ? negative_area(h.x, h.y) : negative_area(-h.x, -h.y);
        sum += w * (texelFetch(scene, other, 0) - color);
    }
    if (right || left) {
        ivec2 q = right ? p : p - ivec2(1, 0);
        ivec2 other = right ? p + ivec2(1, 0) : q;
        vec2 h = vertical_run(q);
        float w = right ? negative_area(h.x, h.y) : negative_area(-h.x, -h.y);
        sum += w * (texelFetch(scene, other, 0) - color);
    }
    out_color0 = sum;
}
