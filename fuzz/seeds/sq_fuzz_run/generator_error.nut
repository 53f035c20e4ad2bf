// A generator suspended inside its own try block must not hide an error the
// caller raises meanwhile: the error still ends the script with a report.
function guarded() {
  try { yield 1; yield 2; } catch (e) { print("generator caught " + e + "\n"); }
}
local g = guarded();
print("got " + resume g + "\n");
function fail() { local x = null; return x.field; }
fail();
print("never\n");
