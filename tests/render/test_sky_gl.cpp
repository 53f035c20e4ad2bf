// The sky against the real device (run under Xvfb or the offscreen video
// driver by the test script): the script contract and its error paths, live
// reloading of the script file, the sun's angle, the shipped "sky.nut" over
// every whole degree, and the sky drawn at three sun angles.
//
// Set OSTRELUND_SKY_SHOTS to a folder to have the three pictures written
// there as PPM files.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/paths.h"
#include "game/core/config.h"
#include "game/render/device.h"
#include "game/render/shaders.h"
#include "game/render/sky.h"
#include "game/render/textures.h"
#include "platform/gl/gpu.h"
#include "platform/window.h"
#include "test_util.h"
#include "gl_device.h"

namespace fs = std::filesystem;

namespace {

PlatformWindow* window = nullptr;
std::string program_folder; // where the built data files are
ScratchFolder* scratch = nullptr;

class SkyEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        init_app_path();
        program_folder = app_path;
        scratch = new ScratchFolder;
        fs::create_directory_symlink(program_folder + "cache", scratch->file("cache"));
        window = open_device_window("sky tests", 320, 240);
        ASSERT_NE(window, nullptr) << platform_last_error();
    }
    void TearDown() override
    {
        sky_release();
        close_device_window(window);
        delete scratch;
    }
};

void use_folder(const std::string& folder)
{
    snprintf(app_path, sizeof app_path, "%s", folder.c_str());
}

// Writes the scratch sky script and moves its time on, so that a reload
// check sees a new version whatever the file system's time resolution.
void write_script(const std::string& text)
{
    static int version = 0;
    const std::string path = scratch->file("sky.nut");
    write_file(path, text);
    fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(++version));
}

// Starts the sky over the scratch script; returns what it printed.
std::string start_sky(const std::string& text)
{
    sky_release();
    use_folder(scratch->path + "/");
    write_script(text);
    testing::internal::CaptureStdout();
    sky_init();
    return testing::internal::GetCapturedStdout();
}

std::string reload_check()
{
    testing::internal::CaptureStdout();
    sky_reload_check();
    return testing::internal::GetCapturedStdout();
}

void expect_fallback()
{
    for (int i = 0; i < SKY_COLOR_COUNT; ++i) {
        EXPECT_EQ(sky_colors[i], SKY_FALLBACK_COLORS[i]) << "c" << i + 1;
    }
}

// A script whose colour i is [i, angle, 2 * i]: the program's reading of the
// result is visible in sky_colors.
const char* ECHO_SCRIPT =
    "function get_sky_colors(angle) {\n"
    "  local out = [];\n"
    "  for (local i = 0; i < 10; i += 1) out.append([i, angle, 2 * i]);\n"
    "  return out;\n"
    "}\n";

bool is_echo(float angle)
{
    for (int i = 0; i < SKY_COLOR_COUNT; ++i) {
        const float4& c = sky_colors[i];
        if (c.x != float(i) || std::fabs(c.y - angle) > 1e-3f || c.z != float(2 * i) || c.w != 0.0f)
            return false;
    }
    return true;
}

// ------------------------------------------------------------ the script contract

TEST(Sky, InitialSunIsCalledWithItsZenithAngle)
{
    start_sky(ECHO_SCRIPT);
    EXPECT_NEAR(sky_sun_angle(), 71.565f, 1e-3f);
    EXPECT_NEAR(sun_dir.y, 0.316228f, 1e-6f);
    EXPECT_NEAR(sun_dir.z, 0.948683f, 1e-6f);
    EXPECT_NEAR(sun_cos, 0.9396926f, 1e-7f);
    EXPECT_TRUE(is_echo(71.565f)) << sky_colors[0].y;
    // Integers in the result are read as numbers (i and 2 * i above).
    EXPECT_EQ(sky_colors[3].x, 3.0f);
}

