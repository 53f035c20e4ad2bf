// Uncompressed 32-bit TGA reader over the framework's input streams.
#include "game/scene/tgaImage.h"

#include "framework/paths.h"

namespace {

uint16_t read_u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

[[noreturn]] void refuse(InputStream& in, const char* message)
{
    int32_t at = -1;
    try {
        at = in.tell();
    } catch (const StreamIOException&) {
    }
    throw InputStream::Exception(message, at);
}

// Bytes from the current position to the end of the stream; the position is
// kept.
int64_t bytes_left(InputStream& in)
{
    int32_t here = in.tell();
    in.seek_from_end(0);
    int32_t end = in.tell();
    in.seek(here);
    return int64_t(end) - here;
}

} // namespace

void read_tga(InputStream& in, int32_t& width, int32_t& height, dynArray<uint32_t>& pixels)
{
    pixels.clear();
    uint8_t header[TGA_HEADER_SIZE];
    in.read_exact(header, TGA_HEADER_SIZE);

    // Pixel data must follow the header directly: no image-ID field to skip,
    // no colour map, true-colour without compression, four bytes a pixel.
    if (header[0] != 0 || header[1] != 0 || header[2] != 2 || header[16] != 32)
        refuse(in, "unsupported TGA format");
    int32_t w = read_u16(header + 12), h = read_u16(header + 14);
    if (w == 0 || h == 0)
        refuse(in, "zero-sized TGA image");
    int64_t bytes = int64_t(w) * h * 4;
    if (bytes > bytes_left(in))
        refuse(in, "TGA pixel data is shorter than its header promises");

    // bytes fits the stream's 32-bit positions, so w * h fits an int.
    pixels.insert(0, w * h);
    try {
        in.read_exact(pixels.begin(), int32_t(bytes));
    } catch (...) {
        pixels.release();
        throw;
    }
    // Bytes are blue, green, red, alpha: little-endian 0xAARRGGBB words.
    for (uint32_t& p : pixels) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&p);
        p = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    width = w;
    height = h;
}

bool load_tga(const char* name, int32_t& width, int32_t& height, dynArray<uint32_t>& pixels)
{
    char path[MAX_PATH_CHARS];
    resolve_path(path, name);
    FileInputStream in;
    if (!in.open(path, "rb"))
        return false;
    try {
        read_tga(in, width, height, pixels);
    } catch (const StreamIOException&) {
        pixels.release();
        return false;
    }
    return true;
}
