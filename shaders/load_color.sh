// load_color.sh: writes one packed colour per world cell into a 256 x 256
// A8R8G8B8 target (the surface colour or aux value of each cell).
// Computes: each upload point lands exactly on the texel of its cell and
// writes its colour there byte for byte (a normalised byte read as a float
// and written back to a byte target is exact).
// Inputs:
//   location ATTR_POSITION: short2 cell (x, z), read as floats
//   location ATTR_COLOR0: the colour, 0xAARRGGBB as four normalised bytes
//   c16 (vertex): the cell-to-clip mapping, clip = (x, z) * c16.xy + c16.zw;
//        (1/128, -1/128, -1, 1) for a 256 x 256 target (see load_float.sh).
// Drawn as a point list, one point per cell.
// Output: out_color0 = the colour (r, g, b, a).
@build
@vertex
layout(location = ATTR_POSITION) in vec2 in_cell;
layout(location = ATTR_COLOR0) in vec4 in_color;
layout(location = 0) flat out vec4 v_color;
void main()
{
    v_color = in_color;
    gl_Position = gpu_position(vec4(in_cell * c[16].xy + c[16].zw, 0.0, 1.0));
}
@fragment
layout(location = 0) flat in vec4 v_color;
layout(location = 0) out vec4 out_color0;
void main()
{
    out_color0 = v_color;
}
