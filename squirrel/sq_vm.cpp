// Object lifetimes and the language's operations on values: lookup and
// assignment with delegates and metamethods, arithmetic, comparison,
// conversion to text, calls, classes and generators.
#include "squirrel/sq_ast.h"

#include "squirrel/sq_fiber.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace sq {

// ---- object lifetimes ----

namespace {
// Freeing one object can free a long chain (a list built of nested arrays);
// the chain is walked from a queue so the C++ stack stays flat.
thread_local std::vector<Obj*> t_free_queue;
// True while obj_release is deleting: releases reached from destructors then only queue their
// object, and the outermost call drains the queue, so freeing a long chain runs as a loop instead
// of one nested destructor call per link.
thread_local bool t_freeing = false;
// Per thread, because each thread has its own native stack to measure.
thread_local StackMark t_stack_mark;
}  // namespace

// Gives code outside this file access to the calling thread's stack mark.
StackMark& current_stack_mark() { return t_stack_mark; }

// Tracked objects are containers the cycle collector must see; they are linked at the head of the
// VM's circular list behind gc_head. Passing the threshold only sets gc_wanted; collection itself
// waits for the next call or tail call.
Obj::Obj(VM* v, SQObjectType t, bool track) : type(t), tracked(track), vm(v) {
  if (track) {
    gc_next = v->gc_head.gc_next;
    gc_prev = &v->gc_head;
    v->gc_head.gc_next->gc_prev = this;
    v->gc_head.gc_next = this;
    if (++v->tracked_count > v->gc_threshold) v->gc_wanted = true;
  }
}

namespace {
// Process-wide rather than per VM: every VM's script objects go through the same allocator.
SQALLOCFUNC g_alloc = nullptr;  // null: the C library's malloc and free
void* g_alloc_ud = nullptr;
}  // namespace

void* Obj::operator new(size_t size) {
  // The allocator is called with a null pointer and a size to allocate, and with a pointer and
  // size 0 to free. A null result throws std::bad_alloc, which call turns into the script error
  // "out of memory".
  void* p = g_alloc ? g_alloc(g_alloc_ud, nullptr, size) : std::malloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}

void Obj::operator delete(void* p) noexcept {
  if (!p) return;
  if (g_alloc) g_alloc(g_alloc_ud, p, 0);
  else std::free(p);
}

void set_allocator(SQALLOCFUNC f, void* ud) {
  g_alloc = f;
  g_alloc_ud = ud;
}

Obj::~Obj() {
  // Untracked objects were never linked, so only tracked ones unlink themselves and lower the
  // count.
  if (tracked) {
    gc_prev->gc_next = gc_next;
    gc_next->gc_prev = gc_prev;
    --vm->tracked_count;
  }
  // Clears the weak reference's target so it reads as null from now on.
  if (weak) weak->target = nullptr;
}

void obj_release(Obj* o) {
  // Returns while references remain. Example: releasing a's last reference deletes a; a's
  // destructor drops b to zero, which is queued rather than deleted; the loop then deletes b, and
  // objects b releases are queued in turn, last in first out.
  if (--o->rc) return;
  if (t_freeing) {
    t_free_queue.push_back(o);
    return;
  }
  t_freeing = true;
  delete o;
  while (!t_free_queue.empty()) {
    Obj* x = t_free_queue.back();
    t_free_queue.pop_back();
    delete x;
  }
  t_freeing = false;
}

// Strings hold no references, so they are not tracked by the collector.
String::String(VM* v, std::string_view text) : Obj(v, OT_STRING, false), s(text) {
  // Mixes the bytes from the last one down, sampling one in every
  // (length / 32 + 1) for long strings.
  size_t h = text.size();
  // The step is the length shifted right by five with the low bit set. Example: 100 bytes give
  // step 3, so bytes 99, 96, ... down to 3 are mixed, 33 of them; any string under 32 bytes is
  // hashed byte by byte.
  const size_t step = (text.size() >> 5) | 1;
  for (size_t l = text.size(); l >= step; l -= step)
    h ^= (h << 5) + (h >> 2) + (unsigned char)text[l - 1];
  hash = h;
}

// A target has at most one WeakRef: weakref_of reuses the existing one, and whichever side dies
// first clears the other's pointer.
WeakRef::WeakRef(VM* v, Obj* t) : Obj(v, OT_WEAKREF, false), target(t) { t->weak = this; }
WeakRef::~WeakRef() {
  if (target) target->weak = nullptr;
}

static constexpr size_t kMinTableNodes = 4;

// Smallest power of two that is at least n and at least four nodes: n = 5 gives 8, n = 0 gives 4.
static size_t table_nodes_for(size_t n) {
  size_t size = kMinTableNodes;
  while (size < n) size *= 2;
  return size;
}

Table::Table(VM* v, size_t size_hint) : Obj(v, OT_TABLE, true) {
  entries.resize(table_nodes_for(size_hint));
  // No node has been taken as a free node yet, so the downward search for free nodes starts at the
  // top.
  first_free = entries.size();
}

int32_t Table::find_node(const Value& key) const {
  // Follows the chain from the key's main position; deleted nodes stay linked, so the walk passes
  // through them.
  int32_t i = (int32_t)main_position(key);
  while (i >= 0) {
    const Entry& e = entries[(size_t)i];
    if (e.live && raw_equal(e.key, key) && e.key.t == key.t) return i;
    i = e.next;
  }
  return -1;
}

Value* Table::find(const Value& key) {
  int32_t i = find_node(key);
  return i < 0 ? nullptr : &entries[(size_t)i].val;
}

// Lays the live nodes out again in an array of n nodes, in their old order.
void Table::resize(size_t n) {
  std::vector<Entry> old;
  // The old nodes are set aside and re-inserted with set in their old array order, so keys and
  // values stay held until the old vector is destroyed at the end.
  old.swap(entries);
  entries.resize(n);
  first_free = n;
  live_count = 0;
  for (Entry& e : old)
    if (e.live) set(e.key, e.val);
}

// Grows when at least three quarters of the nodes are live, otherwise only
// reclaims the nodes of deleted keys.
void Table::rehash() {
  size_t n = entries.size();
  // Example: with 8 nodes, 6 live keys reach 8 - 2 = 6 and double the array to 16, while 5 live
  // keys keep 8 nodes and only reclaim deleted ones.
  if (live_count >= n - n / 4) n *= 2;
  resize(n);
}

void Table::reserve(size_t n) {
  // Never shrinks: a hint smaller than the current array does nothing.
  size_t want = table_nodes_for(n);
  if (want > entries.size()) resize(want);
}

void Table::set(const Value& key, const Value& val) {
  int32_t found = find_node(key);
  // An existing key keeps its node; only the value changes, so the count and the iteration order
  // stay the same.
  if (found >= 0) {
    entries[(size_t)found].val = val;
    return;
  }
  size_t mp = main_position(key);
  Entry& head = entries[mp];
  if (head.live) {
    size_t free_node = entries.size();
    // Searches down from first_free for a node not used since the last rehash; first_free only
    // moves down, so each node is examined at most once between rehashes.
    while (first_free > 0) {
      --first_free;
      if (!entries[first_free].used) {
        free_node = first_free;
        break;
      }
    }
    // No free node is left: the table is rehashed, grown or compacted, and the key inserted again
    // into the new layout.
    if (free_node == entries.size()) {
      rehash();
      set(key, val);
      return;
    }
    Entry& fn = entries[free_node];
    size_t other = main_position(head.key);
    if (other != mp) {
      // The node in the way belongs to another chain: it moves to the free
      // node and the new key takes its own main position.
      size_t prev = other;
      while (entries[prev].next != (int32_t)mp) prev = (size_t)entries[prev].next;
      // The displaced key's chain is walked from that key's own main position to the node linking
      // to mp, which is pointed at the free node instead so the chain stays reachable.
      entries[prev].next = (int32_t)free_node;
      fn.key = std::move(head.key);
      fn.val = std::move(head.val);
      fn.live = fn.used = true;
      fn.next = head.next;
      head.next = -1;
      head.key = key;
      head.val = val;
    } else {
      // The occupant already lives in its main position: the new key goes into the free node,
      // linked right after the head, so no walk is needed.
      fn.key = key;
      fn.val = val;
      fn.live = fn.used = true;
      fn.next = head.next;
      head.next = (int32_t)free_node;
    }
  } else {
    // The main position may be a deleted node that still sits in a chain; its next link is kept,
    // so keys behind it stay reachable.
    head.key = key;
    head.val = val;
    head.live = head.used = true;
  }
  // Reaching one live key per node forces a rehash at once. Example: the fourth key in a 4-node
  // table triggers it, and since 4 is at least 3 the table doubles to 8.
  if (++live_count >= entries.size()) rehash();
}

bool Table::remove(const Value& key) {
  int32_t i = find_node(key);
  if (i < 0) return false;
  Entry& e = entries[(size_t)i];
  // The key and value are moved into locals so they are released only at return, after the node is
  // emptied and the count lowered, when the table is already consistent.
  Value dead_key(std::move(e.key)), dead_val(std::move(e.val));
  e.key = Value();
  e.val = Value();
  // The node keeps used and its next link, so chains through it still work and it is not reused as
  // a free node before the next rehash.
  e.live = false;
  --live_count;
  return true;
}

