// Built-in functions: the global base functions, the built-in methods of each
// value type (default delegates), and the standard math and string
// libraries with format().
#include "squirrel/sq_vm.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace sq {

namespace {

// Every built-in has this signature: the VM, the receiver self, a pointer a to the arguments that
// follow this, and their count n. For example, print(x) arrives with a[0] == x and n == 1.
#define BI(name) Value name(VM* vm, const Value& self, const Value* a, size_t n)
// Casts all four parameters to void, so a built-in that ignores some of them compiles without
// unused-parameter warnings.
#define UNUSED_BI (void)vm, (void)self, (void)a, (void)n

// Wraps fn in a new native closure that has no C function pointer, only builtin, and stores it in
// table under name. nparams follows the parameter-check convention: a positive value is the exact
// count including this, and -k means at least k. mask has one type letter per parameter, this
// first, with '.' for any type. For example, "array" with -2 and ".n" needs this plus a numeric
// size, with an optional fill value.
void reg(VM* vm, const Value& table, const char* name, Builtin fn, SQInteger nparams,
         const char* mask = "") {
  Value c(new NativeClosure(vm, nullptr));
  NativeClosure* nc = c.as<NativeClosure>();
  nc->builtin = fn;
  nc->name = name;
  nc->nparamscheck = nparams;
  nc->typemask = mask;
  table.as<Table>()->set(new_string(vm, name), c);
}

// Gives an integer as is and converts a float through float_to_int. Any other type is raised, so
// callers only ever receive a number.
SQInteger int_arg(VM* vm, const Value& v) {
  if (v.t == OT_INTEGER) return v.i;
  if (v.t == OT_FLOAT) return float_to_int(v.f);
  raise_msg(vm, "integer expected");
}
// Accepts integers as well as floats, widening them through as_float. Anything else raises.
SQFloat float_arg(VM* vm, const Value& v) {
  if (v.is_number()) return v.as_float();
  raise_msg(vm, "float expected");
}
// Returns a reference into the String object held by v. It stays usable only while that string is
// alive, so callers copy it when they need it longer.
const std::string& str_arg(VM* vm, const Value& v) {
  if (v.t != OT_STRING) raise_msg(vm, "string expected");
  return v.as<String>()->s;
}
Value str(VM* vm, const std::string& s) { return new_string(vm, s); }

// ---- base functions ----

BI(b_print) {
  // The text goes through a fixed "%s" format, so percent signs in it are never read as
  // conversions. Without a print_fn the output is simply dropped.
  UNUSED_BI;
  std::string s = to_display(vm, a[0]);
  if (vm->print_fn) vm->print_fn(static_cast<SQVM*>(vm), "%s", s.c_str());
  return Value();
}
BI(b_error) {
  // Same as print, but sent to err_fn, the error output.
  UNUSED_BI;
  std::string s = to_display(vm, a[0]);
  if (vm->err_fn) vm->err_fn(static_cast<SQVM*>(vm), "%s", s.c_str());
  return Value();
}
BI(b_array) {
  // A negative size is refused before any allocation. With a second argument every element is set
  // to it, so array(3, 0) gives [0, 0, 0]; without one the elements keep the default Value.
  UNUSED_BI;
  SQInteger size = int_arg(vm, a[0]);
  if (size < 0) raise_msg(vm, "negative size");
  Value arr = new_array(vm, (size_t)size);
  if (n > 1)
    for (auto& e : arr.as<Array>()->items) e = a[1];
  return arr;
}
BI(b_type) { UNUSED_BI; return str(vm, type_name(a[0].t)); }
// A custom message is converted with to_display and raised as a string value. Without one, the
// fixed message is raised.
BI(b_assert) {
  UNUSED_BI;
  if (!truthy(a[0])) {
    if (n > 1) raise(vm, new_string(vm, to_display(vm, a[1])));
    raise_msg(vm, "assertion failed");
  }
  return Value();
}
BI(b_getroottable) { UNUSED_BI; return vm->root; }
BI(b_setroottable) {
  // Returns the previous root, so a caller can put it back later. Only tables are accepted.
  UNUSED_BI;
  if (a[0].t != OT_TABLE) raise_msg(vm, "invalid type");
  Value old = vm->root;
  vm->root = a[0];
  return old;
}
BI(b_getconsttable) { UNUSED_BI; return vm->consts; }
BI(b_setconsttable) {
  UNUSED_BI;
  if (a[0].t != OT_TABLE) raise_msg(vm, "invalid type, expected table");
  Value old = vm->consts;
  vm->consts = a[0];
  return old;
}
BI(b_seterrorhandler) {
  // Stores the handler without checking it here; the ".c|o" mask given at registration limits it
  // to a closure or null.
  UNUSED_BI;
  vm->error_handler = a[0];
  return Value();
}
BI(b_compilestring) {
  // The optional second argument names the source, with "unnamedbuffer" as the default. The
  // compiled closure is returned without being run, and a compile failure is raised as its message
  // string.
  UNUSED_BI;
  const std::string& src = str_arg(vm, a[0]);
  std::string name = n > 1 ? str_arg(vm, a[1]) : "unnamedbuffer";
  Value c;
  CompileError err;
  if (!compile(vm, src, name, c, err)) raise(vm, str(vm, err.message));
  return c;
}
BI(b_collectgarbage) { UNUSED_BI; return Value::integer(collect_cycles(vm)); }
BI(b_resurrectunreachable) { UNUSED_BI; return resurrect_unreachable(vm); }
BI(b_callee) {
  UNUSED_BI;
  // frames: [..., caller, callee()] -> the caller's function
  if (vm->frames.size() < 2) return Value();
  Frame* f = vm->frames[vm->frames.size() - 2];
  if (f->closure) return Value(f->closure);
  if (f->native) return Value(f->native);
  return Value();
}
// The call-stack entry of one activation, as getstackinfos reports it.
Value frame_infos(VM* vm, Frame* f) {
  // Script frames list only the locals whose from_seq..to_seq range covers the frame's current seq
  // and whose slot exists in the environment. For example, a local live from 3 to 9 appears when
  // seq is 5 and not when it is 10. Native frames report src "NATIVE", line -1 and an empty locals
  // table.
  Value t = new_table(vm);
  Table* tt = t.as<Table>();
  if (f->closure) {
    tt->set(str(vm, "func"), str(vm, f->closure->proto->name));
    tt->set(str(vm, "src"), f->closure->proto->source);
    tt->set(str(vm, "line"), Value::integer(f->line));
    Value locals = new_table(vm);
    for (const LocalInfo& li : f->closure->proto->locals)
      if (li.from_seq <= f->seq && li.to_seq >= f->seq && li.slot < f->env->count)
        locals.as<Table>()->set(str(vm, li.name), slot_var(f->env->slots[li.slot]));
    tt->set(str(vm, "locals"), locals);
  } else {
    tt->set(str(vm, "func"), str(vm, f->native ? f->native->name : "unknown"));
    tt->set(str(vm, "src"), str(vm, "NATIVE"));
    tt->set(str(vm, "line"), Value::integer(-1));
    tt->set(str(vm, "locals"), new_table(vm));
  }
  return t;
}
BI(b_setdebughook) {
  UNUSED_BI;
  // null is accepted here as a third choice besides the two function types.
  if (a[0].t != OT_CLOSURE && a[0].t != OT_NATIVECLOSURE && a[0].t != OT_NULL)
    raise_msg(vm, "the debug hook must be a function or null");
  set_debug_hook(vm, a[0], nullptr);
  return Value();
}
BI(b_enabledebuginfo) {
  UNUSED_BI;
  vm->debug_info = truthy(a[0]);
  return Value();
}
BI(b_getstackinfos) {
  UNUSED_BI;
  // Levels count down from the top of the stack. With 4 frames, level 1 picks frames[2], the
  // caller of getstackinfos. Negative levels or levels past the bottom give null.
  SQInteger level = int_arg(vm, a[0]);
  // level 0 is getstackinfos itself, 1 the function that called it
  if (level < 0 || (size_t)level >= vm->frames.size()) return Value();
  return frame_infos(vm, vm->frames[vm->frames.size() - 1 - (size_t)level]);
}

// ---- numbers ----

BI(n_tofloat) {
  // Bools map to 1.0 and 0.0; every other number goes through as_float.
  UNUSED_BI;
  if (self.t == OT_BOOL) return Value::number(self.b ? 1.0f : 0.0f);
  return Value::number(self.as_float());
}
BI(n_tointeger) {
  UNUSED_BI;
  // Bools give 1 or 0, floats are converted with float_to_int, and integers come back unchanged.
  if (self.t == OT_BOOL) return Value::integer(self.b ? 1 : 0);
  if (self.t == OT_FLOAT) return Value::integer(float_to_int(self.f));
  return self;
}
BI(any_tostring) { UNUSED_BI; return str(vm, to_display(vm, self)); }
BI(n_tochar) {
  UNUSED_BI;
  // Only the low byte survives the cast to char, so 321 gives the same character as 65.
  char c = (char)(self.t == OT_FLOAT ? float_to_int(self.f) : self.t == OT_INTEGER ? self.i : self.b);
  return str(vm, std::string(1, c));
}
BI(any_weakref) { UNUSED_BI; return weakref_of(vm, self); }

// ---- strings ----

BI(s_len) { UNUSED_BI; return Value::integer((SQInteger)self.as<String>()->s.size()); }

// Skips leading blanks and fails on an otherwise empty string. strtoll then reads an optional sign
// and the digits of base; text after the digits is ignored, so "12ab" in base 10 gives 12. Failure
// is reported only when no digit was consumed at all.
bool parse_int(const std::string& s, int base, SQInteger& out) {
  const char* p = s.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  if (!*p) return false;
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(p, &end, base);
  if (end == p) return false;
  out = (SQInteger)v;
  return true;
}
BI(s_tointeger) {
  UNUSED_BI;
  // The base defaults to 10. For example, "ff".tointeger(16) gives 255, while "ff".tointeger()
  // raises because no digit is read.
  int base = n > 0 ? (int)int_arg(vm, a[0]) : 10;
  if (base < 2 || base > 36) return Value::integer(0);  // no digits in such a base
  SQInteger v;
  if (!parse_int(self.as<String>()->s, base, v)) raise_msg(vm, "cannot convert the string");
  return Value::integer(v);
}
BI(s_tofloat) {
  UNUSED_BI;
  const std::string& s = self.as<String>()->s;
  char* end = nullptr;
  // Only digits make a number: no "inf" or "nan" words.
  const char* p = s.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  if (*p == '+' || *p == '-') ++p;
  if (!isdigit((unsigned char)*p) && *p != '.') raise_msg(vm, "cannot convert the string");
  double d = strtod(s.c_str(), &end);
  if (end == s.c_str()) raise_msg(vm, "cannot convert the string");
  return Value::number((SQFloat)d);
}
BI(s_tostring) { UNUSED_BI; return self; }

void slice_range(VM* vm, SQInteger len, const Value* a, size_t n, SQInteger& s, SQInteger& e) {
  // The start defaults to 0, and the end defaults to len when it is absent or null. Negative
  // values count from the end: with len 5, slice(-3) gives 2..5 and slice(1, -1) gives 1..4. The
  // order check runs before the range check, so slice(4, 2) raises "wrong indexes".
  s = n > 0 ? int_arg(vm, a[0]) : 0;
  e = n > 1 && !a[1].is_null() ? int_arg(vm, a[1]) : len;
  if (s < 0) s += len;
  if (e < 0) e += len;
  if (s > e) raise_msg(vm, "wrong indexes");
  if (s < 0 || e > len) raise_msg(vm, "slice out of range");
}
BI(s_slice) {
  UNUSED_BI;
  const std::string& s = self.as<String>()->s;
  SQInteger b, e;
  slice_range(vm, (SQInteger)s.size(), a, n, b, e);
  return str(vm, s.substr((size_t)b, (size_t)(e - b)));
}
BI(s_find) {
  UNUSED_BI;
  const std::string& s = self.as<String>()->s;
  const std::string& sub = str_arg(vm, a[0]);
  // A start equal to the length is allowed, so an empty sub found at the end gives the length; a
  // start past it gives null. Example: "abcabc".find("c", 3) gives 5.
  SQInteger start = n > 1 ? int_arg(vm, a[1]) : 0;
  if (start < 0 || (size_t)start > s.size()) return Value();
  size_t at = s.find(sub, (size_t)start);
  if (at == std::string::npos) return Value();
  return Value::integer((SQInteger)at);
}
// tolower([start [, end]]) and toupper: only the bytes from start to end change.
static Value change_case(VM* vm, const Value& self, const Value* a, size_t n, int (*conv)(int)) {
  // Works on a copy, so the original string value is never changed. Bytes outside the slice_range
  // bounds are copied through unchanged.
  std::string s = self.as<String>()->s;
  SQInteger b, e;
  slice_range(vm, (SQInteger)s.size(), a, n, b, e);
  for (SQInteger i = b; i < e; ++i) s[(size_t)i] = (char)conv((unsigned char)s[(size_t)i]);
  return str(vm, s);
}
BI(s_tolower) { UNUSED_BI; return change_case(vm, self, a, n, tolower); }
BI(s_toupper) { UNUSED_BI; return change_case(vm, self, a, n, toupper); }

// ---- tables ----

BI(t_len) { UNUSED_BI; return Value::integer((SQInteger)self.as<Table>()->live_count); }
BI(t_rawget) {
  UNUSED_BI;
  Value out;
  // Unlike plain indexing, a missing key is raised as an error here rather than returned as null.
  if (!get(vm, self, a[0], out, true)) raise_msg(vm, "the index doesn't exist");
  return out;
}
BI(t_rawset) {
  UNUSED_BI;
  // A null key is refused before anything is stored. Classes go through new_slot, which can add a
  // member, while tables and instances use set. self is returned so calls can be chained.
  if (a[0].is_null()) raise_msg(vm, "null key");
  if (self.t == OT_CLASS) new_slot(vm, self, a[0], a[1]);
  else set(vm, self, a[0], a[1], true);
  return self;
}
BI(t_rawdelete) {
  UNUSED_BI;
  // Works on the table's own entries only. It returns the removed value, or null when the key was
  // absent, and in that case nothing is removed.
  Table* t = self.as<Table>();
  Value* v = t->find(a[0]);
  if (!v) return Value();
  Value old = *v;
  t->remove(a[0]);
  return old;
}
BI(t_rawin) {
  UNUSED_BI;
  Value out;
  return Value::boolean(get(vm, self, a[0], out, true));
}
BI(t_clear) {
  UNUSED_BI;
  // Returns the table itself, now with no live entries.
  self.as<Table>()->clear_all();
  return self;
}
BI(t_setdelegate) {
  UNUSED_BI;
  // refuse a delegate chain that loops back to the table
  for (Value d = a[0]; d.t == OT_TABLE; d = d.as<Table>()->delegate)
    if (d.o == self.o) raise_msg(vm, "delegate cycle");
  self.as<Table>()->delegate = a[0];
  return self;
}
BI(t_getdelegate) { UNUSED_BI; return self.as<Table>()->delegate; }
BI(t_keys) {
  UNUSED_BI;
  Value r = new_array(vm);
  // Entries keep dead slots, so only those marked live are reported; the order is their order in
  // the entries vector.
  for (auto& e : self.as<Table>()->entries)
    if (e.live) r.as<Array>()->items.push_back(e.key);
  return r;
}
BI(t_values) {
  UNUSED_BI;
  Value r = new_array(vm);
  // Same order and filter as keys(), so keys()[i] pairs with values()[i] when nothing changes in
  // between.
  for (auto& e : self.as<Table>()->entries)
    if (e.live) r.as<Array>()->items.push_back(e.val);
  return r;
}
Array* arr(const Value& v) { return v.as<Array>(); }

BI(t_map) {
  UNUSED_BI;
  // Iterates over a copy of the entries, so a callback that adds or removes keys cannot disturb
  // the walk. Each call receives (key, value), with the table as this, and the results are
  // collected in iteration order.
  std::vector<Table::Entry> snapshot = self.as<Table>()->entries;
  Value r = new_array(vm);
  for (auto& e : snapshot) {
    if (!e.live) continue;
    Value args[2] = {e.key, e.val};
    Value x = call(vm, a[0], self, args, 2);
    arr(r)->items.push_back(std::move(x));
  }
  return r;
}
BI(t_filter) {
  UNUSED_BI;
  Value r = new_table(vm);
  // Uses the same snapshot approach as map. Entries for which the callback returns a truthy value
  // are copied into a new table, leaving the original untouched.
  std::vector<Table::Entry> snapshot = self.as<Table>()->entries;
  for (auto& e : snapshot) {
    if (!e.live) continue;
    Value args[2] = {e.key, e.val};
    if (truthy(call(vm, a[0], self, args, 2))) r.as<Table>()->set(e.key, e.val);
  }
  return r;
}

// ---- arrays ----

BI(a_len) { UNUSED_BI; return Value::integer((SQInteger)arr(self)->items.size()); }
BI(a_append) {
  UNUSED_BI;
  // The size limit is checked before the push. "push" is registered with this same function.
  if (arr(self)->items.size() >= vm->max_array_items) raise_msg(vm, "array too big");
  arr(self)->items.push_back(a[0]);
  return self;
}
BI(a_extend) {
  UNUSED_BI;
  // The argument's items are copied first, so extending an array with itself is possible. For
  // example, x.extend(x) on [1, 2] gives [1, 2, 1, 2]. The total size is checked before anything
  // is added.
  std::vector<Value> add = arr(a[0])->items;
  if (arr(self)->items.size() + add.size() > vm->max_array_items) raise_msg(vm, "array too big");
  for (auto& v : add) arr(self)->items.push_back(v);
  return self;
}
BI(a_pop) {
  UNUSED_BI;
  auto& it = arr(self)->items;
  // An empty array is raised as an error rather than giving null.
  if (it.empty()) raise_msg(vm, "empty array");
  Value v = it.back();
  it.pop_back();
  return v;
}
BI(a_top) {
  UNUSED_BI;
  auto& it = arr(self)->items;
  if (it.empty()) raise_msg(vm, "top() on a empty array");
  return it.back();
}
BI(a_insert) {
  UNUSED_BI;
  auto& it = arr(self)->items;
  SQInteger i = int_arg(vm, a[0]);
  // An index equal to the size is allowed and appends at the end; anything past it, or negative,
  // raises.
  if (i < 0 || (size_t)i > it.size()) raise_msg(vm, "index out of range");
  it.insert(it.begin() + i, a[1]);
  return self;
}
BI(a_remove) {
  UNUSED_BI;
  auto& it = arr(self)->items;
  SQInteger i = int_arg(vm, a[0]);
  // Here the index must name an existing element. The removed value is returned.
  if (i < 0 || (size_t)i >= it.size()) raise_msg(vm, "idx out of range");
  Value v = it[(size_t)i];
  it.erase(it.begin() + i);
  return v;
}
BI(a_resize) {
  UNUSED_BI;
  SQInteger size = int_arg(vm, a[0]);
  if (size < 0) raise_msg(vm, "resizing to negative length");
  // Both the negative and the over-limit cases are refused before resizing. When growing, new
  // slots keep the default Value unless a fill argument is given; shrinking drops the tail.
  if ((size_t)size > vm->max_array_items) raise_msg(vm, "array too big");
  auto& it = arr(self)->items;
  size_t old = it.size();
  it.resize((size_t)size);
  if (n > 1)
    for (size_t i = old; i < it.size(); ++i) it[i] = a[1];
  return self;
}
BI(a_clear) {
  UNUSED_BI;
  // Swapping into a local means the old elements are released only after the array is already
  // empty.
  std::vector<Value> old;
  old.swap(arr(self)->items);
  return self;
}
BI(a_reverse) {
  UNUSED_BI;
  auto& it = arr(self)->items;
  // j is one past the right element of each pair. For size 4 this swaps (0, 3) and then (1, 2);
  // for sizes 0 and 1 nothing is swapped.
  for (size_t i = 0, j = it.size(); i + 1 < j; ++i, --j) std::swap(it[i], it[j - 1]);
  return self;
}
BI(a_slice) {
  UNUSED_BI;
  // Slices a copy, so the bounds computed by slice_range always match the vector being read.
  std::vector<Value> items = arr(self)->items;
  SQInteger b, e;
  slice_range(vm, (SQInteger)items.size(), a, n, b, e);
  Value r = new_array(vm);
  for (SQInteger i = b; i < e; ++i) arr(r)->items.push_back(items[(size_t)i]);
  return r;
}

// Heap sort over a copy of the items (so a compare function that changes the
// array cannot move it under the sort). Its order for equal keys is the one
// scripts written for this language see. The heap's children of node r are
// 2r and 2r + 1.
static SQInteger sort_compare(VM* vm, const Value* cmp, const Value& self, const Value& x, const Value& y) {
  // Without a compare function the built-in compare decides. An integer result is used as is, a
  // float is reduced to its sign, and a bool counts true as 1 and false as 0; any other type
  // raises.
  if (!cmp) return compare(vm, x, y);
  Value args[2] = {x, y};
  Value r = call(vm, *cmp, self, args, 2);
  switch (r.t) {
    case OT_INTEGER: return r.i;
    case OT_FLOAT: return r.f < 0 ? -1 : r.f > 0 ? 1 : 0;
    case OT_BOOL: return r.b ? 1 : 0;
    default: raise_msg(vm, "numeric value expected as return value of the compare function");
  }
}

static void sift_down(VM* vm, std::vector<Value>& v, size_t root, size_t bottom, const Value* cmp,
                      const Value& self) {
  // Moves the root down while it compares lower than its larger child. On a tie between the
  // children the right one is taken (<= 0 picks child + 1). This builds a max-heap, so the
  // extraction phase leaves the items in ascending order.
  while (root * 2 <= bottom) {
    size_t child = root * 2;
    if (child != bottom && sort_compare(vm, cmp, self, v[child], v[child + 1]) <= 0) child = child + 1;
    if (sort_compare(vm, cmp, self, v[root], v[child]) >= 0) return;
    std::swap(v[root], v[child]);
    root = child;
  }
}

void heap_sort(VM* vm, std::vector<Value>& v, const Value* cmp, const Value& self) {
  const size_t n = v.size();
  if (n < 2) return;
  // The post-decrement makes the first root n/2 and the last 0. For n = 5 the roots are 2, 1 and
  // 0, with bottom 4.
  for (size_t i = n / 2 + 1; i-- > 0;) sift_down(vm, v, i, n - 1, cmp, self);
  // Each pass moves the current largest item into position i and re-heaps only positions 0..i-1.
  for (size_t i = n - 1; i >= 1; --i) {
    std::swap(v[0], v[i]);
    sift_down(vm, v, 0, i - 1, cmp, self);
  }
}
BI(a_sort) {
  UNUSED_BI;
  // The sorted copy is written back only after the sort finishes. If a compare call raises, the
  // array keeps its earlier contents.
  std::vector<Value> items = arr(self)->items;
  heap_sort(vm, items, n > 0 ? &a[0] : nullptr, self);
  arr(self)->items = std::move(items);
  return self;
}
// map and apply pass a script callback as many of (value, index, array) as
// it takes parameters; one taking none or more than three is refused.
// Native callbacks and those with a variable number get the value only.
static size_t element_callback_args(VM* vm, const Value& fn) {
  // For example, function(v, i) receives the value and the index, while function(v, i, arr) also
  // receives the array. A function with zero or four parameters raises before any element is
  // visited.
  if (fn.t != OT_CLOSURE) return 1;
  const FuncProto* p = fn.as<Closure>()->proto;
  if (p->varargs) return 1;
  if (p->nparams < 1 || p->nparams > 3) raise_msg(vm, "attempt to call 'array'");
  return p->nparams;
}
static Value call_on_element(VM* vm, const Value& fn, const Value& self, size_t nargs, size_t i) {
  // The element is read from the array at the time of each call, so the index must still be in
  // range; every caller checks this in its loop condition.
  Value args[3] = {arr(self)->items[i], Value::integer((SQInteger)i), self};
  return call(vm, fn, self, args, nargs);
}
BI(a_map) {
  UNUSED_BI;
  const size_t nargs = element_callback_args(vm, a[0]);
  Value r = new_array(vm);
  // The size is read again on every pass. A callback that shrinks the array ends the loop early,
  // and one that appends makes it run longer.
  for (size_t i = 0; i < arr(self)->items.size(); ++i) {
    Value x = call_on_element(vm, a[0], self, nargs, i);
    arr(r)->items.push_back(std::move(x));
  }
  return r;
}
BI(a_apply) {
  UNUSED_BI;
  const size_t nargs = element_callback_args(vm, a[0]);
  for (size_t i = 0; i < arr(self)->items.size(); ++i) {
    Value x = call_on_element(vm, a[0], self, nargs, i);
    // The callback may have shrunk the array, so the index is checked again before the result is
    // stored.
    if (i < arr(self)->items.size()) arr(self)->items[i] = std::move(x);
  }
  return self;
}
BI(a_reduce) {
  UNUSED_BI;
  // Works on a copy. Without an initial value the first element seeds the accumulator, and an
  // empty array gives null; with one, an empty array gives that value back. Example: [1, 2,
  // 3].reduce(@(a, b) a + b) calls (1, 2) and then (3, 3), giving 6.
  std::vector<Value> items = arr(self)->items;
  size_t first = 0;
  Value acc;
  if (n > 1) {
    acc = a[1];
  } else {
    if (items.empty()) return Value();
    acc = items[0];
    first = 1;
  }
  for (size_t i = first; i < items.size(); ++i) {
    Value args[2] = {acc, items[i]};
    acc = call(vm, a[0], self, args, 2);
  }
  return acc;
}
BI(a_filter) {
  UNUSED_BI;
  std::vector<Value> items = arr(self)->items;
  Value r = new_array(vm);
  for (size_t i = 0; i < items.size(); ++i) {
    // The callback gets (index, value), index first, and truthy results keep the element.
    // Iteration runs over a copy, so the callback cannot change which elements are visited.
    Value args[2] = {Value::integer((SQInteger)i), items[i]};
    if (truthy(call(vm, a[0], self, args, 2))) arr(r)->items.push_back(items[i]);
  }
  return r;
}
BI(a_find) {
  UNUSED_BI;
  auto& it = arr(self)->items;
  // Compares with values_equal and gives the first matching index, or null when nothing matches.
  for (size_t i = 0; i < it.size(); ++i)
    if (values_equal(vm, it[i], a[0])) return Value::integer((SQInteger)i);
  return Value();
}

// ---- functions ----

// A call that passes not even the environment: a script function always
// needs one, so it is refused as a call with 0 parameters.
[[noreturn]] void refuse_empty_call(VM* vm, const Value& fn) {
  if (fn.t == OT_CLOSURE)
    raise_msg(vm, "wrong number of parameters (0 passed, %d required)", (int)fn.as<Closure>()->proto->nparams + 1);
  raise_msg(vm, "wrong number of parameters");
}
BI(f_call) {
  UNUSED_BI;
  // a[0] becomes this for the call, and the remaining arguments are passed through.
  if (n == 0) refuse_empty_call(vm, self);
  return call(vm, self, a[0], a + 1, n - 1);
}
// Calls fn with a script error turned into null: the error handler is not
// called for it (a protected call counts as an open try).
// Runs f in an error context of its own that never calls the error
// handler: a script error it raises makes the result null.
template <class F>
static Value quietly(VM* vm, F&& f) {
  // The ProtectedCall record stays pushed only while f runs. Every exit path pops it before
  // returning or rethrowing, so pcalls stays balanced, and exceptions other than ScriptError pass
  // through untouched.
  vm->pcalls.push_back(ProtectedCall{false, 0});
  try {
    Value r = f();
    vm->pcalls.pop_back();
    return r;
  } catch (ScriptError&) {
    vm->pcalls.pop_back();
    return Value();
  } catch (...) {
    vm->pcalls.pop_back();
    throw;
  }
}
// pcall and pacall: the error handler does not hear of an error of the call,
// which still reaches the caller.
static Value protected_call(VM* vm, const Value& fn, const Value& env, const Value* args,
                            size_t count) {
  // Unlike quietly, an error is not swallowed; the record is still popped on every path before the
  // exception continues.
  vm->pcalls.push_back(ProtectedCall{false, 0});
  try {
    Value r = call(vm, fn, env, args, count);
    vm->pcalls.pop_back();
    return r;
  } catch (...) {
    vm->pcalls.pop_back();
    throw;
  }
}
BI(f_pcall) {
  UNUSED_BI;
  // As with call, a[0] becomes this and the rest are the arguments.
  return protected_call(vm, self, a[0], a + 1, n - 1);
}
BI(f_acall) {
  UNUSED_BI;
  // The first array item becomes this. The items are copied so the pointer passed to call stays
  // valid even if the callee changes the array.
  if (arr(a[0])->items.empty()) refuse_empty_call(vm, self);
  std::vector<Value> items = arr(a[0])->items;
  return call(vm, self, items[0], items.data() + 1, items.size() - 1);
}
BI(f_pacall) {
  UNUSED_BI;
  if (arr(a[0])->items.empty()) refuse_empty_call(vm, self);
  std::vector<Value> items = arr(a[0])->items;
  return protected_call(vm, self, items[0], items.data() + 1, items.size() - 1);
}
BI(f_getroot) {
  UNUSED_BI;
  // Native closures have no root of their own and report the VM's root table.
  return self.t == OT_CLOSURE ? root_of(vm, self.as<Closure>()) : vm->root;
}
BI(f_setroot) {
  UNUSED_BI;
  if (self.t != OT_CLOSURE) raise_msg(vm, "only script functions have a root table");
  // Only a weak reference to the new root is kept.
  self.as<Closure>()->root = weakref_of(vm, a[0]);
  return Value();
}
BI(f_bindenv) {
  UNUSED_BI;
  // The script closure gets a new Closure that shares proto, unit, environment, root, defaults and
  // upvalues. Only bound_this changes, and it is held weakly. A shared owner gets one extra
  // reference, since both closures now hold it.
  if (self.t == OT_CLOSURE) {
    Closure* c = self.as<Closure>();
    Value r(new Closure(vm, c->proto, c->unit_ref, c->env));
    Closure* nc = r.as<Closure>();
    nc->root = c->root;
    nc->defaults = c->defaults;
    nc->upvals = c->upvals;
    nc->bound_this = weakref_of(vm, a[0]);
    if (c->owner) {
      nc->owner = c->owner;
      obj_addref(c->owner);
    }
    return r;
  }
  NativeClosure* c = self.as<NativeClosure>();
  // The native copy keeps the C function, builtin, outers, name and both checks, and differs only
  // in bound_this.
  Value r(new NativeClosure(vm, c->fn));
  NativeClosure* nc = r.as<NativeClosure>();
  nc->builtin = c->builtin;
  nc->outers = c->outers;
  nc->name = c->name;
  nc->nparamscheck = c->nparamscheck;
  nc->typemask = c->typemask;
  nc->bound_this = weakref_of(vm, a[0]);
  return r;
}
BI(f_getinfos) {
  UNUSED_BI;
  Value t = new_table(vm);
  Table* tt = t.as<Table>();
  if (self.t == OT_CLOSURE) {
    FuncProto* p = self.as<Closure>()->proto;
    tt->set(str(vm, "native"), Value::boolean(false));
    tt->set(str(vm, "name"), p->anonymous ? Value() : str(vm, p->name));
    tt->set(str(vm, "src"), p->source);
    Value params = new_array(vm);
    arr(params)->items.push_back(str(vm, "this"));
    // The parameter list starts with "this" and then takes one local name per declared parameter.
    // Variadic functions add "vargv" and "...".
    for (uint32_t i = 0; i < p->nparams && i < p->locals.size(); ++i) arr(params)->items.push_back(str(vm, p->locals[i].name));
    if (p->varargs) {
      arr(params)->items.push_back(str(vm, "vargv"));
      arr(params)->items.push_back(str(vm, "..."));
    }
    tt->set(str(vm, "parameters"), params);
    tt->set(str(vm, "varargs"), Value::integer(p->varargs ? 1 : 0));
    Value defs = new_array(vm);
    arr(defs)->items = self.as<Closure>()->defaults;
    tt->set(str(vm, "defparams"), defs);
  } else {
    NativeClosure* c = self.as<NativeClosure>();
    tt->set(str(vm, "native"), Value::boolean(true));
    tt->set(str(vm, "name"), str(vm, c->name));
    tt->set(str(vm, "paramscheck"), Value::integer(c->nparamscheck));
    Value check;
    // typecheck stays null when the native has no type mask; otherwise it lists the bits that
    // typemask_bits yields for each parameter.
    if (!c->typemask.empty()) {
      check = new_array(vm);
      for (uint32_t bits : typemask_bits(c->typemask)) arr(check)->items.push_back(Value::integer((SQInteger)bits));
    }
    tt->set(str(vm, "typecheck"), check);
  }
  return t;
}

// ---- generators, classes, instances, weak references ----

BI(g_getstatus) {
  UNUSED_BI;
  // Every state other than Suspended or Running is reported as "dead".
  switch (self.as<Generator>()->state) {
    case Generator::Suspended: return str(vm, "suspended");
    case Generator::Running: return str(vm, "running");
    default: return str(vm, "dead");
  }
}

// ---- threads ----

BI(b_newthread) {
  UNUSED_BI;
  // The new thread wraps the function given; running it happens later, through call.
  return Value(new Thread(vm, a[0]));
}
// Suspends the thread running now. Only a thread's own calls can be left
// waiting: a generator body it resumed, or a function of the host between it
// and here, would be resumed from elsewhere without their callers.
BI(b_suspend) {
  UNUSED_BI;
  // The frames scanned are those above the thread's frames_base. Natives with builtin set, such as
  // suspend itself, are allowed; other natives stop the suspension with an error.
  Suspendable* s = vm->running;
  if (!s) raise_msg(vm, "cannot suspend: no thread is running");
  if (s->type != OT_THREAD) raise_msg(vm, "cannot suspend a thread through a generator");
  for (size_t i = s->frames_base; i < vm->frames.size(); ++i) {
    const Frame* f = vm->frames[i];
    if (f->native && !f->native->builtin) raise_msg(vm, "cannot suspend a thread through a native call");
  }
  // Without a value the resumer receives the root table.
  return s->suspend(n > 0 ? a[0] : vm->root);
}
BI(th_call) {
  UNUSED_BI;
  // All arguments are passed on as a vector to start.
  return self.as<Thread>()->start(vm, std::vector<Value>(a, a + n));
}
BI(th_wakeup) {
  UNUSED_BI;
  // The value defaults to null, and false marks a normal resume rather than a raised error.
  return self.as<Thread>()->wakeup(vm, n > 0 ? a[0] : Value(), false);
}
// wakeupthrow(value [, propagate]): raises value where the thread waits. With
// propagate false, an error that ends the thread is not passed on: the call
// returns null.
BI(th_wakeupthrow) {
  UNUSED_BI;
  Thread* t = self.as<Thread>();
  // propagate defaults to true when the second argument is omitted.
  const bool propagate = n < 2 || truthy(a[1]);
  if (propagate) return t->wakeup(vm, a[0], true);
  return quietly(vm, [&] { return t->wakeup(vm, a[0], true); });
}
BI(th_getstatus) {
  UNUSED_BI;
  // Every state other than Suspended or Running is reported as "idle".
  switch (self.as<Thread>()->state) {
    case Thread::Suspended: return str(vm, "suspended");
    case Thread::Running: return str(vm, "running");
    default: return str(vm, "idle");
  }
}
// getstackinfos(level) of a thread: level 0 is the call that suspended it
// or, while it runs, its innermost call; null past its calls.
BI(th_getstackinfos) {
  UNUSED_BI;
  Thread* t = self.as<Thread>();
  SQInteger level = int_arg(vm, a[0]);
  std::vector<Frame*> frames;
  if (t->state == Thread::Suspended) {
    frames = t->saved_frames;
    // After the pop, level 0 is the call that invoked suspend.
    if (!frames.empty()) frames.pop_back();  // suspend() itself
  } else if (t->state == Thread::Running) {
    // Its calls end where the body it resumed (directly or not) begins.
    size_t end = vm->frames.size() - 1;  // without this call
    // Walks resumer_body from the body running now up to t, lowering end to each inner body's
    // frames_base. For example, if t starts at frame 3 and a generator it resumed starts at frame
    // 7, frames 3..6 are listed.
    for (Suspendable* s = vm->running; s && s != t; s = s->resumer_body) end = s->frames_base;
    if (end > t->frames_base) frames.assign(vm->frames.begin() + (ptrdiff_t)t->frames_base,
                                            vm->frames.begin() + (ptrdiff_t)end);
  }
  if (level < 0 || (size_t)level >= frames.size()) return Value();
  return frame_infos(vm, frames[frames.size() - 1 - (size_t)level]);
}

BI(c_instance) { UNUSED_BI; return create_instance(vm, self.as<Class>()); }
static Value& class_attributes(VM* vm, const Value& cls, const Value& key) {
  // A reference into the class's own storage is returned, so setattributes can replace the value
  // in place. Keys that attributes_of does not know raise.
  Value* slot = cls.as<Class>()->attributes_of(key);
  if (!slot) raise_msg(vm, "wrong index");
  return *slot;
}
BI(c_getattributes) {
  UNUSED_BI;
  // With no argument a null key is passed to attributes_of.
  return class_attributes(vm, self, n == 0 ? Value() : a[0]);
}
BI(c_setattributes) {
  UNUSED_BI;
  Value& slot = class_attributes(vm, self, a[0]);
  // The previous attributes are returned after being replaced.
  Value old = std::move(slot);
  slot = a[1];
  return old;
}
static Value class_newmember(VM* vm, const Value& self, const Value* a, size_t n, bool raw) {
  // Arguments are (key, value, attributes, static). A missing value or attributes becomes null,
  // and a missing static flag means non-static.
  const bool is_static = n > 3 && truthy(a[3]);
  add_class_member(vm, self, a[0], n > 1 ? a[1] : Value(), n > 2 ? a[2] : Value(), is_static,
                   raw);
  return Value();
}
BI(c_newmember) { return class_newmember(vm, self, a, n, false); }
BI(c_rawnewmember) { return class_newmember(vm, self, a, n, true); }
BI(c_getbase) {
  UNUSED_BI;
  // Gives null when the class has no base.
  Class* b = self.as<Class>()->base;
  return b ? Value(b) : Value();
}
BI(i_getclass) { UNUSED_BI; return Value(self.as<Instance>()->cls); }
BI(w_ref) {
  UNUSED_BI;
  // Gives null once the target is gone.
  Obj* t = self.as<WeakRef>()->target;
  return t ? Value(t) : Value();
}

// ---- math ----

constexpr SQInteger SQ_RAND_MAX = 2147483647;

BI(m_abs) {
  UNUSED_BI;
  // Negation is done in unsigned arithmetic, so the most negative integer wraps to itself instead
  // of overflowing. Floats go through fabs and are then converted to an integer, so abs(-2.7)
  // gives float_to_int(2.7).
  if (a[0].t == OT_INTEGER) return Value::integer(a[0].i < 0 ? (SQInteger)(0 - (uint64_t)a[0].i) : a[0].i);
  return Value::integer(float_to_int(std::fabs(float_arg(vm, a[0]))));
}
// Each one-argument math function takes any number, computes in SQFloat and returns a float, so
// floor and ceil give floats, not integers.
#define MATH1(name, expr)                  \
  BI(name) {                               \
    UNUSED_BI;                             \
    SQFloat x = float_arg(vm, a[0]);       \
    return Value::number((SQFloat)(expr)); \
  }
MATH1(m_fabs, std::fabs(x))
MATH1(m_sqrt, std::sqrt(x))
MATH1(m_sin, std::sin(x))
MATH1(m_cos, std::cos(x))
MATH1(m_tan, std::tan(x))
MATH1(m_asin, std::asin(x))
MATH1(m_acos, std::acos(x))
MATH1(m_atan, std::atan(x))
MATH1(m_exp, std::exp(x))
MATH1(m_log, std::log(x))
MATH1(m_log10, std::log10(x))
MATH1(m_floor, std::floor(x))
MATH1(m_ceil, std::ceil(x))
BI(m_atan2) {
  UNUSED_BI;
  return Value::number(std::atan2(float_arg(vm, a[0]), float_arg(vm, a[1])));
}
BI(m_pow) {
  UNUSED_BI;
  return Value::number(std::pow(float_arg(vm, a[0]), float_arg(vm, a[1])));
}
// The C library's generator, so a seed gives the sequence scripts expect.
BI(m_srand) {
  UNUSED_BI;
  // The seed is cast to unsigned before it reaches srand.
  std::srand((unsigned)int_arg(vm, a[0]));
  return Value();
}
BI(m_rand) {
  UNUSED_BI;
  return Value::integer((SQInteger)std::rand());
}

// ---- string library ----

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
// Strips both ends using is_space's six whitespace characters. A string made entirely of blanks
// gives an empty string.
BI(st_strip) {
  UNUSED_BI;
  const std::string& s = str_arg(vm, a[0]);
  size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return str(vm, s.substr(b, e - b));
}
BI(st_lstrip) {
  UNUSED_BI;
  const std::string& s = str_arg(vm, a[0]);
  size_t b = 0;
  while (b < s.size() && is_space(s[b])) ++b;
  return str(vm, s.substr(b));
}
BI(st_rstrip) {
  UNUSED_BI;
  const std::string& s = str_arg(vm, a[0]);
  size_t e = s.size();
  while (e > 0 && is_space(s[e - 1])) --e;
  return str(vm, s.substr(0, e));
}
BI(st_split) {
  UNUSED_BI;
  const std::string& s = str_arg(vm, a[0]);
  const std::string& seps = str_arg(vm, a[1]);
  if (seps.empty()) raise_msg(vm, "empty separators string");
  // Every character of seps is a separator on its own. Example: split("a,,b,", ",") gives ["a",
  // "", "b"], and with the third argument true it gives ["a", "b"]. An empty input gives an empty
  // array.
  bool skip_empty = n > 2 && truthy(a[2]);
  Value r = new_array(vm);
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || seps.find(s[i]) != std::string::npos) {
      // the piece after the last separator is kept only when it is not empty
      const bool last = i == s.size();
      if (!((skip_empty || last) && i == start)) arr(r)->items.push_back(str(vm, s.substr(start, i - start)));
      start = i + 1;
    }
  }
  return r;
}
BI(st_startswith) {
  UNUSED_BI;
  const std::string& s = str_arg(vm, a[0]);
  const std::string& p = str_arg(vm, a[1]);
  // compare clamps to s's length, so a shorter s fails either the compare or the size test. "ab"
  // does not start with "abc".
  return Value::boolean(s.compare(0, p.size(), p) == 0 && s.size() >= p.size());
}
BI(st_endswith) {
  UNUSED_BI;
  const std::string& s = str_arg(vm, a[0]);
  const std::string& p = str_arg(vm, a[1]);
  return Value::boolean(s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0);
}
BI(st_escape) {
  UNUSED_BI;
  const std::string& s = str_arg(vm, a[0]);
  std::string r;
  for (unsigned char c : s) {
    switch (c) {
      // The zero byte, backslash and both quote characters become backslash escapes.
      case '\0': r += "\\0"; break;
      case '\\': r += "\\\\"; break;
      case '"': r += "\\\""; break;
      case '\'': r += "\\'"; break;
      default:
        // Bytes outside 32..126 become \x escapes. A byte such as 0x07 gives "\x07", while bytes
        // of 128 and above are printed through a negative int, giving a longer run of hex digits.
        if (c < 32 || c >= 127) {
          char buf[16];
          snprintf(buf, sizeof buf, "\\x%02x", (int)(signed char)c);  // high bytes sign-extended
          r += buf;
        } else {
          r.push_back((char)c);
        }
    }
  }
  return str(vm, r);
}

}  // namespace

