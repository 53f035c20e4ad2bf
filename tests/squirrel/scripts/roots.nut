// Each function sees the root table in force when it was made, or the one
// given with setroot: names that "this" lacks, and "::" names, come from it.
greeting <- "hello from the root";
function greet() { return greeting + " / " + ::greeting; }
print(greet.call({}) + "\n");
print((greet.getroot() == getroottable()) + "\n");

local sandbox = {greeting = "hello from the sandbox"};
local f = compilestring("::result <- 1; return greeting + \" / \" + ::greeting;", "sandboxed");
f.setroot(sandbox);
print(f.call({}) + "\n");
print((f.getroot() == sandbox) + " " + ("result" in sandbox) + " " + ("result" in getroottable()) + "\n");

// Functions made after setroottable see the new root; older ones keep theirs.
local old_root = getroottable();
setroottable({greeting = "hello from the new root"});
local later = compilestring("return greeting;", "later");
local later_text = later.call({});
local greet_text = greet.call({});
setroottable(old_root);
print(later_text + "\n" + greet_text + "\n");

try { f.setroot(42); } catch (e) { print("caught: " + e + "\n"); }
try { print.setroot({}); } catch (e) { print("caught: " + e + "\n"); }
print((print.getroot() == getroottable()) + "\n");
