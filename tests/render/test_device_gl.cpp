// The device layer against the real OpenGL backend (run under Xvfb, or the
// offscreen video driver, by the test script): rasterisation and image
// orientation proved by read-back, every render-target format, instancing,
// resets, buffers, transfers, samplers, frames in flight, capture, limits.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/paths.h"
#include "game/core/config.h"
#include "game/render/buffers.h"
#include "game/render/device.h"
#include "game/render/shaders.h"
#include "game/render/textures.h"
#include "platform/gl/gpu.h"
#include "platform/window.h"
#include "test_util.h"
#include "gl_device.h"
#include "render/readBack.h"

namespace {

// The window and device, made by DeviceEnvironment before the first test and shared by every test.
PlatformWindow* window = nullptr;

// Shaders and declarations are made once: their tables are bounded and
// survive everything but close_d3d.
Shader* solid = nullptr;
// Variants of solid.sh, selected by the second argument of create_shader. The points and
// instancing tests use them.
Shader* solid_points = nullptr;
Shader* solid_inst = nullptr;
Shader* copy = nullptr;
VertexDeclaration* decl_position = nullptr; // float3 position, stream 0
VertexDeclaration* decl_instanced = nullptr; // + float4 on stream 1

// Global gtest environment, registered in main. SetUp runs before the first test and TearDown
// after the last, so the window, shaders and declarations exist for every test.
class DeviceEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        init_app_path();
        window = open_device_window("render tests", 320, 240);
        ASSERT_NE(window, nullptr) << platform_last_error();
        solid = create_shader("solid.sh", nullptr);
        solid_points = create_shader("solid.sh", "POINTS\0");
        solid_inst = create_shader("solid.sh", "INST\0");
        copy = create_shader("copy.sh", nullptr);
        const VertexElement position[] = {{0, 0, 3, 0, 0}, VERTEX_ELEMENT_END};
        decl_position = create_vertex_declaration(position);
        const VertexElement instanced[] = {{0, 0, 3, 0, 0}, {0, 1, 4, 3, 1}, VERTEX_ELEMENT_END};
        decl_instanced = create_vertex_declaration(instanced);
    }
    void TearDown() override
    {
        // Only the window is closed; the shaders and declarations are not released here.
        close_device_window(window);
    }
};

// ------------------------------------------------------------ helpers

const float IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Draw state every test starts from: no blending, no culling, no depth.
void plain_state()
{
    blend_off();
    set_alpha_test(0);
    set_culling(false);
    set_depth_test(false);
    set_depth_write(false);
    set_color_write_mask(0xF);
    set_wireframe(false);
    set_instancing(0);
    // Only targets 1 to 3 are unbound. Target 0 is left as it was, so every caller sets target 0
    // itself after plain_state.
    for (int i = 1; i < 4; ++i)
        set_render_target(nullptr, i);
}

// Solid colour over the whole target at depth z, through a vertex buffer.
void draw_solid_quad(const float rgba[4], float z = 0.0f)
{
    // The quad buffer is made on first use and kept for the whole run. Its four corners span clip
    // space -1..1 as a strip of two triangles.
    static VertexBuffer* quad = nullptr;
    if (!quad) {
        quad = create_vertex_buffer(4 * 12, BUFFER_STATIC);
        // Offset 0 and size 0 lock the whole buffer; every lock in these tests is used that way.
        float* v = static_cast<float*>(lock_vertex_buffer(quad, 0, 0));
        const float q[12] = {-1, -1, 0, -1, 1, 0, 1, -1, 0, 1, 1, 0};
        memcpy(v, q, sizeof q);
        unlock_vertex_buffer(quad);
    }
    float m[16];
    memcpy(m, IDENTITY, sizeof m);
    // Only depth changes between calls; x and y always cover the whole target.
    m[14] = z; // row 3 (translation), column 2
    set_shader(solid);
    // The 16 matrix floats fill four vertex registers from 0. The colour goes to pixel constant 0.
    set_vs_constants(0, m, 4);
    set_ps_constants(0, rgba, 1);
    set_vertex_declaration(decl_position);
    bind_vertex_buffer(0, quad, 0, 12);
    draw_prim(PRIM_TRIANGLE_STRIP, 0, 2);
}

float half_to_float(uint16_t h)
{
    // Decodes an IEEE half. Exponent 0 gives m * 2^-24; any other exponent gives (m + 1024) * 2^(e
    // - 25). For example, 0x3400 has e = 13 and m = 0, so it decodes to 1024 * 2^-12 = 0.25.
    const int e = (h >> 10) & 31, m = h & 1023;
    const float v = e == 0 ? std::ldexp(float(m), -24) : std::ldexp(float(m | 1024), e - 25);
    return (h & 0x8000) ? -v : v;
}

// ------------------------------------------------------------ rasterisation

TEST(DeviceGl, PointAtCellLandsInTexelOfTheSameCell)
{
    constexpr int N = 256;
    // Kind 6 is read back as one float per texel.
    Texture* target = create_render_texture(N, N, 6);
    ASSERT_NE(target, nullptr);
    VertexBuffer* points = create_vertex_buffer(N * N * 12, BUFFER_STATIC);
    ASSERT_NE(points, nullptr);
    float* v = static_cast<float*>(lock_vertex_buffer(points, 0, 0));
    ASSERT_NE(v, nullptr);
    for (int z = 0; z < N; ++z)
        for (int x = 0; x < N; ++x) {
            float* p = v + (size_t(z) * N + x) * 3;
            p[0] = float(x);
            p[1] = float(z);
            // Each point carries its cell in x and y and the value that cell must receive in the
            // third coordinate. Values start at 1, so a texel left at the cleared 0 never passes.
            p[2] = float(z * N + x + 1); // the value the cell must hold
        }
    unlock_vertex_buffer(points);

    plain_state();
    set_render_target(target, 0);
    clear_color(0);
    set_shader(solid_points);
    const float grid[4] = {N, N, 0, 0};
    const float one[4] = {1, 1, 1, 1};
    // Vertex constant 4 gives the points shader the grid size, 256 by 256.
    set_vs_constants(4, grid, 1);
    set_ps_constants(0, one, 1);
    set_vertex_declaration(decl_position);
    bind_vertex_buffer(0, points, 0, 12);
    draw_prim(PRIM_POINT_LIST, 0, N * N);

    const std::vector<float> texels = read_back<float>(target, N, N, 1);
    int wrong = 0;
    for (int z = 0; z < N; ++z)
        for (int x = 0; x < N; ++x)
            if (texels[size_t(z) * N + x] != float(z * N + x + 1) && wrong++ < 5)
                ADD_FAILURE() << "cell (" << x << ", " << z << ") holds "
                              << texels[size_t(z) * N + x];
    EXPECT_EQ(wrong, 0);
    // Stream 0 is unbound before the buffer is released, so later tests find no binding to the
    // freed slot.
    bind_vertex_buffer(0, nullptr, 0, 0);
    release_vertex_buffer(points);
    release_texture(target);
}

