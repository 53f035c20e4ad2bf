// The shader table: shaders loaded from the precompiled cache beside the
// program (the program never sees a shader source file), and constants.
#include <cstring>

#include "framework/log.h"
#include "framework/memory.h"
#include "framework/paths.h"
#include "framework/streams.h"
#include "game/render/device.h"
#include "game/render/shaders.h"
#include "platform/gl/gpu.h"

static Shader shaders[MAX_SHADERS];

// Returns both stage handles to the GPU layer, nulls them and empties the recorded source names,
// which leaves the slot free for create_shader. It is also used on a half-loaded slot after a
// failed load.
static void release_slot(Shader* s)
{
    gpu_shader_release(s->vertex_shader);
    gpu_shader_release(s->pixel_shader);
    s->vertex_shader = nullptr;
    s->pixel_shader = nullptr;
    s->sources.release();
}

// Callback handed to parse_shader_cache with the slot as user data; each name it reports is
// appended to that slot's sources list.
static void record_source(const char* name, void* user)
{
    static_cast<Shader*>(user)->sources.push(FixedString<SHADER_NAME_CHARS>(name));
}

// Reads the whole cache file; the lengths in its header are checked against
// the bytes it really has. Stream errors are thrown.
static uint8_t* read_cache_file(const char* path, size_t& size)
{
    FileInputStream in(path, "rb");
    uint32_t magic = 0;
    in.read_exact(&magic, 4);
    // The size is found by seeking to the end and then rewinding, so the full read below starts at
    // byte 0 and includes the four bytes already read.
    in.seek_from_end(0);
    const int32_t n = in.tell();
    in.seek(0);
    // Four bytes is the least a file can have, and this is checked before any allocation.
    if (n < 4)
        throw StreamIOException("file too short", n);
    size = size_t(n);
    uint8_t* bytes = static_cast<uint8_t*>(mem_alloc(size));
    if (!bytes)
        throw StreamIOException("out of memory", -1);
    try {
        in.read_exact(bytes, n);
    } catch (...) {
        mem_free(bytes);
        throw;
    }
    return bytes;
}

static bool load_from_cache(Shader* s)
{
    // The source names are cleared first, so a load into a reused slot does not append to an
    // earlier list.
    s->sources.clear();
    char name[SHADER_NAME_CHARS];
    // The cache file name is built from the shader's file name and its variant bytes; if it cannot
    // be built there is no cache to read.
    if (!shader_cache_file_name(name, sizeof name, s->file_name.c_str(), s->variants))
        return false;
    char path[MAX_PATH_CHARS];
    resolve_path(path, name);

    uint8_t* bytes = nullptr;
    size_t size = 0;
    try {
        bytes = read_cache_file(path, size);
    } catch (const StreamIOException& e) {
        log_print("shader cache '%s': %s", path, e.what());
        return false;
    }

    ShaderCacheView view;
    // The view points into bytes, so the buffer stays alive until both stages are created and is
    // freed on every exit after this point.
    const ShaderCacheError err = parse_shader_cache(bytes, size, view, record_source, s);
    if (err == ShaderCacheError::name_too_long) {
        mem_free(bytes);
        const size_t l = SHADER_NAME_CHARS, BS = SHADER_NAME_CHARS;
        ASSERT(l<BS);
    }
    if (err != ShaderCacheError::none) {
        log_print("shader cache '%s' is damaged", path);
        mem_free(bytes);
        return false;
    }

    // One log buffer serves both stages; it is only read right after the stage that failed.
    char compile_log[1024];
    s->vertex_shader = gpu_shader_create(GPU_STAGE_VERTEX, view.vertex_code, view.vertex_bytes,
                                         compile_log, sizeof compile_log);
    if (!s->vertex_shader) {
        log_print("vertex stage of '%s': %s", path, compile_log);
        mem_free(bytes);
        return false;
    }
    s->pixel_shader = gpu_shader_create(GPU_STAGE_FRAGMENT, view.fragment_code,
                                        view.fragment_bytes, compile_log, sizeof compile_log);
    // If the fragment stage fails, the vertex handle stays in the slot; create_shader's
    // release_slot frees it.
    if (!s->pixel_shader) {
        log_print("fragment stage of '%s': %s", path, compile_log);
        mem_free(bytes);
        return false;
    }
    log_print("loaded shader '%s' from cache", s->file_name.c_str());
    mem_free(bytes);
    return true;
}

Shader* create_shader(const char* file_name, const char* variants)
{
    // The first slot with no vertex shader is taken; having MAX_SHADERS live shaders is fatal.
    Shader* s = shaders;
    while (s < shaders + MAX_SHADERS && s->vertex_shader)
        ++s;
    if (s == shaders + MAX_SHADERS)
        fatal_error("reached maximum shader count!");

    s->file_name = file_name;
    const size_t BS = SHADER_VARIANT_BYTES;
    const size_t l = variant_list_bytes(variants, BS);
    ASSERT(l<BS);
    // The variant bytes are zero-filled first, so bytes past the copied length are zero whatever
    // the slot held before, and null variants leave them all zero.
    memset(s->variants, 0, sizeof s->variants);
    if (variants)
        memcpy(s->variants, variants, l);

    // Any load failure is fatal; the slot is released first so that it holds no stage handle.
    if (!load_from_cache(s)) {
        release_slot(s);
        fatal_error("can't create shader from cache for '%s'", file_name ? file_name : "");
    }
    return s;
}

void release_shader(Shader* s)
{
    if (!s)
        return;
    release_slot(s);
}

void set_shader(Shader* s)
{
    // A null shader unbinds both stages.
    gpu_set_shaders(s ? s->vertex_shader : nullptr, s ? s->pixel_shader : nullptr);
}

void set_vs_constants(int32_t first_register, const float* data, int32_t count)
{
    gpu_set_constants(GPU_STAGE_VERTEX, first_register, data, count);
}

void set_ps_constants(int32_t first_register, const float* data, int32_t count)
{
    gpu_set_constants(GPU_STAGE_FRAGMENT, first_register, data, count);
}

void release_all_shaders()
{
    // Every slot is passed to release_slot, whether in use or not.
    for (Shader& s : shaders)
        release_slot(&s);
}
