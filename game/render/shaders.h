// Shaders from the precompiled cache beside the program, shader constants,
// and vertex declarations. Shaders and declarations live in fixed tables and
// survive a device reset untouched.
#pragma once
#include <cstdint>

#include "framework/dynArray.h"
#include "framework/text.h"
#include "game/render/shaderCacheFile.h"

struct GpuShader;
struct GpuVertexLayout;

constexpr int32_t MAX_SHADERS = 64;
constexpr int32_t MAX_VERTEX_DECLARATIONS = 64;
constexpr int32_t MAX_VDECL_LEN = 32; // elements including the end record

struct Shader {
    GpuShader* vertex_shader;   // null: the slot is free
    GpuShader* pixel_shader;
    FixedString<SHADER_NAME_CHARS> file_name;
    char variants[SHADER_VARIANT_BYTES]; // NUL-terminated names, then an empty one
    dynArray<FixedString<SHADER_NAME_CHARS>> sources; // recorded in the cache file
};

// The file name (such as "land.sh") and variant list (null, or names each
// NUL-terminated and closed by an empty name) select one cache file. Never
// returns null: every failure is fatal.
Shader* create_shader(const char* file_name, const char* variants);
void release_shader(Shader* shader);
void set_shader(Shader* shader);
void set_vs_constants(int32_t first_register, const float* data, int32_t count);
void set_ps_constants(int32_t first_register, const float* data, int32_t count);
void release_all_shaders();

// One 6-byte record of a vertex declaration; a stream of 255 ends the list.
struct VertexElement {
    uint16_t offset;
    uint8_t stream;
    uint8_t type;  // 1-4 float1-4, 5 colour (B, G, R, A bytes), 6 short2, 7 short4
    uint8_t usage; // 0 position, 1 normal, 2 colour, 3 texture coordinate, other tangent
    uint8_t usage_index;
};
static_assert(sizeof(VertexElement) == 6);
constexpr VertexElement VERTEX_ELEMENT_END = {0, 255, 0, 0, 0};

using VertexDeclaration = GpuVertexLayout;
VertexDeclaration* create_vertex_declaration(const VertexElement* elements);
void set_vertex_declaration(VertexDeclaration* declaration);
void release_all_vertex_declarations();
