// Cooperative threads: newthread/call/suspend/wakeup, status, values passed
// both ways, suspending from nested calls, errors and their texts.
function coroutine_test(a, b) {
  print(a + " " + b + "\n");
  local ret = suspend("suspend 1");
  print("the coroutine says " + ret + "\n");
  ret = suspend("suspend 2");
  print("the coroutine says " + ret + "\n");
  return "I'm done";
}
local coro = newthread(coroutine_test);
print(typeof coro + " " + coro.getstatus() + " " + (coro.tostring().find("(thread : ") == 0) + "\n");
local got = coro.call("test", "coroutine");
local i = 1;
do {
  print("suspend passed [" + got + "] " + coro.getstatus() + "\n");
  got = coro.wakeup("ciao " + i);
  ++i;
} while (coro.getstatus() == "suspended");
print("return passed [" + got + "] " + coro.getstatus() + "\n");

// suspend and wakeup without values pass null; a finished thread is idle
// again and may be called anew
local plain = newthread(function() { return suspend(); });
print((plain.call() == null) + " " + (plain.wakeup() == null) + " " + plain.getstatus() + "\n");
print((plain.call() == null) + " " + plain.getstatus() + "\n");
plain.wakeup(7);

// suspending from deep inside calls the thread made (states that chain)
function state1() { suspend("state1"); return state2(); }
function state2() { suspend("state2"); return state3(); }
function state3() { suspend("state3"); return state1(); }
local st = newthread(state1);
local seen = [st.call()];
for (local k = 0; k < 5; k++) seen.append(st.wakeup());
print(seen.reduce(@(a, b) a + " " + b) + "\n");

// suspending inside a metamethod, a sort comparator and a protected call
// (inside _get a bare name would itself go to _get: the root table's suspend is named)
class Lazy { function _get(k) { return ::suspend("get " + k); } }
local meta = newthread(function() {
  local x = Lazy().answer;
  local arr = [3, 1, 2];
  arr.sort(function(a, b) { suspend("cmp"); return a <=> b; });
  local p = (function() { return suspend("pcall"); }).pcall(this);
  return x + " " + arr[0] + arr[1] + arr[2] + " " + p;
});
local trail = [meta.call()];
trail.append(meta.wakeup(42));
while (meta.getstatus() == "suspended") trail.append(meta.wakeup("p"));
print(trail.len() + ": " + trail[0] + " / " + trail[1] + " / " + trail.top() + "\n");

// a thread running reports "running"; it cannot call or wake itself
local selfish;
selfish = newthread(function() {
  print("inside: " + selfish.getstatus() + "\n");
  try { selfish.wakeup(); } catch (e) { print("wake self: " + e + "\n"); }
  try { selfish.call(); } catch (e) { print("call self: " + e + "\n"); }
});
selfish.call();

// wrong states and wrong places
local idle = newthread(@() 1);
try { idle.wakeup(); } catch (e) { print("idle: " + e + "\n"); }
local waiting = newthread(@() suspend(1));
waiting.call();
try { waiting.call(); } catch (e) { print("suspended: " + e + "\n"); }
try { suspend(1); } catch (e) { print("outside: " + e + "\n"); }
function gen_suspends() { yield suspend(1); }
local via_gen = newthread(function() { return resume gen_suspends(); });
try { via_gen.call(); } catch (e) { print("generator: " + e + " " + via_gen.getstatus() + "\n"); }
try { newthread(5); } catch (e) { print("newthread: " + e + "\n"); }

// errors end the thread and reach the caller of call/wakeup
local failing = newthread(function() { suspend(1); throw "boom"; });
failing.call();
try { failing.wakeup(); } catch (e) { print("error: " + e + " " + failing.getstatus() + "\n"); }

// wakeupthrow raises where the thread waits: caught inside, or passed on
local catcher = newthread(function() {
  try { suspend("ready"); } catch (e) { return "caught " + e; }
});
catcher.call();
print(catcher.wakeupthrow("oops") + " " + catcher.getstatus() + "\n");
local uncaught = newthread(@() suspend("ready"));
uncaught.call();
try { uncaught.wakeupthrow("passed on"); } catch (e) { print("wakeupthrow: " + e + "\n"); }
uncaught.call();
print((uncaught.wakeupthrow("quiet", false) == null) + " " + uncaught.getstatus() + "\n");

// deep recursion in a thread is the script error "stack overflow"
function deep(n) { return n == 0 ? 0 : deep(n - 1) + 1; }
local diver = newthread(function() { suspend(deep(500)); return deep(1000000); });
print("shallow " + diver.call() + "\n");
try { diver.wakeup(); } catch (e) { print("deep: " + e + " " + diver.getstatus() + "\n"); }
local inner = newthread(function() {
  try { deep(1000000); } catch (e) { suspend("inside: " + e); }
  return "went on";
});
print(inner.call() + " " + inner.wakeup() + "\n");

// threads inside threads, and generators inside threads
local child = newthread(function(n) { for (local k = 0; k < n; k++) suspend("child " + k); return "child end"; });
local parent = newthread(function() {
  local got = [child.call(2)];
  suspend("parent");
  got.append(child.wakeup());
  got.append(child.wakeup());
  function count() { yield 1; yield 2; }
  foreach (v in count()) got.append(v);
  return got.reduce(@(a, b) a + ", " + b);
});
print(parent.call() + " / " + parent.wakeup() + "\n");

// the call stack of a suspended thread
function waits_here(x) { local y = x * 2; suspend(y); }
local stacked = newthread(function() { waits_here(21); });
stacked.call();
local top = stacked.getstackinfos(0);
print(top.func + " " + top.locals.y + " " + stacked.getstackinfos(1).func + " "
      + (stacked.getstackinfos(5) == null) + " " + (idle.getstackinfos(0) == null) + "\n");
stacked.wakeup();
local outer_t;
function outer_body() {
  local inner = newthread(function() {
    local a = outer_t.getstackinfos(0), b = outer_t.getstackinfos(1);
    return a.func + " " + b.func + " " + (outer_t.getstackinfos(2) == null);
  });
  return inner.call();
}
outer_t = newthread(outer_body);
print("while running: " + outer_t.call() + "\n");

// weak references, and threads the collector frees while suspended
local wt = newthread(@() suspend());
local w = wt.weakref();
print(typeof w + " " + (w.ref() == wt) + "\n");
wt = null;
print((w.ref() == null) + "\n");
local ring = { t = null };
ring.t = newthread(function() { local keep = ring; suspend(1); print("never\n"); });
ring.t.call();
local wr = ring.t.weakref();
ring = null;
collectgarbage();
print("ring freed " + (wr.ref() == null) + "\n");
// many threads left suspended and dropped
for (local k = 0; k < 3000; k++) { local t = newthread(@(k) suspend(k)); t.call(k); }
print("dropped ok\n");
