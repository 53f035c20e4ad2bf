// The terrain renderer against the real OpenGL backend (under Xvfb, or the
// offscreen video driver, started by the test script): the world textures
// read back texel for texel, normals and aperture of known height fields,
// the restore after a device reset, and pictures drawn from above with no
// crack between the fine patches and the grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "framework/paths.h"
#include "game/core/config.h"
#include "game/render/buffers.h"
#include "game/render/device.h"
#include "game/render/shaders.h"
#include "game/render/terrain.h"
#include "game/render/textures.h"
#include "game/world/world.h"
#include "platform/window.h"
#include "gl_device.h"
#include "render/readBack.h"

namespace {

PlatformWindow* window = nullptr;
float4 test_camera = {0, 0, 0, 1};
float4 camera_for_tests() { return test_camera; }

class TerrainEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        init_app_path();
        window = open_device_window("terrain tests", 320, 240);
        ASSERT_NE(window, nullptr) << platform_last_error();
        terrain_set_hooks({camera_for_tests});
        device_set_hooks({nullptr, nullptr, terrain_mark_reload});
        terrain_init();
    }
    void TearDown() override
    {
        terrain_release();
        close_device_window(window);
    }
};

class TerrainGl : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(heights, 0, sizeof heights);
        memset(water, 0, sizeof water);
        memset(water_prev, 0, sizeof water_prev);
        for (SurfaceCell& s : surface)
            s = {0xFF808080u, 0, 1};
        test_camera = {0, 0, 0, 1};
        blend_off();
        set_alpha_test(0);
        set_color_write_mask(0xF);
        set_wireframe(false);
    }
};

void reload_all()
{
    terrain_reload_heights(0, 0, HMAP_SIZE, HMAP_SIZE);
    terrain_reload_normals(0, 0, HMAP_SIZE, HMAP_SIZE);
    terrain_reload_aperture(0, 0, HMAP_SIZE, HMAP_SIZE);
    terrain_reload_surface(0, 0, HMAP_SIZE, HMAP_SIZE);
}

uint32_t hash(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    return x ^ (x >> 16);
}

// Normal of texel (i, j) of the 1024 x 1024 normal texture as floats.
float4 normal_at(const std::vector<uint8_t>& texels, int i, int j)
{
    const uint8_t* p = &texels[(size_t(j) * 1024 + i) * 4]; // B, G, R, A
    return {p[2] / 127.5f - 1.0f, p[1] / 127.5f - 1.0f, p[0] / 127.5f - 1.0f, p[3] / 255.0f};
}

// ------------------------------------------------------------ uploads

