// Weak references: ref() while the object lives, null after; a weak
// reference stored in a container reads as its object.
local obj = { name = "target" };
local w = obj.weakref();
print(typeof w + " " + w.ref().name + "\n");
local holder = { slot = w };
local list = [w];
print(holder.slot.name + " " + list[0].name + " " + typeof holder.slot + "\n");
obj = null;
print((w.ref() == null) + " " + (holder.slot == null) + " " + (list[0] == null) + "\n");
// numbers and strings are their own weak references
print(typeof (5).weakref() + " " + typeof "s".weakref() + "\n");
// a weak reference does not keep a cycle alive
local a = {};
a.me <- a;
local wa = a.weakref();
a = null;
collectgarbage();
print((wa.ref() == null) + "\n");