// format(): printf-like, one conversion per argument.
bool format_values(VM* vm, const std::string& fmt, const Value* args, size_t nargs, std::string& out) {
  // Walks the format once, with ai counting the arguments used. Each conversion takes the next
  // argument, and "%%" takes none. Errors are raised, so the function only ever returns true.
  size_t ai = 0;
  for (size_t i = 0; i < fmt.size();) {
    char c = fmt[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
      out.push_back('%');
      i += 2;
      continue;
    }
    // start points at the '%', so conv_text holds the '%', the flags, the width and the precision,
    // without the conversion letter.
    size_t start = i++;
    while (i < fmt.size() && strchr("-+ #0", fmt[i])) ++i;
    // Width and precision take at most two digits each.
    int width = 0, prec = -1, digits = 0;
    // Two digits at most; a third raises. "%100d" fails while "%99d" is accepted.
    while (i < fmt.size() && isdigit((unsigned char)fmt[i])) {
      width = width * 10 + (fmt[i++] - '0');
      if (++digits > 2) raise_msg(vm, "width format too long");
    }
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      prec = 0;
      digits = 0;
      while (i < fmt.size() && isdigit((unsigned char)fmt[i])) {
        prec = prec * 10 + (fmt[i++] - '0');
        if (++digits > 2) raise_msg(vm, "precision format too long");
      }
    }
    // Arguments are counted before the end of the format is checked, so a lone trailing "%" with
    // no argument left raises the parameter error.
    if (ai >= nargs) raise_msg(vm, "not enough parameters for the given format string");
    if (i >= fmt.size()) raise_msg(vm, "invalid format");
    char conv = fmt[i++];
    std::string conv_text = fmt.substr(start, i - start - 1);
    const Value& v = args[ai++];
    int written = 0;
    // The buffer leaves room for the full width and precision plus 400 bytes, which covers large
    // %f values.
    std::vector<char> buf((size_t)width + (size_t)(prec > 0 ? prec : 0) + 400);
    switch (conv) {
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c': {
        SQInteger x;
        if (v.t == OT_INTEGER) x = v.i;
        else if (v.t == OT_FLOAT) x = float_to_int(v.f);
        else if (v.t == OT_BOOL) x = v.b ? 1 : 0;
        else raise_msg(vm, "integer expected for the specified format");
        if (conv == 'c') {
          conv_text += 'c';
          written = snprintf(buf.data(), buf.size(), conv_text.c_str(), (int)(char)x);
        } else {
          // "ll" is added so every integer conversion prints a long long. For example, "%5x"
          // becomes "%5llx".
          conv_text += "ll";
          conv_text += conv;
          written = snprintf(buf.data(), buf.size(), conv_text.c_str(), (long long)x);
        }
        break;
      }
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A': {
        if (!v.is_number()) raise_msg(vm, "float expected for the specified format");
        conv_text += conv;
        // The value is widened to double for snprintf. Integers are accepted and printed as
        // floats.
        written = snprintf(buf.data(), buf.size(), conv_text.c_str(), (double)v.as_float());
        break;
      }
      case 's': {
        if (v.t != OT_STRING) raise_msg(vm, "string expected for the specified format");
        // The text ends at its first zero byte, as a C string would.
        const std::string& s = v.as<String>()->s;
        std::string t = s.substr(0, s.find('\0'));
        if (prec >= 0 && (size_t)prec < t.size()) t.resize((size_t)prec);
        if ((size_t)width > t.size()) {
          bool left = conv_text.find('-') != std::string::npos;
          std::string pad((size_t)width - t.size(), ' ');
          t = left ? t + pad : pad + t;
        }
        out += t;
        if (out.size() > vm->max_string_bytes) raise_msg(vm, "string too long");
        continue;
      }
      default:
        raise_msg(vm, "invalid format");
    }
    // snprintf returns the length it needed, which can exceed the buffer, so the appended length
    // is capped at what was actually written.
    if (written > 0) out.append(buf.data(), std::min((size_t)written, buf.size() - 1));
    if (out.size() > vm->max_string_bytes) raise_msg(vm, "string too long");
  }
  return true;
}

