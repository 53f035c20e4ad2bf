// DDS headers, shader cache names and the cache layout, without a device.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/render/dds.h"
#include "game/render/shaderCacheFile.h"

namespace {

// ------------------------------------------------------------ DDS headers

struct DdsFields {
    // The defaults form a header that the parser accepts as the A8R8G8B8 case: 16 x 16, one level,
    // 32-bit RGB with an alpha mask. Each test changes only the fields it probes.
    uint32_t width = 16, height = 16, mips = 1;
    uint32_t flags = 0x1007;
    uint32_t caps = 0x1000, caps2 = 0;
    uint32_t pf_flags = 0x41, fourcc = 0, bits = 32;
    uint32_t r = 0x00FF0000, g = 0x0000FF00, b = 0x000000FF, a = 0xFF000000;
    uint32_t pitch = 0;
    // size and pf_size are the header and pixel-format lengths the parser checks. The refused
    // cases below show that 120 and 24 fail.
    uint32_t size = 124, pf_size = 32;
};

// Appends x low byte first (little-endian), so 0x1007 becomes the bytes 07 10 00 00.
void put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}

// Lays out the 4-byte magic and a 124-byte header in field order: 7 words, 11 reserved, 8
// pixel-format words, 2 caps words and 3 closing words. The result is always 128 bytes, so pixel
// data would start at offset 128.
std::vector<uint8_t> dds_header(const DdsFields& s)
{
    std::vector<uint8_t> v = {'D', 'D', 'S', ' '};
    put32(v, s.size);
    put32(v, s.flags);
    put32(v, s.height);
    put32(v, s.width);
    put32(v, s.pitch);
    // The depth word stays zero, since only 2D images are built.
    put32(v, 0);
    put32(v, s.mips);
    // Eleven reserved words sit between the mip count and the pixel format. Dropping one would
    // shift every later field by 4 bytes.
    for (int i = 0; i < 11; ++i)
        put32(v, 0);
    put32(v, s.pf_size);
    put32(v, s.pf_flags);
    put32(v, s.fourcc);
    put32(v, s.bits);
    put32(v, s.r);
    put32(v, s.g);
    put32(v, s.b);
    put32(v, s.a);
    put32(v, s.caps);
    put32(v, s.caps2);
    // The three closing zero words bring the header to exactly 124 bytes after the magic.
    for (int i = 0; i < 3; ++i)
        put32(v, 0);
    return v;
}

// Turns the defaults into a compressed layout: pf_flags 0x4 selects the four-character code
// instead of the RGB masks, and bits is cleared. The masks keep their default values, which the
// accepted DXT cases show the parser ignores.
DdsFields dxt(const char* code)
{
    DdsFields s;
    s.pf_flags = 0x4;
    s.fourcc = dds_fourcc(code[0], code[1], code[2], code[3]);
    s.bits = 0;
    return s;
}

TEST(DdsHeader, AcceptedLayouts)
{
    struct Case {
        const char* name;
        DdsFields fields;
        uint32_t format;
        uint32_t level0;
    };
    DdsFields xrgb;
    xrgb.pf_flags = 0x40;
    xrgb.a = 0;
    // level0 is the size of the first level. 16 * 16 * 4 = 1024 bytes for 32-bit pixels. DXT1 uses
    // 4 x 4 blocks of 8 bytes, so 128. DXT3 and DXT5 use 16-byte blocks, so 256.
    const Case cases[] = {
        {"A8R8G8B8", DdsFields{}, 21, 16 * 16 * 4},
        {"X8R8G8B8", xrgb, 22, 16 * 16 * 4},
        {"DXT1", dxt("DXT1"), dds_fourcc('D', 'X', 'T', '1'), 4 * 4 * 8},
        {"DXT3", dxt("DXT3"), dds_fourcc('D', 'X', 'T', '3'), 4 * 4 * 16},
        {"DXT5", dxt("DXT5"), dds_fourcc('D', 'X', 'T', '5'), 4 * 4 * 16},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = dds_header(c.fields);
        DdsImage img;
        ASSERT_TRUE(dds_parse_header(bytes.data(), bytes.size(), img)) << c.name;
        EXPECT_EQ(img.format, c.format) << c.name;
        EXPECT_EQ(img.level0_size, c.level0) << c.name;
        EXPECT_EQ(img.width, 16u);
        EXPECT_EQ(img.height, 16u);
        EXPECT_EQ(img.mip_count, 1u);
        // Pixels must point just past the 128-byte header, into the caller's own buffer.
        EXPECT_EQ(img.pixels, bytes.data() + 128) << c.name;
    }
}

