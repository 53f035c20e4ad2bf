// The script language's C interface: VM handles, the value stack shared with
// native functions, compiling, calling, held object references and user data.
// Stack indices: 1 is the first slot of the current native call (its "this"),
// negative indices count from the top (-1 is the top).
//
// How it works: sq_compilebuffer turns source text into a syntax tree whose
// local variables are resolved to slots; calling the resulting closure walks
// that tree. Values are reference counted; a cycle collector frees cycles
// among tables, arrays, closures, classes, instances, user data, generators
// and threads (automatically as the number of containers grows, on
// sq_collectgarbage and on sq_close).
// Generator bodies and cooperative threads (newthread, suspend, wakeup) run
// on stacks of their own on the caller's thread: control switches between
// stacks, never between threads. Each stack is 4 MiB of address space with
// an inaccessible guard page below it; finished bodies give theirs back to a
// small pool at once. Each resume runs the body in an error context of its
// own (try blocks open in a suspended body never hide the resumer's errors
// from the error handler); the collector sees what a suspended body's frames
// hold, and stops (unwinds) the body of a generator or thread it frees. At
// most 4096 bodies may be suspended at once ("too many suspended
// generators" / "threads"). A thread suspends from any depth of script calls
// and built-in functions, but not through a generator body or a host
// function. Release hooks of user data and instances run exactly once.
//
// The debug hook hears of every script function call and return, and of
// every new line of code compiled while debug information was enabled.
//
// A tail call (return f(...) outside try blocks) runs in the caller's frame,
// so tail-call chains of any length need no stack. Tables iterate in the
// order of their hash nodes, as scripts written for the language expect.
// Running out of memory (see sq_setallocator) is the catchable script error
// "out of memory".
//
// What it does not do: threads as separate VM handles (sq_newthread,
// sq_suspendvm, sq_wakeupvm, sq_getvmstate: a thread shares its creator's VM
// handle, root table and error handler), metamethods on user data other than
// lookups through its delegate, bytecode serialisation (writeclosuretofile
// writes the source of a compiled script, which loadfile reads back). Script
// calls nest on the native stack: non-tail recursion is bounded (2000 levels,
// and by the native stack; deeper is the error "stack overflow").
#pragma once

#include <cstddef>
#include <cstdint>

typedef int64_t SQInteger;
typedef uint64_t SQUnsignedInteger;
typedef uint64_t SQHash;
typedef int32_t SQInt32;
typedef float SQFloat;
typedef char SQChar;
typedef SQUnsignedInteger SQBool;
typedef SQInteger SQRESULT;
typedef void* SQUserPointer;

#define SQTrue 1
#define SQFalse 0
#define SQ_OK 0
#define SQ_ERROR (-1)
#define SQ_FAILED(res) ((res) < 0)
#define SQ_SUCCEEDED(res) ((res) >= 0)
#define _SC(a) a

struct SQVM;
typedef SQVM* HSQUIRRELVM;

enum SQObjectType : int32_t {
  OT_NULL = 0x01000001,
  OT_INTEGER = 0x05000002,
  OT_FLOAT = 0x05000004,
  OT_BOOL = 0x01000008,
  OT_STRING = 0x08000010,
  OT_TABLE = 0x0A000020,
  OT_ARRAY = 0x08000040,
  OT_USERDATA = 0x0A000080,
  OT_CLOSURE = 0x08000100,
  OT_NATIVECLOSURE = 0x08000200,
  OT_GENERATOR = 0x08000400,
  OT_USERPOINTER = 0x00000800,
  OT_THREAD = 0x08001000,
  OT_FUNCPROTO = 0x08002000,
  OT_CLASS = 0x08004000,
  OT_INSTANCE = 0x0A008000,
  OT_WEAKREF = 0x08010000,
  OT_OUTER = 0x08020000,
};

union SQObjectValue {
  void* pRefCounted;  // any reference-counted object of the VM
  SQInteger nInteger;
  SQFloat fFloat;
  SQUserPointer pUserPointer;
  SQBool nBool;
};

