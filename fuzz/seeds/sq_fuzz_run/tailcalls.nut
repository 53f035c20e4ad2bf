// return f(...) outside a try block replaces the running call: chains of any
// length run in one frame; a call in try, or an expression around the call,
// is an ordinary call.
function count(n, acc) { if (n == 0) return acc; return count(n - 1, acc + 1); }
print("chain: " + count(1000000, 0) + "\n");
function ping(n) { if (n == 0) return "ping"; return pong(n - 1); }
function pong(n) { if (n == 0) return "pong"; return ping(n - 1); }
print("mutual: " + pong(300001) + "\n");
local obj = { depth = 0, down = function(n) { if (n == 0) return "bottom"; return this.down(n - 1); } };
print("method: " + obj.down(500000) + "\n");
function va(n, ...) { if (n == 0) return vargv.len(); return va(n - 1, 1, 2); }
print("varargs: " + va(100000) + "\n");
function caller_name() { return getstackinfos(2).func; }
function via_tail() { return caller_name(); }
function outer() { local r = via_tail(); return r; }
print("frame replaced: " + outer() + "\n");
function in_try(n) { try { return n == 0 ? "ok" : in_try(n - 1); } catch (e) { return e; } }
print("in try: " + in_try(100) + "\n");
function ternary(n) { return n == 0 ? "end" : ternary(n - 1); }
try { ternary(100000); } catch (e) { print("ternary return is an ordinary call: " + e + "\n"); }
