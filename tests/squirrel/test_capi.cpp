// The C interface: stack semantics of calls and lookups, native closures
// with free variables, error handlers with call-stack levels and locals,
// held references and weak references, cycle collection, user data with type
// tags and release hooks, threads around host functions.
#include "squirrel/squirrel.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Collects everything capture_print writes, across print and error output alike. Each Vm
// constructor empties it, so a test compares the concatenated output of all its runs unless it
// clears the buffer itself between runs.
std::string g_out;

// Registered as both the print and the error function. The text is formatted into a fixed
// 1024-byte buffer first, so vsnprintf cuts anything beyond 1023 characters before it is appended
// to g_out.
void capture_print(HSQUIRRELVM, const SQChar* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_out += buf;
}

// Owns one VM per test: opens it with an initial stack of 1024 slots, routes output to
// capture_print, installs the math and string libraries into the root table, then pops the root
// table so every test starts with an empty stack (top 0).
struct Vm {
  HSQUIRRELVM v;
  Vm() {
    g_out.clear();
    v = sq_open(1024);
    sq_setprintfunc(v, capture_print, capture_print);
    sq_pushroottable(v);
    sqstd_register_mathlib(v);
    sqstd_register_stringlib(v);
    sq_pop(v, 1);
  }
  ~Vm() { sq_close(v); }
  // Compiles and runs `src` with the root table as this.
  bool run(const char* src, const char* name = "test.nut") {
    // The top is saved so both a successful and a failing call leave the stack as it was. A
    // compile failure returns before settop; the compile-error tests check that such a failure
    // pushes nothing.
    SQInteger top = sq_gettop(v);
    if (SQ_FAILED(sq_compilebuffer(v, src, (SQInteger)strlen(src), name, SQTrue))) return false;
    sq_pushroottable(v);
    // One parameter, the root table pushed above the compiled closure, becomes `this`. No return
    // value is kept, and the last flag raises errors, so an installed error handler runs for
    // uncaught script errors.
    bool ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue));
    sq_settop(v, top);
    return ok;
  }
  // Pushes the VM's last error, copies it when it is a string and pops it again, leaving the stack
  // unchanged. A non-string error object, for instance a thrown table, reads as "<not a string>".
  std::string last_error() {
    sq_getlasterror(v);
    const SQChar* s = "";
    if (SQ_FAILED(sq_getstring(v, -1, &s))) s = "<not a string>";
    std::string r = s;
    sq_pop(v, 1);
    return r;
  }
};

TEST(SquirrelApi, CallsAScriptFunctionAndReadsNestedResults) {
  Vm vm;
  ASSERT_TRUE(vm.run(
      "function get_sky_colors(angle) {\n"
      "  local c = [];\n"
      "  for (local i = 0; i < 10; i++) c.append([i * 0.1, angle, i]);\n"
      "  return c;\n"
      "}\n"));
  HSQUIRRELVM v = vm.v;
  SQInteger top = sq_gettop(v);
  // sq_get pops the key and pushes the value while the root table stays below it, so after the
  // lookup the stack holds root and closure, two above `top`.
  sq_pushroottable(v);
  sq_pushstring(v, "get_sky_colors", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  EXPECT_EQ(sq_gettype(v, -1), OT_CLOSURE);
  sq_pushroottable(v);
  // sq_call's count of 2 covers both the pushed root table (`this`) and the float argument. With
  // the return flag set, both are popped and the result is pushed above the closure.
  sq_pushfloat(v, 0.5f);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 2, SQTrue, SQTrue)));
  // the closure stays, the result is pushed above it
  EXPECT_EQ(sq_gettop(v), top + 3);
  EXPECT_EQ(sq_gettype(v, -2), OT_CLOSURE);
  ASSERT_EQ(sq_gettype(v, -1), OT_ARRAY);
  EXPECT_EQ(sq_getsize(v, -1), 10);
  // The array still sits at -1, so the key 3 reads element [3]. For i = 3 that element is [0.3,
  // 0.5, 3], because 3 * 0.1 = 0.3 and the angle is passed through as 0.5.
  sq_pushinteger(v, 3);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  SQFloat f[3];
  for (int k = 0; k < 3; ++k) {
    sq_pushinteger(v, k);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getfloat(v, -1, &f[k])));
    sq_pop(v, 1);
  }
  EXPECT_FLOAT_EQ(f[0], 0.3f);
  EXPECT_FLOAT_EQ(f[1], 0.5f);
  EXPECT_FLOAT_EQ(f[2], 3.0f);  // integers read as floats
  // a missing element fails, pops the key and leaves the VM's message
  sq_pushinteger(v, 7);
  // Here -2 is the three-element inner array [0.3, 0.5, 3], so the key 7 is out of range.
  EXPECT_TRUE(SQ_FAILED(sq_get(v, -2)));
  EXPECT_EQ(vm.last_error(), "the index '7' does not exist");
  // Unwinds everything the test pushed: root, closure, result array and inner array.
  sq_settop(v, top);
  EXPECT_EQ(sq_gettop(v), top);
}

// The closure is created with one free variable, and the VM places free variables after the call's
// arguments. The user pointer is therefore found at the current top, while index 1 is `this` and
// index 2 the first argument. The return value 1 tells the VM that one pushed value is the result.
// For "abc" and "de" it pushes 3 and 2, so the script prints 5.
SQInteger free_var_native(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getuserpointer(v, sq_gettop(v), &p)) || !p) return sq_throwerror(v, "no function stored for C++ call");
  const SQChar* s;
  // The argument is checked before anything is recorded, so a failing call such as native(1)
  // leaves `seen` unchanged.
  if (SQ_FAILED(sq_getstring(v, 2, &s))) return sq_throwerror(v, "string expected");
  static_cast<std::vector<std::string>*>(p)->push_back(s);
  sq_pushinteger(v, (SQInteger)strlen(s));
  return 1;
}

TEST(SquirrelApi, NativeClosureSeesItsFreeVariableAfterTheArguments) {
  Vm vm;
  std::vector<std::string> seen;
  HSQUIRRELVM v = vm.v;
  sq_pushroottable(v);
  sq_pushstring(v, "native", -1);
  // The user pointer pushed here becomes the closure's free variable: sq_newclosure with a count
  // of 1 takes it off the stack.
  sq_pushuserpointer(v, &seen);
  sq_newclosure(v, free_var_native, 1);
  // Key and closure sit at -2 and -1 above the root table at -3, and newslot consumes both.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse)));
  sq_pop(v, 1);
  ASSERT_TRUE(vm.run("print(native(\"abc\") + native(\"de\"));"));
  EXPECT_EQ(g_out, "5");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], "de");
  // native(1) is caught inside the script, but the later native(2) is not, so the run fails while
  // the caught message is already printed.
  EXPECT_FALSE(vm.run("try { native(1); } catch (e) { print(\" caught \" + e); } native(2);"));
  EXPECT_EQ(g_out, "5 caught string expected");
  EXPECT_EQ(vm.last_error(), "string expected");
}

// Filled in by error_handler: the error message, one "function@source:line" entry per call level,
// and "level:name[=value]" entries for the locals it finds.
struct Report {
  std::string error;
  std::vector<std::string> levels;
  std::vector<std::string> locals;
};
// Must point to a live Report whenever error_handler can run. The test sets it before installing
// the handler and clears it at the end.
Report* g_report = nullptr;