void Table::clear_all() {
  std::vector<Entry> old;
  old.swap(entries);
  // The table goes back to its minimum size; the old nodes, and the references they hold, go only
  // at the end of the function.
  entries.resize(kMinTableNodes);
  first_free = entries.size();
  live_count = 0;
}

void Table::traverse(void (*f)(Obj*, void*), void* ctx) {
  // Deleted nodes hold null keys and values, so visiting every node reports only live references.
  for (auto& e : entries) {
    if (e.key.is_ref()) f(e.key.o, ctx);
    if (e.val.is_ref()) f(e.val.o, ctx);
  }
  if (delegate.is_ref()) f(delegate.o, ctx);
}
void Table::clear() {
  // The collector's way of breaking a cycle: all slots and the delegate are dropped.
  clear_all();
  delegate = Value();
}

Array::Array(VM* v) : Obj(v, OT_ARRAY, true) {}
void Array::traverse(void (*f)(Obj*, void*), void* ctx) {
  for (auto& e : items)
    if (e.is_ref()) f(e.o, ctx);
}
void Array::clear() {
  // The items are swapped out first, so the array is already empty while their references are
  // released.
  std::vector<Value> old;
  old.swap(items);
}

// Up to four slots are stored inside the object and larger activations get their own array. The
// parent is counted, so the whole chain of enclosing environments lives as long as any closure
// holding the innermost one.
Env::Env(VM* v, uint32_t n, Env* p)
    : Obj(v, OT_FUNCPROTO, true), slots(n <= kInlineSlots ? inline_slots : new Value[n]), count(n), parent(p) {
  if (p) obj_addref(p);
}
Env::~Env() {
  if (slots != inline_slots) delete[] slots;
  if (parent) obj_release(parent);
}
void Env::traverse(void (*f)(Obj*, void*), void* ctx) {
  for (uint32_t i = 0; i < count; ++i)
    if (slots[i].is_ref()) f(slots[i].o, ctx);
  if (parent) f(parent, ctx);
}
void Env::clear() {
  for (uint32_t i = 0; i < count; ++i) slots[i] = Value();
  // The pointer is cleared before the release so nothing reached from that release can find the
  // parent still attached.
  if (parent) {
    Env* p = parent;
    parent = nullptr;
    obj_release(p);
  }
}

Closure::Closure(VM* v, FuncProto* p, Obj* unit, Env* e)
    : Obj(v, OT_CLOSURE, true), proto(p), unit_ref(unit), env(e) {
  // The unit is counted because proto points into it: the prototype stays valid as long as this
  // closure exists.
  obj_addref(unit);
  if (e) obj_addref(e);
}
Closure::~Closure() {
  if (env) obj_release(env);
  if (owner) obj_release(owner);
  obj_release(unit_ref);
}
void Closure::traverse(void (*f)(Obj*, void*), void* ctx) {
  if (env) f(env, ctx);
  if (owner) f(owner, ctx);
  if (bound_this.is_ref()) f(bound_this.o, ctx);
  if (root.is_ref()) f(root.o, ctx);
  for (auto& d : defaults)
    if (d.is_ref()) f(d.o, ctx);
  for (auto& d : upvals)
    if (d.is_ref()) f(d.o, ctx);
}
void Closure::clear() {
  // Each pointer is cleared before its release, the same order Env::clear keeps.
  if (env) { Env* e = env; env = nullptr; obj_release(e); }
  if (owner) { Class* c = owner; owner = nullptr; obj_release(c); }
  bound_this = Value();
  root = Value();
  std::vector<Value> old;
  old.swap(defaults);
  std::vector<Value> old2;
  old2.swap(upvals);
}

// fn is null for library built-ins, which set builtin after construction.
NativeClosure::NativeClosure(VM* v, SQFUNCTION f) : Obj(v, OT_NATIVECLOSURE, true), fn(f) {}
void NativeClosure::traverse(void (*f)(Obj*, void*), void* ctx) {
  for (auto& e : outers)
    if (e.is_ref()) f(e.o, ctx);
  if (bound_this.is_ref()) f(bound_this.o, ctx);
}
void NativeClosure::clear() {
  std::vector<Value> old;
  old.swap(outers);
  bound_this = Value();
}

// A derived class starts with copies of its base's members, index, fields, constructor, hook and
// udsize, so member lookups never need to walk the base; typetag is the one thing not copied.
Class::Class(VM* v, Class* b) : Obj(v, OT_CLASS, true), base(b) {
  if (b) {
    obj_addref(b);
    hook = b->hook;
    udsize = b->udsize;
    members = b->members;
    index = b->index;
    field_defaults = b->field_defaults;
    field_member = b->field_member;
    field_of_member = b->field_of_member;
    ctor = b->ctor;
  }
}
Class::~Class() {
  if (base) obj_release(base);
}
// The pointer aims into members and is valid only until members next grows.
const Class::Member* Class::find(const Value& key) const {
  auto it = index.find(key);
  return it == index.end() ? nullptr : &members[it->second];
}
Value* Class::attributes_of(const Value& key) {
  if (key.is_null()) return &attributes;
  auto it = index.find(key);
  return it == index.end() ? nullptr : &members[it->second].attrs;
}
void Class::traverse(void (*f)(Obj*, void*), void* ctx) {
  if (base) f(base, ctx);
  for (auto& m : members) {
    if (m.key.is_ref()) f(m.key.o, ctx);
    if (m.val.is_ref()) f(m.val.o, ctx);
    if (m.attrs.is_ref()) f(m.attrs.o, ctx);
  }
  for (auto& d : field_defaults)
    if (d.is_ref()) f(d.o, ctx);
  // Keys are also held by the index map, so they are reported from there as well.
  for (auto& kv : index)
    if (kv.first.is_ref()) f(kv.first.o, ctx);
  if (attributes.is_ref()) f(attributes.o, ctx);
  if (ctor.is_ref()) f(ctor.o, ctx);
}
void Class::clear() {
  // Cleared before the release, as in Env::clear.
  if (base) { Class* b = base; base = nullptr; obj_release(b); }
  std::vector<Member> m;
  m.swap(members);
  index.clear();
  std::vector<Value> d;
  d.swap(field_defaults);
  field_member.clear();
  field_of_member.clear();
  attributes = Value();
  ctor = Value();
}

Instance::Instance(VM* v, Class* c)
    : Obj(v, OT_INSTANCE, true), cls(c), fields(c->field_defaults), hook(c->hook) {
  obj_addref(c);
  if (c->udsize) {
    // A zeroed block of udsize bytes; when calloc fails, block and up stay null and block_size
    // stays 0.
    block = std::calloc(1, c->udsize);
    if (block) block_size = c->udsize;
    up = block;
  }
}
Instance::~Instance() {
  // The hook runs before the block is freed, so it can still read the memory up points to.
  run_hook();
  std::free(block);
  if (cls) obj_release(cls);
}
void Instance::run_hook() {
  // Clearing hook before calling it makes a second call, from run_remaining_hooks and then the
  // destructor, do nothing.
  SQRELEASEHOOK h = hook;
  hook = nullptr;
  if (h) h(up, (SQInteger)block_size);
}

UserData::~UserData() {
  run_hook();
  std::free(data);
}
void UserData::run_hook() {
  SQRELEASEHOOK h = hook;
  hook = nullptr;
  if (h) h(data, (SQInteger)size);
}

void run_remaining_hooks(VM* vm) {
  // Walks the tracked list; only userdata and instances carry release hooks.
  for (Obj* o = vm->gc_head.gc_next; o != &vm->gc_head; o = o->gc_next) {
    if (o->type == OT_USERDATA) static_cast<UserData*>(o)->run_hook();
    else if (o->type == OT_INSTANCE) static_cast<Instance*>(o)->run_hook();
  }
}
void Instance::traverse(void (*f)(Obj*, void*), void* ctx) {
  if (cls) f(cls, ctx);
  for (auto& e : fields)
    if (e.is_ref()) f(e.o, ctx);
}
void Instance::clear() {
  std::vector<Value> old;
  old.swap(fields);
  // the class stays: lookups on a half-cleared instance must stay safe
}

// ---- VM ----

VM::VM() : gc_head(nullptr, OT_NULL, false) {
  // gc_head is a sentinel: the list starts as a circle through it alone. Its count of 1 means it
  // is never released.
  gc_head.gc_next = gc_head.gc_prev = &gc_head;
  gc_head.vm = this;
  gc_head.rc = 1;
  root = new_table(this);
  registry = new_table(this);
  consts = new_table(this);
  // The names are made once; keeping "out of memory" ready means raising it needs no new
  // allocation.
  s_constructor = new_string(this, "constructor");
  s_this = new_string(this, "this");
  s_vargv = new_string(this, "vargv");
  s_out_of_memory = new_string(this, "out of memory");
  // The bottom error context has raise false and no traps, so an error raised with only this entry
  // open never reaches the error handler.
  pcalls.push_back(ProtectedCall{false, 0});
}

