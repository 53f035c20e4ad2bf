function walk(box) { local me = box; try { while (true) yield me; } catch (e) { yield e; } }
class Holder { g = null; function items() { while (true) yield this; } }
for (local i = 0; i < 20; i++) {
  local box = {};
  box.g <- walk(box);
  resume box.g;
  local h = Holder(); h.g = h.items(); resume h.g;
}
collectgarbage();
seterrorhandler(function(e) { print("handler " + e + "\n"); });
local k = walk({}); resume k;
throw "outside";
