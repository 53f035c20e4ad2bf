// The evaluator: each syntax tree node computes its value or runs its
// statement in the activation it is given.
#include "squirrel/sq_ast.h"

namespace sq {

// Walks the syntax tree directly: each expression node's eval returns a Value, and each statement
// node's exec returns a Flow that says whether control goes on normally or leaves through break,
// continue or return. Every statement passes through run(), which records its line, column and seq
// in the Frame and, only when the VM's watching flag is set, counts steps and sends line events to
// the debug hook. A Frame carries the local slots (env), the closure with its captured upvals, the
// current "this", the return value and the pending tail-call fields. Name lookups look in "this"
// before the root table. Script errors are raised as ScriptError exceptions, and TryS catches
// them.
static inline VM* vm_of(Frame& f);

// Step counting and the line events of the debug hook, kept out of the
// common path: run() tests one flag per statement.
static void watch_statement(VM* vm, Stmt* s, Frame& f) {
  // Once the limit is hit, steps_left is set back to 0, so every later statement decrements it to
  // -1 and raises again until the count is reset.
  if (vm->counting_steps && --vm->steps_left < 0) {
    vm->steps_left = 0;
    raise_msg(vm, "step limit exceeded");
  }
  // A function's body block is not a line of its own: its first statement is.
  if (f.closure && f.closure->proto->line_events && s->line != f.hooked_line &&
      s != f.closure->proto->body) {
    f.hooked_line = s->line;
    f.line = s->line;
    f.col = s->col;
    debug_event(vm, 'l', f);
  }
}

static inline Flow run(Stmt* s, Frame& f) {
  VM* vm = f.env->vm;
  // The watch runs before the position fields are updated, so f.line still holds the previous
  // statement's line when watch_statement compares against hooked_line.
  if (vm->watching) watch_statement(vm, s, f);
  f.line = s->line;
  f.col = s->col;
  f.seq = s->seq;
  return s->exec(f);
}

static inline VM* vm_of(Frame& f) { return f.env->vm; }

Value run_closure_body(VM* vm, Frame& f) {
  (void)vm;
  // Break or Continue escaping the body is not Flow::Return, so the call yields null, just as
  // falling off the end does.
  Flow fl = run(f.closure->proto->body, f);
  if (fl == Flow::Return) return std::move(f.ret);
  return Value();
}

// ---- names ----

// The root table the running function sees.
static inline Value root_of(VM* vm, const Frame& f) {
  return f.closure ? root_of(vm, f.closure) : vm->root;
}

// Looks a free name up in the activation's "this" (own slots, delegates,
// class members), then in the function's root table.
static bool find_in_env(VM* vm, const Frame& f, const Value& key, Value& out, Value* where) {
  const Value& self = f.self;
  if (self.t == OT_TABLE || self.t == OT_INSTANCE || self.t == OT_CLASS) {
    // A hit in the object itself, in a class member or through get wins before delegates,
    // metamethods or the root are tried.
    if (get(vm, self, key, out, true)) {
      if (where) *where = self;
      return true;
    }
    if (self.t == OT_TABLE) {
      // find_in_delegates fills where itself, so an assignment lands in the delegate that owns the
      // key.
      if (Value* v = find_in_delegates(self.as<Table>()->delegate, key, where)) {
        out = *v;
        return true;
      }
    }
    if (self.t == OT_INSTANCE && call_get_metamethod(vm, self, key, out)) {
      if (where) *where = self;
      return true;
    }
  }
  const Value& root = root_of(vm, f);
  if (get(vm, root, key, out, true)) {
    if (where) *where = root;
    return true;
  }
  return false;
}

[[noreturn]] static void missing(VM* vm, const Value& key) {
  raise_msg(vm, "the index '%s' does not exist", key.as<String>()->s.c_str());
}

Value LiteralE::eval(Frame&) { return v; }
Value LocalE::eval(Frame& f) { return slot_var(f.env->slots[slot]); }
Value OuterE::eval(Frame& f) {
  // An index past the captured upvals raises instead of reading out of bounds.
  if (index >= f.closure->upvals.size()) raise_msg(vm_of(f), "outer variable is gone");
  return slot_var(f.closure->upvals[index]);
}
Value GlobalE::eval(Frame& f) {
  Value out;
  if (!find_in_env(vm_of(f), f, name, out, nullptr)) missing(vm_of(f), name);
  return out;
}
Value ThisE::eval(Frame& f) { return f.self; }
Value BaseE::eval(Frame& f) {
  if (f.closure && f.closure->owner && f.closure->owner->base) return Value(f.closure->owner->base);
  return Value();
}
Value RootE::eval(Frame& f) { return root_of(vm_of(f), f); }
Value IndexE::eval(Frame& f) {
  Value o = obj->eval(f);
  Value k = key->eval(f);
  f.line = line;
  f.col = col;
  return get_or_raise(vm_of(f), o, k);
}

void CallE::prepare(Frame& f, Value& fn, Value& self, std::vector<Value>& argv) {
  VM* vm = vm_of(f);
  if (callee->kind == EK_INDEX) {
    auto* ix = static_cast<IndexE*>(callee);
    Value o = ix->obj->eval(f);
    Value k = ix->key->eval(f);
    fn = get_or_raise(vm, o, k);
    // For base.method(...) the callee comes from the base class, but the call keeps the current
    // "this" rather than the base.
    self = ix->obj->kind == EK_BASE ? f.self : o;
  } else {
    fn = callee->eval(f);
    self = f.self;
  }
  argv.clear();
  // The callee is resolved first and the arguments are then evaluated left to right. Position is
  // set only afterwards, so an error in the call itself points at the call expression.
  argv.reserve(args.size());
  for (Expr* a : args) argv.push_back(a->eval(f));
  f.line = line;
  f.col = col;
}

Value CallE::eval(Frame& f) {
  VM* vm = vm_of(f);
  Value fn, self;
  if (callee->kind == EK_INDEX) {
    auto* ix = static_cast<IndexE*>(callee);
    Value o = ix->obj->eval(f);
    Value k = ix->key->eval(f);
    fn = get_or_raise(vm, o, k);
    self = ix->obj->kind == EK_BASE ? f.self : o;
  } else {
    fn = callee->eval(f);
    self = f.self;
  }
  size_t n = args.size();
  // Up to 8 arguments live in the stack array. Only longer calls allocate the vector, so argv
  // always points at n evaluated values.
  Value small[8];
  std::vector<Value> big;
  Value* argv = small;
  if (n > 8) {
    big.resize(n);
    argv = big.data();
  }
  for (size_t i = 0; i < n; ++i) argv[i] = args[i]->eval(f);
  f.line = line;
  f.col = col;
  return call(vm, fn, self, argv, n);
}

// ---- operators ----

static bool has_key(VM* vm, const Value& obj, const Value& key) {
  Value out;
  switch (obj.t) {
    case OT_TABLE: {
      // "in" on a table checks only its own slots. The other container types go through get, which
      // may find class members.
      return obj.as<Table>()->find(key) != nullptr;  // delegates are not asked
    }
    case OT_ARRAY: case OT_STRING: case OT_INSTANCE: case OT_CLASS:
      return get(vm, obj, key, out, true);
    default:
      return false;
  }
}

static Value bitwise(VM* vm, int op, const Value& a, const Value& b) {
  if (a.t != OT_INTEGER || b.t != OT_INTEGER)
    raise_msg(vm, "bitwise op between '%s' and '%s'", type_name(a.t), type_name(b.t));
  uint64_t x = (uint64_t)a.i;
  // The shift count uses only its low 6 bits: 1 << 65 shifts by 1 and gives 2.
  unsigned s = (unsigned)(b.i & 63);
  switch (op) {
    case '&': return Value::integer(a.i & b.i);
    case '|': return Value::integer(a.i | b.i);
    case '^': return Value::integer(a.i ^ b.i);
    case OP_SHL: return Value::integer((SQInteger)(x << s));
    // OP_SHR shifts the signed value, keeping the sign, while OP_USHR shifts the unsigned copy: -1
    // >>> 60 gives 15.
    case OP_SHR: return Value::integer(a.i >> s);
    case OP_USHR: return Value::integer((SQInteger)(x >> s));
  }
  return Value();
}

Value UnaryE::eval(Frame& f) {
  VM* vm = vm_of(f);
  Value v = e->eval(f);
  switch (op) {
    case OP_NEG:
      // Negation goes through unsigned arithmetic, so negating the smallest integer wraps to
      // itself instead of overflowing.
      if (v.t == OT_INTEGER) return Value::integer((SQInteger)(0 - (uint64_t)v.i));
      if (v.t == OT_FLOAT) return Value::number(-v.f);
      if (v.t == OT_INSTANCE || v.t == OT_TABLE) {
        Value mm;
        if (lookup_metamethod(vm, v, "_unm", mm)) return call(vm, mm, v, nullptr, 0);
      }
      // Negating a table or instance without _unm also ends here.
      raise_msg(vm, "attempt to negate a %s", type_name(v.t));
    case OP_NOT: return Value::boolean(!truthy(v));
    case OP_BNOT:
      if (v.t != OT_INTEGER) raise_msg(vm, "attempt to perform a bitwise op on a %s", type_name(v.t));
      return Value::integer(~v.i);
    case OP_TYPEOF: {
      // _typeof answers for its object, whatever it returns
      Value mm;
      if ((v.t == OT_INSTANCE || v.t == OT_TABLE) && lookup_metamethod(vm, v, "_typeof", mm))
        return call(vm, mm, v, nullptr, 0);
      return new_string(vm, type_name(v.t));
    }
    case OP_CLONE: return clone_value(vm, v);
    case OP_RESUME:
      if (v.t != OT_GENERATOR) raise_msg(vm, "trying to resume a '%s',only genenerator can be resumed", type_name(v.t));
      return v.as<Generator>()->resume(vm);
  }
  return Value();
}

Value BinaryE::eval(Frame& f) {
  Value x = a->eval(f);
  Value y = b->eval(f);
  // Integer + and - wrap through unsigned arithmetic. Integer comparisons are answered here
  // without touching the frame's position, since none of them can raise. Other operators and types
  // take the general path below.
  if (x.t == OT_INTEGER && y.t == OT_INTEGER) {
    switch (op) {
      case '+': return Value::integer((SQInteger)((uint64_t)x.i + (uint64_t)y.i));
      case '-': return Value::integer((SQInteger)((uint64_t)x.i - (uint64_t)y.i));
      case OP_LT: return Value::boolean(x.i < y.i);
      case OP_GT: return Value::boolean(x.i > y.i);
      case OP_LE: return Value::boolean(x.i <= y.i);
      case OP_GE: return Value::boolean(x.i >= y.i);
      case OP_EQ: return Value::boolean(x.i == y.i);
      case OP_NE: return Value::boolean(x.i != y.i);
      default: break;
    }
  }
  VM* vm = vm_of(f);
  f.line = line;
  f.col = col;
  switch (op) {
    case '+': case '-': case '*': case '/': case '%': return arith(vm, op, x, y);
    case '&': case '|': case '^': case OP_SHL: case OP_SHR: case OP_USHR: return bitwise(vm, op, x, y);
    case OP_EQ: return Value::boolean(values_equal(vm, x, y));
    case OP_NE: return Value::boolean(!values_equal(vm, x, y));
    case OP_LT: return Value::boolean(compare(vm, x, y) < 0);
    case OP_LE: return Value::boolean(compare(vm, x, y) <= 0);
    case OP_GT: return Value::boolean(compare(vm, x, y) > 0);
    case OP_GE: return Value::boolean(compare(vm, x, y) >= 0);
    // The three-way compare returns the integer from compare, signed like the <, <= tests above.
    case OP_CMP3: return Value::integer(compare(vm, x, y));
    // In "k in obj" the right operand is the container and the left is the key, so the arguments
    // are swapped for has_key.
    case OP_IN: return Value::boolean(has_key(vm, y, x));
    case OP_INSTANCEOF:
      if (y.t != OT_CLASS)
        raise_msg(vm, "cannot apply instanceof between a %s and a %s", type_name(y.t), type_name(x.t));
      return Value::boolean(instance_of(x, y));
  }
  return Value();
}

Value AndE::eval(Frame& f) {
  Value x = a->eval(f);
  // The deciding operand itself is returned, not a boolean, and b is evaluated only when needed.
  if (!truthy(x)) return x;
  return b->eval(f);
}
Value OrE::eval(Frame& f) {
  Value x = a->eval(f);
  if (truthy(x)) return x;
  return b->eval(f);
}
Value TernaryE::eval(Frame& f) { return truthy(c->eval(f)) ? a->eval(f) : b->eval(f); }

// Declares (binds) a local: a boxed slot gets a fresh box.
static void bind_local(Frame& f, uint32_t slot, Value v) {
  // A boxed slot may be shared with closures, so declaring it again gives it a new box. Closures
  // made earlier keep the old one.
  if (f.closure->proto->boxed[slot]) f.env->slots[slot] = Value(new Box(vm_of(f), std::move(v)));
  else f.env->slots[slot] = std::move(v);
}

// The target must be a local or an outer node. Anything else is cast to OuterE.
static Value& local_ref(Frame& f, Expr* t) {
  if (t->kind == EK_LOCAL) return slot_var(f.env->slots[static_cast<LocalE*>(t)->slot]);
  auto* o = static_cast<OuterE*>(t);
  if (o->index >= f.closure->upvals.size()) raise_msg(vm_of(f), "outer variable is gone");
  return slot_var(f.closure->upvals[o->index]);
}

Value AssignE::eval(Frame& f) {
  VM* vm = vm_of(f);
  f.line = line;
  f.col = col;
  if (target->kind == EK_INDEX) {
    auto* ix = static_cast<IndexE*>(target);
    Value o = ix->obj->eval(f);
    Value k = ix->key->eval(f);
    // The object and key are evaluated before the value. A compound operator reads the old value,
    // applies arith and writes back with set.
    Value v = value->eval(f);
    if (op == OP_NEWSLOT) {
      new_slot(vm, o, k, v);
    } else if (op == OP_ASSIGN) {
      set(vm, o, k, v);
    } else {
      v = arith(vm, op, get_or_raise(vm, o, k), v);
      set(vm, o, k, v);
    }
    return v;
  }
  if (target->kind == EK_GLOBAL) {
    auto* g = static_cast<GlobalE*>(target);
    Value v = value->eval(f);
    if (op == OP_NEWSLOT) {
      // A global declared with <- becomes a new slot in the current "this", not in the root table.
      new_slot(vm, f.self, g->name, v);
      return v;
    }
    Value old, where;
    // A plain assignment to a name also needs the name to exist already. It is written back into
    // the object where find_in_env found it.
    if (!find_in_env(vm, f, g->name, old, &where)) missing(vm, g->name);
    if (op != OP_ASSIGN) v = arith(vm, op, old, v);
    set(vm, where, g->name, v);
    return v;
  }
  if (target->kind == EK_THIS) {
    Value v = value->eval(f);
    // Assigning to "this" only rebinds the frame's self for the rest of this activation.
    f.self = v;
    return v;
  }
  Value v = value->eval(f);
  Value& slot = local_ref(f, target);
  if (op == OP_ASSIGN) {
    slot = v;
    return v;
  }
  // Integer += and -= update the slot in place and wrap like BinaryE: the largest integer plus 1
  // gives the smallest.
  if (slot.t == OT_INTEGER && v.t == OT_INTEGER && (op == '+' || op == '-')) {
    uint64_t r = op == '+' ? (uint64_t)slot.i + (uint64_t)v.i : (uint64_t)slot.i - (uint64_t)v.i;
    slot.i = (SQInteger)r;
    return slot;
  }
  // arith may run script metamethods, so the slot is looked up again before the result is written.
  v = arith(vm, op, slot, v);
  Value& again = local_ref(f, target);  // the env cannot move, but stay explicit
  again = v;
  return v;
}

Value IncDecE::eval(Frame& f) {
  VM* vm = vm_of(f);
  Value d = Value::integer(delta);
  if (target->kind == EK_INDEX) {
    auto* ix = static_cast<IndexE*>(target);
    Value o = ix->obj->eval(f);
    Value k = ix->key->eval(f);
    // The prefix form returns the new value and the postfix form the old one. Both read the old
    // value first and raise if the key is missing.
    Value old = get_or_raise(vm, o, k);
    Value nv = arith(vm, '+', old, d);
    set(vm, o, k, nv);
    return prefix ? nv : old;
  }
  if (target->kind == EK_GLOBAL) {
    auto* g = static_cast<GlobalE*>(target);
    Value old, where;
    if (!find_in_env(vm, f, g->name, old, &where)) missing(vm, g->name);
    Value nv = arith(vm, '+', old, d);
    set(vm, where, g->name, nv);
    return prefix ? nv : old;
  }
  Value& slot = local_ref(f, target);
  if (slot.t == OT_INTEGER) {
    SQInteger old = slot.i;
    // Integer slots are stepped in place with wraparound. Other types go through arith with the
    // integer delta.
    slot.i = (SQInteger)((uint64_t)old + (uint64_t)(SQInteger)delta);
    return Value::integer(prefix ? slot.i : old);
  }
  Value old = slot;
  Value nv = arith(vm, '+', old, d);
  local_ref(f, target) = nv;
  return prefix ? nv : old;
}

Value ArrayE::eval(Frame& f) {
  Value a = new_array(vm_of(f));
  a.as<Array>()->items.reserve(items.size());
  for (Expr* e : items) {
    Value v = e->eval(f);
    a.as<Array>()->items.push_back(std::move(v));
  }
  return a;
}

Value TableE::eval(Frame& f) {
  VM* vm = vm_of(f);
  Value t = new_table(vm);
  t.as<Table>()->reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    Value k = keys[i]->eval(f);
    Value v = vals[i]->eval(f);
    // Pairs are added in source order through new_slot, with each key evaluated just before its
    // value.
    new_slot(vm, t, k, v);
  }
  return t;
}