TEST(Sky, BadResultsAreReportedAndGiveTheWholeFallbackSet)
{
    struct Case {
        const char* what;
        const char* body; // of get_sky_colors(angle)
        const char* message;
    };
    const Case cases[] = {
        {"nine entries", "local o = []; for (local i = 0; i < 9; i += 1) o.append([1, 1, 1]); return o;",
         "does not exist"},
        {"a string component", "local o = []; for (local i = 0; i < 10; i += 1) o.append([1, \"x\", 1]); return o;",
         "sq_get*() failed (type error)"},
        {"two components", "local o = []; for (local i = 0; i < 10; i += 1) o.append([1, 1]); return o;",
         "does not exist"},
        {"no return value", "", "does not exist"},
        {"a run-time error", "local t = {}; return t.missing;", "SqFunc<> call failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out =
            start_sky(std::string("function get_sky_colors(angle) {") + c.body + "}\n");
        EXPECT_NE(out.find("ERROR: Error in sky script:\n"), std::string::npos) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        expect_fallback();
    }
}

TEST(Sky, ExtraEntriesAndComponentsAreIgnored)
{
    start_sky("function get_sky_colors(a) {\n"
              "  local o = []; for (local i = 0; i < 12; i += 1) o.append([0.5, 1, 2, 99]);\n"
              "  return o;\n"
              "}\n");
    for (int i = 0; i < SKY_COLOR_COUNT; ++i)
        EXPECT_EQ(sky_colors[i], (float4{0.5f, 1.0f, 2.0f, 0.0f}));
}

TEST(Sky, NoFunctionGivesTheFallbackSilently)
{
    const std::string out = start_sky("local x = 1;\n");
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    expect_fallback();
}

// ------------------------------------------------------------ live reload

TEST(Sky, ReloadFollowsTheEditedScript)
{
    start_sky(ECHO_SCRIPT);
    ASSERT_TRUE(is_echo(sky_sun_angle()));

    // Nothing changed: nothing runs, nothing is printed.
    EXPECT_EQ(reload_check(), "");

    // The function removed: fallback within the next check, no message.
    write_script("local nothing = 0;\n");
    std::string out = reload_check();
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    expect_fallback();

    // The fixed file is picked up again.
    write_script(ECHO_SCRIPT);
    out = reload_check();
    EXPECT_EQ(out, "");
    EXPECT_TRUE(is_echo(sky_sun_angle()));

    // A syntax error: the compiler's message, the function it had is kept.
    write_script("function get_sky_colors(angle) { return [ }\n");
    out = reload_check();
    EXPECT_NE(out.find("bin/" + scratch->path + "/sky.nut("), std::string::npos) << out;
    EXPECT_NE(out.find("): error: "), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR: Error in sky script"), std::string::npos) << out;
    EXPECT_TRUE(is_echo(sky_sun_angle()));

    // A function that breaks while running: the error box, then the fallback.
    write_script("function get_sky_colors(angle) { return null.x; }\n");
    out = reload_check();
    EXPECT_NE(out.find("ERROR: Error in sky script:\nSqFunc<> call failed"), std::string::npos)
        << out;
    EXPECT_NE(out.find("CALLSTACK"), std::string::npos) << out;
    expect_fallback();
    // Moving the sun calls it again: the same version is not reported again.
    testing::internal::CaptureStdout();
    sky_set_sun({0, 1, 1, 0});
    sky_set_sun({0, 1, 2, 0});
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("ERROR: Error in sky script"), std::string::npos) << out;
    expect_fallback();

    write_script(ECHO_SCRIPT);
    reload_check();
    EXPECT_TRUE(is_echo(sky_sun_angle()));
}

// ------------------------------------------------------------ the sun

TEST(Sky, SunAngleFollowsTheDirection)
{
    start_sky(ECHO_SCRIPT);
    struct Case {
        float4 direction;
        float angle;
    };
    const Case cases[] = {
        {{0, 1, 0, 0}, 0.0f},
        {{0, 5, 0, 7}, 0.0f}, // w is not part of the direction
        {{3, 0, 4, 0}, 90.0f},
        {{0, -1, 0, 0}, 180.0f},
        {{0.01f, -1, 0, 0}, 179.427f}, // looking almost straight down
        {{0, 1, 1, 0}, 45.0f},
    };
    for (const Case& c : cases) {
        sky_set_sun(c.direction);
        EXPECT_NEAR(sky_sun_angle(), c.angle, 2e-3f);
        EXPECT_EQ(sun_dir.w, 0.0f);
        EXPECT_TRUE(is_echo(c.angle));
    }
    sky_set_sun({0, 0, 0, 0});
    EXPECT_EQ(sun_dir, (float4{0, 0, 0, 0}));
    EXPECT_NEAR(sky_sun_angle(), 90.0f, 1e-4f);
}

TEST(Sky, ShippedScriptIsFiniteAndNonNegativeAtEveryWholeDegree)
{
    sky_release();
    use_folder(program_folder);
    testing::internal::CaptureStdout();
    sky_init();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    for (int d = 0; d <= 180; ++d) {
        const double r = d * M_PI / 180.0;
        sky_set_sun({0.0f, float(std::cos(r)), float(std::sin(r)), 0.0f});
        ASSERT_NEAR(sky_sun_angle(), float(d), 2e-3f);
        for (int i = 0; i < SKY_COLOR_COUNT; ++i) {
            const float4& c = sky_colors[i];
            for (float v : {c.x, c.y, c.z}) {
                EXPECT_TRUE(std::isfinite(v) && v >= 0.0f) << d << " deg, c" << i + 1 << ": " << v;
            }
        }
    }
    // Not the fallback: the script answered.
    EXPECT_NE(sky_colors[8], SKY_FALLBACK_COLORS[8]);
}

// ------------------------------------------------------------ pictures

constexpr int32_t SHOT_W = 320;
constexpr int32_t SHOT_H = 180;

// The sky seen from a camera looking along +z with the scene's projection,
// the sun ahead at the zenith angle. B, G, R, A bytes, row 0 at the top.
std::vector<uint8_t> draw_sky_at(float zenith_degrees)
{
    static Texture* target = nullptr;
    if (!target)
        target = create_render_texture(SHOT_W, SHOT_H, 1);
    const double r = zenith_degrees * M_PI / 180.0;
    // A little to the right of the view's centre, so both sides show.
    sky_set_sun({float(0.25 * std::sin(r)), float(std::cos(r)), float(std::sin(r)), 0.0f});

    set_render_target(target, 0);
    clear_all(0xFFFF00FF);
    set_culling(true);
    set_projection(1.2915436464758039f, float(backbuffer_width) / float(backbuffer_height), 0.1f,
                   1500.0f);
    const Matrix44 view = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-128, -40, -128, 1}}};
    set_view_matrix(view);
    Matrix44 vp;
    get_view_projection(vp);
    set_vs_constants(0, &vp.m[0][0], 4);
    const float eye[4] = {128, 40, 128, 1};
    set_vs_constants(4, eye, 1);
    sky_draw();

    std::vector<uint8_t> image(size_t(SHOT_W) * SHOT_H * 4);
    int32_t pitch = 0;
    const uint8_t* bits = begin_texture_readback(target, pitch);
    EXPECT_NE(bits, nullptr);
    if (bits) {
        for (int32_t y = 0; y < SHOT_H; ++y)
            memcpy(&image[size_t(y) * SHOT_W * 4], bits + size_t(y) * pitch, size_t(SHOT_W) * 4);
        EXPECT_TRUE(end_texture_readback(target));
    }
    set_back_buffer_target();
    return image;
}

