// The program's folder and the full names of data files beside it.
#pragma once
#include <cstddef>

// Path buffers hold this platform's longest path (PATH_MAX), so a program
// installed in a deep folder still finds its data.
constexpr size_t MAX_PATH_CHARS = 4096;

// The folder of the program file including its trailing separator, or empty
// when the system cannot tell it.
extern char app_path[MAX_PATH_CHARS];

// Sets app_path from the program file's path: everything after the last
// '/', '\' or ':' is cut.
void init_app_path();

// Full path of a data file into output (MAX_PATH_CHARS characters). Backslashes
// in name become '/'; a name starting with '/' is used as it is, any other is
// taken relative to app_path; the result is made absolute. A null name gives
// app_path itself.
char* resolve_path(char* output, const char* name);