Value FuncE::eval(Frame& f) {
  VM* vm = vm_of(f);
  Value c(new Closure(vm, proto, unit, nullptr));
  Closure* cl = c.as<Closure>();
  cl->root = vm->root;
  // Upvals are captured in the order of proto->upvals, so the index of each matches its position
  // in cl->upvals.
  for (const FuncProto::Upval& u : proto->upvals) {
    if (u.parent_local) {
      if (u.index >= f.env->count) raise_msg(vm, "outer variable is gone");
      Value& s = f.env->slots[u.index];
      // A parent local is boxed in place on first capture, so the parent frame and every closure
      // made from it share one variable.
      if (s.t != OT_OUTER) s = Value(new Box(vm, std::move(s)));
      cl->upvals.push_back(s);
    } else {
      // A capture of the enclosing closure's upval copies that upval. An index past its end yields
      // null.
      cl->upvals.push_back(u.index < f.closure->upvals.size() ? f.closure->upvals[u.index] : Value());
    }
  }
  // Default argument values are evaluated once, when the function expression runs, in the
  // enclosing frame.
  for (Expr* d : proto->defaults) {
    Value v = d->eval(f);
    c.as<Closure>()->defaults.push_back(std::move(v));
  }
  if (env) {
    Value e = env->eval(f);
    if (e.t != OT_TABLE && e.t != OT_CLASS && e.t != OT_INSTANCE)
      raise_msg(vm, "environment must be a table, class or instance");
    // A bound environment is kept only as a weak reference.
    cl->bound_this = weakref_of(vm, e);
  }
  return c;
}

