// The software GUI renderer: the packed blending rule, rectangles, glyph
// boxes of loaded fonts, text measuring, alignment, glyph runs with
// clipping and magnification, and its fatal failures.
#include <gtest/gtest.h>

#include "guiTestFont.h"
#include "launcher/softwareGuiRenderer.h"
#include "test_util.h"

namespace {

// ------------------------------------------------------------ blending

struct BlendCase {
    uint32_t dst, colour, alpha, want;
};

TEST(GuiBlend, PackedRule)
{
    const BlendCase cases[] = {
        // Alpha 0 keeps the colour channels and clears the fourth byte.
        {0xAB123456u, 0x00FFFFFFu, 0, 0x00123456u},
        {0xFF000000u, 0xFFFFFFFFu, 0, 0x00000000u},
        // Alpha 255 over black gives the colour exactly.
        {0x00000000u, 0xFFFFFFFFu, 255, 0x00FFFFFFu},
        {0x00000000u, 0xFF102030u, 255, 0x00102030u},
        // Over a lighter pixel the blue field's borrow reaches red, and red
        // and blue come out one step above the colour; green is exact.
        {0x00FFFFFFu, 0xFF000000u, 255, 0x00010001u},
        {0x00FFFFFFu, 0xFF102030u, 255, 0x00112031u},
        {0x000000FFu, 0xFFFF0000u, 255, 0x00FF0001u},
        // Half alpha: d + (c - d) * 128 / 255 with rounding.
        {0x00102030u, 0x80F0E0D0u, 128, 0x00808080u},
    };
    for (const BlendCase& c : cases)
        EXPECT_EQ(gui_blend(c.dst, c.colour, c.alpha), c.want)
            << std::hex << c.dst << " " << c.colour << " " << c.alpha;
}

TEST(GuiBlend, OpaqueIsTheColourOrOneAboveInRedAndBlue)
{
    const uint32_t values[] = {0x00000000u, 0x00FFFFFFu, 0x00808080u, 0x0010FF20u,
                               0x00FF00FFu, 0x00123456u, 0x007F0080u};
    for (uint32_t d : values) {
        for (uint32_t c : values) {
            const uint32_t r = gui_blend(d, c | 0xFF000000u, 255);
            EXPECT_EQ(r >> 24, 0u);
            EXPECT_EQ((r >> 8) & 0xFF, (c >> 8) & 0xFF);
            for (int shift : {0, 16}) {
                const uint32_t got = (r >> shift) & 0xFF, want = (c >> shift) & 0xFF;
                EXPECT_TRUE(got == want || got == want + 1) << std::hex << d << " " << c;
            }
        }
    }
}

TEST(GuiBlend, ModulationScalesEveryChannelAlphaIncluded)
{
    EXPECT_EQ(gui_modulate(0xFF80C0FFu, 0xFFFFFFFFu), 0xFF80C0FFu);
    EXPECT_EQ(gui_modulate(0xFF80C0FFu, 0x00000000u), 0x00000000u);
    // (s * (c + 1)) >> 8: 0xFF * 0x80 >> 8 = 0x7F, 0x80 * 0x80 >> 8 = 0x40.
    EXPECT_EQ(gui_modulate(0xFF80FF80u, 0x7F7F7F7Fu), 0x7F407F40u);
}

// ------------------------------------------------------------ rectangles

TEST(GuiRenderer, ClearStoresTheValueAsIs)
{
    SoftwareGuiRenderer r;
    TestTarget t(r, 4, 3);
    r.clear(0xAB123456u);
    for (uint32_t p : t.pixels)
        EXPECT_EQ(p, 0xAB123456u);
}

TEST(GuiRenderer, FillRoundsTiesToEvenAndClips)
{
    SoftwareGuiRenderer r;
    TestTarget t(r, 6, 4);
    // 0.5 -> 0, 2.5 -> 2, 1.5 -> 2: pixels [0, 2) x [0, 2).
    r.fillRect(0.5f, 0.5f, 2.5f, 1.5f, 0xFFFFFFFFu);
    // Wholly outside and partly outside.
    r.fillRect(-10.0f, -10.0f, -1.0f, -1.0f, 0xFFFFFFFFu);
    r.fillRect(4.0f, 3.0f, 100.0f, 100.0f, 0xFF0000FFu);
    r.fillRect(10.0f, 0.0f, 20.0f, 4.0f, 0xFFFFFFFFu); // right of the target
    r.fillRect(3.0f, 2.0f, 1.0f, 1.0f, 0xFFFFFFFFu);   // inverted
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 6; x++) {
            uint32_t want = 0;
            if (x < 2 && y < 2)
                want = 0x00FFFFFFu;
            if (x >= 4 && y >= 3)
                want = 0x000000FFu;
            EXPECT_EQ(t.at(x, y), want) << x << "," << y;
        }
    }
}

