// Benchmarks of the script language: recursive calls (fib 27), a loop of ten
// million integer additions, a 200 000-key table and a million-element array
// built and summed, ten million small tables made and dropped (with the
// growth of the resident size), compiling a 200-line script, and calling a
// ten-colour sky function through the C interface and reading its result;
// generators made, resumed and finished, and the switch into a suspended
// generator or thread and back.
#include "squirrel/squirrel.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* kSkyScript = R"(
function mix(a, b, t) { return [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t]; }
function clamp01(x) { return x < 0 ? 0.0 : (x > 1 ? 1.0 : x); }
local day_zenith = [0.25, 0.45, 0.85], night_zenith = [0.02, 0.03, 0.08];
local day_horizon = [0.7, 0.8, 0.95], dusk_horizon = [0.9, 0.5, 0.3];
function get_sky_colors(angle) {
  local day = clamp01(cos(angle) * 1.5 + 0.2);
  local dusk = clamp01(1.0 - fabs(cos(angle)) * 3.0);
  local zenith = mix(night_zenith, day_zenith, day);
  local horizon = mix(mix(night_zenith, day_horizon, day), dusk_horizon, dusk * 0.6);
  local sun = [1.0, 0.9 - dusk * 0.3, 0.7 - dusk * 0.5];
  local colors = [zenith, horizon, sun];
  for (local i = 3; i < 10; i++) colors.append(mix(horizon, zenith, i / 10.0));
  return colors;
}
)";

struct Vm {
  HSQUIRRELVM v;
  Vm() {
    v = sq_open(1024);
    sq_pushroottable(v);
    sqstd_register_mathlib(v);
    sqstd_register_stringlib(v);
    sq_pop(v, 1);
  }
  ~Vm() { sq_close(v); }
  void run(const char* src) {
    if (SQ_FAILED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "bench.nut", SQTrue))) abort();
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue))) abort();
    sq_pop(v, 1);
  }
  // Calls root function `name` with one integer argument, returns an integer.
  SQInteger call_int(const char* name, SQInteger arg) {
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    sq_get(v, -2);
    sq_pushroottable(v);
    sq_pushinteger(v, arg);
    if (SQ_FAILED(sq_call(v, 2, SQTrue, SQTrue))) abort();
    SQInteger r = 0;
    sq_getinteger(v, -1, &r);
    sq_pop(v, 3);
    return r;
  }
};

void BM_Fib27(benchmark::State& state) {
  Vm vm;
  vm.run("function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }");
  for (auto _ : state) benchmark::DoNotOptimize(vm.call_int("fib", 27));
}
BENCHMARK(BM_Fib27)->Unit(benchmark::kMillisecond);

void BM_TenMillionAdditions(benchmark::State& state) {
  Vm vm;
  vm.run("function add_loop(n) { local s = 0; for (local i = 0; i < n; i++) s += i; return s; }");
  for (auto _ : state) benchmark::DoNotOptimize(vm.call_int("add_loop", 10000000));
}
BENCHMARK(BM_TenMillionAdditions)->Unit(benchmark::kMillisecond);

void BM_TableAndArrayBuild(benchmark::State& state) {
  Vm vm;
  vm.run(R"(
function build_and_sum(n) {
  local t = {}, a = [];
  for (local i = 0; i < 200000; i++) t[i] <- i;
  for (local i = 0; i < 1000000; i++) a.append(i);
  local s = 0;
  foreach (k, v in t) s += v;
  foreach (v in a) s += v;
  return s;
})");
  for (auto _ : state) benchmark::DoNotOptimize(vm.call_int("build_and_sum", 0));
}
BENCHMARK(BM_TableAndArrayBuild)->Unit(benchmark::kMillisecond);

long resident_kib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * 4;
}

// Ten million small tables made and dropped: the resident size stays flat.
void BM_SmallTablesChurn(benchmark::State& state) {
  Vm vm;
  vm.run("function churn(n) { for (local i = 0; i < n; i++) { local t = {a = i, b = [i]}; } return 0; }");
  vm.call_int("churn", 100000);  // warm up the allocator
  const long before = resident_kib();
  for (auto _ : state) benchmark::DoNotOptimize(vm.call_int("churn", 10000000));
  state.counters["rss_growth_kib"] = (double)(resident_kib() - before);
}
BENCHMARK(BM_SmallTablesChurn)->Unit(benchmark::kMillisecond)->Iterations(1);

