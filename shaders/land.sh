// land.sh: the land, lit by the sun and the sky.
// Builds:
//   plain: the grid around the camera, one vertex per cell corner.
//   INST:  the fine patches near the camera, 4 x 4 quads per cell, one
//          instance per cell.
// Vertex stage computes the world position:
//   plain: (x, height, z) as given.
//   INST:  the cell's corner (x, z) plus the patch vertex's fraction; the
//          height is a bicubic Hermite patch through the four corner
//          heights with the corners' slopes (read from the normal texture,
//          at most 2 units per unit), so the fine land is rounded like the
//          shading. Each edge depends only on its two corners and is
//          evaluated with exact weights 0 and 1 at the corners, so
//          neighbouring patches share their edges bit for bit. On the outer
//          ring of the 64 x 64 instances the vertices of the outermost edge
//          are moved onto that edge's corners (their triangles collapse),
//          so the ring's edge is exactly the grid's straight edge: no
//          cracks, no T-junctions.
// Fragment stage: colour = surface colour x detail x (sunlight x max(n.l,
//   0) x sun visibility + sky light x aperture x cavity), then aerial
//   perspective (sky_fog) and, towards the edge of the 256-cell window, a
//   fade into the sky's own colour so the end of the land is never seen.
//   The detail texture adds fine grain and, near the camera, a small bump
//   to the normal (its slope over the ground, from screen derivatives, so it
//   costs no extra reads); the surface's curvature brightens crests and darkens
//   hollows. aux.r is wetness (darker, with a sky sheen); 0 is dry. Ground
//   under water (the water-surface height minus the ground, taken exactly at
//   the grid corners and interpolated) is seen through it: absorbed with
//   depth, red first, and filled with the water's own scattered light, so
//   shallows show their bed and deep water turns dark blue-green; the water
//   surface drawn over it is partly transparent.
// Inputs:
//   plain: ATTR_POSITION short2 (x, z); ATTR_POSITION1 float height
//   INST:  ATTR_POSITION float2 fraction in the cell (stream 0);
//          ATTR_POSITION1 short2 cell (x, z) and ATTR_POSITION2 float4
//          corner heights (x,z), (x+1,z), (x,z+1), (x+1,z+1) (stream 1,
//          per instance, 64 rows of 64 instances)
//   vertex c0-c3: view x projection (rows); c4: camera position;
//   vertex c16: (1/256, 1/256, 1/512, 1/512), cell to texture coordinate
//   pixel c0-c10: sun and sky (sky_light.glsl)
//   stages: 0 aperture (r sky, g sun), 1 normals (1024^2, a curvature),
//           2 surface colour, 3 aux, 4 detail (all wrap, linear);
//           5 the water-surface heights (read at texel centres, vertex stage)
// Output: out_color0 = (colour, 1).
@build
@build INST
@vertex
#ifdef INST
layout(location = ATTR_POSITION) in vec2 in_fraction;
layout(location = ATTR_POSITION1) in vec2 in_cell;
layout(location = ATTR_POSITION2) in vec4 in_corners;
layout(binding = 1) uniform sampler2D normal_map;
#endif
layout(binding = 5) uniform sampler2D surface_heights;
#ifndef INST
layout(location = ATTR_POSITION) in vec2 in_cell;
layout(location = ATTR_POSITION1) in float in_height;
#endif
layout(location = 0) out vec3 v_view;  // world position - camera
layout(location = 1) out vec2 v_uv;    // cell texture coordinate
layout(location = 2) out vec2 v_nuv;   // normal texture coordinate
layout(location = 3) out vec2 v_world; // world x, z
layout(location = 4) out float v_depth; // water above the ground, 0 when dry

// Water depth at the grid corner (x, z): the water-surface height of its
// cell minus the ground there (exactly 0 on a dry cell).
float corner_depth(vec2 corner, float ground)
{
    ivec2 cell = ivec2(corner) & (textureSize(surface_heights, 0) - 1);
    return max(texelFetch(surface_heights, cell, 0).r - ground, 0.0);
}

#ifdef INST
// Downhill-negative slope (dh/dx, dh/dz) at a cell corner, from the texel of
// the normal texture that sits exactly on it.
vec2 corner_slope(vec2 corner)
{
    ivec2 size = textureSize(normal_map, 0);
    ivec2 texel = ivec2(corner * 4.0) & (size - 1);
    vec3 n = texelFetch(normal_map, texel, 0).xyz * 2.0 - 1.0;
    vec2 slope = -n.xz / max(n.y, 0.2);
    float len = length(slope);
    return len > 2.0 ? slope * (2.0 / len) : slope;
}

// Hermite basis: values at t = 0 and 1 are exactly 0 or 1.
vec4 hermite(float t)
{
    float u = 1.0 - t;
    return vec4(u * u * (1.0 + 2.0 * t), t * t * (3.0 - 2.0 * t), t * u * u, -t * t * u);
}