// Each case starts from the accepted defaults and changes one thing, so a refusal can only come
// from that change.
TEST(DdsHeader, RefusedLayouts)
{
    struct Case {
        const char* name;
        DdsFields fields;
    };
    std::vector<Case> cases;
    DdsFields s;
    s.caps2 = 0x200 | 0xFC00; // cube map with all faces
    cases.push_back({"cube map", s});
    // s is reset before each case so that changes do not pile up from one case to the next.
    s = DdsFields{};
    s.caps2 = 0x200000;
    cases.push_back({"volume", s});
    s = DdsFields{};
    // With the RGB flag but 24 bits per pixel, the layout is refused even though the masks are
    // plain.
    s.bits = 24;
    s.pf_flags = 0x40;
    s.a = 0;
    cases.push_back({"24-bit RGB", s});
    cases.push_back({"DXT2", dxt("DXT2")});
    cases.push_back({"unknown code", dxt("ATI2")});
    s = DdsFields{};
    s.r = 0x000000FF;
    s.b = 0x00FF0000;
    cases.push_back({"BGR masks", s});
    s = DdsFields{};
    s.a = 0x0000FF00;
    cases.push_back({"alpha mask", s});
    s = DdsFields{};
    s.size = 120;
    cases.push_back({"header size", s});
    s = DdsFields{};
    s.pf_size = 24;
    cases.push_back({"pixel format size", s});
    s = DdsFields{};
    s.flags = 0x1006;
    cases.push_back({"no caps flag", s});
    s = DdsFields{};
    s.caps = 0;
    cases.push_back({"no texture cap", s});
    s = DdsFields{};
    // Stating both a pitch and a linear size at once is refused. Either one alone is accepted in
    // StatedPitchOrLinearSizeIsKept.
    s.flags |= 0x8 | 0x80000;
    cases.push_back({"pitch and linear size", s});
    s = DdsFields{};
    s.pf_flags = 0;
    cases.push_back({"neither RGB nor code", s});

    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = dds_header(c.fields);
        DdsImage img;
        EXPECT_FALSE(dds_parse_header(bytes.data(), bytes.size(), img)) << c.name;
    }
}

TEST(DdsHeader, ShortOrForeignBytes)
{
    std::vector<uint8_t> bytes = dds_header(DdsFields{});
    DdsImage img;
    // Lengths 0 to 127 cannot hold the whole header. Exactly 128 is enough, because header parsing
    // does not look at pixel data.
    for (size_t n : {size_t(0), size_t(3), size_t(4), size_t(127)})
        EXPECT_FALSE(dds_parse_header(bytes.data(), n, img)) << n;
    EXPECT_TRUE(dds_parse_header(bytes.data(), 128, img));
    bytes[0] = 'X';
    EXPECT_FALSE(dds_parse_header(bytes.data(), bytes.size(), img));
    // A null buffer is refused even with a length that would be large enough.
    EXPECT_FALSE(dds_parse_header(nullptr, 200, img));
}

TEST(DdsHeader, MipCountNeedsTheMipMapCap)
{
    DdsFields s;
    // The count of 5 is read only when the mip-map cap 0x400000 is set. Without the cap the image
    // has one level.
    s.mips = 5;
    std::vector<uint8_t> bytes = dds_header(s);
    DdsImage img;
    ASSERT_TRUE(dds_parse_header(bytes.data(), bytes.size(), img));
    EXPECT_EQ(img.mip_count, 1u);
    s.caps |= 0x400000;
    bytes = dds_header(s);
    ASSERT_TRUE(dds_parse_header(bytes.data(), bytes.size(), img));
    EXPECT_EQ(img.mip_count, 5u);
}

