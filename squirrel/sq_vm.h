// The VM state, the syntax tree the compiler builds and the evaluator walks,
// and the operations shared by the evaluator, the built-in methods and the
// C interface. Internal to the library.
#pragma once

#include "squirrel/sq_value.h"

#include <new>

#include <memory>
#include <string>
#include <vector>

namespace sq {

// Limits that keep a hostile script from taking the host down.
constexpr int MAX_CALL_DEPTH = 2000;          // nested script/native calls
constexpr size_t NATIVE_STACK_BUDGET = 3u << 20;  // bytes of C++ stack a VM may use
// The error handler runs where the error happened, possibly at the limits
// above; it gets this much room beyond them so its report always appears.
constexpr int HANDLER_EXTRA_CALLS = 100;
constexpr size_t HANDLER_EXTRA_STACK = 256u << 10;
constexpr int MAX_PARSE_NESTING = 200;        // nested statements / parentheses
constexpr int MAX_EXPR_DEPTH = 1000;          // depth of one expression tree
constexpr size_t MAX_STRING_BYTES = 256u << 20;
constexpr size_t MAX_ARRAY_ITEMS = 64u << 20;
// A generator or thread body runs on a stack of its own: the recursion
// budget above plus room for what runs between two checks of it (one deep
// expression, a parse). Address space only; pages are used as touched.
constexpr size_t FIBER_STACK_BYTES = NATIVE_STACK_BUDGET + (1u << 20);
// Bodies started and not finished: each holds one fiber stack (4 MiB of
// address space, mostly a few pages of memory).
constexpr int MAX_LIVE_COROUTINES = 4096;

struct Frame;
struct Fiber;
struct Generator;
struct Suspendable;

// A script error travelling up the C++ stack; caught by try/catch, protected
// calls and the C interface.
struct ScriptError {
  Value value;
};

// ---- syntax tree ----

enum class Flow { Normal, Break, Continue, Return };

enum ExprKind : uint8_t { EK_OTHER, EK_LOCAL, EK_OUTER, EK_GLOBAL, EK_INDEX, EK_BASE, EK_THIS };

struct Expr {
  ExprKind kind = EK_OTHER;  // lets assignments and calls dispatch without RTTI
  bool parenthesized = false;
  int line = 0, col = 0;
  int depth = 1;
  virtual ~Expr() = default;
  virtual Value eval(Frame& f) = 0;
};

struct Stmt {
  int line = 0, col = 0;
  int seq = 0;  // statement order within the unit; bounds local variable scopes
  virtual ~Stmt() = default;
  virtual Flow exec(Frame& f) = 0;
};

struct LocalInfo {
  std::string name;
  uint32_t slot;
  int from_seq, to_seq;  // visible while the current statement is in this range
};

struct FuncProto {
  std::string name;      // "unknown" when anonymous
  bool anonymous = false;
  Value source;  // string
  int line = 0;
  uint32_t nparams = 0;  // declared parameters (without this)
  bool varargs = false;
  bool generator = false;
  bool line_events = false;  // compiled with debug information: reports lines to the debug hook
  uint32_t nslots = 0;
  uint32_t vargv_slot = 0;
  std::vector<Expr*> defaults;  // for the last defaults.size() parameters
  std::vector<LocalInfo> locals;
  struct Upval {  // parent's slot, or parent's upval
    bool parent_local;
    uint32_t index;
    std::string name;
  };
  std::vector<Upval> upvals;
  std::vector<char> boxed;  // per slot: inner functions reach it, so each declaration gets its own box
  Stmt* body = nullptr;
  const char* source_name() const {
    return source.t == OT_STRING ? static_cast<const String*>(source.o)->s.c_str() : "unknown";
  }
};

// One compiled buffer: owns every tree node and function of it.
struct Unit : Obj {
  std::vector<std::unique_ptr<Expr>> exprs;
  std::vector<std::unique_ptr<Stmt>> stmts;
  std::vector<std::unique_ptr<FuncProto>> protos;
  std::string source_text;  // what was compiled (writeclosuretofile writes it)
  explicit Unit(VM* v) : Obj(v, OT_FUNCPROTO, false) {}
};

// ---- activations ----

struct Frame {
  Closure* closure = nullptr;      // script function running, or null
  NativeClosure* native = nullptr;  // native function running, or null
  Env* env = nullptr;
  Value self;
  int line = 0;
  int col = 0;  // position of the statement or operation running
  int seq = 0;
  Value ret;
  Generator* gen = nullptr;
  size_t stack_base = 0;  // natives: first stack slot of the call
  int traps = 0;          // try blocks open in this activation
  int hooked_line = 0;    // last line reported to the debug hook
  // A tail call (return f(...) outside try blocks) hands its callee back to
  // the caller of this activation, which runs it in the same frame.
  bool allow_tail = false;
  bool tail_pending = false;
  Value tail_fn, tail_self;
  std::vector<Value> tail_args;
};

struct ProtectedCall {
  bool raise;    // call the error handler for errors nothing catches
  int traps;     // try blocks open inside this protected call
};

// What generators and threads share: a body that runs on a fiber of its own
// (a stack of its own on the VM's thread) and hands control back and forth
// with whoever resumes it. While the body is away, the VM's call frames,
// error contexts and C-interface stack that belong to it are kept here; each
// resume puts them back on top of the resumer's.
struct Suspendable : Obj {
  enum State { Idle, Suspended, Running, Dead } state;
  Fiber* fiber = nullptr;  // while the body has started and not finished
  bool registered = true;  // listed in vm->suspendables
  // Try blocks open in the body while it is away. Each resume runs the body
  // in an error context of its own that starts from the resumer's count plus
  // these, so a suspended try never counts for the resumer.
  int traps = 0;
  std::vector<Frame*> saved_frames;         // frames live on the fiber's stack
  std::vector<ProtectedCall> saved_pcalls;  // error contexts opened inside the body
  std::vector<Value> stack;                 // the body's C-interface stack
  size_t api_base = 0;
  size_t frames_base = 0;  // vm->frames below the body's while it runs
  Suspendable* resumer_body = nullptr;  // vm->running when this one was entered
  // Hand-over between the two sides of a switch.
  Value transfer;
  bool failed = false;    // the body ended with the error in transfer
  bool throwing = false;  // transfer is to be raised where the body waits
  bool kill = false;      // the body is to unwind and end
  bool finished = false;
  Suspendable(VM* v, SQObjectType t, State s) : Obj(v, t, true), state(s) {}
  ~Suspendable() override;
  void traverse(void (*f)(Obj*, void*), void* ctx) override;
  // Runs on the fiber: the body itself. May throw.
  virtual Value run_body() = 0;
  // Resumer side: switches into the body (starting it if needed), handing it
  // `send` (raised there when `raise_send`), and returns what it suspends
  // with or returns. An error that ends the body is rethrown here.
  Value switch_in(VM* v, Value send, bool raise_send);
  // Body side: hands `v` to the resumer and waits; returns what the next
  // resume sends.
  Value suspend(Value v);
  void stop();  // ends a suspended body: it unwinds on its own stack
 private:
  static void entry(void* self);
  void release_fiber();
};

struct Generator : Suspendable {
  Value closure;
  Env* env;  // counted
  Value self;
  Generator(VM* v, Closure* c, Env* e, const Value& self);
  ~Generator() override;
  void traverse(void (*f)(Obj*, void*), void* ctx) override;
  void clear() override;
  Value run_body() override;
  Value resume(VM* vm);
  void yield(Frame& f, Value v);
};

// A cooperative thread: its function runs on a fiber until it returns; it may
// suspend from any depth of script calls inside it. A thread whose function
// has returned is idle again and may be called anew.
struct Thread : Suspendable {
  Value func;
  std::vector<Value> args;  // for the next start
  Thread(VM* v, const Value& fn);
  ~Thread() override;
  void traverse(void (*f)(Obj*, void*), void* ctx) override;
  void clear() override;
  Value run_body() override;
  Value start(VM* vm, std::vector<Value> a);
  Value wakeup(VM* vm, Value v, bool raise_it);
};

// ---- VM ----

struct VM {
  Obj gc_head;  // sentinel of the container list
  size_t tracked_count = 0;
  size_t gc_threshold = 20000;
  bool gc_wanted = false;

