// Post-effects and morphological anti-aliasing against the real OpenGL
// backend (run under Xvfb, or the offscreen video driver, by the test
// script): the passes each path draws, the exact plain copy, handle
// exchanges, resizes, wireframe, and the quality of the anti-aliasing
// measured against supersampled pictures. Test images are drawn on the CPU
// into the scene image and read back through the device layer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/paths.h"
#include "game/core/config.h"
#include "game/render/device.h"
#include "game/render/postfx.h"
#include "game/render/textures.h"
#include "platform/gl/gpu.h"
#include "platform/window.h"
#include "gl_device.h"

namespace {

PlatformWindow* window = nullptr;
std::vector<std::string> statuses;

void record_status(const char* text, float progress)
{
    statuses.push_back(text + std::string(progress < 0.0f ? "" : " (progress)"));
}

class PostfxEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        init_app_path();
        window = open_device_window("postfx tests", 320, 240);
        ASSERT_NE(window, nullptr) << platform_last_error();
        ASSERT_TRUE(resize_d3d(320, 240, false));
        scene_image = create_screen_texture();
        ASSERT_NE(scene_image, nullptr);
        device_set_hooks({nullptr, nullptr, nullptr, record_status});
        postfx_init();
        device_set_hooks({nullptr, nullptr, nullptr, nullptr});
    }
    void TearDown() override
    {
        postfx_release();
        postfx_release(); // twice, and after nothing: harmless
        release_texture(scene_image);
        scene_image = nullptr;
        close_device_window(window);
    }
};

// ------------------------------------------------------------ images

struct Rgb {
    uint8_t r, g, b;
};

// B, G, R, A bytes, row 0 at the top, as the A8R8G8B8 textures hold them.
struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> bgra;

    Image() = default;
    Image(int width, int height) : w(width), h(height), bgra(size_t(width) * height * 4, 255) {}
    uint8_t* at(int x, int y) { return &bgra[(size_t(y) * w + x) * 4]; }
    const uint8_t* at(int x, int y) const { return &bgra[(size_t(y) * w + x) * 4]; }
    void set(int x, int y, Rgb c)
    {
        uint8_t* p = at(x, y);
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
        p[3] = 255;
    }
    void fill(Rgb c)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                set(x, y, c);
    }
};

// With OSTRELUND_TEST_PICTURES set to a folder, writes img there as NAME.ppm
// for a person to look at; otherwise does nothing.
void save_picture(const char* name, const Image& img)
{
    const char* folder = getenv("OSTRELUND_TEST_PICTURES");
    if (!folder || img.w == 0)
        return;
    const std::string path = std::string(folder) + "/" + name + ".ppm";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    fprintf(f, "P6\n%d %d\n255\n", img.w, img.h);
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            const uint8_t* p = img.at(x, y);
            const uint8_t rgb[3] = {p[2], p[1], p[0]};
            fwrite(rgb, 1, 3, f);
        }
    fclose(f);
}

void upload(Texture* t, const Image& img)
{
    int32_t pitch = 0;
    uint8_t* bits = begin_texture_upload(t, pitch);
    ASSERT_NE(bits, nullptr);
    for (int y = 0; y < img.h; ++y)
        memcpy(bits + size_t(y) * pitch, img.at(0, y), size_t(img.w) * 4);
    ASSERT_TRUE(end_texture_upload(t));
}

Image read_texture(Texture* t)
{
    int32_t w = 0, h = 0;
    texture_size(t, w, h);
    Image img(w, h);
    int32_t pitch = 0;
    const uint8_t* bits = begin_texture_readback(t, pitch);
    EXPECT_NE(bits, nullptr);
    if (!bits)
        return img;
    for (int y = 0; y < h; ++y)
        memcpy(img.at(0, y), bits + size_t(y) * pitch, size_t(w) * 4);
    EXPECT_TRUE(end_texture_readback(t));
    return img;
}

void apply_in_frame(float) { postfx_apply(); }