// Index 2 holds the error object, with `this` at index 1. Call levels are walked from 1 until
// sq_stackinfos fails; level 1 is the function that raised the error. Locals are read for levels 0
// to 19, with seq counting up until sq_getlocal returns null. Every name it returns comes with a
// pushed value, which must be popped. Returning 0 gives the handler no result value.
SQInteger error_handler(HSQUIRRELVM v) {
  const SQChar* msg = "unknown";
  sq_getstring(v, 2, &msg);
  g_report->error = msg;
  SQStackInfos si;
  for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); ++level)
    g_report->levels.push_back(std::string(si.funcname) + "@" + si.source + ":" + std::to_string(si.line));
  for (SQUnsignedInteger level = 0; level < 20; ++level) {
    for (SQUnsignedInteger seq = 0;; ++seq) {
      const SQChar* name = sq_getlocal(v, level, seq);
      if (!name) break;
      std::string text = std::to_string(level) + ":" + name;
      // Only integer locals get a value appended, for example "1:depth=3" for c's local. Other
      // locals, such as the table p, are recorded by name alone.
      if (sq_gettype(v, -1) == OT_INTEGER) {
        SQInteger i;
        sq_getinteger(v, -1, &i);
        text += "=" + std::to_string(i);
      }
      g_report->locals.push_back(text);
      sq_pop(v, 1);
    }
  }
  return 0;
}

TEST(SquirrelApi, ErrorHandlerSeesCallLevelsLinesAndLocals) {
  Vm vm;
  Report report;
  g_report = &report;
  // The handler closure has no free variables. sq_seterrorhandler takes the closure at the stack
  // top.
  sq_newclosure(vm.v, error_handler, 0);
  sq_seterrorhandler(vm.v);
  EXPECT_FALSE(vm.run(
      "function c(p) { local depth = 3;\n"
      "  return p.missing; }\n"
      "function b(p) { local r = c(p); return r; }\n"
      "function a() { local n = 7; local r = b({}); return r; }\n"
      "a();\n",
      "deep.nut"));
  // The call chain is main → a → b → c, so four levels are expected, each with the line at which
  // it was executing.
  EXPECT_EQ(report.error, "the index 'missing' does not exist");
  ASSERT_EQ(report.levels.size(), 4u);
  EXPECT_EQ(report.levels[0], "c@deep.nut:2");
  EXPECT_EQ(report.levels[1], "b@deep.nut:3");
  EXPECT_EQ(report.levels[2], "a@deep.nut:4");
  EXPECT_EQ(report.levels[3], "main@deep.nut:5");
  auto has = [&](const std::string& s) {
    for (auto& l : report.locals)
      if (l == s) return true;
    return false;
  };
  // Level 1 is c, so its parameter, its local and its implicit `this` show up there. Level 3 is a,
  // whose local n holds 7.
  EXPECT_TRUE(has("1:p"));
  EXPECT_TRUE(has("1:depth=3"));
  EXPECT_TRUE(has("3:n=7"));
  EXPECT_TRUE(has("1:this"));
  // level 0 is the handler itself (native): no locals
  for (auto& l : report.locals) EXPECT_NE(l.substr(0, 2), "0:");
  // a caught error does not reach the handler
  report = Report();
  // Reading a field of null raises an error, but the try catches it, so the handler records
  // nothing.
  EXPECT_TRUE(vm.run("try { null.x; } catch (e) {}"));
  EXPECT_TRUE(report.levels.empty());
  // ... unless every error is to be reported
  sq_notifyallexceptions(vm.v, SQTrue);
  EXPECT_TRUE(vm.run("try { throw \"seen\"; } catch (e) {}"));
  EXPECT_EQ(report.error, "seen");
  report = Report();
  sq_notifyallexceptions(vm.v, SQFalse);
  // With notification switched off again, a caught throw once more leaves the report empty.
  EXPECT_TRUE(vm.run("try { throw \"unseen\"; } catch (e) {}"));
  EXPECT_TRUE(report.error.empty());
  g_report = nullptr;
}

// One compile error as handed to the compiler error callback: description, source name, line and
// column.
struct CompileReport {
  std::string desc, source;
  SQInteger line = 0, column = 0;
};
// Overwritten on every compile error, so each check below reads only the most recent failure.
CompileReport g_compile;

// Copies the C strings into std::string, so the report stays readable after the callback returns.
void compile_error(HSQUIRRELVM, const SQChar* desc, const SQChar* source, SQInteger line, SQInteger column) {
  g_compile = CompileReport{desc, source, line, column};
}

TEST(SquirrelApi, CompileErrorsGiveLineAndColumn) {
  Vm vm;
  sq_setcompilererrorhandler(vm.v, compile_error);
  struct Case {
    const char* src;
    SQInteger line, column;
    const char* desc;
  };
  // Columns count from 1 and point at the offending character. In "local y = (2 + ;" the ';' is
  // character 16. In "x = 1 2" the stray 2 is character 7, and in `print("unterminated` the
  // opening quote is character 7.
  const Case cases[] = {
      {"local x = 1\nlocal y = (2 + ;\n", 2, 16, "expression expected"},
      {"print(\"unterminated\n", 1, 7, "newline in a constant"},
      {"x = 1 2", 1, 7, "end of statement expected (; or lf)"},
      {"function f( { }", 1, 13, "expected 'IDENTIFIER'"},
      {"break;", 1, 1, "'break' has to be in a loop block"},
      {"/* open comment", 1, 1, "missing \"*/\" in comment"},
  };
  for (const Case& c : cases) {
    SQInteger top = sq_gettop(vm.v);
    EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(vm.v, c.src, (SQInteger)strlen(c.src), "bad.nut", SQTrue))) << c.src;
    // A failed compile pushes no closure, so the stack top is unchanged.
    EXPECT_EQ(sq_gettop(vm.v), top);
    EXPECT_EQ(g_compile.source, "bad.nut");
    EXPECT_EQ(g_compile.desc, c.desc) << c.src;
    EXPECT_EQ(g_compile.line, c.line) << c.src;
    EXPECT_EQ(g_compile.column, c.column) << c.src;
  }
}

TEST(SquirrelApi, HostileNestingIsACompileError) {
  Vm vm;
  sq_setcompilererrorhandler(vm.v, compile_error);
  struct Case {
    std::string src;
    const char* desc;
  };
  // Each source is 100000 levels deep or 50000 terms long, and the compiler must reject it with
  // one of the two limit messages.
  const Case cases[] = {
      {std::string(100000, '(') + "1", "script nested too deeply"},
      {std::string(100000, '{'), "script nested too deeply"},
      {std::string(100000, '-') + "1", "script nested too deeply"},
      {"local x = 1" + [] { std::string t; for (int i = 0; i < 50000; ++i) t += "+1"; return t; }(),
       "expression too complex"},
      {"local x = a" + [] { std::string t; for (int i = 0; i < 50000; ++i) t += ".b"; return t; }(),
       "expression too complex"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(vm.v, c.src.data(), (SQInteger)c.src.size(), "deep.nut", SQTrue)));
    EXPECT_EQ(g_compile.desc, c.desc);
  }
  // below the limits the same shapes compile and run
  ASSERT_TRUE(vm.run("print(((((((1)))))) + -(-(-1)) + [[[[2]]]][0][0][0][0]);"));
  EXPECT_EQ(g_out, "2");
}