VM::~VM() = default;

// ---- basic helpers ----

bool truthy(const Value& v) {
  // Null, zero and false are false; every object, including an empty string or table, is true.
  switch (v.t) {
    case OT_NULL: return false;
    case OT_INTEGER: return v.i != 0;
    case OT_FLOAT: return v.f != 0.0f;
    case OT_BOOL: return v.b;
    default: return true;
  }
}

bool raw_equal(const Value& a, const Value& b) {
  // No cross-type equality: integer 1 and float 1.0 differ here, while values_equal treats them as
  // equal.
  if (a.t != b.t) return false;
  switch (a.t) {
    case OT_NULL: return true;
    case OT_INTEGER: return a.i == b.i;
    case OT_FLOAT: return a.f == b.f;
    case OT_BOOL: return a.b == b.b;
    case OT_STRING:
      // Equal strings stored as different objects are compared by hash first, which turns most
      // unequal strings away without comparing their bytes.
      return a.o == b.o || (a.as<String>()->hash == b.as<String>()->hash &&
                            a.as<String>()->s == b.as<String>()->s);
    default: return a.p == b.p;
  }
}

size_t hash_value(const Value& v) {
  switch (v.t) {
    case OT_STRING: return v.as<String>()->hash;
    case OT_INTEGER: return (size_t)v.i;
    // Floats hash like their truncated integers: 2.5 lands in the same bucket as 2, yet raw_equal
    // keeps them apart because their types differ.
    case OT_FLOAT: return (size_t)float_to_int(v.f);
    case OT_BOOL: return v.b ? 1 : 0;
    case OT_NULL: return 0;
    default: return std::hash<void*>()(v.p);
  }
}

// Out of range and NaN give the smallest integer, as the processor's own
// conversion does.
SQInteger float_to_int(double f) {
  // The bounds are plus and minus 2^63; anything outside, and NaN, gives INT64_MIN.
  if (std::isnan(f) || f >= 9.2233720368547758e18 || f < -9.2233720368547758e18) return INT64_MIN;
  return (SQInteger)f;
}

Value new_string(VM* vm, std::string_view s) {
  // Every string made through here is held to the VM's limit, which also bounds concatenation and
  // the blob constructor.
  if (s.size() > vm->max_string_bytes) raise_msg(vm, "string too long");
  return Value(new String(vm, s));
}
Value new_table(VM* vm) { return Value(new Table(vm)); }
Value new_array(VM* vm, size_t n) {
  // Like strings, arrays are created only up to a configured size.
  if (n > vm->max_array_items) raise_msg(vm, "array too big");
  Value a(new Array(vm));
  a.as<Array>()->items.resize(n);
  return a;
}

const char* type_name(SQObjectType t) {
  switch (t) {
    case OT_NULL: return "null";
    case OT_INTEGER: return "integer";
    case OT_FLOAT: return "float";
    case OT_BOOL: return "bool";
    case OT_STRING: return "string";
    case OT_TABLE: return "table";
    case OT_ARRAY: return "array";
    case OT_USERDATA: return "userdata";
    case OT_CLOSURE: case OT_NATIVECLOSURE: return "function";
    case OT_GENERATOR: return "generator";
    case OT_USERPOINTER: return "userpointer";
    case OT_THREAD: return "thread";
    case OT_FUNCPROTO: return "function";
    case OT_CLASS: return "class";
    case OT_INSTANCE: return "instance";
    case OT_WEAKREF: return "weakref";
    case OT_OUTER: return "outer";
  }
  return "unknown";
}

std::string type_name_of(VM* vm, const Value& v) {
  Value mm;
  // Only instances and tables can override their type name, and a _typeof that returns something
  // other than a string is ignored.
  if ((v.t == OT_INSTANCE || v.t == OT_TABLE) && lookup_metamethod(vm, v, "_typeof", mm)) {
    Value r = call(vm, mm, v, nullptr, 0);
    if (r.t == OT_STRING) return r.as<String>()->s;
  }
  return type_name(v.t);
}

std::string number_text(const Value& v) {
  char buf[64];
  // %g keeps six significant digits: 3.14159265 prints as 3.14159 and 1e20 as 1e+20.
  if (v.t == OT_INTEGER) snprintf(buf, sizeof buf, "%lld", (long long)v.i);
  else snprintf(buf, sizeof buf, "%g", (double)v.f);
  return buf;
}

std::string to_display(VM* vm, const Value& v) {
  char buf[96];
  switch (v.t) {
    case OT_NULL: return "null";
    case OT_INTEGER: case OT_FLOAT: return number_text(v);
    case OT_BOOL: return v.b ? "true" : "false";
    case OT_STRING: return v.as<String>()->s;
    case OT_INSTANCE: case OT_TABLE: {
      Value mm;
      // Only a string result counts; any other result falls through to the type-and-pointer form.
      if (lookup_metamethod(vm, v, "_tostring", mm)) {
        Value r = call(vm, mm, v, nullptr, 0);
        if (r.t == OT_STRING) return r.as<String>()->s;
      }
      break;
    }
    default: break;
  }
  const char* n = type_name(v.t);
  // Objects without their own text print as their type name and address.
  snprintf(buf, sizeof buf, "(%s : %p)", n, v.p);
  return buf;
}

void raise(VM* vm, Value err) {
  vm->last_error = err;
  // Errors go to the error handler according to the innermost error context only.
  ProtectedCall& pc = vm->pcalls.back();
  // The error handler hears of errors no try block of the call catches;
  // with notify_all_exceptions, of caught ones too.
  if (pc.raise && (pc.traps == 0 || vm->notify_all_exceptions) && !vm->in_handler &&
      !vm->error_handler.is_null()) {
    // in_handler stops an error raised inside the handler from calling it again, and gives the
    // handler extra call depth and native stack.
    vm->in_handler = true;
    try {
      // A copy is held so the handler stays alive even if it replaces vm->error_handler while
      // running.
      Value h = vm->error_handler;
      call(vm, h, vm->root, &err, 1);
    } catch (const ScriptError&) {
    } catch (...) {
      vm->in_handler = false;
      throw;
    }
    vm->in_handler = false;
    // The handler's own calls may have overwritten last_error, so the original error is put back.
    vm->last_error = err;
  }
  throw ScriptError{std::move(err)};
}

void raise_msg(VM* vm, const char* fmt, ...) {
  // Messages are cut to 511 characters; the String is built directly, bypassing new_string's
  // length check.
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  raise(vm, Value(new String(vm, buf)));
}

size_t call_depth_limit(const VM* vm) {
  // The handler gets extra frames so it can still run after a stack overflow.
  return (size_t)MAX_CALL_DEPTH + (vm->in_handler ? (size_t)HANDLER_EXTRA_CALLS : 0);
}

void check_native_stack(VM* vm) {
  // Compares this frame's address with the first one recorded on this thread, taking the stack to
  // grow downward so the depth is base minus p; low keeps the deepest point seen.
  char* p = (char*)__builtin_frame_address(0);
  StackMark& m = t_stack_mark;
  if (!m.base) m.base = m.low = p;
  if (p < m.low) m.low = p;
  const size_t budget = NATIVE_STACK_BUDGET + (vm->in_handler ? HANDLER_EXTRA_STACK : 0);
  if (m.base > p && (size_t)(m.base - p) > budget) raise_msg(vm, "stack overflow");
}

// Resets the measuring point to the given address, for code that starts running on another stack.
void set_stack_base_here(char* p) { t_stack_mark.base = t_stack_mark.low = p; }
bool stack_base_set() { return t_stack_mark.base != nullptr; }

// A key in an error message: strings and numbers by their text, other
// values by their type.
static std::string key_text(VM* vm, const Value& k) {
  (void)vm;
  if (k.t == OT_STRING) return k.as<String>()->s;
  if (k.t == OT_INTEGER || k.t == OT_FLOAT) return number_text(k);
  return type_name(k.t);
}

[[noreturn]] static void no_index(VM* vm, const Value& key) {
  std::string k = key_text(vm, key);
  // Long keys are cut: a 150-character key shows its first 100 characters followed by "...".
  if (k.size() > 100) k = k.substr(0, 100) + "...";
  raise_msg(vm, "the index '%s' does not exist", k.c_str());
}

// ---- lookup ----

Value* find_in_delegates(Value d, const Value& key, Value* holder) {
  // The guard stops after 1000 tables, so a delegate chain that loops back on itself ends the
  // search instead of spinning.
  for (int guard = 0; d.t == OT_TABLE && guard < 1000; ++guard) {
    if (Value* v = d.as<Table>()->find(key)) {
      // holder, when given, receives the table in which the key was actually found.
      if (holder) *holder = d;
      return v;
    }
    d = d.as<Table>()->delegate;
  }
  return nullptr;
}