// One frame through the device's frame protocol that runs postfx_apply,
// presented and captured: the picture on the back buffer.
Image frame_through_postfx()
{
    device_set_hooks({apply_in_frame, nullptr, nullptr, nullptr});
    bool drawn = false;
    for (int i = 0; i < 20000 && !drawn; ++i) {
        drawn = render_frame(0.0f);
        if (!drawn) // earlier frames may still be on the GPU
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    device_set_hooks({nullptr, nullptr, nullptr, nullptr});
    EXPECT_TRUE(drawn);
    present_frame();
    int32_t w = 0, h = 0, pitch = 0;
    const uint8_t* bits = capture_front_buffer(w, h, pitch);
    EXPECT_NE(bits, nullptr);
    EXPECT_EQ(w, backbuffer_width);
    EXPECT_EQ(h, backbuffer_height);
    Image img;
    if (bits && w == backbuffer_width && h == backbuffer_height) {
        img = Image(w, h);
        for (int y = 0; y < h; ++y)
            memcpy(img.at(0, y), bits + size_t(y) * pitch, size_t(w) * 4);
    }
    release_capture();
    return img;
}

void set_switches(bool antialiasing, bool post_effect)
{
    display_config.antialiasing = antialiasing;
    display_config.post_effect = post_effect;
}

Image noise_image(int w, int h, uint32_t seed)
{
    Image img(w, h);
    for (uint8_t& b : img.bgra) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return img;
}

// Pixels whose colour differs at all.
int changed_pixels(const Image& a, const Image& b)
{
    int n = 0;
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x)
            n += memcmp(a.at(x, y), b.at(x, y), 3) != 0;
    return n;
}

// A filled half-plane: colour `inside` where (p - centre) . normal > 0, the
// edge at angle degrees from the horizontal through the image centre. With
// samples > 1 each pixel is the average of samples x samples points (the
// supersampled truth); with 1 it takes the colour at its centre (aliased).
const Rgb DARK = {40, 52, 72};
const Rgb LIGHT = {228, 214, 188};

struct EdgeLine {
    double angle; // degrees
    double ox, oy; // where it passes, relative to the image centre
};

Image half_plane(int w, int h, const EdgeLine& line, int samples)
{
    const double a = line.angle * M_PI / 180.0;
    const double nx = -std::sin(a), ny = std::cos(a);
    const double cx = w * 0.5 + line.ox, cy = h * 0.5 + line.oy;
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int in = 0;
            for (int sy = 0; sy < samples; ++sy)
                for (int sx = 0; sx < samples; ++sx) {
                    const double px = x + (sx + 0.5) / samples, py = y + (sy + 0.5) / samples;
                    in += (px - cx) * nx + (py - cy) * ny > 0.0;
                }
            const double c = double(in) / (samples * samples);
            auto mix = [c](uint8_t u, uint8_t v) { return uint8_t(std::lround(u * (1 - c) + v * c)); };
            img.set(x, y, {mix(DARK.r, LIGHT.r), mix(DARK.g, LIGHT.g), mix(DARK.b, LIGHT.b)});
        }
    return img;
}

// Mean absolute channel error (0..1) over the pixels whose centre lies
// within 1.5 pixels of the edge line.
double edge_error(const Image& img, const Image& truth, const EdgeLine& line)
{
    const double a = line.angle * M_PI / 180.0;
    const double nx = -std::sin(a), ny = std::cos(a);
    const double cx = img.w * 0.5 + line.ox, cy = img.h * 0.5 + line.oy;
    double sum = 0.0;
    int n = 0;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            const double dist = (x + 0.5 - cx) * nx + (y + 0.5 - cy) * ny;
            if (std::abs(dist) > 1.5)
                continue;
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(img.at(x, y)[c]) - int(truth.at(x, y)[c])) / 255.0;
            n += 3;
        }
    return n ? sum / n : 0.0;
}

Image antialiased(const Image& img)
{
    upload(scene_image, img);
    mlaa_apply();
    return read_texture(scene_image);
}

