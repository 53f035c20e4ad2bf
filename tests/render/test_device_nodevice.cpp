// The device layer's fatal paths and its behaviour without a device: cache
// files that are missing or damaged, DDS files that are refused, limits that
// end the program, and calls that must be harmless before init_d3d.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framework/paths.h"
#include "game/render/buffers.h"
#include "game/render/device.h"
#include "game/render/shaders.h"
#include "game/render/textures.h"
#include "test_util.h"

namespace {

// Fixture for the tests that run with no device: it points the data folder at a fresh scratch
// folder and restores the real one afterwards, so shader caches and DDS files are read from files
// each test writes itself.
class NoDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Threadsafe death tests re-run the test program for each EXPECT_EXIT, so the child runs
        // SetUp again and gets a scratch folder of its own; messages are therefore matched against
        // a path pattern rather than the exact folder.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // Data files are looked up beside the program: here, the scratch folder.
        strcpy(app_path, (scratch.path + "/").c_str());
        // create_shader reads NAME.cache from the cache subfolder, so the folder must exist before
        // write_cache puts files into it.
        std::string mk = "mkdir -p '" + scratch.path + "/cache'";
        ASSERT_EQ(system(mk.c_str()), 0);
    }
    // Puts app_path back to the program's own folder so later tests do not read from a deleted
    // scratch folder.
    void TearDown() override { init_app_path(); }

    void write_cache(const std::string& name, const std::string& bytes)
    {
        write_file(scratch.file("cache/" + name), bytes);
    }

    ScratchFolder scratch;
};

// Little-endian encoding, low byte first: 0x20100715 becomes the bytes 15 07 10 20.
std::string le32(uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += char(v >> (8 * i));
    return s;
}

// Every call must return its failure value or do nothing when init_d3d has not run; close_d3d is
// called twice to show that closing is idempotent.
TEST_F(NoDevice, CallsWithoutADeviceAreHarmless)
{
    close_d3d();
    close_d3d();
    EXPECT_FALSE(resize_d3d(640, 480, false));
    EXPECT_FALSE(render_frame(0.0f));
    EXPECT_FALSE(begin_scene());
    end_scene();
    present_frame();
    present_loading_frame();
    int32_t w, h, p;
    EXPECT_EQ(capture_front_buffer(w, h, p), nullptr);
    release_capture();
    EXPECT_EQ(create_managed_texture(4, 4), nullptr);
    release_texture(nullptr);
    release_shader(nullptr);
    release_vertex_buffer(nullptr);
    release_index_buffer(nullptr);
    EXPECT_EQ(lock_vertex_buffer(nullptr, 0, 0), nullptr);
    int32_t pitch = 0;
    EXPECT_EQ(lock_texture(nullptr, pitch, false), nullptr);
    EXPECT_EQ(begin_texture_upload(nullptr, pitch), nullptr);
    EXPECT_FALSE(end_texture_upload(nullptr));
    EXPECT_FALSE(end_texture_readback(nullptr));
}

// When the window hangs off the display, width and height shrink and image_x/image_y give how far
// into the window the visible part starts. For example, x=-40 and w=640 give x 0, width 600 and
// image_x 40.
TEST(CaptureRect, WindowClippedToTheDisplay)
{
    struct Case {
        int32_t x, y, w, h;
        bool visible;
        CaptureRect expected;
    };
    const Case cases[] = {
        {100, 50, 640, 480, true, {100, 50, 640, 480, 0, 0}},        // wholly inside
        {-40, 0, 640, 480, true, {0, 0, 600, 480, 40, 0}},           // off the left
        {0, -30, 640, 480, true, {0, 0, 640, 450, 0, 30}},           // off the top
        {1700, 900, 640, 480, true, {1700, 900, 220, 180, 0, 0}},    // off right and bottom
        {-100, -100, 2200, 1300, true, {0, 0, 1920, 1080, 100, 100}}, // larger than the display
        {1920, 0, 640, 480, false, {}},                              // wholly right of it
        {-640, 0, 640, 480, false, {}},                              // wholly left of it
        {0, 1080, 640, 480, false, {}},                              // wholly below
        {2147483000, 0, 640, 480, false, {}},                        // far off, no overflow
        {-2147483000, -2147483000, 640, 480, false, {}},
    };
    for (const Case& c : cases) {
        CaptureRect r;
        // r is only compared when the call reports the window as visible, because nothing is
        // expected of r otherwise.
        ASSERT_EQ(clip_capture_rect(c.x, c.y, c.w, c.h, 1920, 1080, r), c.visible) << c.x << "," << c.y;
        if (!c.visible)
            continue;
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
        EXPECT_EQ(r.width, c.expected.width);
        EXPECT_EQ(r.height, c.expected.height);
        EXPECT_EQ(r.image_x, c.expected.image_x);
        EXPECT_EQ(r.image_y, c.expected.image_y);
    }
}