TEST(SquirrelApi, HeldObjectsOutliveTheStackAndWeakRefsSeeTheirDeath) {
  Vm vm;
  HSQUIRRELVM v = vm.v;
  ASSERT_TRUE(vm.run("holder <- { obj = { name = \"o\" } };"));
  HSQOBJECT held, weak;
  sq_resetobject(&held);
  sq_resetobject(&weak);
  sq_pushroottable(v);
  sq_pushstring(v, "holder", -1);
  // After the two lookups the stack holds root, holder and obj. The weak reference pushed at 282
  // makes four values, which is what the pop at 288 removes.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  sq_pushstring(v, "obj", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  sq_weakref(v, -1);
  ASSERT_EQ(sq_gettype(v, -1), OT_WEAKREF);
  sq_getstackobj(v, -1, &weak);
  // sq_addref keeps the weak reference alive after it leaves the stack. Without it, the handle
  // would refer to a value the VM may free.
  sq_addref(v, &weak);
  sq_getstackobj(v, -2, &held);
  // This host reference is the only thing keeping the obj table alive once the script sets
  // holder.obj to null.
  sq_addref(v, &held);
  sq_pop(v, 4);
  ASSERT_TRUE(vm.run("holder.obj = null;"));
  // still held by the host
  sq_pushobject(v, weak);
  // sq_getweakrefval pushes the referenced value above the weak reference, which is why the pop
  // below removes two values.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getweakrefval(v, -1)));
  EXPECT_EQ(sq_gettype(v, -1), OT_TABLE);
  sq_pop(v, 2);
  // Dropping the last reference frees the table, so the weak reference now yields null.
  sq_release(v, &held);
  sq_pushobject(v, weak);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getweakrefval(v, -1)));
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  sq_pop(v, 2);
  sq_release(v, &weak);
  // a weak reference of a plain value is the value
  sq_pushinteger(v, 5);
  // sq_weakref pushes the integer itself, above the original, so both are popped.
  sq_weakref(v, -1);
  EXPECT_EQ(sq_gettype(v, -1), OT_INTEGER);
  sq_pop(v, 2);
}

TEST(SquirrelApi, RegistryHoldsHostData) {
  Vm vm;
  HSQUIRRELVM v = vm.v;
  int marker = 0;
  // The pointer is stored under "Host" in the registry table. The lookup below reads it back
  // through a second push of the registry.
  sq_pushregistrytable(v);
  sq_pushstring(v, "Host", -1);
  sq_pushuserpointer(v, &marker);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse)));
  sq_pop(v, 1);
  sq_pushregistrytable(v);
  sq_pushstring(v, "Host", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  SQUserPointer p = nullptr;
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getuserpointer(v, -1, &p)));
  EXPECT_EQ(p, &marker);
  SQFloat f;
  // A user pointer does not convert to a float, so the read fails.
  EXPECT_TRUE(SQ_FAILED(sq_getfloat(v, -1, &f)));
  sq_pop(v, 2);
  // the registry is not the root table
  EXPECT_FALSE(vm.run("print(Host);"));
}

TEST(SquirrelApi, CyclesAreCollected) {
  Vm vm;
  // Each of the 100 iterations builds three self-referencing shapes: two Nodes pointing at each
  // other, a table holding itself, and a closure capturing its own variable. Reference counts
  // alone never reach zero for these.
  ASSERT_TRUE(vm.run(
      "class Node { other = null; }\n"
      "for (local i = 0; i < 100; i++) {\n"
      "  local a = Node(), b = Node(); a.other = b; b.other = a;\n"
      "  local t = {}; t.self <- t;\n"
      "  local f = null; f = function() { return f; };\n"
      "}\n"));
  // sq_collectgarbage's result, taken here as the count of objects freed, must cover at least the
  // 300 objects of the cycles. A second pass finds nothing left.
  EXPECT_GE(sq_collectgarbage(vm.v), 300);
  EXPECT_EQ(sq_collectgarbage(vm.v), 0);
  ASSERT_TRUE(vm.run("print(\"alive\");"));
  EXPECT_EQ(g_out, "alive");
}

// Throws a C++ exception straight out of a native call, bypassing sq_throwerror.
SQInteger throwing_native(HSQUIRRELVM) { throw std::runtime_error("host failure"); }

TEST(SquirrelApi, HostExceptionsFromNativesLeaveTheVmUsable) {
  Vm vm;
  HSQUIRRELVM v = vm.v;
  sq_pushroottable(v);
  sq_pushstring(v, "boom", -1);
  sq_newclosure(v, throwing_native, 0);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  SQInteger top = sq_gettop(v);
  // The exception leaves sq_call and run, so run's own settop is skipped; the test restores the
  // top itself at 357.
  EXPECT_THROW(vm.run("function f() { boom(); } f();"), std::runtime_error);
  sq_settop(v, top);
  ASSERT_TRUE(vm.run("print(1 + 1);"));
  EXPECT_EQ(g_out, "2");
}

TEST(SquirrelApi, FormatThroughTheLibraryEntryPoint) {
  Vm vm;
  HSQUIRRELVM v = vm.v;
  sq_pushstring(v, "%d-%s-%.1f", -1);
  sq_pushinteger(v, 4);
  sq_pushstring(v, "x", -1);
  sq_pushfloat(v, 1.25f);
  SQInteger len = 0;
  SQChar* out = nullptr;
  // The format string sits at -4 with its three arguments above it. 1.25 is exactly representable,
  // and the expected "1.2" rounds that tie down.
  ASSERT_TRUE(SQ_SUCCEEDED(sqstd_format(v, -4, &len, &out)));
  EXPECT_EQ(std::string(out, (size_t)len), "4-x-1.2");
  sq_pop(v, 4);
}

TEST(SquirrelApi, BadStackIndicesAreHarmless) {
  Vm vm;
  HSQUIRRELVM v = vm.v;
  // The stack is empty, so indices 5 and -5 are out of range and read as null.
  EXPECT_EQ(sq_gettype(v, 5), OT_NULL);
  EXPECT_EQ(sq_gettype(v, -5), OT_NULL);
  // Popping more values than the stack holds leaves it at 0, not negative.
  sq_pop(v, 10);
  EXPECT_EQ(sq_gettop(v), 0);
  EXPECT_TRUE(SQ_FAILED(sq_call(v, 3, SQFalse, SQFalse)));
  EXPECT_TRUE(SQ_FAILED(sq_newslot(v, 1, SQFalse)));
  const SQChar* s;
  EXPECT_TRUE(SQ_FAILED(sq_getstring(v, 1, &s)));
  EXPECT_EQ(sq_getlocal(v, 0, 0), nullptr);
  SQStackInfos si;
  EXPECT_TRUE(SQ_FAILED(sq_stackinfos(v, 0, &si)));
}

TEST(SquirrelApi, ClosingWithSuspendedGeneratorsAndCyclesIsClean) {
  // Opens and closes three VMs in turn, each left with 20 generators suspended mid-loop, each
  // generator holding a self-referencing table, plus a two-table cycle.
  for (int round = 0; round < 3; ++round) {
    Vm vm;
    ASSERT_TRUE(vm.run(
        "function gen() { local t = {}; t.me <- t; while (true) yield t; }\n"
        "keep <- [];\n"
        "for (local i = 0; i < 20; i++) { local g = gen(); resume g; keep.append(g); }\n"
        "local a = {}; a.b <- { back = a };\n"));
  }  // each VM closes with live generator bodies and cycles
  SUCCEED();
}

