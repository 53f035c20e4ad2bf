// sky.nut: the colours of the sky and of sunlight for every position of the
// sun, from a small physical model of the air.
//
// The game calls get_sky_colors(angle) with the sun's angle from the zenith
// in degrees (0 = overhead, 90 = on the horizon, 180 = straight below) when
// it starts, whenever the sun is moved, and whenever this file is saved (it
// is run again within about a second). It must return ten entries, each
// [red, green, blue]; entry i goes to the shader constant c(i + 1) of the
// sky, land and water shaders (shaders/sky_light.glsl uses them):
//
//   0  c1  sunlight: colour and strength of the direct light of the sun disc
//          after the air it crossed. Lights the land as (N.L) * c1; the sun
//          disc and the glow around it take their colour from it.
//   1  c2  sky colour at the zenith.
//   2  c3  sky colour at the horizon, blended to c2 higher up; below the
//          horizon a darker band of it. Also the colour that distant land
//          and water fade into (haze).
//   3  c4  light present at any sun angle: starlight, airglow, the moon.
//          Added to the sky and to the ambient light of every surface.
//   4  c5  [scale, 0, 0]: strength of the sky's light on surfaces (the sky
//          colours times this are the ambient light).
//   5  c6  [strength, 0, 0]: brightness of the glow around the sun, as a
//          multiple of c1 at the sun's edge, falling to 0 at 20 degrees.
//   6  c7  [brightness, 0, 0]: brightness of the sun disc relative to c1.
//   7  c8  extinction of the air per channel at ground level, per km.
//   8  c9  [scale, 0, 0]: world units per km, times 1000 (how far a world
//          unit reaches into the haze: distant land at distance d fades as
//          exp(-c8 * c9 * 0.001 * d)).
//   9  c10 [sharpness, 0, 0]: exponent of the glow's fall-off.
//
// Colours are linear RGB in which 1 is a white surface in full noon light
// (the picture has no tone curve of its own, so values above 1 are white).
//
// The model. The air is a spherical shell around an earth of radius 6371 km
// with three parts, each given by its vertical optical depth at the
// wavelengths 680 nm (red), 550 nm (green) and 440 nm (blue):
//   - molecules (Rayleigh scattering, depth falling as wavelength^-4, scale
//     height 8 km): they make the sky blue and the low sun red;
//   - haze (aerosol, Angstrom's law with turbidity 0.05 and exponent 1.3,
//     scale height 1.2 km, Henyey-Greenstein phase with g = 0.75): it makes
//     the horizon pale and the bright glow around the sun;
//   - ozone (a thin shell at 25 km, 0.3 atm-cm, absorbing in the Chappuis
//     band, mostly green and red): it keeps the zenith blue in twilight.
// Sunlight reaching a point of the air is dimmed along the path to the sun,
// which may pass below the horizon (twilight): a path that hits the ground
// leaves the point in the earth's shadow. The sky's colour in a direction is
// single scattering summed along the view ray (16 steps up to 60 km for the
// zenith, 16 steps along 400 km of horizontal ray for the horizon), each
// step dimmed on its way to the eye. Sunlight on the ground counts the
// visible part of the sun disc (half a degree across, lifted by 0.57 degree
// of refraction at the horizon). Everything is relative to the noon sun,
// so that the noon sun is white.
//
// The eye adapts: all colours are then scaled by an exposure that follows
// the light falling on the ground (the square root of its fall, at most 40
// times), so a sunset is still seen, and the night is a dim blue (c4).
//
// The model is evaluated once when the file runs, for every whole degree
// from 0 to 180; get_sky_colors interpolates between two of these rows, so
// a call costs a few microseconds.
//
// To check an edited sky without the game: sqrun skyCheck.nut (beside this
// file) prints the ten colours at a few angles.

// ---------------------------------------------------------------- the air

local EARTH_RADIUS = 6371.0;       // km
local RAYLEIGH_HEIGHT = 8.0;       // scale heights, km
local AEROSOL_HEIGHT = 1.2;
local OZONE_HEIGHT = 25.0;         // the ozone shell, km
local OZONE_SOFTNESS = 10.0;       // half thickness of the shell, km
local WAVELENGTH = [0.68, 0.55, 0.44]; // micrometres: red, green, blue
local TURBIDITY = 0.05;            // Angstrom's beta
local ANGSTROM_EXPONENT = 1.3;
local HAZE_G = 0.75;               // forward scattering of haze
local OZONE_DEPTH = [0.021, 0.032, 0.002]; // 0.3 atm-cm, Chappuis band

