// An uncaught stack overflow is reported (on standard error) even though the
// error handler runs at the depth limit; what was printed before it stays.
print("before\n");
local a = [3, 1, 2];
function deep(n) { a.sort(function(x, y) { return deep(n + 1); }); return 0; }
deep(0);
print("not reached\n");
