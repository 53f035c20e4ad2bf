// DDS file headers: which 2D layouts the texture loader accepts, where the
// pixel data starts and how many bytes each mip level holds. Pure functions
// over bytes in memory; no device, no files.
#pragma once
#include <cstddef>
#include <cstdint>

// Device format codes of the layouts a DDS file may carry. Block-compressed
// formats are their four-character codes.
constexpr uint32_t dds_fourcc(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

struct DdsImage {
    const uint8_t* pixels = nullptr; // first byte after the 128-byte header
    uint32_t level0_size = 0;        // bytes of level 0 as the header states it
    uint32_t format = 0;             // A8R8G8B8 (21), X8R8G8B8 (22) or a DXTn code
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t mip_count = 0;          // at least 1
};

// Parses the magic and the header. False for anything but a plain 2D texture
// in DXT1, DXT3, DXT5, A8R8G8B8 or X8R8G8B8 (cube maps, volumes, other bit
// counts, masks or codes are refused). Reads nothing past size.
bool dds_parse_header(const uint8_t* bytes, size_t size, DdsImage& out);

// Bytes of one mip level of w x h pixels in the given format (0 for a format
// the parser does not return).
uint64_t dds_level_bytes(uint32_t format, uint32_t w, uint32_t h);

// True when the bytes after the header hold every level the header announces
// (levels halve, not below 1). A file that is shorter must not be loaded.
bool dds_levels_fit(const DdsImage& image, size_t file_size);
