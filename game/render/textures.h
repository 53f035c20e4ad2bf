// Textures: one fixed table whose slots are the handles, so a handle stays
// valid through a device reset although the object behind it is re-created.
// Managed textures keep their contents through a reset; default-pool ones
// (render targets) are re-created with undefined contents, screen-sized ones
// at the new back-buffer size. Also sampler filtering and addressing, whole
// image transfers to and from render targets, and the DDS loader.
#pragma once
#include <cstdint>

#include "platform/gl/formats.h"

struct Texture;
struct GpuTexture;

constexpr int32_t MAX_TEXTURES = 1000;

// Device format codes: the backend's own numbers (platform/gl/formats.h).
constexpr uint32_t FORMAT_A8R8G8B8 = GPU_FORMAT_A8R8G8B8;
constexpr uint32_t FORMAT_X8R8G8B8 = GPU_FORMAT_X8R8G8B8;
constexpr uint32_t FORMAT_G16R16 = GPU_FORMAT_G16R16;
constexpr uint32_t FORMAT_R16F = GPU_FORMAT_R16F;
constexpr uint32_t FORMAT_G16R16F = GPU_FORMAT_G16R16F;
constexpr uint32_t FORMAT_A16B16G16R16F = GPU_FORMAT_A16B16G16R16F;
constexpr uint32_t FORMAT_R32F = GPU_FORMAT_R32F;
constexpr uint32_t FORMAT_G32R32F = GPU_FORMAT_G32R32F;
constexpr uint32_t FORMAT_A32B32G32R32F = GPU_FORMAT_A32B32G32R32F;
constexpr uint32_t FORMAT_DXT1 = GPU_FORMAT_DXT1;
constexpr uint32_t FORMAT_DXT3 = GPU_FORMAT_DXT3;
constexpr uint32_t FORMAT_DXT5 = GPU_FORMAT_DXT5;

constexpr uint32_t USAGE_RENDER_TARGET = 1;
constexpr int32_t POOL_DEFAULT = 0; // lost on reset, re-created
constexpr int32_t POOL_MANAGED = 1; // survives a reset

// A table slot. Free when not occupied. An occupied slot whose texture is
// null lost its object in a reset that could not re-create it: it locks to
// null and binds as nothing until it is released.
struct Texture {
    GpuTexture* texture;
    int32_t width;   // as requested; 0 x 0 means screen-sized
    int32_t height;
    int32_t levels;  // 0: full chain
    uint32_t usage;
    uint32_t format;
    int32_t pool;
    bool occupied;
    uint8_t* lock_bits; // CPU image of level 0 while locked
    int32_t lock_pitch;
};

// ------------------------------------------------------------ creation

Texture* create_texture(int32_t width, int32_t height, int32_t levels, uint32_t usage,
                        uint32_t format, int32_t pool);
// 1 level, A8R8G8B8, managed: images the CPU writes.
Texture* create_managed_texture(int32_t width, int32_t height);
// 1 level, render target, default pool. kind: 1 A8R8G8B8, 2 G16R16, 3 R16F,
// 4 G16R16F, 5 A16B16G16R16F, 6 R32F, 7 G32R32F, 8 A32B32G32R32F; any other
// kind has no format and fails.
Texture* create_render_texture(int32_t width, int32_t height, int32_t kind);
uint32_t render_texture_format(int32_t kind);
// Back-buffer sized A8R8G8B8 render target that follows every resize.
Texture* create_screen_texture();
// Loads a DDS file (relative names beside the program) into a managed
// texture. Every failure is fatal.
Texture* load_dds_texture(const char* file_name);
void release_texture(Texture* texture);

// The size the texture's level 0 has now (screen-sized ones follow the back
// buffer); 0 x 0 for a slot without a texture.
void texture_size(const Texture* texture, int32_t& width, int32_t& height);

// ------------------------------------------------------------ use

// Level 0 for writing (and reading, unless discard). Null on failure.
uint8_t* lock_texture(Texture* texture, int32_t& pitch, bool discard);
void unlock_texture(Texture* texture);
void bind_texture(int32_t stage, Texture* texture);
void set_texture_filter(int32_t sampler, bool linear);
// Address modes 0 wrap, 1 clamp, 2 border (transparent black), other clamp;
// a negative v takes u's mode, a negative w v's.
void set_texture_address(int32_t sampler, int32_t u, int32_t v, int32_t w);

// ------------------------------------------------------------ transfers (level 0)

// A system-memory image of the texture's level 0 to fill; one transfer at a
// time. Null when it cannot begin.
uint8_t* begin_texture_upload(Texture* texture, int32_t& pitch);
bool end_texture_upload(Texture* texture);
uint8_t* begin_texture_readback(Texture* texture, int32_t& pitch);
bool end_texture_readback(Texture* texture);

// ------------------------------------------------------------ device-layer use

void release_pool_textures();
void recreate_pool_textures();
void release_all_textures();
