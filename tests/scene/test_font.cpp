// The bitmap font: glyph boxes from alpha, the scale rule, measuring, the
// quads a string becomes, batching into 1024-quad draws, the style stack,
// the loading screen, and every fatal path of loading.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/paths.h"
#include "game/render/device.h"
#include "scene_test_util.h"
#include "test_util.h"

namespace {

class Font : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Death tests in this fixture run in a fresh process under this style.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        backbuffer_width = 1280;
        backbuffer_height = 240; // scale 1 with 8-pixel cells
        // Glyphs fill columns 1..4 of their 8 x 8 cells: x1 - x0 = 4.
        make_test_font(pixels, 8, 1, 4);
        // Captures whatever font_set_image prints and drops it, keeping the test output quiet.
        testing::internal::CaptureStdout();
        font_set_image(128, 128, pixels);
        testing::internal::GetCapturedStdout();
        // Letter and line spacing are globals that other tests change, so every test starts them
        // at 0.
        line_spacing = letter_spacing = 0;
    }
    dynArray<uint32_t> pixels;
};

TEST_F(Font, GlyphBoxesComeFromTheAlphaColumns)
{
    EXPECT_EQ(font_cell_width, 8);
    EXPECT_EQ(font_cell_height, 8);
    // 'A' (65) is in cell column 1, cell row 4 from the top: rows 88..95
    // counted from the bottom.
    const GlyphBox a = glyph_boxes['A'];
    // 'A' is in cell column 1, so x0 = 8 + 1. x1 = 8 + 5 is one past the last alpha column. The
    // box spans the full cell height, 88 to 96.
    EXPECT_EQ(a.x0, 8 + 1);
    EXPECT_EQ(a.x1, 8 + 5);
    EXPECT_EQ(a.y0, 88);
    EXPECT_EQ(a.y1, 96);
    // An empty cell (space, code 32: cell column 0, row 2) is half a cell
    // plus one wide, so it advances 6 pixels at scale 1.
    const GlyphBox space = glyph_boxes[' '];
    EXPECT_EQ(space.x0, 0);
    EXPECT_EQ(space.x1, 5);
    EXPECT_EQ(space.y0, 104);
    int32_t w, h;
    measure_text(" ", 1, w, h);
    EXPECT_EQ(w, 6);
}

TEST_F(Font, AGlyphWithAGapKeepsItsOuterColumns)
{
    dynArray<uint32_t> p;
    p.insert(0, 128 * 128);
    // Code 0x41 'A': columns 2 and 6 of its cell, nothing between.
    const int32_t row = (15 - 4) * 8;
    // Alpha 0x01 is enough to mark a column. The two columns are in different rows, and the box
    // still takes the outer ones: x0 = 8 + 2, x1 = 8 + 6 + 1.
    p[row * 128 + 8 + 2] = 0x01000000;
    p[(row + 7) * 128 + 8 + 6] = 0xFF000000;
    testing::internal::CaptureStdout();
    font_set_image(128, 128, p);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(glyph_boxes['A'].x0, 10);
    EXPECT_EQ(glyph_boxes['A'].x1, 15);
}

TEST_F(Font, ScaleKeepsAboutThirtyLinesOnScreen)
{
    struct Case {
        int32_t height, scale;
        const char* log;
    } cases[] = {{720, 3, "font scale: 3\n"}, {200, 1, "font scale: 1\n"}, {1080, 4, "font scale: 4\n"}};
    // Each case checks both the printed log and font_scale. 720 gives 3, 1080 gives 4, and 200,
    // less than 30 lines of 8 pixels, still gives 1.
    for (const Case& c : cases) {
        backbuffer_height = c.height;
        testing::internal::CaptureStdout();
        font_update_scale();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log);
        EXPECT_EQ(font_scale, c.scale) << c.height;
    }
}

TEST_F(Font, AWrongGridIsFatal)
{
    dynArray<uint32_t> p;
    p.insert(0, 100 * 100);
    // A 100 x 100 image is rejected as a grid. The process exits with code 100, and the message
    // names the size.
    EXPECT_EXIT(font_set_image(100, 100, p), ::testing::ExitedWithCode(100),
                "expected 16x16 font grid in font.tga, got 100x100 image");
}

