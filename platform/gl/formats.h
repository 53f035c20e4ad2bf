// Texture format codes: the numbers the device's texture table records and
// DDS files carry. Block-compressed formats are their four-character codes.
// The one definition of these numbers for the backend and the layers above.
#pragma once
#include <cstdint>

enum GpuFormat : uint32_t {
    GPU_FORMAT_NONE = 0,
    GPU_FORMAT_A8R8G8B8 = 21,
    GPU_FORMAT_X8R8G8B8 = 22,
    GPU_FORMAT_G16R16 = 34,
    GPU_FORMAT_D24S8 = 75,
    GPU_FORMAT_R16F = 111,
    GPU_FORMAT_G16R16F = 112,
    GPU_FORMAT_A16B16G16R16F = 113,
    GPU_FORMAT_R32F = 114,
    GPU_FORMAT_G32R32F = 115,
    GPU_FORMAT_A32B32G32R32F = 116,
    GPU_FORMAT_DXT1 = 0x31545844, // "DXT1"
    GPU_FORMAT_DXT3 = 0x33545844, // "DXT3"
    GPU_FORMAT_DXT5 = 0x35545844, // "DXT5"
};