namespace {
BI(st_format) {
  UNUSED_BI;
  const std::string& fmt = str_arg(vm, a[0]);
  std::string out;
  // The arguments after the format string are passed on, n - 1 of them.
  format_values(vm, fmt, a + 1, n - 1, out);
  return str(vm, out);
}
BI(st_printf) {
  UNUSED_BI;
  const std::string& fmt = str_arg(vm, a[0]);
  std::string out;
  format_values(vm, fmt, a + 1, n - 1, out);
  // Formats in the same way as format, then sends the text to print_fn under a fixed "%s".
  if (vm->print_fn) vm->print_fn(static_cast<SQVM*>(vm), "%s", out.c_str());
  return Value();
}
}  // namespace

BI(b_dummy) { UNUSED_BI; return Value(); }
BI(b_rawcall) {
  UNUSED_BI;
  if (a[0].t != OT_CLOSURE && a[0].t != OT_NATIVECLOSURE) raise_msg(vm, "attempt to call '%s'", type_name(a[0].t));
  // a[1] becomes this for the call, and the rest are its arguments. The -3 check set in
  // make_rawcall guarantees n >= 2 here.
  return call(vm, a[0], a[1], a + 2, n - 2);
}

// Builds the rawcall native without registering it anywhere and without a type mask, so only the
// parameter count and the explicit type test in b_rawcall check its arguments.
Value make_rawcall(VM* vm) {
  Value c(new NativeClosure(vm, nullptr));
  NativeClosure* nc = c.as<NativeClosure>();
  nc->builtin = b_rawcall;
  nc->name = "rawcall";
  nc->nparamscheck = -3;
  return c;
}

