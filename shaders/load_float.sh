// load_float.sh: writes one float per world cell into a 256 x 256 float
// target (the water-surface heights of the terrain).
// Computes: each upload point lands exactly on the texel of its cell and
// writes its value there unchanged.
// Inputs:
//   location ATTR_POSITION: short2 cell (x, z), read as floats
//   location ATTR_TEXCOORD0: float value
//   c16 (vertex): the cell-to-clip mapping, clip = (x, z) * c16.xy + c16.zw;
//        (1/128, -1/128, -1, 1) for a 256 x 256 target puts cell (x, z) at
//        the integer pixel coordinate (x, z), which the backend's half-pixel
//        shift turns into that pixel's centre.
// Drawn as a point list, one point per cell.
// Output: out_color0.r = the value.
@build
@vertex
layout(location = ATTR_POSITION) in vec2 in_cell;
layout(location = ATTR_TEXCOORD0) in float in_value;
layout(location = 0) flat out float v_value;
void main()
{
    v_value = in_value;
    gl_Position = gpu_position(vec4(in_cell * c[16].xy + c[16].zw, 0.0, 1.0));
}
@fragment
layout(location = 0) flat in float v_value;
layout(location = 0) out vec4 out_color0;
void main()
{
    out_color0 = vec4(v_value, 0.0, 0.0, 1.0);
}
