// Formatting into fixed buffers, and fixed-capacity strings.
#pragma once
#include <cstddef>
#include <cstring>

#include "framework/log.h"

// printf-style formatting into a caller's buffer of cap characters, always
// terminated. A text that does not fit is cut at the buffer's end.
char* format_text_n(char* buffer, size_t cap, const char* format, ...)
    FRAMEWORK_PRINTF(3, 4);

#define format_text(buffer, ...) format_text_n((buffer), sizeof(buffer), __VA_ARGS__)

// A text buffer of BS characters including the terminator. Copying in a text
// that does not fit is the fatal assertion "l<BS"; a null source gives "".
template <size_t BS>
class FixedString {
public:
    static constexpr size_t capacity = BS;

    FixedString() { buf[0] = 0; }
    FixedString(const char* s) { assign(s); }

    void assign(const char* s)
    {
        if (!s) {
            buf[0] = 0;
            return;
        }
        size_t l = strlen(s);
        ASSERT(l<BS);
        memcpy(buf, s, l + 1);
    }
    FixedString& operator=(const char* s)
    {
        assign(s);
        return *this;
    }

    const char* c_str() const { return buf; }
    char* data() { return buf; }
    size_t length() const { return strlen(buf); }
    bool empty() const { return buf[0] == 0; }

private:
    char buf[BS];
};

using String64 = FixedString<64>;
using String256 = FixedString<256>;
using String260 = FixedString<260>;
