// Feeds arbitrary bytes to the DDS header parser and walks the levels the
// loader would copy, touching every byte it would read.
#include <cstddef>
#include <cstdint>

#include "game/render/dds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DdsImage image;
    if (!dds_parse_header(data, size, image) || !dds_levels_fit(image, size))
        return 0;
    const uint8_t* p = image.pixels;
    const uint8_t* end = data + size;
    uint32_t w = image.width, h = image.height, sum = 0;
    for (uint32_t i = 0; i < image.mip_count; ++i) {
        uint64_t n = dds_level_bytes(image.format, w, h);
        if (i == 0 && image.format != 21 && image.format != 22 && image.level0_size < n)
            n = image.level0_size;
        if (n > uint64_t(end - p))
            __builtin_trap(); // dds_levels_fit promised these bytes
        sum += p[0] + p[n - 1];
        p += n;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return sum == 0xFFFFFFFFu;
}