local tau_rayleigh = [];
local tau_aerosol = [];
foreach (l in WAVELENGTH) {
    local l2 = 1.0 / (l * l), l4 = l2 * l2;
    tau_rayleigh.append(0.008569 * l4 * (1.0 + 0.0113 * l2 + 0.00013 * l4));
    tau_aerosol.append(TURBIDITY * pow(l, -ANGSTROM_EXPONENT));
}

// What the display makes of the sky: its radiance relative to a white
// surface under the noon sun, times this. A clear sky is about a tenth as
// bright as sunlit white paper; photographs and the eye show it brighter.
local SKY_GAIN = 5.0;
// Light of the night after adaptation: starlight and airglow, bluish (the
// eye's night vision).
local NIGHT_LIGHT = [0.025, 0.038, 0.085];
// The horizon glows brighter at night (airglow seen through more air).
local NIGHT_HORIZON = [0.015, 0.020, 0.030];
local MAX_EXPOSURE = 300.0;
// How far the eye adapts to the colour of the light (0 none, 1 fully).
local CHROMATIC_ADAPTATION = 0.35;
// The glow: its share of the haze's forward light (the rest would only
// paint the sky white around the sun, as a display cannot show brighter),
// and its strength at most (the haze of a very low sun).
local GLOW_SCALE = 0.12;
local GLOW_MAX = 1.5;
// Multiple scattering and light from the ground add to the single-scattered
// sky light on surfaces.
local AMBIENT_BOOST = 1.6;
// Share of the sky's light that long horizontal paths scatter on.
local MULTIPLE_SCATTERING = 0.5;
// The zenith and horizon colours stand for the sky away from the sun (the
// glow brightens the sky near it): light turned by less than 45 degrees
// counts as turned by 45.
local ZENITH_COS = 0.7071068;
// World units per km, times 1000, for the haze of distant land.
local HAZE_SCALE = 30.0;

// Air mass of a homogeneous shell of height h above radius r, along a ray
// leaving radius r with cosine mu from the vertical (mu >= 0).
function air_mass(r, h, mu) {
    local x = r / h, xm = x * mu;
    return sqrt(xm * xm + 2.0 * x + 1.0) - xm;
}

// Optical depth (per unit of vertical depth of the part) between a point at
// height z (km) and the sun at cosine mu from the point's vertical, for an
// exponential part of scale height h; -1 when the ground is in the way.
function column(z, mu, h) {
    local r = EARTH_RADIUS + z;
    if (mu >= 0.0)
        return exp(-z / h) * air_mass(r, h, mu);
    // The path goes down to a tangent point and up again.
    local tangent = r * sqrt(1.0 - mu * mu) - EARTH_RADIUS;
    if (tangent < 0.0)
        return -1.0;
    local rt = EARTH_RADIUS + tangent;
    return 2.0 * exp(-tangent / h) * air_mass(rt, h, 0.0) - exp(-z / h) * air_mass(r, h, -mu);
}

// Path through the ozone shell relative to its vertical thickness.
function ozone_column(z, mu) {
    local rs = EARTH_RADIUS + OZONE_HEIGHT, r = EARTH_RADIUS + z;
    local b2 = r * r * (1.0 - mu * mu); // squared distance of the ray from the centre
    local slant = rs / sqrt(rs * rs - b2 + 2.0 * OZONE_SOFTNESS * rs);
    if (z < OZONE_HEIGHT)
        return slant;
    if (mu >= 0.0 || b2 > rs * rs)
        return 0.0;
    return 2.0 * slant;
}

// Transmission of sunlight to height z per channel, into out; false in the
// earth's shadow.
function sun_transmission(z, mu, out) {
    local cr = column(z, mu, RAYLEIGH_HEIGHT);
    if (cr < 0.0)
        return false;
    local ca = column(z, mu, AEROSOL_HEIGHT);
    local co = ozone_column(z, mu);
    for (local c = 0; c < 3; c += 1)
        out[c] = exp(-(tau_rayleigh[c] * cr + tau_aerosol[c] * ca + OZONE_DEPTH[c] * co));
    return true;
}

function rayleigh_phase(cos_g) { return 0.75 * (1.0 + cos_g * cos_g); }
function haze_phase(cos_g) {
    local g2 = HAZE_G * HAZE_G;
    return (1.0 - g2) / pow(1.0 + g2 - 2.0 * HAZE_G * cos_g, 1.5);
}