Value InitE::eval(Frame& f) {
  VM* vm = vm_of(f);
  Value o = obj->eval(f);
  // Each key/value pair is written with set into an object that already exists, and the object
  // itself is returned.
  for (size_t i = 0; i < keys.size(); ++i) {
    Value k = keys[i]->eval(f);
    Value v = vals[i]->eval(f);
    set(vm, o, k, v);
  }
  return o;
}

Value ClassE::eval(Frame& f) {
  VM* vm = vm_of(f);
  // The base is evaluated and checked before the class is made. A class without base gets a null
  // base.
  Value b = base ? base->eval(f) : Value();
  if (base && b.t != OT_CLASS) raise_msg(vm, "trying to inherit from a %s", type_name(b.t));
  Value c = make_class(vm, b);
  if (attrs) c.as<Class>()->attributes = attrs->eval(f);
  // The base learns of the new class before its members are declared, so
  // "this" in _inherited is the new class as the base made it.
  if (b.t == OT_CLASS) {
    Value mm;
    if (lookup_metamethod(vm, b, "_inherited", mm)) {
      Value attrs_v = c.as<Class>()->attributes;
      // _inherited receives the class's attributes as its single argument.
      call(vm, mm, c, &attrs_v, 1);
    }
  }
  for (auto& m : members) {
    Value k = m.key->eval(f);
    Value v = m.val->eval(f);
    Value a = m.attrs ? m.attrs->eval(f) : Value();
    // Members go through add_class_member with raw false, so a _newmember metamethod on the class
    // sees each one.
    add_class_member(vm, c, k, v, a, m.is_static, false);
  }
  return c;
}

