// sky.sh: the sky behind everything, seen along each pixel's view ray.
// Computes: the sky's colour in the ray's direction (the horizon-to-zenith
// gradient, a darker band below the horizon, the glow around the sun and the
// night's light; sky_color in sky_light.glsl) plus the sun disc with its
// soft rim. The sky is drawn as one quad 10 units in front of the camera,
// wider than the view, with depth test and writes off.
// Inputs:
//   location ATTR_POSITION: float3 world position of a corner of the quad
//   c0..c3 (vertex): view x projection (rows; a point is a row vector
//        multiplied on the left)
//   c4 (vertex): the camera's position in the world
//   c0..c10 (fragment): the sun and the ten sky colours (sky_light.glsl)
// Output: out_color0 = (sky colour, 1).
@build
@vertex
layout(location = ATTR_POSITION) in vec3 in_position;
layout(location = 0) out vec3 v_ray;
void main()
{
    v_ray = in_position - c[4].xyz;
    gl_Position = gpu_position(mat4(c[0], c[1], c[2], c[3]) * vec4(in_position, 1.0));
}
@fragment
@include sky_light.glsl
layout(location = 0) in vec3 v_ray;
layout(location = 0) out vec4 out_color0;
void main()
{
    vec3 dir = normalize(v_ray);
    vec3 color = sky_color(dir) + sky_sun_disc(dir);
    out_color0 = vec4(color, 1.0);
}