TEST(SquirrelApi, StepLimitStopsEndlessScripts) {
  Vm vm;
  // Caps execution at 10000 steps. The try block in the loop body checks that the limit still
  // applies inside try blocks.
  sq_setexecutionlimits(vm.v, 10000, 0);
  EXPECT_FALSE(vm.run("while (true) { try { local x = 1; } catch (e) {} }"));
  EXPECT_EQ(vm.last_error(), "step limit exceeded");
}

// Reads the top value as a string and always pops it. A non-string gives "<not a string>".
std::string top_string(HSQUIRRELVM v) {
  const SQChar* s = nullptr;
  std::string r = SQ_SUCCEEDED(sq_getstring(v, -1, &s)) ? s : "<not a string>";
  sq_pop(v, 1);
  return r;
}

// Reads the top value as an integer and always pops it. -999 is returned if sq_getinteger does not
// write i.
SQInteger top_integer(HSQUIRRELVM v) {
  SQInteger i = -999;
  sq_getinteger(v, -1, &i);
  sq_pop(v, 1);
  return i;
}

TEST(SquirrelApi, ClassMembersByAttributesHandlesAndNewmember) {
  Vm vm;
  ASSERT_TRUE(vm.run("class C </ kind = \"c\" /> { </ unit = \"m\" /> speed = 3; static count = 1;\n"
                     "  function _newmember(k, v, a, s) { ::added <- k; this.rawnewmember(k, v, a, s); } }"));
  sq_pushroottable(vm.v);
  sq_pushstring(vm.v, "C", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(vm.v, -2)));
  // The class's absolute index, so later pushes do not shift it the way relative indices would.
  const SQInteger cls = sq_gettop(vm.v);

  // Attributes of a member and of the class; setting returns the old ones.
  sq_pushstring(vm.v, "speed", -1);
  // With a member name as key, sq_getattributes pops the key and pushes that member's attribute
  // table, here { unit = "m" }.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getattributes(vm.v, cls)));
  sq_pushstring(vm.v, "unit", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(vm.v, -2)));
  EXPECT_EQ(top_string(vm.v), "m");
  sq_pop(vm.v, 1);
  // A null key addresses the class itself. sq_setattributes pops key and value and pushes the
  // attributes they replace, here { kind = "c" }.
  sq_pushnull(vm.v);
  sq_pushstring(vm.v, "new class attributes", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_setattributes(vm.v, cls)));
  sq_pushstring(vm.v, "kind", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(vm.v, -2)));
  EXPECT_EQ(top_string(vm.v), "c");
  sq_pop(vm.v, 1);
  sq_pushnull(vm.v);
  // Reading the class attributes again gives the string just stored, showing that the replacement
  // took effect.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getattributes(vm.v, cls)));
  EXPECT_EQ(top_string(vm.v), "new class attributes");
  sq_pushstring(vm.v, "missing", -1);
  // An unknown member fails, and the pushed key is gone too, as the top check shows.
  EXPECT_TRUE(SQ_FAILED(sq_getattributes(vm.v, cls)));
  EXPECT_EQ(sq_gettop(vm.v), cls);

  // sq_newmember goes through _newmember, sq_rawnewmember does not.
  sq_pushstring(vm.v, "extra", -1);
  sq_pushinteger(vm.v, 7);
  sq_pushnull(vm.v);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_newmember(vm.v, cls, SQFalse)));
  sq_pushstring(vm.v, "quiet", -1);
  sq_pushinteger(vm.v, 8);
  sq_pushnull(vm.v);
  // The raw call adds "quiet" as a static member without running _newmember, so ::added still
  // names "extra".
  ASSERT_TRUE(SQ_SUCCEEDED(sq_rawnewmember(vm.v, cls, SQTrue)));
  g_out.clear();
  ASSERT_TRUE(vm.run("print(::added + \" \" + C.extra + \" \" + C.quiet);"));
  EXPECT_EQ(g_out, "extra 7 8");

  // A handle reads and writes the class's member and an instance's field.
  HSQMEMBERHANDLE speed;
  sq_pushstring(vm.v, "speed", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getmemberhandle(vm.v, cls, &speed)));
  EXPECT_FALSE(speed._static);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_createinstance(vm.v, cls)));
  const SQInteger inst = sq_gettop(vm.v);
  sq_pushinteger(vm.v, 99);
  // The handle of the non-static member speed addresses the instance's own field. Writing 99 there
  // leaves the class default of 3 untouched, as the two reads show.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_setbyhandle(vm.v, inst, &speed)));
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getbyhandle(vm.v, inst, &speed)));
  EXPECT_EQ(top_integer(vm.v), 99);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getbyhandle(vm.v, cls, &speed)));
  EXPECT_EQ(top_integer(vm.v), 3) << "the class keeps its default";
  // Slot 1000 lies beyond C's members, so reading and writing through this handle both fail.
  HSQMEMBERHANDLE bogus = {SQFalse, 1000};
  EXPECT_TRUE(SQ_FAILED(sq_getbyhandle(vm.v, inst, &bogus)));
  sq_pushinteger(vm.v, 1);
  EXPECT_TRUE(SQ_FAILED(sq_setbyhandle(vm.v, inst, &bogus)));
  sq_settop(vm.v, 0);
}

// sq_getcallee pushes the closure being run, and sq_getclosurename pushes its name above it.
// Returning 1 makes that name the result.
SQInteger report_callee(HSQUIRRELVM v) {
  sq_getcallee(v);
  sq_getclosurename(v, -1);
  return 1;
}

TEST(SquirrelApi, FreeVariablesNamesAndFunctionInfo) {
  Vm vm;
  ASSERT_TRUE(vm.run("function counter() { local n = 10; local step = 2;\n"
                     "  return function() { n += step; return n; } }\n"
                     "tick <- counter();"));
  sq_pushroottable(vm.v);
  sq_pushstring(vm.v, "tick", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(vm.v, -2)));
  const SQInteger fn = sq_gettop(vm.v);
  SQInteger nparams = 0, nfree = 0;
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getclosureinfo(vm.v, fn, &nparams, &nfree)));
  // nparams counts the implicit `this` as well, which gives 1 for the parameterless closure. nfree
  // counts the captured n and step.
  EXPECT_EQ(nparams, 1);
  EXPECT_EQ(nfree, 2);
  // sq_getfreevariable pushes the variable's value and returns its name; top_integer pops that
  // value.
  const SQChar* name = sq_getfreevariable(vm.v, fn, 0);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name), "n");
  EXPECT_EQ(top_integer(vm.v), 10);
  sq_pushinteger(vm.v, 100);
  // Rewrites n from 10 to 100 in place, so the next tick computes 100 + 2 = 102.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_setfreevariable(vm.v, fn, 0)));
  // Free variable indices run 0 and 1 here, so index 2 returns null and index 5 fails.
  EXPECT_EQ(sq_getfreevariable(vm.v, fn, 2), nullptr);
  EXPECT_TRUE(SQ_FAILED(sq_setfreevariable(vm.v, fn, 5)));
  g_out.clear();
  ASSERT_TRUE(vm.run("print(tick());"));
  EXPECT_EQ(g_out, "102");
  sq_getclosurename(vm.v, fn);
  EXPECT_EQ(top_string(vm.v), "unknown") << "anonymous functions are named as in call stacks";

  // The root table of a script function, replaced through the stack.
  sq_newtable(vm.v);
  sq_pushstring(vm.v, "step", -1);
  sq_pushinteger(vm.v, 1000);
  sq_newslot(vm.v, -3, SQFalse);
  // The new root table holds step = 1000, yet tick still prints 102 because its step is a captured
  // free variable, not a root lookup.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_setclosureroot(vm.v, fn)));
  sq_pushinteger(vm.v, 1);
  EXPECT_TRUE(SQ_FAILED(sq_setclosureroot(vm.v, fn))) << "only a table can be a root";
  // The integer rejected by the second call is still on the stack and is popped here.
  sq_pop(vm.v, 1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getclosureroot(vm.v, fn)));
  EXPECT_EQ(sq_gettype(vm.v, -1), OT_TABLE);
  sq_pop(vm.v, 1);

  // A native sees itself as the callee.
  sq_pushstring(vm.v, "whoami", -1);
  sq_newclosure(vm.v, report_callee, 0);
  sq_setnativeclosurename(vm.v, -1, "whoami");
  // Index 1 is the root table pushed at the start of the test, so newslot installs whoami in the
  // root.
  sq_newslot(vm.v, 1, SQFalse);
  g_out.clear();
  ASSERT_TRUE(vm.run("print(whoami());"));
  EXPECT_EQ(g_out, "whoami");
  sq_settop(vm.v, 0);
}

