// An uncaught error ends the script (exit status 0, what was printed stays)
// with a report that names the file, line and function of every call level.
// (The calls are not tail calls: a tail call leaves no level of its own.)
print("before\n");
function level3() { local x = null; return x.field; }
function level2() { local r = level3(); return r; }
function level1() { local r = level2(); return r; }
level1();
print("never\n");
