// The running program's own file, and questions about how it was started.
#pragma once
#include <cstddef>

// Full path of the program file into out (capacity cap, terminated). False
// when the system cannot tell it or it does not fit; out is then empty.
bool platform_executable_path(char* out, size_t cap);

// The value of an environment variable, or null.
const char* platform_env(const char* name);

// Turns SIGINT and SIGTERM into a request to quit that the message pump
// picks up, so an interrupted program still shuts down in order.
void platform_install_quit_signals();
bool platform_quit_signalled();
