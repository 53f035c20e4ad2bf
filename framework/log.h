// The log, the error box, the one fatal-error path and assertions.
//
// log_print writes one line to standard output. fatal_error reports, shows the
// error box (when a person can answer it), runs the program's orderly shutdown
// and ends the process with exit code 100. Recoverable problems are logged;
// broken invariants go through ASSERT, which is a fatal error.
#pragma once

#define FRAMEWORK_PRINTF(fmt_index, first_arg) \
    __attribute__((format(printf, fmt_index, first_arg)))

// Writes the formatted text and a line feed to standard output and flushes it.
void log_print(const char* format, ...) FRAMEWORK_PRINTF(1, 2);

// Logs "ERROR: <text>" and shows a modal box captioned "<title> - FATAL ERROR".
// Not fatal by itself.
void error_box(const char* text);

// Reports the message, runs the shutdown hook and exits with code 100.
[[noreturn]] void fatal_error(const char* format, ...) FRAMEWORK_PRINTF(1, 2);

// The program's window title, used in the error box caption. Kept by pointer:
// pass a string that lives for the whole run.
void set_error_box_title(const char* title);

// The program's orderly shutdown, run by fatal_error before the process ends.
// A fatal error raised while the shutdown itself runs ends the process at once.
void set_fatal_shutdown(void (*shutdown)());

// Exit code of a process ended by fatal_error.
constexpr int FATAL_EXIT_CODE = 100;

#define ASSERT(expr)                                                          \
    do {                                                                      \
        if (!(expr))                                                          \
            fatal_error("%s(%d): failed ASSERT(%s)", __FILE__, __LINE__, #expr); \
    } while (0)