TEST(GuiRenderer, FrameHasInclusiveCornersAndIsClipped)
{
    SoftwareGuiRenderer r;
    TestTarget t(r, 6, 5);
    r.frameRect(1.0f, 1.0f, 4.0f, 3.0f, 0xFFFFFFFFu);
    const char* want[] = {
        "......", ".####.", ".#..#.", ".####.", "......",
    };
    for (int y = 0; y < 5; y++)
        for (int x = 0; x < 6; x++)
            EXPECT_EQ(t.at(x, y), want[y][x] == '#' ? 0x00FFFFFFu : 0u) << x << "," << y;
    r.frameRect(-3.0f, -3.0f, 100.0f, 100.0f, 0xFFFFFFFFu); // every side outside
    EXPECT_EQ(t.at(0, 0), 0u);
}

// ------------------------------------------------------------ fonts and text

TEST(GuiFont, GlyphBoxesFromAlpha)
{
    TestFontImage image(8, 8);
    image.at('A', 2, 3) = 0xFF000000u; // a one-column glyph; only alpha decides ink
    image.at('"', 2, 7) = 0x01FFFFFFu;
    image.at('"', 5, 6) = 0x00FFFFFFu; // colour without alpha is no ink
    image.at(255, 0, 0) = 0x80000000u;
    image.at(255, 7, 7) = 0x80000000u;
    SoftwareGuiRenderer r;
    GuiFont* font = add_test_font(r, image);
    EXPECT_EQ(font->cell_height, 8);
    EXPECT_EQ(r.fontHeight(), 8);
    struct Case {
        int code, x0, y0, x1, y1;
    } cases[] = {
        {'A', 8 + 2, 11 * 8, 8 + 3, 12 * 8},   // column 1, row 4 from the top
        {'"', 16 + 2, 13 * 8, 16 + 3, 14 * 8}, // column 2, row 2
        {255, 120, 0, 128, 8},                 // the bottom-right cell, full width
        {' ', 0, 13 * 8, 5, 14 * 8},           // empty: left edge, half a cell plus one
        {0, 0, 15 * 8, 5, 16 * 8},
    };
    for (const Case& c : cases) {
        const GuiFont::Glyph& g = font->glyphs[c.code];
        EXPECT_EQ(g.x0, c.x0) << c.code;
        EXPECT_EQ(g.y0, c.y0) << c.code;
        EXPECT_EQ(g.x1, c.x1) << c.code;
        EXPECT_EQ(g.y1, c.y1) << c.code;
    }
}

TEST(GuiFont, NoFontMeansEightPixels)
{
    SoftwareGuiRenderer r;
    EXPECT_EQ(r.fontHeight(), 8);
}

TEST(GuiText, SpaceAdvancesSixPixelsAtScaleOneAndTwelveAtTwo)
{
    SoftwareGuiRenderer r;
    add_test_font(r, standard_test_font());
    float w = 0, h = 0;
    r.measureText(" ", -1, w, h, 1);
    EXPECT_EQ(w, 6.0f);
    EXPECT_EQ(h, 8.0f);
    r.measureText(" ", -1, w, h, 2);
    EXPECT_EQ(w, 12.0f);
    EXPECT_EQ(h, 16.0f);
}

TEST(GuiText, Measuring)
{
    SoftwareGuiRenderer r;
    add_test_font(r, standard_test_font());
    struct Case {
        const char* text;
        int length, scale;
        float w, h;
    } cases[] = {
        {"A\nBC", -1, 1, 12, 16}, // the wider line, two cell heights
        {"A\n", -1, 1, 6, 8},     // no empty last line
        {"\nA", -1, 1, 6, 16},    {"", -1, 1, 0, 0},
        {nullptr, 5, 1, 0, 0},    {"ABCD", 2, 1, 12, 8}, // the length counts, not the terminator
        {"W", -1, 3, 21, 24},     {"A\n\n", -1, 1, 6, 16},
    };
    for (const Case& c : cases) {
        float w = -1, h = -1;
        r.measureText(c.text, c.length, w, h, c.scale);
        EXPECT_EQ(w, c.w) << (c.text ? c.text : "(null)");
        EXPECT_EQ(h, c.h) << (c.text ? c.text : "(null)");
    }
}

