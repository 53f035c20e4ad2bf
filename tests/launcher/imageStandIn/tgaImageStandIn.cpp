// Minimal uncompressed 32-bit TGA reading for the stand-in image library.
#include <cstdio>

#include "framework/paths.h"
#include "game/scene/tgaImage.h"

// Accepts only an uncompressed true-colour header (type 2, 32 bits per pixel, no ID field or
// colour map), then reads width × height four-byte pixels that follow it, in file order; on any
// failure pixels is released and false returned.
bool load_tga(const char* name, int32_t& width, int32_t& height, dynArray<uint32_t>& pixels)
{
    char path[MAX_PATH_CHARS];
    resolve_path(path, name);
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    unsigned char header[18];
    bool ok = fread(header, 1, 18, f) == 18 && header[0] == 0 && header[1] == 0 &&
              header[2] == 2 && header[16] == 32;
    // Little-endian 16-bit fields at bytes 12 to 15, so bytes 0x80, 0x02 give 640.
    width = header[12] | header[13] << 8;
    height = header[14] | header[15] << 8;
    ok = ok && width > 0 && height > 0;
    if (ok) {
        pixels.clear();
        pixels.insert(0, width * height);
        ok = fread(pixels.begin(), 4, size_t(width * height), f) == size_t(width * height);
    }
    fclose(f);
    if (!ok)
        pixels.release();
    return ok;
}
