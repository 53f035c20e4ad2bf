// A function of a default delegate called on a value of another type (through
// call, pcall or bindenv) is refused before it runs.
local cases = [
  @() "".len.call([1, 2]),
  @() [].append.call("abc", 1),
  @() {}.keys.call([1]),
  @() (1).tochar.call("x"),
  @() "".slice.bindenv({})(0),
  @() [].sort.call({}),
];
foreach (i, f in cases) {
  try { f(); print(i + ": no error\n"); } catch (e) { print(i + ": " + e + "\n"); }
}
print("bool keeps the number functions: " + true.tointeger() + "\n");