float patch_height(vec2 f)
{
    vec2 s00 = corner_slope(in_cell), s10 = corner_slope(in_cell + vec2(1.0, 0.0));
    vec2 s01 = corner_slope(in_cell + vec2(0.0, 1.0)), s11 = corner_slope(in_cell + vec2(1.0));
    vec4 bx = hermite(f.x), bz = hermite(f.y);
    // Each row (z edge) from its two corners: height and z-slope along x.
    precise float e0 = bx.x * in_corners.x + bx.y * in_corners.y + bx.z * s00.x + bx.w * s10.x;
    precise float e1 = bx.x * in_corners.z + bx.y * in_corners.w + bx.z * s01.x + bx.w * s11.x;
    precise float g0 = bx.x * s00.y + bx.y * s10.y;
    precise float g1 = bx.x * s01.y + bx.y * s11.y;
    precise float h = bz.x * e0 + bz.y * e1 + bz.z * g0 + bz.w * g1;
    return h;
}
#endif

void main()
{
#ifdef INST
    vec2 f = in_fraction;
    int column = gl_InstanceID & 63, row = gl_InstanceID >> 6;
    if (column == 0 && f.x == 0.0)
        f.y = f.y > 0.5 ? 1.0 : 0.0;
    if (column == 63 && f.x == 1.0)
        f.y = f.y > 0.5 ? 1.0 : 0.0;
    if (row == 0 && f.y == 0.0)
        f.x = f.x > 0.5 ? 1.0 : 0.0;
    if (row == 63 && f.y == 1.0)
        f.x = f.x > 0.5 ? 1.0 : 0.0;
    vec3 world = vec3(in_cell.x + f.x, patch_height(f), in_cell.y + f.y);
    vec4 d = vec4(corner_depth(in_cell, in_corners.x),
                  corner_depth(in_cell + vec2(1.0, 0.0), in_corners.y),
                  corner_depth(in_cell + vec2(0.0, 1.0), in_corners.z),
                  corner_depth(in_cell + vec2(1.0), in_corners.w));
    v_depth = mix(mix(d.x, d.y, f.x), mix(d.z, d.w, f.x), f.y);
#else
    vec3 world = vec3(in_cell.x, in_height, in_cell.y);
    v_depth = corner_depth(in_cell, in_height);
#endif
    v_view = world - c[4].xyz;
    v_uv = world.xz * c[16].xy + c[16].zw;
    v_nuv = world.xz * c[16].xy + c[16].zw * 0.25; // texel (4x, 4z) sits on corner (x, z)
    v_world = world.xz;
    gl_Position = gpu_position(mat4(c[0], c[1], c[2], c[3]) * vec4(world, 1.0));
}
@fragment
@include sky_light.glsl
layout(binding = 0) uniform sampler2D aperture_map;
layout(binding = 1) uniform sampler2D normal_map;
layout(binding = 2) uniform sampler2D color_map;
layout(binding = 3) uniform sampler2D aux_map;
layout(binding = 4) uniform sampler2D detail_map;
layout(location = 0) in vec3 v_view;
layout(location = 1) in vec2 v_uv;
layout(location = 2) in vec2 v_nuv;
layout(location = 3) in vec2 v_world;
layout(location = 4) in float v_depth;
layout(location = 0) out vec4 out_color0;

@include ground_slope.glsl

void main()
{
    float dist = length(v_view);
    vec3 dir = v_view / max(dist, 1e-4);
    vec4 aperture = texture(aperture_map, v_uv);
    vec4 shape = texture(normal_map, v_nuv);
    vec3 albedo = texture(color_map, v_uv).rgb;
    vec4 aux = texture(aux_map, v_uv);

    // Grain: one detail tile per 4 cells, modulated by a coarse tile per 16;
    // near the camera its slope bends the normal a little.
    float fine = texture(detail_map, v_world * 0.25).r;
    float coarse = texture(detail_map, v_world * 0.0625).a;
    float near = 1.0 - smoothstep(15.0, 60.0, dist);
    vec3 n = normalize(shape.xyz * 2.0 - 1.0);
    n = normalize(n - vec3(world_slope(fine, v_world), 0.0).xzy * (0.09 * near));
    albedo *= (0.55 + 0.9 * fine) * (0.8 + 0.4 * coarse);
    albedo *= 1.0 - 0.45 * aux.r;

    vec3 to_sun = sky_sun_dir();
    float sun_term = max(dot(n, to_sun), 0.0) * aperture.g;
    float cavity = mix(0.65, 1.25, shape.a);
    vec3 light = sky_sun_color() * sun_term + sky_ambient(n) * (aperture.r * cavity);
    vec3 color = albedo * light;
    // Under water, the ground is seen through the water above it: its light
    // is absorbed with depth (red first) and replaced by the light the water
    // itself scatters. The water surface, drawn over it, adds reflections.
    if (v_depth > 0.0) {
        vec3 through = exp(-v_depth * vec3(0.75, 0.26, 0.19));
        vec3 water_light = sky_sun_color() * (max(to_sun.y, 0.0) * aperture.g) +
                           sky_ambient(vec3(0.0, 1.0, 0.0)) * aperture.r;
        color = color * through + vec3(0.015, 0.06, 0.07) * water_light * (1.0 - through);
    }
    // Wet ground mirrors a little sky.
    if (aux.r > 0.0)
        color += aux.r * 0.25 * sky_color(reflect(dir, n));

    color = sky_fog(color, dir, dist);
    float edge = max(abs(v_view.x), abs(v_view.z));
    if (edge > 96.0)
        color = mix(color, sky_color(dir), smoothstep(96.0, 126.0, edge));
    out_color0 = vec4(color, 1.0);
}
