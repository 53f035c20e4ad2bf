// sky_light.glsl: the sun and sky constants shared by the sky, land and water
// shaders, and the light they describe. Include it in the fragment stage
// (@include sky_light.glsl after @fragment).
//
// The pixel constants are filled by the sky every frame it is drawn, and by
// the terrain for its land and water passes:
//
//   c0.xyz  unit direction towards the sun (y is up)
//   c0.w    cosine of the angular radius of the glow around the sun (20 deg)
//   c1.rgb  sunlight: colour and strength of direct light from the sun disc,
//           after the air it crossed (white at noon, red at sunset, black at
//           night)
//   c2.rgb  sky colour at the zenith
//   c3.rgb  sky colour at the horizon; also the colour of haze and fog
//   c4.rgb  light that is there at any sun angle: moon and starlight,
//           airglow (the night's floor)
//   c5.x    strength of sky light on surfaces (ambient scale)
//   c6.x    strength of the glow around the sun (forward scattering by haze)
//   c7.x    brightness of the sun disc relative to sunlight
//   c8.rgb  extinction of the air per colour channel (blue scatters most):
//           how fast distant things fade into the horizon colour
//   c9.x    scale of c8 per world unit, in thousandths
//   c10.x   sharpness of the glow (exponent of its fall-off)
//
// The colours are linear RGB where 1 is a white surface in full daylight;
// the script that computes them ("sky.nut") documents how it gets them for
// each sun angle. The fixed set used when the script has no answer
// (sun white, zenith black, an orange horizon, glow 0.35, extinction 3/6/15
// with scale 2, glow exponent 2) reads as a dusk under this convention.

vec3 sky_sun_dir() { return c[0].xyz; }
vec3 sky_sun_color() { return c[1].rgb; }
vec3 sky_zenith_color() { return c[2].rgb; }
vec3 sky_horizon_color() { return c[3].rgb; }
vec3 sky_night_light() { return c[4].rgb; }

// The glow around the sun seen along unit direction dir: within the glow
// radius it rises towards the sun with the glow's sharpness; near the
// horizon a wide, faint lobe on the sun's side stands for the long paths
// through low haze (the band of a sunset).
vec3 sky_glow(vec3 dir)
{
    float cos_angle = dot(dir, c[0].xyz);
    float t = clamp((cos_angle - c[0].w) / max(1.0 - c[0].w, 1e-4), 0.0, 1.0);
    float lobe = pow(max(cos_angle, 0.0), 4.0) * exp(-abs(dir.y) * 6.0);
    return c[1].rgb * (c[6].x * (pow(t, max(c[10].x, 0.01)) + 0.35 * lobe));
}

// The sun disc (about half a degree across) with a soft rim.
vec3 sky_sun_disc(vec3 dir)
{
    float cos_angle = dot(dir, c[0].xyz);
    float disc = smoothstep(0.99985, 0.99996, cos_angle);
    return c[1].rgb * (c[7].x * 24.0 * disc);
}

// The sky's colour seen along unit direction dir (without the sun disc):
// zenith to horizon, a darker band below the horizon, the glow and the
// night's floor.
vec3 sky_color(vec3 dir)
{
    float h = dir.y;
    vec3 above = mix(c[3].rgb, c[2].rgb, pow(clamp(h, 0.0, 1.0), 0.45));
    vec3 below = c[3].rgb * mix(1.0, 0.35, clamp(-h * 4.0, 0.0, 1.0));
    vec3 base = h >= 0.0 ? above : below;
    return base + sky_glow(dir) + c[4].rgb;
}

// Light arriving from the sky dome on a surface with unit normal n: mostly
// the zenith colour on flat ground, more of the horizon on steep slopes,
// which also see some light bounced from the ground below.
vec3 sky_ambient(vec3 n)
{
    float up = clamp(n.y * 0.5 + 0.5, 0.0, 1.0);
    vec3 dome = mix(c[3].rgb * 0.6, 0.5 * (c[2].rgb + c[3].rgb), up);
    return dome * c[5].x + c[4].rgb;
}

// Aerial perspective: color seen through dist world units of air along unit
// direction dir fades towards the sky's colour in that direction, blue first.
vec3 sky_fog(vec3 color, vec3 dir, float dist)
{
    vec3 transmit = exp(-c[8].rgb * (c[9].x * 0.001 * dist));
    vec3 air = sky_color(normalize(vec3(dir.x, max(dir.y, 0.0), dir.z)));
    return color * transmit + air * (1.0 - transmit);
}
