// Cycle collector. Every container object is on the VM's list; an object
// whose reference count is higher than the references other listed objects
// hold on it is held from outside (the C++ stack, the host, the VM's own
// fields) and is live, and so is everything reachable from it. The rest is
// garbage held only by cycles: its references are dropped, which frees it.
#include "squirrel/sq_vm.h"

namespace sq {

namespace {
void dec_ref(Obj* o, void*) {
  if (o->tracked) --o->gc_refs;
}
void push_live(Obj* o, void* ctx) {
  if (o->tracked && o->gc_refs <= 0) {
    o->gc_refs = 1;
    static_cast<std::vector<Obj*>*>(ctx)->push_back(o);
  }
}
}  // namespace

// The tracked objects that only cycles hold.
static std::vector<Obj*> find_garbage(VM* vm) {
  Obj* head = &vm->gc_head;
  for (Obj* o = head->gc_next; o != head; o = o->gc_next) o->gc_refs = (int32_t)o->rc;
  for (Obj* o = head->gc_next; o != head; o = o->gc_next) o->traverse(dec_ref, nullptr);
  // gc_refs > 0: held from outside. Mark everything reachable from those.
  std::vector<Obj*> work;
  for (Obj* o = head->gc_next; o != head; o = o->gc_next)
    if (o->gc_refs > 0) work.push_back(o);
  for (Obj* o : work) o->gc_refs = 1;
  while (!work.empty()) {
    Obj* o = work.back();
    work.pop_back();
    o->traverse(push_live, &work);
  }
  std::vector<Obj*> garbage;
  for (Obj* o = head->gc_next; o != head; o = o->gc_next)
    if (o->gc_refs <= 0) garbage.push_back(o);
  return garbage;
}

SQInteger collect_cycles(VM* vm) {
  vm->gc_wanted = false;
  std::vector<Obj*> garbage = find_garbage(vm);
  for (Obj* o : garbage) obj_addref(o);
  for (Obj* o : garbage) o->clear();
  for (Obj* o : garbage) obj_release(o);
  SQInteger n = (SQInteger)garbage.size();
  vm->gc_threshold = std::max<size_t>(20000, vm->tracked_count * 2);
  return n;
}

Value resurrect_unreachable(VM* vm) {
  vm->gc_wanted = false;
  std::vector<Obj*> garbage = find_garbage(vm);
  if (garbage.empty()) return Value();
  // Only what a script can hold is handed out; activations and outer
  // variables come back to life as far as the listed objects hold them.
  Value list = new_array(vm);
  auto& items = list.as<Array>()->items;
  for (Obj* o : garbage)
    if (o->type != OT_FUNCPROTO && o->type != OT_OUTER) items.emplace_back(o);
  return list;
}

// Drops every reference every container holds: used when the VM closes, so
// that whatever the host or a cycle still holds is freed.
void free_all(VM* vm) {
  Obj* head = &vm->gc_head;
  std::vector<Obj*> all;
  for (Obj* o = head->gc_next; o != head; o = o->gc_next) all.push_back(o);
  for (Obj* o : all) obj_addref(o);
  for (Obj* o : all) o->clear();
  for (Obj* o : all) obj_release(o);
}

}  // namespace sq