TEST(SquirrelApi, TablesStacksAndObjectsHelpers) {
  Vm vm;
  sq_newtableex(vm.v, 16);
  sq_pushstring(vm.v, "a", -1);
  sq_pushinteger(vm.v, 1);
  sq_newslot(vm.v, -3, SQFalse);
  sq_pushstring(vm.v, "a", -1);
  // With the push flag set, the deleted value 1 is pushed, and top_integer reads and pops it.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_rawdeleteslot(vm.v, -2, SQTrue)));
  EXPECT_EQ(top_integer(vm.v), 1);
  sq_pushstring(vm.v, "a", -1);
  EXPECT_TRUE(SQ_FAILED(sq_rawdeleteslot(vm.v, -2, SQFalse))) << "already gone";
  EXPECT_EQ(sq_getsize(vm.v, -1), 0);
  // Pushes the shared delegate of array values. Its "append" entry is found by a raw lookup.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getdefaultdelegate(vm.v, OT_ARRAY)));
  sq_pushstring(vm.v, "append", -1);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_rawget(vm.v, -2)));
  sq_settop(vm.v, 0);
  // User pointers have no default delegate, so the call fails.
  EXPECT_TRUE(SQ_FAILED(sq_getdefaultdelegate(vm.v, OT_USERPOINTER)));

  // The array starts with three elements; sq_clear empties it, while clearing an integer fails.
  sq_newarray(vm.v, 3);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_clear(vm.v, -1)));
  EXPECT_EQ(sq_getsize(vm.v, -1), 0);
  sq_pushinteger(vm.v, 5);
  EXPECT_TRUE(SQ_FAILED(sq_clear(vm.v, -1)));

  sq_pushstring(vm.v, "key", -1);
  sq_pushstring(vm.v, "key", -1);
  EXPECT_EQ(sq_gethash(vm.v, -1), sq_gethash(vm.v, -2)) << "equal strings hash alike";

  char* pad = static_cast<char*>(sq_getscratchpad(vm.v, 4096));
  ASSERT_NE(pad, nullptr);
  // Writes every byte, so a pad smaller than 4096 bytes would be caught by tools that check memory
  // access.
  memset(pad, 1, 4096);

  // Objects move between the stacks of one VM; another VM gets null.
  HSQUIRRELVM other = sq_open(64);
  sq_newtable(vm.v);
  // Moving within one VM pushes a copy of the table.
  sq_move(vm.v, vm.v, -1);
  EXPECT_EQ(sq_gettype(vm.v, -1), OT_TABLE);
  sq_move(other, vm.v, -1);
  EXPECT_EQ(sq_gettype(other, -1), OT_NULL);
  // The stack now holds array, 5, "key", "key", table and table copy, so index 4 is a string.
  sq_move(other, vm.v, 4);
  EXPECT_EQ(sq_gettype(other, -1), OT_NULL) << "strings belong to their VM too";
  sq_close(other);

  HSQOBJECT up;
  sq_pushuserpointer(vm.v, pad);
  sq_getstackobj(vm.v, -1, &up);
  // The handle taken from a pushed user pointer gives back the same address.
  EXPECT_EQ(sq_objtouserpointer(&up), pad);
  sq_settop(vm.v, 0);
}

std::vector<std::string> g_hook_events;
// Records each event as "type source:line function", with the type as one character: c for call, l
// for line, r for return.
void record_hook(HSQUIRRELVM v, SQInteger type, const SQChar* src, SQInteger line,
                 const SQChar* name) {
  g_hook_events.push_back(std::string(1, char(type)) + " " + src + ":" + std::to_string(line) +
                          " " + name);
  sq_pushinteger(v, 1);  // left on the stack on purpose: the VM drops it
}

TEST(SquirrelApi, NativeDebugHookSeesCallsReturnsAndLines) {
  Vm vm;
  g_hook_events.clear();
  // Debug information is switched on before the script is compiled, so the compiled function
  // carries the line data the hook needs.
  sq_enabledebuginfo(vm.v, SQTrue);
  ASSERT_TRUE(vm.run("function f(x) {\n  local y = x * 2;\n  return y;\n}", "h.nut"));
  sq_setnativedebughook(vm.v, record_hook);
  sq_pushroottable(vm.v);
  sq_pushstring(vm.v, "f", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(vm.v, -2)));
  const SQInteger top = sq_gettop(vm.v);
  sq_pushroottable(vm.v);
  sq_pushinteger(vm.v, 21);
  // sq_call pops `this` and the argument 21 and pushes f's result, 21 * 2 = 42.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm.v, 2, SQTrue, SQTrue)));
  SQInteger r = 0;
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getinteger(vm.v, -1, &r)));
  EXPECT_EQ(r, 42);
  EXPECT_EQ(sq_gettop(vm.v), top + 1) << "the hook's leftovers must not reach the caller";
  const std::vector<std::string> want = {"c h.nut:1 f", "l h.nut:2 f", "l h.nut:3 f",
                                         "r h.nut:3 f"};
  EXPECT_EQ(g_hook_events, want);

  // Removing the hook stops the events; a step limit set later still works.
  sq_setnativedebughook(vm.v, nullptr);
  g_hook_events.clear();
  EXPECT_TRUE(vm.run("f(1);"));
  EXPECT_TRUE(g_hook_events.empty());
  // The step limit still ends the endless loop after the native hook has been removed.
  sq_setexecutionlimits(vm.v, 1000, 0);
  EXPECT_FALSE(vm.run("while (true) {}"));
  EXPECT_EQ(vm.last_error(), "step limit exceeded");

  // A script hook set through the stack replaces the native one.
  sq_setexecutionlimits(vm.v, 1000000, 0);
  sq_setnativedebughook(vm.v, record_hook);
  ASSERT_TRUE(vm.run("calls <- 0;"));
  const char* make_hook = "return function(t, s, l, n) { ::calls++; }";
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(vm.v, make_hook, (SQInteger)strlen(make_hook),
                                            "hook.nut", SQTrue)));
  sq_pushroottable(vm.v);
  // Calling the compiled chunk with the return flag set pushes the anonymous hook function.
  // sq_setdebughook then installs it from the stack top.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(vm.v, 1, SQTrue, SQTrue)));
  ASSERT_TRUE(SQ_SUCCEEDED(sq_setdebughook(vm.v)));
  g_hook_events.clear();
  g_out.clear();
  EXPECT_TRUE(vm.run("f(1); print(calls);"));
  EXPECT_TRUE(g_hook_events.empty());
  // The script hook counts into ::calls while the native hook records nothing, so the count
  // printed is above 0.
  EXPECT_NE(g_out, "0");
}


