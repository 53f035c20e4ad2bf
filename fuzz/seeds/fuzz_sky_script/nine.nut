function get_sky_colors(a) { local o = []; for (local i = 0; i < 9; i += 1) o.append([a, 1, "x"]); return o; }