TEST_F(Font, MeasuringCountsLinesAndWidths)
{
    int32_t w, h;
    // The trailing newline adds no height, leaving one line of 8.
    measure_text("ab\n", -1, w, h);
    EXPECT_EQ(w, 10); // two glyphs of 4 columns, each plus one
    EXPECT_EQ(h, 8);
    // A leading newline makes an empty first line, so two lines are 16 high.
    measure_text("\nab", -1, w, h);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 16);
    measure_text("", -1, w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    measure_text(nullptr, 5, w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    // Length cuts the text; scale, letter and line spacing count.
    font_scale = 2;
    letter_spacing = 1;
    line_spacing = 3;
    // Length 4 keeps "abc" and its newline. Each glyph advances (4 + 1) x 2 + 1 = 11, giving 33
    // wide. The height is one scaled line of 16 plus the line spacing of 3.
    measure_text("abc\nd", 4, w, h);
    EXPECT_EQ(w, 3 * (2 * 5 + 1));
    EXPECT_EQ(h, 2 * 8 + 3);
}

TEST_F(Font, AGlyphIsAShadowThenTheGlyph)
{
    QuadRecorder rec;
    text_begin();
    // Anchored bottom-left at (100, 50).
    draw_text("A b", -1, 100, 50, -1, -1, 0xFF102030);
    text_end();
    const GlyphBox a = glyph_boxes['A'], b = glyph_boxes['b'];
    ASSERT_EQ(rec.quads.size(), 4u);
    // The shadow is half-transparent black, one pixel right of and one pixel below the glyph, at
    // (101, 49).
    const Quad& shadow = rec.quads[0];
    EXPECT_EQ(shadow.color, 0x80000000u);
    EXPECT_EQ(shadow.x0, 101);
    EXPECT_EQ(shadow.y0, 49);
    EXPECT_EQ(shadow.x1, 105);
    EXPECT_EQ(shadow.y1, 57);
    const Quad& glyph = rec.quads[1];
    EXPECT_EQ(glyph.color, 0xFF102030u);
    EXPECT_EQ(glyph.x0, 100);
    EXPECT_EQ(glyph.y0, 50);
    EXPECT_EQ(glyph.x1, 104);
    EXPECT_EQ(glyph.y1, 58);
    // The texels are the glyph box itself, so at scale 1 the quad on screen is as large as the
    // box.
    EXPECT_EQ(glyph.u0, a.x0);
    EXPECT_EQ(glyph.v0, a.y0);
    EXPECT_EQ(glyph.u1, a.x1);
    EXPECT_EQ(glyph.v1, a.y1);
    // 'A' advances 5, the space 6.
    EXPECT_EQ(rec.quads[3].x0, 111);
    EXPECT_EQ(rec.quads[3].u0, b.x0);
}

TEST_F(Font, AlignmentPlacesTheTextBlock)
{
    // "ab\nab" is 10 x 16 at scale 1. The first line's bottom for each
    // vertical alignment, and the left edge for each horizontal one.
    struct Case {
        int32_t ax, ay, left, first_bottom;
    } cases[] = {
        {-1, -1, 200, 108}, // anchor at the bottom-left: first line 8 above
        {0, 0, 195, 100},   // centred
        {1, 1, 190, 92},    // anchor at the top-right
    };
    // y grows upward. Anchored at the bottom, the first line's bottom is 100 + 16 - 8 = 108.
    // Centred, half of 10 and of 16 move it to x 195 and y 100. Anchored at the top-right, it
    // moves to 190 and 92.
    for (const Case& c : cases) {
        QuadRecorder rec;
        text_begin();
        draw_text("ab\nab", -1, 200, 100, c.ax, c.ay, 0xFFFFFFFF);
        text_end();
        ASSERT_EQ(rec.quads.size(), 8u);
        // Quads 1 and 5 are the first glyphs of the two lines, each following its shadow.
        EXPECT_EQ(rec.quads[1].x0, c.left) << c.ax;
        EXPECT_EQ(rec.quads[1].y0, c.first_bottom) << c.ay;
        EXPECT_EQ(rec.quads[5].x0, c.left);
        EXPECT_EQ(rec.quads[5].y0, c.first_bottom - 8);
    }
}

TEST_F(Font, SixHundredGlyphsAreTwoDrawsOf1024And176Quads)
{
    // Each glyph is a shadow quad plus a glyph quad, so 1200 quads fill one draw of 1024 and leave
    // 176.
    const std::string text(600, 'x');
    QuadRecorder rec;
    text_begin();
    draw_text(text.c_str(), -1, 0, 0, -1, -1, 0xFFFFFFFF);
    text_end();
    EXPECT_EQ(rec.draws, (std::vector<int32_t>{1024, 176}));
}

TEST_F(Font, AnEmptyFrameDrawsNothing)
{
    QuadRecorder rec;
    text_begin();
    // No quads were added, so neither text_flush nor text_end yields a recorded draw.
    text_flush(false);
    text_end();
    EXPECT_TRUE(rec.draws.empty());
}

TEST_F(Font, FillRectIsOneSolidQuad)
{
    QuadRecorder rec;
    text_begin();
    fill_rect_2d(1, 2, 30, 40, 0x40000000);
    text_end();
    ASSERT_EQ(rec.quads.size(), 1u);
    const Quad& q = rec.quads[0];
    // Solid quads mark their texels with -1, u1 included.
    EXPECT_TRUE(q.solid());
    EXPECT_EQ(q.u1, -1);
    EXPECT_EQ(q.x0, 1);
    EXPECT_EQ(q.y0, 2);
    EXPECT_EQ(q.x1, 30);
    EXPECT_EQ(q.y1, 40);
    EXPECT_EQ(q.color, 0x40000000u);
}

TEST_F(Font, StyleStackRestoresInOrder)
{
    font_scale = 2;
    line_spacing = 1;
    letter_spacing = 3;
    // Each push saves the scale and both spacings. Each pop restores the most recent push.
    push_text_style();
    font_scale = 5;
    line_spacing = 6;
    push_text_style();
    font_scale = 9;
    pop_text_style();
    EXPECT_EQ(font_scale, 5);
    EXPECT_EQ(line_spacing, 6);
    pop_text_style();
    EXPECT_EQ(font_scale, 2);
    EXPECT_EQ(line_spacing, 1);
    EXPECT_EQ(letter_spacing, 3);
    // A pop with nothing pushed is fatal.
    EXPECT_EXIT(pop_text_style(), ::testing::ExitedWithCode(100), "failed ASSERT\\(num>0\\)");
}

TEST_F(Font, MisuseOfTheBatchIsFatal)
{
    QuadRecorder rec;
    // fill_rect_2d and text_end both need text_begin first. A second text_begin before text_end is
    // fatal too.
    EXPECT_EXIT(fill_rect_2d(0, 0, 1, 1, 0), ::testing::ExitedWithCode(100), "ASSERT\\(vbPtr\\)");
    EXPECT_EXIT(text_end(), ::testing::ExitedWithCode(100), "ASSERT\\(vbPtr\\)");
    text_begin();
    EXPECT_EXIT(text_begin(), ::testing::ExitedWithCode(100), "ASSERT\\(!vbPtr\\)");
    text_end();
}

TEST_F(Font, StatusScreenCentresTheTextAboveTheBar)
{
    backbuffer_width = 800;
    backbuffer_height = 600;
    font_scale = 2;
    set_status("ab", 0.5f); // no device: only stored
    QuadRecorder rec;
    // The screen draws two quads per glyph, then the bar's background, then its fill.
    draw_status_screen();
    // Text "ab" (2 x 5 x 2 = 20 wide, 16 high) centred on (400, 150).
    ASSERT_EQ(rec.quads.size(), 6u);
    EXPECT_EQ(rec.quads[1].x0, 390);
    EXPECT_EQ(rec.quads[1].y0, 142);
    EXPECT_EQ(rec.quads[1].color, 0xFFFFFFFFu);
    // Bar: b = 3 x 8 x 2 = 48; x = (800 - 200) / 2; y = 150 - 48.
    const Quad& back = rec.quads[4];
    const Quad& bar = rec.quads[5];
    EXPECT_EQ(back.color, 0xFF000000u);
    EXPECT_EQ(back.x0, 300);
    EXPECT_EQ(back.y0, 102);
    EXPECT_EQ(back.x1, 500);
    EXPECT_EQ(back.y1, 126);
    EXPECT_EQ(bar.color, 0xFF32960Au);
    // The fill reaches 300 + 0.5 x 200 = 400 and shares the background's top. The background is 24
    // high, from 102 to 126.
    EXPECT_EQ(bar.x1, 400);
    EXPECT_EQ(bar.y1, 126);

    rec.quads.clear();
    set_status("ab", -1.0f);
    draw_status_screen();
    EXPECT_EQ(rec.quads.size(), 4u); // no bar
}

TEST_F(Font, StatusTextOf256CharactersIsFatal)
{
    const std::string fits(255, 'x'), too_long(256, 'x');
    // 255 characters is the longest status text accepted; 256 fails the length assert.
    set_status(fits.c_str(), -1.0f);
    EXPECT_EXIT(set_status(too_long.c_str(), -1.0f), ::testing::ExitedWithCode(100),
                "failed ASSERT\\(l<BS\\)");
}

// font_init on damaged files beside the program (a scratch folder here).
class FontFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Points app_path at the scratch folder, with its trailing slash, so font_init reads
        // font.tga from there. TearDown restores it.
        strcpy(app_path, (scratch.path + "/").c_str());
    }
    void TearDown() override { init_app_path(); }
    ScratchFolder scratch;
};