TEST_F(TerrainGl, HeightAndSurfaceTexturesEqualTheWorldArraysTexelForTexel)
{
    for (int i = 0; i < HMAP_CELLS; ++i) {
        heights[i] = float(int32_t(hash(uint32_t(i)) % 20001) - 10000) * 0.013f;
        water[i].depth = (hash(uint32_t(i) * 3u) & 3) ? 0.0f : 0.731f;
        surface[i].color = hash(uint32_t(i) + 77u);
        surface[i].aux = hash(uint32_t(i) + 99u);
    }
    reload_all();
    const auto h = read_back<float>(terrain_renderer.height_texture, 256, 256, 1);
    const auto c = read_back<uint32_t>(terrain_renderer.color_texture, 256, 256, 1);
    const auto a = read_back<uint32_t>(terrain_renderer.aux_texture, 256, 256, 1);
    int wrong = 0;
    for (int i = 0; i < HMAP_CELLS; ++i) {
        const bool ok = h[i] == heights[i] + water[i].depth && c[i] == surface[i].color &&
                        a[i] == surface[i].aux;
        if (!ok && wrong++ < 5)
            ADD_FAILURE() << "cell (" << i % 256 << ", " << i / 256 << "): " << h[i] << " "
                          << std::hex << c[i] << " " << a[i];
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(TerrainGl, ARectangleReloadTouchesOnlyItsCells)
{
    for (float& h : heights)
        h = 1.0f;
    terrain_reload_heights(0, 0, 256, 256);
    for (float& h : heights)
        h = 2.0f;
    terrain_reload_heights(250, 20, 6, 7);
    const auto t = read_back<float>(terrain_renderer.height_texture, 256, 256, 1);
    for (int z = 0; z < 256; ++z)
        for (int x = 0; x < 256; ++x) {
            const bool inside = x >= 250 && z >= 20 && z < 27;
            ASSERT_EQ(t[z * 256 + x], inside ? 2.0f : 1.0f) << x << "," << z;
        }
}

// ------------------------------------------------------------ normals

TEST_F(TerrainGl, NormalsOfATiltedPlaneAreItsNormalEverywhereInside)
{
    for (int z = 0; z < 256; ++z)
        for (int x = 0; x < 256; ++x)
            heights[cell_index(x, z)] = 0.5f * float(x) + 0.25f * float(z) - 60.0f;
    reload_all();
    const auto n = read_back<uint8_t>(terrain_renderer.normal_texture, 1024, 1024, 4);
    const float len = std::sqrt(0.25f + 1.0f + 0.0625f);
    const float ex = -0.5f / len, ey = 1.0f / len, ez = -0.25f / len;
    // Away from the seam where the plane jumps back (cells 2..253).
    for (int j = 8; j < 1012; j += 13)
        for (int i = 8; i < 1012; i += 7) {
            const float4 v = normal_at(n, i, j);
            ASSERT_NEAR(v.x, ex, 0.012f) << i << "," << j;
            ASSERT_NEAR(v.y, ey, 0.012f) << i << "," << j;
            ASSERT_NEAR(v.z, ez, 0.012f) << i << "," << j;
            ASSERT_NEAR(v.w, 0.5f, 0.01f); // no curvature
        }
}

TEST_F(TerrainGl, NormalsAreSmoothAndContinuousAcrossTheWrap)
{
    // Three waves across the map in x, two in z: periodic on the torus.
    const double k = 2.0 * 3.14159265358979 / 256.0;
    for (int z = 0; z < 256; ++z)
        for (int x = 0; x < 256; ++x)
            heights[cell_index(x, z)] = float(4.0 * std::sin(3 * k * x) + 3.0 * std::cos(2 * k * z));
    reload_all();
    const auto n = read_back<uint8_t>(terrain_renderer.normal_texture, 1024, 1024, 4);
    float worst_step = 0.0f;
    for (int j : {0, 1, 2, 511, 1021, 1022, 1023})
        for (int i = 0; i < 1024; ++i) {
            // Texel (i, j) sits on world (i / 4, j / 4).
            const double x = i / 4.0, z = j / 4.0;
            const double dx = 12.0 * k * std::cos(3 * k * x), dz = -6.0 * k * std::sin(2 * k * z);
            const double l = std::sqrt(dx * dx + dz * dz + 1.0);
            const float4 v = normal_at(n, i, j);
            ASSERT_NEAR(v.x, -dx / l, 0.015) << i << "," << j;
            ASSERT_NEAR(v.y, 1.0 / l, 0.015) << i << "," << j;
            ASSERT_NEAR(v.z, -dz / l, 0.015) << i << "," << j;
            const float4 next = normal_at(n, (i + 1) & 1023, j); // wraps at 1023
            worst_step = std::max(worst_step, std::fabs(next.x - v.x));
        }
    // Smooth: neighbouring texels, also across cell borders and the wrap,
    // differ by little more than the 8-bit steps.
    EXPECT_LT(worst_step, 0.03f);
}

// ------------------------------------------------------------ aperture

TEST_F(TerrainGl, ApertureIsFullyOpenOnFlatLandAndLowerInAPit)
{
    reload_all();
    auto a = read_back<uint32_t>(terrain_renderer.aperture_texture, 256, 256, 1);
    for (int i = 0; i < HMAP_CELLS; ++i) {
        ASSERT_EQ((a[i] >> 16) & 0xFF, 255u) << "aperture of cell " << i;
        ASSERT_EQ((a[i] >> 8) & 0xFF, 255u) << "sun on cell " << i;
    }

    for (int z = 99; z <= 103; ++z)
        for (int x = 99; x <= 103; ++x)
            heights[cell_index(x, z)] = -6.0f;
    reload_all();
    a = read_back<uint32_t>(terrain_renderer.aperture_texture, 256, 256, 1);
    const uint32_t pit = (a[cell_index(101, 101)] >> 16) & 0xFF;
    const uint32_t rim = (a[cell_index(104, 101)] >> 16) & 0xFF;
    EXPECT_LT(pit, 190u);
    EXPECT_LT(pit, rim); // the floor sees less sky than the rim
    EXPECT_EQ((a[cell_index(30, 30)] >> 16) & 0xFF, 255u);
    EXPECT_EQ((a[cell_index(101, 101)] >> 8) & 0xFF, 0u); // the low sun does not reach the floor
}

// ------------------------------------------------------------ reset

TEST_F(TerrainGl, AfterADeviceResetTheTexturesAreRestoredBeforeTheNextDraw)
{
    for (int i = 0; i < HMAP_CELLS; ++i) {
        heights[i] = float(i % 251) * 0.25f;
        surface[i].color = 0xFF000000u | hash(uint32_t(i));
    }
    terrain_prepare(0.0f);
    EXPECT_FALSE(terrain_renderer.reload_needed);
    ASSERT_TRUE(resize_d3d(400, 300, false));
    EXPECT_TRUE(terrain_renderer.reload_needed); // the reset hook marked it
    terrain_prepare(0.0f);
    const auto h = read_back<float>(terrain_renderer.height_texture, 256, 256, 1);
    const auto c = read_back<uint32_t>(terrain_renderer.color_texture, 256, 256, 1);
    for (int i = 0; i < HMAP_CELLS; ++i) {
        ASSERT_EQ(h[i], heights[i]) << i;
        ASSERT_EQ(c[i], surface[i].color) << i;
    }
    ASSERT_TRUE(resize_d3d(320, 240, false));
    terrain_prepare(0.0f);
}

// ------------------------------------------------------------ pictures

// Looks straight down from `height` above (x, z), as the scene would set it.
void camera_looking_down(float x, float height, float z)
{
    test_camera = {x, height, z, 1.0f};
    // right (1,0,0), up (0,0,1), forward (0,-1,0): the inverse basis.
    const Matrix44 view = {{{1, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, 0}, {-x, -z, height, 1}}};
    set_view_matrix(view);
    set_projection(1.2915436f, float(backbuffer_width) / float(backbuffer_height), 0.1f, 1500.0f);
    Matrix44 vp;
    get_view_projection(vp);
    set_vs_constants(0, &vp.m[0][0], 4);
    const float regs[8] = {x, height, z, 1, 1, 0, 0, 0};
    set_vs_constants(4, regs, 2);
}

constexpr uint32_t MAGENTA = 0xFFFF00FFu;

// Draws the terrain into the scene target and counts the pixels still
// showing the clear colour.
int count_background_pixels(Texture* image)
{
    terrain_prepare(0.02f);
    set_scene_target();
    set_culling(true);
    set_depth_test(true);
    set_depth_write(true);
    clear_all(MAGENTA);
    terrain_draw(0.02f);
    resolve_scene(image);
    const auto px = read_back<uint32_t>(image, backbuffer_width, backbuffer_height, 1);
    int background = 0;
    for (uint32_t p : px)
        background += (p | 0xFF000000u) == MAGENTA;
    return background;
}

TEST_F(TerrainGl, PatchesMeetTheGridWithoutCracksSeenFromAbove)
{
    for (int z = 0; z < 256; ++z)
        for (int x = 0; x < 256; ++x)
            heights[cell_index(x, z)] = 3.0f * std::sin(0.37f * x) * std::cos(0.23f * z) +
                                        float(hash(uint32_t(z * 256 + x)) % 1000) * 0.0015f;
    Texture* image = create_screen_texture();
    ASSERT_NE(image, nullptr);
    // Camera cells chosen so the border of the fine patches (33 cells off)
    // runs through the picture, at several fractions and across the wrap.
    const float spots[][3] = {{0.3f, 34.0f, 0.2f}, {30.5f, 22.0f, -29.4f}, {-290.0f, 40.0f, 31.0f},
                              {255.6f, 26.0f, 284.49f}};
    for (const auto& s : spots) {
        camera_looking_down(s[0], s[1], s[2]);
        EXPECT_EQ(count_background_pixels(image), 0) << "camera at " << s[0] << ", " << s[2];
    }
    // With water everywhere the water is drawn over the land, still whole.
    for (int i = 0; i < HMAP_CELLS; ++i)
        water[i].depth = water_prev[i].depth = 2.0f;
    terrain_mark_reload();
    camera_looking_down(0.3f, 34.0f, 0.2f);
    EXPECT_EQ(count_background_pixels(image), 0);
    EXPECT_EQ(terrain_renderer.water_quads, 65025);
    release_texture(image);
}

// Centre of the pixels where channel `shift` (16 red, 8 green, 0 blue)
// clearly outweighs the other two, in pixels from the picture's centre
// (x to the right, y up); false when there are none.
bool centre_of(const std::vector<uint32_t>& px, int shift, float& cx, float& cy)
{
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < backbuffer_height; ++y)
        for (int x = 0; x < backbuffer_width; ++x) {
            const uint32_t p = px[size_t(y) * backbuffer_width + x];
            const int r = int(p >> 16) & 255, g = int(p >> 8) & 255, b = int(p) & 255;
            const int me = shift == 16 ? r : shift == 8 ? g : b;
            const int other1 = shift == 16 ? g : r, other2 = shift == 0 ? g : b;
            if (me > 2 * other1 + 20 && me > 2 * other2 + 20) {
                sx += x;
                sy += y;
                ++n;
            }
        }
    if (n == 0)
        return false;
    cx = float(sx / n) - backbuffer_width / 2.0f;
    cy = backbuffer_height / 2.0f - float(sy / n);
    return true;
}

TEST_F(TerrainGl, TheWorldIsNeitherMirroredNorUpsideDown)
{
    // Seen from above with +x to the right and +z up the picture: a red
    // patch east of the camera, a green one north of it, a blue one on a
    // raised block (towards the camera, so larger) west of it.
    const int cx = 40, cz = 60;
    for (int dz = -1; dz <= 1; ++dz)
        for (int dx = -1; dx <= 1; ++dx) {
            surface[cell_index(cx + 12 + dx, cz + dz)].color = 0xFFFF0000u;
            surface[cell_index(cx + dx, cz + 12 + dz)].color = 0xFF00FF00u;
            surface[cell_index(cx - 12 + dx, cz + dz)].color = 0xFF0000FFu;
        }
    for (int dz = -2; dz <= 2; ++dz)
        for (int dx = -2; dx <= 2; ++dx)
            heights[cell_index(cx - 12 + dx, cz + dz)] = 8.0f;
    terrain_mark_reload();
    camera_looking_down(float(cx), 30.0f, float(cz));
    Texture* image = create_screen_texture();
    ASSERT_EQ(count_background_pixels(image), 0);
    const auto px = read_back<uint32_t>(image, backbuffer_width, backbuffer_height, 1);
    float x = 0, y = 0;
    ASSERT_TRUE(centre_of(px, 16, x, y));
    EXPECT_GT(x, 20.0f);
    EXPECT_NEAR(y, 0.0f, 5.0f);
    ASSERT_TRUE(centre_of(px, 8, x, y));
    EXPECT_GT(y, 20.0f);
    EXPECT_NEAR(x, 0.0f, 5.0f);
    ASSERT_TRUE(centre_of(px, 0, x, y));
    EXPECT_LT(x, -20.0f);
    release_texture(image);
}

TEST_F(TerrainGl, NoWaterIsDrawnWhenNoCellIsWet)
{
    terrain_mark_reload();
    camera_looking_down(5.0f, 20.0f, 5.0f);
    Texture* image = create_screen_texture();
    EXPECT_EQ(count_background_pixels(image), 0);
    EXPECT_EQ(terrain_renderer.water_quads, 0); // and the empty draw was skipped
    release_texture(image);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new TerrainEnvironment);
    return RUN_ALL_TESTS();
}
