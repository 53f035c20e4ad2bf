// The performance overlay, checked through the quads the text batcher
// receives: graph geometry for two screen sizes, bar heights and colours,
// the statistics table and its GPU rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "framework/timer.h"
#include "game/core/config.h"
#include "game/render/device.h"
#include "game/scene/overlay.h"
#include "scene_test_util.h"

namespace {

constexpr uint32_t PANEL = 0x40000000, BAND = 0x20008000, WHITE = 0xFFFFFFFF;

class Overlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        timer_init();
        screen(1920, 1080);
        make_test_font(pixels, 8, 1, 4);
        testing::internal::CaptureStdout();
        font_set_image(128, 128, pixels);
        testing::internal::GetCapturedStdout();
        frame_stats = FrameStats();
        frame_stats.update_step = uint64_t(ms_to_ticks(50)); // S = 50 000 µs
        fill(frame_stats.frame_time_ring, 16000);
        fill(frame_stats.update_time_ring, 500);
        fill(frame_stats.gpu_load_ring, -1);
        frame_stats.fps = 7;
    }
    static void screen(int32_t w, int32_t h)
    {
        backbuffer_width = w;
        backbuffer_height = h;
    }
    static void fill(int32_t* ring, int32_t v) { std::fill(ring, ring + STATS_RING_SIZE, v); }

    std::vector<Quad> draw()
    {
        QuadRecorder rec;
        text_begin();
        draw_perf_overlay();
        text_end();
        return rec.quads;
    }

    // The character a white glyph quad shows, or 0.
    static char glyph_of(const Quad& q)
    {
        if (q.solid() || q.color != WHITE)
            return 0;
        for (int c = 33; c < 127; ++c)
            if (glyph_boxes[c].x0 == q.u0 && glyph_boxes[c].y0 == q.v0)
                return char(c);
        return 0;
    }
    // The white text of the quads as rows: bottom y -> characters left to
    // right (spaces are not drawn).
    static std::map<int32_t, std::string> text_rows(const std::vector<Quad>& quads, int32_t min_x)
    {
        std::map<int32_t, std::vector<std::pair<int32_t, char>>> rows;
        for (const Quad& q : quads)
            if (char c = glyph_of(q); c && q.x0 >= min_x)
                rows[q.y0].push_back({q.x0, c});
        std::map<int32_t, std::string> out;
        for (auto& [y, glyphs] : rows) {
            std::sort(glyphs.begin(), glyphs.end());
            for (auto& g : glyphs)
                out[y] += g.second;
        }
        return out;
    }
    static const Quad* bar(const std::vector<Quad>& quads, int32_t x)
    {
        for (const Quad& q : quads)
            if (q.solid() && q.x0 == x && q.y0 == 0 && q.color >> 24 == 0xFF)
                return &q;
        return nullptr;
    }
    struct Box {
        int32_t x0, y0, x1, y1;
        uint32_t color;
    };
    static bool has(const std::vector<Quad>& quads, const Box& want)
    {
        for (const Quad& q : quads)
            if (q.x0 == want.x0 && q.y0 == want.y0 && q.x1 == want.x1 && q.y1 == want.y1 &&
                q.color == want.color)
                return true;
        return false;
    }

    dynArray<uint32_t> pixels;
};

TEST_F(Overlay, GraphsAndPanelOn1920x1080)
{
    const std::vector<Quad> q = draw();
    // Graphs 800 wide (g = 4) and 270 high; the frame graph on the right
    // with its threshold band at half height (top = 2 S).
    EXPECT_TRUE(has(q, {1120, 0, 1920, 270, PANEL}));
    EXPECT_TRUE(has(q, {1120, 0, 1920, 135, BAND}));
    EXPECT_TRUE(has(q, {0, 0, 800, 270, PANEL}));
    // Text scale 3 (1080 / 320): u = 24; the panel is 12 u by 14 u.
    EXPECT_TRUE(has(q, {1920 - 288, 1080 - 336, 1920, 1080, PANEL}));
    // Bars start at x0 + g / 2 + 1 and are g - 1 wide.
    const Quad* first = bar(q, 1123);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->x1, 1126);
    ASSERT_NE(bar(q, 1123 + 199 * 4), nullptr);
    ASSERT_NE(bar(q, 3), nullptr);
    // The update graph's range is max(average, 1000) = 1000: top 2000 is
    // below the threshold S, so it has no band.
    EXPECT_FALSE(has(q, {0, 0, 800, 50000 * 270 / 2000, BAND}));
    EXPECT_EQ(bar(q, 3)->y1, 270 * 500 / 2000);
}

TEST_F(Overlay, GraphsOn640x480KeepTwoPixelBars)
{
    screen(640, 480);
    const std::vector<Quad> q = draw();
    EXPECT_TRUE(has(q, {240, 0, 640, 120, PANEL}));
    EXPECT_TRUE(has(q, {0, 0, 400, 120, PANEL}));
    const Quad* first = bar(q, 240 + 1 + 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->x1, 243);
    ASSERT_NE(bar(q, 242 + 199 * 2), nullptr);
}

