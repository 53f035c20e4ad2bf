// resurrectunreachable hands out what only cycles hold instead of freeing it.
print(resurrectunreachable() + "\n");
function make_cycle() {
  local a = {name = "a"};
  local b = [a];
  a.partner <- b;
}
function inspect() {
  local found = resurrectunreachable();
  local kinds = found.map(@(o) typeof o);
  kinds.sort();
  print(kinds.len() + ": " + kinds.reduce(@(x, y) x + " " + y) + "\n");
  foreach (o in found) if (typeof o == "table") print(o.name + " " + (o.partner[0] == o) + "\n");
}
make_cycle();
inspect();
// Back to being held by the cycle alone: now the collector frees it.
print(collectgarbage() + "\n");
print(resurrectunreachable() + "\n");