// Single scattering along a view ray from the ground, into out (radiance
// times pi, relative to the sun above the air), and the ray's optical depth
// into depth. The ray goes straight up, or horizontally (the ground curving
// away below it); steps points along length km. pr, pa: the phase of
// molecules and haze for the ray (divided by 4: radiance times pi over
// 4 pi).
function march(length, steps, mu_sun, pr, pa, horizontal, out, depth) {
    local sun = [0.0, 0.0, 0.0];
    local prev_s = 0.0;
    for (local c = 0; c < 3; c += 1) {
        out[c] = 0.0;
        depth[c] = 0.0;
    }
    for (local k = 0; k < steps; k += 1) {
        local t = (k + 0.5) / steps;
        local s = length * t * t;          // denser steps near the eye
        local ds = length * 2.0 * t / steps;
        local z = s, mu = mu_sun;
        if (horizontal) {
            // The ray stays straight while the ground curves away below it;
            // the local vertical tilts away from the sun's side.
            local r = sqrt(EARTH_RADIUS * EARTH_RADIUS + s * s);
            z = r - EARTH_RADIUS;
            local tilt = EARTH_RADIUS / r;
            mu = mu_sun * tilt;
        }
        local er = exp(-z / RAYLEIGH_HEIGHT) / RAYLEIGH_HEIGHT;
        local ea = exp(-z / AEROSOL_HEIGHT) / AEROSOL_HEIGHT;
        local oz = z > OZONE_HEIGHT ? 1.0 : 0.0;
        local lit = sun_transmission(z, mu, sun);
        for (local c = 0; c < 3; c += 1) {
            local br = tau_rayleigh[c] * er, ba = tau_aerosol[c] * ea;
            // Optical depth from the eye to the middle of this step.
            local d = depth[c] + (br + ba) * (s - prev_s);
            depth[c] = d;
            if (lit)
                out[c] += (br * pr + ba * pa) * sun[c] * exp(-d - OZONE_DEPTH[c] * oz) * ds;
        }
        prev_s = s;
    }
}

function luminance(c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }

// Share of the sun disc above the horizon at zenith angle (degrees): the
// disc is half a degree across and refraction lifts it by 0.57 degree.
function disc_visible(angle) {
    local top = 90.0 - angle + 0.57 + 0.27;
    local t = top / 0.54;
    return t <= 0.0 ? 0.0 : (t >= 1.0 ? 1.0 : t * t * (3.0 - 2.0 * t));
}

// ---------------------------------------------------------------- one angle

local noon_sun = [1.0, 1.0, 1.0];
sun_transmission(0.0, 1.0, noon_sun);

// The ten colours for a zenith angle in degrees, before adaptation, plus
// the light on the ground (for the exposure) as an eleventh value.
function model(angle) {
    local rad = angle * PI / 180.0, mu = cos(rad), sin_t = sin(rad);

    local sun = [0.0, 0.0, 0.0];
    local vis = disc_visible(angle);
    if (vis > 0.0 && sun_transmission(0.0, mu > 0.0 ? mu : 0.0, sun))
        for (local c = 0; c < 3; c += 1)
            sun[c] = sun[c] / noon_sun[c] * vis;
    else
        sun = [0.0, 0.0, 0.0];

    // The sky away from the sun; the glow is added by the shaders.
    local zenith = [0.0, 0.0, 0.0], horizon = [0.0, 0.0, 0.0];
    local depth = [0.0, 0.0, 0.0];
    local cos_z = mu < ZENITH_COS ? mu : ZENITH_COS;
    march(60.0, 16, mu, rayleigh_phase(cos_z) * 0.25, haze_phase(cos_z) * 0.25, false,
          zenith, depth);
    // The horizon all around: phases averaged over the azimuth.
    local pr = 0.0, pa = 0.0;
    for (local j = 0; j < 8; j += 1) {
        local cg = sin_t * cos((j + 0.5) * PI / 8.0);
        if (cg > ZENITH_COS)
            cg = ZENITH_COS;
        pr += rayleigh_phase(cg) * 0.25 / 8.0;
        pa += haze_phase(cg) * 0.25 / 8.0;
    }
    march(400.0, 16, mu, pr, pa, true, horizon, depth);
    for (local c = 0; c < 3; c += 1) {
        zenith[c] = zenith[c] / noon_sun[c] * SKY_GAIN;
        // Light scattered more than once: the long horizontal path also
        // gathers the sky's own light, about as bright as the zenith.
        horizon[c] = horizon[c] / noon_sun[c] * SKY_GAIN +
                     zenith[c] * MULTIPLE_SCATTERING * (1.0 - exp(-depth[c]));
    }

    // The glow: haze scattering forward within 20 degrees of the sun, as a
    // share of the sunlight: from a little off the disc to the glow's edge,
    // through all the haze the sunlight crossed (saturating).
    local air = column(0.0, mu > 0.02 ? mu : 0.02, AEROSOL_HEIGHT) * tau_aerosol[1];
    local glow = GLOW_SCALE * (1.0 - exp(-air)) * (haze_phase(cos(0.05)) - haze_phase(cos(0.349)));
    if (glow > GLOW_MAX)
        glow = GLOW_MAX;
    // Low sun: the haze is seen edge-on and the glow spreads.
    local sharp = 3.0 + 4.0 * sqrt(mu > 0.0 ? mu : 0.0);

    local extinction = [];
    for (local c = 0; c < 3; c += 1)
        extinction.append(tau_rayleigh[c] / RAYLEIGH_HEIGHT + tau_aerosol[c] / AEROSOL_HEIGHT);

    // The light the eye adapts to: the sun's and the sky's.
    local ground = luminance(sun) +
                   0.5 * (luminance(zenith) + luminance(horizon)) / SKY_GAIN * AMBIENT_BOOST;
    return [sun, zenith, horizon, glow, sharp, extinction, ground];
}