void register_base_lib(VM* vm) {
  const Value& r = vm->root;
  reg(vm, r, "print", b_print, 2);
  reg(vm, r, "error", b_error, 2);
  reg(vm, r, "array", b_array, -2, ".n");
  reg(vm, r, "type", b_type, 2);
  reg(vm, r, "assert", b_assert, -2);
  reg(vm, r, "getroottable", b_getroottable, 1);
  reg(vm, r, "setroottable", b_setroottable, 2);
  reg(vm, r, "getconsttable", b_getconsttable, 1);
  reg(vm, r, "setconsttable", b_setconsttable, 2);
  reg(vm, r, "seterrorhandler", b_seterrorhandler, 2, ".c|o");
  reg(vm, r, "compilestring", b_compilestring, -2, ".ss");
  reg(vm, r, "collectgarbage", b_collectgarbage, 1);
  reg(vm, r, "resurrectunreachable", b_resurrectunreachable, 1);
  reg(vm, r, "callee", b_callee, 1);
  reg(vm, r, "getstackinfos", b_getstackinfos, 2, ".n");
  reg(vm, r, "enabledebuginfo", b_enabledebuginfo, 2);
  reg(vm, r, "setdebughook", b_setdebughook, 2);
  reg(vm, r, "newthread", b_newthread, 2, ".c");
  reg(vm, r, "suspend", b_suspend, -1);
  reg(vm, r, "dummy", b_dummy, 1);
  // The size entries state one-byte characters, eight-byte integers and four-byte floats.
  r.as<Table>()->set(new_string(vm, "_version_"), new_string(vm, "Squirrel 3.2 stable"));
  r.as<Table>()->set(new_string(vm, "_versionnumber_"), Value::integer(320));
  r.as<Table>()->set(new_string(vm, "_charsize_"), Value::integer(1));
  r.as<Table>()->set(new_string(vm, "_intsize_"), Value::integer(8));
  r.as<Table>()->set(new_string(vm, "_floatsize_"), Value::integer(4));
}