  Value root, registry, consts;
  Value table_delegate, array_delegate, string_delegate, number_delegate,
      closure_delegate, generator_delegate, class_delegate, instance_delegate,
      weakref_delegate, thread_delegate;
  Value blob_class;  // the blob library's class, for blobs the streams make
  Value error_handler;
  Value last_error;
  SQPRINTFUNCTION print_fn = nullptr;
  SQPRINTFUNCTION err_fn = nullptr;
  SQCOMPILERERROR compiler_error_fn = nullptr;
  SQUserPointer foreign = nullptr;

  std::vector<Value> stack;          // the C interface's value stack
  size_t api_base = 0;               // stack base of the running native
  std::vector<Frame*> frames;        // activations, innermost last
  std::vector<ProtectedCall> pcalls;
  std::vector<Suspendable*> suspendables;  // live generators and threads (to stop at close)
  Suspendable* running = nullptr;          // innermost body running, or null
  bool in_handler = false;
  int live_coroutines = 0;  // generator and thread bodies started and not finished
  bool notify_all_exceptions = false;  // the error handler hears of caught errors too
  std::vector<char> scratchpad;        // sq_getscratchpad
  // The debug hook (a script function, or a native one) and whether code
  // compiled from now on reports its lines to it. watching: run() must look
  // at each statement (steps are counted or a hook is set).
  Value debug_hook;
  SQDEBUGHOOK native_debug_hook = nullptr;
  bool in_debug_hook = false;
  bool debug_info = false;
  bool watching = false;
  // Execution limits (sq_setexecutionlimits): statements left to run when
  // counting, and the largest string and array a script may build.
  bool counting_steps = false;
  int64_t steps_left = 0;
  size_t max_string_bytes = MAX_STRING_BYTES;
  size_t max_array_items = MAX_ARRAY_ITEMS;
  bool closing = false;

