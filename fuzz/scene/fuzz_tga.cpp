// Feeds arbitrary bytes to the TGA reader through an in-memory input stream
// and touches every pixel of an accepted image.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "game/scene/tgaImage.h"

namespace {

// An input stream over a byte range, failing like the file stream does.
class MemoryInputStream final : public InputStream {
public:
    MemoryInputStream(const uint8_t* d, size_t n) : data(d), size(int32_t(n)) {}
    int32_t read(void* buffer, int32_t n) override
    {
        if (n <= 0)
            return 0;
        const int32_t got = n < size - at ? n : size - at;
        memcpy(buffer, data + at, size_t(got));
        at += got;
        return got;
    }
    void read_exact(void* buffer, int32_t n) override
    {
        if (read(buffer, n) != n)
            throw Exception("unexpected end of file", at);
    }
    int32_t tell() override { return at; }
    void seek(int32_t p) override { place(p); }
    void seek_relative(int32_t o) override { place(at + o); }
    void seek_from_end(int32_t o) override { place(size + o); }

private:
    void place(int32_t p)
    {
        if (p < 0 || p > size)
            throw Exception("seek failed", at);
        at = p;
    }
    const uint8_t* data;
    int32_t size;
    int32_t at = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 24)
        return 0;
    MemoryInputStream in(data, size);
    int32_t width = 0, height = 0;
    dynArray<uint32_t> pixels;
    try {
        read_tga(in, width, height, pixels);
    } catch (const StreamIOException&) {
        if (pixels.size() != 0)
            __builtin_trap(); // a refused file leaves no pixels
        return 0;
    }
    if (width <= 0 || height <= 0 || int64_t(width) * height != pixels.size() ||
        size_t(18) + size_t(pixels.size()) * 4 > size)
        __builtin_trap();
    uint32_t sum = 0;
    for (uint32_t p : pixels)
        sum += p;
    return sum == 0xFFFFFFFFu && width == 7;
}