// Every function of a default delegate works on values of the delegate's own
// type: the first letter of its type mask (the one for "this") says so, so a
// function taken from one delegate and called on another value (through call
// or bindenv) is refused before it runs.
static void restrict_this(const Value& delegate, const char* this_mask) {
  // An empty mask receives this_mask whole. A mask starting with '.' that is not followed by '|'
  // gets that '.' replaced: string tointeger's ".n" becomes "sn", and bindenv's ".t|y|x" becomes
  // "ct|y|x". Masks that already start with a type letter, such as "snn", are left alone.
  for (auto& e : delegate.as<Table>()->entries) {
    if (!e.live || e.val.t != OT_NATIVECLOSURE) continue;
    std::string& mask = e.val.as<NativeClosure>()->typemask;
    if (mask.empty()) mask = this_mask;
    else if (mask[0] == '.' && (mask.size() < 2 || mask[1] != '|')) mask.replace(0, 1, this_mask);
  }
}

void init_default_delegates(VM* vm) {
  // Each delegate table is created and filled first. The restrict_this calls at the end must come
  // after all reg calls, because they edit only the entries present at that time.
  vm->number_delegate = new_table(vm);
  const Value& nd = vm->number_delegate;
  reg(vm, nd, "tofloat", n_tofloat, 1);
  reg(vm, nd, "tointeger", n_tointeger, 1);
  reg(vm, nd, "tostring", any_tostring, 1);
  reg(vm, nd, "tochar", n_tochar, 1);
  reg(vm, nd, "weakref", any_weakref, 1);

  vm->string_delegate = new_table(vm);
  const Value& sd = vm->string_delegate;
  reg(vm, sd, "len", s_len, 1);
  reg(vm, sd, "tointeger", s_tointeger, -1, ".n");
  reg(vm, sd, "tofloat", s_tofloat, 1);
  reg(vm, sd, "tostring", s_tostring, 1);
  reg(vm, sd, "slice", s_slice, -1, "snn");
  reg(vm, sd, "find", s_find, -2, ".sn");
  reg(vm, sd, "tolower", s_tolower, -1, "snn");
  reg(vm, sd, "toupper", s_toupper, -1, "snn");
  reg(vm, sd, "weakref", any_weakref, 1);

  vm->table_delegate = new_table(vm);
  const Value& td = vm->table_delegate;
  reg(vm, td, "len", t_len, 1);
  reg(vm, td, "rawget", t_rawget, 2);
  reg(vm, td, "rawset", t_rawset, 3);
  reg(vm, td, "rawdelete", t_rawdelete, 2);
  reg(vm, td, "rawin", t_rawin, 2);
  reg(vm, td, "weakref", any_weakref, 1);
  reg(vm, td, "tostring", any_tostring, 1);
  reg(vm, td, "clear", t_clear, 1);
  reg(vm, td, "setdelegate", t_setdelegate, 2, ".o|t");
  reg(vm, td, "getdelegate", t_getdelegate, 1);
  reg(vm, td, "keys", t_keys, 1);
  reg(vm, td, "values", t_values, 1);
  reg(vm, td, "filter", t_filter, 2, "tc");
  reg(vm, td, "map", t_map, 2, "tc");

  vm->array_delegate = new_table(vm);
  const Value& ad = vm->array_delegate;
  reg(vm, ad, "len", a_len, 1);
  reg(vm, ad, "append", a_append, 2);
  reg(vm, ad, "push", a_append, 2);
  reg(vm, ad, "extend", a_extend, 2, "aa");
  reg(vm, ad, "pop", a_pop, 1);
  reg(vm, ad, "top", a_top, 1);
  reg(vm, ad, "insert", a_insert, 3, "an");
  reg(vm, ad, "remove", a_remove, 2, "an");
  reg(vm, ad, "resize", a_resize, -2, "an");
  reg(vm, ad, "sort", a_sort, -1, "ac");
  reg(vm, ad, "reverse", a_reverse, 1);
  reg(vm, ad, "slice", a_slice, -1, "ann");
  reg(vm, ad, "weakref", any_weakref, 1);
  reg(vm, ad, "tostring", any_tostring, 1);
  reg(vm, ad, "clear", a_clear, 1);
  reg(vm, ad, "map", a_map, 2, "ac");
  reg(vm, ad, "apply", a_apply, 2, "ac");
  reg(vm, ad, "reduce", a_reduce, -2, "ac.");
  reg(vm, ad, "filter", a_filter, 2, "ac");
  reg(vm, ad, "find", a_find, 2);

  vm->closure_delegate = new_table(vm);
  const Value& cd = vm->closure_delegate;
  reg(vm, cd, "call", f_call, -1);
  reg(vm, cd, "pcall", f_pcall, -2);
  reg(vm, cd, "acall", f_acall, 2, ".a");
  reg(vm, cd, "pacall", f_pacall, 2, ".a");
  reg(vm, cd, "weakref", any_weakref, 1);
  reg(vm, cd, "tostring", any_tostring, 1);
  reg(vm, cd, "bindenv", f_bindenv, 2, ".t|y|x");
  reg(vm, cd, "getroot", f_getroot, 1);
  reg(vm, cd, "setroot", f_setroot, 2, ".t");
  reg(vm, cd, "getinfos", f_getinfos, 1);

  vm->generator_delegate = new_table(vm);
  const Value& gd = vm->generator_delegate;
  reg(vm, gd, "getstatus", g_getstatus, 1);
  reg(vm, gd, "weakref", any_weakref, 1);
  reg(vm, gd, "tostring", any_tostring, 1);

  vm->thread_delegate = new_table(vm);
  const Value& thd = vm->thread_delegate;
  reg(vm, thd, "call", th_call, -1);
  reg(vm, thd, "wakeup", th_wakeup, -1);
  reg(vm, thd, "wakeupthrow", th_wakeupthrow, -2);
  reg(vm, thd, "getstatus", th_getstatus, 1);
  reg(vm, thd, "getstackinfos", th_getstackinfos, 2, ".n");
  reg(vm, thd, "weakref", any_weakref, 1);
  reg(vm, thd, "tostring", any_tostring, 1);

  vm->class_delegate = new_table(vm);
  const Value& kd = vm->class_delegate;
  reg(vm, kd, "instance", c_instance, 1);
  reg(vm, kd, "getattributes", c_getattributes, -1);
  reg(vm, kd, "setattributes", c_setattributes, 3);
  reg(vm, kd, "rawget", t_rawget, 2);
  reg(vm, kd, "rawset", t_rawset, 3);
  reg(vm, kd, "rawin", t_rawin, 2);
  reg(vm, kd, "weakref", any_weakref, 1);
  reg(vm, kd, "tostring", any_tostring, 1);
  reg(vm, kd, "newmember", c_newmember, -2);
  reg(vm, kd, "rawnewmember", c_rawnewmember, -3);
  reg(vm, kd, "getbase", c_getbase, 1);

  vm->instance_delegate = new_table(vm);
  const Value& id = vm->instance_delegate;
  reg(vm, id, "getclass", i_getclass, 1);
  reg(vm, id, "rawget", t_rawget, 2);
  reg(vm, id, "rawset", t_rawset, 3);
  reg(vm, id, "rawin", t_rawin, 2);
  reg(vm, id, "weakref", any_weakref, 1);
  reg(vm, id, "tostring", any_tostring, 1);

  vm->weakref_delegate = new_table(vm);
  const Value& wd = vm->weakref_delegate;
  reg(vm, wd, "ref", w_ref, 1);
  reg(vm, wd, "weakref", any_weakref, 1);
  reg(vm, wd, "tostring", any_tostring, 1);
  restrict_this(vm->number_delegate, "n|b");
  restrict_this(vm->string_delegate, "s");
  restrict_this(vm->table_delegate, "t");
  restrict_this(vm->array_delegate, "a");
  restrict_this(vm->closure_delegate, "c");
  restrict_this(vm->generator_delegate, "g");
  restrict_this(vm->thread_delegate, "v");
  restrict_this(vm->class_delegate, "y");
  restrict_this(vm->instance_delegate, "x");
  restrict_this(vm->weakref_delegate, "r");
}