bool lookup_metamethod(VM* vm, const Value& obj, const char* name, Value& out) {
  // A new string is made on every lookup. For a table its own slots are skipped and only the
  // delegate chain is searched; an instance looks only at class members, and a field with a
  // metamethod's name does not count.
  Value key = new_string(vm, name);
  if (obj.t == OT_TABLE) {
    Value* v = find_in_delegates(obj.as<Table>()->delegate, key);
    if (v) out = *v;
    return v != nullptr;
  }
  if (obj.t == OT_INSTANCE) {
    if (const Class::Member* m = obj.as<Instance>()->cls->find(key)) {
      if (m->is_field) return false;
      out = m->val;
      return true;
    }
  }
  if (obj.t == OT_CLASS) {
    if (const Class::Member* m = obj.as<Class>()->find(key)) {
      out = m->val;
      return true;
    }
  }
  return false;
}

const Value* default_delegate(VM* vm, SQObjectType t) {
  switch (t) {
    case OT_TABLE: return &vm->table_delegate;
    case OT_ARRAY: return &vm->array_delegate;
    case OT_STRING: return &vm->string_delegate;
    // Integers, floats and bools share one default delegate, as do script and native functions.
    case OT_INTEGER: case OT_FLOAT: case OT_BOOL: return &vm->number_delegate;
    case OT_CLOSURE: case OT_NATIVECLOSURE: return &vm->closure_delegate;
    case OT_GENERATOR: return &vm->generator_delegate;
    case OT_CLASS: return &vm->class_delegate;
    case OT_INSTANCE: return &vm->instance_delegate;
    case OT_WEAKREF: return &vm->weakref_delegate;
    case OT_THREAD: return &vm->thread_delegate;
    default: return nullptr;
  }
}

static bool index_of(VM* vm, const Value& key, size_t size, size_t& at) {
  (void)vm;
  SQInteger i;
  // Float indexes are truncated, so a[1.9] is element 1; anything that is not a number is never an
  // index.
  if (key.t == OT_INTEGER) i = key.i;
  else if (key.t == OT_FLOAT) i = float_to_int(key.f);
  else return false;
  if (i < 0 || (uint64_t)i >= size) return false;
  at = (size_t)i;
  return true;
}

// A weak reference stored in a container reads as the object it refers to
// (null once that object is gone).
static void deref_weak(Value& v) {
  if (v.t == OT_WEAKREF) {
    Obj* t = v.as<WeakRef>()->target;
    // A dead target reads as null rather than as the weak reference itself.
    v = t ? Value(t) : Value();
  }
}

static bool get_slot(VM* vm, const Value& obj, const Value& key, Value& out, bool raw);

bool is_metamethod_name(const Value& key) {
  if (key.t != OT_STRING) return false;
  static const char* const kNames[] = {"_add", "_sub", "_mul", "_div", "_modulo", "_unm", "_typeof",
                                       "_tostring", "_cmp", "_call", "_cloned", "_nexti", "_get",
                                       "_set", "_newslot", "_delslot", "_inherited", "_newmember"};
  const std::string& s = key.as<String>()->s;
  // Cheap rejection by length and first character before comparing against the names.
  if (s.size() < 4 || s[0] != '_') return false;
  for (const char* n : kNames)
    if (s == n) return true;
  return false;
}

// Asks a _get metamethod for key; one that throws null means "not found".
bool call_get_metamethod(VM* vm, const Value& obj, const Value& key, Value& out) {
  Value mm;
  if (!lookup_metamethod(vm, obj, "_get", mm)) return false;
  try {
    out = call(vm, mm, obj, &key, 1);
    return true;
  } catch (const ScriptError& e) {
    // A _get that throws null means "no such slot"; any other thrown value propagates as an error.
    if (!e.value.is_null()) throw;
    return false;
  }
}

bool get(VM* vm, const Value& obj, const Value& key, Value& out, bool raw) {
  if (!get_slot(vm, obj, key, out, raw)) return false;
  // Only values read out of containers are unwrapped; get on a weak reference itself returns its
  // default-delegate members.
  if (obj.t == OT_TABLE || obj.t == OT_ARRAY || obj.t == OT_INSTANCE || obj.t == OT_CLASS) deref_weak(out);
  return true;
}

static bool get_slot(VM* vm, const Value& obj, const Value& key, Value& out, bool raw) {
  switch (obj.t) {
    case OT_TABLE: {
      Table* t = obj.as<Table>();
      // A table's own slots come first, then its delegate chain (unless raw), then the default
      // delegate for string keys, and _get last.
      if (Value* v = t->find(key)) { out = *v; return true; }
      if (raw) return false;
      if (Value* v = find_in_delegates(t->delegate, key)) { out = *v; return true; }
      break;
    }
    case OT_ARRAY: {
      Array* a = obj.as<Array>();
      size_t at;
      // A non-numeric key on an array falls through to the default delegate, which is how methods
      // like len are found.
      if (key.is_number()) {
        if (!index_of(vm, key, a->items.size(), at)) return false;
        out = a->items[at];
        return true;
      }
      break;
    }
    case OT_STRING: {
      String* s = obj.as<String>();
      size_t at;
      if (key.is_number()) {
        // a negative index counts from the end
        Value k = key;
        // Example: "abc"[-1] becomes index 2, giving 'c' as 99; a negative float index is not
        // adjusted and fails.
        if (k.t == OT_INTEGER && k.i < 0) k.i += (SQInteger)s->s.size();
        if (!index_of(vm, k, s->s.size(), at)) return false;
        // Bytes above 127 come out negative because each is read as a signed char.
        out = Value::integer((signed char)s->s[at]);
        return true;
      }
      break;
    }
    case OT_INSTANCE: {
      Instance* in = obj.as<Instance>();
      const Class::Member* m = in->cls->find(key);
      // Metamethods serve the operators; an instance does not show them as members.
      if (m && !m->is_field && is_metamethod_name(key)) m = nullptr;
      if (m) {
        if (m->is_field) {
          // Members and fields have separate numbering; field_of_member maps one to the other. A
          // field index beyond this instance's fields reads as not found.
          size_t fi = in->cls->field_of_member.at((size_t)(m - in->cls->members.data()));
          if (fi >= in->fields.size()) return false;
          out = in->fields[fi];
        } else {
          out = m->val;
        }
        return true;
      }
      if (raw) return false;
      // _get hears of every other name before the default functions do.
      if (call_get_metamethod(vm, obj, key, out)) return true;
      break;
    }
    case OT_CLASS: {
      if (const Class::Member* m = obj.as<Class>()->find(key)) {
        out = m->val;
        return true;
      }
      if (raw) return false;
      break;
    }
    case OT_USERDATA: {
      if (raw) return false;
      if (Value* v = find_in_delegates(obj.as<UserData>()->delegate, key)) { out = *v; return true; }
      break;
    }
    case OT_WEAKREF:
      break;
    default:
      break;
  }
  if (raw) return false;
  // Default delegates are consulted only for string keys, so a numeric key on an instance never
  // reaches them.
  if (key.t == OT_STRING) {
    if (const Value* dd = default_delegate(vm, obj.t)) {
      if (dd->t == OT_TABLE) {
        if (Value* v = dd->as<Table>()->find(key)) {
          out = *v;
          return true;
        }
      }
    }
  }
  // For tables, _get runs only after the table, its delegates and the default delegate all miss.
  if (obj.t == OT_TABLE) return call_get_metamethod(vm, obj, key, out);
  return false;
}

Value get_or_raise(VM* vm, const Value& obj, const Value& key) {
  Value out;
  if (!get(vm, obj, key, out)) {
    // Null and user pointers report the full key text, where other values cut long keys through
    // no_index.
    if (obj.t == OT_NULL || obj.t == OT_USERPOINTER)
      raise_msg(vm, "the index '%s' does not exist", key_text(vm, key).c_str());
    no_index(vm, key);
  }
  return out;
}

// Calls a _set metamethod; one that throws null means "no such slot".
static bool call_set_metamethod(VM* vm, const Value& mm, const Value& obj, const Value& key, const Value& val) {
  Value args[2] = {key, val};
  try {
    call(vm, mm, obj, args, 2);
    return true;
  } catch (const ScriptError& e) {
    if (!e.value.is_null()) throw;
    return false;
  }
}