TEST(DdsHeader, StatedPitchOrLinearSizeIsKept)
{
    DdsFields s;
    s.flags |= 0x8;
    // With the pitch flag set, level0_size is pitch times height: 80 * 16 = 1280 rather than 16 *
    // 16 * 4 = 1024.
    s.pitch = 80; // rows padded to 80 bytes
    std::vector<uint8_t> bytes = dds_header(s);
    DdsImage img;
    ASSERT_TRUE(dds_parse_header(bytes.data(), bytes.size(), img));
    EXPECT_EQ(img.level0_size, 80u * 16);

    DdsFields d = dxt("DXT1");
    // For DXT1 with the linear-size flag, the stated 100 is taken as the level size without being
    // checked against the block count.
    d.flags |= 0x80000;
    d.pitch = 100;
    bytes = dds_header(d);
    ASSERT_TRUE(dds_parse_header(bytes.data(), bytes.size(), img));
    EXPECT_EQ(img.level0_size, 100u);
}

TEST(DdsLevels, ByteCountsPerLevel)
{
    // 256 x 256 DXT1, 9 levels
    const uint64_t dxt1[] = {32768, 8192, 2048, 512, 128, 32, 8, 8, 8};
    uint32_t w = 256, h = 256;
    for (uint64_t expected : dxt1) {
        // DXT1 bytes come from the block count times 8. At 256 x 256 that is 64 * 64 * 8 = 32768.
        // At 2 x 2 and 1 x 1 a level still needs one whole block, so 8 bytes.
        EXPECT_EQ(dds_level_bytes(dds_fourcc('D', 'X', 'T', '1'), w, h), expected) << w;
        // Halving stops at 1, so a non-square chain keeps shrinking the longer side alone.
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    // 64 x 16 32-bit, 7 levels
    const uint32_t sizes[7][2] = {{64, 16}, {32, 8}, {16, 4}, {8, 2}, {4, 1}, {2, 1}, {1, 1}};
    w = 64;
    h = 16;
    for (const auto& s : sizes) {
        EXPECT_EQ(w, s[0]);
        EXPECT_EQ(h, s[1]);
        EXPECT_EQ(dds_level_bytes(21, w, h), uint64_t(s[0]) * s[1] * 4);
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    // One pixel of DXT5 still takes one 16-byte block.
    EXPECT_EQ(dds_level_bytes(dds_fourcc('D', 'X', 'T', '5'), 1, 1), 16u);
    // DXT2 is not a supported code, so its level size comes out as 0.
    EXPECT_EQ(dds_level_bytes(dds_fourcc('D', 'X', 'T', '2'), 4, 4), 0u);
}

TEST(DdsLevels, FileMustHoldEveryAnnouncedLevel)
{
    DdsFields s = dxt("DXT1");
    s.width = s.height = 256;
    s.mips = 9;
    s.caps |= 0x400000;
    std::vector<uint8_t> bytes = dds_header(s);
    // The nine DXT1 levels of a 256 x 256 image add up to 43704 bytes after the header. One byte
    // less must fail.
    const size_t all = 32768 + 8192 + 2048 + 512 + 128 + 32 + 8 + 8 + 8;
    bytes.resize(128 + all);
    DdsImage img;
    ASSERT_TRUE(dds_parse_header(bytes.data(), bytes.size(), img));
    EXPECT_TRUE(dds_levels_fit(img, bytes.size()));
    EXPECT_FALSE(dds_levels_fit(img, bytes.size() - 1));
    EXPECT_FALSE(dds_levels_fit(img, 128));

    // A header whose stated level 0 is larger than the file is refused too.
    s.mips = 1;
    s.caps &= ~0x400000u;
    s.flags |= 0x80000;
    // The stated linear size 0xFFFFFFF0 is far above the 32768 bytes present, so the file cannot
    // hold level 0.
    s.pitch = 0xFFFFFFF0u;
    bytes = dds_header(s);
    bytes.resize(128 + 32768);
    ASSERT_TRUE(dds_parse_header(bytes.data(), bytes.size(), img));
    EXPECT_FALSE(dds_levels_fit(img, bytes.size()));

    // A mip-map cap with a count of 0 announces nothing loadable.
    s = DdsFields{};
    s.caps |= 0x400000;
    // The mip-map cap with a count of 0 still parses, but the level check refuses it.
    s.mips = 0;
    bytes = dds_header(s);
    bytes.resize(128 + 16 * 16 * 4);
    ASSERT_TRUE(dds_parse_header(bytes.data(), bytes.size(), img));
    EXPECT_FALSE(dds_levels_fit(img, bytes.size()));
}

// ------------------------------------------------------------ cache names

TEST(ShaderCacheName, VariantSuffixRule)
{
    struct Case {
        const char* file;
        // The variant list is consumed up to its empty name. The std::string lengths include the
        // embedded NULs, which a string literal alone would cut off.
        std::string variants; // names separated by NULs, closed by an empty one
        const char* expected;
    };
    // Each variant is appended after '@', and every byte that is not an ASCII letter or digit
    // becomes '_'. For example, "v 2/" and the two UTF-8 bytes of the accented letter give
    // "v_2___". An empty list adds no suffix.
    const Case cases[] = {
        {"land.sh", std::string("\0", 1), "cache/land.sh.cache"},
        {"land.sh", std::string("INST\0\0", 6), "cache/land.sh@INST.cache"},
        {"mlaa_cols.sh", std::string("FINAL\0\0", 7), "cache/mlaa_cols.sh@FINAL.cache"},
        {"a.sh", std::string("X.Y\0Z-1\0\0", 9), "cache/a.sh@X_Y@Z_1.cache"},
        {"a.sh", std::string("v 2/\xC3\xA9\0\0", 8), "cache/a.sh@v_2___.cache"},
    };
    for (const Case& c : cases) {
        char out[300];
        ASSERT_TRUE(shader_cache_file_name(out, sizeof out, c.file, c.variants.data()));
        EXPECT_STREQ(out, c.expected);
    }
    char out[300];
    // A null variant list names the file the same way as an empty list.
    ASSERT_TRUE(shader_cache_file_name(out, sizeof out, "plain.sh", nullptr));
    EXPECT_STREQ(out, "cache/plain.sh.cache");
}

TEST(ShaderCacheName, TooLongForTheBufferIsRefused)
{
    char out[24];
    // "cache/a_rather_long_name.sh.cache" needs 33 characters plus a NUL, more than 24, so it is
    // refused and out is left as an empty string. "cache/short.sh.cache" needs 20 characters plus
    // a NUL, which fits.
    EXPECT_FALSE(shader_cache_file_name(out, sizeof out, "a_rather_long_name.sh", nullptr));
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(shader_cache_file_name(out, sizeof out, "short.sh", nullptr));
}

TEST(ShaderCacheName, VariantListBytes)
{
    // A null list counts as the single byte of an empty list.
    EXPECT_EQ(variant_list_bytes(nullptr, 512), 1u);
    EXPECT_EQ(variant_list_bytes("\0", 512), 1u);
    // The literal's implicit NUL closes the list, so A, B, NUL, C, NUL, NUL make 6 bytes.
    EXPECT_EQ(variant_list_bytes("AB\0C\0", 512), 6u);
    const std::string unterminated(600, 'x');
    // A list with no end within the 512-byte limit reports 513, one past the limit.
    EXPECT_EQ(variant_list_bytes(unterminated.c_str(), 512), 513u);
}

// ------------------------------------------------------------ cache layout

std::vector<uint8_t> cache_bytes(const std::string& names, const std::string& vs,
                                 const std::string& fs, uint32_t magic = SHADER_CACHE_MAGIC)
{
    // The cache file layout is the magic, the lengths of the names block, the vertex code and the
    // fragment code as 32-bit words, and then the three blocks back to back.
    std::vector<uint8_t> v;
    put32(v, magic);
    put32(v, uint32_t(names.size()));
    put32(v, uint32_t(vs.size()));
    put32(v, uint32_t(fs.size()));
    v.insert(v.end(), names.begin(), names.end());
    v.insert(v.end(), vs.begin(), vs.end());
    v.insert(v.end(), fs.begin(), fs.end());
    return v;
}

// The callback for each source name read from the names block. user is the vector that collects
// them.
void collect(const char* name, void* user)
{
    static_cast<std::vector<std::string>*>(user)->push_back(name);
}

TEST(ShaderCacheLayout, ReadsNamesAndCode)
{
    // Two names of 5 and 13 bytes plus the closing empty name make the 19 bytes.
    const std::string names("a.sh\0prelude.glsl\0\0", 19);
    const auto bytes = cache_bytes(names, "VERTEX", "FRAG");
    ShaderCacheView view;
    std::vector<std::string> sources;
    ASSERT_EQ(parse_shader_cache(bytes.data(), bytes.size(), view, collect, &sources),
              ShaderCacheError::none);
    EXPECT_EQ(sources, (std::vector<std::string>{"a.sh", "prelude.glsl"}));
    EXPECT_EQ(std::string(view.vertex_code, view.vertex_bytes), "VERTEX");
    EXPECT_EQ(std::string(view.fragment_code, view.fragment_bytes), "FRAG");
}

TEST(ShaderCacheLayout, EarlyEmptyNameSkipsTheRestOfTheBlock)
{
    // The block goes on after the empty name with bytes that are no names.
    const std::string names("a.sh\0\0garbage-without-end", 25);
    const auto bytes = cache_bytes(names, "V", "P");
    ShaderCacheView view;
    std::vector<std::string> sources;
    ASSERT_EQ(parse_shader_cache(bytes.data(), bytes.size(), view, collect, &sources),
              ShaderCacheError::none);
    EXPECT_EQ(sources, (std::vector<std::string>{"a.sh"}));
    EXPECT_EQ(std::string(view.vertex_code, view.vertex_bytes), "V");
}

TEST(ShaderCacheLayout, RefusedFiles)
{
    ShaderCacheView view;
    // good is 16 header bytes plus 2 + 2 + 2, so 22 bytes.
    const auto good = cache_bytes(std::string("a\0", 2), "VV", "PP");

    auto bad_magic = cache_bytes(std::string("a\0", 2), "VV", "PP", 0x20100716);
    EXPECT_EQ(parse_shader_cache(bad_magic.data(), bad_magic.size(), view),
              ShaderCacheError::bad_magic);
    // Fewer than 4 bytes cannot hold the magic, so this is reported as bad_magic, not truncated.
    for (size_t n = 0; n < 4; ++n)
        EXPECT_EQ(parse_shader_cache(good.data(), n, view), ShaderCacheError::bad_magic) << n;
    // Every length short of the promised bytes is refused, not over-read.
    for (size_t n = 4; n < good.size(); ++n)
        EXPECT_EQ(parse_shader_cache(good.data(), n, view), ShaderCacheError::truncated) << n;
    EXPECT_EQ(parse_shader_cache(good.data(), good.size(), view), ShaderCacheError::none);

    // Lengths whose 32-bit sum wraps do not pass.
    auto wrap = good;
    // Bytes 8 to 11 hold the vertex length. Set to 0xFFFFFFFF, the sum 2 + 0xFFFFFFFF + 2 wraps to
    // 3 in 32 bits, yet the file must still be refused.
    wrap[8] = wrap[9] = wrap[10] = wrap[11] = 0xFF;
    EXPECT_EQ(parse_shader_cache(wrap.data(), wrap.size(), view), ShaderCacheError::truncated);

    // Built from "abc" without its NUL, so the names block never ends.
    const auto unterminated = cache_bytes("abc", "V", "P");
    EXPECT_EQ(parse_shader_cache(unterminated.data(), unterminated.size(), view),
              ShaderCacheError::unterminated);
    // A 260-character name is refused, while 259 characters plus its NUL are accepted.
    const auto long_name = cache_bytes(std::string(260, 'n') + '\0', "V", "P");
    EXPECT_EQ(parse_shader_cache(long_name.data(), long_name.size(), view),
              ShaderCacheError::name_too_long);
    const auto longest = cache_bytes(std::string(259, 'n') + '\0', "V", "P");
    EXPECT_EQ(parse_shader_cache(longest.data(), longest.size(), view), ShaderCacheError::none);
}

TEST(ShaderCacheLayout, BytesAfterTheCodeAreIgnored)
{
    // A names block made of only the closing empty name holds no sources.
    auto bytes = cache_bytes(std::string("\0", 1), "V", "P");
    bytes.push_back('x');
    ShaderCacheView view;
    ASSERT_EQ(parse_shader_cache(bytes.data(), bytes.size(), view), ShaderCacheError::none);
    EXPECT_EQ(std::string(view.fragment_code, view.fragment_bytes), "P");
}

} // namespace

// ------------------------------------------------------------ generated textures

namespace {

// Mean absolute difference of neighbouring pixels (B, G, R, A summed) along
// the seam where the image wraps, and inside it.
void seam_and_interior(const std::vector<uint8_t>& file, uint32_t w, uint32_t h, double& seam,
                       double& interior)
{
    // Reads level 0 right after the 128-byte header, at 4 bytes per pixel.
    const uint8_t* p = file.data() + 128;
    auto diff = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
        int d = 0;
        for (int c = 0; c < 4; ++c)
            d += std::abs(int(p[(y0 * w + x0) * 4 + c]) - int(p[(y1 * w + x1) * 4 + c]));
        return double(d);
    };
    seam = interior = 0.0;
    for (uint32_t i = 0; i < h; ++i) {
        // The last column is compared with the first on each row, and the last row with the first
        // on each column. Because i indexes both, the image is taken as square, as the 256 x 256
        // files are.
        seam += diff(w - 1, i, 0, i) + diff(i, h - 1, i, 0);
        // The interior pairs straddle the middle column and the middle row, giving a baseline for
        // how much neighbours differ.
        interior += diff(w / 2 - 1, i, w / 2, i) + diff(i, h / 2 - 1, i, h / 2);
    }
    // Each sum covers 2h pixel pairs, so both results are mean per-pair differences.
    seam /= 2.0 * h;
    interior /= 2.0 * h;
}

} // namespace

