// The game's layer over the script language: VM creation with its print and
// error reporters, running files, typed reads, the string-native trampoline,
// held values and SqFunc.
#include "game/script/sqBind.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <string>

#include "framework/log.h"
#include "platform/files.h"

namespace sqbind {

// Every constructor path ends with a readable message: a null text becomes UNKNOWN_ERROR, so
// message() never returns an empty pointer.
SquirrelError::SquirrelError(const char* message)
{
    // The text goes through "%s", so percent signs in a script error are copied as they are; a
    // message longer than 511 characters is cut, and the buffer is always terminated.
    snprintf(text, sizeof text, "%s", message ? message : UNKNOWN_ERROR);
}

// ------------------------------------------------------------ reporters

void print_function(HSQUIRRELVM, const SQChar* format, ...)
{
    // The VM supplies both the format and its arguments, so they go straight to vfprintf; flushing
    // after each call makes script output appear at once, even when the program stops soon after.
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
    fflush(stdout);
}

static void compiler_error_reporter(HSQUIRRELVM vm, const SQChar* description,
                                    const SQChar* source, SQInteger line, SQInteger column)
{
    SQPRINTFUNCTION print = sq_getprintfunc(vm);
    if (print)
        print(vm, "bin/%s(%" PRId64 ",%" PRId64 "): error: %s\n", source ? source : "unknown",
              int64_t(line), int64_t(column), description ? description : "unknown");
}

// One line per local variable, by its type. The value is on top of the stack.
static void print_local(HSQUIRRELVM vm, SQPRINTFUNCTION print, const char* name)
{
    // The caller pushed the value with sq_getlocal and pops it afterwards; this function only
    // reads index -1.
    switch (sq_gettype(vm, -1)) {
    case OT_NULL:
        print(vm, "[%s] NULL\n", name);
        break;
    case OT_INTEGER: {
        SQInteger i = 0;
        sq_getinteger(vm, -1, &i);
        print(vm, "[%s] %" PRId64 "\n", name, int64_t(i));
        break;
    }
    case OT_FLOAT: {
        SQFloat f = 0;
        sq_getfloat(vm, -1, &f);
        print(vm, "[%s] %.14g\n", name, double(f));
        break;
    }
    case OT_BOOL: {
        SQBool b = SQFalse;
        sq_getbool(vm, -1, &b);
        print(vm, "[%s] %s\n", name, b ? "true" : "false");
        break;
    }
    case OT_STRING: {
        const SQChar* s = "";
        sq_getstring(vm, -1, &s);
        print(vm, "[%s] \"%s\"\n", name, s);
        break;
    }
    case OT_USERPOINTER: print(vm, "[%s] USERPOINTER\n", name); break;
    case OT_TABLE: print(vm, "[%s] TABLE\n", name); break;
    case OT_ARRAY: print(vm, "[%s] ARRAY\n", name); break;
    case OT_CLOSURE: print(vm, "[%s] CLOSURE\n", name); break;
    case OT_NATIVECLOSURE: print(vm, "[%s] NATIVECLOSURE\n", name); break;
    case OT_GENERATOR: print(vm, "[%s] GENERATOR\n", name); break;
    case OT_USERDATA: print(vm, "[%s] USERDATA\n", name); break;
    case OT_THREAD: print(vm, "[%s] THREAD\n", name); break;
    case OT_CLASS: print(vm, "[%s] CLASS\n", name); break;
    case OT_INSTANCE: print(vm, "[%s] INSTANCE\n", name); break;
    case OT_WEAKREF: print(vm, "[%s] WEAKREF\n", name); break;
    default: ASSERT(0);
    }
}

// The VM's error handler: the error where it happened, the calls that led
// there, and the local variables of up to 20 call levels.
static SQInteger runtime_error_reporter(HSQUIRRELVM vm)
{
    SQPRINTFUNCTION print = sq_getprintfunc(vm);
    if (!print)
        return 0;
    // The handler reads its error at stack index 2; an error that is not a string, or a missing
    // one, is printed as "unknown".
    const SQChar* error = "unknown";
    if (sq_gettop(vm) >= 2 && sq_gettype(vm, 2) == OT_STRING)
        sq_getstring(vm, 2, &error);

    print(vm, "\nCALLSTACK\n");
    SQStackInfos info;
    // Level 1 is printed as the place of the error and deeper levels as its callers; the walk ends
    // at the first level that sq_stackinfos cannot describe.
    for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(vm, level, &info)); ++level) {
        const char* source = info.source ? info.source : "unknown";
        const char* function = info.funcname ? info.funcname : "unknown";
        if (level == 1)
            print(vm, "bin/%s(%" PRId64 "): ERROR: %s (in %s())\n", source, int64_t(info.line),
                  error, function);
        else
            print(vm, "bin/%s(%" PRId64 "): function %s() (CALLSTACK)\n", source,
                  int64_t(info.line), function);
    }

    print(vm, "\nLOCALS\n");
    // Each level is read until sq_getlocal returns no name. A level beyond the actual call depth
    // ends at once, so the fixed bound of 20 only caps the output.
    for (SQUnsignedInteger level = 0; level < 20; ++level) {
        for (SQUnsignedInteger seq = 0;; ++seq) {
            const SQChar* name = sq_getlocal(vm, level, seq);
            if (!name)
                break;
            print_local(vm, print, name);
            // sq_getlocal pushed the value; popping it keeps the VM's stack as the error handler
            // found it.
            sq_pop(vm, 1);
        }
    }
    return 0;
}

