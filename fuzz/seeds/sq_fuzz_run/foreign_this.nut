// A function of a default delegate called on a value of another type (through
// call, pcall or bindenv) is refused before it runs.
local held = {};
local cases = [
  @() "".len.call([1, 2]),
  @() [].append.call("abc", 1),
  @() {}.keys.call([1]),
  @() (1).tochar.call("x"),
  @() "".slice.bindenv(held)(0),
  @() [].sort.call({}),
];
foreach (i, f in cases) {
  try { f(); print(i + ": no error\n"); } catch (e) { print(i + ": " + e + "\n"); }
}
print("bool keeps the number functions: " + true.tointeger() + "\n");

// A bound environment is held weakly: once it is gone, this is null.
local bound = (function() { return this; }).bindenv({});
print("bound to a dropped table: " + bound() + "\n");
