// A script VM that remembers the files it ran and runs them again when they
// change on disk, with the script-side include(name). A file is known by its
// resolved path and its version by its modification time when it last ran.
//
// The VM keeps a plain pointer to its wrapper (in its registry table under
// "SqReloadableVM"), so the wrapper must outlive the VM it opened.
#pragma once
#include <cstdint>

#include "framework/dynArray.h"
#include "framework/paths.h"
#include "squirrel/squirrel.h"

// Registry key under which a VM finds its wrapper.
constexpr const char* RELOADABLE_VM_KEY = "SqReloadableVM";

class SqReloadableVM {
public:
    // One file that include ran (or tried to run).
    struct IncludedFile {
        char path[MAX_PATH_CHARS];
        int64_t mtime; // when it last ran; 0 when it could not be examined
    };

    SqReloadableVM() = default;
    virtual ~SqReloadableVM() { close(); }
    SqReloadableVM(const SqReloadableVM&) = delete;
    SqReloadableVM& operator=(const SqReloadableVM&) = delete;

    // Closes any VM, creates one with the game's reporters, registers this
    // wrapper and the natives, and starts an empty file list. False when the
    // VM cannot be made.
    virtual bool open(SQInteger initial_stack_size);
    // Closes the VM; the file list stays as it was.
    virtual void close();
    // Runs the data file name once: a name whose resolved path matches an
    // included one (letter case aside) runs nothing and is true. False when
    // the file cannot be read or fails to compile or run; it stays listed.
    virtual bool include(const char* name);
    // True when a listed file's modification time differs from the stored one.
    virtual bool changed();
    // Runs the changed files again (all of them when force), in order; false
    // at the first failure, leaving the later files as they were.
    virtual bool reload(bool force);
    // The natives every script of the VM sees: include and the standard math
    // and string libraries.
    virtual bool registerNatives();

    HSQUIRRELVM handle() const { return vm; }
    const dynArray<IncludedFile>& included_files() const { return files; }

protected:
    virtual bool reloadFiles(bool force);

    HSQUIRRELVM vm = nullptr;
    dynArray<IncludedFile> files;
};
