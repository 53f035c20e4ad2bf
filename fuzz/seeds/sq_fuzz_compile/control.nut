// Control flow: if/else chains, loops with break/continue, switch with
// fall-through, foreach over arrays, tables and strings.
function classify(n) {
  if (n < 0) return "negative";
  else if (n == 0) return "zero";
  else if (n < 10) return "small";
  else return "large";
}
foreach (n in [-3, 0, 5, 50]) print(classify(n) + " ");
print("\n");

local sum = 0;
for (local i = 0; i < 10; i++) {
  if (i % 2) continue;
  if (i > 6) break;
  sum += i;
}
print("for " + sum + "\n");

local j = 0, k = 0;
while (true) { if (++j >= 5) break; k += j; }
print("while " + j + " " + k + "\n");

local d = 10;
do { d++; } while (d < 5);
print("do " + d + "\n");

for (local a = 0, b = 10; a < b; a += 3, b -= 3) print(a + ":" + b + " ");
print("\n");

function sw(v) {
  local out = "";
  switch (v) {
    case 1: out += "one ";
    case 2: out += "two "; break;
    case "s": out += "string "; break;
    case 9: out += "nine ";
    default: out += "default ";
  }
  return out;
}
print(sw(1) + "|" + sw(2) + "|" + sw("s") + "|" + sw(7) + "|" + sw(9) + "\n");

// break inside a switch inside a loop leaves only the switch
local hits = 0;
for (local i = 0; i < 3; i++) {
  switch (i) { case 1: break; default: hits++; }
}
print("hits " + hits + "\n");

local t = { a = 1 };
t.b <- 2;
local keys = 0;
foreach (key, val in t) keys += val;
print("table sum " + keys + "\n");

foreach (i, c in "hi") print(i + "=" + c.tochar() + " ");
print("\n");

// nested loops with labels-free break
local pairs = 0;
for (local x = 0; x < 4; x++)
  for (local y = 0; y < 4; y++) {
    if (y > x) break;
    pairs++;
  }
print("pairs " + pairs + "\n");

// the ternary and comma operators
local c = 0;
local r = (c++, c++, c);
print((r == 2 ? "yes" : "no") + " " + r + "\n");