// ------------------------------------------------------------ VMs and files

HSQUIRRELVM create_vm(SQInteger initial_stack_size)
{
    HSQUIRRELVM vm = sq_open(initial_stack_size);
    if (!vm)
        return nullptr;
    // Normal and error output share one function, so both reach standard output in the order they
    // were written.
    sq_setprintfunc(vm, print_function, print_function);
    sq_setcompilererrorhandler(vm, compiler_error_reporter);
    // The closure is pushed first because sq_seterrorhandler takes its handler from the top of the
    // stack.
    sq_newclosure(vm, runtime_error_reporter, 0);
    sq_seterrorhandler(vm);
    return vm;
}

void close_vm(HSQUIRRELVM vm)
{
    if (vm)
        sq_close(vm);
}

// The largest script file read: far beyond any hand-written script, small
// enough that a wrong file name never takes a large part of memory.
constexpr size_t MAX_SCRIPT_BYTES = 16 << 20;

bool run_file(HSQUIRRELVM vm, const char* path)
{
    // Regular files only, read without blocking: a FIFO or a device named
    // by a script's include must not stop the game.
    std::string text;
    // A null path or any read result other than ok fails before the VM's stack is touched.
    if (!path || platform_read_whole_file(path, text, MAX_SCRIPT_BYTES) != FileRead::ok)
        return false;
    const SQInteger top = sq_gettop(vm);
    // SQTrue makes the compiler report through compiler_error_reporter, with path as the source
    // name in its messages.
    if (SQ_FAILED(sq_compilebuffer(vm, text.data(), SQInteger(text.size()), path, SQTrue)))
        return false;
    sq_setexecutionlimits(vm, SCRIPT_STEP_BUDGET, SCRIPT_MAX_ITEMS);
    sq_pushroottable(vm);
    // One parameter, the root table as "this". No return value is kept, and errors are raised, so
    // runtime_error_reporter prints them before false comes back.
    const bool ok = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue));
    // Restoring the saved top drops the compiled closure, whether or not the call succeeded.
    sq_settop(vm, top);
    return ok;
}

const char* last_error_text(HSQUIRRELVM vm)
{
    const SQChar* text = UNKNOWN_ERROR;
    sq_getlasterror(vm);
    if (sq_gettype(vm, -1) != OT_STRING || SQ_FAILED(sq_getstring(vm, -1, &text)))
        text = UNKNOWN_ERROR;
    // The VM's last error keeps the string alive after the pop.
    sq_pop(vm, 1);
    return text;
}

// ------------------------------------------------------------ typed reads

const char* get_string(HSQUIRRELVM vm, SQInteger index)
{
    const SQChar* s = nullptr;
    // A null result counts as a type error too, so callers may rely on a non-null string.
    if (SQ_FAILED(sq_getstring(vm, index, &s)) || !s)
        throw SquirrelError(TYPE_ERROR);
    return s;
}

