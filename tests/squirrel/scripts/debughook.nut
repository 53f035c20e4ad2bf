// The debug hook: call and return events always, line events only for code
// compiled while debug information is enabled; the hook never sees itself.
local events = [];
function hook(type, src, line, name) {
  events.append(format("%c %s %d %s", type, src == "chunk" ? src : "script", line, name));
}
function add(a, b) {
  local s = a + b;
  return s;
}
function show() {
  foreach (e in events) print(e + "\n");
  events.clear();
}

setdebughook(hook);
add(1, 2);
setdebughook(null);
add(3, 4);
show();

enabledebuginfo(true);
local chunk = compilestring("local x = 1;\nlocal y = x + 1; local z = y;\nreturn z;", "chunk");
enabledebuginfo(false);
setdebughook(hook);
chunk();
setdebughook(null);
show();

// A failing hook fails the code it watches.
setdebughook(function(type, src, line, name) { if (name == "add") throw "hook refused " + name; });
try { add(1, 1); } catch (e) { print("caught: " + e + "\n"); }
setdebughook(null);
print(add(2, 2) + "\n");
try { setdebughook(42); } catch (e) { print("caught: " + e + "\n"); }

// A hook call suspended inside a thread does not silence the hook for the
// code that resumed the thread.
local heard = [];
local t = newthread(function() {
  setdebughook(function(type, src, line, name) {
    if (type == 'c') heard.append(name);
    if (name == "inner" && type == 'c') suspend("suspended in the hook");
  });
  inner();
  return "thread done";
});
function inner() { return 1; }
function other() { return 2; }
print(t.call() + "\n");
other();
setdebughook(null);
print(t.wakeup() + "\n");
print(heard.reduce(@(a, b) a + " " + b) + "\n");
