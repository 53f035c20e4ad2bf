// include() runs a file once, relative to the main script's folder, into the
// root table.
include("lib/helpers.nut");
include("lib/helpers.nut");
include("lib/../lib/helpers.nut");
print(twice(21) + " " + included_count + "\n");
try { include("lib/missing.nut"); } catch (e) { print("error: " + e + "\n"); }
local t = { a = {} };
t.a.b <- t;  // a cycle, collected at the end
print(collectgarbage() >= 0); print("\n");