void set(VM* vm, const Value& obj, const Value& key, const Value& val, bool raw) {
  switch (obj.t) {
    case OT_TABLE: {
      Table* t = obj.as<Table>();
      // Null is rejected as a table key even when the assignment would be raw.
      if (key.is_null()) raise_msg(vm, "null cannot be used as index");
      if (Value* v = t->find(key)) { *v = val; return; }
      // Only a raw write creates a missing slot; an ordinary assignment to an absent key must go
      // through a delegate, _set or fail.
      if (raw) { t->set(key, val); return; }
      // A slot found only in a delegate is written there.
      for (Value d = t->delegate; d.t == OT_TABLE; d = d.as<Table>()->delegate) {
        if (Value* v = d.as<Table>()->find(key)) {
          *v = val;
          return;
        }
      }
      Value mm;
      // Assignment never creates a slot: without a delegate holding the key or a _set accepting
      // it, it is an error, and the new-slot operator is what adds keys.
      if (lookup_metamethod(vm, obj, "_set", mm) && call_set_metamethod(vm, mm, obj, key, val)) return;
      no_index(vm, key);
    }
    case OT_ARRAY: {
      Array* a = obj.as<Array>();
      size_t at;
      if (!key.is_number()) raise_msg(vm, "the index '%s' does not exist", key_text(vm, key).c_str());
      // Out-of-range indexes, negative ones included, raise; assignment never grows an array.
      if (!index_of(vm, key, a->items.size(), at)) no_index(vm, key);
      a->items[at] = val;
      return;
    }
    case OT_INSTANCE: {
      Instance* in = obj.as<Instance>();
      if (const Class::Member* m = in->cls->find(key)) {
        // Fields are written per instance; methods, static members and unknown keys go to _set or
        // fail.
        if (m->is_field) {
          size_t fi = in->cls->field_of_member.at((size_t)(m - in->cls->members.data()));
          if (fi < in->fields.size()) {
            in->fields[fi] = val;
            return;
          }
        }
      }
      Value mm;
      if (!raw && lookup_metamethod(vm, obj, "_set", mm) && call_set_metamethod(vm, mm, obj, key, val)) return;
      no_index(vm, key);
    }
    case OT_CLASS:
      // Class members change only through the new-slot operator.
      raise_msg(vm, "trying to set 'class'");
    default:
      raise_msg(vm, "trying to set '%s'", type_name(obj.t));
  }
}

void new_slot(VM* vm, const Value& obj, const Value& key, const Value& val, bool is_static) {
  if (key.is_null()) raise_msg(vm, "null cannot be used as index");
  switch (obj.t) {
    case OT_TABLE: {
      Table* t = obj.as<Table>();
      Value mm;
      // _newslot is asked only for keys the table does not already have; existing keys are updated
      // directly.
      if (!t->find(key) && lookup_metamethod(vm, obj, "_newslot", mm)) {
        Value args[2] = {key, val};
        call(vm, mm, obj, args, 2);
        return;
      }
      t->set(key, val);
      return;
    }
    case OT_CLASS: {
      Class* c = obj.as<Class>();
      // Once instances exist, only methods may still be added or replaced.
      if (c->locked && val.t != OT_CLOSURE && val.t != OT_NATIVECLOSURE)
        raise_msg(vm, "trying to modify a class that has already been instantiated");
      // The first class to receive a closure becomes its owner and is counted; adding the same
      // closure to another class keeps the first owner.
      if (val.t == OT_CLOSURE && !val.as<Closure>()->owner) {
        val.as<Closure>()->owner = c;
        obj_addref(c);
      }
      bool is_method = val.t == OT_CLOSURE || val.t == OT_NATIVECLOSURE;
      auto it = c->index.find(key);
      if (it != c->index.end()) {
        Class::Member& m = c->members[it->second];
        // Changing a field's default affects only instances created later, since each instance
        // copies the defaults when it is made.
        if (m.is_field && !is_method && !is_static) {
          c->field_defaults[c->field_of_member.at(it->second)] = val;
          m.val = val;
        } else {
          m.val = val;
          if (m.is_field) c->field_defaults[c->field_of_member.at(it->second)] = val;
        }
      } else {
        size_t mi = c->members.size();
        // Static members and methods get no per-instance slot; everything else becomes a field.
        bool field = !is_static && !is_method;
        c->members.push_back(Class::Member{key, val, field, is_static, Value()});
        c->index.emplace(key, mi);
        if (field) {
          c->field_of_member[mi] = c->field_defaults.size();
          c->field_member.push_back(mi);
          c->field_defaults.push_back(val);
        }
      }
      // The constructor is cached in ctor, which the class call uses after creating the instance.
      if (key.t == OT_STRING && key.as<String>()->s == "constructor") c->ctor = val;
      return;
    }
    case OT_INSTANCE: {
      Value mm;
      if (lookup_metamethod(vm, obj, "_newslot", mm)) {
        Value args[2] = {key, val};
        call(vm, mm, obj, args, 2);
        return;
      }
      raise_msg(vm, "class instances do not support the new slot operator");
    }
    default:
      raise_msg(vm, "indexing %s with %s", type_name(obj.t), type_name(key.t));
  }
}

Value delete_slot(VM* vm, const Value& obj, const Value& key) {
  if (obj.t == OT_TABLE) {
    Table* t = obj.as<Table>();
    Value mm;
    // A _delslot metamethod takes over deletion entirely, even for keys the table holds.
    if (lookup_metamethod(vm, obj, "_delslot", mm)) return call(vm, mm, obj, &key, 1);
    Value* v = t->find(key);
    if (!v) no_index(vm, key);
    // The removed value is returned as the result of the delete.
    Value old = *v;
    t->remove(key);
    return old;
  }
  if (obj.t == OT_INSTANCE) {
    Value mm;
    if (lookup_metamethod(vm, obj, "_delslot", mm)) return call(vm, mm, obj, &key, 1);
    raise_msg(vm, "cannot delete a slot from instance");
  }
  raise_msg(vm, "attempt to delete a slot from a %s", type_name(obj.t));
}

// ---- arithmetic ----

static const char* op_text(int op) {
  switch (op) {
    case '+': return "+";
    case '-': return "-";
    case '*': return "*";
    case '/': return "/";
    case '%': return "%";
    default: return "?";
  }
}

Value arith(VM* vm, int op, const Value& a, const Value& b) {
  if (a.t == OT_INTEGER && b.t == OT_INTEGER) {
    // Integer arithmetic goes through unsigned values so overflow wraps: INT64_MAX + 1 gives
    // INT64_MIN.
    uint64_t x = (uint64_t)a.i, y = (uint64_t)b.i;
    switch (op) {
      case '+': return Value::integer((SQInteger)(x + y));
      case '-': return Value::integer((SQInteger)(x - y));
      case '*': return Value::integer((SQInteger)(x * y));
      case '/':
        if (b.i == 0) raise_msg(vm, "division by zero");
        // Division by -1 is done as negation so INT64_MIN / -1 wraps to INT64_MIN, and modulo by
        // -1 is always 0.
        if (b.i == -1) return Value::integer((SQInteger)(0 - x));
        return Value::integer(a.i / b.i);
      case '%':
        if (b.i == 0) raise_msg(vm, "modulo by zero");
        if (b.i == -1) return Value::integer(0);
        return Value::integer(a.i % b.i);
    }
  }
  if (a.is_number() && b.is_number()) {
    // Mixed operands are computed as floats: 1 + 2.5 gives 3.5.
    float x = a.as_float(), y = b.as_float();
    switch (op) {
      case '+': return Value::number(x + y);
      case '-': return Value::number(x - y);
      case '*': return Value::number(x * y);
      case '/': return Value::number(x / y);
      case '%': return Value::number(std::fmod(x, y));
    }
  }
  if (op == '+' && (a.t == OT_STRING || b.t == OT_STRING)) {
    if (a.t == OT_STRING && b.t == OT_STRING) {
      const std::string& x = a.as<String>()->s;
      const std::string& y = b.as<String>()->s;
      if (x.size() + y.size() > vm->max_string_bytes) raise_msg(vm, "string too long");
      std::string r;
      r.reserve(x.size() + y.size());
      r += x;
      r += y;
      return new_string(vm, r);
    }
    // A string with a non-string is joined through to_display: "a" + 1 gives "a1" and 1.5 + "x"
    // gives "1.5x".
    return new_string(vm, to_display(vm, a) + to_display(vm, b));
  }
  // Only the left operand's metamethod is consulted; a table on the right of 1 + t finds none and
  // raises.
  if (a.t == OT_INSTANCE || a.t == OT_TABLE) {
    const char* name = op == '+' ? "_add" : op == '-' ? "_sub" : op == '*' ? "_mul" : op == '/' ? "_div" : "_modulo";
    Value mm;
    if (lookup_metamethod(vm, a, name, mm)) return call(vm, mm, a, &b, 1);
  }
  raise_msg(vm, "arith op %s on between '%s' and '%s'", op_text(op), type_name(a.t), type_name(b.t));
}

// How a value is named in a comparison error: numbers and strings by their
// text, everything else by its type.
static std::string comparison_operand(const Value& v) {
  if (v.t == OT_INTEGER || v.t == OT_FLOAT) return number_text(v);
  if (v.t == OT_STRING) return v.as<String>()->s;
  return type_name(v.t);
}