// ---- generators ----

int g_handler_calls = 0;
// Counts how often the VM calls the error handler. It returns no value.
SQInteger counting_handler(HSQUIRRELVM) {
  ++g_handler_calls;
  return 0;
}

TEST(SquirrelGenerators, TryInsideASuspendedGeneratorDoesNotHideCallerErrors) {
  Vm vm;
  g_handler_calls = 0;
  sq_newclosure(vm.v, counting_handler, 0);
  sq_seterrorhandler(vm.v);
  // The generator sits inside its try when the caller raises an error that
  // nothing catches.
  EXPECT_FALSE(vm.run(
      "function guarded() { try { yield 1; yield 2; } catch (e) { yield \"caught \" + e; } }\n"
      "keep <- guarded();\n"
      "resume keep;\n"
      "throw \"outside\";\n"));
  EXPECT_EQ(g_handler_calls, 1);
  EXPECT_EQ(vm.last_error(), "outside");
  // Errors raised in the generator's own try are still caught there, and the
  // handler is not called for them.
  ASSERT_TRUE(vm.run(
      "function thrower() { try { yield 1; throw \"inner\"; } catch (e) { yield \"caught \" + e; } }\n"
      "local t = thrower(); resume t; print(resume t);\n"));
  EXPECT_EQ(g_out, "caught inner");
  EXPECT_EQ(g_handler_calls, 1);
  // A caller's try around resume catches the generator's error: no handler.
  ASSERT_TRUE(vm.run(
      "function bad() { yield 1; throw \"gen\"; }\n"
      "local b = bad(); resume b;\n"
      "try { resume b; } catch (e) { print(\" \" + e); }\n"));
  EXPECT_EQ(g_out, "caught inner gen");
  EXPECT_EQ(g_handler_calls, 1);
  // An uncaught error inside a generator reaches the handler once.
  EXPECT_FALSE(vm.run("function bad2() { yield 1; throw \"late\"; }\n"
                      "local b = bad2(); resume b; resume b;\n"));
  EXPECT_EQ(g_handler_calls, 2);
  EXPECT_EQ(vm.last_error(), "late");
}

TEST(SquirrelGenerators, CyclesThroughSuspendedGeneratorsAreCollected) {
  Vm vm;
  ASSERT_TRUE(vm.run(
      "function walk(box) { local me = box; try { while (true) yield me; } catch (e) {} }\n"
      "function pinned() { local t = {}; t.gen <- this; while (true) yield t; }\n"
      "class Holder { g = null; function items() { while (true) yield this; } }\n"
      "probe <- [];\n"
      "for (local i = 0; i < 40; i++) {\n"
      "  local box = {};\n"
      "  box.g <- walk(box);\n"         // cycle through a local of the frame
      "  resume box.g;\n"
      "  local h = Holder(); h.g = h.items(); resume h.g;\n"  // through `this`
      "  local fg = null; local f = function() { yield fg; };\n"  // through the closure
      "  fg = f(); resume fg;\n"
      "  if (i == 0) probe.append(box.weakref());\n"
      "}\n")) << vm.last_error();
  SQInteger freed = sq_collectgarbage(vm.v);
  EXPECT_GE(freed, 40 * 3);
  // probe holds a weak reference to the first box only, so it reads null once that cycle has been
  // collected.
  ASSERT_TRUE(vm.run("print(probe[0] == null ? \"freed\" : \"alive\");")) << vm.last_error();
  EXPECT_EQ(g_out, "freed");
  // More generators than may be suspended at once: collecting frees their
  // threads, so creating new ones keeps working.
  ASSERT_TRUE(vm.run(
      "for (local round = 0; round < 4; round++) {\n"
      "  for (local i = 0; i < 200; i++) { local box = {}; box.g <- walk(box); resume box.g; }\n"
      "  collectgarbage();\n"
      "}\n"));
  // Bodies stopped inside their try blocks leave no try counted behind.
  g_handler_calls = 0;
  sq_newclosure(vm.v, counting_handler, 0);
  sq_seterrorhandler(vm.v);
  // The generator is left suspended inside walk's try block, and then made garbage. The caught
  // throw after collectgarbage must not reach the handler, while the uncaught "after" must reach
  // it exactly once.
  EXPECT_FALSE(vm.run("local box = {}; box.g <- walk(box); resume box.g; box = null;\n"
                      "try { collectgarbage(); throw \"caught\"; } catch (e) {}\n"
                      "throw \"after\";"));
  EXPECT_EQ(g_handler_calls, 1);
  EXPECT_EQ(vm.last_error(), "after");
}