void add_class_member(VM* vm, const Value& cls, const Value& key, const Value& val,
                      const Value& attrs, bool is_static, bool raw) {
  Value mm;
  // With raw set, _newmember is bypassed and the member is stored directly.
  if (!raw && lookup_metamethod(vm, cls, "_newmember", mm)) {
    // The class adds the member itself (or not) in its _newmember.
    Value args[4] = {key, val, attrs, Value::boolean(is_static)};
    call(vm, mm, cls, args, 4);
    return;
  }
  new_slot(vm, cls, key, val, is_static);
  // Attributes are attached only when both the attributes and the key are non-null and the class
  // has an attribute slot for that key.
  if (!attrs.is_null() && !key.is_null()) {
    if (Value* slot = cls.as<Class>()->attributes_of(key)) *slot = attrs;
  }
}

Value DeleteE::eval(Frame& f) {
  VM* vm = vm_of(f);
  if (target->kind == EK_INDEX) {
    auto* ix = static_cast<IndexE*>(target);
    Value o = ix->obj->eval(f);
    Value k = ix->key->eval(f);
    return delete_slot(vm, o, k);
  }
  auto* g = static_cast<GlobalE*>(target);
  Value old, where;
  // A bare name is deleted from the object where lookup found it, which may be "this", a delegate
  // or the root. An unknown name raises.
  if (!find_in_env(vm, f, g->name, old, &where)) missing(vm, g->name);
  return delete_slot(vm, where, g->name);
}