  // Value names used by the evaluator.
  Value s_constructor, s_this, s_vargv;
  Value s_out_of_memory;  // made in advance: raising it allocates nothing

  VM();
  ~VM();
};

// ---- operations (sq_vm.cpp) ----

[[noreturn]] void raise(VM* vm, Value err);
[[noreturn]] void raise_msg(VM* vm, const char* fmt, ...);
void check_native_stack(VM* vm);

Value new_string(VM* vm, std::string_view s);
Value new_table(VM* vm);
Value new_array(VM* vm, size_t n = 0);
const char* type_name(SQObjectType t);
std::string type_name_of(VM* vm, const Value& v);  // honours _typeof
std::string to_display(VM* vm, const Value& v);    // tostring semantics
std::string number_text(const Value& v);

bool get(VM* vm, const Value& obj, const Value& key, Value& out, bool raw = false);
Value get_or_raise(VM* vm, const Value& obj, const Value& key);
void set(VM* vm, const Value& obj, const Value& key, const Value& val, bool raw = false);
void new_slot(VM* vm, const Value& obj, const Value& key, const Value& val, bool is_static = false);
Value delete_slot(VM* vm, const Value& obj, const Value& key);
Value call(VM* vm, const Value& fn, const Value& self, const Value* args, size_t nargs);
Value arith(VM* vm, int op, const Value& a, const Value& b);
// Negative, zero or positive; a _cmp metamethod's own result for <=>.
SQInteger compare(VM* vm, const Value& a, const Value& b);
bool values_equal(VM* vm, const Value& a, const Value& b);
Value clone_value(VM* vm, const Value& v);
bool instance_of(const Value& inst, const Value& cls);
Value make_class(VM* vm, const Value& base);
// The function rawcall(f, env, args...) stands for: calls f with env as this,
// without a _call metamethod.
Value make_rawcall(VM* vm);
size_t call_depth_limit(const VM* vm);
void set_allocator(SQALLOCFUNC f, void* ud);
[[noreturn]] void raise_out_of_memory(VM* vm);
bool is_metamethod_name(const Value& key);
bool call_get_metamethod(VM* vm, const Value& obj, const Value& key, Value& out);
// The type bits a native's type mask allows, one entry per parameter.
std::vector<uint32_t> typemask_bits(const std::string& mask);
Value create_instance(VM* vm, Class* c);
Value weakref_of(VM* vm, const Value& v);
bool lookup_metamethod(VM* vm, const Value& obj, const char* name, Value& out);
// The built-in methods of a type (null for types without any).
const Value* default_delegate(VM* vm, SQObjectType t);
// Looks `key` up along the chain of delegate tables that starts at `d` (at
// most 1000 deep, so a delegate loop ends): the slot found, or null. The
// table holding it is stored in `holder` when given.
Value* find_in_delegates(Value d, const Value& key, Value* holder = nullptr);
// Adds a member to a class as a declaration does: through the class's
// _newmember when it has one (unless raw).
void add_class_member(VM* vm, const Value& cls, const Value& key, const Value& val,
                      const Value& attrs, bool is_static, bool raw);
// Reports 'c' (call), 'r' (return) or 'l' (line) of the script function
// running in f to the debug hook, if one is set and none is running.
void debug_event(VM* vm, int type, Frame& f);
// The root table a script function sees: its own (the one in force when it
// was made, or one set with setroot, which is held weakly), or the VM's.
inline Value root_of(VM* vm, const Closure* c) {
  if (c->root.t == OT_TABLE) return c->root;
  if (c->root.t == OT_WEAKREF) {
    Obj* t = static_cast<const WeakRef*>(c->root.o)->target;
    if (t && t->type == OT_TABLE) return Value(t);
  }
  return vm->root;
}
// Makes a script function (or null) or a native function the debug hook;
// the other kind is dropped.
void set_debug_hook(VM* vm, const Value& hook, SQDEBUGHOOK native);
// Recomputes vm->watching after the step limit or the debug hook changed.
void update_watching(VM* vm);
Value& get_string_key(VM* vm, const char* name);

// Iteration used by foreach and sq_next: advances `pos` and yields a pair.
bool next_pair(VM* vm, const Value& container, Value& pos, Value& key, Value& val);

// Compiler (sq_compiler.cpp). On failure fills the message, line and column.
struct CompileError {
  std::string message;
  int line = 0, col = 0;
};
bool compile(VM* vm, std::string_view src, const std::string& source_name, Value& out_closure,
             CompileError& err);

// Garbage collection (sq_gc.cpp).
SQInteger collect_cycles(VM* vm);
// Finds what only cycles hold, frees nothing and returns it as an array
// (null when there is nothing).
Value resurrect_unreachable(VM* vm);
void free_all(VM* vm);

// Built-in libraries (sq_baselib.cpp).
void register_base_lib(VM* vm);
void init_default_delegates(VM* vm);
SQRESULT format_string(HSQUIRRELVM v, SQInteger fmt_idx, std::string& out);
void register_regexp(VM* vm, const Value& table);  // sq_regexp.cpp

// C interface helpers (sq_api.cpp).
Value& stack_at(VM* vm, SQInteger idx);
Value call_native(VM* vm, NativeClosure* nc, const Value& self, const Value* args, size_t nargs);

}  // namespace sq

struct SQVM : sq::VM {};
