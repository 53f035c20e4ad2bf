// Log lines, error box and the fatal-error path.
#include "framework/log.h"

#include "framework/text.h"
#include "platform/message_box.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// Writes log lines to standard output and runs the fatal-error path. fatal_error prints the
// message to standard error, shows it in the error box captioned with the title from
// set_error_box_title, calls the hook from set_fatal_shutdown and exits with FATAL_EXIT_CODE.
// box_title is never null, so the caption can always be formatted.
static const char* box_title = "";
static void (*fatal_shutdown)() = nullptr;
static bool in_fatal_error = false;

void log_print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
    fputc('\n', stdout);
    fflush(stdout);
}

void set_error_box_title(const char* title)
{
    box_title = title ? title : "";
}

void set_fatal_shutdown(void (*shutdown)())
{
    fatal_shutdown = shutdown;
}

void error_box(const char* text)
{
    log_print("ERROR: %s", text);
    char caption[256];
    format_text(caption, "%s - FATAL ERROR", box_title);
    platform_show_error_box(caption, text);
}

void fatal_error(const char* format, ...)
{
    fputs("\n\n", stderr);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
    fflush(stdout);
    fflush(stderr);

    char message[4096];
    // The first vfprintf used up args, so the list is started again to format the same text into
    // message, which cuts it at 4095 characters.
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);

    // A failure inside the shutdown (or the box) must not loop back into it.
    if (in_fatal_error)
        _Exit(FATAL_EXIT_CODE);
    in_fatal_error = true;

    error_box(message);
    if (fatal_shutdown)
        fatal_shutdown();
    fflush(stdout);
    exit(FATAL_EXIT_CODE);
}
