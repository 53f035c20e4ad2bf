// The text layer and debug drawing on the real OpenGL backend (run under
// Xvfb or the offscreen driver by the test script): glyphs land on whole
// pixels, upright and unmirrored, as the font image holds them; boxes cover
// exactly their pixels; the status screen; a debug box and line where the
// transform puts them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "framework/paths.h"
#include "game/core/config.h"
#include "game/render/device.h"
#include "game/render/shaders.h"
#include "game/scene/debugVis.h"
#include "game/scene/font.h"
#include "game/scene/tgaImage.h"
#include "platform/window.h"
#include "gl_device.h"

namespace {

PlatformWindow* window = nullptr;

class TextEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        init_app_path();
        window = open_device_window("text tests", 320, 240);
        ASSERT_NE(window, nullptr) << platform_last_error();
        font_init();
        debug_vis_init();
    }
    void TearDown() override
    {
        debug_vis_close();
        font_close();
        close_device_window(window);
    }
};

// The captured frame, row 0 at the top, B, G, R, A.
struct Frame {
    int32_t w = 0, h = 0, pitch = 0;
    std::vector<uint8_t> bits;
    // Pixel at x, y counted up from the bottom edge, as 0xRRGGBB.
    uint32_t at(int32_t x, int32_t y_up) const
    {
        const uint8_t* p = bits.data() + size_t(h - 1 - y_up) * size_t(pitch) + size_t(x) * 4;
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
};

Frame draw_frame(void (*draw)(float))
{
    device_set_hooks({draw, nullptr, nullptr});
    bool drawn = false;
    for (int i = 0; i < 20000 && !drawn; ++i) {
        drawn = render_frame(0.0f);
        if (!drawn)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(drawn);
    present_frame();
    device_set_hooks({nullptr, nullptr, nullptr});
    Frame f;
    const uint8_t* bits = capture_front_buffer(f.w, f.h, f.pitch);
    EXPECT_NE(bits, nullptr);
    if (bits)
        f.bits.assign(bits, bits + size_t(f.h) * size_t(f.pitch));
    release_capture();
    return f;
}

constexpr uint32_t BACKGROUND = 0xFF0000FF;

void glyph_frame(float)
{
    set_back_buffer_target();
    clear_all(BACKGROUND);
    font_scale = 3;
    text_begin();
    draw_text("R", 1, 40, 50, -1, -1, 0xFFFFFFFF);
    fill_rect_2d(0, 0, 10, 5, 0xFFFF0000);
    text_end();
}

TEST(TextGl, AGlyphIsTheFontImageScaledOntoWholePixels)
{
    const Frame f = draw_frame(glyph_frame);
    ASSERT_EQ(f.w, 320);
    ASSERT_EQ(f.h, 240);
    int32_t w = 0, h = 0;
    dynArray<uint32_t> image;
    ASSERT_TRUE(load_tga("font.tga", w, h, image));
    const GlyphBox g = glyph_boxes['R'];
    int lit = 0;
    for (int32_t y = 0; y < 3 * (g.y1 - g.y0); ++y)
        for (int32_t x = 0; x < 3 * (g.x1 - g.x0); ++x) {
            const bool on = image[(g.y0 + y / 3) * w + g.x0 + x / 3] >> 24;
            const uint32_t pixel = f.at(40 + x, 50 + y);
            if (on) {
                EXPECT_EQ(pixel, 0xFFFFFFu) << x << "," << y;
                ++lit;
            } else {
                EXPECT_NE(pixel, 0xFFFFFFu) << x << "," << y;
            }
        }
    EXPECT_GT(lit, 9 * 10);
    // Nothing white outside the glyph's quad.
    for (int32_t y = 0; y < 240; ++y)
        for (int32_t x = 0; x < 320; ++x) {
            if (x < 40 || x >= 40 + 3 * (g.x1 - g.x0) || y < 50 || y >= 50 + 3 * (g.y1 - g.y0)) {
                ASSERT_NE(f.at(x, y), 0xFFFFFFu) << x << "," << y;
            }
        }
}

TEST(TextGl, ABoxCoversExactlyItsPixels)
{
    const Frame f = draw_frame(glyph_frame);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 13; ++x)
            EXPECT_EQ(f.at(x, y), x < 10 && y < 5 ? 0xFF0000u : 0x0000FFu) << x << "," << y;
}

void status_frame(float) { draw_status_screen(); }

TEST(TextGl, StatusScreenShowsTheBarUnderTheText)
{
    font_update_scale();
    set_status("Loading...", 0.25f);
    const Frame f = draw_frame(status_frame);
    // Background 0x000A28; bar: W / 4 = 80 wide from x = 120, its bottom at
    // H / 4 - 3 x 8 x scale.
    const int32_t bar_y = 60 - 3 * 8 * font_scale;
    EXPECT_EQ(f.at(0, 0), 0x000A28u);
    EXPECT_EQ(f.at(121, bar_y + 1), 0x32960Au); // the green part: 20 pixels
    EXPECT_EQ(f.at(139, bar_y + 1), 0x32960Au);
    EXPECT_EQ(f.at(141, bar_y + 1), 0x000000u);
    EXPECT_EQ(f.at(199, bar_y + 1), 0x000000u);
    EXPECT_EQ(f.at(201, bar_y + 1), 0x000A28u);
    set_status("Please wait...", -1.0f);
}

void debug_frame(float)
{
    set_back_buffer_target();
    clear_all(BACKGROUND);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    debug_begin();
    set_vs_constants(0, identity, 4);
    set_depth_test(false);
    blend_off();
    // A box over the middle half of the screen, a line along its bottom row
    // of pixels below it.
    debug_solid_box({0.0f, 0.0f, 0.5f, 1.0f}, {0.5f, 0.5f, 0.25f, 0.0f}, 0xFF00FF00);
    debug_line({-1.0f, -0.8f, 0.5f, 1.0f}, {1.0f, -0.8f, 0.5f, 1.0f}, 0xFFFF00FF, 0xFFFF00FF);
    debug_end();
    set_depth_test(true);
}

TEST(DebugVisGl, BoxAndLineLandWhereTheTransformPutsThem)
{
    const Frame f = draw_frame(debug_frame);
    EXPECT_EQ(f.at(160, 120), 0x00FF00u);
    EXPECT_EQ(f.at(85, 65), 0x00FF00u);
    EXPECT_EQ(f.at(235, 175), 0x00FF00u);
    EXPECT_EQ(f.at(75, 120), 0x0000FFu);
    EXPECT_EQ(f.at(160, 185), 0x0000FFu);
    // The line at clip y = -0.8: 24 pixels up from the bottom.
    int on_line = 0;
    for (int32_t x = 0; x < 320; ++x)
        on_line += f.at(x, 23) == 0xFF00FFu || f.at(x, 24) == 0xFF00FFu;
    EXPECT_GE(on_line, 318);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new TextEnvironment);
    return RUN_ALL_TESTS();
}