Value CommaE::eval(Frame& f) {
  Value v;
  // Items run left to right and the last value is the result. An empty list gives null.
  for (Expr* e : items) v = e->eval(f);
  return v;
}

// ---- statements ----

Flow BlockS::exec(Frame& f) {
  for (Stmt* s : body) {
    Flow fl = run(s, f);
    // Break, Continue and Return leave the block at once and are passed up to the enclosing loop,
    // switch or call.
    if (fl != Flow::Normal) return fl;
  }
  return Flow::Normal;
}

Flow ExprS::exec(Frame& f) {
  e->eval(f);
  return Flow::Normal;
}

Flow LocalS::exec(Frame& f) {
  // The slot is bound to null first, so a function expression in the initializer captures this
  // very slot. The value is then written through the box.
  if (self_ref) {  // local function: its body sees the variable it is stored in
    bind_local(f, slots[0], Value());
    Value v = inits[0]->eval(f);
    slot_var(f.env->slots[slots[0]]) = std::move(v);
    return Flow::Normal;
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    Value v = inits[i] ? inits[i]->eval(f) : Value();
    // Locals declared without an initializer are set to null, and each is bound before the next
    // initializer runs.
    bind_local(f, slots[i], std::move(v));
  }
  return Flow::Normal;
}

Flow IfS::exec(Frame& f) {
  // Branches go through run so they get their own position update and hook event.
  if (truthy(c->eval(f))) return run(a, f);
  if (b) return run(b, f);
  return Flow::Normal;
}