void save_ppm(const std::vector<uint8_t>& image, const char* name)
{
    const char* folder = getenv("OSTRELUND_SKY_SHOTS");
    if (!folder || !*folder)
        return;
    const std::string path = std::string(folder) + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    fprintf(f, "P6\n%d %d\n255\n", SHOT_W, SHOT_H);
    for (size_t i = 0; i < image.size(); i += 4) {
        const uint8_t rgb[3] = {image[i + 2], image[i + 1], image[i]};
        fwrite(rgb, 1, 3, f);
    }
    fclose(f);
}

struct Rgb {
    float r, g, b;
};
// Mean colour of a band of rows (fractions of the height), between two
// columns (fractions of the width).
Rgb band(const std::vector<uint8_t>& image, float from, float to, float left = 0.0f,
         float right = 1.0f)
{
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int32_t y = int32_t(from * SHOT_H); y < int32_t(to * SHOT_H); ++y)
        for (int32_t x = int32_t(left * SHOT_W); x < int32_t(right * SHOT_W); ++x, ++n) {
            const uint8_t* p = &image[(size_t(y) * SHOT_W + x) * 4];
            b += p[0];
            g += p[1];
            r += p[2];
        }
    return {float(r / n), float(g / n), float(b / n)};
}

TEST(Sky, DayEveningAndNightLookTheirPart)
{
    sky_release();
    use_folder(program_folder);
    testing::internal::CaptureStdout();
    sky_init();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(resize_d3d(SHOT_W, SHOT_H, false));

    const std::vector<uint8_t> day = draw_sky_at(45.0f);
    const std::vector<uint8_t> sunset = draw_sky_at(87.0f);
    const std::vector<uint8_t> night = draw_sky_at(115.0f);
    save_ppm(day, "sky_day.ppm");
    save_ppm(sunset, "sky_sunset.ppm");
    save_ppm(night, "sky_night.ppm");

    // Every pixel was drawn (the clear colour was magenta).
    for (const auto* image : {&day, &sunset, &night})
        for (size_t i = 0; i < image->size(); i += 4)
            ASSERT_FALSE((*image)[i] == 255 && (*image)[i + 1] == 0 && (*image)[i + 2] == 255) << i;

    // Day: a blue sky, paler towards the horizon (the middle row).
    const Rgb day_top = band(day, 0.0f, 0.1f), day_low = band(day, 0.4f, 0.5f);
    EXPECT_GT(day_top.b, day_top.r + 40);
    EXPECT_GT(day_top.b, 100);
    EXPECT_GT(day_low.r + day_low.g + day_low.b, day_top.r + day_top.g + day_top.b);
    // Sunset: red and orange over the horizon below the sun (right of the
    // middle), the sky above darker and bluer.
    const Rgb dusk_low = band(sunset, 0.4f, 0.5f, 0.45f, 0.75f);
    const Rgb dusk_top = band(sunset, 0.0f, 0.1f);
    EXPECT_GT(dusk_low.r, dusk_low.b + 30);
    EXPECT_GT(dusk_top.b, dusk_top.r);
    // Night: dark everywhere, a little blue.
    const Rgb night_all = band(night, 0.0f, 1.0f);
    EXPECT_LT(night_all.r + night_all.g + night_all.b, 3 * 20);
    EXPECT_GE(night_all.b, night_all.r);

    ASSERT_TRUE(resize_d3d(320, 240, false));
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new SkyEnvironment);
    return RUN_ALL_TESTS();
}
