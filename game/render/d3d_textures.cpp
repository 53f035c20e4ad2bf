// The texture table, locking, binding, samplers, transfers to and from
// render targets, the reset steps and the DDS loader.
#include <cstring>

#include "framework/log.h"
#include "framework/memory.h"
#include "framework/paths.h"
#include "framework/streams.h"
#include "game/render/dds.h"
#include "game/render/device.h"
#include "game/render/textures.h"
#include "platform/gl/gpu.h"

// A slot is in use while occupied is set; after a device reset a default-pool slot stays occupied
// with a null texture handle until it is recreated.
static Texture textures[MAX_TEXTURES];

// The one system-memory image of a transfer in progress.
static struct {
    uint8_t* bits = nullptr;
    int32_t pitch = 0;
} staging;

// ------------------------------------------------------------ creation

static void device_size(const Texture* t, int32_t& w, int32_t& h)
{
    // Zero width and height mark a screen-sized texture whose size is read from the backbuffer
    // each time it is created. With a 1280x720 backbuffer, create_screen_texture gets 1280x720,
    // and recreate_pool_textures follows a new backbuffer size.
    const bool screen_sized = t->width == 0 && t->height == 0;
    w = screen_sized ? backbuffer_width : t->width;
    h = screen_sized ? backbuffer_height : t->height;
}

static GpuTexture* create_device_texture(const Texture* t)
{
    int32_t w, h;
    device_size(t, w, h);
    return gpu_texture_create(t->format, w, h, t->levels, (t->usage & USAGE_RENDER_TARGET) != 0);
}

Texture* create_texture(int32_t width, int32_t height, int32_t levels, uint32_t usage,
                        uint32_t format, int32_t pool)
{
    // The first free slot is taken; a full table is logged and gives null rather than a fatal
    // error.
    Texture* t = textures;
    while (t < textures + MAX_TEXTURES && t->occupied)
        ++t;
    if (t == textures + MAX_TEXTURES) {
        log_print("reached MAX_TEXTURES");
        return nullptr;
    }
    *t = Texture{};
    t->width = width;
    t->height = height;
    t->levels = levels;
    t->usage = usage;
    t->format = format;
    t->pool = pool;
    t->texture = create_device_texture(t);
    if (!t->texture) {
        log_print("error creating texture (code 0x%08X)", gpu_last_error());
        *t = Texture{};
        return nullptr;
    }
    t->occupied = true;
    return t;
}

Texture* create_managed_texture(int32_t width, int32_t height)
{
    return create_texture(width, height, 1, 0, FORMAT_A8R8G8B8, POOL_MANAGED);
}

// Kinds 1 to 8 are the render-target formats; any other kind gives 0, which create_render_texture
// passes on to create_texture unchanged.
uint32_t render_texture_format(int32_t kind)
{
    switch (kind) {
    case 1: return FORMAT_A8R8G8B8;
    case 2: return FORMAT_G16R16;
    case 3: return FORMAT_R16F;
    case 4: return FORMAT_G16R16F;
    case 5: return FORMAT_A16B16G16R16F;
    case 6: return FORMAT_R32F;
    case 7: return FORMAT_G32R32F;
    case 8: return FORMAT_A32B32G32R32F;
    default: return 0;
    }
}

Texture* create_render_texture(int32_t width, int32_t height, int32_t kind)
{
    return create_texture(width, height, 1, USAGE_RENDER_TARGET, render_texture_format(kind),
                          POOL_DEFAULT);
}

Texture* create_screen_texture()
{
    return create_texture(0, 0, 1, USAGE_RENDER_TARGET, FORMAT_A8R8G8B8, POOL_DEFAULT);
}

// Frees the CPU copy of a lock without writing it back.
static void drop_lock(Texture* t)
{
    if (t->lock_bits)
        mem_free(t->lock_bits);
    t->lock_bits = nullptr;
}

void release_texture(Texture* t)
{
    if (!t)
        return;
    drop_lock(t);
    gpu_texture_release(t->texture);
    *t = Texture{};
}

void texture_size(const Texture* t, int32_t& width, int32_t& height)
{
    // The zeros are set first so that a null or released texture reports 0x0. The size comes from
    // the device texture, so a screen-sized texture reports the backbuffer size, not its stored
    // zeros.
    width = height = 0;
    if (!t || !t->texture)
        return;
    uint32_t format;
    int32_t levels;
    gpu_texture_info(t->texture, format, width, height, levels);
}

// ------------------------------------------------------------ use