SQRESULT format_string(HSQUIRRELVM v, SQInteger fmt_idx, std::string& out) {
  VM* vm = v;
  // fmt_idx is a stack index relative to api_base. Every value above it, up to the top, becomes a
  // format argument.
  Value fmt = stack_at(vm, fmt_idx);
  if (fmt.t != OT_STRING) {
    vm->last_error = new_string(vm, "format must be a string");
    return SQ_ERROR;
  }
  std::vector<Value> args;
  SQInteger top = (SQInteger)(vm->stack.size() - vm->api_base);
  for (SQInteger i = fmt_idx + 1; i <= top; ++i) args.push_back(stack_at(vm, i));
  // As in quietly, the ProtectedCall record keeps the error handler out of it. A script error ends
  // up in last_error and is reported as SQ_ERROR instead of being thrown to the host.
  vm->pcalls.push_back(ProtectedCall{false, 0});
  try {
    format_values(vm, fmt.as<String>()->s, args.data(), args.size(), out);
  } catch (ScriptError& e) {
    vm->pcalls.pop_back();
    vm->last_error = e.value;
    return SQ_ERROR;
  }
  vm->pcalls.pop_back();
  return SQ_OK;
}

}  // namespace sq

using namespace sq;

SQRESULT sqstd_register_mathlib(HSQUIRRELVM v) {
  VM* vm = v;
  Value t = vm->root;
  // The functions go into a table on top of the stack when there is one above api_base, and into
  // the root table otherwise.
  if (vm->api_base < vm->stack.size() && vm->stack.back().t == OT_TABLE) t = vm->stack.back();
  reg(vm, t, "abs", m_abs, 2, ".n");
  reg(vm, t, "fabs", m_fabs, 2, ".n");
  reg(vm, t, "sqrt", m_sqrt, 2, ".n");
  reg(vm, t, "sin", m_sin, 2, ".n");
  reg(vm, t, "cos", m_cos, 2, ".n");
  reg(vm, t, "tan", m_tan, 2, ".n");
  reg(vm, t, "asin", m_asin, 2, ".n");
  reg(vm, t, "acos", m_acos, 2, ".n");
  reg(vm, t, "atan", m_atan, 2, ".n");
  reg(vm, t, "atan2", m_atan2, 3, ".nn");
  reg(vm, t, "pow", m_pow, 3, ".nn");
  reg(vm, t, "exp", m_exp, 2, ".n");
  reg(vm, t, "log", m_log, 2, ".n");
  reg(vm, t, "log10", m_log10, 2, ".n");
  reg(vm, t, "floor", m_floor, 2, ".n");
  reg(vm, t, "ceil", m_ceil, 2, ".n");
  reg(vm, t, "srand", m_srand, 2, ".n");
  reg(vm, t, "rand", m_rand, 1);
  t.as<Table>()->set(new_string(vm, "RAND_MAX"), Value::integer(SQ_RAND_MAX));
  // PI is stored as a float, like every SQFloat here.
  t.as<Table>()->set(new_string(vm, "PI"), Value::number(3.14159265358979323846f));
  return SQ_OK;
}