// The leftmost and topmost columns and rows with any non-zero pixel.
struct Ink {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
Ink ink_of(const TestTarget& t)
{
    Ink ink;
    for (int y = 0; y < t.h; y++)
        for (int x = 0; x < t.w; x++)
            if (t.at(x, y)) {
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
            }
    return ink;
}

TEST(GuiText, AlignmentMovesTheStart)
{
    // "AAAAW" is 4 x 6 + 7 = 31 pixels wide and 8 high.
    struct Case {
        int h, v;
        int left, top;
    } cases[] = {
        {0, 0, 100 - 15, 50 - 4}, // centred: 31 / 2 truncates to 15
        {-1, -1, 100, 50},
        {1, 1, 100 - 31, 50 - 8},
    };
    for (const Case& c : cases) {
        SoftwareGuiRenderer r;
        add_test_font(r, standard_test_font());
        TestTarget t(r, 200, 100);
        r.drawText("AAAAW", -1, 100.0f, 50.0f, c.h, c.v, 0xFFFFFFFFu, 1);
        const Ink ink = ink_of(t);
        EXPECT_EQ(ink.left, c.left) << c.h;
        EXPECT_EQ(ink.top, c.top) << c.v;
        // (The shadow is black on black here.)
        EXPECT_EQ(ink.right, c.left + 30 - 1);
        EXPECT_EQ(ink.bottom, c.top + 8 - 1);
    }
}

TEST(GuiText, GlyphShadowIsBlackAtHalfAlphaOnePixelAway)
{
    TestFontImage image(8, 8);
    image.at('.', 0, 0) = 0xFFFFFFFFu;
    for (int scale : {1, 3}) {
        SoftwareGuiRenderer r;
        add_test_font(r, image);
        TestTarget t(r, 16, 16, 0x00FFFFFFu);
        r.drawText(".", -1, 2.0f, 2.0f, -1, -1, 0xFF00FF00u, scale);
        EXPECT_EQ(t.at(2, 2), gui_blend(0x00FFFFFFu, 0xFF00FF00u, 255));
        // Shadow alpha 0x7F over white, only where the glyph does not cover it.
        const uint32_t grey = gui_blend(0x00FFFFFFu, 0x7F000000u, 0x7F);
        EXPECT_EQ(t.at(2 + scale, 2 + scale), grey) << scale;
        EXPECT_EQ(t.at(2 + scale + 1, 2 + scale), 0x00FFFFFFu) << scale;
    }
}

// A glyph whose four columns and rows carry distinct colours.
TestFontImage striped_font()
{
    TestFontImage image(8, 8);
    for (int x = 0; x < 4; x++)
        for (int y = 0; y < 3; y++)
            image.at('X', x, y) =
                0xFF000000u | uint32_t((x + 1) * 0x10) << 16 | uint32_t((y + 1) * 0x10);
    return image;
}

TEST(GuiText, GlyphsAreUprightAndMagnifiedByRepeatingTexels)
{
    SoftwareGuiRenderer r;
    add_test_font(r, striped_font());
    TestTarget t(r, 20, 20);
    r.drawText("X", -1, 4.0f, 2.0f, -1, -1, 0xFFFFFFFFu, 2);
    // The glyph's top row (row 0 of the cell) lands on the first target row.
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 8; x++) {
            const int tx = x / 2, ty = y / 2;
            const uint32_t want =
                ty < 3 ? uint32_t((tx + 1) * 0x10) << 16 | uint32_t((ty + 1) * 0x10) : 0;
            EXPECT_EQ(t.at(4 + x, 2 + y), want) << x << "," << y;
        }
    }
}

TEST(GuiText, ClippingAtTheLeftStartsInsideARepeatedTexel)
{
    SoftwareGuiRenderer r;
    add_test_font(r, striped_font());
    TestTarget t(r, 10, 10);
    // At x = -3 and scale 2 the first visible pixel is the second half of
    // the second texel column; the shadow (one pixel right) is covered.
    r.drawText("X", -1, -3.0f, 0.0f, -1, -1, 0xFFFFFFFFu, 2);
    EXPECT_EQ(t.at(0, 0), 0x200010u);
    EXPECT_EQ(t.at(1, 0), 0x300010u);
    EXPECT_EQ(t.at(2, 0), 0x300010u);
    EXPECT_EQ(t.at(3, 0), 0x400010u);
    EXPECT_EQ(t.at(4, 0), 0x400010u);
    // The same at the top: y = -3 starts with the second half of row 2.
    TestTarget t2(r, 10, 10);
    r.drawText("X", -1, 0.0f, -3.0f, -1, -1, 0xFFFFFFFFu, 2);
    EXPECT_EQ(t2.at(0, 0), 0x100020u);
    EXPECT_EQ(t2.at(0, 1), 0x100030u);
    EXPECT_EQ(t2.at(0, 2), 0x100030u);
}

TEST(GuiText, TextFarOutsideDrawsNothing)
{
    SoftwareGuiRenderer r;
    add_test_font(r, standard_test_font());
    TestTarget t(r, 10, 10);
    r.drawText("AB\nCD", -1, -1e30f, 3e9f, 0, 0, 0xFFFFFFFFu, 4);
    r.drawText("AB", -1, 1e9f, 0.0f, 1, 0, 0xFFFFFFFFu, 100);
    for (uint32_t p : t.pixels)
        EXPECT_EQ(p, 0u);
}

