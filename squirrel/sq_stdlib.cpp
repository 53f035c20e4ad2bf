// The blob, io and system libraries: byte buffers and files as streams with
// one set of methods (readn, writen, seek, ...), loadfile, dofile and
// writeclosuretofile, and the system functions (time, date, getenv, ...).
// Files go through the C library's FILE streams.
#include "squirrel/sq_vm.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace sq {

namespace {

// Declares a built-in with the Builtin signature stored by add_function: the VM, the receiver as
// self, and the n arguments after it, so a[0] is the first argument following the receiver
// (readn's type code, for example).
#define BI(name) Value name(VM* vm, const Value& self, const Value* a, size_t n)
// Silences unused-parameter warnings in bodies that use only some of vm, self, a and n.
#define UNUSED_BI (void)vm, (void)self, (void)a, (void)n

// ---- streams ----

// What blob and file instances hold: a readable, writable, seekable run of bytes.
struct Stream {
  // Streams are deleted through a Stream pointer by release_stream, so this virtual destructor is
  // what lets a FileStream close its file when its instance goes.
  virtual ~Stream() = default;
  virtual bool valid() const = 0;
  virtual size_t read(void* dst, size_t n) = 0;
  virtual size_t write(const void* src, size_t n) = 0;
  virtual int64_t tell() = 0;
  virtual int64_t length() = 0;
  virtual bool seek(int64_t offset, int origin) = 0;  // SEEK_SET / SEEK_CUR / SEEK_END
  virtual bool at_end() = 0;
  virtual bool flush() = 0;
};

// A byte vector with one cursor shared by reads and writes, so a script that writes and then wants
// to read the same bytes must seek back first.
struct BlobStream : Stream {
  std::vector<unsigned char> bytes;
  size_t pos = 0;
  bool valid() const override { return true; }
  size_t read(void* dst, size_t n) override {
    // Copies at most the bytes left after pos; with the cursor at the end nothing is copied, 0 is
    // returned and pos stays where it is.
    const size_t k = pos < bytes.size() ? std::min(n, bytes.size() - pos) : 0;
    if (k) std::memcpy(dst, bytes.data() + pos, k);
    pos += k;
    return k;
  }
  size_t write(const void* src, size_t n) override {
    // Writing past the end grows the vector to exactly pos + n. Example: 4 bytes with pos 3,
    // writing 4 bytes resizes to 7 and overwrites the old last byte.
    if (pos + n > bytes.size()) bytes.resize(pos + n);
    if (n) std::memcpy(bytes.data() + pos, src, n);
    pos += n;
    return n;
  }
  int64_t tell() override { return (int64_t)pos; }
  int64_t length() override { return (int64_t)bytes.size(); }
  bool seek(int64_t offset, int origin) override {
    // Resolves the origin to an absolute base, then accepts only targets from 0 to the length
    // inclusive, so seeking to the very end works but past it fails and leaves pos unchanged.
    // Example: length 10, pos 4, seek(-6, SEEK_CUR) gives -2 and returns false.
    int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? (int64_t)pos : (int64_t)bytes.size();
    int64_t to = base + offset;
    if (to < 0 || to > (int64_t)bytes.size()) return false;
    pos = (size_t)to;
    return true;
  }
  bool at_end() override { return pos >= bytes.size(); }
  bool flush() override { return true; }
};

struct FileStream : Stream {
  // Null once close has run, which makes valid false so stream_of refuses the instance from then
  // on.
  std::FILE* f = nullptr;
  bool owned = true;  // the standard streams are never closed
  // Runs when release_stream deletes the stream, so dropping the last reference to a file instance
  // closes an owned file.
  ~FileStream() override { close(); }
  void close() {
    // Only owned streams are closed; the standard streams just lose their pointer.
    if (f && owned) std::fclose(f);
    f = nullptr;
  }
  bool valid() const override { return f != nullptr; }
  size_t read(void* dst, size_t n) override { return std::fread(dst, 1, n, f); }
  size_t write(const void* src, size_t n) override { return std::fwrite(src, 1, n, f); }
  int64_t tell() override { return (int64_t)std::ftell(f); }
  int64_t length() override {
    // Measures by seeking to the end and back to where it was; -1 when the position cannot be read
    // or the end cannot be reached.
    long here = std::ftell(f);
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return -1;
    long end = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    return (int64_t)end;
  }
  // The 64-bit offset is narrowed to long for fseek; the origin is passed through as SEEK_SET,
  // SEEK_CUR or SEEK_END.
  bool seek(int64_t offset, int origin) override { return std::fseek(f, (long)offset, origin) == 0; }
  bool at_end() override {
    // Peeks one byte and pushes it back, so end is reported only when a read would actually find
    // nothing; a read error also reads as end.
    int c = std::fgetc(f);
    if (c == EOF) return true;
    std::ungetc(c, f);
    return false;
  }
  bool flush() override { return std::fflush(f) == 0; }
};

// Only the addresses of these two ints are used: has_tag compares class typetags against
// &g_blob_tag and &g_file_tag.
int g_blob_tag, g_file_tag;  // their addresses tag the two classes

// Release hook given to every stream instance: deletes the Stream through its virtual destructor,
// closing an owned file. The size argument is not used.
SQInteger release_stream(SQUserPointer p, SQInteger) {
  delete static_cast<Stream*>(p);
  return 1;
}

bool has_tag(const Value& v, const void* tag) {
  // Walks the class and then each base in turn, so instances of script classes derived from blob
  // or file pass too, although Class::typetag itself is not copied into subclasses.
  if (v.t != OT_INSTANCE) return false;
  for (Class* c = v.as<Instance>()->cls; c; c = c->base)
    if (c->typetag == tag) return true;
  return false;
}

void attach(const Value& inst, Stream* s) {
  Instance* in = inst.as<Instance>();
  // The instance takes ownership: Instance::run_hook calls release_stream with this pointer once,
  // when the instance goes or the VM closes.
  in->up = s;
  in->hook = release_stream;
}

Stream* stream_of(VM* vm, const Value& self) {
  // Every shared stream method accepts both blobs and files; a file whose close has run fails the
  // second check with "the stream is invalid".
  if (!has_tag(self, &g_blob_tag) && !has_tag(self, &g_file_tag)) raise_msg(vm, "invalid type tag");
  auto* s = static_cast<Stream*>(self.as<Instance>()->up);
  if (!s || !s->valid()) raise_msg(vm, "the stream is invalid");
  return s;
}

BlobStream* blob_of(VM* vm, const Value& self) {
  // Used wherever the byte vector itself is touched, so only blob instances (or instances of
  // classes derived from blob) get past it.
  if (!has_tag(self, &g_blob_tag)) raise_msg(vm, "invalid type tag");
  auto* b = static_cast<BlobStream*>(self.as<Instance>()->up);
  if (!b) raise_msg(vm, "the blob is invalid");
  return b;
}

SQInteger int_of(VM* vm, const Value& v) {
  // Floats are truncated toward zero by float_to_int: 2.9 gives 2 and -2.9 gives -2, while NaN and
  // out-of-range values give the smallest integer.
  if (v.t == OT_INTEGER) return v.i;
  if (v.t == OT_FLOAT) return float_to_int(v.f);
  raise_msg(vm, "integer expected");
}
double float_of(VM* vm, const Value& v) {
  if (v.is_number()) return v.as_float();
  raise_msg(vm, "float expected");
}

Value new_blob(VM* vm, const Value& cls, const unsigned char* data, size_t n) {
  // Calling the class with no arguments runs blob_constructor, which attaches an empty BlobStream;
  // the n bytes are then copied in and the cursor stays at 0.
  Value inst = call(vm, cls, Value(), nullptr, 0);
  BlobStream* b = blob_of(vm, inst);
  b->bytes.assign(data, data + n);
  return inst;
}

// writen(value, type) / readn(type): c b s w i l f d are signed and unsigned
// 8, 16, 32 bits, 64 bits, float and double; little endian.
BI(st_writen) {
  UNUSED_BI;
  Stream* s = stream_of(vm, self);
  unsigned char buf[8];
  size_t size;
  // The format arrives as an integer character code such as 'i'. The value is cast to the target
  // width, so writen(300, 'b') stores 300 & 0xFF = 44, and the c/b and s/w pairs write identical
  // bytes.
  switch (int_of(vm, a[1])) {
    case 'c': case 'b': { uint8_t v = (uint8_t)int_of(vm, a[0]); std::memcpy(buf, &v, size = 1); break; }
    case 's': case 'w': { uint16_t v = (uint16_t)int_of(vm, a[0]); std::memcpy(buf, &v, size = 2); break; }
    case 'i': { uint32_t v = (uint32_t)int_of(vm, a[0]); std::memcpy(buf, &v, size = 4); break; }
    case 'l': { int64_t v = (int64_t)int_of(vm, a[0]); std::memcpy(buf, &v, size = 8); break; }
    case 'f': { float v = (float)float_of(vm, a[0]); std::memcpy(buf, &v, size = 4); break; }
    case 'd': { double v = float_of(vm, a[0]); std::memcpy(buf, &v, size = 8); break; }
    default: raise_msg(vm, "invalid format");
  }
  // A short write, for example to a file opened only for reading, becomes "io error".
  if (s->write(buf, size) != size) raise_msg(vm, "io error");
  return Value();
}

BI(st_readn) {
  UNUSED_BI;
  Stream* s = stream_of(vm, self);
  const SQInteger type = int_of(vm, a[0]);
  size_t size;
  // The size is fixed before anything is read, so an unknown code fails without consuming input.
  switch (type) {
    case 'c': case 'b': size = 1; break;
    case 's': case 'w': size = 2; break;
    case 'i': case 'f': size = 4; break;
    case 'l': case 'd': size = 8; break;
    default: raise_msg(vm, "invalid format");
  }
  unsigned char buf[8];
  // Fewer bytes left than the type needs raises "io error"; the bytes that were read are consumed
  // all the same.
  if (s->read(buf, size) != size) raise_msg(vm, "io error");
  switch (type) {
    // Signed codes sign-extend and unsigned ones do not: the byte 0xFF reads as -1 with 'c' and as
    // 255 with 'b'.
    case 'c': { int8_t v; std::memcpy(&v, buf, 1); return Value::integer(v); }
    case 'b': { uint8_t v; std::memcpy(&v, buf, 1); return Value::integer(v); }
    case 's': { int16_t v; std::memcpy(&v, buf, 2); return Value::integer(v); }
    case 'w': { uint16_t v; std::memcpy(&v, buf, 2); return Value::integer(v); }
    case 'i': { int32_t v; std::memcpy(&v, buf, 4); return Value::integer(v); }
    case 'l': { int64_t v; std::memcpy(&v, buf, 8); return Value::integer(v); }
    case 'f': { float v; std::memcpy(&v, buf, 4); return Value::number(v); }
    // Only 'd' can reach this branch, since the first switch let through nothing else.
    default: { double v; std::memcpy(&v, buf, 8); return Value::number((SQFloat)v); }
  }
}

BI(st_seek) {
  UNUSED_BI;
  Stream* s = stream_of(vm, self);
  // With only the offset given, it counts from the start of the stream.
  int origin = SEEK_SET;
  if (n > 1) {
    switch (int_of(vm, a[1])) {
      case 'b': origin = SEEK_SET; break;
      case 'c': origin = SEEK_CUR; break;
      case 'e': origin = SEEK_END; break;
      default: raise_msg(vm, "invalid origin");
    }
  }
  // Reports success as 0 and failure as -1 instead of raising, so a script has to check the
  // result.
  return Value::integer(s->seek(int_of(vm, a[0]), origin) ? 0 : -1);
}
BI(st_tell) { UNUSED_BI; return Value::integer(stream_of(vm, self)->tell()); }
BI(st_len) { UNUSED_BI; return Value::integer(stream_of(vm, self)->length()); }
BI(st_eos) { UNUSED_BI; return Value::integer(stream_of(vm, self)->at_end() ? 1 : 0); }
BI(st_flush) { UNUSED_BI; return Value::integer(stream_of(vm, self)->flush() ? 1 : 0); }

BI(st_readblob) {
  UNUSED_BI;
  Stream* s = stream_of(vm, self);
  SQInteger want = int_of(vm, a[0]);
  if (want < 0) raise_msg(vm, "invalid size");
  // The buffer is capped at 1 << 28 bytes whatever is asked for, and the new blob gets only the
  // bytes actually read, so at end of stream it is empty.
  std::vector<unsigned char> buf((size_t)std::min<SQInteger>(want, 1 << 28));
  size_t got = s->read(buf.data(), buf.size());
  // The result's class is vm->blob_class, set by register_blob_lib, so readblob on a file needs
  // the blob library registered as well.
  if (vm->blob_class.t != OT_CLASS) raise_msg(vm, "the blob library is not registered");
  return new_blob(vm, vm->blob_class, buf.data(), got);
}
BI(st_writeblob) {
  UNUSED_BI;
  Stream* s = stream_of(vm, self);
  BlobStream* src = blob_of(vm, a[0]);
  std::vector<unsigned char> copy = src->bytes;  // the blob may be this stream
  if (s->write(copy.data(), copy.size()) != copy.size()) raise_msg(vm, "io error");
  return Value();
}

// ---- blob ----

BI(blob_constructor) {
  UNUSED_BI;
  // The size argument is optional; the bytes start zeroed and the cursor at 0.
  SQInteger size = n > 0 ? int_of(vm, a[0]) : 0;
  if (size < 0) raise_msg(vm, "cannot create blob with negative size");
  // Blobs share the VM's string size limit, so a blob can never be made larger than a string could
  // be.
  if ((size_t)size > vm->max_string_bytes) raise_msg(vm, "out of memory");
  auto* b = new BlobStream;
  b->bytes.assign((size_t)size, 0);
  // self is the instance the class call has just created (the OT_CLASS case of call_unguarded), so
  // the stream is attached before any script sees it.
  attach(self, b);
  return Value();
}
BI(blob_resize) {
  UNUSED_BI;
  BlobStream* b = blob_of(vm, self);
  SQInteger size = int_of(vm, a[0]);
  if (size < 0) raise_msg(vm, "negative size");
  // Growing only makes room: the blob's length changes when it shrinks.
  if ((size_t)size < b->bytes.size()) b->bytes.resize((size_t)size);
  else b->bytes.reserve(std::min<size_t>((size_t)size, vm->max_string_bytes));
  // After a shrink the cursor is pulled back to the new end so the next read or write starts
  // inside the bytes.
  if (b->pos > b->bytes.size()) b->pos = b->bytes.size();
  return Value();
}
BI(blob_swap2) {
  UNUSED_BI;
  BlobStream* b = blob_of(vm, self);
  // Swaps each pair of bytes in place and leaves an odd trailing byte alone. Example: 01 02 03
  // becomes 02 01 03.
  for (size_t i = 0; i + 1 < b->bytes.size(); i += 2) std::swap(b->bytes[i], b->bytes[i + 1]);
  return Value();
}
BI(blob_swap4) {
  UNUSED_BI;
  BlobStream* b = blob_of(vm, self);
  // Reverses each group of four bytes; the last one to three bytes of a length that is not a
  // multiple of four are left as they are.
  for (size_t i = 0; i + 3 < b->bytes.size(); i += 4) {
    std::swap(b->bytes[i], b->bytes[i + 3]);
    std::swap(b->bytes[i + 1], b->bytes[i + 2]);
  }
  return Value();
}
size_t byte_index(VM* vm, BlobStream* b, const Value& key) {
  if (key.t != OT_INTEGER && key.t != OT_FLOAT) throw ScriptError{Value()};  // not an index: no such slot
  // Float keys are truncated like other integer arguments, so b[1.7] reads byte 1.
  SQInteger i = int_of(vm, key);
  if (i < 0 || (size_t)i >= b->bytes.size()) raise_msg(vm, "index out of range");
  return (size_t)i;
}
BI(blob_get) {
  UNUSED_BI;
  BlobStream* b = blob_of(vm, self);
  return Value::integer(b->bytes[byte_index(vm, b, a[0])]);
}
BI(blob_set) {
  UNUSED_BI;
  BlobStream* b = blob_of(vm, self);
  // The value is truncated to a byte, so 256 stores 0 and -1 stores 255; the assignment still
  // evaluates to the value given, not the byte stored.
  b->bytes[byte_index(vm, b, a[0])] = (unsigned char)int_of(vm, a[1]);
  return a[1];
}
BI(blob_nexti) {
  UNUSED_BI;
  BlobStream* b = blob_of(vm, self);
  // Gets the previous index, or null to start, and returns the next index or null when done;
  // next_pair then reads each byte through _get.
  SQInteger next = a[0].is_null() ? 0 : int_of(vm, a[0]) + 1;
  return next < (SQInteger)b->bytes.size() ? Value::integer(next) : Value();
}
BI(blob_cloned) {
  UNUSED_BI;
  // Runs on the fresh copy made by clone_value, with the original as argument. The copy has no
  // stream of its own yet, so a new BlobStream with a copy of the bytes is attached; its cursor
  // starts at 0 whatever the original's was.
  BlobStream* src = blob_of(vm, a[0]);
  auto* b = new BlobStream;
  b->bytes = src->bytes;
  attach(self, b);
  return Value();
}
// Makes typeof and type_name_of report "blob" instead of "instance".
BI(blob_typeof) { UNUSED_BI; return new_string(vm, "blob"); }

// Byte order and bit casts of numbers.
BI(g_swap2) {
  UNUSED_BI;
  uint16_t v = (uint16_t)int_of(vm, a[0]);
  // Only the low 16 bits take part: 0x1234 gives 0x3412, and the result is never negative.
  return Value::integer((SQInteger)(uint16_t)((v >> 8) | (v << 8)));
}
BI(g_swap4) {
  UNUSED_BI;
  uint32_t v = (uint32_t)int_of(vm, a[0]);
  // Reverses the four bytes of the low 32 bits: 0x11223344 gives 0x44332211. The result is
  // zero-extended, so it is never negative.
  v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  return Value::integer((SQInteger)v);
}
BI(g_swapfloat) {
  UNUSED_BI;
  // Narrows to a 32-bit float, reverses the bytes of its bit pattern and reads them back as a
  // float, which can come out as a NaN or a denormal.
  float f = (float)float_of(vm, a[0]);
  uint32_t v;
  std::memcpy(&v, &f, 4);
  v = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  std::memcpy(&f, &v, 4);
  return Value::number(f);
}
BI(g_castf2i) {
  UNUSED_BI;
  float f = (float)float_of(vm, a[0]);
  int32_t v;
  // Reinterprets the 32-bit float's bits as a signed integer; no numeric conversion happens, so
  // 1.0 does not give 1.
  std::memcpy(&v, &f, 4);
  return Value::integer(v);
}
BI(g_casti2f) {
  UNUSED_BI;
  // Only the low 32 bits of the integer are used as the bit pattern of the float.
  uint32_t v = (uint32_t)int_of(vm, a[0]);
  float f;
  std::memcpy(&f, &v, 4);
  return Value::number(f);
}

// ---- files ----

BI(file_constructor) {
  UNUSED_BI;
  const std::string& name = a[0].as<String>()->s;
  // Without a second argument the file is opened for binary reading.
  const std::string mode = n > 1 ? a[1].as<String>()->s : "rb";
  // Only the C library's own modes: r w a, then optionally + and b.
  bool ok = !mode.empty() && std::strchr("rwa", mode[0]) && mode.size() <= 3;
  // Example: "r+b" and "wb" pass, while "rt" or "x" are refused before fopen is ever tried.
  for (size_t i = 1; ok && i < mode.size(); ++i) ok = mode[i] == '+' || mode[i] == 'b';
  std::FILE* f = ok ? std::fopen(name.c_str(), mode.c_str()) : nullptr;
  // A refused mode and a failed fopen give the same error.
  if (!f) raise_msg(vm, "cannot open file");
  auto* s = new FileStream;
  s->f = f;
  attach(self, s);
  return Value();
}
BI(file_close) {
  UNUSED_BI;
  if (!has_tag(self, &g_file_tag)) raise_msg(vm, "invalid type tag");
  // close leaves the FileStream attached with a null f, so later stream calls raise "the stream is
  // invalid" and a second close does nothing.
  auto* s = static_cast<FileStream*>(self.as<Instance>()->up);
  if (s) s->close();
  return Value();
}
BI(file_typeof) { UNUSED_BI; return new_string(vm, "file"); }

bool read_file(const std::string& path, std::string& out) {
  // Reads the whole file in binary mode; false when it cannot be opened or a hard read error
  // occurred, while an empty file gives an empty string and true.
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  return !f.bad();
}

// A closure written by writeclosuretofile: this header, then the source of
// the compiled buffer it is the main function of.
constexpr char kClosureFileMagic[] = "\xFA\xFA" "SQSRC\n";

// Strips the header when present and compiles the rest, so files from writeclosuretofile and plain
// source files load the same way. A compile error is raised as a string holding the compiler's
// message.
Value load(VM* vm, const std::string& path) {
  std::string src;
  if (!read_file(path, src)) raise_msg(vm, "cannot open the file");
  // The terminating zero of the array is not part of the header.
  const size_t magic = sizeof kClosureFileMagic - 1;
  if (src.compare(0, magic, kClosureFileMagic) == 0) src.erase(0, magic);
  Value c;
  CompileError err;
  if (!compile(vm, src, path, c, err)) raise(vm, new_string(vm, err.message));
  return c;
}
// Compiles without running; the returned closure is the script's main function. Any second
// argument is ignored.
BI(io_loadfile) { UNUSED_BI; return load(vm, a[0].as<String>()->s); }
BI(io_dofile) {
  UNUSED_BI;
  Value c = load(vm, a[0].as<String>()->s);
  // The loaded script runs with the root table as this, and its return value is dofile's.
  return call(vm, c, vm->root, nullptr, 0);
}
BI(io_writeclosuretofile) {
  UNUSED_BI;
  const Closure* c = a[1].as<Closure>();
  const Unit* unit = static_cast<const Unit*>(c->unit_ref);
  // Only a closure whose prototype is its unit's first one is accepted, because what is written is
  // the source text of the whole unit, not the function alone.
  if (unit->protos.empty() || unit->protos[0].get() != c->proto)
    raise_msg(vm, "only the main function of a compiled script can be written");
  std::ofstream f(a[0].as<String>()->s, std::ios::binary | std::ios::trunc);
  if (!f) raise_msg(vm, "cannot open the file");
  // The header comes first so load can tell these files apart and strip it before compiling.
  f << kClosureFileMagic << unit->source_text;
  if (!f) raise_msg(vm, "io error");
  return Value();
}

// ---- system ----

BI(sys_getenv) {
  UNUSED_BI;
  // An unset variable gives null.
  const char* v = std::getenv(a[0].as<String>()->s.c_str());
  return v ? new_string(vm, v) : Value();
}
// Returns the status std::system reports for the command.
BI(sys_system) { UNUSED_BI; return Value::integer(std::system(a[0].as<String>()->s.c_str())); }
// Processor time used so far, in seconds, as a float.
BI(sys_clock) { UNUSED_BI; return Value::number((SQFloat)((double)std::clock() / CLOCKS_PER_SEC)); }
// The current calendar time as std::time reports it, in whole seconds.
BI(sys_time) { UNUSED_BI; return Value::integer((SQInteger)std::time(nullptr)); }
BI(sys_remove) {
  UNUSED_BI;
  // Unlike seek, failure raises rather than returning a status.
  if (std::remove(a[0].as<String>()->s.c_str()) != 0) raise_msg(vm, "remove() failed");
  return Value();
}
BI(sys_rename) {
  UNUSED_BI;
  if (std::rename(a[0].as<String>()->s.c_str(), a[1].as<String>()->s.c_str()) != 0) raise_msg(vm, "rename() failed");
  return Value();
}
// date([time [, 'u' for universal time or 'l' for local]])
BI(sys_date) {
  UNUSED_BI;
  // Without arguments the current time is used; a second argument other than 'u' gives local time.
  std::time_t t = n > 0 ? (std::time_t)int_of(vm, a[0]) : std::time(nullptr);
  const bool utc = n > 1 && int_of(vm, a[1]) == 'u';
  std::tm* tm = utc ? std::gmtime(&t) : std::localtime(&t);
  // gmtime and localtime return null for times they cannot represent, which becomes a script
  // error.
  if (!tm) raise_msg(vm, "date out of range");
  Value r = new_table(vm);
  Table* tt = r.as<Table>();
  // Each field is stored as an integer under its name. month and yday count from 0 as in struct
  // tm, and year is the full year because 1900 is added.
  auto put = [&](const char* k, int v) { tt->set(new_string(vm, k), Value::integer(v)); };
  put("sec", tm->tm_sec);
  put("min", tm->tm_min);
  put("hour", tm->tm_hour);
  put("day", tm->tm_mday);
  put("month", tm->tm_mon);
  put("year", tm->tm_year + 1900);
  put("wday", tm->tm_wday);
  put("yday", tm->tm_yday);
  return r;
}

// ---- registration ----

void add_function(VM* vm, const Value& target, const char* name, Builtin fn, SQInteger nparams,
                  const char* mask) {
  // Built-ins become NativeClosures with a null fn and the Builtin pointer set. The parameter
  // count includes the receiver (readn's 2 is self plus the type code), and the mask holds one
  // letter per position, receiver first.
  Value c(new NativeClosure(vm, nullptr));
  NativeClosure* nc = c.as<NativeClosure>();
  nc->builtin = fn;
  nc->name = name;
  nc->nparamscheck = nparams;
  nc->typemask = mask;
  // On a class this adds a method member; on a table it adds a slot, going through _newslot if the
  // table has one.
  new_slot(vm, target, new_string(vm, name), c);
}

// Builds a class with no base, the given tag and the methods both kinds of stream share; blob and
// file each get a separate class, so neither derives from the other.
Value stream_class(VM* vm, void* tag) {
  Value cls = make_class(vm, Value());
  cls.as<Class>()->typetag = tag;
  add_function(vm, cls, "readn", st_readn, 2, "xn");
  add_function(vm, cls, "writen", st_writen, 3, "xnn");
  add_function(vm, cls, "seek", st_seek, -2, "xnn");
  add_function(vm, cls, "tell", st_tell, 1, "x");
  add_function(vm, cls, "len", st_len, 1, "x");
  add_function(vm, cls, "eos", st_eos, 1, "x");
  add_function(vm, cls, "flush", st_flush, 1, "x");
  add_function(vm, cls, "readblob", st_readblob, 2, "xn");
  add_function(vm, cls, "writeblob", st_writeblob, 2, "xx");
  return cls;
}

Value target_table(VM* vm) {
  // Registers into the table on top of the API stack when there is one above api_base, otherwise
  // into the root table; the table is left on the stack.
  if (vm->api_base < vm->stack.size() && vm->stack.back().t == OT_TABLE) return vm->stack.back();
  return vm->root;
}

Value standard_stream(VM* vm, const Value& cls, std::FILE* f) {
  // create_instance skips the constructor, so no file is opened and the stream is attached
  // directly.
  Value inst = create_instance(vm, cls.as<Class>());
  auto* s = new FileStream;
  s->f = f;
  // Marked not owned so closing or dropping stdout, stdin or stderr never closes the process's own
  // streams.
  s->owned = false;
  attach(inst, s);
  return inst;
}

}  // namespace