TEST_F(Overlay, BarHeightsAndColours)
{
    struct Case {
        int32_t value, height;
        bool red;
    } cases[] = {
        {60000, 162, true},   // 60 % of 270, at or above S: red
        {16000, 43, false},   // 16 %: green
        {50000, 135, true},   // the threshold itself is red
        {100000, 270, true},  // the top
        {250000, 270, true},  // clipped
        {0, 0, false},
    };
    for (const Case& c : cases) {
        fill(frame_stats.frame_time_ring, c.value);
        frame_stats.frame_ring_pos = 0;
        const std::vector<Quad> q = draw();
        const Quad* oldest = bar(q, 1123);
        const Quad* newest = bar(q, 1123 + 199 * 4);
        ASSERT_TRUE(oldest && newest) << c.value;
        EXPECT_EQ(newest->y1, c.height) << c.value;
        // The oldest entry (at the write position) is black, the newest at
        // half intensity: round(0.995 x 0.5 x 255) = 127.
        EXPECT_EQ(oldest->color, 0xFF000000u) << c.value;
        EXPECT_EQ(newest->color, c.red ? 0xFF7F0000u : 0xFF007F00u) << c.value;
    }
    // Age runs from the write position: entry pos is the oldest.
    fill(frame_stats.frame_time_ring, 16000);
    frame_stats.frame_ring_pos = 150;
    const std::vector<Quad> q = draw();
    EXPECT_EQ(bar(q, 1123 + 150 * 4)->color, 0xFF000000u);
    EXPECT_EQ(bar(q, 1123 + 149 * 4)->color, 0xFF007F00u);
    EXPECT_EQ(bar(q, 1123)->color, 0xFF002000u); // age 50: round(31.875) = 32
}

TEST_F(Overlay, TheFirstMaximumIsLabelled)
{
    frame_stats.frame_time_ring[7] = 30000;
    frame_stats.frame_time_ring[9] = 30000;
    const std::vector<Quad> q = draw();
    // Right graph: ending at x = 1123 + 7 g + (g - 2) / 2 = 1152, its bottom
    // at max(height 81, gh / 2) = 135; "30000" at scale 3 is 75 wide.
    const auto rows = text_rows(q, 1000);
    ASSERT_TRUE(rows.count(135));
    EXPECT_EQ(rows.at(135), "30000");
    bool found = false;
    for (const Quad& g : q)
        found |= glyph_of(g) == '3' && g.x0 == 1152 - 75 && g.y0 == 135;
    EXPECT_TRUE(found);
    // Left graph: the label starts right of its bar.
    bool left = false;
    for (const Quad& g : q)
        left |= glyph_of(g) == '5' && g.x0 == 3 + 1 && g.y0 == 135;
    EXPECT_TRUE(left);
}

TEST_F(Overlay, TableRowsAndGpuRows)
{
    for (int32_t i = 0; i < STATS_RING_SIZE; ++i)
        frame_stats.frame_time_ring[i] = i; // max 199, average (19900 + 100) / 200 = 100, min 0
    fill(frame_stats.gpu_load_ring, -1);
    auto rows = text_rows(draw(), 1920 - 12 * 24);
    // Tops at H, H - 1.5 u, ... with u = 24: bottoms 24 lower.
    EXPECT_EQ(rows[1080 - 24], "FPS7");
    EXPECT_EQ(rows[1080 - 36 - 24], "199");
    EXPECT_EQ(rows[1080 - 60 - 24], "100");
    EXPECT_EQ(rows[1080 - 84 - 24], "00");
    EXPECT_EQ(rows[1080 - 5 * 24 - 24], "500");
    // Without a device the free memory reads 0.
    EXPECT_EQ(rows[1080 - 204 - 24], "0MB");
    for (const auto& [y, text] : rows)
        EXPECT_EQ(text.find_first_of("%G"), std::string::npos) << "GPU rows shown at " << y;

    fill(frame_stats.gpu_load_ring, 40);
    frame_stats.gpu_load_ring[3] = 90;
    frame_stats.gpu_load_ring[4] = -1;
    rows = text_rows(draw(), 1920 - 12 * 24);
    EXPECT_EQ(rows[1080 - 10 * 24 - 24], "90%");
    EXPECT_EQ(rows[1080 - 11 * 24 - 24], "40%"); // (8009 + 100) / 200
    EXPECT_EQ(rows[1080 - 12 * 24 - 24], "-1%");
    // "GPU\nload" centred on H - 11.5 u: two lines, the first 24 higher.
    EXPECT_EQ(rows[1080 - 276 - 24 + 24], "GPU");
}

} // namespace
