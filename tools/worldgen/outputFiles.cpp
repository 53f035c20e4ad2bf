// worldgen's output files: checks, temporary files, writing, renaming and
// the clean-up of temporary files on signals and fatal errors.
#include "tools/worldgen/outputFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "framework/log.h"
#include "tools/worldgen/worldgen.h"

// ------------------------------------------------------------ pending temporary files

// The temporary files that exist now, as fixed strings a signal handler may
// read: a slot is filled before its file is created and emptied after the
// file was renamed or removed.
static char pending[MAX_OUTPUT_FILES][PATH_MAX];

static void remove_pending()
{
    for (char* name : pending) {
        if (name[0]) {
            unlink(name);
            name[0] = 0;
        }
    }
}

static void on_signal(int sig)
{
    for (char* name : pending)
        if (name[0])
            unlink(name);
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_output_cleanup()
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
    set_fatal_shutdown(remove_pending);
}

static void release_slot(const std::string& temp)
{
    for (char* name : pending)
        if (name[0] && temp == name)
            name[0] = 0;
}

// ------------------------------------------------------------ helpers

static std::string cant_write(const std::string& path, const char* reason)
{
    return "can't write '" + printable(path) + "': " + reason;
}

// The folder part of a name ("." for a bare name) and the rest.
static void split_name(const std::string& path, std::string& folder, std::string& base)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        folder = ".";
        base = path;
    } else {
        folder = slash == 0 ? "/" : path.substr(0, slash);
        base = path.substr(slash + 1);
    }
}

// A name that is the same for every way of naming a missing file: its
// folder resolved. Empty when the folder cannot be resolved.
static std::string canonical_missing(const std::string& path)
{
    std::string folder, base;
    split_name(path, folder, base);
    char* resolved = realpath(folder.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string out = resolved;
    free(resolved);
    return out + "/" + base;
}

static bool write_all(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// ------------------------------------------------------------ opening

// Looks at one output: what it names, and whether it is written in place.
static bool check_output(OutputFile& o, std::string& error)
{
    struct stat st;
    if (stat(o.path.c_str(), &st) != 0) {
        const int err = errno;
        struct stat link;
        if (err == ENOENT && lstat(o.path.c_str(), &link) == 0) {
            error = cant_write(o.path, "it is a symbolic link to a missing file");
            return false;
        }
        if (err != ENOENT) {
            error = cant_write(o.path, strerror(err));
            return false;
        }
        o.target = o.path; // missing: created by the rename
        return true;
    }
    o.exists = true;
    o.device = st.st_dev;
    o.inode = st.st_ino;
    if (S_ISDIR(st.st_mode)) {
        error = cant_write(o.path, strerror(EISDIR));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        o.direct = true; // a pipe, a device or a socket: written through
        o.target = o.path;
        return true;
    }
    // A regular file, perhaps behind symbolic links: the file is replaced,
    // the links stay.
    char* resolved = realpath(o.path.c_str(), nullptr);
    if (!resolved) {
        error = cant_write(o.path, strerror(errno));
        return false;
    }
    o.target = resolved;
    free(resolved);
    return true;
}

static bool same_file(const OutputFile& a, const OutputFile& b)
{
    if (a.exists && b.exists)
        return a.device == b.device && a.inode == b.inode;
    if (a.exists != b.exists)
        return false;
    if (a.path == b.path)
        return true;
    const std::string ca = canonical_missing(a.path), cb = canonical_missing(b.path);
    return !ca.empty() && ca == cb;
}

// Opens a pipe or device for writing without waiting for a reader and
// without creating or truncating anything.
static bool open_direct(OutputFile& o, std::string& error)
{
    o.fd = open(o.path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (o.fd < 0) {
        const int err = errno;
        error = cant_write(o.path, err == ENXIO ? "no process reads from it" : strerror(err));
        return false;
    }
    const int flags = fcntl(o.fd, F_GETFL);
    if (flags >= 0)
        fcntl(o.fd, F_SETFL, flags & ~O_NONBLOCK);
    return true;
}

// Creates the temporary file beside the target, exclusively and with a
// random suffix, so that no existing file is ever overwritten or removed by
// it. It gets the permissions of the file it replaces.
static bool open_temp(OutputFile& o, int slot, std::random_device& entropy, std::string& error)
{
    int err = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".worldgen-%08x.tmp", unsigned(entropy()));
        const std::string temp = o.target + suffix;
        if (temp.size() >= PATH_MAX) {
            error = cant_write(o.path, strerror(ENAMETOOLONG));
            return false;
        }
        memcpy(pending[slot], temp.c_str(), temp.size() + 1);
        o.fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (o.fd >= 0) {
            o.temp = temp;
            if (o.exists) {
                struct stat st;
                if (stat(o.target.c_str(), &st) == 0)
                    fchmod(o.fd, st.st_mode & 07777);
            }
            return true;
        }
        pending[slot][0] = 0;
        err = errno;
        if (err != EEXIST)
            break;
    }
    error = cant_write(o.path, strerror(err));
    return false;
}

bool open_outputs(std::vector<OutputFile>& outputs, std::string& error)
{
    if (outputs.size() > size_t(MAX_OUTPUT_FILES)) {
        error = "too many outputs";
        return false;
    }
    for (OutputFile& o : outputs)
        if (!check_output(o, error))
            return false;
    for (size_t i = 0; i < outputs.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (same_file(outputs[i], outputs[j])) {
                error = outputs[i].path == outputs[j].path
                            ? "output '" + printable(outputs[i].path) + "' is named twice"
                            : "outputs '" + printable(outputs[j].path) + "' and '" +
                                  printable(outputs[i].path) + "' are the same file";
                return false;
            }
        }
    }
    std::random_device entropy;
    for (size_t i = 0; i < outputs.size(); ++i) {
        OutputFile& o = outputs[i];
        const bool opened = o.direct ? open_direct(o, error) : open_temp(o, int(i), entropy, error);
        if (!opened) {
            discard_outputs(outputs);
            return false;
        }
    }
    return true;
}