void register_blob_lib(VM* vm, const Value& t) {
  Value cls = stream_class(vm, &g_blob_tag);
  add_function(vm, cls, "constructor", blob_constructor, -1, "xn");
  add_function(vm, cls, "resize", blob_resize, 2, "xn");
  add_function(vm, cls, "swap2", blob_swap2, 1, "x");
  add_function(vm, cls, "swap4", blob_swap4, 1, "x");
  add_function(vm, cls, "_get", blob_get, 2, "x.");
  add_function(vm, cls, "_set", blob_set, 3, "x..");
  add_function(vm, cls, "_nexti", blob_nexti, 2, "x.");
  add_function(vm, cls, "_cloned", blob_cloned, 2, "xx");
  add_function(vm, cls, "_typeof", blob_typeof, 1, "x");
  // Recorded so readblob, which any stream has, can make blobs.
  vm->blob_class = cls;
  new_slot(vm, t, new_string(vm, "blob"), cls);
  // These byte-order helpers are plain functions in the target table, not members of the blob
  // class.
  add_function(vm, t, "swap2", g_swap2, 2, ".n");
  add_function(vm, t, "swap4", g_swap4, 2, ".n");
  add_function(vm, t, "swapfloat", g_swapfloat, 2, ".n");
  add_function(vm, t, "castf2i", g_castf2i, 2, ".n");
  add_function(vm, t, "casti2f", g_casti2f, 2, ".n");
}