SQInteger compare(VM* vm, const Value& a, const Value& b) {
  // Two integers compare exactly without going through floats.
  if (a.t == OT_INTEGER && b.t == OT_INTEGER) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
  if (a.is_number() && b.is_number()) {
    float x = a.as_float(), y = b.as_float();
    return x < y ? -1 : x == y ? 0 : 1;  // unordered counts as greater
  }
  if (a.t == b.t) {
    switch (a.t) {
      case OT_STRING: {
        // compared as C strings: up to the first zero byte
        int c = strcmp(a.as<String>()->s.c_str(), b.as<String>()->s.c_str());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
      }
      case OT_NULL: return 0;
      // false sorts before true.
      case OT_BOOL: return (int)a.b - (int)b.b;
      default: break;
    }
    if (a.o == b.o) return 0;  // an object equals itself without asking it
    if (a.t == OT_INSTANCE || a.t == OT_TABLE || a.t == OT_USERDATA) {
      Value mm;
      if (lookup_metamethod(vm, a, "_cmp", mm)) {
        Value r = call(vm, mm, a, &b, 1);
        // Any integer from _cmp is accepted as is, not just -1, 0 and 1.
        if (r.t == OT_INTEGER) return r.i;
        raise_msg(vm, "_cmp must return an integer");
      }
    }
    // Objects of one kind without an order of their own: by identity.
    return a.o < b.o ? -1 : 1;
  }
  // Null is less than any value of another type and greater when on the right.
  if (a.t == OT_NULL) return -1;
  if (b.t == OT_NULL) return 1;
  raise_msg(vm, "comparison between '%s' and '%s'", comparison_operand(a).c_str(), comparison_operand(b).c_str());
}

bool values_equal(VM* vm, const Value& a, const Value& b) {
  (void)vm;
  if (a.is_number() && b.is_number()) {
    // Numbers of either type compare by value, so 1 == 1.0 holds here while raw_equal says no.
    if (a.t == OT_INTEGER && b.t == OT_INTEGER) return a.i == b.i;
    return a.as_float() == b.as_float();
  }
  return raw_equal(a, b);
}

// ---- classes ----

Value make_class(VM* vm, const Value& base) {
  // A null base makes a root class; any other non-class base is an error.
  if (!base.is_null() && base.t != OT_CLASS) raise_msg(vm, "trying to inherit from a %s", type_name(base.t));
  Value c(new Class(vm, base.is_null() ? nullptr : base.as<Class>()));
  return c;
}

Value create_instance(VM* vm, Class* c) {
  // Creating the first instance locks the class, after which new_slot accepts only methods.
  c->locked = true;
  return Value(new Instance(vm, c));
}

bool instance_of(const Value& inst, const Value& cls) {
  if (inst.t != OT_INSTANCE || cls.t != OT_CLASS) return false;
  // Walks the base chain, so an instance is an instance of every ancestor of its class.
  for (Class* c = inst.as<Instance>()->cls; c; c = c->base)
    if (c == cls.o) return true;
  return false;
}

Value clone_value(VM* vm, const Value& v) {
  switch (v.t) {
    case OT_TABLE: {
      // A shallow copy: keys and values are shared, the delegate is copied, then _cloned runs on
      // the copy with the original as argument.
      Value r = new_table(vm);
      Table* t = r.as<Table>();
      for (auto& e : v.as<Table>()->entries)
        if (e.live) t->set(e.key, e.val);
      t->delegate = v.as<Table>()->delegate;
      Value mm;
      if (lookup_metamethod(vm, r, "_cloned", mm)) call(vm, mm, r, &v, 1);
      return r;
    }
    case OT_ARRAY: {
      Value r = new_array(vm);
      r.as<Array>()->items = v.as<Array>()->items;
      return r;
    }
    case OT_INSTANCE: {
      Instance* src = v.as<Instance>();
      // The copy gets its own zeroed block when the class has udsize, and no constructor runs.
      Value r(new Instance(vm, src->cls));
      r.as<Instance>()->fields = src->fields;
      // A pointer a release hook owns stays with its one instance; the
      // clone has its own block of the class's size, or none.
      if (!src->hook && !src->block) r.as<Instance>()->up = src->up;
      Value mm;
      if (lookup_metamethod(vm, r, "_cloned", mm)) call(vm, mm, r, &v, 1);
      return r;
    }
    default:
      raise_msg(vm, "cloning a %s", type_name(v.t));
  }
}

Value weakref_of(VM* vm, const Value& v) {
  // Values that are not objects have nothing to refer to weakly and come back unchanged:
  // weakref_of(5) is 5.
  if (!v.is_ref()) return v;
  if (v.o->weak) return Value(v.o->weak);
  return Value(new WeakRef(vm, v.o));
}

// ---- iteration ----

bool next_pair(VM* vm, const Value& c, Value& pos, Value& key, Value& val) {
  // A null or non-integer position starts from the beginning.
  SQInteger i = pos.t == OT_INTEGER ? pos.i : 0;
  switch (c.t) {
    case OT_TABLE: {
      Table* t = c.as<Table>();
      while ((size_t)i < t->entries.size() && !t->entries[(size_t)i].live) ++i;
      if ((size_t)i >= t->entries.size()) return false;
      key = t->entries[(size_t)i].key;
      val = t->entries[(size_t)i].val;
      deref_weak(val);
      // The position is the node index after the one returned, so tables iterate in node order.
      pos = Value::integer(i + 1);
      return true;
    }
    case OT_ARRAY: {
      Array* a = c.as<Array>();
      if ((size_t)i >= a->items.size()) return false;
      key = Value::integer(i);
      val = a->items[(size_t)i];
      deref_weak(val);
      pos = Value::integer(i + 1);
      return true;
    }
    case OT_STRING: {
      String* s = c.as<String>();
      if ((size_t)i >= s->s.size()) return false;
      key = Value::integer(i);
      val = Value::integer((signed char)s->s[(size_t)i]);
      pos = Value::integer(i + 1);
      return true;
    }
    case OT_CLASS: {
      // Members are visited in the node order of a table their names were
      // added to one by one, as for a table built the same way.
      Class* k = c.as<Class>();
      // The cached order is rebuilt whenever the member count has changed since it was made.
      if (k->iteration_order.size() != k->members.size()) {
        Table layout(vm);
        for (size_t m = 0; m < k->members.size(); ++m) layout.set(k->members[m].key, Value::integer((SQInteger)m));
        k->iteration_order.clear();
        for (auto& e : layout.entries)
          if (e.live) k->iteration_order.push_back((size_t)e.val.i);
      }
      if ((size_t)i >= k->iteration_order.size()) return false;
      const Class::Member& m = k->members[k->iteration_order[(size_t)i]];
      key = m.key;
      val = m.val;
      pos = Value::integer(i + 1);
      return true;
    }
    case OT_INSTANCE: {
      Value mm;
      if (lookup_metamethod(vm, c, "_nexti", mm)) {
        // After the first step, key holds the previous key, which _nexti needs to find the next
        // one.
        Value prev = pos.t == OT_NULL ? Value() : key;
        Value k = call(vm, mm, c, &prev, 1);
        if (k.is_null()) return false;
        val = get_or_raise(vm, c, k);
        key = k;
        // The position is only a flag meaning "not the first step"; _nexti keeps the real place.
        pos = Value::integer(1);
        return true;
      }
      // An instance is iterated only through its class's _nexti.
      raise_msg(vm, "_nexti failed");
    }
    default:
      raise_msg(vm, "cannot iterate %s", type_name(c.t));
  }
}

// ---- calls ----

namespace {
// Pushes the frame for its lifetime, so errors unwinding through a call pop it too.
struct FrameGuard {
  VM* vm;
  FrameGuard(VM* v, Frame* f) : vm(v) { vm->frames.push_back(f); }
  ~FrameGuard() { vm->frames.pop_back(); }
};
}  // namespace

// The this of a call: the environment a function was bound to (held weakly:
// null once it is gone), otherwise the caller's.
static Value bound_env(const Value& bound, const Value& self) {
  // A bound function ignores the caller's this; if its bound environment has died, this is null.
  if (bound.is_null()) return self;
  Value v = bound;
  deref_weak(v);
  return v;
}

// A new activation record of c with the arguments of a call bound.
static Value bind_activation(VM* vm, Closure* c, const Value* args, size_t nargs) {
  FuncProto* p = c->proto;
  size_t ndef = c->defaults.size();
  // Example: three parameters with one default gives min 2; passing one argument raises "2 passed,
  // at least... 4 required", the counts including this.
  size_t min = p->nparams - ndef;
  if (nargs < min || (!p->varargs && nargs > p->nparams))
    raise_msg(vm, p->varargs ? "wrong number of parameters (%d passed, at least %d required)"
                             : "wrong number of parameters (%d passed, %d required)",
              (int)nargs + 1, (int)p->nparams + 1);
  Value envv(new Env(vm, p->nslots, c->env));
  Env* env = envv.as<Env>();
  size_t i = 0;
  for (; i < p->nparams && i < nargs; ++i) env->slots[i] = args[i];
  // Missing arguments take defaults from the end: with min 2, parameter 2 takes defaults[0].
  for (; i < p->nparams; ++i) env->slots[i] = c->defaults[i - min];
  if (p->varargs) {
    Value va = new_array(vm);
    for (size_t k = p->nparams; k < nargs; ++k) va.as<Array>()->items.push_back(args[k]);
    env->slots[p->vargv_slot] = va;
  }
  for (uint32_t k = 0; k < p->nslots && k < p->boxed.size(); ++k)
    if (p->boxed[k] && (k < p->nparams || (p->varargs && k == p->vargv_slot)))
      env->slots[k] = Value(new Box(vm, env->slots[k]));
  return envv;
}

