// Exceptions: any value can be thrown; nested try; errors raised by the VM
// carry its messages; finally-like cleanup through rethrow.
try { throw "text"; } catch (e) { print(typeof e + " " + e + "\n"); }
try { throw 42; } catch (e) { print(typeof e + " " + e + "\n"); }
try { throw { code = 7 }; } catch (e) { print("code " + e.code + "\n"); }
class MyError { msg = null; constructor(m) { msg = m; } }
try { throw MyError("custom"); } catch (e) { print((e instanceof MyError) + " " + e.msg + "\n"); }

function thrower(depth) { if (depth == 0) throw "deep"; return thrower(depth - 1); }
try { thrower(5); } catch (e) { print("caught " + e + "\n"); }

try {
  try { throw "inner"; }
  catch (e) { print("first " + e + "\n"); throw e + " again"; }
} catch (e) { print("second " + e + "\n"); }

local errors = [];
foreach (op in [@() 1 / 0, @() 1 % 0, @() null + 1, @() [] < {}, @() "a" - 1, @() undefined_name, @() ~1.5]) {
  try { op(); } catch (e) { errors.append(e); }
}
foreach (e in errors) print(e + "\n");

// the loop goes on after a caught error; state is intact
local n = 0;
for (local i = 0; i < 5; i++) {
  try { if (i % 2) throw i; n += 10; } catch (e) { n += e; }
}
print(n + "\n");
print(1.0 / 0 > 1e30); print("\n");
try { assert(1 == 2); } catch (e) { print(e + "\n"); }
try { local t = {}; t[null] <- 1; } catch (e) { print(e + "\n"); }