TEST(SquirrelGenerators, FaultsAreScriptErrors) {
  Vm vm;
  struct Case {
    const char* src;
    const char* error;
  } cases[] = {
      {"function self_resume() { yield resume g; } g <- self_resume(); resume g;",
       "resuming active generator"},
      {"function one() { yield 1; } local g = one(); resume g; resume g; resume g;",
       "resuming dead generator"},
      {"function deep(n) { return deep(n + 1) + 1; }\n"
       "function gen() { yield deep(0); } local g = gen(); resume g;",
       "stack overflow"},
      {"function gen() { local a = [1]; a[5] = 0; yield 1; } resume gen();",
       "the index '5' does not exist"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(vm.run(c.src)) << c.src;
    EXPECT_EQ(vm.last_error(), c.error) << c.src;
  }
  // The VM stays usable.
  ASSERT_TRUE(vm.run("print(\"ok\");"));
  EXPECT_EQ(g_out, "ok");
}

// ---- user data, type tags, release hooks ----

// Hooks record the int at the start of each block they release (blocks are
// freed after their hook, so an address alone may come round again).
struct Released {
  // The first int of the released block, or 0 when there is no pointer or the block is smaller
  // than an int.
  int id;
  SQInteger size;
};
std::vector<Released> g_released;
// Copies the first int of the block into the record before the block is freed, so releases can be
// told apart by the id each test wrote. Returns 1.
SQInteger record_release(SQUserPointer p, SQInteger size) {
  int id = 0;
  if (p && size >= (SQInteger)sizeof id) std::memcpy(&id, p, sizeof id);
  g_released.push_back({id, size});
  return 1;
}
// Only the two distinct addresses matter; the ints themselves are never read.
int g_tag_a, g_tag_b;  // addresses used as type tags

// Pushes a new user data block of `size` bytes holding `value` in its first
// int, with the recording hook; returns the block.
SQUserPointer push_userdata(HSQUIRRELVM v, SQUnsignedInteger size, int value) {
  // Every block is tagged with g_tag_a and given record_release, so each release of one is
  // recorded in g_released.
  SQUserPointer p = sq_newuserdata(v, size);
  if (p) std::memcpy(p, &value, sizeof value);
  sq_settypetag(v, -1, &g_tag_a);
  sq_setreleasehook(v, -1, record_release);
  return p;
}

// Counts the recorded releases carrying `id`, so a test can check that one block's hook ran
// exactly once.
size_t releases_of(int id) {
  size_t n = 0;
  for (const Released& r : g_released) n += r.id == id;
  return n;
}

TEST(SquirrelUserData, BlocksCarryTagsAndHooksAndReadBack) {
  Vm vm;
  HSQUIRRELVM v = vm.v;
  g_released.clear();
  SQUserPointer p = push_userdata(v, 64, 1234);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(sq_gettype(v, -1), OT_USERDATA);
  SQUserPointer got = nullptr, tag = nullptr;
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getuserdata(v, -1, &got, &tag)));
  EXPECT_EQ(got, p);
  EXPECT_EQ(tag, &g_tag_a);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_gettypetag(v, -1, &tag)));
  EXPECT_EQ(tag, &g_tag_a);
  EXPECT_EQ(sq_getreleasehook(v, -1), record_release);
  int first;
  std::memcpy(&first, p, sizeof first);
  EXPECT_EQ(first, 1234);
  EXPECT_EQ(static_cast<unsigned char*>(p)[63], 0);  // the rest is zeroed
  // Scripts see it as "userdata" and can pass it around.
  sq_pushroottable(v);
  sq_pushstring(v, "ud", -1);
  // Copies the user data to the top so newslot can store it under "ud". The pop of 2 then removes
  // the root table and the original.
  sq_push(v, -3);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 2);
  ASSERT_TRUE(vm.run("print(typeof ud + \" \" + (ud == ud)); local copy = [ud];"));
  EXPECT_EQ(g_out, "userdata true");
  // The root table still refers to the user data, and the script's local array only adds a second
  // reference, so no hook has run.
  EXPECT_TRUE(g_released.empty());
  // Not user data: errors, never crashes.
  sq_pushinteger(v, 5);
  EXPECT_TRUE(SQ_FAILED(sq_getuserdata(v, -1, &got, &tag)));
  EXPECT_TRUE(SQ_FAILED(sq_settypetag(v, -1, &g_tag_b)));
  EXPECT_TRUE(SQ_FAILED(sq_gettypetag(v, -1, &tag)));
  EXPECT_EQ(sq_getreleasehook(v, -1), nullptr);
  // The call on a non-user-data value is made only to show that it does not crash; its effect is
  // not checked.
  sq_setreleasehook(v, -1, record_release);
  EXPECT_TRUE(SQ_FAILED(sq_getuserdata(v, 99, &got, &tag)));
  sq_pop(v, 1);
}

TEST(SquirrelUserData, HooksRunOnceWhicheverWayTheObjectGoes) {
  g_released.clear();
  // The ids written into the four blocks, one for each way a block can be released.
  const int by_count = 1, by_cycle = 2, at_close = 3, held_at_close = 4;
  HSQOBJECT held;
  {
    Vm vm;
    HSQUIRRELVM v = vm.v;
    // Reference count: the last reference goes with the stack slot.
    push_userdata(v, 16, 1);
    // Popping the only reference frees the block at once, and the hook sees its size of 16.
    sq_pop(v, 1);
    EXPECT_EQ(releases_of(by_count), 1u);
    EXPECT_EQ(g_released.back().size, 16);
    // Cycle: the user data's delegate refers back to it.
    push_userdata(v, 8, 2);
    sq_newtable(v);
    sq_pushstring(v, "self", -1);
    sq_push(v, -3);
    sq_newslot(v, -3, SQFalse);
    // The table, whose "self" slot holds the user data, becomes the user data's delegate, closing
    // a cycle that only the collector can free.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_setdelegate(v, -2)));
    sq_pop(v, 1);
    EXPECT_EQ(releases_of(by_cycle), 0u);
    sq_collectgarbage(v);
    EXPECT_EQ(releases_of(by_cycle), 1u);
    // Delegates answer lookups on the user data.
    sq_pushroottable(v);
    sq_pushstring(v, "box", -1);
    // A 4-byte block without tag or hook, so it never appears in g_released.
    sq_newuserdata(v, 4);
    sq_newtable(v);
    sq_pushstring(v, "kind", -1);
    sq_pushstring(v, "box", -1);
    sq_newslot(v, -3, SQFalse);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_setdelegate(v, -2)));
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    ASSERT_TRUE(vm.run("print(box.kind);"));
    EXPECT_EQ(g_out, "box");
    EXPECT_FALSE(vm.run("box.missing;"));
    // At close: one kept by the script, one held by the host.
    push_userdata(v, 4, 3);
    sq_pushroottable(v);
    sq_pushstring(v, "kept", -1);
    sq_push(v, -3);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    push_userdata(v, 4, 4);
    sq_getstackobj(v, -1, &held);
    sq_addref(v, &held);
    sq_pop(v, 1);
    sq_settop(v, 0);
    sq_collectgarbage(v);
    EXPECT_EQ(releases_of(by_cycle), 1u);
    EXPECT_EQ(releases_of(at_close), 0u);
    EXPECT_EQ(releases_of(held_at_close), 0u);
  }
  // Closing the VM ran the hooks of ids 3 and 4 once each. With the two earlier releases, four
  // records in all.
  EXPECT_EQ(releases_of(by_count), 1u);
  EXPECT_EQ(releases_of(by_cycle), 1u);
  EXPECT_EQ(releases_of(at_close), 1u);
  EXPECT_EQ(releases_of(held_at_close), 1u);
  EXPECT_EQ(g_released.size(), 4u);
  // The host lets go after the close: the block is freed, the hook not rerun.
  sq_release(nullptr, &held);
  EXPECT_EQ(g_released.size(), 4u);
}

