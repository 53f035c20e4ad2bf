// Compiles arbitrary bytes: the compiler must answer with a closure or an
// error, never crash, hang or read outside the buffer.
#include "squirrel/squirrel.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static HSQUIRRELVM v = sq_open(1024);
  // an exact-size copy so that any read past the end is caught
  std::vector<char> buf(data, data + size);
  SQInteger top = sq_gettop(v);
  if (SQ_SUCCEEDED(sq_compilebuffer(v, buf.data(), (SQInteger)buf.size(), "fuzz.nut", SQFalse)))
    sq_pop(v, 1);
  if (sq_gettop(v) != top) __builtin_trap();
  return 0;
}
