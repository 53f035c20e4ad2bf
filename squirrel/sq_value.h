// Values and heap objects of the script VM. Reference counting frees objects
// as soon as the last reference goes; the cycle collector (sq_gc.cpp) frees
// cycles among container objects. Internal to the library.
#pragma once

#include "squirrel/squirrel.h"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sq {

struct VM;
struct Obj;
struct WeakRef;

// ---- objects ----

struct Obj {
  uint32_t rc = 0;
  SQObjectType type;
  bool tracked = false;     // in the VM's container list, seen by the collector
  int32_t gc_refs = 0;      // collector scratch
  Obj* gc_prev = nullptr;
  Obj* gc_next = nullptr;
  VM* vm;
  WeakRef* weak = nullptr;  // the one weak reference to this object, if any
  Obj(VM* v, SQObjectType t, bool track);
  virtual ~Obj();
  // Script objects come from the allocation function (sq_setallocator); a
  // refusal is std::bad_alloc, which calls turn into "out of memory".
  static void* operator new(size_t size);
  static void operator delete(void* p) noexcept;
  // Calls f on every strongly held object (collector traversal).
  virtual void traverse(void (*f)(Obj*, void*), void* ctx) { (void)f; (void)ctx; }
  // Drops every held reference (collector: breaks cycles).
  virtual void clear() {}
};

inline void obj_addref(Obj* o) { ++o->rc; }
void obj_release(Obj* o);

// ---- values ----

struct Value {
  SQObjectType t = OT_NULL;
  union {
    SQInteger i;
    SQFloat f;
    bool b;
    Obj* o;
    void* p;
  };
  Value() : i(0) {}
  static Value integer(SQInteger v) { Value r; r.t = OT_INTEGER; r.i = v; return r; }
  static Value number(SQFloat v) { Value r; r.t = OT_FLOAT; r.i = 0; r.f = v; return r; }
  static Value boolean(bool v) { Value r; r.t = OT_BOOL; r.i = 0; r.b = v; return r; }
  static Value userpointer(void* v) { Value r; r.t = OT_USERPOINTER; r.p = v; return r; }
  explicit Value(Obj* obj) : t(obj->type), o(obj) { obj_addref(obj); }
  bool is_ref() const { return (t & 0x08000000) != 0; }
  Value(const Value& v) : t(v.t), i(v.i) { if (is_ref()) obj_addref(o); }
  Value(Value&& v) noexcept : t(v.t), i(v.i) { v.t = OT_NULL; v.i = 0; }
  Value& operator=(const Value& v) {
    if (v.is_ref()) obj_addref(v.o);
    Value old(std::move(*this));
    t = v.t; i = v.i;
    return *this;
  }
  Value& operator=(Value&& v) noexcept {
    if (this != &v) {
      Value old(std::move(*this));
      t = v.t; i = v.i; v.t = OT_NULL; v.i = 0;
    }
    return *this;
  }
  ~Value() { if (is_ref()) obj_release(o); }
  bool is_null() const { return t == OT_NULL; }
  bool is_number() const { return t == OT_INTEGER || t == OT_FLOAT; }
  SQFloat as_float() const { return t == OT_INTEGER ? (SQFloat)i : f; }
  template <class T> T* as() const { return static_cast<T*>(o); }
};

bool truthy(const Value& v);
bool raw_equal(const Value& a, const Value& b);
size_t hash_value(const Value& v);
SQInteger float_to_int(double f);

struct ValueHash { size_t operator()(const Value& v) const { return hash_value(v); } };
struct ValueEq { bool operator()(const Value& a, const Value& b) const { return raw_equal(a, b); } };

// ---- object kinds ----

struct String : Obj {
  size_t hash;
  std::string s;
  String(VM* v, std::string_view text);
};

struct WeakRef : Obj {
  Obj* target;  // not counted; cleared when the target dies
  WeakRef(VM* v, Obj* t);
  ~WeakRef() override;
};

// Hash table with chained scatter: a power-of-two array of nodes, each key in
// its main position (hash & mask) or, on a collision, in a free node taken
// from the top of the array and linked from its main position. Iteration
// visits the nodes in array order, so the order of keys depends on their
// hashes and the insertion history, as scripts written for this language
// expect. A deleted node stays linked (its chain still passes through it)
// until the next rehash; a key whose main position it is may reuse it.
struct Table : Obj {
  struct Entry {
    Value key, val;
    bool live = false;  // holds a key
    bool used = false;  // held a key since the last rehash (not free)
    int32_t next = -1;  // next node of the chain
  };
  std::vector<Entry> entries;  // the nodes; size a power of two
  size_t live_count = 0;
  size_t first_free = 0;       // nodes at or above it are never free
  Value delegate;  // table or null
  explicit Table(VM* v, size_t size_hint = 0);
  Value* find(const Value& key);
  void set(const Value& key, const Value& val);
  bool remove(const Value& key);
  void reserve(size_t n);
  void clear_all();
  void traverse(void (*f)(Obj*, void*), void* ctx) override;
  void clear() override;

 private:
  int32_t find_node(const Value& key) const;
  size_t main_position(const Value& key) const { return hash_value(key) & (entries.size() - 1); }
  void resize(size_t n);
  void rehash();
};

