// app_path and data-file name resolution.
#include "framework/paths.h"

#include "platform/files.h"
#include "platform/process.h"

#include <cstring>

// Holds the program's folder in app_path, which init_app_path sets, and builds data-file names
// from it. resolve_path turns backslashes into '/', puts app_path in front of relative names and
// asks the platform for the absolute form.
char app_path[MAX_PATH_CHARS] = "";

void init_app_path()
{
    char exe[MAX_PATH_CHARS];
    if (!platform_executable_path(exe, sizeof exe)) {
        app_path[0] = 0;
        return;
    }
    // cut ends just past the last separator. For "/opt/game/run", app_path becomes "/opt/game/"; a
    // path with no separator leaves it empty.
    size_t cut = 0;
    for (size_t i = 0; exe[i]; ++i)
        if (exe[i] == '/' || exe[i] == '\\' || exe[i] == ':')
            cut = i + 1;
    memcpy(app_path, exe, cut);
    app_path[cut] = 0;
}

static void copy_cut(char* dst, const char* src)
{
    size_t n = strlen(src);
    if (n >= MAX_PATH_CHARS)
        n = MAX_PATH_CHARS - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
}

static void to_forward_slashes(char* s)
{
    for (; *s; ++s)
        if (*s == '\\')
            *s = '/';
}

char* resolve_path(char* output, const char* name)
{
    output[0] = 0;
    char work[MAX_PATH_CHARS];
    if (!name) {
        copy_cut(output, app_path);
        to_forward_slashes(output);
        return output;
    }
    copy_cut(work, name);
    to_forward_slashes(work);
    if (work[0] != '/') {
        char joined[MAX_PATH_CHARS];
        size_t a = strlen(app_path), w = strlen(work);
        // When the join would be too long, the name is cut so the joined path keeps at most
        // MAX_PATH_CHARS - 1 characters.
        if (a + w >= MAX_PATH_CHARS)
            w = MAX_PATH_CHARS - 1 - a;
        memcpy(joined, app_path, a);
        memcpy(joined + a, work, w);
        joined[a + w] = 0;
        to_forward_slashes(joined);
        memcpy(work, joined, a + w + 1);
    }
    if (!platform_full_path(work, output, MAX_PATH_CHARS))
        copy_cut(output, work);
    return output;
}