Flow WhileS::exec(Frame& f) {
  // Flow::Continue from the body simply falls through to the next condition test.
  while (truthy(c->eval(f))) {
    Flow fl = run(body, f);
    if (fl == Flow::Break) break;
    if (fl == Flow::Return) return fl;
  }
  return Flow::Normal;
}

Flow DoS::exec(Frame& f) {
  do {
    // The body always runs once before the condition is first tested.
    Flow fl = run(body, f);
    if (fl == Flow::Break) break;
    if (fl == Flow::Return) return fl;
  } while (truthy(c->eval(f)));
  return Flow::Normal;
}

Flow ForS::exec(Frame& f) {
  if (init) run(init, f);
  for (;;) {
    if (c && !truthy(c->eval(f))) break;
    Flow fl = run(body, f);
    if (fl == Flow::Break) break;
    if (fl == Flow::Return) return fl;
    // A continue in the body still reaches inc before the next condition test.
    if (inc) inc->eval(f);
  }
  return Flow::Normal;
}

Flow ForeachS::exec(Frame& f) {
  VM* vm = vm_of(f);
  Value c = e->eval(f);
  if (c.t == OT_GENERATOR) {
    Generator* g = c.as<Generator>();
    SQInteger n = 0;
    if (kslot >= 0) bind_local(f, (uint32_t)kslot, Value());
    bind_local(f, vslot, Value());
    for (;;) {
      if (g->state == Generator::Dead) break;
      Value v = g->resume(vm);
      // The resume that finishes the generator is checked for Dead afterwards, so its final value
      // never reaches the loop body. The key is a running count starting at 0.
      if (g->state == Generator::Dead) break;
      if (kslot >= 0) slot_var(f.env->slots[kslot]) = Value::integer(n);
      slot_var(f.env->slots[vslot]) = std::move(v);
      ++n;
      Flow fl = run(body, f);
      if (fl == Flow::Break) break;
      if (fl == Flow::Return) return fl;
    }
    return Flow::Normal;
  }
  // The key and value are one pair of variables for the whole loop: closures
  // made in its body share them.
  if (kslot >= 0) bind_local(f, (uint32_t)kslot, Value());
  bind_local(f, vslot, Value());
  Value pos, k, v;
  // pos carries next_pair's position between calls, and iteration stops when next_pair returns
  // false.
  while (next_pair(vm, c, pos, k, v)) {
    if (kslot >= 0) slot_var(f.env->slots[kslot]) = k;
    slot_var(f.env->slots[vslot]) = v;
    Flow fl = run(body, f);
    if (fl == Flow::Break) break;
    if (fl == Flow::Return) return fl;
  }
  return Flow::Normal;
}