struct Array : Obj {
  std::vector<Value> items;
  explicit Array(VM* v);
  void traverse(void (*f)(Obj*, void*), void* ctx) override;
  void clear() override;
};

struct FuncProto;
struct Class;

// Variables of one function activation that inner functions can reach; an
// activation's locals live here so closures made inside it share them.
struct Env : Obj {
  static constexpr uint32_t kInlineSlots = 4;
  Value* slots;  // inline_slots for small activations, else its own array
  uint32_t count;
  Value inline_slots[kInlineSlots];
  Env* parent;  // counted; the defining activation of the running closure
  Env(VM* v, uint32_t n, Env* parent);
  ~Env() override;
  void traverse(void (*f)(Obj*, void*), void* ctx) override;
  void clear() override;
};

// A local variable that inner functions reach: each execution of its
// declaration makes a new box, so closures made in a loop keep their own.
struct Box : Obj {
  Value v;
  Box(VM* vm, Value init) : Obj(vm, OT_OUTER, true), v(std::move(init)) {}
  void traverse(void (*f)(Obj*, void*), void* ctx) override {
    if (v.is_ref()) f(v.o, ctx);
  }
  void clear() override { v = Value(); }
};

// The variable stored in an activation slot (through its box if it has one).
inline Value& slot_var(Value& s) { return s.t == OT_OUTER ? static_cast<Box*>(s.o)->v : s; }

struct Closure : Obj {
  FuncProto* proto;      // shared, owned by the compile unit (kept alive by unit_ref)
  Obj* unit_ref;         // counted
  Env* env;              // counted, may be null
  Value bound_this;      // bindenv target or null
  Value root;            // root table at creation
  Class* owner = nullptr;  // class the method was added to (for base); counted
  std::vector<Value> defaults;
  std::vector<Value> upvals;  // boxes of the outer variables it uses
  Closure(VM* v, FuncProto* p, Obj* unit, Env* e);
  ~Closure() override;
  void traverse(void (*f)(Obj*, void*), void* ctx) override;
  void clear() override;
};

// Built-in functions of the library take their arguments directly.
typedef Value (*Builtin)(VM* vm, const Value& self, const Value* args, size_t nargs);

struct NativeClosure : Obj {
  SQFUNCTION fn;
  Builtin builtin = nullptr;
  std::vector<Value> outers;
  std::string name;
  SQInteger nparamscheck = 0;
  std::string typemask;
  Value bound_this;
  NativeClosure(VM* v, SQFUNCTION f);
  void traverse(void (*f)(Obj*, void*), void* ctx) override;
  void clear() override;
};

struct Class : Obj {
  struct Member { Value key, val; bool is_field; bool is_static; Value attrs; };
  Class* base = nullptr;  // counted
  std::vector<Member> members;
  std::unordered_map<Value, size_t, ValueHash, ValueEq> index;
  std::vector<size_t> iteration_order;  // member indexes in the order foreach visits them
  std::vector<Value> field_defaults;  // per instance field, by member.field_index
  std::vector<size_t> field_member;   // member index of each field
  std::unordered_map<size_t, size_t> field_of_member;
  Value attributes;
  bool locked = false;  // instances exist: no new members
  Value ctor;
  SQUserPointer typetag = nullptr;  // the host's tag (sq_settypetag); not inherited
  SQRELEASEHOOK hook = nullptr;     // given to each new instance; inherited
  size_t udsize = 0;                // bytes of host memory each new instance gets; inherited
  Class(VM* v, Class* b);
  ~Class() override;
  const Member* find(const Value& key) const;
  // The attributes of the member `key`, or of the class itself for a null
  // key; null when there is no such member.
  Value* attributes_of(const Value& key);
  void traverse(void (*f)(Obj*, void*), void* ctx) override;
  void clear() override;
};

struct Instance : Obj {
  Class* cls;  // counted
  std::vector<Value> fields;
  SQUserPointer up = nullptr;
  SQRELEASEHOOK hook = nullptr;  // called once with up when the instance goes
  void* block = nullptr;         // the class's udsize bytes, owned; up points here
  size_t block_size = 0;
  Instance(VM* v, Class* c);
  ~Instance() override;
  void run_hook();
  void traverse(void (*f)(Obj*, void*), void* ctx) override;
  void clear() override;
};

// A block of memory made for the host (sq_newuserdata), with its type tag,
// the hook that runs once when it goes, and a delegate for lookups.
struct UserData : Obj {
  void* data;
  size_t size;
  SQUserPointer typetag = nullptr;
  SQRELEASEHOOK hook = nullptr;
  Value delegate;  // table or null
  UserData(VM* v, void* block, size_t n) : Obj(v, OT_USERDATA, true), data(block), size(n) {}
  ~UserData() override;
  void run_hook();
  void traverse(void (*f)(Obj*, void*), void* ctx) override {
    if (delegate.is_ref()) f(delegate.o, ctx);
  }
  void clear() override { delegate = Value(); }
};

// Runs the release hooks of every object still alive: the VM is closing and
// hooks must run exactly once. Objects the host still holds stay allocated.
void run_remaining_hooks(VM* vm);

struct Generator;

}  // namespace sq
