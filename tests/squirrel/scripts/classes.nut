// Classes: constructors, fields, methods, statics, inheritance and base,
// instanceof, metamethods, attributes, clone.
class Vec {
  x = 0; y = 0;
  static made = {count = 0};  // a static itself cannot be assigned; a table it holds can change
  constructor(ax, ay) { x = ax; y = ay; Vec.made.count++; }
  function len2() { return x * x + y * y; }
  function _add(o) { return Vec(x + o.x, y + o.y); }
  function _sub(o) { return Vec(x - o.x, y - o.y); }
  function _mul(k) { return Vec(x * k, y * k); }
  function _unm() { return Vec(-x, -y); }
  function _tostring() { return "(" + x + "," + y + ")"; }
  function _cmp(o) { return len2() <=> o.len2(); }
  function _typeof() { return "Vec"; }
}
local a = Vec(1, 2), b = Vec(3, 4);
print((a + b).tostring() + " " + (b - a).tostring() + " " + (a * 3).tostring() + " " + (-a).tostring() + "\n");
print((a < b) + " " + (a > b) + " " + typeof a + " " + Vec.made.count + "\n");

class Animal {
  name = null;
  constructor(n) { name = n; }
  function speak() { return name + " makes a sound"; }
  function kind() { return "animal"; }
}
class Dog extends Animal {
  constructor(n) { base.constructor(n + " the dog"); }
  function speak() { return base.speak() + ": woof"; }
}
local d = Dog("Rex");
print(d.speak() + " / " + d.kind() + "\n");
print((d instanceof Dog) + " " + (d instanceof Animal) + " " + (a instanceof Animal) + "\n");
print((d.getclass() == Dog) + " " + (Dog.getbase() == Animal) + "\n");

// fields are per instance; the class default is copied
local d2 = Dog("Fido");
d2.name = "changed";
print(d.name + " | " + d2.name + "\n");

// _get/_set on instances, _call, _nexti
class Bag {
  items = null;
  constructor() { items = {}; }
  function _get(k) { if (k in items) return items[k]; throw null; }
  function _set(k, v) { items[k] <- v; }
  function _call(self, a) { return "called with " + a; }
}
local bag = Bag();
bag.apples = 3;
print(bag.apples + " " + bag("x") + "\n");
try { print(bag.pears); } catch (e) { print("error: " + e + "\n"); }

// members added to a class before it is instantiated
class Late {}
Late.extra <- function() { return "extra"; };
print(Late().extra() + "\n");

// attributes
class Tagged </ version = 2 /> {
  </ doc = "a field" /> field = 1;
}
print(Tagged.getattributes(null).version + " " + Tagged.getattributes("field").doc + "\n");

// clone of an instance copies its fields; _cloned sees the original
class Counted {
  n = 0;
  function _cloned(orig) { n = orig.n + 100; }
}
local c1 = Counted(); c1.n = 5;
local c2 = clone c1;
print(c1.n + " " + c2.n + "\n");

// static members and class-level lookups
class S { static K = 42; function get() { return K; } }
print(S.K + " " + S().get() + "\n");

// constructor errors and missing members
try { Animal(); } catch (e) { print("error: " + e + "\n"); }
try { d.nothing(); } catch (e) { print("error: " + e + "\n"); }
try { class X extends 5 {} } catch (e) { print("error: " + e + "\n"); }

// Class members change only with <-, and once instances exist only methods.
class Locked { v = 1; static s = 2; function m() { return 1; } }
try { Locked.s = 3; } catch (e) { print("assign static: " + e + "\n"); }
local lk = Locked();
try { Locked.w <- 4; } catch (e) { print("add field: " + e + "\n"); }
Locked.m <- function() { return 5; };
print("method replaced: " + lk.m() + "\n");
try { lk.extra <- 1; } catch (e) { print("new slot on instance: " + e + "\n"); }