// ---------------------------------------------------------------- the table

// rows[d]: the 30 numbers of the ten colours at d degrees, after adaptation.
local rows = [];
local noon_ground = model(0.0)[6];
for (local d = 0; d <= 180; d += 1) {
    local m = model(d.tofloat());
    local exposure = m[6] > 0.0 ? sqrt(noon_ground / m[6]) : MAX_EXPOSURE;
    if (exposure > MAX_EXPOSURE)
        exposure = MAX_EXPOSURE;
    if (exposure < 1.0)
        exposure = 1.0;
    // Starlight is always there; only the adapted eye sees it.
    local night = exposure / MAX_EXPOSURE;
    local row = [];
    // The eye also adapts to the colour of the light, in part: each channel
    // is scaled towards the grey of the light it sees.
    local white = [];
    for (local c = 0; c < 3; c += 1)
        white.append(m[0][c] + 0.5 * (m[1][c] + m[2][c]) / SKY_GAIN * AMBIENT_BOOST);
    local grey = luminance(white);
    local balance = [];
    for (local c = 0; c < 3; c += 1)
        balance.append(white[c] > 0.0 && grey > 0.0 ?
                       pow(grey / white[c], CHROMATIC_ADAPTATION) : 1.0);
    for (local c = 0; c < 3; c += 1)
        row.append(m[0][c] * exposure * balance[c]);
    for (local c = 0; c < 3; c += 1)
        row.append(m[1][c] * exposure * balance[c]);
    for (local c = 0; c < 3; c += 1)
        row.append(m[2][c] * exposure * balance[c] + NIGHT_HORIZON[c] * night);
    for (local c = 0; c < 3; c += 1)
        row.append(NIGHT_LIGHT[c] * night);
    row.extend([1.0 / SKY_GAIN * AMBIENT_BOOST, 0.0, 0.0]);
    row.extend([m[3], 0.0, 0.0]);
    row.extend([1.0, 0.0, 0.0]);
    row.extend(m[5]);
    row.extend([HAZE_SCALE, 0.0, 0.0]);
    row.extend([m[4], 0.0, 0.0]);
    rows.append(row);
}

// ---------------------------------------------------------------- the call

function get_sky_colors(angle) {
    local a = angle.tofloat();
    if (!(a > 0.0))
        a = 0.0; // also a value that is not a number
    if (a > 180.0)
        a = 180.0;
    local i = a.tointeger();
    if (i > 179)
        i = 179;
    local f = a - i, g = 1.0 - f;
    local lo = rows[i], hi = rows[i + 1];
    local out = [];
    for (local k = 0; k < 30; k += 3)
        out.append([lo[k] * g + hi[k] * f, lo[k + 1] * g + hi[k + 1] * f,
                    lo[k + 2] * g + hi[k + 2] * f]);
    return out;
}