TEST(GeneratedTextures, LoadableFullChainsThatTile)
{
    for (const char* name : {"detail.dds", "foam.dds"}) {
        SCOPED_TRACE(name);
        // TEST_DATA_DIR is supplied to the build as the folder holding the generated textures.
        const std::string path = std::string(TEST_DATA_DIR) + "/" + name;
        FILE* f = fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr) << path;
        std::vector<uint8_t> bytes;
        uint8_t buf[65536];
        size_t n;
        // The whole file is read in 64 KiB chunks, so the level check sees its true size.
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            bytes.insert(bytes.end(), buf, buf + n);
        fclose(f);
        DdsImage img;
        ASSERT_TRUE(dds_parse_header(bytes.data(), bytes.size(), img));
        EXPECT_TRUE(dds_levels_fit(img, bytes.size()));
        EXPECT_EQ(img.width, 256u);
        EXPECT_EQ(img.height, 256u);
        EXPECT_EQ(img.mip_count, 9u);
        // Format 21 is the value the parser gave the A8R8G8B8 case above.
        EXPECT_EQ(img.format, 21u);
        double seam, interior;
        seam_and_interior(bytes, img.width, img.height, seam, interior);
        // Across the wrap the pattern continues as smoothly as inside.
        EXPECT_LT(seam, interior * 1.5 + 1.0) << "seam " << seam << ", interior " << interior;
        // Without some interior variation, a matching seam would prove nothing.
        EXPECT_GT(interior, 0.5) << "a flat image";
    }
}
