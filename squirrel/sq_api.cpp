// The C interface: the value stack shared with native functions, and the
// sq_* entry points. No script error escapes as a C++ exception: each entry
// point reports it as SQ_ERROR with the error kept for sq_getlasterror.
#include "squirrel/sq_vm.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace sq {

// sq_call records the native stack position through this when no frame is active yet.
void set_stack_base_here(char* p);
bool stack_base_set();

// Positive indices count up from api_base (1 is the first value above it); negative ones count
// down from the top (-1 is the top). With api_base 4 and 7 values, 1 and -3 both name slot 4,
// while 4 and -4 are out of range. Zero or out-of-range indices yield a thread_local null that is
// reset on every call, so writes through it are lost. The reference stops being valid when the
// stack vector reallocates.
Value& stack_at(VM* vm, SQInteger idx) {
  size_t n = vm->stack.size();
  if (idx > 0) {
    size_t at = vm->api_base + (size_t)idx - 1;
    if (at < n) return vm->stack[at];
  } else if (idx < 0) {
    // Computed as -(idx + 1) + 1 so that negating the most negative SQInteger cannot overflow; -1
    // gives back = 1.
    size_t back = (size_t)(-(idx + 1)) + 1;
    if (back <= n - vm->api_base) return vm->stack[n - back];
  }
  static thread_local Value invalid;
  invalid = Value();
  return invalid;
}

// Applies the same index rules as stack_at but only answers whether the slot exists; 0 is never
// valid.
static bool valid_index(VM* vm, SQInteger idx) {
  size_t n = vm->stack.size() - vm->api_base;
  if (idx > 0) return (size_t)idx <= n;
  if (idx < 0) return (size_t)(-(idx + 1)) + 1 <= n;
  return false;
}

namespace {
// Runs an internal operation for the C interface: errors it raises go to
// last_error and never reach the error handler.
template <class F>
SQRESULT guarded(VM* vm, F&& f) {
  // The pushed entry's false flag marks this as a call made from the C interface. It is popped on
  // every exit path, including the rethrow.
  vm->pcalls.push_back(ProtectedCall{false, 0});
  try {
    f();
  } catch (ScriptError& e) {
    vm->pcalls.pop_back();
    vm->last_error = std::move(e.value);
    return SQ_ERROR;
  } catch (const std::bad_alloc&) {
    vm->pcalls.pop_back();
    // Running out of memory is reported with the VM's stored out-of-memory value, which takes no
    // new allocation.
    vm->last_error = vm->s_out_of_memory;
    return SQ_ERROR;
  } catch (...) {
    vm->pcalls.pop_back();
    // Exceptions that are neither script errors nor allocation failures pass through unchanged
    // after the entry is popped.
    throw;
  }
  vm->pcalls.pop_back();
  return SQ_OK;
}

// Scope guard for one native call. It pushes the frame and moves api_base to the call's base; on
// exit, by return or exception, it pops the frame, restores the caller's api_base and cuts the
// stack back to its size at entry. The frame pointer must stay valid for the guard's lifetime.
struct FrameGuard {
  VM* vm;
  size_t saved_base;
  size_t stack_size;
  FrameGuard(VM* v, Frame* f, size_t base) : vm(v), saved_base(v->api_base), stack_size(base) {
    vm->frames.push_back(f);
    vm->api_base = base;
  }
  ~FrameGuard() {
    vm->frames.pop_back();
    vm->api_base = saved_base;
    if (vm->stack.size() > stack_size) vm->stack.resize(stack_size);
  }
};

// Gives each object type one bit of the typemask space. Bit 13 has no type here, and an unknown
// type gives 0, which no mask accepts, not even '.'.
uint32_t type_bit(SQObjectType t) {
  switch (t) {
    case OT_NULL: return 1u << 0;
    case OT_INTEGER: return 1u << 1;
    case OT_FLOAT: return 1u << 2;
    case OT_BOOL: return 1u << 3;
    case OT_STRING: return 1u << 4;
    case OT_TABLE: return 1u << 5;
    case OT_ARRAY: return 1u << 6;
    case OT_USERDATA: return 1u << 7;
    case OT_CLOSURE: return 1u << 8;
    case OT_NATIVECLOSURE: return 1u << 9;
    case OT_GENERATOR: return 1u << 10;
    case OT_USERPOINTER: return 1u << 11;
    case OT_THREAD: return 1u << 12;
    case OT_CLASS: return 1u << 14;
    case OT_INSTANCE: return 1u << 15;
    case OT_WEAKREF: return 1u << 16;
    default: return 0;
  }
}

// Gives the bits one typemask character accepts: 'n' allows integer or float, 'c' either kind of
// closure, '.' anything. An unknown character gives 0, so that parameter accepts nothing.
uint32_t mask_bits(char c) {
  switch (c) {
    case 'o': return 1u << 0;
    case 'i': return 1u << 1;
    case 'f': return 1u << 2;
    case 'n': return (1u << 1) | (1u << 2);
    case 'b': return 1u << 3;
    case 's': return 1u << 4;
    case 't': return 1u << 5;
    case 'a': return 1u << 6;
    case 'u': return 1u << 7;
    case 'c': return (1u << 8) | (1u << 9);
    case 'g': return 1u << 10;
    case 'p': return 1u << 11;
    case 'v': return 1u << 12;
    case 'y': return 1u << 14;
    case 'x': return 1u << 15;
    case 'r': return 1u << 16;
    case '.': return 0xFFFFFFFFu;
    default: return 0;
  }
}
}  // namespace

// Produces one entry per parameter, with '|' joining alternatives. "s|ni" gives two entries: 0x10
// | 0x06 = 0x16, then 0x02. A '|' at the end adds nothing.
std::vector<uint32_t> typemask_bits(const std::string& m) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < m.size();) {
    uint32_t bits = mask_bits(m[i++]);
    while (i < m.size() && m[i] == '|') {
      ++i;
      if (i < m.size()) bits |= mask_bits(m[i++]);
    }
    out.push_back(bits);
  }
  return out;
}

