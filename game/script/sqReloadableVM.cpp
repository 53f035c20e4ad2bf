// The reloadable VM: the list of included files with their modification
// times, re-running changed files, and the script-side include.
#include "game/script/sqReloadableVM.h"

#include <cctype>
#include <cstring>

#include "framework/log.h"
#include "game/script/sqBind.h"
#include "platform/files.h"

using sqbind::SquirrelError;

static bool same_path_ignoring_case(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// include(name) from a script: finds the wrapper of the calling VM in its
// registry and includes the file there. What include returns stays here: a
// file that fails has printed its error already.
static void include_native(const char* name, HSQUIRRELVM vm)
{
    const SQInteger top = sq_gettop(vm);
    sq_pushregistrytable(vm);
    sq_pushstring(vm, RELOADABLE_VM_KEY, -1);
    if (SQ_FAILED(sq_get(vm, -2))) {
        sq_settop(vm, top);
        log_print("getReg '%s' failed", RELOADABLE_VM_KEY);
        throw SquirrelError(sqbind::last_error_text(vm));
    }
    SqReloadableVM* rvm = nullptr;
    try {
        rvm = static_cast<SqReloadableVM*>(sqbind::get_user_pointer(vm, -1));
    } catch (...) {
        sq_settop(vm, top);
        throw;
    }
    sq_settop(vm, top);
    ASSERT(rvm);
    rvm->include(name);
}

bool SqReloadableVM::open(SQInteger initial_stack_size)
{
    close();
    // A new VM has run nothing yet: its files are included afresh.
    files.clear();
    vm = sqbind::create_vm(initial_stack_size);
    if (!vm)
        return false;
    sq_pushregistrytable(vm);
    sq_pushstring(vm, RELOADABLE_VM_KEY, -1);
    sq_pushuserpointer(vm, this);
    sq_newslot(vm, -3, SQFalse);
    sq_pop(vm, 1);
    return registerNatives();
}

void SqReloadableVM::close()
{
    sqbind::close_vm(vm);
    vm = nullptr;
}

bool SqReloadableVM::registerNatives()
{
    sq_pushroottable(vm);
    sq_pushstring(vm, "include", -1);
    sqbind::push_string_native(vm, include_native);
    sq_newslot(vm, -3, SQFalse);
    sq_pop(vm, 1);
    sqstd_register_mathlib(vm);
    sqstd_register_stringlib(vm);
    return true;
}

bool SqReloadableVM::include(const char* name)
{
    // Copies, not pointers into the list: a file may include others, and the
    // list may move while it runs.
    char path[MAX_PATH_CHARS];
    resolve_path(path, name);
    for (const IncludedFile& f : files)
        if (same_path_ignoring_case(f.path, path))
            return true;
    IncludedFile& record = files.push(IncludedFile{});
    memcpy(record.path, path, sizeof path);
    record.mtime = platform_file_mtime(path);
    return sqbind::run_file(vm, path);
}

bool SqReloadableVM::changed()
{
    for (const IncludedFile& f : files)
        if (platform_file_mtime(f.path) != f.mtime)
            return true;
    return false;
}

bool SqReloadableVM::reload(bool force)
{
    return reloadFiles(force);
}

bool SqReloadableVM::reloadFiles(bool force)
{
    // By index: a re-run file may include new files, which are appended (and
    // run) by include and reached here with their times up to date.
    for (int i = 0; i < files.size(); ++i) {
        const int64_t now = platform_file_mtime(files[i].path);
        if (!force && now == files[i].mtime)
            continue;
        files[i].mtime = now;
        char path[MAX_PATH_CHARS];
        memcpy(path, files[i].path, sizeof path);
        if (!sqbind::run_file(vm, path))
            return false;
    }
    return true;
}
