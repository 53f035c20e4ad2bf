// An uncaught error ends the script with exit code 1 and a report that
// names the file, line and function of every call level.
print("before\n");
function level3() { local x = null; return x.field; }
function level2() { return level3(); }
function level1() { return level2(); }
level1();
print("never\n");