std::string two_hundred_lines() {
  std::string s = kSkyScript;  // 15 lines
  int line = 15;
  for (int i = 0; line < 200; ++i) {
    char buf[512];
    snprintf(buf, sizeof buf,
             "class Shape%d extends Object%d {\n"
             "  w = %d; h = 2.5;\n"
             "  function area() { return w * h + %d; }\n"
             "  function describe(prefix = \"s\") { return format(\"%%s %%d\", prefix, w) + \" \" + area(); }\n"
             "}\n"
             "function helper%d(list) {\n"
             "  local sum = 0.0;\n"
             "  foreach (i, v in list) { if (i %% 2 == 0) sum += v * %d; else sum -= v; }\n"
             "  return { total = sum, count = list.len(), tag = \"h%d\" };\n"
             "}\n",
             i, i, i, i, i, i, i);
    std::string chunk = buf;
    std::string base = "class Object" + std::to_string(i) + " {}\n";
    s += base + chunk;
    line += 11;
  }
  return s;
}

void BM_Compile200Lines(benchmark::State& state) {
  Vm vm;
  std::string src = two_hundred_lines();
  int lines = 0;
  for (char c : src) lines += c == '\n';
  for (auto _ : state) {
    if (SQ_FAILED(sq_compilebuffer(vm.v, src.data(), (SQInteger)src.size(), "big.nut", SQTrue))) abort();
    sq_pop(vm.v, 1);
  }
  state.counters["lines"] = lines;
}
BENCHMARK(BM_Compile200Lines)->Unit(benchmark::kMicrosecond);

// The program's sequence: push the held function and its object, call with
// one float, then read ten colours of three components each.
void BM_SkyColorsCall(benchmark::State& state) {
  Vm vm;
  vm.run(kSkyScript);
  HSQUIRRELVM v = vm.v;
  HSQOBJECT fn, root;
  sq_pushroottable(v);
  sq_getstackobj(v, -1, &root);
  sq_addref(v, &root);
  sq_pushstring(v, "get_sky_colors", -1);
  sq_get(v, -2);
  sq_getstackobj(v, -1, &fn);
  sq_addref(v, &fn);
  sq_pop(v, 2);
  float angle = 0.1f;
  float sum = 0;
  for (auto _ : state) {
    sq_pushobject(v, fn);
    sq_pushobject(v, root);
    sq_pushfloat(v, angle);
    if (SQ_FAILED(sq_call(v, 2, SQTrue, SQTrue))) abort();
    for (int i = 0; i < 10; ++i) {
      sq_pushinteger(v, i);
      sq_get(v, -2);
      for (int k = 0; k < 3; ++k) {
        sq_pushinteger(v, k);
        sq_get(v, -2);
        SQFloat f = 0;
        sq_getfloat(v, -1, &f);
        sum += f;
        sq_pop(v, 1);
      }
      sq_pop(v, 1);
    }
    sq_pop(v, 2);
    angle += 0.001f;
  }
  benchmark::DoNotOptimize(sum);
  sq_release(v, &fn);
  sq_release(v, &root);
}
BENCHMARK(BM_SkyColorsCall)->Unit(benchmark::kMicrosecond);

// Runs `script`, then times calls of fn(1000), each doing 1000 items.
void time_items(benchmark::State& state, const char* script, const char* fn) {
  Vm vm;
  vm.run(script);
  const SQInteger n = 1000;
  for (auto _ : state) benchmark::DoNotOptimize(vm.call_int(fn, n));
  state.SetItemsProcessed(state.iterations() * n);
}

// One small generator per item: made, resumed to its yield, resumed to its
// end (its stack comes from the pool and goes back to it).
void BM_GeneratorMakeResumeFinish(benchmark::State& state) {
  time_items(state,
             "function one(x) { yield x; }\n"
             "function make_and_finish(n) {\n"
             "  local s = 0;\n"
             "  for (local i = 0; i < n; i++) { local g = one(i); s += resume g; resume g; }\n"
             "  return s;\n"
             "}",
             "make_and_finish");
}
BENCHMARK(BM_GeneratorMakeResumeFinish)->Unit(benchmark::kMicrosecond);

// One resume of a suspended generator per item: into its stack and back.
void BM_GeneratorResumeSuspended(benchmark::State& state) {
  time_items(state,
             "function counter() { local i = 0; while (true) yield i++; }\n"
             "gen <- counter();\n"
             "function resume_many(n) { local s = 0; for (local i = 0; i < n; i++) s += resume gen; return s; }",
             "resume_many");
}
BENCHMARK(BM_GeneratorResumeSuspended)->Unit(benchmark::kMicrosecond);

// One wakeup of a suspended thread per item, its suspend() handing back.
void BM_ThreadWakeup(benchmark::State& state) {
  time_items(state,
             "worker <- newthread(function() { local i = 0; while (true) i += suspend(i); });\n"
             "worker.call();\n"
             "function wake_many(n) { local s = 0; for (local i = 0; i < n; i++) s += worker.wakeup(1); return s; }",
             "wake_many");
}
BENCHMARK(BM_ThreadWakeup)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