// Runs a script function. A tail call it ends with (return f(...)) runs in
// the same frame here, in a loop, so chains of tail calls of any length take
// no more native stack or frames than one call.
static Value call_closure(VM* vm, Closure* c, const Value& self, const Value* args, size_t nargs) {
  Value envv = bind_activation(vm, c, args, nargs);
  const Value this_v = bound_env(c->bound_this, self);
  // A generator function returns a generator holding the bound environment; the body does not run
  // until the generator is resumed.
  if (c->proto->generator) return Value(new Generator(vm, c, envv.as<Env>(), this_v));
  Frame f;
  f.closure = c;
  f.env = envv.as<Env>();
  f.self = this_v;
  f.line = c->proto->line;
  f.allow_tail = true;
  FrameGuard g(vm, &f);
  // Keeps the closure of a tail call alive even if nothing else still references it.
  Value running;  // holds a closure entered through a tail call
  Value earlier;  // the activation a tail call replaced: what the callee has not overwritten
  for (;;) {
    Value r;
    if (vm->watching) {
      debug_event(vm, 'c', f);
      r = run_closure_body(vm, f);
      debug_event(vm, 'r', f);
    } else {
      r = run_closure_body(vm, f);
    }
    // Without a pending tail call the body's result is the call's result.
    if (!f.tail_pending) return r;
    f.tail_pending = false;
    Value fn = std::move(f.tail_fn), next_self = std::move(f.tail_self);
    std::vector<Value> next_args = std::move(f.tail_args);
    f.tail_fn = Value();
    f.tail_self = Value();
    f.tail_args.clear();
    // A callee that is not a script function, or a generator function, is called normally and ends
    // the loop.
    if (fn.t != OT_CLOSURE || fn.as<Closure>()->proto->generator)
      return call(vm, fn, next_self, next_args.data(), next_args.size());
    Closure* nc = fn.as<Closure>();
    Value next_env = bind_activation(vm, nc, next_args.data(), next_args.size());
    running = std::move(fn);
    // The callee takes over the caller's variables: as many of them as it
    // has variables of its own are released now, the rest when it returns.
    Env* old = envv.as<Env>();
    for (uint32_t k = 0; k < old->count && k < nc->proto->nslots; ++k) old->slots[k] = Value();
    earlier = std::move(envv);
    envv = std::move(next_env);
    f.self = Value();
    // The old this is released first, then the tail callee's this is computed from its binding.
    f.self = bound_env(nc->bound_this, next_self);
    f.closure = nc;
    f.env = envv.as<Env>();
    f.line = nc->proto->line;
    f.col = 0;
    f.seq = 0;
    f.traps = 0;
    f.hooked_line = 0;
    f.ret = Value();
    // Each step of a tail-call chain gives the collector a chance to run, as a new call would.
    if (vm->gc_wanted && !vm->closing) collect_cycles(vm);
  }
}

void update_watching(VM* vm) {
  // watching is the single flag call_closure checks before sending call and return events.
  vm->watching = vm->counting_steps || !vm->debug_hook.is_null() || vm->native_debug_hook;
}

void set_debug_hook(VM* vm, const Value& hook, SQDEBUGHOOK native) {
  // A native hook replaces a script hook; the two are never active together.
  vm->debug_hook = native ? Value() : hook;
  vm->native_debug_hook = native;
  update_watching(vm);
}

void debug_event(VM* vm, int type, Frame& f) {
  // in_debug_hook keeps events from the hook's own calls from reaching the hook again.
  if (vm->in_debug_hook || !f.closure) return;
  if (vm->debug_hook.is_null() && !vm->native_debug_hook) return;
  FuncProto* p = f.closure->proto;
  const char* source = p->source_name();
  struct HookGuard {
    VM* vm;
    explicit HookGuard(VM* v) : vm(v) { vm->in_debug_hook = true; }
    ~HookGuard() { vm->in_debug_hook = false; }
  } guard(vm);
  if (vm->native_debug_hook) {
    // A native hook may use the stack; whatever it leaves there is dropped.
    const size_t top = vm->stack.size();
    vm->native_debug_hook(static_cast<SQVM*>(vm), type, source, f.line, p->name.c_str());
    // Anything the native hook pushed is discarded, so the stack is as the script left it.
    if (vm->stack.size() > top) vm->stack.resize(top);
    return;
  }
  Value hook = vm->debug_hook;
  // The hook receives the event type, the source name, the current line and the function name.
  Value args[4] = {Value::integer(type), new_string(vm, source), Value::integer(f.line),
                   new_string(vm, p->name)};
  call(vm, hook, vm->root, args, 4);
}

static Value call_unguarded(VM* vm, const Value& fn, const Value& self, const Value* args, size_t nargs);

// Running out of memory anywhere in a call becomes the script error "out of
// memory" at the call's boundary (and at try blocks), so scripts can catch it
// and the VM stays usable: everything between unwinds as for other errors.
Value call(VM* vm, const Value& fn, const Value& self, const Value* args, size_t nargs) {
  try {
    return call_unguarded(vm, fn, self, args, nargs);
  } catch (const std::bad_alloc&) {
    // The bad_alloc becomes the script error "out of memory" at this call's boundary.
    raise_out_of_memory(vm);
  }
}

void raise_out_of_memory(VM* vm) { raise(vm, vm->s_out_of_memory); }

static Value call_unguarded(VM* vm, const Value& fn, const Value& self, const Value* args, size_t nargs) {
  // Depth is checked before anything else, so runaway recursion fails with a script error.
  if (vm->frames.size() >= call_depth_limit(vm)) raise_msg(vm, "stack overflow");
  check_native_stack(vm);
  if (vm->gc_wanted && !vm->closing) collect_cycles(vm);
  switch (fn.t) {
    case OT_CLOSURE: {
      // Holds the function so it survives even if the call drops the last other reference to it.
      Value hold = fn;
      return call_closure(vm, fn.as<Closure>(), self, args, nargs);
    }
    case OT_NATIVECLOSURE: {
      Value hold = fn;
      NativeClosure* nc = fn.as<NativeClosure>();
      return call_native(vm, nc, bound_env(nc->bound_this, self), args, nargs);
    }
    case OT_CLASS: {
      // The instance is created, locking the class, before the constructor runs; the constructor's
      // result is ignored.
      Value inst = create_instance(vm, fn.as<Class>());
      Value ctor = fn.as<Class>()->ctor;
      if (!ctor.is_null()) call(vm, ctor, inst, args, nargs);
      return inst;
    }
    case OT_INSTANCE:
    case OT_TABLE: {
      Value mm;
      if (lookup_metamethod(vm, fn, "_call", mm)) {
        // _call receives the caller's this first, then the original arguments.
        std::vector<Value> a;
        a.reserve(nargs + 1);
        a.push_back(self);
        for (size_t i = 0; i < nargs; ++i) a.push_back(args[i]);
        return call(vm, mm, fn, a.data(), a.size());
      }
      break;
    }
    default: break;
  }
  raise_msg(vm, "attempt to call '%s'", type_name(fn.t));
}

// ---- generators and threads ----
// A body runs on a fiber: a stack of its own on the VM's thread. Control
// passes strictly back and forth by switching stacks, so a suspended body is
// simply its stack waiting. No C++ exception ever crosses a switch: the
// body's entry catches everything and hands errors over as values.

namespace {
// Thrown inside a body being stopped so its C++ frames unwind; entry catches it.
struct BodyKill {};  // unwinds a suspended body that is being stopped
}  // namespace

Suspendable::~Suspendable() {
  // The body is unwound first, then the object removes itself from the VM's list by swapping with
  // the last entry.
  stop();
  if (registered) {
    auto& g = vm->suspendables;
    for (size_t i = 0; i < g.size(); ++i)
      if (g[i] == this) { g[i] = g.back(); g.pop_back(); break; }
  }
}

// While the body is away, its frames' own copies of "this" and of the return
// value are counted here, and so are the values on its C-interface stack.
// Environments of the frames a thread's calls made are counted by one local
// each on the fiber's stack, which the body owns, so they are reported too; a
// generator's one frame uses the generator's own environment. Other values a
// suspended statement keeps on the fiber's stack stay counted from outside,
// which keeps them (conservatively) alive.
void Suspendable::traverse(void (*f)(Obj*, void*), void* ctx) {
  if (state == Running) return;  // `stack` holds the resumer's values meanwhile
  for (Frame* fr : saved_frames) {
    if (fr->self.is_ref()) f(fr->self.o, ctx);
    if (fr->ret.is_ref()) f(fr->ret.o, ctx);
    // A generator's frame uses the generator's own environment, which Generator::traverse reports.
    if (!fr->gen && fr->closure && fr->env) f(fr->env, ctx);
  }
  for (auto& v : stack)
    if (v.is_ref()) f(v.o, ctx);
}