// ------------------------------------------------------------ start-up

TEST(PostfxGl, StartUpShowsItsTwoStatusTexts)
{
    const std::vector<std::string> expected = {"Creating post-effect textures",
                                               "Compiling post-effect shaders"};
    EXPECT_EQ(statuses, expected);
}

TEST(PostfxGl, AMissingWorkTextureEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first work texture is refused.
    EXPECT_EXIT(
        {
            postfx_release();
            gpu_inject_creation_failures(1);
            postfx_init();
        },
        ::testing::ExitedWithCode(100), "can't create textures for post-effect");
}

// ------------------------------------------------------------ paths and passes

TEST(PostfxGl, SwitchesChooseThePassesDrawn)
{
    ASSERT_TRUE(resize_d3d(320, 240, false));
    upload(scene_image, noise_image(320, 240, 5));
    struct Case {
        bool antialiasing, post_effect;
        int passes;
    };
    const Case cases[] = {{false, false, 1}, {true, true, 20}, {false, true, 2}, {true, false, 19}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "aa " << c.antialiasing << " fx " << c.post_effect);
        set_switches(c.antialiasing, c.post_effect);
        frame_through_postfx();
        EXPECT_EQ(postfx_last_pass_count(), c.passes);
    }
    mlaa_apply();
    EXPECT_EQ(postfx_last_pass_count(), 18);
}

TEST(PostfxGl, PlainCopyIsExactTexelForTexel)
{
    // An odd size catches half-pixel errors that even sizes can hide.
    ASSERT_TRUE(resize_d3d(203, 117, false));
    const Image img = noise_image(203, 117, 77);
    upload(scene_image, img);
    set_switches(false, false);
    const Image shown = frame_through_postfx();
    ASSERT_EQ(shown.w, 203);
    EXPECT_EQ(changed_pixels(shown, img), 0);
    ASSERT_TRUE(resize_d3d(320, 240, false));
}

// Staircases (a slanted light wedge on a dark ground) and flat areas.
Image staircase_image(int w, int h)
{
    Image img(w, h);
    img.fill(DARK);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = x + 0.5 - w * 0.2, v = y + 0.5 - h * 0.3;
            if (u > 0 && v > 0 && v < u * 0.4 && u < w * 0.6)
                img.set(x, y, LIGHT);
        }
    return img;
}

TEST(PostfxGl, TogglingAntialiasingTwiceMakesNoVisibleDifference)
{
    ASSERT_TRUE(resize_d3d(320, 240, false));
    const Image img = staircase_image(320, 240);
    Texture* const first_slot = scene_image;
    set_switches(false, true);
    upload(scene_image, img);
    const Image before = frame_through_postfx();

    // F6 on: one frame exchanges scene_image with a work texture.
    set_switches(true, true);
    upload(scene_image, img);
    const Image smoothed = frame_through_postfx();
    EXPECT_NE(scene_image, first_slot);
    EXPECT_GT(changed_pixels(smoothed, before), 0);

    // F6 off again: the scene now lives in the other slot; same picture.
    set_switches(false, true);
    upload(scene_image, img);
    EXPECT_EQ(changed_pixels(frame_through_postfx(), before), 0);

    // Two frames with anti-aliasing on: the same picture from either slot.
    set_switches(true, true);
    upload(scene_image, img);
    const Image again = frame_through_postfx();
    EXPECT_EQ(changed_pixels(again, smoothed), 0);
}

TEST(PostfxGl, WireframeOfTheSceneDoesNotAffectThePasses)
{
    ASSERT_TRUE(resize_d3d(320, 240, false));
    const Image img = staircase_image(320, 240);
    set_switches(true, true);
    set_wireframe(false);
    upload(scene_image, img);
    const Image solid = frame_through_postfx();
    set_wireframe(true);
    upload(scene_image, img);
    const Image after_wireframe = frame_through_postfx();
    set_wireframe(false);
    EXPECT_EQ(changed_pixels(after_wireframe, solid), 0);
}

