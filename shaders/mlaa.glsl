// mlaa.glsl: what the images of the morphological anti-aliasing chain hold,
// channel by channel, and the helpers that read them. Include it after
// @fragment in every mlaa_*.sh.
//
// Every image of the chain has the size of the target being drawn, so a
// pass reads texel (x, y) of its inputs for pixel (x, y) of its target
// (mlaa_pixel()): texelFetch by pixel position, exact whatever filtering or
// addressing the samplers hold. Coordinates are kept inside the image by
// clamping, and every pass decides explicitly what lies beyond the border
// (no edges, no runs). Pixel (0, 0) is the top-left texel; y grows
// downwards.
//
// ---------------------------------------------------------------- edge image
// (mlaa_edge.sh, render target fx_a; stage 0 of every later pass)
//
// Luminance is 0.299 R + 0.587 G + 0.114 B of the stored (display) values;
// two neighbouring pixels have an edge between them when their luminances
// differ by more than MLAA_THRESHOLD (0.1, about 26 of 255 levels: below
// that a step is too faint for its stairs to show). H(x, y) is the edge
// below pixel (x, y) (between rows y and y + 1), V(x, y) the edge to its
// right (between columns x and x + 1).
//
//   R  H(x, y) as a code: 0 no edge, 128 the pixel is the darker side,
//      255 the brighter side (decode: mlaa_code())
//   G  V(x, y) as a code
//   B  bits of the horizontal edges around (value = bits / 255):
//        1 H(x, y - 1)  2 H(x, y + 1)  4 H(x + 1, y - 1)  8 H(x + 1, y)
//        16 H(x + 1, y + 1)
//   A  bits of the vertical edges around:
//        1 V(x, y + 1)  2 V(x - 1, y)  4 V(x + 1, y)  8 V(x - 1, y + 1)
//        16 V(x + 1, y + 1)
//
// The bits let the blend read everything it needs about a run's end from
// one texel (see mlaa_combine.sh), and tell whether a pixel touches any
// edge at all (its top edge is H(x, y - 1), its left edge V(x - 1, y)).
// Edges with the image's border do not exist.
//
// ---------------------------------------------------------------- run images
// (mlaa_rows.sh into fx_d/fx_b, mlaa_cols.sh into fx_d/fx_c, and the result
// fx_b)
//
// A run is a maximal stretch of edges of the same code along a line:
// bottom edges along a row (horizontal runs), right edges along a column
// (vertical runs). For a pixel with such an edge its counts say how far the
// run reaches: the number of run pixels from the pixel to the run's end,
// the pixel included (1 for a pixel at the end, so a run of length n has
// counts 1..n one way and n..1 the other). Counts are stored as count / 255
// and cap at 255 (a run that long is a straight edge; its blending is nil).
// A pixel without the edge has counts 0.
//
// The counts are found by doubling: the pass with offset d (1, 2, ..., 128;
// it gets d / 255 in pixel c0.x) turns counts that are exact up to d into
// counts exact up to 2d: where a count equals d, the run goes on at least to
// the pixel d away, and that pixel's count (of the same run: its code is the
// same) is added. Eight passes reach 1 + 2 + ... + 128 = 255.
//
//   row passes (intermediate images):
//     R  count towards the left (x decreasing)
//     G  count towards the right (x increasing)
//     B  the bottom-edge code of the pixel (carries the run's identity)
//     A  0
//   column passes (intermediate images):
//     R  the right-edge code of the pixel
//     G  0
//     B  count upwards (y decreasing)
//     A  count downwards (y increasing)
//   result fx_b after the last column pass (written with colour mask blue
//   and alpha into the last row image):
//     R, G  row counts (left, right) of the pixel's bottom edge
//     B, A  column counts (up, down) of the pixel's right edge
//
// Every pass writes every pixel of its target (the first row and column
// passes clear it first as well), so nothing of an earlier frame or an
// earlier size survives.

#define MLAA_THRESHOLD 0.1

ivec2 mlaa_pixel()
{
    return ivec2(gl_FragCoord.xy);
}

// An edge code stored as 0, 128/255 or 1 -> 0, 1 (darker side), 2 (brighter).
int mlaa_code(float v)
{
    return int(v * 2.0 + 0.5);
}

// Bit k (a power of two) of a channel holding bits / 255.
bool mlaa_bit(float v, int k)
{
    return (int(v * 255.0 + 0.5) & k) != 0;
}

// A count stored as count / 255 -> count.
int mlaa_count(float v)
{
    return int(v * 255.0 + 0.5);
}

float mlaa_luma(vec3 c)
{
    return dot(c, vec3(0.299, 0.587, 0.114));
}

// ------------------------------------------------------------ run search

// The run search is the same along rows and columns; `axis` is (1, 0) for
// rows and (0, 1) for columns. Its results are run values (count towards
// -axis, count towards +axis, stored edge code), which each pass writes into
// its own channels of the run images (above).

// Position of p along the axis, and of the image's last pixel.
int mlaa_along(ivec2 p, ivec2 axis)
{
    return p.x * axis.x + p.y * axis.y;
}

// The first pass (d = 1): from the edge image, whose `channel` holds the
// codes of the axis' edges. A pixel without an edge gives all zeros.
vec3 mlaa_run_first(sampler2D edges, ivec2 p, ivec2 axis, int channel)
{
    float stored = texelFetch(edges, p, 0)[channel];
    int code = mlaa_code(stored);
    if (code == 0)
        return vec3(0.0);
    int at = mlaa_along(p, axis);
    int last = mlaa_along(textureSize(edges, 0), axis) - 1;
    int before = at > 0 && mlaa_code(texelFetch(edges, p - axis, 0)[channel]) == code ? 2 : 1;
    int after = at < last && mlaa_code(texelFetch(edges, p + axis, 0)[channel]) == code ? 2 : 1;
    return vec3(float(before) / 255.0, float(after) / 255.0, stored);
}

// A doubling pass with offset d (c0.x = d / 255) over the previous run image,
// whose channels `ch` hold (count before, count after, edge code). Counts are
// added as stored (count / 255): sums of such values store exactly, and the
// store caps them at 255.
vec3 mlaa_run_double(sampler2D runs, ivec2 p, ivec2 axis, ivec3 ch)
{
    int d = int(c[0].x * 255.0 + 0.5);
    int at = mlaa_along(p, axis);
    int last = mlaa_along(textureSize(runs, 0), axis) - 1;
    vec4 here = texelFetch(runs, p, 0);
    vec4 far_before = texelFetch(runs, p - axis * min(d, at), 0);
    vec4 far_after = texelFetch(runs, p + axis * min(d, last - at), 0);
    // Where a count equals d the run reaches the pixel d away; it goes on
    // if that pixel has the same edge code (no edge: counts 0, never d).
    bool more_before = abs(here[ch.x] - c[0].x) < 0.5 / 255.0 &&
                       abs(far_before[ch.z] - here[ch.z]) < 0.1 && at >= d;
    bool more_after = abs(here[ch.y] - c[0].x) < 0.5 / 255.0 &&
                      abs(far_after[ch.z] - here[ch.z]) < 0.1 && at + d <= last;
    return vec3(here[ch.x] + (more_before ? far_before[ch.x] : 0.0),
                here[ch.y] + (more_after ? far_after[ch.y] : 0.0), here[ch.z]);
}