TEST(SquirrelUserData, ClassesGiveInstancesBlocksTagsAndHooks) {
  g_released.clear();
  {
    Vm vm;
    HSQUIRRELVM v = vm.v;
    ASSERT_TRUE(vm.run("class Base { x = 1; } class Derived extends Base { y = 2; }"));
    sq_pushroottable(v);
    sq_pushstring(v, "Base", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    // The tag is set on Base itself, before Late is derived from it.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_settypetag(v, -1, &g_tag_a)));
    sq_pop(v, 1);
    // Tags are the class's own; hooks and user data sizes set on a class
    // reach the instances made afterwards, and classes derived afterwards.
    ASSERT_TRUE(vm.run("class Late extends Base {}"));
    sq_pushstring(v, "Derived", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    // Instances of Derived made from now on carry a zeroed block of 24 bytes, with record_release
    // as their hook. A size of -1 is rejected.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_setclassudsize(v, -1, 24)));
    sq_setreleasehook(v, -1, record_release);
    EXPECT_EQ(sq_getreleasehook(v, -1), record_release);
    EXPECT_TRUE(SQ_FAILED(sq_setclassudsize(v, -1, -1)));
    ASSERT_TRUE(SQ_SUCCEEDED(sq_createinstance(v, -1)));
    SQUserPointer up = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(v, -1, &up, nullptr)));
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(up)[23], 0);
    const int first_id = 10;
    std::memcpy(up, &first_id, sizeof first_id);
    // The base's tag matches instances of derived classes; another does not.
    SQUserPointer checked = nullptr;
    // The tag check matches a tag found on the instance's class or one of its bases. g_tag_a is on
    // Base, so it succeeds; g_tag_b is on neither, so it fails and sets the last error.
    EXPECT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(v, -1, &checked, &g_tag_a)));
    EXPECT_EQ(checked, up);
    EXPECT_TRUE(SQ_FAILED(sq_getinstanceup(v, -1, &checked, &g_tag_b)));
    EXPECT_EQ(vm.last_error(), "invalid type tag");
    SQUserPointer tag = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_gettypetag(v, -1, &tag)));
    EXPECT_EQ(tag, nullptr);  // Derived itself carries none
    sq_pop(v, 2);
    // Instances the script makes get blocks and the hook too, and each goes
    // once: by count, by the collector, or at close.
    ASSERT_TRUE(vm.run(
        "local a = Derived();\n"
        "local cyc = Derived(); cyc.y = cyc;\n"
        "kept <- Derived();\n"
        "plain <- Base(); late <- Late();\n"
        "copy <- kept.weakref().ref();\n"
        "clone_of <- clone kept;"));
    sq_collectgarbage(v);
    EXPECT_EQ(g_released.size(), 3u);  // the stack's instance, the local, the cycle
    EXPECT_EQ(releases_of(first_id), 1u);
    for (const Released& r : g_released) EXPECT_EQ(r.size, 24);
    sq_pushstring(v, "kept", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    SQUserPointer kept_up = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(v, -1, &kept_up, nullptr)));
    const int kept_id = 20;
    // Marks kept's block with id 20, so its release at close can be told apart.
    std::memcpy(kept_up, &kept_id, sizeof kept_id);
    sq_pop(v, 1);
    sq_pushstring(v, "clone_of", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(v, -1, &up, nullptr)));
    EXPECT_NE(up, kept_up);  // a clone never shares a hooked block
    const int clone_id = 30;
    std::memcpy(up, &clone_id, sizeof clone_id);
    // An instance's own hook replaces its class's.
    sq_setreleasehook(v, -1, nullptr);
    EXPECT_EQ(sq_getreleasehook(v, -1), nullptr);
    sq_pop(v, 1);
    sq_pushstring(v, "late", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    EXPECT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(v, -1, &up, &g_tag_a)));
    EXPECT_EQ(up, nullptr);  // Base had no user data size when Late was made
    sq_pop(v, 2);
  }
  EXPECT_EQ(g_released.size(), 4u);  // kept goes at close; the clone's hook was removed
  EXPECT_EQ(releases_of(10), 1u);
  EXPECT_EQ(releases_of(20), 1u);
  EXPECT_EQ(releases_of(30), 0u);
}

// ---- threads ----

SQInteger host_calls_back(HSQUIRRELVM v) {
  // Calls its argument (a script function) back.
  sq_push(v, 2);
  // The script function passed as argument 2 is copied to the top and called with the root table
  // as `this`. Errors are not raised inside this call but returned as SQ_ERROR, so they propagate
  // to the script that called host.
  sq_pushroottable(v);
  if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) return SQ_ERROR;
  return 1;
}

TEST(SquirrelThreads, HostCallsInsideThreadsAndClosing) {
  Vm vm;
  HSQUIRRELVM v = vm.v;
  sq_pushroottable(v);
  sq_pushstring(v, "host", -1);
  sq_newclosure(v, host_calls_back, 0);
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "boom", -1);
  sq_newclosure(v, throwing_native, 0);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  // A host function between the thread and suspend() would be resumed
  // without its caller: that suspend is an error; calls through the host
  // that do not suspend are fine.
  ASSERT_TRUE(vm.run(
      "local t = newthread(function() { return host(@() suspend(1)); });\n"
      "try { t.call(); } catch (e) { print(e + \" \" + t.getstatus()); }\n"
      "local u = newthread(function() { suspend(host(@() 5)); return host(@() 6); });\n"
      "print(\" \" + u.call() + u.wakeup());"));
  EXPECT_EQ(g_out, "cannot suspend a thread through a native call idle 56");
  // A host exception inside a thread or generator body is a script error.
  g_out.clear();
  ASSERT_TRUE(vm.run(
      "local t = newthread(function() { boom(); });\n"
      "try { t.call(); } catch (e) { print(e); }\n"
      "function g() { yield boom(); }\n"
      "try { resume g(); } catch (e) { print(\", \" + e); }"));
  EXPECT_EQ(g_out, "native exception in thread, native exception in generator");
  // Closing with threads suspended at depth, inside try blocks and cycles.
  ASSERT_TRUE(vm.run(
      "function down(n) { if (n == 0) { try { suspend(0); } catch (e) {} } else down(n - 1); }\n"
      "keep <- [];\n"
      "for (local i = 0; i < 50; i++) { local t = newthread(down); t.call(i); keep.append(t); }\n"
      "local ring = {}; ring.t <- newthread(function() { local r = ring; suspend(); });\n"
      "ring.t.call();"));
}

}  // namespace

// An allocation function that refuses one chosen allocation: the script sees
// "out of memory" as an error it can catch, and the VM goes on working.
struct FailOnce {
  long until_failure = -1;  // allocations to grant before refusing one; negative: none refused
  // How many allocations have been refused so far.
  long refused = 0;
};
// A size of 0 frees. Otherwise, while until_failure is positive it counts down and the allocation
// is granted; when it reaches 0, that one request is refused and the counter becomes -1, so every
// later request succeeds. With until_failure = 2, two allocations are granted, the third is
// refused, and the rest are granted.
void* fail_once_alloc(void* ud, void* ptr, size_t nsize) {
  auto* f = static_cast<FailOnce*>(ud);
  if (nsize == 0) {
    std::free(ptr);
    return nullptr;
  }
  if (f->until_failure == 0) {
    f->until_failure = -1;
    ++f->refused;
    return nullptr;
  }
  if (f->until_failure > 0) --f->until_failure;
  return std::malloc(nsize);
}

TEST(SquirrelApi, RefusedAllocationsAreCatchableOutOfMemory) {
  FailOnce fail;
  // Installed before the Vm exists, so the VM's own allocations also go through fail_once_alloc.
  sq_setallocator(fail_once_alloc, &fail);
  {
    Vm vm;
    // Armed only after the constructor, so opening the VM and registering the libraries cannot be
    // refused.
    fail.until_failure = 5000;
    // The loop grows memory until the single refusal. The script catches it as "out of memory",
    // and by then more than 100 tables have been made.
    ASSERT_TRUE(vm.run(
        "local caught = null, made = [];\n"
        "try { while (true) made.append({n = made.len()}); } catch (e) { caught = e; }\n"
        "print(caught + \" after \" + (made.len() > 100));\n"));
    EXPECT_EQ(g_out, "out of memory after true");
    EXPECT_EQ(fail.refused, 1);
    // uncaught, it is the call's error
    fail.until_failure = 1000;
    // Re-armed for 1000 more grants. This time nothing catches the refusal, so it ends the run as
    // its error.
    EXPECT_FALSE(vm.run("local t = []; while (true) t.append([1]);"));
    EXPECT_EQ(vm.last_error(), "out of memory");
    g_out.clear();
    // After the refusal the counter is back at -1, so this run's allocations all succeed.
    EXPECT_TRUE(vm.run("local t = {}; for (local i = 0; i < 1000; i++) t[i] <- [i]; print(t.len());"));
    EXPECT_EQ(g_out, "1000");
  }
  // Resets the allocator once the VM has closed at the end of the block, so later tests allocate
  // through the library's default.
  sq_setallocator(nullptr, nullptr);
}