TEST(GuiText, SpacesAndLineFeedsMoveThePen)
{
    SoftwareGuiRenderer r;
    add_test_font(r, standard_test_font());
    TestTarget t(r, 40, 40);
    r.drawText(" A\nA", -1, 0.0f, 0.0f, -1, -1, 0xFFFFFFFFu, 1);
    // First line: the glyph after a space starts at 6; second line at 0, 8 down.
    EXPECT_EQ(t.at(5, 0), 0u);
    EXPECT_EQ(t.at(6, 0), 0x00FFFFFFu);
    EXPECT_EQ(t.at(0, 8), 0x00FFFFFFu);
}

// ------------------------------------------------------------ failures

class GuiRendererDeath : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(GuiRendererDeath, DrawingWithoutATarget)
{
    SoftwareGuiRenderer r;
    EXPECT_EXIT(r.clear(0), ::testing::ExitedWithCode(100), "failed ASSERT\\(buffer\\)");
    EXPECT_EXIT(r.fillRect(0, 0, 1, 1, 0), ::testing::ExitedWithCode(100), "ASSERT\\(buffer\\)");
    EXPECT_EXIT(r.frameRect(0, 0, 1, 1, 0), ::testing::ExitedWithCode(100), "ASSERT\\(buffer\\)");
}

TEST_F(GuiRendererDeath, TextWithoutAFont)
{
    SoftwareGuiRenderer r;
    TestTarget t(r, 4, 4);
    float w, h;
    EXPECT_EXIT(r.measureText("a", -1, w, h, 1), ::testing::ExitedWithCode(100),
                "failed ASSERT\\(curFont\\)");
    EXPECT_EXIT(r.drawText("a", -1, 0, 0, 0, 0, ~0u, 1), ::testing::ExitedWithCode(100),
                "failed ASSERT\\(curFont\\)");
}

TEST_F(GuiRendererDeath, FontsThatAreNoGrid)
{
    std::vector<uint32_t> pixels(100 * 128, 0xFFFFFFFFu);
    SoftwareGuiRenderer r;
    EXPECT_EXIT(r.addFont("odd.tga", pixels.data(), 100, 128), ::testing::ExitedWithCode(100),
                "expected 16x16 font grid in odd.tga, got 100x128 image");
    EXPECT_EXIT(r.addFont("odd.tga", pixels.data(), 128, 100), ::testing::ExitedWithCode(100),
                "expected 16x16 font grid in odd.tga, got 128x100 image");
}

TEST_F(GuiRendererDeath, FontFilesThatCannotBeRead)
{
    ScratchFolder dir;
    const std::string missing = dir.file("missing.tga");
    SoftwareGuiRenderer r;
    EXPECT_EXIT(r.loadFont(missing.c_str()), ::testing::ExitedWithCode(100),
                "can't load font from .*missing.tga");
    // A 24-bit image is not read.
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = 16;
    tga[14] = 16;
    tga[16] = 24;
    tga += std::string(16 * 16 * 3, '\x7f');
    write_file(dir.file("rgb.tga"), tga);
    EXPECT_EXIT(r.loadFont(dir.file("rgb.tga").c_str()), ::testing::ExitedWithCode(100),
                "can't load font from .*rgb.tga");
    // A readable 32-bit image of 20 x 16 is no grid.
    std::string odd(18, '\0');
    odd[2] = 2;
    odd[12] = 20;
    odd[14] = 16;
    odd[16] = 32;
    odd += std::string(20 * 16 * 4, '\x7f');
    write_file(dir.file("odd.tga"), odd);
    EXPECT_EXIT(r.loadFont(dir.file("odd.tga").c_str()), ::testing::ExitedWithCode(100),
                "expected 16x16 font grid in .*odd.tga, got 20x16 image");
}

TEST(GuiFont, LoadsAFontFile)
{
    ScratchFolder dir;
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = 32;
    tga[14] = 48;
    tga[16] = 32;
    // Every pixel opaque white: every glyph fills its cell.
    tga += std::string(32 * 48 * 4, '\xff');
    write_file(dir.file("font.tga"), tga);
    SoftwareGuiRenderer r;
    GuiFont* font = r.loadFont(dir.file("font.tga").c_str());
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->cell_height, 3);
    EXPECT_EQ(font->glyphs[17].x0, 2);
    EXPECT_EQ(font->glyphs[17].x1, 4);
    EXPECT_EQ(font->glyphs[17].y0, 14 * 3);
    r.setFont(font);
    EXPECT_EQ(r.fontHeight(), 3);
}

} // namespace