SQUserPointer get_user_pointer(HSQUIRRELVM vm, SQInteger index)
{
    SQUserPointer p = nullptr;
    if (SQ_FAILED(sq_getuserpointer(vm, index, &p)))
        throw SquirrelError(TYPE_ERROR);
    return p;
}

float get_float(HSQUIRRELVM vm, SQInteger index)
{
    SQFloat f = 0;
    if (SQ_FAILED(sq_getfloat(vm, index, &f)))
        throw SquirrelError(TYPE_ERROR);
    return f;
}

// ------------------------------------------------------------ natives

// Stack of the call: 1 "this", 2 the argument, then the free variable (the
// handler) last. Program-side failures become script errors here: a C++
// exception must never unwind through the VM.
static SQInteger string_native_trampoline(HSQUIRRELVM vm)
{
    const SQInteger top = sq_gettop(vm);
    SQUserPointer handler = nullptr;
    // The handler is the closure's free variable, found at the top of the stack; a missing or null
    // one becomes a script error rather than a call through null.
    if (top < 1 || SQ_FAILED(sq_getuserpointer(vm, top, &handler)) || !handler)
        return sq_throwerror(vm, "no function stored for C++ call");
    try {
        // Example: include() called with no argument leaves "this" and the handler, so top is 2
        // and the call fails with TYPE_ERROR.
        if (top < 3) // no argument besides "this" and the handler
            throw SquirrelError(TYPE_ERROR);
        const char* argument = get_string(vm, 2);
        // The pointer is turned back into the function type it was stored from in
        // push_string_native.
        reinterpret_cast<StringNative>(handler)(argument, vm);
    } catch (const SquirrelError& e) {
        return sq_throwerror(vm, e.message());
    }
    // Returning 0 tells the VM the native pushed no return value.
    return 0;
}

void push_string_native(HSQUIRRELVM vm, StringNative handler)
{
    sq_pushuserpointer(vm, reinterpret_cast<SQUserPointer>(handler));
    // sq_newclosure takes the one pushed pointer as the free variable and leaves the new closure
    // on the stack for the caller to store.
    sq_newclosure(vm, string_native_trampoline, 1);
}

// ------------------------------------------------------------ held values

SqObject::SqObject(SqObject&& other) noexcept : vm(other.vm), object(other.object)
{
    // A null vm makes the moved-from holder's release() a no-op, so the one reference is released
    // only once.
    other.vm = nullptr;
    sq_resetobject(&other.object);
}

SqObject& SqObject::operator=(SqObject&& other) noexcept
{
    // Without this check, a self-move would release the reference and then keep the dropped
    // object.
    if (this != &other) {
        release();
        vm = other.vm;
        object = other.object;
        other.vm = nullptr;
        sq_resetobject(&other.object);
    }
    return *this;
}

void SqObject::hold_stack(HSQUIRRELVM owner_vm, SQInteger index)
{
    // Any earlier value is released first; if the index cannot be read, the holder stays empty.
    release();
    HSQOBJECT o;
    sq_resetobject(&o);
    if (SQ_FAILED(sq_getstackobj(owner_vm, index, &o)))
        return;
    vm = owner_vm;
    object = o;
    // The added reference keeps the value alive after it leaves the stack.
    sq_addref(vm, &object);
}

void SqObject::release()
{
    if (vm)
        sq_release(vm, &object);
    vm = nullptr;
    sq_resetobject(&object);
}

// Pushes container[index]; throws the VM's error text when the lookup fails
// (the stack is back as it was).
static void push_element(const SqObject& container, SQInteger index)
{
    HSQUIRRELVM vm = container.owner();
    if (!vm)
        throw SquirrelError(UNKNOWN_ERROR);
    const SQInteger top = sq_gettop(vm);
    container.push();
    sq_pushinteger(vm, index);
    // sq_get pops the key and pushes the value, so on success the stack is top+2: the container,
    // then the element.
    if (SQ_FAILED(sq_get(vm, -2))) {
        // The stack is restored before the error text is read, so a throw leaves the stack as it
        // was.
        sq_settop(vm, top);
        throw SquirrelError(last_error_text(vm));
    }
}