Value call_native(VM* vm, NativeClosure* nc, const Value& self, const Value* args, size_t nargs) {
  size_t total = nargs + 1;
  // Counts include self. A positive nparamscheck demands exactly that many, a negative one at
  // least its magnitude (-2 means self plus one or more), and 0 skips the check.
  if (nc->nparamscheck > 0 && total != (size_t)nc->nparamscheck) raise_msg(vm, "wrong number of parameters");
  if (nc->nparamscheck < 0 && total < (size_t)(-nc->nparamscheck)) raise_msg(vm, "wrong number of parameters");
  if (!nc->typemask.empty()) {
    size_t pi = 0;
    const std::string& m = nc->typemask;
    // The mask is checked position by position, with entry 0 applying to self. Parameters beyond
    // the mask go unchecked, and mask entries beyond the parameters are ignored.
    for (size_t i = 0; i < m.size() && pi < total; ++pi) {
      uint32_t bits = mask_bits(m[i++]);
      while (i < m.size() && m[i] == '|') {
        ++i;
        if (i < m.size()) bits |= mask_bits(m[i++]);
      }
      const Value& a = pi == 0 ? self : args[pi - 1];
      if (!(bits & type_bit(a.t))) {
        // Indexed by bit number, so the message names every type the mask allowed; a 'c' entry
        // lists "function" twice.
        static const char* const kBitNames[] = {"null", "integer", "float", "bool", "string", "table",
                                                "array", "userdata", "function", "function", "generator",
                                                "userpointer", "thread", "funcproto", "class", "instance",
                                                "weakref"};
        std::string expected;
        for (size_t b = 0; b < sizeof kBitNames / sizeof kBitNames[0]; ++b) {
          if (!(bits & (1u << b))) continue;
          if (!expected.empty()) expected += '|';
          expected += kBitNames[b];
        }
        raise_msg(vm, "parameter %d has an invalid type '%s' ; expected: '%s'", (int)pi, type_name(a.t),
                  expected.c_str());
      }
    }
  }
  size_t base = vm->stack.size();
  // Built-in natives take their arguments as an array. Their frame has the current top as base, so
  // API calls made inside them see an empty stack of their own.
  if (nc->builtin) {
    Frame bf;
    bf.native = nc;
    bf.line = -1;
    FrameGuard g(vm, &bf, base);
    return nc->builtin(vm, self, args, nargs);
  }
  // A C function finds self at index 1, then its parameters, then the closure's free variables.
  // For example, 2 arguments and 1 free variable give a top of 4.
  vm->stack.push_back(self);
  for (size_t i = 0; i < nargs; ++i) vm->stack.push_back(args[i]);
  for (auto& o : nc->outers) vm->stack.push_back(o);
  Frame f;
  f.native = nc;
  f.stack_base = base;
  f.line = -1;
  SQInteger r;
  Value result;
  {
    FrameGuard g(vm, &f, base);
    r = nc->fn(static_cast<SQVM*>(vm));
    // Only the top value is taken as the result, whatever positive count was returned. It must be
    // read inside this block, because the guard's destructor truncates the stack back to base.
    if (r > 0 && vm->stack.size() > base) result = vm->stack.back();
  }
  // A negative return raises whatever the native left in last_error, for example through
  // sq_throwerror, after its frame is gone.
  if (r < 0) raise(vm, vm->last_error);
  return result;
}

}  // namespace sq

using namespace sq;

static VM* V(HSQUIRRELVM v) { return static_cast<VM*>(v); }
// Reference types are told apart by one flag bit in the type code.
static bool type_is_ref(SQObjectType t) { return (t & 0x08000000) != 0; }

// Builds a stack value from a host handle. The raw union is copied first, then a float is re-read
// through fFloat since Value stores it separately. A reference type holding a null pointer becomes
// null; any other gets an extra reference through obj_addref.
static Value from_object(const HSQOBJECT& o) {
  Value r;
  r.t = o._type;
  std::memcpy(&r.i, &o._unVal, sizeof(SQObjectValue));
  if (r.t == OT_FLOAT) {
    r.i = 0;
    r.f = o._unVal.fFloat;
  }
  if (r.is_ref()) {
    if (!o._unVal.pRefCounted) return Value();
    obj_addref(r.o);
  }
  return r;
}

// Takes no reference of its own: the handle's count rises only if the host calls sq_addref.
// Unlisted types store the object pointer.
static HSQOBJECT to_object(const Value& v) {
  HSQOBJECT o;
  o._type = v.t;
  std::memset(&o._unVal, 0, sizeof o._unVal);
  switch (v.t) {
    case OT_INTEGER: o._unVal.nInteger = v.i; break;
    case OT_FLOAT: o._unVal.fFloat = v.f; break;
    case OT_BOOL: o._unVal.nBool = v.b ? 1 : 0; break;
    case OT_NULL: break;
    default: o._unVal.pRefCounted = v.p; break;
  }
  return o;
}

// ---- VM ----

HSQUIRRELVM sq_open(SQInteger initialstacksize) {
  SQVM* v = new SQVM();
  // Sizes of 1 up to (1 << 20) - 1 are reserved ahead; anything else is ignored.
  if (initialstacksize > 0 && initialstacksize < (1 << 20)) v->stack.reserve((size_t)initialstacksize);
  // The default delegates are set up before the base library is registered.
  init_default_delegates(v);
  register_base_lib(v);
  return v;
}

// A null handle is ignored.
void sq_close(HSQUIRRELVM hv) {
  if (!hv) return;
  VM* vm = V(hv);
  vm->closing = true;
  // Suspended bodies unwind first, while everything they use still exists.
  // Stopping one may free others, which then leave the list themselves.
  while (!vm->suspendables.empty()) {
    // Each entry is taken off the list before it is stopped, so entries that leave the list during
    // another's stop are never revisited. The temporary reference keeps the object alive through
    // its own stop.
    Suspendable* s = vm->suspendables.back();
    vm->suspendables.pop_back();
    s->registered = false;
    obj_addref(s);
    s->stop();
    obj_release(s);
  }
  // The stack and every value the VM holds directly are dropped before free_all and the remaining
  // release hooks run.
  vm->stack.clear();
  for (Value* p : {&vm->root, &vm->registry, &vm->consts, &vm->table_delegate, &vm->array_delegate,
                   &vm->string_delegate, &vm->number_delegate, &vm->closure_delegate,
                   &vm->generator_delegate, &vm->class_delegate, &vm->instance_delegate,
                   &vm->weakref_delegate, &vm->thread_delegate, &vm->blob_class, &vm->error_handler,
                   &vm->last_error, &vm->debug_hook, &vm->s_out_of_memory})
    *p = Value();
  free_all(vm);
  run_remaining_hooks(vm);
  // What the host still holds outlives the VM; it must not point back at it.
  Obj* head = &vm->gc_head;
  // Walks the circular tracking list from its head, unlinking each object and clearing tracked
  // until the head points to itself.
  while (head->gc_next != head) {
    Obj* o = head->gc_next;
    head->gc_next = o->gc_next;
    o->tracked = false;
  }
  head->gc_prev = head;
  delete static_cast<SQVM*>(hv);
}

void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p) { V(v)->foreign = p; }
SQUserPointer sq_getforeignptr(HSQUIRRELVM v) { return V(v)->foreign; }
void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc) {
  V(v)->print_fn = printfunc;
  V(v)->err_fn = errfunc;
}
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v) { return V(v)->print_fn; }
SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v) { return V(v)->err_fn; }
// An empty stack above api_base leaves everything unchanged. Otherwise the top is popped in all
// cases but kept only if it is a closure, a native closure or null.
void sq_seterrorhandler(HSQUIRRELVM v) {
  VM* vm = V(v);
  if (vm->stack.size() <= vm->api_base) return;
  Value h = vm->stack.back();
  vm->stack.pop_back();
  if (h.t == OT_CLOSURE || h.t == OT_NATIVECLOSURE || h.t == OT_NULL) vm->error_handler = h;
}
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f) { V(v)->compiler_error_fn = f; }
void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable) {
  V(v)->notify_all_exceptions = enable != 0;
}
void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable) { V(v)->debug_info = enable != 0; }
// Unlike sq_seterrorhandler, a value of the wrong type stays on the stack and the call fails.
SQRESULT sq_setdebughook(HSQUIRRELVM v) {
  VM* vm = V(v);
  if (vm->stack.size() <= vm->api_base) return SQ_ERROR;
  Value h = vm->stack.back();
  if (h.t != OT_CLOSURE && h.t != OT_NATIVECLOSURE && h.t != OT_NULL) return SQ_ERROR;
  vm->stack.pop_back();
  set_debug_hook(vm, h, nullptr);
  return SQ_OK;
}
// Installing a native hook clears any script hook.
void sq_setnativedebughook(HSQUIRRELVM v, SQDEBUGHOOK hook) {
  set_debug_hook(V(v), Value(), hook);
}
SQInteger sq_getversion() { return 300; }