// The expected matrix is the left-handed perspective with depth 0 to 1: q = zf/(zf-zn), and the
// bottom row holds -zn*q.
TEST(Transforms, PerspectiveMapsNearAndFarToDepthZeroAndOne)
{
    const float fov = 1.2f, aspect = 16.0f / 9.0f, zn = 0.5f, zf = 400.0f;
    set_projection(fov, aspect, zn, zf);
    const Matrix44& p = get_projection_matrix();
    const float ys = 1.0f / std::tan(fov / 2), q = zf / (zf - zn);
    const float expected[4][4] = {{ys / aspect, 0, 0, 0}, {0, ys, 0, 0}, {0, 0, q, 1}, {0, 0, -zn * q, 0}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(p.m[r][c], expected[r][c]) << r << "," << c;
    // A point is a row vector on the left: (0, 0, z, 1) x P.
    for (float z : {zn, zf}) {
        // w is z*m[2][3], which is z. At z=zn the depth is (zn*q - zn*q)/zn = 0. At z=zf it is
        // q*(zf-zn)/zf = 1.
        const float depth = (z * p.m[2][2] + p.m[3][2]) / (z * p.m[2][3]);
        EXPECT_NEAR(depth, z == zn ? 0.0f : 1.0f, 1e-6f);
    }
}

// An identity view with a translation in its bottom row, matching the row-vector convention, so
// the origin maps to view space (5, 0, 10).
TEST(Transforms, ViewProjectionIsViewTimesProjection)
{
    Matrix44 view{};
    for (int i = 0; i < 4; ++i)
        view.m[i][i] = 1.0f;
    view.m[3][0] = 5.0f; // moves x by 5
    view.m[3][2] = 10.0f;
    set_view_matrix(view);
    set_projection(1.0f, 1.0f, 1.0f, 100.0f);
    Matrix44 vp;
    get_view_projection(vp);
    const Matrix44 expected = matrix_multiply(view, get_projection_matrix());
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(vp.m[r][c], expected.m[r][c]);
    // The origin lands at view-space (5, 0, 10): x' = 5 * xs, w = 10.
    EXPECT_FLOAT_EQ(vp.m[3][0], 5.0f * get_projection_matrix().m[0][0]);
    // w of the origin is the view's bottom row dotted with the projection's last column: 5*0 + 0 +
    // 10*1 + 1*0 = 10.
    EXPECT_FLOAT_EQ(vp.m[3][3], 10.0f);
}

// A failed assertion ends the program with exit code 100 and the text "failed ASSERT(expression)".
// These calls need a device, or a non-null texture for resolve_scene.
TEST_F(NoDevice, AssertionsWithoutADevice)
{
    EXPECT_EXIT(free_video_memory(), ::testing::ExitedWithCode(100), "failed ASSERT\\(d3d\\)");
    EXPECT_EXIT(create_vertex_buffer(16, 0), ::testing::ExitedWithCode(100),
                "failed ASSERT\\(d3d\\)");
    EXPECT_EXIT(resolve_scene(nullptr), ::testing::ExitedWithCode(100), "failed ASSERT\\(t\\)");
}

// The cache layout built here is four little-endian words (magic 0x20100715, names length, then
// two lengths equal to vs.size()), followed by the names block and two copies of vs.
TEST_F(NoDevice, MissingOrDamagedCacheFileIsFatalNamingTheSource)
{
    const std::string vs = "#version 450 core\nvoid main(){}\n";
    const std::string names("x.sh\0\0", 6);
    const std::string good = le32(0x20100715) + le32(uint32_t(names.size())) +
                             le32(uint32_t(vs.size())) + le32(uint32_t(vs.size())) + names + vs + vs;
    // The magic is off by one and everything after it is valid, so only the magic check can refuse
    // this file.
    write_cache("magic.sh.cache", le32(0x20100716) + good.substr(4));
    // One byte short of the declared lengths.
    write_cache("short.sh.cache", good.substr(0, good.size() - 1));
    // Two and ten bytes are both shorter than the 16-byte header.
    write_cache("tiny.sh.cache", good.substr(0, 2));
    write_cache("header.sh.cache", good.substr(0, 10));
    // The names block holds a valid 261-character name, which fails the name-length assertion
    // instead of giving the cache message.
    write_cache("long.sh.cache", le32(0x20100715) + le32(262) + le32(0) + le32(0) +
                                     std::string(261, 'n') + std::string(1, '\0'));

    const char* fatal = "can't create shader from cache for '%s'";
    // missing.sh has no cache file at all, so it must fail the same way as the damaged ones.
    for (const char* name : {"missing.sh", "magic.sh", "short.sh", "tiny.sh", "header.sh"}) {
        char expected[128];
        snprintf(expected, sizeof expected, fatal, name);
        EXPECT_EXIT(create_shader(name, nullptr), ::testing::ExitedWithCode(100),
                    ::testing::HasSubstr(expected))
            << name;
    }
    EXPECT_EXIT(create_shader("long.sh", nullptr), ::testing::ExitedWithCode(100),
                "failed ASSERT\\(l<BS\\)");
    // The variant picks the file: the plain build exists, this one does not.
    write_cache("v.sh.cache", good);
    // The string literal adds the second NUL that ends the variant list. Only the plain v.sh cache
    // exists, so the variant's file is missing and the fatal message names v.sh.
    EXPECT_EXIT(create_shader("v.sh", "A.B\0"), ::testing::ExitedWithCode(100),
                "can't create shader from cache for 'v.sh'");
}

TEST_F(NoDevice, OverlongNamesAndVariantListsAreAssertions)
{
    // A name of 260 characters is already over the length limit.
    const std::string long_name(260, 'a');
    EXPECT_EXIT(create_shader(long_name.c_str(), nullptr), ::testing::ExitedWithCode(100),
                "failed ASSERT\\(l<BS\\)");
    std::string variants;
    // Each entry "VARIANT" plus its NUL is 8 bytes, so the loop stops at 65 entries (520 bytes).
    // The final NUL closes the list, giving 521 bytes in all.
    while (variants.size() < 520)
        variants += std::string("VARIANT", 7) + '\0';
    variants += '\0';
    EXPECT_EXIT(create_shader("a.sh", variants.data()), ::testing::ExitedWithCode(100),
                "failed ASSERT\\(l<BS\\)");
}

TEST_F(NoDevice, DeclarationOf32ElementsIsFatal)
{
    // 32 elements plus the end marker trip the element-count assertion; the element values
    // themselves play no part.
    std::vector<VertexElement> elements(32, VertexElement{0, 0, 3, 3, 0});
    elements.push_back(VERTEX_ELEMENT_END);
    EXPECT_EXIT(create_vertex_declaration(elements.data()), ::testing::ExitedWithCode(100),
                "failed ASSERT\\(i<MAX_VDECL_LEN\\)");
}

// ------------------------------------------------------------ DDS files

void put32(std::string& s, uint32_t v) { s += le32(v); }

// Builds an uncompressed 32-bit DDS file: the "DDS " magic, a 124-byte header (128 bytes counting
// the magic, height before width), then every mip level. caps2 passes straight through so a test
// can mark the file as something the loader refuses.
std::string argb_dds(uint32_t w, uint32_t h, uint32_t mips, uint32_t caps2 = 0)
{
    std::string s = "DDS ";
    put32(s, 124);
    put32(s, 0x1007);
    put32(s, h);
    put32(s, w);
    put32(s, 0);
    put32(s, 0);
    put32(s, mips);
    for (int i = 0; i < 11; ++i)
        put32(s, 0);
    for (uint32_t v : {32u, 0x41u, 0u, 32u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u})
        put32(s, v);
    put32(s, 0x1000 | (mips > 1 ? 0x400000 : 0));
    put32(s, caps2);
    for (int i = 0; i < 3; ++i)
        put32(s, 0);
    // Each level halves in each direction but never drops below 1, and level i is filled with the
    // byte i+1. For 64x16 with 7 levels: 64x16, 32x8, 16x4, 8x2, 4x1, 2x1, 1x1.
    uint32_t lw = w, lh = h;
    for (uint32_t i = 0; i < mips; ++i) {
        s += std::string(size_t(lw) * lh * 4, char(i + 1));
        lw = lw > 1 ? lw / 2 : 1;
        lh = lh > 1 ? lh / 2 : 1;
    }
    return s;
}

TEST_F(NoDevice, RefusedDdsFilesAreFatalWithTheFullPath)
{
    write_file(scratch.file("cube.dds"), argb_dds(8, 8, 1, 0xFE00));
    // Keeps the header, the whole top level and 10 bytes of the next level, so the smaller levels
    // are cut short.
    write_file(scratch.file("short.dds"), argb_dds(64, 16, 7).substr(0, 128 + 64 * 16 * 4 + 10));
    write_file(scratch.file("empty.dds"), "");
    // A well-formed file that passes every format check and fails only where a device is needed.
    write_file(scratch.file("good.dds"), argb_dds(64, 16, 7));

    // Messages name the full path (the scratch folder differs in the child
    // process that a death test runs).
    EXPECT_EXIT(load_dds_texture("missing.dds"), ::testing::ExitedWithCode(100),
                "Error loading file '/tmp/[^']*/missing\\.dds'");
    for (const char* name : {"cube", "short", "empty"})
        EXPECT_EXIT(load_dds_texture((std::string(name) + ".dds").c_str()),
                    ::testing::ExitedWithCode(100),
                    "Texture '/tmp/[^']*/" + std::string(name) + "\\.dds' is not a DDS")
            << name;
    // A sound file still needs a device for its texture.
    EXPECT_EXIT(load_dds_texture("good.dds"), ::testing::ExitedWithCode(100),
                "Error creating texture from '/tmp/[^']*/good\\.dds'");
}

} // namespace