Flow SwitchS::exec(Frame& f) {
  VM* vm = vm_of(f);
  Value v = e->eval(f);
  size_t start = cases.size();
  for (size_t i = 0; i < cases.size(); ++i) {
    // Case expressions are evaluated in order only until the first match. Later ones are never
    // evaluated.
    if (cases[i].e && values_equal(vm, v, cases[i].e->eval(f))) {
      start = i;
      break;
    }
  }
  if (start == cases.size()) {
    // Without a match, control starts at the last default case. With no default, start stays past
    // the end and nothing runs.
    for (size_t i = 0; i < cases.size(); ++i)
      if (!cases[i].e) start = i;
  }
  // Execution falls through into the following cases until a break, which ends only the switch.
  // Continue and Return propagate outward.
  for (size_t i = start; i < cases.size(); ++i) {
    for (Stmt* s : cases[i].body) {
      Flow fl = run(s, f);
      if (fl == Flow::Break) return Flow::Normal;
      if (fl != Flow::Normal) return fl;
    }
  }
  return Flow::Normal;
}

Flow BreakS::exec(Frame&) { return Flow::Break; }
Flow ContinueS::exec(Frame&) { return Flow::Continue; }

Flow ReturnS::exec(Frame& f) {
  if (tail && f.allow_tail) {
    // A tail call evaluates the callee and arguments now but does not call. It leaves them in the
    // frame's tail fields with tail_pending set and returns with a null ret.
    static_cast<CallE*>(e)->prepare(f, f.tail_fn, f.tail_self, f.tail_args);
    f.tail_pending = true;
    f.ret = Value();
    return Flow::Return;
  }
  f.ret = e ? e->eval(f) : Value();
  return Flow::Return;
}

Flow YieldS::exec(Frame& f) {
  Value v = e ? e->eval(f) : Value();
  // The yielded expression is evaluated before the check, so its side effects happen even outside
  // a generator.
  if (!f.gen) raise_msg(vm_of(f), "yield outside a generator");
  f.gen->yield(f, std::move(v));
  return Flow::Normal;
}

namespace {
// Counts a try block in the innermost error context. Contexts pushed inside
// the block are gone again when it ends; a generator body that yielded inside
// the block is back in a context of its own (see Suspendable::switch_in), so the
// innermost context at the end is the one the block counts in.
struct TrapGuard {
  VM* vm;
  explicit TrapGuard(VM* v) : vm(v) { ++vm->pcalls.back().traps; }
  ~TrapGuard() {
    // The check keeps the count from going below zero in whatever context is innermost when the
    // block ends.
    if (!vm->pcalls.empty() && vm->pcalls.back().traps > 0) --vm->pcalls.back().traps;
  }
};
}  // namespace

Flow TryS::exec(Frame& f) {
  VM* vm = vm_of(f);
  Value caught;
  {
    // The guard's scope ends before the handler runs, so an error raised in the handler is no
    // longer counted against this try.
    TrapGuard g(vm);
    try {
      return run(body, f);
    } catch (ScriptError& err) {
      caught = std::move(err.value);
    } catch (const std::bad_alloc&) {
      // Running out of memory inside the block is caught too, and the handler receives the VM's
      // prebuilt s_out_of_memory value.
      caught = vm->s_out_of_memory;
    }
  }
  // The caught value is bound with bind_local, so a boxed catch variable gets a fresh box each
  // time the handler runs.
  bind_local(f, slot, std::move(caught));
  return run(handler, f);
}

Flow ThrowS::exec(Frame& f) { raise(vm_of(f), e->eval(f)); }

}  // namespace sq
