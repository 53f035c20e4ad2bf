// Feeds arbitrary bytes to the shader cache reader and touches everything it
// points at.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "game/render/shaderCacheFile.h"

static void count_source(const char* name, void* user)
{
    *static_cast<size_t*>(user) += strlen(name);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ShaderCacheView view;
    size_t names = 0;
    if (parse_shader_cache(data, size, view, count_source, &names) != ShaderCacheError::none)
        return 0;
    unsigned sum = 0;
    for (uint32_t i = 0; i < view.vertex_bytes; ++i)
        sum += uint8_t(view.vertex_code[i]);
    for (uint32_t i = 0; i < view.fragment_bytes; ++i)
        sum += uint8_t(view.fragment_code[i]);
    // The name rule on a prefix of the input as file name and variant list.
    char name[300];
    char variants[64] = {};
    memcpy(variants, data, size < sizeof variants - 2 ? size : sizeof variants - 2);
    shader_cache_file_name(name, sizeof name, "x.sh", variants);
    return int(sum + names) == -1;
}
