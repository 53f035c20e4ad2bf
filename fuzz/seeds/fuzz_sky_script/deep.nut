class C { function _get(i) { return [i, 2.5, null]; } }
function c(n) { local t = {}, a = [1], s = "s", f = 0.5; throw n; }
function get_sky_colors(a) { if (a > 100) c(a); return C(); }
include("nothing.nut");
