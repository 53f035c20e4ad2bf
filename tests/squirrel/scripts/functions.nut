// Functions and closures: defaults, varargs, lambdas, outer variables shared
// by reference, recursion, this binding, call/pcall/acall/bindenv.
function add(a, b = 10, c = 100) { return a + b + c; }
print(add(1) + " " + add(1, 2) + " " + add(1, 2, 3) + "\n");

function count(first, ...) {
  local s = first;
  foreach (v in vargv) s += v;
  return s + "/" + vargv.len();
}
print(count(1) + " " + count(1, 2, 3) + "\n");

local sq = @(x) x * x;
print(sq(7) + "\n");

function make_counter() {
  local n = 0;
  return { inc = function() { return ++n; }, get = function() { return n; } };
}
local c1 = make_counter(), c2 = make_counter();
c1.inc(); c1.inc(); c2.inc();
print(c1.get() + " " + c2.get() + "\n");

// an outer local changed after the closure was made is seen by it
local later = 1;
local see = function() { return later; };
later = 2;
print(see() + "\n");

// A local function does not see its own name; recursion goes through a
// local declared before it.
local fact;
fact = function(n) { return n <= 1 ? 1 : n * fact(n - 1); };
print(fact(20) + "\n");
local function self_named() { return self_named; }
try { self_named(); } catch (e) { print("local function name inside: " + e + "\n"); }

function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
print(fib(15) + "\n");

local obj = { v = 42, get = function() { return this.v; } };
print(obj.get() + "\n");
local other = { v = 7 };
print(obj.get.call(other) + " " + obj.get.bindenv(other)() + "\n");
print(add.acall([null, 1, 1, 1]) + " " + add.pcall(null, 2) + "\n");
print(add.getinfos().parameters.len() + " " + add.getinfos().name + "\n");

// functions are values; nested function declarations
function outer() {
  function inner() { return "inner"; }
  return inner();
}
print(outer() + "\n");

// a closure keeps its defining activation alive
local adders = [];
foreach (i in [1, 2, 3]) {
  local k = i * 10;
  adders.append(function(x) { return x + k; });
}
print(adders[0](1) + " " + adders[2](1) + "\n");

try { add(); } catch (e) { print("error: " + e + "\n"); }
try { add(1, 2, 3, 4); } catch (e) { print("error: " + e + "\n"); }
try { local notfn = 3; notfn(); } catch (e) { print("error: " + e + "\n"); }

// deep recursion is a script error
function deep(n) { return deep(n + 1) + 1; }
try { deep(0); } catch (e) { print("error: " + e + "\n"); }
print("still running\n");
