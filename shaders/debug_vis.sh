// debug_vis.sh: coloured debug lines and triangles in world space.
// Computes: each vertex transformed by the camera's view-projection matrix,
//   coloured with its vertex colour.
// Inputs:
//   location ATTR_POSITION: float3 world position
//   location ATTR_COLOR0: colour
//   c0..c3 (vertex): the view-projection matrix (rows; a point is a row
//        vector multiplied on the left), set by the scene before drawing
// Output: out_color0 = the vertex colour.
@build
@vertex
layout(location = ATTR_POSITION) in vec3 in_position;
layout(location = ATTR_COLOR0) in vec4 in_color;
layout(location = 0) out vec4 v_color;
void main()
{
    v_color = in_color;
    gl_Position = gpu_position(mat4(c[0], c[1], c[2], c[3]) * vec4(in_position, 1.0));
}
@fragment
layout(location = 0) in vec4 v_color;
layout(location = 0) out vec4 out_color0;
void main()
{
    gpu_alpha_test(v_color.a);
    out_color0 = v_color;
}