// ------------------------------------------------------------ writing

bool commit_outputs(std::vector<OutputFile>& outputs, std::string& error)
{
    // Temporary files first: a full disk or a quota stops the run before any
    // pipe or device has been written to.
    for (OutputFile& o : outputs) {
        if (o.direct)
            continue;
        const bool written = write_all(o.fd, o.data) && fsync(o.fd) == 0;
        const int err = errno;
        const bool closed = close(o.fd) == 0;
        const int close_err = errno;
        o.fd = -1;
        if (!written || !closed) {
            error = cant_write(o.path, strerror(written ? close_err : err));
            discard_outputs(outputs);
            return false;
        }
    }
    // Every target must still be a regular file or missing before any is
    // replaced (a folder or device made in its place since the start is
    // refused).
    for (OutputFile& o : outputs) {
        if (o.direct)
            continue;
        struct stat st;
        if (lstat(o.target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            error = S_ISDIR(st.st_mode) ? cant_write(o.path, strerror(EISDIR))
                                        : cant_write(o.path, "it is no longer a regular file");
            discard_outputs(outputs);
            return false;
        }
    }
    for (OutputFile& o : outputs) {
        if (!o.direct)
            continue;
        const bool written = write_all(o.fd, o.data);
        const int err = errno;
        close(o.fd);
        o.fd = -1;
        if (!written) {
            error = cant_write(o.path, strerror(err));
            discard_outputs(outputs);
            return false;
        }
    }
    for (OutputFile& o : outputs) {
        if (o.direct)
            continue;
        if (rename(o.temp.c_str(), o.target.c_str()) != 0) {
            error = cant_write(o.path, strerror(errno));
            discard_outputs(outputs);
            return false;
        }
        release_slot(o.temp);
        o.temp.clear();
    }
    return true;
}

void discard_outputs(std::vector<OutputFile>& outputs)
{
    for (OutputFile& o : outputs) {
        if (o.fd >= 0) {
            close(o.fd);
            o.fd = -1;
        }
        if (!o.temp.empty()) {
            unlink(o.temp.c_str());
            release_slot(o.temp);
            o.temp.clear();
        }
    }
}