// Builds an 18-byte TGA header: image type at byte 2, width and height little-endian at bytes 12
// to 15, bits per pixel at byte 16.
std::string tga_header(int type, int w, int h, int bits)
{
    std::string s(18, '\0');
    s[2] = char(type);
    s[12] = char(w & 0xFF);
    s[13] = char(w >> 8);
    s[14] = char(h & 0xFF);
    s[15] = char(h >> 8);
    s[16] = char(bits);
    return s;
}

TEST_F(FontFile, DamagedFontFilesAreFatalWithTheirMessage)
{
    // In TGA, type 2 is uncompressed and type 10 is run-length encoded. A full 128 x 128 32-bit
    // image is 65536 pixel bytes. Each case breaks one thing: no file, only 1000 pixel bytes, the
    // encoding, 24 bits, a 65535 x 65535 header over 82 bytes, or a size that is not a grid.
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"missing", "", "can't load font.tga"},
        {"truncated", tga_header(2, 128, 128, 32) + std::string(1000, '\xff'), "can't load font.tga"},
        {"run-length encoded", tga_header(10, 128, 128, 32) + std::string(65536, '\0'), "can't load font.tga"},
        {"24 bits", tga_header(2, 128, 128, 24) + std::string(65536, '\0'), "can't load font.tga"},
        {"header larger than the file", tga_header(2, 65535, 65535, 32) + std::string(82, '\0'),
         "can't load font.tga"},
        {"wrong grid", tga_header(2, 100, 100, 32) + std::string(40000, '\0'),
         "expected 16x16 font grid in font.tga, got 100x100 image"},
    };
    for (const Case& c : cases) {
        // Only the "missing" case starts with 'm'. It deletes the file the previous case wrote.
        if (*c.what == 'm')
            remove(scratch.file("font.tga").c_str());
        else
            write_file(scratch.file("font.tga"), c.bytes);
        EXPECT_EXIT(font_init(), ::testing::ExitedWithCode(100), ::testing::HasSubstr(c.message))
            << c.what;
    }
}

TEST_F(FontFile, AGoodFontWithoutADeviceStopsAtTheTexture)
{
    // A complete 128 x 128 32-bit image passes every file check, so the first failure is creating
    // the texture without a device.
    std::string bytes = tga_header(2, 128, 128, 32) + std::string(65536, '\0');
    write_file(scratch.file("font.tga"), bytes);
    EXPECT_EXIT(font_init(), ::testing::ExitedWithCode(100), "can't create font texture");
}

} // namespace