TEST(PostfxGl, ChainWorksAtEachNewSizeWithNoStaleContent)
{
    const int sizes[][2] = {{1280, 720}, {1920, 1080}, {640, 360}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(::testing::Message() << s[0] << "x" << s[1]);
        ASSERT_TRUE(resize_d3d(s[0], s[1], false));
        const Image img = staircase_image(s[0], s[1]);
        // Right after the resize the work textures hold nothing defined.
        const Image fresh = antialiased(img);
        ASSERT_EQ(fresh.w, s[0]);
        ASSERT_EQ(fresh.h, s[1]);
        // After a chain over noise, every work texture is full of edges.
        antialiased(noise_image(s[0], s[1], 9));
        const Image after_noise = antialiased(img);
        EXPECT_EQ(changed_pixels(after_noise, fresh), 0);
        // The smoothing happened, and only along the wedge's edges.
        const int changed = changed_pixels(fresh, img);
        EXPECT_GT(changed, s[0] / 4);
        EXPECT_LT(changed, s[0] * 2);
    }
    ASSERT_TRUE(resize_d3d(640, 360, false));
    const Image staircase = staircase_image(640, 360);
    set_switches(true, false);
    upload(scene_image, staircase);
    const Image shown = frame_through_postfx();
    EXPECT_EQ(shown.w, 640);
    save_picture("staircase_before", staircase);
    save_picture("staircase_after", shown);
    ASSERT_TRUE(resize_d3d(320, 240, false));
}

// ------------------------------------------------------------ quality

// Mean edge errors of the aliased and the anti-aliased picture.
struct EdgeErrors {
    double aliased, smoothed;
};

EdgeErrors measure_edge(int w, int h, const EdgeLine& line)
{
    const Image truth = half_plane(w, h, line, 16);
    const Image aliased = half_plane(w, h, line, 1);
    const Image smoothed = antialiased(aliased);
    if (line.ox == 0.5 && line.oy == 0.0) {
        const std::string name = "edge_" + std::to_string(int(line.angle));
        save_picture((name + "_aliased").c_str(), aliased);
        save_picture((name + "_mlaa").c_str(), smoothed);
        save_picture((name + "_truth").c_str(), truth);
    }
    return {edge_error(aliased, truth, line), edge_error(smoothed, truth, line)};
}

// Half-planes of two colours, with their edge at each angle, drawn once with
// one sample per pixel and once with 16 x 16 samples per pixel (the truth).
// The error is measured on the pixels within 1.5 pixels of the edge.
//
// Where the edge passes the image centre decides how far any method that
// sees only the aliased picture can get: at 45 degrees every placement
// gives the same stairs, so the best guess is the line through the middles
// of the steps, and averaged over all placements the error can fall by a
// quarter at most. The first check places the edge through the middle of a
// pixel side (as that guess assumes); the second averages eight placements
// all over the pixel (at 45 degrees a quarter is the limit; a sixth less
// is asked).
TEST(PostfxGl, EdgesComeCloserToTheSupersampledTruthAtEveryAngle)
{
    constexpr int W = 320, H = 240;
    ASSERT_TRUE(resize_d3d(W, H, false));
    const double angles[] = {3, 10, 30, 45, 80, 100, 135, 170};
    const double placements[][2] = {{0.5, 0.0},   {0.37, 0.21}, {0.1, 0.8},  {0.9, 0.45},
                                    {0.25, 0.25}, {0.6, 0.7},   {0.05, 0.3}, {0.75, 0.95}};
    for (double angle : angles) {
        SCOPED_TRACE(::testing::Message() << angle << " degrees");
        const EdgeErrors mid = measure_edge(W, H, {angle, 0.5, 0.0});
        double aliased = 0.0, smoothed = 0.0;
        for (const auto& p : placements) {
            const EdgeErrors e = measure_edge(W, H, {angle, p[0], p[1]});
            aliased += e.aliased;
            smoothed += e.smoothed;
        }
        printf("edge at %5.1f deg: mean error %.4f -> %.4f (%.0f %% less) through a side's "
               "middle; %.4f -> %.4f (%.0f %% less) over 8 placements\n",
               angle, mid.aliased, mid.smoothed, 100.0 * (1.0 - mid.smoothed / mid.aliased),
               aliased / 8, smoothed / 8, 100.0 * (1.0 - smoothed / aliased));
        EXPECT_LE(mid.smoothed, mid.aliased * 2.0 / 3.0);
        EXPECT_LE(smoothed, aliased * 0.85);
    }
}

