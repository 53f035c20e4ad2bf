// Runs arbitrary small scripts in a fresh VM with the standard libraries (not
// io and system), a
// statement limit and small size limits: any script must end with a result
// or an error, and the VM must close cleanly.
#include "squirrel/squirrel.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  HSQUIRRELVM v = sq_open(1024);
  sq_pushroottable(v);
  sqstd_register_mathlib(v);
  sqstd_register_stringlib(v);
  sqstd_register_bloblib(v);  // the io and system libraries touch files and processes: left out
  sq_pop(v, 1);
  sq_setexecutionlimits(v, 20000, 20000);
  std::vector<char> buf(data, data + size);
  if (SQ_SUCCEEDED(sq_compilebuffer(v, buf.data(), (SQInteger)buf.size(), "fuzz.nut", SQFalse))) {
    sq_pushroottable(v);
    sq_call(v, 1, SQTrue, SQFalse);
    sq_collectgarbage(v);
  }
  sq_close(v);
  return 0;
}
