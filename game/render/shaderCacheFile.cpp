// Shader cache file names and layout checks.
#include "game/render/shaderCacheFile.h"

#include <cstring>

namespace {

// Builds the value lowest byte first, so the result does not depend on the host's byte order; the
// caller must have four readable bytes.
uint32_t read_le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool is_name_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

} // namespace

// Returns limit + 1 when no closing empty name is found within limit bytes, a count no real list
// of that limit can give. For example, "A\0B\0\0" gives 5.
size_t variant_list_bytes(const char* variants, size_t limit)
{
    if (!variants)
        return 1;
    size_t i = 0;
    while (i < limit) {
        if (variants[i] == 0)
            return i + 1; // the closing empty name
        while (i < limit && variants[i] != 0)
            ++i;
        ++i; // past the name's terminator
    }
    return limit + 1;
}

bool shader_cache_file_name(char* out, size_t cap, const char* file_name, const char* variants)
{
    if (!out || cap == 0)
        return false;
    out[0] = 0;
    size_t n = 0;
    // Keeps one byte free for the terminator, so with cap 1 no character fits and only "" can be
    // written.
    auto put = [&](char c) {
        if (n + 1 >= cap)
            return false;
        out[n++] = c;
        return true;
    };
    auto put_text = [&](const char* s) {
        for (; *s; ++s)
            if (!put(*s))
                return false;
        return true;
    };
    bool ok = put_text("cache/") && put_text(file_name ? file_name : "");
    if (ok && variants) {
        // Each step moves past a name and its terminator, and the loop stops at the empty name
        // that closes the list.
        for (const char* v = variants; ok && *v; v += strlen(v) + 1) {
            ok = put('@');
            for (const char* c = v; ok && *c; ++c)
                ok = put(is_name_char(*c) ? *c : '_');
        }
    }
    ok = ok && put_text(".cache");
    // Characters written before the failure are hidden by clearing out to "".
    if (!ok) {
        out[0] = 0;
        return false;
    }
    out[n] = 0;
    return true;
}

ShaderCacheError parse_shader_cache(const uint8_t* bytes, size_t size, ShaderCacheView& out,
                                    void (*on_source)(const char* name, void* user), void* user)
{
    out = ShaderCacheView{};
    // The magic is checked before the header size, so any short file that is not a cache reports
    // bad_magic.
    if (!bytes || size < 4 || read_le32(bytes) != SHADER_CACHE_MAGIC)
        return ShaderCacheError::bad_magic;
    if (size < SHADER_CACHE_HEADER_BYTES)
        return ShaderCacheError::truncated;
    const uint32_t d = read_le32(bytes + 4);
    const uint32_t v = read_le32(bytes + 8);
    const uint32_t p = read_le32(bytes + 12);
    // 64-bit sum: three 32-bit lengths cannot wrap it.
    const uint64_t need = uint64_t(SHADER_CACHE_HEADER_BYTES) + d + v + p;
    if (need > size)
        return ShaderCacheError::truncated;

    const char* block = reinterpret_cast<const char*>(bytes + SHADER_CACHE_HEADER_BYTES);
    size_t pos = 0;
    while (pos < d) {
        if (block[pos] == 0)
            break; // an empty name ends the list; the rest of the block is skipped
        const void* end = memchr(block + pos, 0, d - pos);
        const size_t len = end ? size_t(static_cast<const char*>(end) - (block + pos)) : d - pos;
        // The length is checked before the terminator, so a tail of 260 or more bytes without a
        // NUL reports name_too_long rather than unterminated.
        if (len >= SHADER_NAME_CHARS)
            return ShaderCacheError::name_too_long;
        if (!end)
            return ShaderCacheError::unterminated;
        if (on_source)
            on_source(block + pos, user);
        pos += len + 1;
    }

    // The code starts after all D bytes, even when an empty name ended the list early; the need
    // check above keeps both ranges inside size.
    out.vertex_code = block + d;
    out.vertex_bytes = v;
    out.fragment_code = block + d + v;
    out.fragment_bytes = p;
    return ShaderCacheError::none;
}