uint8_t* lock_texture(Texture* t, int32_t& pitch, bool discard)
{
    // Locking is done in memory: a buffer the size of level 0 is allocated, filled from the GPU
    // unless discard is set, and written back by unlock_texture. A second lock while one is held
    // fails with an invalid-operation code.
    pitch = 0;
    if (!t || !t->texture)
        return nullptr;
    if (t->lock_bits) {
        log_print("error locking texture (code 0x%08X)", GPU_ERROR_INVALID_OPERATION);
        return nullptr;
    }
    int32_t w, h;
    gpu_texture_level_size(t->texture, 0, w, h);
    const size_t bytes = gpu_level_bytes(t->format, w, h);
    const int32_t row = int32_t(gpu_row_pitch(t->format, w));
    // A zero level size is treated like a failed allocation and reported as an invalid value.
    uint8_t* bits = bytes ? static_cast<uint8_t*>(mem_calloc(1, bytes)) : nullptr;
    if (!bits) {
        log_print("error locking texture (code 0x%08X)", GPU_ERROR_INVALID_VALUE);
        return nullptr;
    }
    // Without discard the previous contents are there to be read or kept.
    if (!discard && !gpu_texture_read(t->texture, 0, bits, row)) {
        log_print("error locking texture (code 0x%08X)", gpu_last_error());
        mem_free(bits);
        return nullptr;
    }
    t->lock_bits = bits;
    // The pitch is kept so that unlock writes with the same row layout the caller filled.
    t->lock_pitch = row;
    pitch = row;
    return bits;
}

void unlock_texture(Texture* t)
{
    if (!t || !t->lock_bits)
        return;
    // The copy is written back only while a device texture exists; it is freed either way.
    if (t->texture)
        gpu_texture_write(t->texture, 0, t->lock_bits, t->lock_pitch);
    drop_lock(t);
}

void bind_texture(int32_t stage, Texture* t) { gpu_bind_texture(stage, t ? t->texture : nullptr); }

void set_texture_filter(int32_t sampler, bool linear) { gpu_sampler_filter(sampler, linear); }

static GpuAddress address_mode(int32_t mode)
{
    // Mode 0 wraps, 2 uses the border, and any other value clamps.
    switch (mode) {
    case 0: return GPU_ADDRESS_WRAP;
    case 2: return GPU_ADDRESS_BORDER;
    default: return GPU_ADDRESS_CLAMP;
    }
}

void set_texture_address(int32_t sampler, int32_t u, int32_t v, int32_t w)
{
    // A negative v copies u and a negative w copies v, so (0, -1, -1) wraps on all three axes.
    if (v < 0)
        v = u;
    if (w < 0)
        w = v;
    gpu_sampler_address(sampler, address_mode(u), address_mode(v), address_mode(w));
}

// ------------------------------------------------------------ transfers

static uint8_t* begin_transfer(Texture* t, int32_t& pitch)
{
    pitch = 0;
    // Fails while another transfer's staging buffer is still held, which keeps transfers one at a
    // time.
    if (!t || !t->texture || staging.bits)
        return nullptr;
    int32_t w, h;
    gpu_texture_level_size(t->texture, 0, w, h);
    const size_t bytes = gpu_level_bytes(t->format, w, h);
    if (!bytes)
        return nullptr;
    staging.bits = static_cast<uint8_t*>(mem_calloc(1, bytes));
    if (!staging.bits)
        return nullptr;
    staging.pitch = int32_t(gpu_row_pitch(t->format, w));
    pitch = staging.pitch;
    return staging.bits;
}

static void end_transfer()
{
    if (staging.bits)
        mem_free(staging.bits);
    staging.bits = nullptr;
    staging.pitch = 0;
}

uint8_t* begin_texture_upload(Texture* t, int32_t& pitch) { return begin_transfer(t, pitch); }

bool end_texture_upload(Texture* t)
{
    if (!t || !t->texture || !staging.bits)
        return false;
    // Level 0 is written from staging, and staging is freed even on failure so that the next
    // transfer can begin.
    const bool ok = gpu_texture_write(t->texture, 0, staging.bits, staging.pitch);
    if (!ok)
        log_print("UpdateSurface failed, code 0x%08X", gpu_last_error());
    end_transfer();
    return ok;
}

uint8_t* begin_texture_readback(Texture* t, int32_t& pitch)
{
    uint8_t* bits = begin_transfer(t, pitch);
    if (!bits)
        return nullptr;
    // A failed read frees staging at once, so a later transfer is not blocked.
    if (!gpu_texture_read(t->texture, 0, bits, pitch)) {
        end_transfer();
        pitch = 0;
        return nullptr;
    }
    return bits;
}

bool end_texture_readback(Texture* t)
{
    if (!t || !staging.bits)
        return false;
    // Ending a readback only frees staging; nothing goes back to the GPU.
    end_transfer();
    return true;
}

