// water.sh: the water surface, drawn over the wet quads around the camera.
// Computes: the surface normal is the smooth normal of the water surface
//   (the normal texture is made from the water-surface heights) bent by
//   ripples: the slope over the ground (from screen derivatives) of the
//   foam texture's density, read as a height at the two flowing coordinate
//   pairs, blended (1 - w, w) with w = c12.x, so the ripples
//   drift with the current and each pair fades out before it is replaced.
//   Colour: the sky and the sun's glint mirrored along the bent normal,
//   with the weight of Fresnel's law (Schlick, 2% head-on) over the land
//   drawn beneath, which already shows the ground through the water's depth
//   (land.sh): the surface is drawn with alpha blending, alpha = the
//   reflection's and the foam's share. Foam: the foam texture at the same
//   flowing coordinates, kept where its density is above a threshold that
//   falls as the cell's foam amount rises, so light foam is scattered
//   flecks and heavy foam a white sheet. Then aerial perspective and the
//   fade into the sky at the edge of the window, as on land.
// Inputs:
//   ATTR_POSITION short2 (x, z); ATTR_POSITION1 float surface height;
//   ATTR_TEXCOORD0 float4 flow coordinates (s0, t0, s1, t1) in cells;
//   ATTR_TEXCOORD1 float foam amount 0..1
//   vertex c0-c3: view x projection (rows); c4: camera position;
//   vertex c16: (1/256, 1/256, 1/512, 1/512), cell to texture coordinate
//   pixel c0-c10: sun and sky (sky_light.glsl); c12.x: weight of the second
//   coordinate pair
//   stages: 0 aperture (r sky, g sun), 1 normals (1024^2),
//           4 foam (alpha = density); all wrap, linear
// Output: out_color0 = (colour, alpha), blended over the land (source alpha,
//   inverse source alpha).
@build
@vertex
layout(location = ATTR_POSITION) in vec2 in_cell;
layout(location = ATTR_POSITION1) in float in_height;
layout(location = ATTR_TEXCOORD0) in vec4 in_flow;
layout(location = ATTR_TEXCOORD1) in float in_foam;
layout(location = 0) out vec3 v_view;
layout(location = 1) out vec2 v_uv;
layout(location = 2) out vec2 v_nuv;
layout(location = 3) out vec4 v_flow;
layout(location = 4) out float v_foam;
layout(location = 5) out vec2 v_world;
void main()
{
    vec3 world = vec3(in_cell.x, in_height, in_cell.y);
    v_view = world - c[4].xyz;
    v_uv = world.xz * c[16].xy + c[16].zw;
    v_nuv = world.xz * c[16].xy + c[16].zw * 0.25;
    v_flow = in_flow;
    v_foam = in_foam;
    v_world = world.xz;
    gl_Position = gpu_position(mat4(c[0], c[1], c[2], c[3]) * vec4(world, 1.0));
}
@fragment
@include sky_light.glsl
layout(binding = 0) uniform sampler2D aperture_map;
layout(binding = 1) uniform sampler2D normal_map;
layout(binding = 4) uniform sampler2D foam_map;
layout(location = 0) in vec3 v_view;
layout(location = 1) in vec2 v_uv;
layout(location = 2) in vec2 v_nuv;
layout(location = 3) in vec4 v_flow;
layout(location = 4) in float v_foam;
layout(location = 5) in vec2 v_world;
layout(location = 0) out vec4 out_color0;

@include ground_slope.glsl

void main()
{
    float w = clamp(c[12].x, 0.0, 1.0);
    float dist = length(v_view);
    vec3 dir = v_view / max(dist, 1e-4);
    vec4 aperture = texture(aperture_map, v_uv);
    vec3 n = normalize(texture(normal_map, v_nuv).xyz * 2.0 - 1.0);

    // The foam texture at the two flowing coordinate pairs (one tile per 8
    // cells): its density is the foam, and read as a height it gives the
    // ripples, fading with distance so far water is smooth and mirror-like.
    float density = texture(foam_map, v_flow.xy * 0.125).a * (1.0 - w) +
                    texture(foam_map, v_flow.zw * 0.125).a * w;
    float near = 1.0 - smoothstep(20.0, 90.0, dist);
    vec2 slope = world_slope(density, v_world);
    n = normalize(n - vec3(slope.x, 0.0, slope.y) * (0.09 * near + 0.02));

    vec3 to_eye = -dir;
    float facing = max(dot(n, to_eye), 0.0);
    float fresnel = 0.02 + 0.98 * pow(1.0 - facing, 5.0);
    vec3 r = reflect(dir, n);
    r.y = max(r.y, 0.01);
    r = normalize(r);
    vec3 to_sun = sky_sun_dir();
    float sun_seen = aperture.g;
    vec3 mirrored = sky_color(r) + (sky_sun_disc(r) +
                    sky_sun_color() * (2.0 * pow(max(dot(r, to_sun), 0.0), 180.0))) * sun_seen;

    // Foam where the density passes a threshold that falls as the amount rises.
    float amount = clamp(v_foam * 2.5, 0.0, 1.0);
    float threshold = 1.0 - amount;
    float foam = smoothstep(threshold - 0.1, threshold + 0.35, density) * min(amount * 3.0, 1.0);
    vec3 foam_light = sky_sun_color() * (max(dot(n, to_sun), 0.0) * sun_seen) +
                      sky_ambient(n) * aperture.r;

    // Over the land drawn beneath (which already shows the ground through
    // the water's depth): the reflection with weight fresnel, then foam.
    float alpha = 1.0 - (1.0 - fresnel) * (1.0 - foam);
    vec3 color = (mirrored * (fresnel * (1.0 - foam)) + 0.9 * foam_light * foam) / max(alpha, 1e-4);
    color = sky_fog(color, dir, dist);
    float edge = max(abs(v_view.x), abs(v_view.z));
    if (edge > 96.0)
        color = mix(color, sky_color(dir), smoothstep(96.0, 126.0, edge));
    out_color0 = vec4(color, alpha);
}
