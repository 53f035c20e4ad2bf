// Generators: errors for bad resumes, a body that throws, yield inside a
// foreach over another generator, deep recursion inside a generator, many
// generators made and dropped, the cap on suspended ones.
function selfish() { yield resume me; }
me <- selfish();
try { resume me; } catch (e) { print("self: " + e + " " + me.getstatus() + "\n"); }

function once() { yield "a"; }
local o = once();
print(resume o + " ");
resume o;
print(o.getstatus() + "\n");
try { resume o; } catch (e) { print("dead: " + e + "\n"); }

function throws_first() { throw "at start"; yield 1; }
local t = throws_first();
try { resume t; } catch (e) { print("body: " + e + " " + t.getstatus() + "\n"); }
try { resume t; } catch (e) { print("again: " + e + "\n"); }

function count(n) { for (local i = 0; i < n; i++) yield i; }
function pairs(n) {
  foreach (a in count(n)) {
    try { foreach (b in count(a + 1)) yield a + "" + b; } catch (e) { print("never\n"); }
  }
}
foreach (p in pairs(3)) print(p + " ");
print("\n");

function deep(n) { return n == 0 ? 0 : deep(n - 1) + 1; }
function recursing() { yield deep(100); yield deep(1000000); }
local r = recursing();
print("shallow " + resume r + "\n");
try { resume r; } catch (e) { print("deep: " + e + " " + r.getstatus() + "\n"); }

function caught_inside() {
  try { yield deep(1000000); } catch (e) { yield "inside: " + e; }
}
print(resume caught_inside() + "\n");

// Finished generators that stay referenced hold no stack: many may be kept.
local finished = [];
for (local i = 0; i < 600; i++) {
  local g = once();
  resume g; resume g;
  finished.append(g);
}
print(finished.len() + " finished, " + finished[599].getstatus() + "\n");

// Thousands made, resumed and dropped: suspended ones (inside a try), ones
// that finished, and ones caught in cycles the collector frees.
function tries(n) { try { yield n; yield n + 1; } catch (e) { print("never " + e + "\n"); } }
local sum = 0;
for (local i = 0; i < 5000; i++) {
  local g = tries(i);
  sum += resume g;
  if (i % 2) { resume g; resume g; }
}
for (local i = 0; i < 2000; i++) {
  local box = { g = null };
  box.g = (function(b) { local keep = b; yield 1; yield 2; })(box);
  resume box.g;
}
print("sum " + sum + ", collected " + (collectgarbage() > 0) + "\n");
try { throw "after"; } catch (e) { print("caught " + e + "\n"); }

// Suspended bodies are capped; finished and dropped ones do not count.
local held = [];
local capped = null;
try {
  for (local i = 0; i < 10000; i++) { local g = once(); resume g; held.append(g); }
} catch (e) { capped = e; }
print(capped + " after more than 4000: " + (held.len() > 4000) + "\n");
foreach (g in held) resume g;
local more = once();
print(resume more + " once they finish\n");
held = null;