// 5 x 7 letters of one-pixel strokes, straight and slanted.
const char* const GLYPHS[] = {
    ".###.#...##...#######...##...##...#", // A
    "#...##..#.#.#..##...#.#..#..#.#...#", // K
    "#...###.###.#.##.#.##...##...##...#", // M
    "#...###..##.#.##..###...##...##...#", // N
    "####.#...##...#####.#.#..#..#.#...#", // R
    ".#####....#.....###.....#....#####.", // S
    "#...##...##...##...##...#.#.#...#..", // V
    "#...##...##...##.#.##.#.###.###...#", // W
    "#...##...#.#.#...#...#.#.#...##...#", // X
    "#####....#...#...#...#...#....#####", // Z
};

Image text_image(int w, int h, int& ink)
{
    Image img(w, h);
    img.fill({10, 20, 60});
    ink = 0;
    int g = 0;
    for (int top = 4; top + 7 < h; top += 10)
        for (int left = 4; left + 5 < w; left += 7, ++g) {
            const char* glyph = GLYPHS[g % 10];
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 5; ++x)
                    if (glyph[y * 5 + x] == '#') {
                        img.set(left + x, top + y, {255, 255, 255});
                        ++ink;
                    }
        }
    return img;
}

Image lines_image(int w, int h, int& ink)
{
    Image img(w, h);
    img.fill({200, 200, 200});
    ink = 0;
    auto dot = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < w && y < h) {
            img.set(x, y, {20, 20, 20});
            ++ink;
        }
    };
    for (int x = 10; x < w - 10; ++x) // horizontal
        dot(x, 20);
    for (int y = 30; y < h - 10; ++y) // vertical
        dot(20, y);
    for (int i = 0; i < 150; ++i) { // 45 degrees, slopes 1/2 and 2
        dot(40 + i, 40 + i);
        dot(60 + i, 30 + i / 2);
        dot(40 + i / 2, 60 + i);
    }
    return img;
}

// The game's font image "font.tga" beside the program (16 x 16 cells of
// 8 x 8 pixels, 32-bit, stored bottom row first): glyph masks, top row
// first. Empty when the file is missing or not of that shape.
std::vector<uint8_t> font_mask()
{
    const std::string bytes = [] {
        std::string out;
        FILE* f = fopen((std::string(app_path) + "font.tga").c_str(), "rb");
        if (!f)
            return out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        fclose(f);
        return out;
    }();
    if (bytes.size() != 18 + 128 * 128 * 4 || bytes[2] != 2 || uint8_t(bytes[16]) != 32 ||
        uint8_t(bytes[12]) != 128 || uint8_t(bytes[14]) != 128)
        return {};
    std::vector<uint8_t> mask(128 * 128);
    for (int row = 0; row < 128; ++row)
        for (int x = 0; x < 128; ++x)
            mask[size_t(127 - row) * 128 + x] = uint8_t(bytes[18 + (size_t(row) * 128 + x) * 4 + 3]) > 127;
    return mask;
}