SQRESULT sqstd_register_stringlib(HSQUIRRELVM v) {
  VM* vm = v;
  Value t = vm->root;
  // The target table is chosen the same way as for the math library; the regexp functions are
  // added to the same table.
  if (vm->api_base < vm->stack.size() && vm->stack.back().t == OT_TABLE) t = vm->stack.back();
  reg(vm, t, "format", st_format, -2, ".s");
  reg(vm, t, "printf", st_printf, -2, ".s");
  reg(vm, t, "strip", st_strip, 2, ".s");
  reg(vm, t, "lstrip", st_lstrip, 2, ".s");
  reg(vm, t, "rstrip", st_rstrip, 2, ".s");
  reg(vm, t, "split", st_split, -3, ".ssb");
  reg(vm, t, "startswith", st_startswith, 3, ".ss");
  reg(vm, t, "endswith", st_endswith, 3, ".ss");
  reg(vm, t, "escape", st_escape, 2, ".s");
  register_regexp(vm, t);
  return SQ_OK;
}

SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger* outlen, SQChar** output) {
  // The buffer is thread_local and reused, so the pointer handed back stays valid only until the
  // next sqstd_format call on the same thread. outlen and output may each be null.
  static thread_local std::string buf;
  buf.clear();
  SQRESULT r = format_string(v, nformatstringidx, buf);
  if (SQ_FAILED(r)) return r;
  if (outlen) *outlen = (SQInteger)buf.size();
  if (output) *output = buf.data();
  return SQ_OK;
}
