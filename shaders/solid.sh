// solid.sh: solid-colour geometry, for tests and debug drawing.
// Computes: each vertex transformed by the 4x4 matrix in c0..c3 (rows, a
// point is a row vector multiplied on the left), coloured with c0 of the
// fragment stage, optionally times the vertex colour.
// Variants: plain; POINTS (position given as cell (x, z) and a value v in
//   a grid of c4.x x c4.y cells: x, z map to the pixel centres of a target
//   of that size, and v scales the colour, for writing a value per cell);
//   INST (stream 1 carries a per-instance float4: xyz added to the
//   position, w scaling the colour).
// Inputs:
//   location ATTR_POSITION: float3 position (POINTS: cell x, z and value v)
//   location ATTR_COLOR0: colour (optional, white when absent)
//   location ATTR_TEXCOORD1 (INST): float4 instance offset and scale
//   c0..c3 (vertex): the transform; c4 (vertex, POINTS): grid size
//   c0 (fragment): the colour
// Output: out_color0 = c0 x vertex colour; out_color1 = c0 as well.
@build
@build POINTS
@build INST
@vertex
#ifdef POINTS
layout(location = ATTR_POSITION) in vec3 in_cell;
#else
layout(location = ATTR_POSITION) in vec3 in_position;
#endif
layout(location = ATTR_COLOR0) in vec4 in_color;
#ifdef INST
layout(location = ATTR_TEXCOORD1) in vec4 in_offset;
#endif
layout(location = 0) out vec4 v_color;
void main()
{
#ifdef POINTS
    // Cell (x, z) to clip space at the pixel's integer coordinate: the
    // half-pixel shift moves it onto the pixel's centre.
    vec2 clip = vec2(in_cell.x / c[4].x * 2.0 - 1.0, 1.0 - in_cell.y / c[4].y * 2.0);
    vec4 p = vec4(clip, 0.0, 1.0);
#else
    vec4 p = vec4(in_position, 1.0);
#ifdef INST
    p.xyz += in_offset.xyz;
#endif
    p = mat4(c[0], c[1], c[2], c[3]) * p; // the row vector p times the matrix
#endif
    v_color = in_color;
#ifdef POINTS
    v_color *= in_cell.z;
#endif
#ifdef INST
    v_color *= in_offset.w;
#endif
    gl_Position = gpu_position(p);
}
@fragment
layout(location = 0) in vec4 v_color;
layout(location = 0) out vec4 out_color0;
layout(location = 1) out vec4 out_color1;
void main()
{
    vec4 color = c[0] * v_color;
    gpu_alpha_test(color.a);
    out_color0 = color;
    out_color1 = c[0];
}
