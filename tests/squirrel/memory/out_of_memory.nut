// Run under a small address-space limit: running out of memory is the script
// error "out of memory", caught like any other, and the VM goes on working.
print("start\n");
function grow() { local t = {}; local i = 0; while (true) { t[i] <- "value number " + i; i++; } }
try { grow(); } catch (e) { print("caught: " + e + "\n"); }
local a = [];
try { while (true) a.append(array(100000, 1)); } catch (e) { print("caught again: " + e + "\n"); }
a = null;
local t = {};
for (local i = 0; i < 1000; i++) t[i] <- i;
print("still usable: " + t.len() + "\n");
grow();
print("not reached\n");
