// mlaa_combine.sh: the last pass of the morphological anti-aliasing chain.
// Computes: each pixel of the scene blended with its neighbours across
// those of its edges that belong to a stair step, by the area that the
// smooth line through the stairs cuts from the pixel.
//   For a run of edges (mlaa.glsl) the pass looks at both ends of the run
//   for a one-pixel step of the crossing edges: a step towards one side of
//   the run at one end and towards the other side at the other end ("Z"
//   shape) is a stair of a slanted line. The line is taken from the middle
//   of one step to the middle of the other; where it passes over a pixel's
//   side of the edge, the pixel takes that much of the colour across the
//   edge. Runs that end in no step, in steps to the same side ("U", a
//   bump, the end of a thin line) or in long crossing edges (a corner, the
//   strokes of text) are kept sharp, so one-pixel patterns, lines and
//   letters pass unchanged.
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

// Whether the vertical run through the right edge of pixel q is one pixel
// long (up count 1 and down count 1).
bool single_vertical(ivec2 q)
{
    vec4 r = mlaa_texel(runs, q);
    return mlaa_count(r.b) == 1 && mlaa_count(r.a) == 1;
}

bool single_horizontal(ivec2 q)
{
    vec4 r = mlaa_texel(runs, q);
    return mlaa_count(r.r) == 1 && mlaa_count(r.g) == 1;
}

// -1, +1 or 0: a one-pixel step only on the first side, only on the second,
// or none (no step, steps on both sides, or a longer crossing edge).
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
vec2 line_offsets(int i, int n, float s0, float s1)
{
    if (s0 * s1 >= 0.0)
        return vec2(0.0);
    float k = (s1 - s0) / float(n);
    return 0.5 * vec2(s0 + k * float(i), s0 + k * float(i + 1));
}

// Line offsets over pixel q of the horizontal run of bottom edges through
// q (the edge between q and the pixel below).
vec2 bottom_run(ivec2 q)
{
    vec4 r = mlaa_texel(runs, q);
    int left = mlaa_count(r.r);
    int right = mlaa_count(r.g);
    int x0 = q.x - left + 1; // first pixel of the run
    int x1 = q.x + right - 1; // last
    float s0 = step_side(single_vertical(ivec2(x0 - 1, q.y)), single_vertical(ivec2(x0 - 1, q.y + 1)));
    float s1 = step_side(single_vertical(ivec2(x1, q.y)), single_vertical(ivec2(x1, q.y + 1)));
    return line_offsets(left - 1, left + right - 1, s0, s1);
}

// Line offsets over pixel q of the vertical run of right edges through q.
vec2 right_run(ivec2 q)
{
    vec4 r = mlaa_texel(runs, q);
    int up = mlaa_count(r.b);
    int down = mlaa_count(r.a);
    int y0 = q.y - up + 1;
    int y1 = q.y + down - 1;
    float s0 = step_side(single_horizontal(ivec2(q.x, y0 - 1)), single_horizontal(ivec2(q.x + 1, y0 - 1)));
    float s1 = step_side(single_horizontal(ivec2(q.x, y1)), single_horizontal(ivec2(q.x + 1, y1)));
    return line_offsets(up - 1, up + down - 1, s0, s1);
}

void main()
{
    ivec2 p = mlaa_pixel();
    vec4 color = texelFetch(scene, p, 0);
    vec4 e = texelFetch(edges, p, 0);
    if (e == vec4(0.0)) {
        out_color0 = color;
        return;
    }
    vec4 sum = color;
    // Bottom edge: this pixel is the first of the pair.
    if (e.r != 0.0) {
        vec2 h = bottom_run(p);
        float w = negative_area(h.x, h.y);
        if (w > 0.0)
            sum += w * (texelFetch(scene, p + ivec2(0, 1), 0) - color);
    }
    // Top edge: the bottom edge of the pixel above; this one is the second.
    if (e.b != 0.0) {
        vec2 h = bottom_run(p - ivec2(0, 1));
        float w = negative_area(-h.x, -h.y);
        if (w > 0.0)
            sum += w * (texelFetch(scene, p - ivec2(0, 1), 0) - color);
    }
    if (e.g != 0.0) {
        vec2 h = right_run(p);
        float w = negative_area(h.x, h.y);
        if (w > 0.0)
            sum += w * (texelFetch(scene, p + ivec2(1, 0), 0) - color);
    }
    if (e.a != 0.0) {
        vec2 h = right_run(p - ivec2(1, 0));
        float w = negative_area(-h.x, -h.y);
        if (w > 0.0)
            sum += w * (texelFetch(scene, p - ivec2(1, 0), 0) - color);
    }
    out_color0 = sum;
}
