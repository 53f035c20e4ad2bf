// Shader cache files: their names and their layout. Shared by the game's
// loader and by the build tool that writes them. No device, no file access.
//
// Layout (unsigned 32-bit little-endian numbers):
//   0        magic 0x20100715
//   4        D  bytes of the source-name block
//   8        V  bytes of vertex-stage code
//   12       P  bytes of fragment-stage code
//   16       source-name block: NUL-terminated names, each under 260 bytes;
//            an empty name ends the list early
//   16+D     vertex-stage code (GLSL 4.50 core source, complete)
//   16+D+V   fragment-stage code
// Bytes after 16+D+V+P are not read.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t SHADER_CACHE_MAGIC = 0x20100715;
constexpr size_t SHADER_CACHE_HEADER_BYTES = 16;
// Longest file name of a shader or of a recorded source, terminator included.
constexpr size_t SHADER_NAME_CHARS = 260;
// Longest variant list: names with their terminators and the closing empty name.
constexpr size_t SHADER_VARIANT_BYTES = 512;

// "cache/<file><@variant>...cache": each variant adds "@" and its name with
// every character other than A-Z, a-z, 0-9 turned into "_". variants is a
// list of NUL-terminated names closed by an empty name, or null. False when
// the name does not fit into cap characters (out is then "").
bool shader_cache_file_name(char* out, size_t cap, const char* file_name, const char* variants);

// Bytes of a variant list including the closing empty name; 1 for null.
// Stops counting at limit so that an unterminated list cannot run away.
size_t variant_list_bytes(const char* variants, size_t limit);

struct ShaderCacheView {
    const char* vertex_code = nullptr;
    uint32_t vertex_bytes = 0;
    const char* fragment_code = nullptr;
    uint32_t fragment_bytes = 0;
};

enum class ShaderCacheError {
    none,
    bad_magic,
    truncated,     // the lengths promise more bytes than the file holds
    name_too_long, // a source name of 260 bytes or more
    unterminated,  // the last name of the block has no terminator
};

// Checks the header against the real size, walks the source-name block
// (calling on_source for each name, when given) and points into the code.
ShaderCacheError parse_shader_cache(const uint8_t* bytes, size_t size, ShaderCacheView& out,
                                    void (*on_source)(const char* name, void* user) = nullptr,
                                    void* user = nullptr);
