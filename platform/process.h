// The running program's own file, questions about how it was started, and
// starting other programs: a program file, or the desktop's handler of a web
// address.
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

// Starts the program file at path as a separate process whose only argument
// is its own path, and does not wait for it. False when it could not be
// started (no such file, not executable).
bool platform_start_program(const char* path);

// Asks the desktop to open a web address in the user's browser. False when
// the request could not be made; whether a page appears is not known.
bool platform_open_url(const char* url);

// Gives the processor away for about ms milliseconds.
void platform_sleep_ms(int ms);