// A value held outside the VM's stack. Reference-counted values stay alive
// only while the holder keeps a count on them (sq_addref / sq_release).
struct SQObject {
  SQObjectType _type;
  SQObjectValue _unVal;
};
typedef SQObject HSQOBJECT;

struct SQStackInfos {
  const SQChar* funcname;
  const SQChar* source;
  SQInteger line;
};

struct SQFunctionInfo {
  SQUserPointer funcid;  // the same for every closure of one function
  const SQChar* name;
  const SQChar* source;
  SQInteger line;  // where the function is defined
};

// A class member found once (sq_getmemberhandle) and then read or written
// without a lookup, in the class or in any instance of it.
struct HSQMEMBERHANDLE {
  SQBool _static;
  SQInteger _index;
};

typedef SQInteger (*SQFUNCTION)(HSQUIRRELVM);
typedef void (*SQPRINTFUNCTION)(HSQUIRRELVM, const SQChar*, ...);
// type is 'c' (a script function starts), 'r' (it returns) or 'l' (a new
// line of code compiled with debug information starts).
typedef void (*SQDEBUGHOOK)(HSQUIRRELVM v, SQInteger type, const SQChar* sourcename,
                            SQInteger line, const SQChar* funcname);
typedef void (*SQCOMPILERERROR)(HSQUIRRELVM, const SQChar* desc, const SQChar* source,
                                SQInteger line, SQInteger column);
typedef SQInteger (*SQRELEASEHOOK)(SQUserPointer, SQInteger size);

#define sq_isnumeric(o) ((o)._type == OT_INTEGER || (o)._type == OT_FLOAT)
#define sq_istable(o) ((o)._type == OT_TABLE)
#define sq_isarray(o) ((o)._type == OT_ARRAY)
#define sq_isclosure(o) ((o)._type == OT_CLOSURE)
#define sq_isnativeclosure(o) ((o)._type == OT_NATIVECLOSURE)
#define sq_isstring(o) ((o)._type == OT_STRING)
#define sq_isinteger(o) ((o)._type == OT_INTEGER)
#define sq_isfloat(o) ((o)._type == OT_FLOAT)
#define sq_isuserpointer(o) ((o)._type == OT_USERPOINTER)
#define sq_isinstance(o) ((o)._type == OT_INSTANCE)
#define sq_isclass(o) ((o)._type == OT_CLASS)
#define sq_isweakref(o) ((o)._type == OT_WEAKREF)
#define sq_isnull(o) ((o)._type == OT_NULL)
#define sq_isbool(o) ((o)._type == OT_BOOL)
#define sq_type(o) ((o)._type)

// ---- VM ----
HSQUIRRELVM sq_open(SQInteger initialstacksize);
// The allocation function of script objects (tables, arrays, strings,
// functions, classes, instances, ...): with nsize > 0 it returns a block of
// nsize bytes, or null to refuse (the script gets the catchable error "out of
// memory" and the VM stays usable); with nsize == 0 it frees ptr.
// Process-wide; null restores the C library's malloc and free. Blocks are
// freed by the function in force then, so a replacement set while VMs are
// open must free the blocks of the one before (for example by wrapping it).
// The objects' inner storage (table slots, array items, text) comes from the
// C++ library's allocator, whose failures give "out of memory" as well.
typedef void* (*SQALLOCFUNC)(void* ud, void* ptr, size_t nsize);
void sq_setallocator(SQALLOCFUNC f, void* ud);
void sq_close(HSQUIRRELVM v);
void sq_setforeignptr(HSQUIRRELVM v, SQUserPointer p);
SQUserPointer sq_getforeignptr(HSQUIRRELVM v);
void sq_setprintfunc(HSQUIRRELVM v, SQPRINTFUNCTION printfunc, SQPRINTFUNCTION errfunc);
SQPRINTFUNCTION sq_getprintfunc(HSQUIRRELVM v);
SQPRINTFUNCTION sq_geterrorfunc(HSQUIRRELVM v);
void sq_seterrorhandler(HSQUIRRELVM v);
void sq_setcompilererrorhandler(HSQUIRRELVM v, SQCOMPILERERROR f);
void sq_notifyallexceptions(HSQUIRRELVM v, SQBool enable);
void sq_enabledebuginfo(HSQUIRRELVM v, SQBool enable);
// Pops a closure (or null, to remove the hook) and makes it the debug hook:
// hook(type, sourcename, line, funcname). Replaces a native hook.
SQRESULT sq_setdebughook(HSQUIRRELVM v);
// Sets (or, with null, removes) a native debug hook; replaces a script hook.
void sq_setnativedebughook(HSQUIRRELVM v, SQDEBUGHOOK hook);
SQInteger sq_getversion();

