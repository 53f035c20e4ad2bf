// POSIX implementation of the file-system services.
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

// Builds the joined absolute text in a std::string, folds it into a list of names, then rebuilds
// it with one "/" before each name. Example: current folder "/home/u" and path "a/../b/./c/" give
// "/home/u/a/../b/./c/", the names home, u, b, c, and the result "/home/u/b/c/" with its trailing
// separator kept.
bool platform_full_path(const char* path, char* out, size_t cap)
{
    if (!path || !out || cap == 0)
        return false;
    std::string joined;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd))
            return false;
        joined = cwd;
        joined += '/';
    }
    joined += path;

    // Fold "." and ".." lexically; the file may not exist yet.
    std::vector<std::string> parts;
    size_t i = 0;
    // The <= makes the text after the last separator count as a part; i = j + 1 then passes the
    // end and stops the loop. Empty parts from doubled or trailing separators are skipped.
    while (i <= joined.size()) {
        size_t j = joined.find('/', i);
        if (j == std::string::npos)
            j = joined.size();
        std::string part = joined.substr(i, j - i);
        // A ".." with nothing left to remove is dropped, so "/.." folds to "/".
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string result;
    for (const std::string& p : parts)
        result += "/" + p;
    if (result.empty())
        result = "/";
    // Keep a trailing separator: a folder name stays a folder name.
    if (joined.size() > 1 && joined.back() == '/' && result.back() != '/')
        result += '/';
    // cap counts the terminator: a 5-character result needs a cap of at least 6.
    if (result.size() + 1 > cap)
        return false;
    memcpy(out, result.c_str(), result.size() + 1);
    return true;
}

FileRead platform_read_whole_file(const std::string& path, std::string& out,
                                  size_t max_bytes)
{
    // out is emptied before anything is opened, so a missing file leaves it empty.
    out.clear();
    // Non-blocking, so that a FIFO or a device in the file's place cannot
    // stall the caller in open(); anything but a regular file is refused
    // below.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? FileRead::missing
                                                   : FileRead::error;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return FileRead::error;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return FileRead::error;
        }
        if (n == 0)
            break;
        // The limit is checked before appending, so out never grows past max_bytes; a larger file
        // fails with out cleared rather than truncated.
        if (out.size() + size_t(n) > max_bytes) {
            close(fd);
            out.clear();
            return FileRead::error;
        }
        out.append(buf, size_t(n));
    }
    close(fd);
    return FileRead::ok;
}

// Loops because write may take only part of the data; EINTR retries, and a zero-byte write ends
// with false so the loop cannot spin.
static bool write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool platform_replace_file(const std::string& path, const std::string& data)
{
    std::string tmpl = path + ".XXXXXX";
    // mkstemp fills the six X characters in place, so it needs a writable, terminated copy of the
    // template.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0)
        return false;
    // fsync before the rename puts the data on disk before the name can point at it.
    bool ok = write_all(fd, data.data(), data.size()) && fsync(fd) == 0;
    // close runs even after a failed write, and its own failure also fails the call.
    ok = close(fd) == 0 && ok;
    if (ok)
        ok = rename(name.data(), path.c_str()) == 0;
    // On any failure the temporary file is removed and path keeps its old contents.
    if (!ok) {
        unlink(name.data());
        return false;
    }
    // Make the rename itself durable.
    std::string folder = path.substr(0, path.find_last_of('/') + 1);
    // A path without "/" gives npos + 1, which wraps to 0, so the folder is empty and "." is
    // opened; "a/b.txt" gives "a/". This fsync's result does not change the return value, since
    // the rename has already happened.
    int dfd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

bool platform_rename(const std::string& from, const std::string& to)
{
    return rename(from.c_str(), to.c_str()) == 0;
}

bool platform_make_folders(const std::string& path)
{
    if (path.empty())
        return false;
    // Creates every prefix that ends before a "/", then the whole path; starting the search at 1
    // keeps a leading "/" from giving an empty first prefix. "/a/b" tries "/a", then "/a/b".
    size_t pos = 1;
    for (;;) {
        size_t next = path.find('/', pos);
        std::string prefix = path.substr(0, next);
        // EEXIST is accepted for each prefix, which also covers a file of that name; the final
        // stat checks that the path really is a folder.
        if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (next == std::string::npos)
            break;
        pos = next + 1;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string platform_config_folder()
{
    const char* xdg = getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored.
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = getenv("HOME");
    if (!home || !home[0]) {
        // With HOME unset or empty, the home folder comes from the user database entry of the real
        // user ID.
        const passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !home[0])
        return std::string();
    return std::string(home) + "/.config";
}

bool platform_path_exists(const std::string& path)
{
    struct stat st;
    // lstat does not follow a link, so a dangling link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}
