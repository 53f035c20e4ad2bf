// mlaa.glsl: what the images of the morphological anti-aliasing chain hold,
// channel by channel, and the helpers that read them. Include it after
// @fragment in every mlaa_*.sh.
//
// Every image of the chain has the size of the target being drawn, so a
// pass reads texel (x, y) of its inputs for pixel (x, y) of its target:
// mlaa_texel() addresses texels by pixel position with texelFetch, exactly
// and whatever filtering or addressing the samplers hold. Coordinates
// outside the image are never fetched (the helpers test them and give 0).
// Pixel (0, 0) is the top-left texel; y grows downwards.
//
// ---------------------------------------------------------------- edge image
// (mlaa_edge.sh, render target fx_a; stage 0 of every later pass)
//
// Each channel is an edge code: 0 no edge, 128 the pixel is the darker side
// of the edge, 255 the pixel is the brighter side (decode: mlaa_code()).
// Luminance is 0.299 R + 0.587 G + 0.114 B of the stored (display) values;
// a pair of pixels has an edge when the luminances differ by more than
// MLAA_THRESHOLD (0.1, about 26 of 255 levels: below that a step is too
// faint for its stairs to show).
//
//   R  bottom edge: between (x, y) and (x, y + 1)
//   G  right edge:  between (x, y) and (x + 1, y)
//   B  top edge:    between (x, y) and (x, y - 1)
//   A  left edge:   between (x, y) and (x - 1, y)
//
// B and A repeat what the neighbours hold in R and G, so a pass that only
// needs to know whether a pixel touches any edge reads one texel.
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
// Pixels whose counts were already final stay as they are in the passes
// from d = 4 on: a pass discards them, and its target still holds the same
// values from the pass two steps before. The passes with d = 1 and d = 2
// write every pixel (the first clears its target as well), so nothing of an
// earlier frame or an earlier size survives.

#define MLAA_THRESHOLD 0.1

ivec2 mlaa_pixel()
{
    return ivec2(gl_FragCoord.xy);
}

// Texel p of t, or 0 outside the image.
vec4 mlaa_texel(sampler2D t, ivec2 p)
{
    ivec2 size = textureSize(t, 0);
    if (p.x < 0 || p.y < 0 || p.x >= size.x || p.y >= size.y)
        return vec4(0.0);
    return texelFetch(t, p, 0);
}

// An edge code stored as 0, 128/255 or 1 -> 0, 1 (darker side), 2 (brighter).
int mlaa_code(float v)
{
    return int(v * 2.0 + 0.5);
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
