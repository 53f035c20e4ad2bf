// Screenshots: the file name from the local time, the pixel conversion to
// opaque RGBA, and the PNG file (read back with stb_image) or its failure.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/scene/screenshot.h"
#include "test_util.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

TEST(Screenshot, FileNameFromTheLocalTime)
{
    tm t = {};
    t.tm_year = 2025 - 1900;
    t.tm_mon = 2; // March
    t.tm_mday = 3;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    char name[64];
    screenshot_file_name(name, sizeof name, &t);
    EXPECT_STREQ(name, "shots/shot2025_03_03_14_05_09.png");
    screenshot_file_name(name, sizeof name, nullptr);
    EXPECT_STREQ(name, "shots/shot.png");
}

// A 2 x 2 capture with a row pitch of 12 bytes (4 bytes of padding a row).
std::vector<uint8_t> capture()
{
    return {
        0x10, 0x20, 0x30, 0x00, 0x11, 0x21, 0x31, 0x7F, 0xEE, 0xEE, 0xEE, 0xEE,
        0x12, 0x22, 0x32, 0x01, 0x13, 0x23, 0x33, 0xFF, 0xEE, 0xEE, 0xEE, 0xEE,
    };
}

TEST(Screenshot, PixelsBecomeOpaqueRgbaAndPaddingStays)
{
    std::vector<uint8_t> p = capture();
    bgra_to_opaque_rgba(p.data(), 2, 2, 12);
    const std::vector<uint8_t> want = {
        0x30, 0x20, 0x10, 0xFF, 0x31, 0x21, 0x11, 0xFF, 0xEE, 0xEE, 0xEE, 0xEE,
        0x32, 0x22, 0x12, 0xFF, 0x33, 0x23, 0x13, 0xFF, 0xEE, 0xEE, 0xEE, 0xEE,
    };
    EXPECT_EQ(p, want);
}

TEST(Screenshot, PngReadsBackAsTheCapture)
{
    ScratchFolder scratch;
    std::vector<uint8_t> p = capture();
    bgra_to_opaque_rgba(p.data(), 2, 2, 12);
    const std::string path = scratch.file("shot.png");
    ASSERT_TRUE(write_png_file(path.c_str(), p.data(), 2, 2, 12));
    const std::string bytes = read_file(path);
    int w = 0, h = 0, n = 0;
    stbi_uc* img = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                         int(bytes.size()), &w, &h, &n, 4);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(memcmp(img, p.data(), 8), 0);      // row 0 at the top
    EXPECT_EQ(memcmp(img + 8, p.data() + 12, 8), 0);
    stbi_image_free(img);
}

TEST(Screenshot, AMissingFolderFails)
{
    ScratchFolder scratch;
    std::vector<uint8_t> p = capture();
    EXPECT_FALSE(write_png_file(scratch.file("shots/x.png").c_str(), p.data(), 2, 2, 12));
}

TEST(Screenshot, WithoutACaptureNothingIsWritten)
{
    // No device: the capture is impossible and only the first line is logged.
    testing::internal::CaptureStdout();
    take_screenshot();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "screenshot...\n");
}

} // namespace