// ---- compiler ----
SQRESULT sq_compilebuffer(HSQUIRRELVM v, const SQChar* s, SQInteger size,
                          const SQChar* sourcename, SQBool raiseerror);

// ---- stack ----
void sq_push(HSQUIRRELVM v, SQInteger idx);
void sq_pop(HSQUIRRELVM v, SQInteger nelemstopop);
void sq_poptop(HSQUIRRELVM v);
void sq_remove(HSQUIRRELVM v, SQInteger idx);
SQInteger sq_gettop(HSQUIRRELVM v);
void sq_settop(HSQUIRRELVM v, SQInteger newtop);
SQRESULT sq_reservestack(HSQUIRRELVM v, SQInteger nsize);
SQInteger sq_cmp(HSQUIRRELVM v);

// ---- pushing and reading values ----
void sq_pushnull(HSQUIRRELVM v);
void sq_pushstring(HSQUIRRELVM v, const SQChar* s, SQInteger len);
void sq_pushinteger(HSQUIRRELVM v, SQInteger n);
void sq_pushfloat(HSQUIRRELVM v, SQFloat f);
void sq_pushbool(HSQUIRRELVM v, SQBool b);
void sq_pushuserpointer(HSQUIRRELVM v, SQUserPointer p);
void sq_newtable(HSQUIRRELVM v);
void sq_newarray(HSQUIRRELVM v, SQInteger size);
void sq_newclosure(HSQUIRRELVM v, SQFUNCTION func, SQInteger nfreevars);
SQRESULT sq_setparamscheck(HSQUIRRELVM v, SQInteger nparamscheck, const SQChar* typemask);
SQRESULT sq_setnativeclosurename(HSQUIRRELVM v, SQInteger idx, const SQChar* name);
SQObjectType sq_gettype(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_typeof(HSQUIRRELVM v, SQInteger idx);
SQInteger sq_getsize(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_tostring(HSQUIRRELVM v, SQInteger idx);
void sq_tobool(HSQUIRRELVM v, SQInteger idx, SQBool* b);
SQRESULT sq_getstring(HSQUIRRELVM v, SQInteger idx, const SQChar** c);
SQRESULT sq_getinteger(HSQUIRRELVM v, SQInteger idx, SQInteger* i);
SQRESULT sq_getfloat(HSQUIRRELVM v, SQInteger idx, SQFloat* f);
SQRESULT sq_getbool(HSQUIRRELVM v, SQInteger idx, SQBool* b);
SQRESULT sq_getuserpointer(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p);
SQRESULT sq_getclosureinfo(HSQUIRRELVM v, SQInteger idx, SQInteger* nparams, SQInteger* nfreevars);

// ---- objects ----
void sq_pushroottable(HSQUIRRELVM v);
void sq_pushregistrytable(HSQUIRRELVM v);
void sq_pushconsttable(HSQUIRRELVM v);
SQRESULT sq_setroottable(HSQUIRRELVM v);
SQRESULT sq_newslot(HSQUIRRELVM v, SQInteger idx, SQBool bstatic);
SQRESULT sq_deleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
SQRESULT sq_set(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_get(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_rawget(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_rawset(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_arrayappend(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_arraypop(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
SQRESULT sq_arrayresize(HSQUIRRELVM v, SQInteger idx, SQInteger newsize);
SQRESULT sq_arrayreverse(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_arrayremove(HSQUIRRELVM v, SQInteger idx, SQInteger itemidx);
SQRESULT sq_arrayinsert(HSQUIRRELVM v, SQInteger idx, SQInteger destpos);
SQRESULT sq_getbase(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getclass(HSQUIRRELVM v, SQInteger idx);
SQBool sq_instanceof(HSQUIRRELVM v);
SQRESULT sq_bindenv(HSQUIRRELVM v, SQInteger idx);
SQUnsignedInteger sq_getrefcount(HSQUIRRELVM v, HSQOBJECT* po);
// Extension: the column of the running statement or operation at a call
// level (as sq_stackinfos counts levels), or -1.
SQInteger sq_stackinfocolumn(HSQUIRRELVM v, SQInteger level);
SQRESULT sq_next(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_clone(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_setdelegate(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getdelegate(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_newclass(HSQUIRRELVM v, SQBool hasbase);
SQRESULT sq_createinstance(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_setinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer p);
SQRESULT sq_getinstanceup(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer typetag);
// User data: a zeroed block of `size` bytes owned by the VM, pushed on the
// stack; null when it cannot be made.
SQUserPointer sq_newuserdata(HSQUIRRELVM v, SQUnsignedInteger size);
SQRESULT sq_getuserdata(HSQUIRRELVM v, SQInteger idx, SQUserPointer* p, SQUserPointer* typetag);
// Type tags of user data and classes (an instance reports its class's).
SQRESULT sq_settypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer typetag);
SQRESULT sq_gettypetag(HSQUIRRELVM v, SQInteger idx, SQUserPointer* typetag);
// Release hooks of user data, instances and classes (a class's hook is given
// to each instance made afterwards). A hook runs exactly once, when its
// object is freed, whether by reference count, by the cycle collector or at
// sq_close; it receives the user data block or the instance's user pointer,
// and the block's size (an instance's: its class's user data size).
void sq_setreleasehook(HSQUIRRELVM v, SQInteger idx, SQRELEASEHOOK hook);
SQRELEASEHOOK sq_getreleasehook(HSQUIRRELVM v, SQInteger idx);
// Each instance made afterwards gets a zeroed block of udsize bytes as its
// user pointer.
SQRESULT sq_setclassudsize(HSQUIRRELVM v, SQInteger idx, SQInteger udsize);
void sq_weakref(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getweakrefval(HSQUIRRELVM v, SQInteger idx);

// ---- calls ----
SQRESULT sq_call(HSQUIRRELVM v, SQInteger params, SQBool retval, SQBool raiseerror);
SQRESULT sq_throwerror(HSQUIRRELVM v, const SQChar* err);
SQRESULT sq_throwobject(HSQUIRRELVM v);
void sq_getlasterror(HSQUIRRELVM v);
void sq_reseterror(HSQUIRRELVM v);
SQRESULT sq_stackinfos(HSQUIRRELVM v, SQInteger level, SQStackInfos* si);
const SQChar* sq_getlocal(HSQUIRRELVM v, SQUnsignedInteger level, SQUnsignedInteger nseq);

// ---- held references ----
SQRESULT sq_getstackobj(HSQUIRRELVM v, SQInteger idx, HSQOBJECT* po);
void sq_pushobject(HSQUIRRELVM v, HSQOBJECT obj);
void sq_addref(HSQUIRRELVM v, HSQOBJECT* po);
SQBool sq_release(HSQUIRRELVM v, HSQOBJECT* po);
void sq_resetobject(HSQOBJECT* po);
const SQChar* sq_objtostring(const HSQOBJECT* o);
SQInteger sq_objtointeger(const HSQOBJECT* o);
SQFloat sq_objtofloat(const HSQOBJECT* o);
SQBool sq_objtobool(const HSQOBJECT* o);

// ---- class members, free variables, function information ----
// Key popped; pushes the member's attributes (null key: the class's own).
SQRESULT sq_getattributes(HSQUIRRELVM v, SQInteger idx);
// Key and value popped; pushes the attributes they replace.
SQRESULT sq_setattributes(HSQUIRRELVM v, SQInteger idx);
// Key, value and attributes popped; sq_newmember goes through _newmember.
SQRESULT sq_newmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic);
SQRESULT sq_rawnewmember(HSQUIRRELVM v, SQInteger idx, SQBool bstatic);
SQRESULT sq_getmemberhandle(HSQUIRRELVM v, SQInteger idx, HSQMEMBERHANDLE* handle);
SQRESULT sq_getbyhandle(HSQUIRRELVM v, SQInteger idx, const HSQMEMBERHANDLE* handle);
SQRESULT sq_setbyhandle(HSQUIRRELVM v, SQInteger idx, const HSQMEMBERHANDLE* handle);
SQRESULT sq_getcallee(HSQUIRRELVM v);
SQRESULT sq_getclosurename(HSQUIRRELVM v, SQInteger idx);
// A script function's root table: the one in force when it was made, until
// sq_setclosureroot (a table popped) replaces it.
SQRESULT sq_setclosureroot(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getclosureroot(HSQUIRRELVM v, SQInteger idx);
SQRESULT sq_getfunctioninfo(HSQUIRRELVM v, SQInteger level, SQFunctionInfo* fi);
// Pushes free variable nval (from 0) of the closure at idx and returns its
// name ("" for a native closure's), or returns null when there is none.
const SQChar* sq_getfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval);
SQRESULT sq_setfreevariable(HSQUIRRELVM v, SQInteger idx, SQUnsignedInteger nval);

// ---- tables, stacks, objects ----
SQRESULT sq_getdefaultdelegate(HSQUIRRELVM v, SQObjectType t);
void sq_newtableex(HSQUIRRELVM v, SQInteger initialcapacity);
SQRESULT sq_rawdeleteslot(HSQUIRRELVM v, SQInteger idx, SQBool pushval);
SQRESULT sq_clear(HSQUIRRELVM v, SQInteger idx);
// Pushes onto dest the value at idx of src; an object that belongs to
// another VM than dest is pushed as null.
void sq_move(HSQUIRRELVM dest, HSQUIRRELVM src, SQInteger idx);
SQHash sq_gethash(HSQUIRRELVM v, SQInteger idx);
// A buffer of at least minsize bytes owned by the VM, valid until the next
// call of this function.
SQUserPointer sq_getscratchpad(HSQUIRRELVM v, SQInteger minsize);
SQUserPointer sq_objtouserpointer(const HSQOBJECT* o);

// ---- execution limits (an extension for running untrusted scripts) ----
// max_steps > 0: statements the VM may still run (each further statement is
// an error); max_items > 0: the largest array (items) and string (bytes/16)
// a script may build. Zero or less leaves a limit unchanged.
void sq_setexecutionlimits(HSQUIRRELVM v, SQInteger max_steps, SQInteger max_items);

// ---- memory ----
SQInteger sq_collectgarbage(HSQUIRRELVM v);
// Pushes an array of the objects only reference cycles hold (keeping them
// alive), or null when there are none.
SQRESULT sq_resurrectunreachable(HSQUIRRELVM v);

// ---- standard libraries ----
SQRESULT sqstd_register_mathlib(HSQUIRRELVM v);
SQRESULT sqstd_register_stringlib(HSQUIRRELVM v);
SQRESULT sqstd_register_bloblib(HSQUIRRELVM v);    // blob class, swap2/4, swapfloat, castf2i, casti2f
SQRESULT sqstd_register_iolib(HSQUIRRELVM v);      // file class, stdin/stdout/stderr, loadfile, dofile, writeclosuretofile
SQRESULT sqstd_register_systemlib(HSQUIRRELVM v);  // getenv, system, clock, time, date, remove, rename
SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger* outlen, SQChar** output);
