// skyCheck.nut: prints the ten sky colours of "sky.nut" at a few sun angles,
// so that an edited sky can be checked without starting the game:
//
//   sqrun skyCheck.nut
//
// (sky.nut is looked for beside this file.) Each angle gives one block: the
// sun's angle from the zenith in degrees, then one line per colour c1..c10
// with its meaning. A value below 0 or not a number is marked with "!!", and
// the script ends with an error when any is found or when get_sky_colors
// does not return ten entries of three numbers.

include("sky.nut");

local names = ["sunlight", "zenith", "horizon", "night light", "ambient scale",
               "glow strength", "sun disc", "extinction", "haze scale", "glow sharpness"];
local angles = [0, 30, 60, 80, 88, 90, 92, 96, 100, 108, 120, 180];
local bad = 0;

foreach (angle in angles) {
    local colors = get_sky_colors(angle.tofloat());
    if (typeof colors != "array" || colors.len() < 10)
        throw "get_sky_colors(" + angle + ") must return ten entries";
    print(format("sun %3d deg from the zenith\n", angle));
    for (local i = 0; i < 10; i += 1) {
        local c = colors[i];
        local mark = "";
        for (local k = 0; k < 3; k += 1) {
            local v = c[k];
            if ((typeof v != "float" && typeof v != "integer") || !(v >= 0.0)) {
                mark = "  !!";
                bad += 1;
            }
        }
        print(format("  c%-2d %-15s %9.4f %9.4f %9.4f%s\n", i + 1, names[i],
                     c[0].tofloat(), c[1].tofloat(), c[2].tofloat(), mark));
    }
}
if (bad > 0)
    throw bad + " values are negative or not numbers";
