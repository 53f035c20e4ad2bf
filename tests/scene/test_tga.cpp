// The TGA reader: what it accepts, the pixel order it gives, and every way a
// file is refused (with no allocation for a header larger than the file).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/paths.h"
#include "game/scene/tgaImage.h"
#include "test_util.h"

namespace {

// The defaults describe a file the reader accepts: no image-ID field, no colour map, type 2
// (uncompressed true colour), 2 x 2 pixels of 32 bits, and a descriptor whose low four bits give 8
// alpha bits. Each test changes just the field it is about.
struct Header {
    uint8_t id_length = 0, color_map = 0, type = 2;
    uint16_t width = 2, height = 2;
    uint8_t bits = 32, descriptor = 8;
};

// Builds the 18-byte TGA header. Bytes 3 to 11 (colour-map spec and origin) stay zero, and width
// and height are stored little-endian, so a width of 2 gives bytes 0x02 0x00 at offsets 12 and 13.
std::string tga(const Header& h, const std::string& pixels)
{
    std::string s(18, '\0');
    s[0] = char(h.id_length);
    s[1] = char(h.color_map);
    s[2] = char(h.type);
    s[12] = char(h.width & 0xFF);
    s[13] = char(h.width >> 8);
    s[14] = char(h.height & 0xFF);
    s[15] = char(h.height >> 8);
    s[16] = char(h.bits);
    s[17] = char(h.descriptor);
    return s + pixels;
}

// Four pixels as B, G, R, A bytes: each pixel's bytes are 0x1i 0x2i 0x3i 0x4i.
std::string four_pixels()
{
    // Pixel i, channel c gets the byte c * 0x10 + i. Pixel 1 is 0x11 0x21 0x31 0x41, so every byte
    // is distinct and a swap of channels or pixels shows in the result.
    std::string p;
    for (int i = 0; i < 4; ++i)
        for (int c = 1; c <= 4; ++c)
            p += char(c * 0x10 + i);
    return p;
}

// load goes through load_tga, which only answers true or false. refusal calls read_tga directly so
// the thrown message can be compared. Both write the same file name, so each call replaces the
// last file.
class Tga : public ::testing::Test {
protected:
    bool load(const std::string& bytes)
    {
        write_file(scratch.file("t.tga"), bytes);
        return load_tga(scratch.file("t.tga").c_str(), width, height, pixels);
    }
    // The message the reader throws for the bytes, or "" when accepted.
    std::string refusal(const std::string& bytes)
    {
        write_file(scratch.file("t.tga"), bytes);
        FileInputStream in(scratch.file("t.tga").c_str(), "rb");
        try {
            read_tga(in, width, height, pixels);
        } catch (const StreamIOException& e) {
            // A refused file must leave the output array empty, not partly filled.
            EXPECT_EQ(pixels.size(), 0);
            return e.what();
        }
        return "";
    }

    ScratchFolder scratch;
    // The -1 values make sure that an accepted file really sets the size.
    int32_t width = -1, height = -1;
    dynArray<uint32_t> pixels;
};

TEST_F(Tga, ReadsPixelsAsArgbInFileOrder)
{
    ASSERT_TRUE(load(tga({}, four_pixels())));
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 2);
    ASSERT_EQ(pixels.size(), 4);
    // B, G, R, A bytes packed with B lowest: pixel 3 is 0x13 0x23 0x33 0x43, read as 0x43332313,
    // which equals 0x40302010 + 3 x 0x01010101.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pixels[i], 0x40302010u + 0x01010101u * uint32_t(i)) << i;
}

TEST_F(Tga, TopLeftOriginIsReadAsStored)
{
    Header h;
    h.descriptor = 0x28; // top-left origin: not honoured
    ASSERT_TRUE(load(tga(h, four_pixels())));
    // Pixel 0 is still the file's first pixel, so no rows were flipped for the origin bit.
    EXPECT_EQ(pixels[0], 0x40302010u);
    EXPECT_EQ(pixels[3], 0x43332313u);
}

TEST_F(Tga, RefusedFilesNameTheirFault)
{
    struct Case {
        const char* what;
        Header header;
        int pixel_bytes;
        const char* message;
    };
    // Each header differs from the valid default in one field, so each case reaches exactly one
    // refusal.
    Header bits24, rle, id_field, color_map, grey, zero_w, zero_h, huge;
    bits24.bits = 24;
    rle.type = 10;
    id_field.id_length = 1;
    color_map.color_map = 1;
    grey.type = 3;
    zero_w.width = 0;
    zero_h.height = 0;
    // This header promises 65535 x 65535 four-byte pixels, about 17 GB, which is far more than the
    // file holds.
    huge.width = huge.height = 65535;
    const Case cases[] = {
        {"24 bits per pixel", bits24, 16, "unsupported TGA format"},
        {"run-length encoded", rle, 16, "unsupported TGA format"},
        {"image-ID field", id_field, 16, "unsupported TGA format"},
        {"colour map", color_map, 16, "unsupported TGA format"},
        {"grey scale", grey, 16, "unsupported TGA format"},
        {"zero width", zero_w, 16, "zero-sized TGA image"},
        {"zero height", zero_h, 16, "zero-sized TGA image"},
        {"one byte short", {}, 15, "TGA pixel data is shorter than its header promises"},
        {"65535 x 65535 on 100 bytes", huge, 82, "TGA pixel data is shorter than its header promises"},
    };
    for (const Case& c : cases) {
        // substr cuts the 16 bytes of four_pixels down to pixel_bytes. 15 is one byte short of the
        // 2 x 2 x 4 that the default header promises.
        const std::string bytes = tga(c.header, four_pixels().substr(0, size_t(c.pixel_bytes)));
        EXPECT_EQ(refusal(bytes), c.message) << c.what;
        EXPECT_FALSE(load(bytes)) << c.what;
        EXPECT_EQ(pixels.size(), 0) << c.what;
    }
}

TEST_F(Tga, ShortHeaderOrMissingFileIsRefused)
{
    // 17 bytes: one short of the 18-byte header.
    EXPECT_FALSE(load(tga({}, "").substr(0, 17)));
    EXPECT_FALSE(load(""));
    EXPECT_FALSE(load_tga(scratch.file("none.tga").c_str(), width, height, pixels));
}

TEST_F(Tga, ExtraBytesAfterThePixelsAreIgnored)
{
    // Six bytes follow the 16 pixel bytes, and they must not make the reader fail or add pixels.
    ASSERT_TRUE(load(tga({}, four_pixels() + "footer")));
    EXPECT_EQ(pixels.size(), 4);
}

TEST_F(Tga, RelativeNamesAreFoundBesideTheProgram)
{
    // app_path is pointed at the scratch folder, with a trailing slash, so that the relative name
    // resolves there. init_app_path at the end restores it for later tests.
    strcpy(app_path, (scratch.path + "/").c_str());
    write_file(scratch.file("font.tga"), tga({}, four_pixels()));
    EXPECT_TRUE(load_tga("font.tga", width, height, pixels));
    init_app_path();
}

} // namespace