// ---- compiler ----

SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar* s, SQInteger size, const SQChar* sourcename,
                          SQBool raiseerror) {
  VM* vm = V(v);
  // A null buffer or negative size compiles empty text.
  if (!s || size < 0) size = 0;
  std::string name = sourcename ? sourcename : "unnamed";
  Value closure;
  CompileError err;
  bool ok = false;
  // Errors raised while compiling land in last_error through guarded; syntax errors instead come
  // back as ok == false with details in err.
  SQRESULT r = guarded(vm, [&] { ok = compile(vm, std::string_view(s ? s : "", (size_t)size), name, closure, err); });
  if (SQ_FAILED(r)) return r;
  if (!ok) {
    // The compiler error callback runs only when raiseerror is set, but last_error receives the
    // message either way.
    if (raiseerror && vm->compiler_error_fn)
      vm->compiler_error_fn(v, err.message.c_str(), name.c_str(), err.line, err.col);
    vm->last_error = new_string(vm, err.message);
    return SQ_ERROR;
  }
  vm->stack.push_back(closure);
  return SQ_OK;
}

// ---- stack ----

void sq_push(HSQUIRRELVM v, SQInteger idx) {
  // Copied first: pushing may reallocate the stack and invalidate the reference stack_at returns.
  // An invalid index pushes null.
  Value x = stack_at(V(v), idx);
  V(v)->stack.push_back(x);
}
// Negative counts are ignored, and counts are clamped to the values above api_base; popping 5 with
// 3 there pops 3.
void sq_pop(HSQUIRRELVM v, SQInteger n) {
  VM* vm = V(v);
  size_t avail = vm->stack.size() - vm->api_base;
  if (n < 0) return;
  if ((size_t)n > avail) n = (SQInteger)avail;
  vm->stack.resize(vm->stack.size() - (size_t)n);
}
void sq_poptop(HSQUIRRELVM v) { sq_pop(v, 1); }
// Invalid indices change nothing; -1 removes the top.
void sq_remove(HSQUIRRELVM v, SQInteger idx) {
  VM* vm = V(v);
  if (!valid_index(vm, idx)) return;
  size_t at = idx > 0 ? vm->api_base + (size_t)idx - 1 : vm->stack.size() - (size_t)(-idx);
  vm->stack.erase(vm->stack.begin() + (ptrdiff_t)at);
}
SQInteger sq_gettop(HSQUIRRELVM v) { return (SQInteger)(V(v)->stack.size() - V(v)->api_base); }
// Grows with nulls or shrinks relative to api_base. Negative tops and tops above 1 << 24 are
// ignored.
void sq_settop(HSQUIRRELVM v, SQInteger newtop) {
  VM* vm = V(v);
  if (newtop < 0 || newtop > (1 << 24)) return;
  vm->stack.resize(vm->api_base + (size_t)newtop);
}
SQRESULT sq_reservestack(HSQUIRRELVM, SQInteger) { return SQ_OK; }
// Compares the second value from the top with the top one, popping neither. If compare raises, r
// stays 0 and the error sits in last_error.
SQInteger sq_cmp(HSQUIRRELVM v) {
  VM* vm = V(v);
  int r = 0;
  Value a = stack_at(vm, -2), b = stack_at(vm, -1);
  guarded(vm, [&] { r = compare(vm, a, b); });
  return r;
}

// ---- values ----

void sq_pushnull(HSQUIRRELVM v) { V(v)->stack.emplace_back(); }
void sq_pushstring(HSQUIRRELVM v, const SQChar* s, SQInteger len) {
  VM* vm = V(v);
  // A null pointer pushes null; a negative length measures the text with strlen.
  if (!s) { vm->stack.emplace_back(); return; }
  size_t n = len < 0 ? std::strlen(s) : (size_t)len;
  vm->stack.push_back(Value(new String(vm, std::string_view(s, n))));
}
void sq_pushinteger(HSQUIRRELVM v, SQInteger n) { V(v)->stack.push_back(Value::integer(n)); }
void sq_pushfloat(HSQUIRRELVM v, SQFloat f) { V(v)->stack.push_back(Value::number(f)); }
void sq_pushbool(HSQUIRRELVM v, SQBool b) { V(v)->stack.push_back(Value::boolean(b != 0)); }
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p) { V(v)->stack.push_back(Value::userpointer(p)); }
void sq_newtable(HSQUIRRELVM v) { V(v)->stack.push_back(new_table(V(v))); }
void sq_newarray(HSQUIRRELVM v, SQInteger size) {
  VM* vm = V(v);
  if (size < 0) size = 0;
  Value a;
  // If building the array fails, an empty array is pushed instead, so the stack always grows by
  // one.
  if (SQ_FAILED(guarded(vm, [&] { a = new_array(vm, (size_t)size); }))) a = new_array(vm, 0);
  vm->stack.push_back(a);
}
// The top nfreevars values become the closure's free variables in stack order and are replaced by
// the closure. With a, b, c on top and 2 requested, the free variables are b then c. The count is
// clamped to 0 and to the values above api_base.
void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQInteger nfreevars) {
  VM* vm = V(v);
  Value c(new NativeClosure(vm, func));
  size_t avail = vm->stack.size() - vm->api_base;
  if (nfreevars < 0) nfreevars = 0;
  if ((size_t)nfreevars > avail) nfreevars = (SQInteger)avail;
  size_t first = vm->stack.size() - (size_t)nfreevars;
  for (size_t i = first; i < vm->stack.size(); ++i) c.as<NativeClosure>()->outers.push_back(vm->stack[i]);
  vm->stack.resize(first);
  vm->stack.push_back(c);
}
// Applies to the value on top; a null typemask clears the mask.
SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask) {
  Value& c = stack_at(V(v), -1);
  if (c.t != OT_NATIVECLOSURE) return SQ_ERROR;
  c.as<NativeClosure>()->nparamscheck = nparamscheck;
  c.as<NativeClosure>()->typemask = typemask ? typemask : "";
  return SQ_OK;
}
SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar* name) {
  Value& c = stack_at(V(v), idx);
  if (c.t != OT_NATIVECLOSURE) return SQ_ERROR;
  c.as<NativeClosure>()->name = name ? name : "";
  return SQ_OK;
}
// An invalid index reads as the null value stack_at returns.
SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx) { return stack_at(V(v), idx).t; }
SQRESULT sq_typeof(HSQUIRRELVM v, SQInteger idx) {
  VM* vm = V(v);
  Value x = stack_at(vm, idx);
  std::string n;
  SQRESULT r = guarded(vm, [&] { n = type_name_of(vm, x); });
  if (SQ_FAILED(r)) return r;
  vm->stack.push_back(new_string(vm, n));
  return SQ_OK;
}
// Tables report live_count. Types without a size return SQ_ERROR in place of a size.
SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx) {
  const Value& x = stack_at(V(v), idx);
  switch (x.t) {
    case OT_STRING: return (SQInteger)x.as<String>()->s.size();
    case OT_ARRAY: return (SQInteger)x.as<Array>()->items.size();
    case OT_TABLE: return (SQInteger)x.as<Table>()->live_count;
    default: return SQ_ERROR;
  }
}
SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx) {
  VM* vm = V(v);
  Value x = stack_at(vm, idx);
  std::string s;
  SQRESULT r = guarded(vm, [&] { s = to_display(vm, x); });
  if (SQ_FAILED(r)) return r;
  vm->stack.push_back(new_string(vm, s));
  return SQ_OK;
}
void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool* b) { *b = truthy(stack_at(V(v), idx)) ? 1 : 0; }
// The pointer refers to the String object's own buffer and is valid only while that string stays
// alive.
SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar** c) {
  const Value& x = stack_at(V(v), idx);
  if (x.t != OT_STRING) return SQ_ERROR;
  *c = x.as<String>()->s.c_str();
  return SQ_OK;
}
// Floats convert through float_to_int and booleans give 0 or 1; sq_getfloat below does not accept
// booleans.
SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger* i) {
  const Value& x = stack_at(V(v), idx);
  if (x.t == OT_INTEGER) { *i = x.i; return SQ_OK; }
  if (x.t == OT_FLOAT) { *i = float_to_int(x.f); return SQ_OK; }
  if (x.t == OT_BOOL) { *i = x.b ? 1 : 0; return SQ_OK; }
  return SQ_ERROR;
}
SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat* f) {
  const Value& x = stack_at(V(v), idx);
  if (x.t == OT_FLOAT) { *f = x.f; return SQ_OK; }
  if (x.t == OT_INTEGER) { *f = (SQFloat)x.i; return SQ_OK; }
  return SQ_ERROR;
}
SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool* b) {
  const Value& x = stack_at(V(v), idx);
  if (x.t != OT_BOOL) return SQ_ERROR;
  *b = x.b ? 1 : 0;
  return SQ_OK;
}
SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p) {
  const Value& x = stack_at(V(v), idx);
  if (x.t != OT_USERPOINTER) return SQ_ERROR;
  *p = x.p;
  return SQ_OK;
}
// A script closure's count includes the implicit this (+1). A native closure reports nparamscheck
// as set, which may be 0 or negative.
SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQInteger* nparams, SQInteger* nfreevars) {
  const Value& x = stack_at(V(v), idx);
  if (x.t == OT_CLOSURE) {
    *nparams = (SQInteger)x.as<Closure>()->proto->nparams + 1;
    *nfreevars = (SQInteger)x.as<Closure>()->upvals.size();
    return SQ_OK;
  }
  if (x.t == OT_NATIVECLOSURE) {
    *nparams = x.as<NativeClosure>()->nparamscheck;
    *nfreevars = (SQInteger)x.as<NativeClosure>()->outers.size();
    return SQ_OK;
  }
  return SQ_ERROR;
}

