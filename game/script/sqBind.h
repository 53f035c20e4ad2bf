// The game's layer over the script language (squirrel/): VMs with the game's
// print and error reporting, running script files, held script values, the
// trampoline of the natives that take one string, and SqFunc, a held script
// function that program code calls with one number.
//
// Every failure on the program side of this layer is thrown as
// sqbind::SquirrelError; the owner of a VM catches it around each use. Script
// errors inside the VM are printed by the VM's reporters and come back as
// false results or as SquirrelErrors of the call that ran into them.
#pragma once
#include <cstdint>

#include "squirrel/squirrel.h"

namespace sqbind {

// The one exception type of the binding. The text is copied, so it stays
// valid whatever the VM does afterwards.
class SquirrelError {
public:
    explicit SquirrelError(const char* text);
    const char* message() const { return text; }

private:
    char text[512];
};

// Fixed messages of this layer.
constexpr const char* TYPE_ERROR = "sq_get*() failed (type error)";
constexpr const char* UNKNOWN_ERROR = "unknown error";

// Guards against scripts that never end or grow without bound: the
// statements one run of a file or one call may take, and the largest array
// (items) a script may build. Set afresh before each run and each call.
constexpr SQInteger SCRIPT_STEP_BUDGET = 20000000;
constexpr SQInteger SCRIPT_MAX_ITEMS = 1 << 22;

// A VM with the game's print function (standard output, flushed), the
// compiler error reporter ("bin/<source>(<line>,<column>): error: <text>")
// and the run-time error reporter (the error, CALLSTACK and LOCALS) as its
// error handler. Null when the VM cannot be made.
HSQUIRRELVM create_vm(SQInteger initial_stack_size);
// Null is ignored.
void close_vm(HSQUIRRELVM vm);
// Compiles the file (its path is the source name) and runs it with the root
// table as "this". False when the file cannot be read, does not compile or
// fails while running (the reporters have printed why).
bool run_file(HSQUIRRELVM vm, const char* path);

// The VM's print function: writes to standard output without adding a line
// feed, and flushes.
void print_function(HSQUIRRELVM vm, const SQChar* format, ...);

// The VM's last error as text: its message when it is a string, else
// UNKNOWN_ERROR.
const char* last_error_text(HSQUIRRELVM vm);

// Typed reads of stack values; a value of another type throws TYPE_ERROR.
const char* get_string(HSQUIRRELVM vm, SQInteger index);
SQUserPointer get_user_pointer(HSQUIRRELVM vm, SQInteger index);
float get_float(HSQUIRRELVM vm, SQInteger index);

// A native handler called from script with one string argument.
typedef void (*StringNative)(const char* argument, HSQUIRRELVM vm);
// Pushes a native closure whose one free variable is the handler; the
// closure calls it with its string argument and returns no value. A
// SquirrelError of the handler becomes a script error at the call.
void push_string_native(HSQUIRRELVM vm, StringNative handler);

// ------------------------------------------------------------ held values

// A script value held with a reference count of the VM, released when the
// holder goes or takes another value. Empty (null) by default.
class SqObject {
public:
    SqObject() { sq_resetobject(&object); }
    ~SqObject() { release(); }
    SqObject(const SqObject&) = delete;
    SqObject& operator=(const SqObject&) = delete;
    SqObject(SqObject&& other) noexcept;
    SqObject& operator=(SqObject&& other) noexcept;

    // Holds the value at the stack index (the stack is left as it is).
    void hold_stack(HSQUIRRELVM vm, SQInteger index);
    void release();
    bool is_null() const { return sq_isnull(object); }
    void push() const { sq_pushobject(vm, object); }
    HSQUIRRELVM owner() const { return vm; }
    const HSQOBJECT& get() const { return object; }

private:
    HSQUIRRELVM vm = nullptr;
    HSQOBJECT object;
};

// Element index of a held container, held. A failed lookup throws the VM's
// error text.
SqObject get_element(const SqObject& container, SQInteger index);
// Element index of a held container as a number (integers are converted). A
// failed lookup throws the VM's error text, a value that is not a number
// TYPE_ERROR.
float get_float(const SqObject& container, SQInteger index);

} // namespace sqbind

// A script function held together with the object it belongs to, called
// from the program with one number. The object is held weakly: when the
// script drops it, the function is empty.
class SqFunc {
public:
    SqFunc() = default;
    ~SqFunc() { release(); }
    SqFunc(const SqFunc&) = delete;
    SqFunc& operator=(const SqFunc&) = delete;

    // Releases what was held, then holds object (weakly) and its slot name.
    // A name that is not found leaves the function empty; nothing is thrown
    // for it.
    void bind(HSQUIRRELVM vm, const HSQOBJECT& object, const char* name);
    void release();
    // True when no function or object is held, or the object was collected.
    bool is_empty() const;
    // Calls the function with the object as "this" and the argument; the
    // return value, held. Throws "SqFunc: can't deref weakptr to object"
    // when the object is gone and "SqFunc<> call failed" when the call fails.
    sqbind::SqObject call(float argument);

private:
    HSQUIRRELVM vm = nullptr;
    sqbind::SqObject object_ref; // a weak reference to the object
    sqbind::SqObject function;
};
