// DDS header parsing and level sizes.
#include "game/render/dds.h"

#include <cstring>

namespace {

constexpr uint32_t DDS_MAGIC = 0x20534444; // "DDS "
constexpr uint32_t DDS_HEADER_BYTES = 124;

// Caps, height, width and pixel-format flags must all be set in a header.
constexpr uint32_t DDSD_CAPS_HEIGHT_WIDTH_PIXELFORMAT = 0x1007;
constexpr uint32_t DDSD_PITCH = 0x8;
constexpr uint32_t DDSD_LINEARSIZE = 0x80000;
constexpr uint32_t DDSCAPS_TEXTURE = 0x1000;
constexpr uint32_t DDSCAPS_MIPMAP = 0x400000;
constexpr uint32_t DDPF_ALPHAPIXELS = 0x1;
constexpr uint32_t DDPF_FOURCC = 0x4;
constexpr uint32_t DDPF_RGB = 0x40;

constexpr uint32_t FORMAT_A8R8G8B8 = 21;
constexpr uint32_t FORMAT_X8R8G8B8 = 22;

// Reads little-endian whatever the host's byte order.
uint32_t read_le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The header's 31 words, in file order.
struct Header {
    uint32_t size, flags, height, width, pitch_or_linear_size, depth, mip_map_count;
    uint32_t reserved1[11];
    uint32_t pf_size, pf_flags, pf_fourcc, pf_rgb_bit_count;
    uint32_t pf_r_mask, pf_g_mask, pf_b_mask, pf_a_mask;
    uint32_t caps, caps2, caps3, caps4, reserved2;
};
// With no padding, the 31 decoded words copy onto the fields in file order.
static_assert(sizeof(Header) == 31 * 4);

uint32_t blocks(uint32_t n)
{
    // (n + 3) / 4 without the overflow of n + 3 near 2^32
    const uint32_t b = n / 4 + (n % 4 != 0);
    // Zero still counts as one block, so blocks(0) is 1 and blocks(5) is 2.
    return b ? b : 1;
}

bool is_dxt(uint32_t format)
{
    return format == dds_fourcc('D', 'X', 'T', '1') || format == dds_fourcc('D', 'X', 'T', '3') ||
           format == dds_fourcc('D', 'X', 'T', '5');
}

} // namespace

uint64_t dds_level_bytes(uint32_t format, uint32_t w, uint32_t h)
{
    // DXT1 takes 8 bytes per 4x4 block and DXT3 or DXT5 take 16, so a 5x5 DXT1 level is 2*2*8 = 32
    // bytes. The two 32-bit formats take 4 bytes per pixel, and any other format gives 0.
    if (format == dds_fourcc('D', 'X', 'T', '1'))
        return uint64_t(blocks(w)) * blocks(h) * 8;
    if (is_dxt(format))
        return uint64_t(blocks(w)) * blocks(h) * 16;
    if (format == FORMAT_A8R8G8B8 || format == FORMAT_X8R8G8B8)
        return uint64_t(w) * h * 4;
    return 0;
}

bool dds_parse_header(const uint8_t* bytes, size_t size, DdsImage& out)
{
    out = DdsImage{};
    // The magic word and the full 124-byte header must both be present.
    if (!bytes || size < 4 || read_le32(bytes) != DDS_MAGIC)
        return false;
    if (size - 4 < DDS_HEADER_BYTES)
        return false;

    Header h;
    uint32_t words[31];
    // Each word is decoded separately so that the struct holds host-order values.
    for (int i = 0; i < 31; ++i)
        words[i] = read_le32(bytes + 4 + 4 * i);
    memcpy(&h, words, sizeof h);

    if (h.size != DDS_HEADER_BYTES || h.pf_size != 32)
        return false;
    if ((h.flags & DDSD_CAPS_HEIGHT_WIDTH_PIXELFORMAT) != DDSD_CAPS_HEIGHT_WIDTH_PIXELFORMAT)
        return false;
    // Any nonzero caps2 is rejected.
    if (!(h.caps & DDSCAPS_TEXTURE) || h.caps2 != 0)
        return false;
    // Having both the pitch and the linear-size flag set is rejected.
    if ((h.flags & DDSD_PITCH) && (h.flags & DDSD_LINEARSIZE))
        return false;

    // Without the mipmap cap the header's level count is ignored and one level is used.
    const uint32_t mips = (h.caps & DDSCAPS_MIPMAP) ? h.mip_map_count : 1;

    uint32_t format = 0;
    uint64_t computed = 0;
    if (h.pf_flags & DDPF_FOURCC) {
        if (!is_dxt(h.pf_fourcc))
            return false;
        format = h.pf_fourcc;
        computed = dds_level_bytes(format, h.width, h.height);
    } else {
        if (!(h.pf_flags & DDPF_RGB) || h.pf_r_mask != 0x00FF0000 || h.pf_g_mask != 0x0000FF00 ||
            h.pf_b_mask != 0x000000FF)
            return false;
        if (h.pf_rgb_bit_count != 32)
            return false;
        if (h.pf_flags & DDPF_ALPHAPIXELS) {
            if (h.pf_a_mask != 0xFF000000)
                return false;
            format = FORMAT_A8R8G8B8;
        } else {
            format = FORMAT_X8R8G8B8;
        }
        // For RGB data computed is one row: 32 bits at width 100 gives 400 bytes.
        computed = (uint64_t(h.pf_rgb_bit_count) * h.width + 7) / 8;
    }

    // When neither size flag is set, the computed value is filled in, as a linear size for DXT
    // data and as a pitch for RGB.
    if (!(h.flags & (DDSD_PITCH | DDSD_LINEARSIZE))) {
        h.pitch_or_linear_size = uint32_t(computed);
        h.flags |= (h.pf_flags & DDPF_FOURCC) ? DDSD_LINEARSIZE : DDSD_PITCH;
    }
    uint64_t level0 = h.pitch_or_linear_size;
    // A pitch covers one row, so level 0 is pitch times height: 400 * 50 = 20000 bytes.
    if (h.flags & DDSD_PITCH)
        level0 *= h.height;

    // Sizes a 32-bit count cannot carry cannot be a real file either.
    if (computed > 0xFFFFFFFFu || level0 > 0xFFFFFFFFu)
        return false;

    // The pixels follow the magic word and the header, 128 bytes in.
    out.pixels = bytes + 4 + DDS_HEADER_BYTES;
    out.level0_size = uint32_t(level0);
    out.format = format;
    out.width = h.width;
    out.height = h.height;
    out.mip_count = mips;
    return true;
}

bool dds_levels_fit(const DdsImage& image, size_t file_size)
{
    const uint64_t header = 4 + DDS_HEADER_BYTES;
    // Zero dimensions or zero levels are rejected outright.
    if (file_size < header || image.width == 0 || image.height == 0 || image.mip_count == 0)
        return false;
    uint64_t available = file_size - header;
    uint32_t w = image.width, h = image.height;
    for (uint32_t i = 0; i < image.mip_count; ++i) {
        // Level 0 is copied with the size the header states; the others by
        // their dimensions. Each must be there in full.
        uint64_t need = dds_level_bytes(image.format, w, h);
        if (i == 0 && is_dxt(image.format))
            need = image.level0_size;
        // A zero need means an unsized format and is rejected, as is any level that runs past the
        // end of the file.
        if (need == 0 || need > available)
            return false;
        available -= need;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return true;
}
