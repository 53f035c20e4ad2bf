// Tables and arrays with their built-in methods, delegates, clone, delete.
local t = { a = 1, "b": 2, [3] = "three", function f() { return a; } };
t.c <- 4;
t.a = 10;
print(t.len() + " " + t.a + " " + t.b + " " + t[3] + " " + t.f() + "\n");
print(("a" in t) + " " + ("zz" in t) + " " + t.rawin("c") + "\n");
print(delete t.c); print(" " + t.len() + "\n");
try { t.nothere = 1; } catch (e) { print("error: " + e + "\n"); }
try { print(t.nothere); } catch (e) { print("error: " + e + "\n"); }
print(t.rawget("a") + "\n");
t.rawset("n", 5);
print(t.n + "\n");
local keys = t.keys(); keys.sort(@(x, y) typeof x == typeof y ? (x <=> y) : (typeof x <=> typeof y));
foreach (k in keys) print(k + " ");
print("\n");

// delegates: lookups fall through; metamethods live in the delegate
local parent = { greet = function() { return "hi from " + name; } };
local d = { name = "d" };
d.setdelegate(parent);
print(d.greet() + " " + (d.getdelegate() == parent) + "\n");
local meta = {
  _get = function(k) { return "virtual " + k; },
  _set = function(k, v) { print("set " + k + "=" + v + "\n"); }
};
local m = {};
m.setdelegate(meta);
print(m.anything + "\n");
m.x = 3;

// clone is shallow
local orig = { list = [1, 2] };
local copy = clone orig;
copy.list.append(3);
copy.extra <- true;
print(orig.list.len() + " " + ("extra" in orig) + "\n");

// arrays
local a = [5, 3, 8];
a.append(1); a.push(9);
print(a.len() + " " + a.top() + " " + a.pop() + " " + a.len() + "\n");
a.insert(0, 7); print(a[0] + " " + a.remove(0) + " " + a[0] + "\n");
a.sort(); foreach (v in a) print(v + " "); print("\n");
a.sort(@(x, y) y <=> x); foreach (v in a) print(v + " "); print("\n");
a.reverse(); foreach (v in a) print(v + " "); print("\n");
print(a.slice(1, 3).len() + " " + a.slice(-1)[0] + "\n");
print(a.map(@(v) v * 2)[3] + " " + a.reduce(@(p, c) p + c) + " " + a.filter(@(i, v) v > 3).len() + "\n");
print(a.find(8) + " " + a.find(100) + "\n");
a.apply(@(v) v + 1); print(a[0] + "\n");
local b = array(3, 0); b.resize(5, "x"); print(b.len() + " " + b[0] + b[4] + "\n");
b.extend([1, 2]); print(b.len() + "\n");
b.clear(); print(b.len() + "\n");
local nested = [[1, 2], [3, 4]];
print(nested[1][0] + "\n");
try { print(a[10]); } catch (e) { print("error: " + e + "\n"); }
try { a[-1] = 0; } catch (e) { print("error: " + e + "\n"); }
try { [].pop(); } catch (e) { print("error: " + e + "\n"); }
try { a.insert(99, 0); } catch (e) { print("error: " + e + "\n"); }

// a list built of nested arrays frees without deep recursion
local chain = null;
for (local i = 0; i < 100000; i++) chain = [chain];
chain = null;
print("freed\n");
