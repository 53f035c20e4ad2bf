function co(a, b) { local r = suspend(a + b); r = suspend(r * 2); return "end " + r; }
local t = newthread(co);
print(typeof t + t.getstatus() + t.call(1, 2) + t.getstatus() + t.wakeup(5) + t.wakeup("x") + t.getstatus());
function s1() { suspend("s1"); return s2(); }
function s2() { suspend("s2"); return s1(); }
local st = newthread(s1);
st.call(); for (local i = 0; i < 5; i++) st.wakeup();
class L { function _get(k) { return suspend(k); } }
local m = newthread(function() { local x = L().q; [3, 1].sort(function(a, b) { suspend(0); return a <=> b; }); return x; });
m.call(); while (m.getstatus() == "suspended") m.wakeup(1);
local me; me = newthread(function() { try { me.wakeup(); } catch (e) { print(e); } });
me.call();
try { suspend(1); } catch (e) { print(e); }
function g() { yield suspend(1); }
try { newthread(@() resume g()).call(); } catch (e) { print(e); }
local c = newthread(function() { try { suspend(1); } catch (e) { return e; } });
c.call(); print(c.wakeupthrow("oops"));
local u = newthread(@() suspend(1)); u.call();
try { u.wakeupthrow("up"); } catch (e) { print(e); }
u.call(); u.wakeupthrow("q", false);
function deep(n) { return n == 0 ? 0 : deep(n - 1) + 1; }
local d = newthread(function() { suspend(deep(10)); return deep(100000); });
d.call(); try { d.wakeup(); } catch (e) { print(e); }
local ring = { t = null };
ring.t = newthread(function() { local k = ring; suspend(1); });
ring.t.call(); local w = ring.t.weakref(); ring = null; collectgarbage();
local p = newthread(function() { local c2 = newthread(@(n) suspend(n)); c2.call(3); suspend(c2); return c2.wakeup(4); });
local c3 = p.call(); print(p.wakeup());
local s = newthread(function(x) { local y = x; suspend(y); });
s.call(2); print(s.getstackinfos(0).func); print(s.tostring());
for (local i = 0; i < 50; i++) { local q = newthread(@(i) suspend(i)); q.call(i); }