void register_io_lib(VM* vm, const Value& t) {
  Value cls = stream_class(vm, &g_file_tag);
  add_function(vm, cls, "constructor", file_constructor, -2, "xss");
  add_function(vm, cls, "close", file_close, 1, "x");
  add_function(vm, cls, "_typeof", file_typeof, 1, "x");
  new_slot(vm, t, new_string(vm, "file"), cls);
  // Each standard stream is created once at registration and lives as long as the target table
  // holds it.
  new_slot(vm, t, new_string(vm, "stdout"), standard_stream(vm, cls, stdout));
  new_slot(vm, t, new_string(vm, "stdin"), standard_stream(vm, cls, stdin));
  new_slot(vm, t, new_string(vm, "stderr"), standard_stream(vm, cls, stderr));
  add_function(vm, t, "loadfile", io_loadfile, -2, ".sb");
  add_function(vm, t, "dofile", io_dofile, -2, ".sb");
  add_function(vm, t, "writeclosuretofile", io_writeclosuretofile, 3, ".sc");
}

void register_system_lib(VM* vm, const Value& t) {
  add_function(vm, t, "getenv", sys_getenv, 2, ".s");
  add_function(vm, t, "system", sys_system, 2, ".s");
  add_function(vm, t, "clock", sys_clock, 1, ".");
  add_function(vm, t, "time", sys_time, 1, ".");
  add_function(vm, t, "date", sys_date, -1, ".nn");
  add_function(vm, t, "remove", sys_remove, 2, ".s");
  add_function(vm, t, "rename", sys_rename, 3, ".ss");
}

}  // namespace sq

SQRESULT sqstd_register_bloblib(HSQUIRRELVM v) {
  // The public handle converts to the internal VM pointer.
  sq::VM* vm = v;
  sq::Value t = sq::target_table(vm);
  sq::register_blob_lib(vm, t);
  return SQ_OK;
}
SQRESULT sqstd_register_iolib(HSQUIRRELVM v) {
  sq::VM* vm = v;
  sq::Value t = sq::target_table(vm);
  sq::register_io_lib(vm, t);
  return SQ_OK;
}
SQRESULT sqstd_register_systemlib(HSQUIRRELVM v) {
  sq::VM* vm = v;
  sq::Value t = sq::target_table(vm);
  sq::register_system_lib(vm, t);
  return SQ_OK;
}