TEST(DeviceGl, FullScreenPassReproducesItsInputTexelForTexel)
{
    // An odd size catches half-pixel errors that even sizes can hide.
    constexpr int W = 203, H = 117;
    Texture* source = create_managed_texture(W, H);
    Texture* target = create_render_texture(W, H, 1);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(target, nullptr);
    int32_t pitch = 0;
    uint8_t* bits = lock_texture(source, pitch, true);
    ASSERT_NE(bits, nullptr);
    std::vector<uint8_t> expected(size_t(W) * H * 4);
    // A linear congruential generator. The top byte of each state becomes one texel byte, giving
    // reproducible noise in which any shifted or blended texel shows.
    uint32_t seed = 12345;
    for (size_t i = 0; i < expected.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        expected[i] = uint8_t(seed >> 24);
    }
    for (int y = 0; y < H; ++y)
        memcpy(bits + size_t(y) * pitch, &expected[size_t(y) * W * 4], size_t(W) * 4);
    unlock_texture(source);

    plain_state();
    set_render_target(target, 0);
    set_shader(copy);
    // Vertex constant 16 is the copy shader's mapping from clip space to texture coordinates. It
    // holds a scale pair and an offset pair, and each offset includes half a texel, 0.5 / W and
    // 0.5 / H.
    const float mapping[4] = {0.5f, -0.5f, 0.5f + 0.5f / W, 0.5f + 0.5f / H};
    set_vs_constants(16, mapping, 1);
    bind_texture(0, source);
    // With point sampling the output must equal the input byte for byte.
    set_texture_filter(0, false);
    draw_fullscreen_quad();
    bind_texture(0, nullptr);

    EXPECT_EQ(read_back<uint8_t>(target, W, H, 4), expected);

    // With linear filtering the texel centres are hit too: rows sit 1/128
    // of a pixel off centre (the tie-rule margin of the backend), which may
    // move a channel by up to 2.
    set_texture_filter(0, true);
    bind_texture(0, source);
    clear_color(0);
    draw_fullscreen_quad();
    bind_texture(0, nullptr);
    const std::vector<uint8_t> linear = read_back<uint8_t>(target, W, H, 4);
    int far_off = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        far_off += std::abs(int(linear[i]) - int(expected[i])) > 2;
    EXPECT_EQ(far_off, 0);
    set_texture_filter(0, true);
    release_texture(source);
    release_texture(target);
}

// The backend keeps what it sent: the second of two identical full-screen
// passes sends nothing but its draw, and a new frame starts counting afresh.
TEST(DeviceGl, SameStatesTwiceAreSentOnce)
{
    constexpr int W = 64, H = 32;
    Texture* source = create_render_texture(W, H, 1);
    Texture* target = create_render_texture(W, H, 1);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(target, nullptr);
    const float mapping[4] = {0.5f, -0.5f, 0.5f + 0.5f / W, 0.5f + 0.5f / H};
    // The lambda sets every state a copy pass needs. Calling it a second time sets identical
    // values.
    auto pass = [&] {
        plain_state();
        set_render_target(target, 0);
        set_shader(copy);
        set_vs_constants(16, mapping, 1);
        bind_texture(0, source);
        set_texture_filter(0, false);
        set_texture_address(0, 1, 1, 1);
        draw_fullscreen_quad();
    };
    pass();
    // frame_counters counts from the start of the current frame. The differences between the two
    // snapshots are what the second pass sent.
    const RenderCounters first = frame_counters();
    pass();
    const RenderCounters second = frame_counters();
    EXPECT_EQ(second.draws - first.draws, 1u);
    EXPECT_EQ(second.render_states, first.render_states);
    EXPECT_EQ(second.texture_binds, first.texture_binds);
    EXPECT_EQ(second.sampler_changes, first.sampler_changes);
    EXPECT_EQ(second.shader_changes, first.shader_changes);
    EXPECT_EQ(second.stream_changes, first.stream_changes);
    EXPECT_EQ(second.target_changes, first.target_changes);
    EXPECT_EQ(second.constant_uploads, first.constant_uploads);

    // Changing one state sends that state alone.
    set_wireframe(true);
    set_wireframe(false);
    draw_fullscreen_quad();
    // Wireframe switched on and off again before the draw leaves the count unchanged, so only the
    // value in force at the draw is compared with what was sent last.
    EXPECT_EQ(frame_counters().render_states, second.render_states);
    blend_alpha();
    draw_fullscreen_quad();
    // Switching to alpha blending sends exactly one render state.
    EXPECT_EQ(frame_counters().render_states, second.render_states + 1);
    blend_off();

    bind_texture(0, nullptr);
    set_texture_filter(0, true);
    set_back_buffer_target();
    // present_frame closes the frame. last_frame_counters then holds that frame's counts,
    // including the draws above, and frame_counters starts again at zero.
    present_frame();
    EXPECT_GE(last_frame_counters().draws, 3u);
    EXPECT_EQ(frame_counters().draws, 0u);
    release_texture(source);
    release_texture(target);
}

// A backend handle kept past its release names nothing: it is caught, not
// taken for the object that reuses the slot.
TEST(DeviceGl, StaleBackendHandlesAreCaught)
{
    GpuTexture* old = gpu_texture_create(GPU_FORMAT_A8R8G8B8, 8, 8, 1, false);
    ASSERT_NE(old, nullptr);
    gpu_texture_release(old);
    // Fill every other slot so that the old one is taken again.
    std::vector<GpuTexture*> fresh;
    // Up to 2100 creations; the loop stops at the first one that fails.
    for (int i = 0; i < 2100; ++i) {
        GpuTexture* t = gpu_texture_create(GPU_FORMAT_A8R8G8B8, 1, 1, 1, false);
        if (!t)
            break;
        fresh.push_back(t);
    }
    EXPECT_EQ(gpu_last_error(), 0x0505u) << "the pool ends with an out-of-memory failure";
    uint32_t format = 0;
    int32_t w = 0, h = 0, levels = 0;
    // The lookup through the released handle fails with an invalid-operation error, and w stays 0.
    gpu_texture_info(old, format, w, h, levels);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(gpu_last_error(), GPU_ERROR_INVALID_OPERATION);
    const uint8_t pixel[4 * 64] = {};
    EXPECT_FALSE(gpu_texture_write(old, 0, pixel, 32));
    for (GpuTexture* t : fresh)
        gpu_texture_release(t);
    GpuBuffer* buffer = gpu_buffer_create(64, false);
    ASSERT_NE(buffer, nullptr);
    gpu_buffer_release(buffer);
    // A released buffer handle is refused the same way.
    EXPECT_FALSE(gpu_buffer_write(buffer, 0, pixel, 16));
}