void Suspendable::entry(void* p) {
  Suspendable* s = static_cast<Suspendable*>(p);
  {
    Value r;
    bool failed = false;
    try {
      r = s->run_body();
    } catch (const ScriptError& e) {
      failed = true;
      // A script error's value is handed back with failed set, and switch_in rethrows it in the
      // resumer.
      r = e.value;
    } catch (const BodyKill&) {
    } catch (...) {
      failed = true;
      // Any other C++ exception, such as std::bad_alloc, becomes a message string so nothing
      // crosses the stack switch.
      r = Value(new String(s->vm, s->type == OT_THREAD ? "native exception in thread"
                                                        : "native exception in generator"));
    }
    s->transfer = std::move(r);
    s->failed = failed;
  }
  // Set before fiber_finish because control passes back to switch_in there.
  s->finished = true;
  fiber_finish(s->fiber);
}

void Suspendable::release_fiber() {
  // Frees the stack and drops everything saved for it, so the object can start a fresh body later.
  fiber_destroy(fiber);
  fiber = nullptr;
  finished = false;
  --vm->live_coroutines;
  traps = 0;
  saved_frames.clear();
  saved_pcalls.clear();
  std::vector<Value> old;
  old.swap(stack);
  api_base = 0;
}

Value Suspendable::switch_in(VM* v, Value send, bool raise_send) {
  if (!fiber) {
    if (v->live_coroutines >= MAX_LIVE_COROUTINES) {
      // Dropped bodies caught in cycles may still hold stacks.
      collect_cycles(v);
      if (v->live_coroutines >= MAX_LIVE_COROUTINES)
        raise_msg(v, type == OT_THREAD ? "too many suspended threads" : "too many suspended generators");
    }
    fiber = fiber_create(&Suspendable::entry, this);
    if (!fiber) raise_msg(v, type == OT_THREAD ? "cannot start the thread" : "cannot start the generator");
    ++v->live_coroutines;
    finished = false;
  }
  // The body's error context: errors it raises reach the error handler when
  // the resumer's would, unless a try of the resumer or of the body is open.
  // A body being stopped unwinds in a context of its own that calls nothing.
  const ProtectedCall outer = v->pcalls.back();
  // A body being stopped runs in a context whose raise flag is false, so nothing it raises reaches
  // the handler.
  const int base_traps = kill ? 0 : outer.traps;
  v->pcalls.push_back(kill ? ProtectedCall{false, traps} : ProtectedCall{outer.raise, outer.traps + traps});
  const size_t pc_base = v->pcalls.size();
  v->pcalls.insert(v->pcalls.end(), saved_pcalls.begin(), saved_pcalls.end());
  saved_pcalls.clear();
  // The body's saved frames and error contexts are stacked above the resumer's while it runs.
  frames_base = v->frames.size();
  v->frames.insert(v->frames.end(), saved_frames.begin(), saved_frames.end());
  saved_frames.clear();
  // The body's API stack takes the VM's place while it runs, and the resumer's comes back
  // afterwards.
  std::swap(v->stack, stack);
  std::swap(v->api_base, api_base);
  resumer_body = v->running;
  v->running = this;
  // The body may change these flags; the resumer's values are restored when control returns.
  const bool in_handler = v->in_handler, in_debug_hook = v->in_debug_hook;
  transfer = std::move(send);
  throwing = raise_send;
  state = Running;

  // Returns when the body suspends or finishes.
  fiber_enter(fiber);

  v->in_handler = in_handler;
  v->in_debug_hook = in_debug_hook;
  v->running = resumer_body;
  std::swap(v->stack, stack);
  std::swap(v->api_base, api_base);
  if (!finished) {
    // A suspended body's frames and contexts are copied out before they are removed from the VM.
    saved_frames.assign(v->frames.begin() + (ptrdiff_t)frames_base, v->frames.end());
    saved_pcalls.assign(v->pcalls.begin() + (ptrdiff_t)pc_base, v->pcalls.end());
  }
  if (v->frames.size() > frames_base) v->frames.resize(frames_base);
  if (v->pcalls.size() > pc_base) v->pcalls.resize(pc_base);
  // Keeps the count of try blocks the body still has open. Example: entered with outer traps 1 and
  // the count at 2 when the body suspends leaves traps at 1, which the next switch_in adds back.
  int open = v->pcalls.back().traps - base_traps;
  traps = open > 0 ? open : 0;
  v->pcalls.pop_back();
  Value r = std::move(transfer);
  transfer = Value();
  if (!finished) {
    state = Suspended;
    return r;
  }
  // The body is over: its stack goes back to the pool now, so a finished
  // body that stays referenced holds no stack and no place among the live.
  release_fiber();
  // A thread becomes idle again and can be called afresh; a generator is dead for good.
  state = type == OT_THREAD ? Idle : Dead;
  if (failed) {
    failed = false;
    // An error the body ended with surfaces in the resumer as a script error.
    throw ScriptError{std::move(r)};
  }
  return r;
}

Value Suspendable::suspend(Value v) {
  transfer = std::move(v);
  const bool in_handler = vm->in_handler, in_debug_hook = vm->in_debug_hook;
  fiber_leave(fiber);
  vm->in_handler = in_handler;
  vm->in_debug_hook = in_debug_hook;
  // A stop request unwinds the body from here.
  if (kill) throw BodyKill{};
  Value in = std::move(transfer);
  transfer = Value();
  if (throwing) {
    // A value sent with raise_it is raised inside the body rather than returned to it.
    throwing = false;
    raise(vm, std::move(in));
  }
  return in;
}

void Suspendable::stop() {
  // A running body is on the stack that is executing, so it cannot be unwound from here.
  if (!fiber || state == Running) return;
  kill = true;
  try {
    switch_in(vm, Value(), false);
  } catch (...) {
    // An unwinding body ends without an error; nothing is left to report.
  }
  kill = false;
  if (fiber) release_fiber();
  state = Dead;
}

Generator::Generator(VM* v, Closure* c, Env* e, const Value& s)
    : Suspendable(v, OT_GENERATOR, Suspended), closure(c), env(e), self(s) {
  // The environment is counted because the generator's frame uses it on every resume.
  obj_addref(e);
  v->suspendables.push_back(this);
}

Generator::~Generator() {
  stop();  // the body unwinds while the environment it uses still exists
  if (env) obj_release(env);
}

void Generator::traverse(void (*f)(Obj*, void*), void* ctx) {
  if (closure.is_ref()) f(closure.o, ctx);
  if (env) f(env, ctx);
  if (self.is_ref()) f(self.o, ctx);
  Suspendable::traverse(f, ctx);
}

void Generator::clear() {
  if (state == Running) return;  // held by its resumer; never garbage
  stop();
  state = Dead;
  closure = Value();
  self = Value();
  if (env) {
    Env* e = env;
    env = nullptr;
    obj_release(e);
  }
}

Value Generator::run_body() {
  Frame f;
  f.closure = closure.as<Closure>();
  f.env = env;
  f.self = self;
  f.gen = this;
  f.line = f.closure->proto->line;
  // The frame's gen field lets yield find the generator that owns it.
  FrameGuard g(vm, &f);
  return run_closure_body(vm, f);
}

Value Generator::resume(VM* v) {
  if (state == Dead) raise_msg(v, "resuming dead generator");
  if (state == Running) raise_msg(v, "resuming active generator");
  if (v->frames.size() >= call_depth_limit(v)) raise_msg(v, "stack overflow");
  // Holds the generator so it survives being dropped while its body runs.
  Value hold(this);
  return switch_in(v, Value(), false);
}

void Generator::yield(Frame& f, Value v) {
  (void)f;
  suspend(std::move(v));
}

Thread::Thread(VM* v, const Value& fn) : Suspendable(v, OT_THREAD, Idle), func(fn) {
  v->suspendables.push_back(this);
}

Thread::~Thread() { stop(); }

void Thread::traverse(void (*f)(Obj*, void*), void* ctx) {
  if (func.is_ref()) f(func.o, ctx);
  for (auto& a : args)
    if (a.is_ref()) f(a.o, ctx);
  Suspendable::traverse(f, ctx);
}

void Thread::clear() {
  if (state == Running) return;
  stop();
  state = Dead;
  func = Value();
  std::vector<Value> old;
  old.swap(args);
}

Value Thread::run_body() {
  std::vector<Value> a;
  // The arguments are moved out so the body owns them and the thread keeps none.
  a.swap(args);
  return call(vm, func, vm->root, a.data(), a.size());
}

Value Thread::start(VM* v, std::vector<Value> a) {
  if (state != Idle) raise_msg(v, "cannot call a thread that is not idle");
  if (func.is_null()) raise_msg(v, "the thread has no function");
  // Starting a thread counts toward the call depth like a call does.
  if (v->frames.size() >= call_depth_limit(v)) raise_msg(v, "stack overflow");
  Value hold(this);
  args = std::move(a);
  return switch_in(v, Value(), false);
}

Value Thread::wakeup(VM* v, Value send, bool raise_it) {
  // Idle and dead threads cannot be woken; only a suspended one can.
  if (state == Idle || state == Dead) raise_msg(v, "cannot wakeup a idle thread");
  if (state == Running) raise_msg(v, "cannot wake up a running thread");
  if (v->frames.size() >= call_depth_limit(v)) raise_msg(v, "stack overflow");
  Value hold(this);
  return switch_in(v, std::move(send), raise_it);
}

}  // namespace sq