// ---- objects ----

void sq_pushroottable(HSQUIRRELVM v) { V(v)->stack.push_back(V(v)->root); }
void sq_pushregistrytable(HSQUIRRELVM v) { V(v)->stack.push_back(V(v)->registry); }
void sq_pushconsttable(HSQUIRRELVM v) { V(v)->stack.push_back(V(v)->consts); }
// Accepts only a table or null; the value is popped only when accepted.
SQRESULT sq_setroottable(HSQUIRRELVM v) {
  VM* vm = V(v);
  Value t = stack_at(vm, -1);
  if (t.t != OT_TABLE && t.t != OT_NULL) return SQ_ERROR;
  vm->root = t;
  sq_pop(v, 1);
  return SQ_OK;
}

// Pops `n` values (key and value, or key) after reading the target at idx.
static bool take_top(VM* vm, size_t n, Value* out) {
  // With fewer than n values above api_base nothing is popped. Otherwise out[0] receives the
  // deepest of the n, so a key pushed before its value lands in out[0].
  if (vm->stack.size() - vm->api_base < n) return false;
  for (size_t i = 0; i < n; ++i) out[i] = vm->stack[vm->stack.size() - n + i];
  vm->stack.resize(vm->stack.size() - n);
  return true;
}

SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
  VM* vm = V(v);
  // The target is copied before the pops, so a negative idx counts from the stack as it was: with
  // key and value on top, -3 names the value beneath them.
  Value target = stack_at(vm, idx);
  Value kv[2];
  if (!take_top(vm, 2, kv)) return SQ_ERROR;
  // The key and value are already popped when a wrong target type is reported.
  if (target.t != OT_TABLE && target.t != OT_CLASS) {
    vm->last_error = new_string(vm, "the object is not a table or a class");
    return SQ_ERROR;
  }
  return guarded(vm, [&] { new_slot(vm, target, kv[0], kv[1], bstatic != 0); });
}
SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  VM* vm = V(v);
  Value target = stack_at(vm, idx);
  Value k;
  if (!take_top(vm, 1, &k)) return SQ_ERROR;
  Value old;
  SQRESULT r = guarded(vm, [&] { old = delete_slot(vm, target, k); });
  // The removed value is pushed only on success and only when asked for.
  if (SQ_SUCCEEDED(r) && pushval) vm->stack.push_back(old);
  return r;
}
SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx) {
  VM* vm = V(v);
  Value target = stack_at(vm, idx);
  Value kv[2];
  if (!take_top(vm, 2, kv)) return SQ_ERROR;
  return guarded(vm, [&] { set(vm, target, kv[0], kv[1]); });
}
SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx) {
  VM* vm = V(v);
  Value target = stack_at(vm, idx);
  Value kv[2];
  if (!take_top(vm, 2, kv)) return SQ_ERROR;
  return guarded(vm, [&] {
    // Class members go through new_slot; other targets get a set with the raw flag.
    if (target.t == OT_CLASS) new_slot(vm, target, kv[0], kv[1]);
    else set(vm, target, kv[0], kv[1], true);
  });
}
static SQRESULT get_impl(HSQUIRRELVM v, SQInteger idx, bool raw) {
  VM* vm = V(v);
  Value target = stack_at(vm, idx);
  Value k;
  if (!take_top(vm, 1, &k)) return SQ_ERROR;
  Value out;
  SQRESULT r = guarded(vm, [&] {
    if (raw) {
      // The raw path raises its own missing-index error; the other path relies on get_or_raise.
      // Either way the key is already popped, and nothing is pushed on failure.
      if (!get(vm, target, k, out, true)) raise_msg(vm, "the index '%s' does not exist", to_display(vm, k).c_str());
    } else {
      out = get_or_raise(vm, target, k);
    }
  });
  if (SQ_SUCCEEDED(r)) vm->stack.push_back(out);
  return r;
}
SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx) { return get_impl(v, idx, false); }
SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx) { return get_impl(v, idx, true); }
SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx) {
  VM* vm = V(v);
  Value target = stack_at(vm, idx);
  Value x;
  if (!take_top(vm, 1, &x)) return SQ_ERROR;
  // The value is popped even when the target is not an array.
  if (target.t != OT_ARRAY) return SQ_ERROR;
  target.as<Array>()->items.push_back(x);
  return SQ_OK;
}
// Expects the iterator on top. At the end, or on an error, it returns SQ_ERROR and pushes nothing.
// Otherwise it updates the iterator in place and pushes key then value, so a loop pops two per
// step.
SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx) {
  VM* vm = V(v);
  Value target = stack_at(vm, idx);
  Value& it = stack_at(vm, -1);
  Value pos = it, k, val;
  bool more = false;
  SQRESULT r = guarded(vm, [&] { more = next_pair(vm, target, pos, k, val); });
  if (SQ_FAILED(r) || !more) return SQ_ERROR;
  // stack_at is called again instead of writing through `it`, since the guarded call may have
  // reallocated the stack.
  stack_at(vm, -1) = pos;
  vm->stack.push_back(k);
  vm->stack.push_back(val);
  return SQ_OK;
}
SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx) {
  VM* vm = V(v);
  Value x = stack_at(vm, idx), out;
  SQRESULT r = guarded(vm, [&] { out = clone_value(vm, x); });
  if (SQ_SUCCEEDED(r)) vm->stack.push_back(out);
  return r;
}
SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx) {
  VM* vm = V(v);
  Value target = stack_at(vm, idx);
  Value d;
  if (!take_top(vm, 1, &d)) return SQ_ERROR;
  // Only a table or null can be a delegate, and only tables and user data take one; the candidate
  // is popped in every case.
  if (d.t != OT_TABLE && d.t != OT_NULL) return SQ_ERROR;
  if (target.t == OT_TABLE) target.as<Table>()->delegate = d;
  else if (target.t == OT_USERDATA) target.as<UserData>()->delegate = d;
  else return SQ_ERROR;
  return SQ_OK;
}
SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx) {
  VM* vm = V(v);
  Value target = stack_at(vm, idx);
  if (target.t == OT_TABLE) vm->stack.push_back(target.as<Table>()->delegate);
  else if (target.t == OT_USERDATA) vm->stack.push_back(target.as<UserData>()->delegate);
  else return SQ_ERROR;
  return SQ_OK;
}
SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase) {
  VM* vm = V(v);
  Value base;
  // With hasbase, the base is popped from the top; make_class decides whether it is acceptable.
  if (hasbase && !take_top(vm, 1, &base)) return SQ_ERROR;
  Value c;
  SQRESULT r = guarded(vm, [&] { c = make_class(vm, base); });
  if (SQ_SUCCEEDED(r)) vm->stack.push_back(c);
  return r;
}
SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx) {
  VM* vm = V(v);
  Value c = stack_at(vm, idx);
  if (c.t != OT_CLASS) return SQ_ERROR;
  vm->stack.push_back(create_instance(vm, c.as<Class>()));
  return SQ_OK;
}
SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p) {
  Value& x = stack_at(V(v), idx);
  if (x.t != OT_INSTANCE) return SQ_ERROR;
  x.as<Instance>()->up = p;
  return SQ_OK;
}
// With a type tag, the instance's class or one of its bases must carry it.
SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer typetag) {
  VM* vm = V(v);
  Value& x = stack_at(vm, idx);
  if (x.t != OT_INSTANCE) return SQ_ERROR;
  if (typetag) {
    // Walks from the instance's class up through its bases until one carries the tag.
    const Class* c = x.as<Instance>()->cls;
    while (c && c->typetag != typetag) c = c->base;
    if (!c) {
      vm->last_error = new_string(vm, "invalid type tag");
      return SQ_ERROR;
    }
  }
  // p may be null when only the tag check is wanted.
  if (p) *p = x.as<Instance>()->up;
  return SQ_OK;
}