SqObject get_element(const SqObject& container, SQInteger index)
{
    HSQUIRRELVM vm = container.owner();
    push_element(container, index);
    SqObject element;
    element.hold_stack(vm, -1);
    // Pops the element and the container; the element survives through the reference hold_stack
    // added.
    sq_pop(vm, 2);
    return element;
}

float get_float(const SqObject& container, SQInteger index)
{
    HSQUIRRELVM vm = container.owner();
    push_element(container, index);
    SQFloat f = 0;
    const bool ok = SQ_SUCCEEDED(sq_getfloat(vm, -1, &f));
    // The two slots are popped before any throw, so a type error leaves the stack balanced too.
    sq_pop(vm, 2);
    if (!ok)
        throw SquirrelError(TYPE_ERROR);
    return f;
}

} // namespace sqbind

// ------------------------------------------------------------ SqFunc

using sqbind::SqObject;
using sqbind::SquirrelError;

void SqFunc::release()
{
    function.release();
    object_ref.release();
    vm = nullptr;
}

void SqFunc::bind(HSQUIRRELVM owner_vm, const HSQOBJECT& object, const char* name)
{
    release();
    vm = owner_vm;
    const SQInteger top = sq_gettop(vm);
    if (sq_isweakref(object)) {
        sq_pushobject(vm, object);
    } else {
        sq_pushobject(vm, object);
        // sq_weakref pushes a weak reference to the pushed object, and that is what gets held;
        // settop then drops both.
        sq_weakref(vm, -1);
    }
    object_ref.hold_stack(vm, -1);
    sq_settop(vm, top);

    // Resolve the weak reference and look the name up in the object.
    object_ref.push();
    // If the weak reference cannot be resolved, function stays null and is_empty() reports true.
    if (SQ_FAILED(sq_getweakrefval(vm, -1))) {
        sq_settop(vm, top);
        return;
    }
    sq_pushstring(vm, name, -1);
    // Only a found slot is held; a missing name throws nothing and leaves the function empty.
    if (SQ_SUCCEEDED(sq_get(vm, -2)))
        function.hold_stack(vm, -1);
    sq_settop(vm, top);
}

bool SqFunc::is_empty() const
{
    // The held fields are checked first, so an unbound SqFunc never touches a VM's stack.
    if (!vm || function.is_null() || object_ref.is_null())
        return true;
    const SQInteger top = sq_gettop(vm);
    object_ref.push();
    // A collected object resolves to null, so that counts as gone as well.
    const bool gone = SQ_FAILED(sq_getweakrefval(vm, -1)) || sq_gettype(vm, -1) == OT_NULL;
    sq_settop(vm, top);
    return gone;
}

SqObject SqFunc::call(float argument)
{
    if (!vm || function.is_null())
        throw SquirrelError("SqFunc<> call failed");
    const SQInteger top = sq_gettop(vm);
    function.push();
    object_ref.push();
    if (SQ_FAILED(sq_getweakrefval(vm, -1)) || sq_gettype(vm, -1) == OT_NULL) {
        sq_settop(vm, top);
        throw SquirrelError("SqFunc: can't deref weakptr to object");
    }
    // Stack trace: function, weak ref becomes function, weak ref, object; removing -2 leaves
    // function and object, and with the float pushed next, the object is the "this" of a
    // two-parameter call.
    sq_remove(vm, -2);
    sq_pushfloat(vm, argument);
    sq_setexecutionlimits(vm, sqbind::SCRIPT_STEP_BUDGET, sqbind::SCRIPT_MAX_ITEMS);
    // The return value is kept on the stack, and a failure has already been printed by the error
    // handler.
    if (SQ_FAILED(sq_call(vm, 2, SQTrue, SQTrue))) {
        sq_settop(vm, top);
        throw SquirrelError("SqFunc<> call failed");
    }
    SqObject result;
    // The result is held before settop drops it along with the function.
    result.hold_stack(vm, -1);
    sq_settop(vm, top);
    return result;
}
