// Formatting into fixed buffers.
#include "framework/text.h"

#include <cstdarg>
#include <cstdio>

// Wraps vsnprintf. Long text is cut to cap - 1 characters, a formatting error leaves the buffer
// empty, and cap 0 writes nothing.
char* format_text_n(char* buffer, size_t cap, const char* format, ...)
{
    if (cap == 0)
        return buffer;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, cap, format, args);
    va_end(args);
    if (n < 0)
        buffer[0] = 0;
    return buffer;
}
