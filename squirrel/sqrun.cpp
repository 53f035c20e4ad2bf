// sqrun FILE: runs a script with the standard libraries and include(), prints
// what it prints, reports compile and run-time errors with their position.
// Exit status: what the script returns when that is an integer, 0 otherwise,
// also after an uncaught run-time error (its report goes to standard error
// and what was printed before it stays); 254 for a syntax error, which runs
// nothing and prints "Error [message]" on standard output; 1 when the file
// cannot be read.
#include "squirrel/squirrel.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> g_included;
std::filesystem::path g_base_dir;
std::string g_compile_message;

void print_out(HSQUIRRELVM, const SQChar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stdout, fmt, ap);
  va_end(ap);
  fflush(stdout);
}

void print_err(HSQUIRRELVM, const SQChar* fmt, ...) {
  fflush(stdout);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fflush(stderr);
}

void compile_error(HSQUIRRELVM v, const SQChar* desc, const SQChar* source, SQInteger line, SQInteger column) {
  print_err(v, "%s(%lld,%lld): error: %s\n", source, (long long)line, (long long)column, desc);
  g_compile_message = desc;
}

SQInteger runtime_error(HSQUIRRELVM v) {
  const SQChar* msg = "unknown";
  if (sq_gettop(v) >= 2) {
    if (SQ_FAILED(sq_getstring(v, 2, &msg))) {
      if (SQ_SUCCEEDED(sq_tostring(v, 2))) sq_getstring(v, -1, &msg);
    }
  }
  SQStackInfos si;
  // A deep recursion is reported by its innermost and outermost calls.
  SQInteger depth = 1;
  while (SQ_SUCCEEDED(sq_stackinfos(v, depth, &si))) ++depth;
  const SQInteger kShown = 20;
  for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); ++level) {
    if (level == kShown && depth - 1 > 2 * kShown) {
      print_err(v, "... %lld calls left out ...\n", (long long)(depth - 1 - 2 * kShown + 1));
      level = depth - kShown;
      continue;
    }
    const char* src = si.source ? si.source : "unknown";
    const char* fn = si.funcname ? si.funcname : "unknown";
    long long line = (long long)si.line, col = (long long)sq_stackinfocolumn(v, level);
    char where[64];
    if (col > 0) snprintf(where, sizeof where, "(%lld,%lld)", line, col);
    else snprintf(where, sizeof where, "(%lld)", line);
    if (level == 1) print_err(v, "%s%s: error: %s (in %s())\n", src, where, msg, fn);
    else print_err(v, "%s%s: called from %s()\n", src, where, fn);
  }
  if (SQ_FAILED(sq_stackinfos(v, 1, &si))) print_err(v, "error: %s\n", msg);
  return 0;
}

bool read_whole(const std::string& path, std::string& out) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return false;
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  return !f.bad();
}

enum class RunResult { Done, CannotRead, SyntaxError, RuntimeError };

RunResult run_file(HSQUIRRELVM v, const std::string& path, int& status) {
  std::string src;
  if (!read_whole(path, src)) {
    print_err(v, "%s: error: cannot read the file\n", path.c_str());
    return RunResult::CannotRead;
  }
  SQInteger top = sq_gettop(v);
  if (SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), path.c_str(), SQTrue)))
    return RunResult::SyntaxError;
  sq_pushroottable(v);
  RunResult r = RunResult::Done;
  if (SQ_FAILED(sq_call(v, 1, SQTrue, SQTrue))) {
    r = RunResult::RuntimeError;
  } else {
    SQInteger ret = 0;
    if (sq_gettype(v, -1) == OT_INTEGER && SQ_SUCCEEDED(sq_getinteger(v, -1, &ret))) status = (int)ret;
  }
  sq_settop(v, top);
  return r;
}

// include(name): runs a script file once; relative names are relative to the
// folder of the main script.
SQInteger include_native(HSQUIRRELVM v) {
  const SQChar* name;
  if (SQ_FAILED(sq_getstring(v, 2, &name))) return sq_throwerror(v, "include: file name expected");
  std::filesystem::path p(name);
  if (p.is_relative()) p = g_base_dir / p;
  std::error_code ec;
  std::filesystem::path full = std::filesystem::weakly_canonical(p, ec);
  std::string key = ec ? p.string() : full.string();
  if (g_included.count(key)) return 0;
  g_included.insert(key);
  std::string src;
  if (!read_whole(p.string(), src)) return sq_throwerror(v, "include: cannot read the file");
  SQInteger top = sq_gettop(v);
  if (SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), p.string().c_str(), SQTrue)))
    return sq_throwerror(v, "include: compile error");
  sq_pushroottable(v);
  if (SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue))) {
    sq_settop(v, top);
    return SQ_ERROR;  // keeps the script's error
  }
  sq_settop(v, top);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: sqrun FILE\n");
    return 2;
  }
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, print_out, print_err);
  sq_setcompilererrorhandler(v, compile_error);
  sq_newclosure(v, runtime_error, 0);
  sq_seterrorhandler(v);
  sq_pushroottable(v);
  sq_pushstring(v, "include", -1);
  sq_newclosure(v, include_native, 0);
  sq_setnativeclosurename(v, -1, "include");
  sq_newslot(v, -3, SQFalse);
  sqstd_register_mathlib(v);
  sqstd_register_stringlib(v);
  sqstd_register_bloblib(v);
  sqstd_register_iolib(v);
  sqstd_register_systemlib(v);
  sq_pop(v, 1);
  std::filesystem::path main_path(argv[1]);
  g_base_dir = main_path.parent_path();
  std::error_code ec;
  auto full = std::filesystem::weakly_canonical(main_path, ec);
  g_included.insert(ec ? main_path.string() : full.string());
  int status = 0;
  RunResult r = run_file(v, argv[1], status);
  sq_close(v);
  switch (r) {
    case RunResult::CannotRead: return 1;
    case RunResult::SyntaxError:
      printf("Error [%s]\n", g_compile_message.c_str());
      fflush(stdout);
      return 254;
    case RunResult::RuntimeError: return 0;
    case RunResult::Done: break;
  }
  return status;
}