// ---- user data, type tags, release hooks ----

SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size) {
  VM* vm = V(v);
  // Size is capped by max_string_bytes. A zero size still allocates one byte so calloc returns a
  // block, and the block starts zeroed.
  if (size > vm->max_string_bytes) return nullptr;
  void* block = std::calloc(1, size ? (size_t)size : 1);
  if (!block) return nullptr;
  vm->stack.push_back(Value(new UserData(vm, block, (size_t)size)));
  return block;
}
SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer* typetag) {
  Value& x = stack_at(V(v), idx);
  if (x.t != OT_USERDATA) return SQ_ERROR;
  if (p) *p = x.as<UserData>()->data;
  if (typetag) *typetag = x.as<UserData>()->typetag;
  return SQ_OK;
}
// Only user data and classes hold a tag; an instance reports its class's tag through
// sq_gettypetag.
SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag) {
  Value& x = stack_at(V(v), idx);
  if (x.t == OT_USERDATA) x.as<UserData>()->typetag = typetag;
  else if (x.t == OT_CLASS) x.as<Class>()->typetag = typetag;
  else return SQ_ERROR;
  return SQ_OK;
}
SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer* typetag) {
  Value& x = stack_at(V(v), idx);
  SQUserPointer t;
  if (x.t == OT_USERDATA) t = x.as<UserData>()->typetag;
  else if (x.t == OT_CLASS) t = x.as<Class>()->typetag;
  else if (x.t == OT_INSTANCE) t = x.as<Instance>()->cls->typetag;
  else return SQ_ERROR;
  if (typetag) *typetag = t;
  return SQ_OK;
}
// Types other than user data, instances and classes are ignored.
void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook) {
  Value& x = stack_at(V(v), idx);
  if (x.t == OT_USERDATA) x.as<UserData>()->hook = hook;
  else if (x.t == OT_INSTANCE) x.as<Instance>()->hook = hook;
  else if (x.t == OT_CLASS) x.as<Class>()->hook = hook;
}
SQRELEASEHOOK sq_getreleasehook(HSQUIRRELVM v, SQInteger idx) {
  Value& x = stack_at(V(v), idx);
  if (x.t == OT_USERDATA) return x.as<UserData>()->hook;
  if (x.t == OT_INSTANCE) return x.as<Instance>()->hook;
  if (x.t == OT_CLASS) return x.as<Class>()->hook;
  return nullptr;
}
SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize) {
  VM* vm = V(v);
  Value& x = stack_at(vm, idx);
  if (x.t != OT_CLASS || udsize < 0 || (size_t)udsize > vm->max_string_bytes) return SQ_ERROR;
  x.as<Class>()->udsize = (size_t)udsize;
  return SQ_OK;
}
void sq_weakref(HSQUIRRELVM v, SQInteger idx) {
  VM* vm = V(v);
  Value x = stack_at(vm, idx);
  vm->stack.push_back(weakref_of(vm, x));
}
// A weak reference whose target is gone pushes null and still succeeds.
SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx) {
  VM* vm = V(v);
  Value x = stack_at(vm, idx);
  if (x.t != OT_WEAKREF) return SQ_ERROR;
  Obj* t = x.as<WeakRef>()->target;
  if (t) vm->stack.push_back(Value(t));
  else vm->stack.emplace_back();
  return SQ_OK;
}

// ---- calls ----

SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror) {
  VM* vm = V(v);
  size_t avail = vm->stack.size() - vm->api_base;
  // params counts everything after the function, self included. With params = 3, the function sits
  // four from the top, self three, followed by two arguments.
  if (params < 0 || (size_t)params + 1 > avail) {
    vm->last_error = new_string(vm, "sq_call: not enough values on the stack");
    return SQ_ERROR;
  }
  size_t fn_at = vm->stack.size() - (size_t)params - 1;
  Value fn = vm->stack[fn_at];
  // With no parameters, self is the root table.
  Value self = params > 0 ? vm->stack[fn_at + 1] : vm->root;
  std::vector<Value> args;
  for (size_t i = fn_at + 2; i < vm->stack.size(); ++i) args.push_back(vm->stack[i]);
  // Only the outermost call, with no frame active, records where the native stack starts.
  if (vm->frames.empty()) set_stack_base_here((char*)__builtin_frame_address(0));
  vm->pcalls.push_back(ProtectedCall{raiseerror != 0, 0});
  Value result;
  bool ok = true;
  try {
    result = call(vm, fn, self, args.data(), args.size());
  } catch (ScriptError& e) {
    vm->last_error = std::move(e.value);
    ok = false;
  } catch (...) {
    vm->pcalls.pop_back();
    // Whether the call succeeds, fails or throws, the stack is cut back to fn_at + 1: self and
    // arguments go and the function stays. A requested result is pushed above the function.
    if (vm->stack.size() > fn_at + 1) vm->stack.resize(fn_at + 1);
    throw;
  }
  vm->pcalls.pop_back();
  if (vm->stack.size() > fn_at + 1) vm->stack.resize(fn_at + 1);
  if (!ok) return SQ_ERROR;
  if (retval) vm->stack.push_back(std::move(result));
  return SQ_OK;
}
// A null message leaves last_error null. Returning this from a native function makes call_native
// raise last_error.
SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar* err) {
  VM* vm = V(v);
  vm->last_error = err ? new_string(vm, err) : Value();
  return SQ_ERROR;
}
SQRESULT sq_throwobject(HSQUIRRELVM v) {
  VM* vm = V(v);
  Value e;
  // With nothing above api_base, the thrown value stays null.
  take_top(vm, 1, &e);
  vm->last_error = e;
  return SQ_ERROR;
}
void sq_setallocator(SQALLOCFUNC f, void* ud) { sq::set_allocator(f, ud); }

void sq_getlasterror(HSQUIRRELVM v) { V(v)->stack.push_back(V(v)->last_error); }
void sq_reseterror(HSQUIRRELVM v) { V(v)->last_error = Value(); }

// Level 0 is the innermost frame; negative or too-deep levels give null.
static Frame* frame_at(VM* vm, SQInteger level) {
  if (level < 0 || (size_t)level >= vm->frames.size()) return nullptr;
  return vm->frames[vm->frames.size() - 1 - (size_t)level];
}

SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos* si) {
  Frame* f = frame_at(V(v), level);
  if (!f || !si) return SQ_ERROR;
  if (f->closure) {
    FuncProto* p = f->closure->proto;
    si->funcname = p->name.c_str();
    si->source = p->source_name();
    si->line = f->line;
  } else {
    // Native frames report their closure name or "unknown", the source "NATIVE" and line -1.
    si->funcname = f->native && !f->native->name.empty() ? f->native->name.c_str() : "unknown";
    si->source = "NATIVE";
    si->line = -1;
  }
  return SQ_OK;
}

const SQChar* sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger nseq) {
  VM* vm = V(v);
  // The level is clamped to 1 << 30 before the signed conversion, so huge unsigned values stay out
  // of range instead of turning negative.
  Frame* f = frame_at(vm, (SQInteger)std::min<SQUnsignedInteger>(level, 1u << 30));
  if (!f || !f->closure) return nullptr;
  // Sequence 0 is always this; locals are counted from 1 among those whose from_seq..to_seq range
  // covers the frame's current seq.
  if (nseq == 0) {
    vm->stack.push_back(f->self);
    return "this";
  }
  SQUnsignedInteger n = 1;
  for (const LocalInfo& li : f->closure->proto->locals) {
    if (li.from_seq > f->seq || li.to_seq < f->seq) continue;
    if (n++ == nseq) {
      // A local whose slot lies past the environment's count is pushed as null.
      vm->stack.push_back(li.slot < f->env->count ? slot_var(f->env->slots[li.slot]) : Value());
      return li.name.c_str();
    }
  }
  return nullptr;
}

// ---- held references ----

SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT* po) {
  if (!po) return SQ_ERROR;
  *po = to_object(stack_at(V(v), idx));
  return SQ_OK;
}
void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj) { V(v)->stack.push_back(from_object(obj)); }
void sq_addref(HSQUIRRELVM, HSQOBJECT* po) {
  if (!po) return;
  // Non-reference types and null pointers are ignored.
  if (type_is_ref(po->_type) && po->_unVal.pRefCounted) obj_addref(static_cast<Obj*>(po->_unVal.pRefCounted));
}
SQBool sq_release(HSQUIRRELVM, HSQOBJECT* po) {
  if (!po) return SQFalse;
  if (!type_is_ref(po->_type) || !po->_unVal.pRefCounted) return SQTrue;
  Obj* o = static_cast<Obj*>(po->_unVal.pRefCounted);
  // The result is true when this release dropped what was the last reference (a count of at most 1
  // before it); non-reference types also give true.
  bool last = o->rc <= 1;
  obj_release(o);
  return last ? SQTrue : SQFalse;
}
// Clears the handle without releasing what it referred to.
void sq_resetobject(HSQOBJECT* po) {
  if (!po) return;
  po->_type = OT_NULL;
  std::memset(&po->_unVal, 0, sizeof po->_unVal);
}
const SQChar* sq_objtostring(const HSQOBJECT* o) {
  if (!o || o->_type != OT_STRING || !o->_unVal.pRefCounted) return nullptr;
  return static_cast<String*>(static_cast<Obj*>(o->_unVal.pRefCounted))->s.c_str();
}
// Types other than integer and float give 0.
SQInteger sq_objtointeger(const HSQOBJECT* o) {
  if (!o) return 0;
  if (o->_type == OT_INTEGER) return o->_unVal.nInteger;
  if (o->_type == OT_FLOAT) return float_to_int(o->_unVal.fFloat);
  return 0;
}
SQFloat sq_objtofloat(const HSQOBJECT* o) {
  if (!o) return 0;
  if (o->_type == OT_FLOAT) return o->_unVal.fFloat;
  if (o->_type == OT_INTEGER) return (SQFloat)o->_unVal.nInteger;
  return 0;
}
SQBool sq_objtobool(const HSQOBJECT* o) {
  if (!o || o->_type != OT_BOOL) return SQFalse;
  return o->_unVal.nBool ? SQTrue : SQFalse;
}

SQInteger sq_collectgarbage(HSQUIRRELVM v) { return collect_cycles(V(v)); }
SQRESULT sq_resurrectunreachable(HSQUIRRELVM v) {
  VM* vm = V(v);
  vm->stack.push_back(resurrect_unreachable(vm));
  return SQ_OK;
}

void sq_setexecutionlimits(HSQUIRRELVM v, SQInteger max_steps, SQInteger max_items) {
  VM* vm = V(v);
  // Values of 0 or less leave the corresponding limit unchanged. max_items also sets the string
  // cap at 16 bytes per item: 1000 items allow 16000 bytes.
  if (max_steps > 0) {
    vm->counting_steps = true;
    vm->steps_left = max_steps;
    update_watching(vm);
  }
  if (max_items > 0) {
    vm->max_array_items = (size_t)max_items;
    vm->max_string_bytes = (size_t)max_items * 16;
  }
}

SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  VM* vm = V(v);
  Value a = stack_at(vm, idx);
  if (a.t != OT_ARRAY || a.as<Array>()->items.empty()) return SQ_ERROR;
  Value x = a.as<Array>()->items.back();
  a.as<Array>()->items.pop_back();
  if (pushval) vm->stack.push_back(x);
  return SQ_OK;
}
SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize) {
  VM* vm = V(v);
  Value a = stack_at(vm, idx);
  // The new size is capped by max_array_items; growth fills the new slots with default values.
  if (a.t != OT_ARRAY || newsize < 0 || (size_t)newsize > vm->max_array_items) return SQ_ERROR;
  a.as<Array>()->items.resize((size_t)newsize);
  return SQ_OK;
}
SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx) {
  Value a = stack_at(V(v), idx);
  if (a.t != OT_ARRAY) return SQ_ERROR;
  auto& it = a.as<Array>()->items;
  // Swaps pairs from the ends inward. With five items it swaps (0, 4) and (1, 3), then stops at i
  // = 2, j = 3, leaving the middle in place.
  for (size_t i = 0, j = it.size(); i + 1 < j; ++i, --j) std::swap(it[i], it[j - 1]);
  return SQ_OK;
}
SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx) {
  Value a = stack_at(V(v), idx);
  if (a.t != OT_ARRAY) return SQ_ERROR;
  auto& it = a.as<Array>()->items;
  if (itemidx < 0 || (size_t)itemidx >= it.size()) return SQ_ERROR;
  it.erase(it.begin() + itemidx);
  return SQ_OK;
}
SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos) {
  VM* vm = V(v);
  Value a = stack_at(vm, idx);
  Value x;
  if (!take_top(vm, 1, &x)) return SQ_ERROR;
  if (a.t != OT_ARRAY) return SQ_ERROR;
  auto& it = a.as<Array>()->items;
  // destpos may equal the size, which appends; the value is popped even when the call fails.
  if (destpos < 0 || (size_t)destpos > it.size()) return SQ_ERROR;
  it.insert(it.begin() + destpos, x);
  return SQ_OK;
}
SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx) {
  VM* vm = V(v);
  Value c = stack_at(vm, idx);
  if (c.t != OT_CLASS) return SQ_ERROR;
  Class* b = c.as<Class>()->base;
  vm->stack.push_back(b ? Value(b) : Value());
  return SQ_OK;
}
SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx) {
  VM* vm = V(v);
  Value i = stack_at(vm, idx);
  if (i.t != OT_INSTANCE) return SQ_ERROR;
  vm->stack.push_back(Value(i.as<Instance>()->cls));
  return SQ_OK;
}
SQBool sq_instanceof(HSQUIRRELVM v) {
  VM* vm = V(v);
  // Tests whether the second value from the top is an instance of the top one; neither is popped.
  return instance_of(stack_at(vm, -2), stack_at(vm, -1)) ? SQTrue : SQFalse;
}
SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx) {
  VM* vm = V(v);
  Value fn = stack_at(vm, idx);
  Value env;
  if (!take_top(vm, 1, &env)) return SQ_ERROR;
  if (fn.t != OT_CLOSURE && fn.t != OT_NATIVECLOSURE) return SQ_ERROR;
  Value bound;
  Value method;
  SQRESULT r = guarded(vm, [&] {
    // Binding goes through the function's own "bindenv" method, called with the function as self
    // and the popped environment as its one argument.
    method = get_or_raise(vm, fn, new_string(vm, "bindenv"));
    bound = call(vm, method, fn, &env, 1);
  });
  if (SQ_SUCCEEDED(r)) vm->stack.push_back(bound);
  return r;
}
SQUnsignedInteger sq_getrefcount(HSQUIRRELVM, HSQOBJECT* po) {
  if (!po || !type_is_ref(po->_type) || !po->_unVal.pRefCounted) return 0;
  return static_cast<Obj*>(po->_unVal.pRefCounted)->rc;
}

SQInteger sq_stackinfocolumn(HSQUIRRELVM v, SQInteger level) {
  Frame* f = frame_at(V(v), level);
  if (!f || !f->closure) return -1;
  return f->col;
}

// ---- class members, free variables, function information ----

SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx) {
  VM* vm = V(v);
  Value c = stack_at(vm, idx);
  Value key;
  // The key is popped before the lookup, so a missing member still consumes it.
  if (c.t != OT_CLASS || !take_top(vm, 1, &key)) return SQ_ERROR;
  const Value* attrs = c.as<Class>()->attributes_of(key);
  if (!attrs) return SQ_ERROR;
  vm->stack.push_back(*attrs);
  return SQ_OK;
}

SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx) {
  VM* vm = V(v);
  Value c = stack_at(vm, idx);
  Value kv[2];
  if (c.t != OT_CLASS || !take_top(vm, 2, kv)) return SQ_ERROR;
  Value* slot = c.as<Class>()->attributes_of(kv[0]);
  if (!slot) return SQ_ERROR;
  // The previous attributes are pushed in place of the key and value.
  Value old = std::move(*slot);
  *slot = kv[1];
  vm->stack.push_back(std::move(old));
  return SQ_OK;
}

static SQRESULT add_member(HSQUIRRELVM v, SQInteger idx, SQBool bstatic, bool raw) {
  VM* vm = V(v);
  Value c = stack_at(vm, idx);
  Value kva[3];
  // Pops key, value and attributes, which land in kva[0..2] in that order.
  if (c.t != OT_CLASS || !take_top(vm, 3, kva)) return SQ_ERROR;
  return guarded(vm, [&] { add_class_member(vm, c, kva[0], kva[1], kva[2], bstatic != 0, raw); });
}
SQRESULT sq_newmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
  return add_member(v, idx, bstatic, false);
}
SQRESULT sq_rawnewmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic) {
  return add_member(v, idx, bstatic, true);
}

SQRESULT sq_getmemberhandle(HSQUIRRELVM v, SQInteger idx, HSQMEMBERHANDLE* handle) {
  VM* vm = V(v);
  Value c = stack_at(vm, idx);
  Value key;
  if (!handle || c.t != OT_CLASS || !take_top(vm, 1, &key)) return SQ_ERROR;
  Class* cl = c.as<Class>();
  auto it = cl->index.find(key);
  if (it == cl->index.end()) return SQ_ERROR;
  // The handle is the member's position in the class's member list, plus whether that member is
  // static.
  handle->_static = cl->members[it->second].is_static ? SQTrue : SQFalse;
  handle->_index = (SQInteger)it->second;
  return SQ_OK;
}

// The member a handle names, in the class at idx or the class of the
// instance at idx; for an instance field, its slot in the instance.
static Value* member_by_handle(VM* vm, SQInteger idx, const HSQMEMBERHANDLE* handle) {
  if (!handle) return nullptr;
  Value& x = stack_at(vm, idx);
  Class* cl = x.t == OT_CLASS ? x.as<Class>() : x.t == OT_INSTANCE ? x.as<Instance>()->cls : nullptr;
  if (!cl || handle->_index < 0 || (size_t)handle->_index >= cl->members.size()) return nullptr;
  const size_t m = (size_t)handle->_index;
  // For an instance, a field member resolves through field_of_member to the instance's own slot;
  // methods and class-level members stay in the class.
  if (x.t == OT_INSTANCE && cl->members[m].is_field) {
    auto f = cl->field_of_member.find(m);
    Instance* in = x.as<Instance>();
    if (f == cl->field_of_member.end() || f->second >= in->fields.size()) return nullptr;
    return &in->fields[f->second];
  }
  return &cl->members[m].val;
}
SQRESULT sq_getbyhandle(HSQUIRRELVM v, SQInteger idx, const HSQMEMBERHANDLE* handle) {
  VM* vm = V(v);
  Value* slot = member_by_handle(vm, idx, handle);
  if (!slot) return SQ_ERROR;
  vm->stack.push_back(*slot);
  return SQ_OK;
}
SQRESULT sq_setbyhandle(HSQUIRRELVM v, SQInteger idx, const HSQMEMBERHANDLE* handle) {
  VM* vm = V(v);
  Value* slot = member_by_handle(vm, idx, handle);
  Value val;
  // slot lies in the class or instance, which the stack still holds.
  if (!slot || !take_top(vm, 1, &val)) return SQ_ERROR;
  *slot = std::move(val);
  return SQ_OK;
}