// ------------------------------------------------------------ reset and close

void release_pool_textures()
{
    // Every stage is unbound first, so no stage still names a texture released below.
    for (int32_t stage = 0; stage < GPU_TEXTURE_STAGES; ++stage)
        gpu_bind_texture(stage, nullptr);
    for (Texture& t : textures) {
        // Only default-pool textures are released; managed ones keep their handles. Any open lock
        // copy is dropped without being written back.
        if (t.occupied && t.pool == POOL_DEFAULT) {
            drop_lock(&t);
            gpu_texture_release(t.texture);
            t.texture = nullptr; // the slot stays occupied: its handle is held
        }
    }
}

void recreate_pool_textures()
{
    for (Texture& t : textures) {
        if (!t.occupied || t.pool != POOL_DEFAULT)
            continue;
        // Recreated from the stored size, levels, usage and format; no pixel data is written here.
        // On failure the slot stays occupied with a null handle.
        t.texture = create_device_texture(&t);
        if (!t.texture)
            log_print("error recreating texture (code 0x%08X)", gpu_last_error());
    }
}

void release_all_textures()
{
    // An open transfer is freed first, then every slot is released and reset.
    end_transfer();
    for (Texture& t : textures)
        release_texture(&t);
}

// ------------------------------------------------------------ DDS files

Texture* load_dds_texture(const char* file_name)
{
    char path[MAX_PATH_CHARS];
    resolve_path(path, file_name);

    uint8_t* bytes = nullptr;
    size_t size = 0;
    try {
        FileInputStream in(path, "rb");
        in.seek_from_end(0);
        const int32_t n = in.tell();
        in.seek(0);
        if (n < 0)
            throw StreamIOException("bad file size", n);
        size = size_t(n);
        // At least one byte is allocated, so an empty file still gives the parser a buffer to
        // reject; any read error is fatal.
        bytes = static_cast<uint8_t*>(mem_alloc(size ? size : 1));
        if (!bytes)
            throw StreamIOException("out of memory", -1);
        if (size)
            in.read_exact(bytes, int32_t(size));
    } catch (const StreamIOException&) {
        mem_free(bytes);
        fatal_error("Error loading file '%s'", path);
    }

    DdsImage image;
    // A file shorter than the levels its header announces is not loadable.
    if (!dds_parse_header(bytes, size, image) || !dds_levels_fit(image, size)) {
        mem_free(bytes);
        fatal_error("Texture '%s' is not a DDS", path);
    }
    Texture* t = nullptr;
    // The 32-bit sizes from the header must fit create_texture's int32 parameters, and at most 32
    // levels are taken.
    if (image.width <= 0x7FFFFFFF && image.height <= 0x7FFFFFFF && image.mip_count <= 32)
        t = create_texture(int32_t(image.width), int32_t(image.height), int32_t(image.mip_count),
                           0, image.format, POOL_MANAGED);
    if (!t) {
        mem_free(bytes);
        fatal_error("Error creating texture from '%s'", path);
    }

    const bool compressed = gpu_format_compressed(image.format);
    const uint8_t* src = image.pixels;
    // Each level's byte size is taken from the current dimensions, src moves past it, and both
    // dimensions halve down to 1; a 5x3 image walks 5x3, 2x1, 1x1.
    int32_t w = int32_t(image.width), h = int32_t(image.height);
    for (int32_t level = 0; level < int32_t(image.mip_count); ++level) {
        const size_t level_bytes = gpu_level_bytes(image.format, w, h);
        size_t copied = level_bytes;
        bool ok;
        if (compressed && level == 0 && image.level0_size < level_bytes) {
            // The header states a smaller level 0 than its size needs: the
            // stated bytes are copied, the rest of the level stays zero.
            copied = image.level0_size;
            uint8_t* full = static_cast<uint8_t*>(mem_calloc(1, level_bytes));
            ok = full != nullptr;
            if (ok) {
                memcpy(full, src, copied);
                ok = gpu_texture_write(t->texture, level, full,
                                       int32_t(gpu_row_pitch(image.format, w)));
                mem_free(full);
            }
        } else {
            if (compressed && level == 0)
                copied = image.level0_size; // the source advances by the stated size
            ok = gpu_texture_write(t->texture, level, src, int32_t(gpu_row_pitch(image.format, w)));
        }
        if (!ok) {
            const uint32_t code = gpu_last_error();
            mem_free(bytes);
            fatal_error("error loading texture '%s' (code 0x%08X)", path, code);
        }
        // src only ever advances by a level's own size, which dds_levels_fit has already checked
        // against the file.
        src += copied;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    log_print("loaded DDS texture '%s'", path);
    mem_free(bytes);
    return t;
}