TEST(DeviceGl, EveryRenderTargetFormatRendersAndReadsBack)
{
    const float rgba[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    plain_state();
    // Kinds as this switch reads them back: 1 is four bytes B, G, R, A; 2 is two 16-bit normalised
    // channels; 3 to 5 are one, two or four halves; 6 to 8 are one, two or four floats.
    for (int kind = 1; kind <= 8; ++kind) {
        SCOPED_TRACE(kind);
        Texture* t = create_render_texture(16, 8, kind);
        ASSERT_NE(t, nullptr);
        set_render_target(t, 0);
        clear_color(0);
        draw_solid_quad(rgba);
        std::vector<float> got; // red, green, blue, alpha of texel (3, 5)
        // Texel (3, 5) of a 16-wide image packed by rows: 5 * 16 + 3 = 83.
        const size_t at = 5 * 16 + 3;
        switch (kind) {
        case 1: {
            auto p = read_back<uint8_t>(t, 16, 8, 4); // B, G, R, A
            got = {p[at * 4 + 2] / 255.0f, p[at * 4 + 1] / 255.0f, p[at * 4] / 255.0f,
                   p[at * 4 + 3] / 255.0f};
            break;
        }
        case 2: {
            auto p = read_back<uint16_t>(t, 16, 8, 2);
            got = {p[at * 2] / 65535.0f, p[at * 2 + 1] / 65535.0f};
            break;
        }
        case 3: got = {half_to_float(read_back<uint16_t>(t, 16, 8, 1)[at])}; break;
        case 4: {
            auto p = read_back<uint16_t>(t, 16, 8, 2);
            got = {half_to_float(p[at * 2]), half_to_float(p[at * 2 + 1])};
            break;
        }
        case 5: {
            auto p = read_back<uint16_t>(t, 16, 8, 4);
            for (int c = 0; c < 4; ++c)
                got.push_back(half_to_float(p[at * 4 + c]));
            break;
        }
        case 6: got = {read_back<float>(t, 16, 8, 1)[at]}; break;
        case 7: {
            auto p = read_back<float>(t, 16, 8, 2);
            got = {p[at * 2], p[at * 2 + 1]};
            break;
        }
        case 8: {
            auto p = read_back<float>(t, 16, 8, 4);
            got = {p[at * 4], p[at * 4 + 1], p[at * 4 + 2], p[at * 4 + 3]};
            break;
        }
        }
        // Only the channels the format has are compared, in red, green, blue, alpha order. The
        // tolerance is one 8-bit step.
        for (size_t c = 0; c < got.size(); ++c)
            EXPECT_NEAR(got[c], rgba[c], 1.0f / 255.0f) << "channel " << c;
        release_texture(t);
    }
    // Kinds outside 1..8 are refused with null.
    EXPECT_EQ(create_render_texture(16, 8, 9), nullptr);
    EXPECT_EQ(create_render_texture(16, 8, 0), nullptr);
}

TEST(DeviceGl, MultipleRenderTargetsReceiveTheirOutputs)
{
    Texture* a = create_render_texture(8, 8, 8);
    Texture* b = create_render_texture(8, 8, 8);
    plain_state();
    set_render_target(a, 0);
    set_render_target(b, 1);
    clear_color(0);
    const float rgba[4] = {0.5f, 0.25f, 1.0f, 1.0f};
    draw_solid_quad(rgba); // writes the colour to targets 0 and 1
    // Target 1 is unbound before the reads, so b is no longer a render target when it is read
    // back.
    set_render_target(nullptr, 1);
    // Index 4 * 9 + 1 is the green channel of texel 9 (column 1, row 1). Green is 0.25 in b; the
    // next line checks blue in a.
    EXPECT_EQ(read_back<float>(b, 8, 8, 4)[4 * 9 + 1], 0.25f);
    EXPECT_EQ(read_back<float>(a, 8, 8, 4)[4 * 9 + 2], 1.0f);
    release_texture(a);
    release_texture(b);
}

TEST(DeviceGl, CullingDropsCounterClockwiseTrianglesAsSeenOnScreen)
{
    Texture* t = create_render_texture(8, 8, 6);
    VertexBuffer* tri = create_vertex_buffer(6 * 12, BUFFER_STATIC);
    // Left triangle clockwise on screen (y up in clip space, so screen order
    // top-left, top-right, bottom-left); right one counter-clockwise.
    const float v[18] = {-1, 1, 0, 0, 1, 0, -1, -1, 0, /**/ 0, 1, 0, 0, -1, 0, 1, 1, 0};
    memcpy(lock_vertex_buffer(tri, 0, 0), v, sizeof v);
    unlock_vertex_buffer(tri);
    plain_state();
    set_render_target(t, 0);
    clear_color(0);
    set_culling(true);
    set_shader(solid);
    const float one[4] = {1, 1, 1, 1};
    set_vs_constants(0, IDENTITY, 4);
    set_ps_constants(0, one, 1);
    set_vertex_declaration(decl_position);
    bind_vertex_buffer(0, tri, 0, 12);
    draw_prim(PRIM_TRIANGLE_LIST, 0, 2);
    set_culling(false);
    const auto texels = read_back<float>(t, 8, 8, 1);
    // Read-back row 0 is the top of the image, so texel 0 lies inside the clockwise triangle.
    EXPECT_EQ(texels[0 * 8 + 0], 1.0f);  // top-left corner: the clockwise one
    EXPECT_EQ(texels[0 * 8 + 7], 0.0f);  // top-right corner: culled
    bind_vertex_buffer(0, nullptr, 0, 0);
    release_vertex_buffer(tri);
    release_texture(t);
}

// Only forwards to draw_solid_quad, so the depth steps below read as depth tests.
void draw_quad_at_depth(const float rgba[4], float z) { draw_solid_quad(rgba, z); }

TEST(DeviceGl, RenderStatesAffectDrawingAsNamed)
{
    Texture* t = create_render_texture(8, 8, 8);
    plain_state();
    set_render_target(t, 0);
    const float blue[4] = {0, 0, 1, 1};
    // Texel (5, 2): off the diagonal that the quad's two triangles share.
    auto texel = [&](int c) { return read_back<float>(t, 8, 8, 4)[4 * 21 + c]; };

    // Alpha blending: source alpha over inverse source alpha.
    clear_color(0);
    draw_solid_quad(blue);
    blend_alpha();
    const float red_quarter[4] = {1, 0, 0, 0.25f};
    draw_solid_quad(red_quarter);
    blend_off();
    EXPECT_FLOAT_EQ(texel(0), 0.25f);
    EXPECT_FLOAT_EQ(texel(2), 0.75f);
    // Source alpha over inverse source alpha, with alpha 0.25 over opaque blue. Red is 1 * 0.25 =
    // 0.25, blue is 1 * 0.75 = 0.75, and alpha is 0.25 * 0.25 + 1 * 0.75 = 0.8125.
    EXPECT_FLOAT_EQ(texel(3), 0.25f * 0.25f + 0.75f);

    // Alpha test: alpha >= ref/255 passes.
    clear_color(0);
    // Reference 128: the faint quad's alpha of 0.25 fails, while the strong quad's alpha of
    // exactly 128 / 255 passes, since equality counts as passing.
    set_alpha_test(128);
    const float faint[4] = {1, 1, 1, 0.25f};
    draw_solid_quad(faint);
    EXPECT_EQ(texel(0), 0.0f);
    const float strong[4] = {1, 1, 1, 128.0f / 255.0f};
    draw_solid_quad(strong);
    EXPECT_EQ(texel(0), 1.0f);
    set_alpha_test(0);
    clear_color(0);
    draw_solid_quad(faint);
    EXPECT_EQ(texel(0), 1.0f);

    // Colour write mask: 12 writes blue and alpha only; clears ignore it.
    clear_color(0);
    // Mask 12 keeps blue and alpha only; 15 restores all four channels.
    set_color_write_mask(12);
    const float white[4] = {1, 1, 1, 1};
    draw_solid_quad(white);
    EXPECT_EQ(texel(0), 0.0f);
    EXPECT_EQ(texel(1), 0.0f);
    EXPECT_EQ(texel(2), 1.0f);
    EXPECT_EQ(texel(3), 1.0f);
    // The clear writes every channel despite the mask of 12.
    clear_color(0xFFFFFFFF);
    EXPECT_EQ(texel(0), 1.0f);
    set_color_write_mask(15);

    // Wireframe: the edges of the quad, not its inside.
    clear_color(0);
    set_wireframe(true);
    draw_solid_quad(white);
    set_wireframe(false);
    // Texel (5, 2) is inside the quad, away from its outline and its diagonal, so wireframe leaves
    // it at the cleared 0.
    EXPECT_EQ(texel(0), 0.0f);
    release_texture(t);

    // Depth: the scene target has the depth buffer.
    Texture* image = create_screen_texture();
    int32_t w, h;
    texture_size(image, w, h);
    auto scene_red = [&]() {
        resolve_scene(image);
        const auto p = read_back<uint8_t>(image, w, h, 4);
        return int(p[(size_t(h / 2) * w + w / 2) * 4 + 2]);
    };
    set_scene_target();
    clear_all(0xFF000000);
    set_depth_test(true);
    set_depth_write(true);
    draw_quad_at_depth(blue, 0.5f);
    const float red[4] = {1, 0, 0, 1};
    draw_quad_at_depth(red, 0.7f); // behind: hidden
    // Depth 0.7 is behind the stored 0.5, so red fails the depth test.
    EXPECT_EQ(scene_red(), 0);
    draw_quad_at_depth(red, 0.3f); // in front
    EXPECT_EQ(scene_red(), 255);
    set_depth_write(false);
    draw_quad_at_depth(blue, 0.1f); // drawn, but leaves depth at 0.3
    // 0.2 is behind the stored 0.3, because the blue quad at 0.1 wrote no depth, so red stays
    // hidden.
    draw_quad_at_depth(red, 0.2f);
    EXPECT_EQ(scene_red(), 255);
    set_depth_test(false);
    // With the depth test off, blue at 0.9 covers whatever is stored.
    draw_quad_at_depth(blue, 0.9f);
    EXPECT_EQ(scene_red(), 0);
    clear_depth(); // depth back to 1.0 whatever the write state
    set_depth_test(true);
    // After the depth clear, 0.95 passes against 1.0.
    draw_quad_at_depth(red, 0.95f);
    EXPECT_EQ(scene_red(), 255);
    plain_state();
    release_texture(image);
}

TEST(DeviceGl, ColourAndShortVertexTypes)
{
    // Stream 0: short4 positions (read as floats, not normalised) and a
    // colour as B, G, R, A bytes.
    struct Vertex {
        int16_t x, y, z, w;
        uint32_t color; // 0xAARRGGBB
    };
    static_assert(sizeof(Vertex) == 12);
    // 0xFF336699 is stored little-endian as the bytes 99, 66, 33, FF, which is B, G, R, A. So red
    // should read 0x33 and blue 0x99.
    const Vertex quad[4] = {{-1, -1, 0, 1, 0xFF336699}, {-1, 1, 0, 1, 0xFF336699},
                            {1, -1, 0, 1, 0xFF336699}, {1, 1, 0, 1, 0xFF336699}};
    VertexBuffer* vb = create_vertex_buffer(sizeof quad, BUFFER_STATIC);
    memcpy(lock_vertex_buffer(vb, 0, 0), quad, sizeof quad);
    unlock_vertex_buffer(vb);
    // Static, so the declaration is made once per process. Declarations are never released, and
    // their table is bounded: TableLimitsEndTheProgram shows that overflowing it ends the program.
    static VertexDeclaration* decl = nullptr;
    if (!decl) {
        // The colour element starts at byte 8, after the four shorts.
        const VertexElement e[] = {{0, 0, 7, 0, 0}, {8, 0, 5, 2, 0}, VERTEX_ELEMENT_END};
        decl = create_vertex_declaration(e);
    }
    Texture* t = create_render_texture(4, 4, 8);
    plain_state();
    set_render_target(t, 0);
    clear_color(0);
    set_shader(solid);
    const float one[4] = {1, 1, 1, 1};
    set_vs_constants(0, IDENTITY, 4);
    set_ps_constants(0, one, 1);
    set_vertex_declaration(decl);
    bind_vertex_buffer(0, vb, 0, sizeof(Vertex));
    draw_prim(PRIM_TRIANGLE_STRIP, 0, 2);
    const auto p = read_back<float>(t, 4, 4, 4);
    for (int i = 0; i < 16; ++i) {
        // Each of the 16 texels must hold the vertex colour with every channel in place, which
        // shows the colour bytes were read as B, G, R, A.
        EXPECT_FLOAT_EQ(p[size_t(i) * 4 + 0], 0x33 / 255.0f) << i;
        EXPECT_FLOAT_EQ(p[size_t(i) * 4 + 1], 0x66 / 255.0f) << i;
        EXPECT_FLOAT_EQ(p[size_t(i) * 4 + 2], 0x99 / 255.0f) << i;
        EXPECT_FLOAT_EQ(p[size_t(i) * 4 + 3], 1.0f) << i;
    }
    bind_vertex_buffer(0, nullptr, 0, 0);
    release_vertex_buffer(vb);
    release_texture(t);
}

// ------------------------------------------------------------ instancing

TEST(DeviceGl, InstancedDrawPlaces4096Instances)
{
    constexpr int N = 64;
    Texture* t = create_render_texture(N, N, 6);
    VertexBuffer* base = create_vertex_buffer(12, BUFFER_STATIC);
    // 16 bytes per instance: an x, y, z offset and the value the instance must write in the fourth
    // float.
    VertexBuffer* offsets = create_vertex_buffer(N * N * 16, BUFFER_STATIC);
    IndexBuffer* index = create_index_buffer(1, BUFFER_STATIC);
    ASSERT_TRUE(t && base && offsets && index);
    // One point at the top-left pixel; each instance moves it to its cell.
    const float origin[3] = {-1.0f, 1.0f, 0.0f};
    memcpy(lock_vertex_buffer(base, 0, 0), origin, sizeof origin);
    unlock_vertex_buffer(base);
    float* o = static_cast<float*>(lock_vertex_buffer(offsets, 0, 0));
    for (int i = 0; i < N * N; ++i) {
        // Instance i goes to column i % N and row i / N, moving 2 / N clip units (one pixel) per
        // step. For example, i = 65 moves to column 1, row 1, an offset of (2/64, -2/64).
        o[i * 4 + 0] = float(i % N) * 2.0f / N;
        o[i * 4 + 1] = -float(i / N) * 2.0f / N;
        o[i * 4 + 2] = 0.0f;
        // Values start at 1, so a texel no instance reached still reads the cleared 0.
        o[i * 4 + 3] = float(i + 1);
    }
    unlock_vertex_buffer(offsets);
    *static_cast<uint16_t*>(lock_index_buffer(index, 0, 0)) = 0;
    unlock_index_buffer(index);

    plain_state();
    set_render_target(t, 0);
    clear_color(0);
    set_shader(solid_inst);
    const float one[4] = {1, 1, 1, 1};
    set_vs_constants(0, IDENTITY, 4);
    set_ps_constants(0, one, 1);
    set_vertex_declaration(decl_instanced);
    bind_vertex_buffer(0, base, 0, 12);
    bind_vertex_buffer(1, offsets, 0, 16);
    bind_index_buffer(index);
    // The instance count applies to the next draws, so it is set back to 0 right after, keeping
    // later draws ordinary.
    set_instancing(N * N);
    draw_indexed(PRIM_POINT_LIST, 0, 0, 1, 0, 1);
    set_instancing(0);

    const auto texels = read_back<float>(t, N, N, 1);
    for (int i = 0; i < N * N; ++i)
        ASSERT_EQ(texels[size_t(i)], float(i + 1)) << "instance " << i;

    // Back to ordinary drawing: one point, at the origin, scaled by the
    // first offset record only.
    clear_color(0);
    draw_indexed(PRIM_POINT_LIST, 0, 0, 1, 0, 1);
    const auto after = read_back<float>(t, N, N, 1);
    // After the reset only texel 0 is lit, and its value 1 is the first offset record's fourth
    // float.
    EXPECT_EQ(after[0], 1.0f);
    EXPECT_EQ(after[1], 0.0f);

    bind_vertex_buffer(0, nullptr, 0, 0);
    bind_vertex_buffer(1, nullptr, 0, 0);
    bind_index_buffer(nullptr);
    release_vertex_buffer(base);
    release_vertex_buffer(offsets);
    release_index_buffer(index);
    release_texture(t);
}

// ------------------------------------------------------------ resets

TEST(DeviceGl, ResetKeepsHandlesManagedContentsAndFollowsTheScreen)
{
    // Starts from 1280 x 720, away from the 320 x 240 the environment opened with.
    ASSERT_TRUE(resize_d3d(1280, 720, false));
    ASSERT_EQ(backbuffer_width, 1280);
    Texture* screen = create_screen_texture();
    Texture* managed = create_managed_texture(16, 16);
    Texture* render = create_render_texture(32, 32, 6);
    // Usage 0, not BUFFER_STATIC, makes the buffer dynamic.
    VertexBuffer* dynamic = create_vertex_buffer(64, 0);
    VertexBuffer* fixed = create_vertex_buffer(64, BUFFER_STATIC);
    ASSERT_TRUE(screen && managed && render && dynamic && fixed);
    int32_t w, h, pitch;
    texture_size(screen, w, h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    uint8_t* bits = lock_texture(managed, pitch, true);
    for (int i = 0; i < 16 * 16 * 4; ++i)
        bits[(i / 64) * pitch + i % 64] = uint8_t(i * 7);
    unlock_texture(managed);
    memset(lock_vertex_buffer(dynamic, 0, 0), 1, 64);
    unlock_vertex_buffer(dynamic);

    // resize_d3d logs to stdout. The output is captured to check the lines before and after the
    // reset.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(resize_d3d(1920, 1080, false));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("=== resizing d3d to 1920x1080 windowed"), std::string::npos) << log;
    EXPECT_NE(log.find("resized d3d to 1920x1080 windowed"), std::string::npos) << log;

    // The back buffer and screen textures take the new size; the render texture keeps its 32.
    EXPECT_EQ(backbuffer_width, 1920);
    EXPECT_EQ(backbuffer_height, 1080);
    texture_size(screen, w, h);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    texture_size(render, w, h);
    EXPECT_EQ(w, 32);
    bits = lock_texture(managed, pitch, false);
    ASSERT_NE(bits, nullptr);
    int differ = 0;
    for (int i = 0; i < 16 * 16 * 4; ++i)
        differ += bits[(i / 64) * pitch + i % 64] != uint8_t(i * 7);
    unlock_texture(managed);
    // Managed contents survive the reset byte for byte.
    EXPECT_EQ(differ, 0);
    // The dynamic buffer is there again, to be refilled; the static one kept.
    EXPECT_TRUE(dynamic->occupied);
    EXPECT_NE(dynamic->buffer, nullptr);
    EXPECT_NE(lock_vertex_buffer(dynamic, 0, 0), nullptr);
    unlock_vertex_buffer(dynamic);
    EXPECT_NE(fixed->buffer, nullptr);

    // The same size and mode again: nothing happens and nothing is logged.
    testing::internal::CaptureStdout();
    // Size 0 x 0 in the same mode means the current size, which is a no-op.
    EXPECT_TRUE(resize_d3d(0, 0, false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    release_texture(screen);
    release_texture(managed);
    release_texture(render);
    release_vertex_buffer(dynamic);
    release_vertex_buffer(fixed);
    // Restores the 320 x 240 that later tests start from.
    ASSERT_TRUE(resize_d3d(320, 240, false));
}

TEST(DeviceGl, FullScreenTakesTheDisplaySizeWhateverWasAsked)
{
    int32_t display_w = 0, display_h = 0;
    ASSERT_TRUE(gpu_display_size(display_w, display_h));
    Texture* screen = create_screen_texture();
    testing::internal::CaptureStdout();
    // Fullscreen takes the display's size, not the 640 x 480 that was asked for; the log still
    // shows the requested size.
    ASSERT_TRUE(resize_d3d(640, 480, true));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("=== resizing d3d to 640x480 fullscreen"), std::string::npos) << log;
    EXPECT_TRUE(display_config.fullscreen);
    EXPECT_EQ(backbuffer_width, display_w);
    EXPECT_EQ(backbuffer_height, display_h);
    int32_t w, h;
    texture_size(screen, w, h);
    EXPECT_EQ(w, display_w);
    EXPECT_EQ(h, display_h);
    // The current size in the current mode changes nothing.
    EXPECT_TRUE(resize_d3d(0, 0, true));
    // Back to a window of the size the window layer asks for.
    ASSERT_TRUE(resize_d3d(display_w / 2, display_h / 2, false));
    EXPECT_FALSE(display_config.fullscreen);
    EXPECT_EQ(backbuffer_width, display_w / 2);
    release_texture(screen);
    ASSERT_TRUE(resize_d3d(320, 240, false));
}

int frames_drawn = 0;
// Frame hook for render_frame: counts its calls and draws a black frame.
void count_frame(float)
{
    ++frames_drawn;
    set_back_buffer_target();
    clear_all(0xFF000000);
}

TEST(DeviceGl, FailedResetSkipsFramesUntilAResizeSucceeds)
{
    Texture* screen = create_screen_texture();
    testing::internal::CaptureStdout();
    // A negative width makes the reset fail, and the log shows the failure code. Until a later
    // resize succeeds, render_frame and begin_scene refuse to start a frame.
    EXPECT_FALSE(resize_d3d(-8, 240, false));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Reset failed (code 0x00000501)"), std::string::npos) << log;
    // The hook slots, in the order used throughout this file: frame, loading screen, reset.
    device_set_hooks({count_frame, nullptr, nullptr});
    frames_drawn = 0;
    EXPECT_FALSE(render_frame(0.0f));
    EXPECT_EQ(frames_drawn, 0);
    EXPECT_FALSE(begin_scene());
    // Even the old size is a real reset now, and brings everything back.
    ASSERT_TRUE(resize_d3d(320, 240, false));
    int32_t w, h;
    texture_size(screen, w, h);
    EXPECT_EQ(w, 320);
    bool drawn = false;
    // render_frame may decline while earlier frames are still on the GPU, so it is retried every
    // millisecond, up to 20000 times.
    for (int i = 0; i < 20000 && !drawn; ++i) {
        drawn = render_frame(0.0f);
        if (!drawn)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(drawn);
    // Exactly once: the frame refused while the reset had failed did not run the hook.
    EXPECT_EQ(frames_drawn, 1);
    device_set_hooks({nullptr, nullptr, nullptr});
    release_texture(screen);
}

TEST(DeviceGl, ResourcesThatCannotBeRecreatedKeepTheirSlotsEmpty)
{
    Texture* render = create_render_texture(16, 16, 6);
    VertexBuffer* dynamic = create_vertex_buffer(64, 0);
    IndexBuffer* dynamic_ib = create_index_buffer(8, 0);
    ASSERT_TRUE(render && dynamic && dynamic_ib);

    // The next three creations (the render texture, then the two dynamic
    // buffers, in the order of the reset steps) fail.
    gpu_inject_creation_failures(3);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(resize_d3d(400, 300, false));
    const std::string log = testing::internal::GetCapturedStdout();
    // Turned off right after the resize, so no later creation fails.
    gpu_inject_creation_failures(0);
    EXPECT_NE(log.find("error recreating texture (code 0x00000505)"), std::string::npos) << log;
    EXPECT_NE(log.find("error creating VB (code 0x00000505)"), std::string::npos) << log;
    EXPECT_NE(log.find("error creating IB (code 0x00000505)"), std::string::npos) << log;

    // The handles lock to null and bind as nothing...
    int32_t pitch;
    EXPECT_EQ(render->texture, nullptr);
    EXPECT_EQ(lock_texture(render, pitch, false), nullptr);
    EXPECT_EQ(begin_texture_upload(render, pitch), nullptr);
    bind_texture(0, render);
    set_render_target(render, 0);
    EXPECT_EQ(lock_vertex_buffer(dynamic, 0, 0), nullptr);
    EXPECT_EQ(lock_index_buffer(dynamic_ib, 0, 0), nullptr);
    bind_vertex_buffer(0, dynamic, 0, 16);
    // ...and their slots are not handed to anyone else while they are held.
    Texture* other = create_render_texture(16, 16, 6);
    VertexBuffer* other_vb = create_vertex_buffer(64, 0);
    // Slots whose objects could not be recreated stay held and are not handed out again.
    EXPECT_NE(other, render);
    EXPECT_NE(other_vb, dynamic);
    // A later reset brings them back.
    ASSERT_TRUE(resize_d3d(320, 240, false));
    EXPECT_NE(render->texture, nullptr);
    EXPECT_NE(lock_vertex_buffer(dynamic, 0, 0), nullptr);
    unlock_vertex_buffer(dynamic);

    bind_texture(0, nullptr);
    bind_vertex_buffer(0, nullptr, 0, 0);
    set_back_buffer_target();
    release_texture(render);
    release_texture(other);
    release_vertex_buffer(dynamic);
    release_vertex_buffer(other_vb);
    release_index_buffer(dynamic_ib);
}

TEST(DeviceGl, ReleasedSlotsAreReused)
{
    VertexBuffer* a = create_vertex_buffer(16, 0);
    VertexBuffer* b = create_vertex_buffer(16, 0);
    release_vertex_buffer(a);
    // The released slot comes back as the same pointer, now with the new size.
    EXPECT_EQ(create_vertex_buffer(32, 0), a);
    EXPECT_EQ(a->size, 32);
    release_vertex_buffer(a);
    release_vertex_buffer(b);
    Texture* t = create_managed_texture(4, 4);
    release_texture(t);
    EXPECT_EQ(create_managed_texture(8, 8), t);
    release_texture(t);
}

// Creates 4-byte static buffers until one fails, for at most MAX_BUFFERS + 1 attempts. The failing
// call must log exactly the given message. The count made may fall short of MAX_BUFFERS by fewer
// than 10 because of slots taken earlier.
template <typename Slot>
void fill_table_and_overflow(Slot* (*create)(int32_t, int32_t), void (*release)(Slot*),
                             const char* message)
{
    // Fill every free slot (a few hold the helpers' buffers), then one more.
    std::vector<Slot*> made;
    bool overflowed = false;
    for (int i = 0; i <= MAX_BUFFERS && !overflowed; ++i) {
        testing::internal::CaptureStdout();
        Slot* b = create(4, BUFFER_STATIC);
        const std::string log = testing::internal::GetCapturedStdout();
        if (b) {
            made.push_back(b);
        } else {
            overflowed = true;
            EXPECT_EQ(log, std::string(message) + "\n");
        }
    }
    EXPECT_TRUE(overflowed);
    EXPECT_GT(int(made.size()), MAX_BUFFERS - 10);
    EXPECT_LE(int(made.size()), MAX_BUFFERS);
    for (Slot* b : made)
        release(b);
}

// A full buffer table returns null and logs, while the shader and declaration tables end the
// program.
TEST(DeviceGl, BufferTableFullOnlyLogs)
{
    fill_table_and_overflow(create_vertex_buffer, release_vertex_buffer, "reached MAX_BUFFERS for VB");
    fill_table_and_overflow(create_index_buffer, release_index_buffer, "reached MAX_BUFFERS for IB");
}

// ------------------------------------------------------------ transfers and samplers

TEST(DeviceGl, OneTransferAtATime)
{
    Texture* t = create_render_texture(8, 4, 6);
    int32_t pitch = 0;
    float* up = reinterpret_cast<float*>(begin_texture_upload(t, pitch));
    ASSERT_NE(up, nullptr);
    // Kind 6 has one float per texel, so an 8-texel row is 32 bytes.
    EXPECT_EQ(pitch, 8 * 4);
    int32_t pitch2 = 0;
    // While an upload is open, both a second upload and a read-back are refused.
    EXPECT_EQ(begin_texture_upload(t, pitch2), nullptr);
    EXPECT_EQ(begin_texture_readback(t, pitch2), nullptr);
    for (int i = 0; i < 32; ++i)
        up[i] = float(i) * 0.5f;
    EXPECT_TRUE(end_texture_upload(t));
    // Ending again with no upload open fails.
    EXPECT_FALSE(end_texture_upload(t));
    const auto back = read_back<float>(t, 8, 4, 1);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(back[size_t(i)], float(i) * 0.5f);
    release_texture(t);
}

TEST(DeviceGl, SamplerAddressModes)
{
    // 4 x 1 source, columns 10, 20, 30, 40 (red channel); drawn over an
    // 8 x 1 target with u running from -0.5 to 1.5.
    Texture* source = create_managed_texture(4, 2);
    int32_t pitch;
    uint8_t* bits = lock_texture(source, pitch, true);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = bits + y * pitch + x * 4;
            // Blue is 0 in row 0 and 200 in row 1; red is 10, 20, 30, 40 across the columns.
            p[0] = uint8_t(y ? 200 : 0);
            p[1] = 0;
            p[2] = uint8_t(10 * (x + 1));
            p[3] = 255;
        }
    unlock_texture(source);
    Texture* target = create_render_texture(8, 2, 1);
    plain_state();
    set_render_target(target, 0);
    set_shader(copy);
    // Columns read u = -0.375, -0.125, ... 1.375; row 0 reads v = -0.25,
    // row 1 v = 0.75.
    const float mapping[4] = {1.0f, -1.0f, 0.625f, 0.75f};
    set_vs_constants(16, mapping, 1);
    bind_texture(0, source);
    set_texture_filter(0, false);

    // Address modes for u, v and w. In the cases below, -1 takes the mode of the coordinate before
    // it: {0, -1, -1} wraps all three, and {0, 1, -1} clamps both v and w.
    struct Case {
        int u, v, w;
        uint8_t left_red, top_blue;
    };
    // Pixel 0 reads u = -0.375: clamp gives column 0 (10), wrap 0.625 gives
    // column 2 (30). Row 0 reads v = -0.25: clamp gives row 0 (blue 0), wrap
    // 0.75 gives row 1 (blue 200).
    const Case cases[] = {
        {1, -1, -1, 10, 0},   // clamp U, V and W
        {0, 1, -1, 30, 0},    // wrap U, clamp V and W
        {0, -1, -1, 30, 200}, // wrap all
        {7, -1, -1, 10, 0},   // an unknown mode clamps
    };
    for (const Case& c : cases) {
        set_texture_address(0, c.u, c.v, c.w);
        draw_fullscreen_quad();
        const auto p = read_back<uint8_t>(target, 8, 2, 4);
        // p[2] and p[0] are the red and blue bytes of the top-left pixel, the one reading u =
        // -0.375 and v = -0.25.
        EXPECT_EQ(p[2], c.left_red) << c.u << "," << c.v;
        EXPECT_EQ(p[0], c.top_blue) << c.u << "," << c.v;
    }
    // Border: transparent black outside.
    set_texture_address(0, 2, -1, -1);
    draw_fullscreen_quad();
    const auto p = read_back<uint8_t>(target, 8, 2, 4);
    // With the border mode, the out-of-range read gives 0 for red and for alpha.
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 0);
    // Puts back clamping and linear filtering for later tests.
    set_texture_address(0, 1, -1, -1);
    set_texture_filter(0, true);
    bind_texture(0, nullptr);
    release_texture(source);
    release_texture(target);
}

// ------------------------------------------------------------ frames

int heavy_passes = 0;
// 150 alpha-blended full-screen quads at 1920 x 1080, enough to keep the GPU busy across several
// render_frame calls.
void heavy_frame(float)
{
    set_back_buffer_target();
    clear_all(0xFF000000);
    set_shader(solid);
    const float c[4] = {0.1f, 0.1f, 0.1f, 1.0f};
    blend_alpha();
    for (int i = 0; i < heavy_passes; ++i)
        draw_solid_quad(c);
    blend_off();
}

TEST(DeviceGl, TwoFramesInFlightSkipsAFrameInsteadOfWaiting)
{
    ASSERT_TRUE(resize_d3d(1920, 1080, false));
    plain_state();
    heavy_passes = 150;
    device_set_hooks({heavy_frame, nullptr, nullptr});
    // Two frames are started; the third call comes while both are still in flight.
    ASSERT_TRUE(render_frame(0.0f));
    ASSERT_TRUE(render_frame(0.0f));
    // The first frame is still on the GPU: no frame is started.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(render_frame(0.0f));
    const double ms = std::chrono::duration<double, std::milli>(
                          std::chrono::steady_clock::now() - start).count();
    // Skipping costs next to nothing next to one heavy frame (sanity, not a
    // speed goal: a wait for the GPU would take the whole frame).
    EXPECT_LT(ms, 1000.0);
    // Once the GPU has caught up, frames are drawn again.
    bool drawn = false;
    for (int i = 0; i < 20000 && !drawn; ++i) {
        drawn = render_frame(0.0f);
        if (!drawn)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(drawn);
    device_set_hooks({nullptr, nullptr, nullptr});
    heavy_passes = 0;
    ASSERT_TRUE(resize_d3d(320, 240, false));
}

void top_red_bottom_blue(float)
{
    set_back_buffer_target();
    // Clears to blue; the top half is then drawn red.
    clear_all(0xFF0000FF);
    // Top half red through the scene target and a resolve-free path: a quad
    // covering clip y 0..1 (the top of the image).
    static VertexBuffer* half = nullptr;
    if (!half) {
        half = create_vertex_buffer(4 * 12, BUFFER_STATIC);
        // The strip spans clip y 0..1, the upper half of the image.
        const float q[12] = {-1, 0, 0, -1, 1, 0, 1, 0, 0, 1, 1, 0};
        memcpy(lock_vertex_buffer(half, 0, 0), q, sizeof q);
        unlock_vertex_buffer(half);
    }
    set_shader(solid);
    const float red[4] = {1, 0, 0, 1};
    set_vs_constants(0, IDENTITY, 4);
    set_ps_constants(0, red, 1);
    set_vertex_declaration(decl_position);
    bind_vertex_buffer(0, half, 0, 12);
    draw_prim(PRIM_TRIANGLE_STRIP, 0, 2);
}

TEST(DeviceGl, CaptureReturnsTheLastPresentedFrameUpright)
{
    plain_state();
    device_set_hooks({top_red_bottom_blue, nullptr, nullptr});
    bool drawn = false;
    for (int i = 0; i < 20000 && !drawn; ++i) {
        drawn = render_frame(0.0f);
        if (!drawn) // earlier frames may still be on the GPU
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(drawn);
    present_frame();
    device_set_hooks({nullptr, nullptr, nullptr});
    int32_t w = 0, h = 0, pitch = 0;
    // Row 0 of the capture is the top of the image, and bytes come as B, G, R, A, so top[2] is
    // red.
    const uint8_t* bits = capture_front_buffer(w, h, pitch);
    ASSERT_NE(bits, nullptr) << "window off the display?";
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 1);
    EXPECT_GE(pitch, w * 4);
    const uint8_t* top = bits;
    const uint8_t* bottom = bits + size_t(h - 1) * pitch;
    EXPECT_EQ(top[2], 255);   // red
    EXPECT_EQ(top[0], 0);
    EXPECT_EQ(bottom[0], 255); // blue
    EXPECT_EQ(bottom[2], 0);
    release_capture();
    // A second release after the first is accepted.
    release_capture();
}

int loading_draws = 0;
void green_status_screen()
{
    ++loading_draws;
    set_back_buffer_target();
    clear_all(0xFF00FF00);
}

int resets_seen = 0;
void count_reset() { ++resets_seen; }

TEST(DeviceGl, LoadingFrameIsDrawnAndPresentedAtOnce)
{
    plain_state();
    device_set_hooks({nullptr, green_status_screen, nullptr});
    loading_draws = 0;
    // Runs the loading hook once and presents at once, so the capture straight after already shows
    // green in byte 1.
    present_loading_frame();
    EXPECT_EQ(loading_draws, 1);
    int32_t w, h, pitch;
    const uint8_t* bits = capture_front_buffer(w, h, pitch);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(bits[1], 255);
    EXPECT_EQ(bits[2], 0);
    release_capture();
    device_set_hooks({nullptr, nullptr, nullptr});
}

TEST(DeviceGl, ResetHookRunsAfterEverySuccessfulResize)
{
    device_set_hooks({nullptr, nullptr, count_reset});
    resets_seen = 0;
    ASSERT_TRUE(resize_d3d(400, 300, false));
    EXPECT_TRUE(resize_d3d(0, 0, false)); // nothing to do: no reset, no hook
    EXPECT_FALSE(resize_d3d(400, -1, false));
    ASSERT_TRUE(resize_d3d(320, 240, false));
    // Only the two real resets call the hook; the no-op resize and the failed resize do not.
    EXPECT_EQ(resets_seen, 2);
    device_set_hooks({nullptr, nullptr, nullptr});
}

TEST(DeviceGl, SceneTargetResolvesIntoATexture)
{
    Texture* image = create_screen_texture();
    plain_state();
    set_scene_target();
    clear_all(0xFF204080);
    resolve_scene(image);
    int32_t w, h;
    texture_size(image, w, h);
    const auto p = read_back<uint8_t>(image, w, h, 4);
    // 0xFF204080 reads back as bytes B 0x80, G 0x40, R 0x20, A 0xFF.
    EXPECT_EQ(p[0], 0x80);
    EXPECT_EQ(p[1], 0x40);
    EXPECT_EQ(p[2], 0x20);
    EXPECT_EQ(p[3], 0xFF);
    release_texture(image);
}

TEST(DeviceGl, FullScreenQuadAndTargetSizedGeometryCoverEveryPixel)
{
    // Edges through pixel centres: the top and left ones count as inside,
    // the bottom and right ones as outside, so every pixel is covered once.
    for (int size : {1, 2, 7, 8, 33}) {
        // Size by size + 1, never square, one float per texel, so the width and height cannot be
        // swapped unnoticed.
        Texture* target = create_render_texture(size, size + 1, 6);
        plain_state();
        set_render_target(target, 0);
        clear_color(0);
        set_shader(solid);
        const float one[4] = {1, 1, 1, 1};
        set_vs_constants(0, IDENTITY, 4);
        set_ps_constants(0, one, 1);
        draw_fullscreen_quad();
        const auto p = read_back<float>(target, size, size + 1, 1);
        int covered = 0;
        for (float v : p)
            covered += v == 1.0f;
        // Every texel must be covered by both the full-screen quad and the vertex-buffer quad.
        EXPECT_EQ(covered, size * (size + 1)) << size;
        clear_color(0);
        draw_solid_quad(one);
        const auto q = read_back<float>(target, size, size + 1, 1);
        covered = 0;
        for (float v : q)
            covered += v == 1.0f;
        EXPECT_EQ(covered, size * (size + 1)) << size;
        release_texture(target);
    }
}

TEST(DeviceGl, FreeVideoMemoryIsReported)
{
    EXPECT_GT(free_video_memory(), 0u);
}

// ------------------------------------------------------------ DDS

std::string dds_file(uint32_t w, uint32_t h, uint32_t mips, uint32_t fourcc)
{
    // Builds a DDS file in memory: the 4-byte tag, then 124 header bytes written little-endian by
    // put, so the data starts at byte 128. Each mip level follows.
    std::string s = "DDS ";
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s += char(v >> (8 * i));
    };
    put(124);
    put(0x1007 | 0x20000);
    put(h);
    put(w);
    put(0);
    put(0);
    put(mips);
    for (int i = 0; i < 11; ++i)
        put(0);
    if (fourcc) {
        for (uint32_t v : {32u, 4u, fourcc, 0u, 0u, 0u, 0u, 0u})
            put(v);
    } else {
        for (uint32_t v : {32u, 0x41u, 0u, 32u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u})
            put(v);
    }
    put(0x1000 | 0x400000);
    for (int i = 0; i < 4; ++i)
        put(0);
    uint32_t lw = w, lh = h;
    for (uint32_t i = 0; i < mips; ++i) {
        // Block-compressed levels hold 4 x 4 blocks of 8 or 16 bytes. For example, 256 x 256 with
        // 8-byte blocks gives 64 * 64 * 8 = 32768 bytes. Uncompressed levels hold 4 bytes per
        // pixel.
        const size_t n = fourcc ? size_t((lw + 3) / 4) * ((lh + 3) / 4) * (fourcc == 0x31545844 ? 8 : 16)
                                : size_t(lw) * lh * 4;
        for (size_t j = 0; j < n; ++j)
            s += char((j * 31 + i) & 0xFF);
        // Halving stops at 1. For 64 x 16 with 7 levels, the sizes are 64x16, 32x8, 16x4, 8x2,
        // 4x1, 2x1 and 1x1.
        lw = lw > 1 ? lw / 2 : 1;
        lh = lh > 1 ? lh / 2 : 1;
    }
    return s;
}

TEST(DeviceGl, DdsFilesLoadWithTheirLevels)
{
    ScratchFolder scratch;
    struct Case {
        uint32_t w, h, mips, fourcc;
    };
    const Case cases[] = {{64, 16, 7, 0}, {256, 256, 9, 0x31545844}, {32, 32, 6, 0x33545844},
                          {16, 8, 5, 0x35545844}};
    for (const Case& c : cases) {
        const std::string path = scratch.file("t.dds");
        const std::string file = dds_file(c.w, c.h, c.mips, c.fourcc);
        write_file(path, file);
        Texture* t = load_dds_texture(path.c_str());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->levels, int32_t(c.mips));
        EXPECT_EQ(t->pool, POOL_MANAGED);
        int32_t pitch = 0;
        const uint8_t* bits = lock_texture(t, pitch, false);
        ASSERT_NE(bits, nullptr);
        // Level 0 holds the file's bytes as they were (blocks stay blocks).
        const size_t row = c.fourcc ? size_t((c.w + 3) / 4) * (c.fourcc == 0x31545844 ? 8 : 16)
                                    : size_t(c.w) * 4;
        const size_t rows = c.fourcc ? (c.h + 3) / 4 : c.h;
        int differ = 0;
        for (size_t r = 0; r < rows; ++r)
            differ += memcmp(bits + r * pitch, file.data() + 128 + r * row, row) != 0;
        EXPECT_EQ(differ, 0) << c.w << "x" << c.h;
        unlock_texture(t);
        release_texture(t);
    }
    // The generated data files load too.
    for (const char* name : {"detail.dds", "foam.dds"}) {
        Texture* t = load_dds_texture(name);
        ASSERT_NE(t, nullptr) << name;
        EXPECT_EQ(t->width, 256);
        EXPECT_EQ(t->levels, 9);
        release_texture(t);
    }
}

// ------------------------------------------------------------ shaders and limits

TEST(DeviceGl, CacheWithAnEarlyEmptyNameLoads)
{
    ScratchFolder scratch;
    ASSERT_EQ(system(("mkdir -p '" + scratch.path + "/cache'").c_str()), 0);
    std::string cache = read_file(std::string(app_path) + "cache/copy.sh.cache");
    ASSERT_GT(cache.size(), 16u);
    uint32_t d;
    // Bytes 4..8 of the cache hold the length of the name block after its 16-byte head. That
    // length is used to cut the block out when the file is rebuilt below.
    memcpy(&d, cache.data() + 4, 4);
    // The block is rewritten as: one name, the empty name, then junk.
    std::string block("copy.sh\0\0", 9);
    block += std::string(40, 'x');
    std::string out = cache.substr(0, 16);
    const uint32_t new_d = uint32_t(block.size());
    memcpy(&out[4], &new_d, 4);
    out += block + cache.substr(16 + d);
    write_file(scratch.file("cache/early.sh.cache"), out);

    const std::string saved = app_path;
    // app_path points at the scratch folder only while early.sh is created, so early.sh.cache is
    // found there; it is restored before any assertion can return.
    strcpy(app_path, (scratch.path + "/").c_str());
    Shader* s = create_shader("early.sh", nullptr);
    strcpy(app_path, saved.c_str());
    ASSERT_NE(s, nullptr);
    // Reading stops at the empty name, giving one source and ignoring the junk.
    ASSERT_EQ(s->sources.size(), 1);
    EXPECT_STREQ(s->sources[0].c_str(), "copy.sh");
    EXPECT_STREQ(s->file_name.c_str(), "early.sh");
    release_shader(s);
}

void create_too_many_shaders()
{
    // MAX_SHADERS + 1 creations, on top of the shaders already made, so the table must overflow.
    for (int i = 0; i < MAX_SHADERS + 1; ++i)
        create_shader("solid.sh", nullptr);
}

void create_too_many_declarations()
{
    const VertexElement e[] = {{0, 0, 3, 0, 0}, VERTEX_ELEMENT_END};
    for (int i = 0; i < MAX_VERTEX_DECLARATIONS + 1; ++i)
        create_vertex_declaration(e);
}

void draw_without_shader()
{
    set_shader(nullptr);
    // A draw with no shader set fails, and the failure ends the program.
    draw_prim(PRIM_TRIANGLE_LIST, 0, 1);
}

TEST(DeviceGl, DeclarationOf31ElementsIsAccepted)
{
    std::vector<VertexElement> elements;
    for (uint8_t i = 0; i < 31; ++i)
        elements.push_back(VertexElement{uint16_t(i * 4), 0, 1, 3, uint8_t(i % 8)});
    elements.push_back(VERTEX_ELEMENT_END);
    EXPECT_NE(create_vertex_declaration(elements.data()), nullptr);
}

TEST(DeviceGl, TableLimitsEndTheProgram)
{
    // The threadsafe style runs each death statement in a newly executed copy of the test binary
    // rather than in a fork of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each statement must exit with code 100 and print the given message on stderr.
    EXPECT_EXIT(create_too_many_shaders(), ::testing::ExitedWithCode(100),
                "reached maximum shader count!");
    EXPECT_EXIT(create_too_many_declarations(), ::testing::ExitedWithCode(100),
                "reached maximum vertex declaration count");
    EXPECT_EXIT(draw_without_shader(), ::testing::ExitedWithCode(100),
                "draw_prim failed \\(code 0x00000502\\)");
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new DeviceEnvironment);
    // The environment is added before RUN_ALL_TESTS, so its SetUp opens the window before the
    // first test.
    return RUN_ALL_TESTS();
}