SQRESULT sq_getcallee(HSQUIRRELVM v) {
  VM* vm = V(v);
  if (vm->frames.empty()) return SQ_ERROR;
  // Reports the innermost frame's closure, script or native.
  Frame* f = vm->frames.back();
  if (f->closure) vm->stack.push_back(Value(f->closure));
  else if (f->native) vm->stack.push_back(Value(f->native));
  else return SQ_ERROR;
  return SQ_OK;
}

SQRESULT sq_getclosurename(HSQUIRRELVM v, SQInteger idx) {
  VM* vm = V(v);
  const Value x = stack_at(vm, idx);
  if (x.t == OT_CLOSURE) {
    const std::string& name = x.as<Closure>()->proto->name;
    // An unnamed function pushes null instead of an empty string.
    vm->stack.push_back(name.empty() ? Value() : new_string(vm, name));
    return SQ_OK;
  }
  if (x.t == OT_NATIVECLOSURE) {
    const std::string& name = x.as<NativeClosure>()->name;
    vm->stack.push_back(name.empty() ? Value() : new_string(vm, name));
    return SQ_OK;
  }
  return SQ_ERROR;
}

SQRESULT sq_getfunctioninfo(HSQUIRRELVM v, SQInteger level, SQFunctionInfo* fi) {
  Frame* f = frame_at(V(v), level);
  if (!f || !f->closure || !fi) return SQ_ERROR;
  FuncProto* p = f->closure->proto;
  fi->funcid = p;
  fi->name = p->name.c_str();
  fi->source = p->source_name();
  // This is the line where the function is defined, not the frame's current line, which
  // sq_stackinfos gives.
  fi->line = p->line;
  return SQ_OK;
}

const SQChar* sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
  VM* vm = V(v);
  const Value x = stack_at(vm, idx);
  if (x.t == OT_CLOSURE) {
    Closure* c = x.as<Closure>();
    // The index must be valid for both the closure's upvalues and its prototype's names.
    if (nval >= c->upvals.size() || nval >= c->proto->upvals.size()) return nullptr;
    vm->stack.push_back(slot_var(c->upvals[nval]));
    return c->proto->upvals[nval].name.c_str();
  }
  if (x.t == OT_NATIVECLOSURE) {
    NativeClosure* c = x.as<NativeClosure>();
    if (nval >= c->outers.size()) return nullptr;
    vm->stack.push_back(c->outers[nval]);
    // Native free variables have no names, so an empty string marks success.
    return "";
  }
  return nullptr;
}

SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval) {
  VM* vm = V(v);
  const Value x = stack_at(vm, idx);
  Value val;
  if (x.t == OT_CLOSURE) {
    Closure* c = x.as<Closure>();
    // When the index is out of range the value stays on the stack, since the pop is never reached.
    if (nval >= c->upvals.size() || !take_top(vm, 1, &val)) return SQ_ERROR;
    slot_var(c->upvals[nval]) = std::move(val);
    return SQ_OK;
  }
  if (x.t == OT_NATIVECLOSURE) {
    NativeClosure* c = x.as<NativeClosure>();
    if (nval >= c->outers.size() || !take_top(vm, 1, &val)) return SQ_ERROR;
    c->outers[nval] = std::move(val);
    return SQ_OK;
  }
  return SQ_ERROR;
}

// ---- tables, stacks, objects ----

SQRESULT sq_getdefaultdelegate(HSQUIRRELVM v, SQObjectType t) {
  VM* vm = V(v);
  const Value* d = default_delegate(vm, t);
  if (!d) return SQ_ERROR;
  vm->stack.push_back(*d);
  return SQ_OK;
}

void sq_newtableex(HSQUIRRELVM v, SQInteger initialcapacity) {
  VM* vm = V(v);
  Value t = new_table(vm);
  if (initialcapacity > 0) {
    // The requested capacity is capped at 1 << 20 entries.
    const size_t n = (size_t)std::min<SQInteger>(initialcapacity, 1 << 20);
    t.as<Table>()->reserve(n);
  }
  vm->stack.push_back(std::move(t));
}

SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval) {
  VM* vm = V(v);
  Value t = stack_at(vm, idx);
  Value key;
  // Works only on tables and bypasses delegates. A missing key is reported after the key has been
  // popped.
  if (t.t != OT_TABLE || !take_top(vm, 1, &key)) return SQ_ERROR;
  Table* tab = t.as<Table>();
  Value old;
  if (Value* cur = tab->find(key)) old = *cur;
  else return SQ_ERROR;
  tab->remove(key);
  if (pushval) vm->stack.push_back(std::move(old));
  return SQ_OK;
}

SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx) {
  Value x = stack_at(V(v), idx);
  if (x.t == OT_TABLE) x.as<Table>()->clear_all();
  else if (x.t == OT_ARRAY) x.as<Array>()->items.clear();
  else return SQ_ERROR;
  return SQ_OK;
}

void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx) {
  const Value& x = stack_at(V(src), idx);
  // An object lives in the VM that made it: another VM gets null instead.
  if (x.is_ref() && x.o->vm != V(dest)) {
    V(dest)->stack.push_back(Value());
    return;
  }
  V(dest)->stack.push_back(x);
}

SQHash sq_gethash(HSQUIRRELVM v, SQInteger idx) {
  return (SQHash)hash_value(stack_at(V(v), idx));
}

SQUserPointer sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize) {
  VM* vm = V(v);
  if (minsize < 0) minsize = 0;
  // Grows to minsize + 64 when too small and never shrinks; with 64 bytes available, asking for
  // 100 gives 164. A first call with 0 still gets 64. The pointer stays valid until a call that
  // grows the buffer.
  if ((size_t)minsize > vm->scratchpad.size()) vm->scratchpad.resize((size_t)minsize + 64);
  if (vm->scratchpad.empty()) vm->scratchpad.resize(64);
  return vm->scratchpad.data();
}

SQUserPointer sq_objtouserpointer(const HSQOBJECT* o) {
  return o && o->_type == OT_USERPOINTER ? o->_unVal.pUserPointer : nullptr;
}

SQRESULT sq_setclosureroot(HSQUIRRELVM v, SQInteger idx) {
  VM* vm = V(v);
  Value c = stack_at(vm, idx);
  // The top must be a table; otherwise nothing is popped.
  if (c.t != OT_CLOSURE || vm->stack.size() <= vm->api_base || vm->stack.back().t != OT_TABLE)
    return SQ_ERROR;
  Value root;
  take_top(vm, 1, &root);
  // The root is kept through weakref_of; sq_getclosureroot reads it back with root_of.
  c.as<Closure>()->root = weakref_of(vm, root);
  return SQ_OK;
}

SQRESULT sq_getclosureroot(HSQUIRRELVM v, SQInteger idx) {
  VM* vm = V(v);
  const Value c = stack_at(vm, idx);
  if (c.t != OT_CLOSURE) return SQ_ERROR;
  vm->stack.push_back(root_of(vm, c.as<Closure>()));
  return SQ_OK;
}