// Lines of the game's own texts in its font, white on the loading screen's
// blue, each font pixel drawn as scale x scale pixels.
Image font_text_image(int w, int h, const std::vector<uint8_t>& mask, int scale, int& ink)
{
    static const char* const LINES[] = {
        "Ostrelund 0.01 Tech DEMO", "F1: show/hide this", "WASD/arrows: move",
        "Shift: move faster", "F5: toggle post-effect", "F6: toggle anti-aliasing",
        "Right mouse: set sun position", "G: generate new world", "H: add water everywhere",
        "R: erode land", "PrintScreen: screenshot", "Alt-Enter: toggle fullscreen",
        "Alt-F4: quit", "Loading... Calculating erosion 0123456789 %&@#?!"};
    Image img(w, h);
    img.fill({0, 10, 40});
    ink = 0;
    int top = 3;
    for (const char* line : LINES) {
        if (top + 8 * scale > h)
            break;
        int left = 3;
        for (const char* c = line; *c && left + 8 * scale <= w; ++c, left += 8 * scale) {
            const int cx = (uint8_t(*c) % 16) * 8, cy = (uint8_t(*c) / 16) * 8;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    if (mask[size_t(cy + y) * 128 + cx + x])
                        for (int sy = 0; sy < scale; ++sy)
                            for (int sx = 0; sx < scale; ++sx) {
                                img.set(left + x * scale + sx, top + y * scale + sy, {255, 255, 255});
                                ++ink;
                            }
        }
        top += 9 * scale;
    }
    return img;
}

TEST(PostfxGl, OnePixelPatternsLinesAndTextStayAsTheyAre)
{
    constexpr int W = 320, H = 240;
    ASSERT_TRUE(resize_d3d(W, H, false));
    struct Case {
        const char* name;
        Image img;
        int ink;
        bool checked = true;
    };
    std::vector<Case> cases;
    Image checker(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            checker.set(x, y, (x + y) % 2 ? Rgb{255, 255, 255} : Rgb{0, 0, 0});
    cases.push_back({"checkerboard", checker, W * H});
    int ink = 0;
    Image lines = lines_image(W, H, ink);
    cases.push_back({"lines", lines, ink});
    Image text = text_image(W, H, ink);
    cases.push_back({"letters", text, ink});
    const std::vector<uint8_t> mask = font_mask();
    EXPECT_FALSE(mask.empty()) << "font.tga beside the test program";
    if (!mask.empty()) {
        // The game magnifies its font by the screen height (about 30 lines
        // on the screen: 3 at 1280 x 720) and draws text after these passes;
        // at 1 the font's curved letters have stair corners of their own,
        // reported but not held to the mark.
        Image font1 = font_text_image(W, H, mask, 1, ink);
        cases.push_back({"font_text_x1", font1, ink, false});
        Image font2 = font_text_image(W, H, mask, 2, ink);
        cases.push_back({"font_text_x2", font2, ink});
        Image font3 = font_text_image(W, H, mask, 3, ink);
        cases.push_back({"font_text_x3", font3, ink});
    }
    for (const Case& c : cases) {
        const Image result = antialiased(c.img);
        save_picture((std::string(c.name) + "_before").c_str(), c.img);
        save_picture((std::string(c.name) + "_after").c_str(), result);
        const int changed = changed_pixels(result, c.img);
        const double share = double(changed) / c.ink;
        printf("%s: %d of %d pattern pixels changed (%.2f %%)\n", c.name, changed, c.ink,
               100.0 * share);
        if (c.checked) {
            EXPECT_LT(share, 0.02) << c.name;
        }
    }
}

// ------------------------------------------------------------ post-effect

TEST(PostfxGl, PostEffectKeepsEdgesInPlace)
{
    constexpr int W = 320, H = 240;
    ASSERT_TRUE(resize_d3d(W, H, false));
    Image img(W, H);
    img.fill(DARK);
    for (int y = 80; y < 160; ++y)
        for (int x = 100; x < 220; ++x)
            img.set(x, y, LIGHT);
    upload(scene_image, img);
    set_switches(false, true);
    const Image shown = frame_through_postfx();
    ASSERT_EQ(shown.w, W);
    auto luma = [&](int x, int y) {
        const uint8_t* p = shown.at(x, y);
        return 0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0];
    };
    // Along the middle row and column the box's sides stay between the same
    // pixels: the bright side is bright, the dark side dark.
    for (int x : {99, 220})
        EXPECT_LT(luma(x, 120) + 60, luma(x == 99 ? 100 : 219, 120)) << x;
    for (int y : {79, 160})
        EXPECT_LT(luma(160, y) + 60, luma(160, y == 79 ? 80 : 159)) << y;
    // Inside the flat areas the picture keeps its colours (paper and
    // vignette change them only a little at the centre).
    EXPECT_NEAR(luma(160, 120), 0.299 * LIGHT.r + 0.587 * LIGHT.g + 0.114 * LIGHT.b, 30);
}

// A landscape-like picture: sky, three ridge lines, a ground of fine
// noise, a slanted block.
Image landscape_image(int w, int h)
{
    Image img(w, h);
    uint32_t seed = 99;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            double r = 0.45 + 0.3 * v, g = 0.6 + 0.2 * v, b = 0.9;
            const double ridges[3] = {0.35 + 0.08 * std::sin(u * 9.0) + 0.04 * std::sin(u * 31.0),
                                      0.5 + 0.06 * std::sin(u * 5.0 + 1.0),
                                      0.65 + 0.05 * std::sin(u * 13.0 + 2.0)};
            for (int i = 0; i < 3; ++i)
                if (v > ridges[i]) {
                    r = 0.35 + 0.1 * i;
                    g = 0.45 + 0.08 * i;
                    b = 0.25 + 0.03 * i;
                }
            if (v > 0.65) {
                seed = seed * 1664525u + 1013904223u;
                const double n = (seed >> 8) / 16777216.0;
                r += 0.06 * n;
                g += 0.06 * n;
            }
            if (std::abs((x - w * 0.7) * 0.8 + (y - h * 0.55) * 0.6) < 25 &&
                std::abs(-(x - w * 0.7) * 0.6 + (y - h * 0.55) * 0.8) < 12)
                r = 0.75, g = 0.3, b = 0.2;
            auto c = [](double t) { return uint8_t(std::lround(std::fmin(std::fmax(t, 0.0), 1.0) * 255)); };
            img.set(x, y, {c(r), c(g), c(b)});
        }
    return img;
}

double mean_luma_difference(const Image& a, const Image& b)
{
    double sum = 0.0;
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x) {
            const uint8_t* p = a.at(x, y);
            const uint8_t* q = b.at(x, y);
            sum += std::abs(0.299 * (p[2] - q[2]) + 0.587 * (p[1] - q[1]) + 0.114 * (p[0] - q[0]));
        }
    return sum / (255.0 * a.w * a.h);
}

TEST(PostfxGl, PostEffectKeepsTheLandscapeReadable)
{
    constexpr int W = 640, H = 360;
    ASSERT_TRUE(resize_d3d(W, H, false));
    const Image img = landscape_image(W, H);
    set_switches(false, false);
    upload(scene_image, img);
    const Image plain = frame_through_postfx();
    set_switches(false, true);
    upload(scene_image, img);
    const Image painted = frame_through_postfx();
    set_switches(true, true);
    upload(scene_image, img);
    const Image both = frame_through_postfx();
    save_picture("landscape_plain", plain);
    save_picture("landscape_post_effect", painted);
    save_picture("landscape_post_effect_aa", both);
    ASSERT_EQ(painted.w, W);
    // A look, not a new picture: brightness moves by a few per cent on
    // average, and the sky stays well lighter than the ridge below it.
    const double moved = mean_luma_difference(plain, painted);
    printf("post-effect: mean luminance change %.3f\n", moved);
    EXPECT_GT(moved, 0.01);
    EXPECT_LT(moved, 0.12);
    auto luma = [&](int x, int y) {
        const uint8_t* p = painted.at(x, y);
        return 0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0];
    };
    EXPECT_GT(luma(W / 2, 80), luma(W / 2, 130) + 40);
    ASSERT_TRUE(resize_d3d(320, 240, false));
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PostfxEnvironment);
    return RUN_ALL_TESTS();
}
