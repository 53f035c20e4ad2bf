// Flow erosion on the GPU against the real OpenGL backend (run under Xvfb,
// or the offscreen video driver, by the test script): the round trip of the
// heights, the sediment log, accumulators only with a layer type, the status
// progress over both phases with the device state restored after each status
// frame, the clean-up after a failed creation, and that the model erodes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "framework/paths.h"
#include "game/core/config.h"
#include "game/render/buffers.h"
#include "game/render/device.h"
#include "game/render/shaders.h"
#include "game/render/textures.h"
#include "game/world/gameRnd.h"
#include "game/world/gpu/gpuErosion.h"
#include "game/world/world.h"
#include "game/world/worldDriver.h"
#include "game/world/worldHooks.h"
#include "platform/window.h"
#include "world_test_util.h"
#include "gl_device.h"

namespace {

PlatformWindow* window = nullptr;
Shader* copy_shader = nullptr;

class DeviceEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        init_app_path();
        window = open_device_window("gpu erosion tests", 320, 240);
        ASSERT_NE(window, nullptr) << platform_last_error();
        copy_shader = create_shader("copy.sh", nullptr);
    }
    void TearDown() override
    {
        close_device_window(window);
    }
};

// A small world of its own: two valleys and a ridge, no random draws.
void make_hills()
{
    world_reset();
    for (int z = 0; z < HMAP_SIZE; ++z)
        for (int x = 0; x < HMAP_SIZE; ++x)
            heights[cell_index(x, z)] =
                10.0f * std::sin(float(x) * 0.0490873852f) + 4.0f * std::cos(float(z) * 0.0981747704f) +
                0.5f * std::sin(float(x + 3 * z) * 0.3f);
}

struct GpuRun {
    bool ok;
    std::string log;
};

GpuRun run_gpu(uint32_t wet, int lt, uint32_t dry)
{
    testing::internal::CaptureStdout();
    const bool ok = flow_erosion_gpu(wet, lt, dry);
    return {ok, testing::internal::GetCapturedStdout()};
}

// Textures the table can still hand out (each taken and given back).
int free_texture_slots()
{
    std::vector<Texture*> taken;
    testing::internal::CaptureStdout();
    while (Texture* t = create_managed_texture(4, 4))
        taken.push_back(t);
    testing::internal::GetCapturedStdout();
    for (Texture* t : taken)
        release_texture(t);
    return int(taken.size());
}

TEST(GpuErosion, NoPassesRoundTripTheHeights)
{
    make_hills();
    heights[5] = -1.0e-7f; // odd values survive too
    heights[6] = 123456.78f;
    const uint64_t before = fnv1a(heights, sizeof heights);
    const uint64_t stacks = fnv1a(layers, sizeof layers);
    for (int lt : {int(LT_NONE), 3}) {
        const GpuRun r = run_gpu(0, lt, 0);
        ASSERT_TRUE(r.ok) << r.log;
        EXPECT_EQ(fnv1a(heights, sizeof heights), before);
        EXPECT_EQ(fnv1a(layers, sizeof layers), stacks) << "nothing moved, nothing recorded";
        EXPECT_NE(r.log.find("remaining sediment: min 0.000  max 0.000  avg 0.000  total 0\n"),
                  std::string::npos)
            << r.log;
        EXPECT_NE(r.log.find("computed     0 erosion flow iterations on GPU in"), std::string::npos)
            << r.log;
        EXPECT_NE(r.log.find("free video memory before erosion resources: "), std::string::npos);
        EXPECT_NE(r.log.find("free video memory with erosion resources: "), std::string::npos);
        EXPECT_NE(r.log.find("free video memory after erosion: "), std::string::npos);
    }
}

// On the flat nothing is lower than anything: whatever the noise does to
// the directions, the drop is 0, erosion is limited to 0 and no sediment is
// ever picked up.
TEST(GpuErosion, FlatWorldStaysFlat)
{
    world_reset();
    for (float& h : heights)
        h = 5.0f;
    game_rnd_seed = 3;
    const GpuRun r = run_gpu(70, 4, 10);
    ASSERT_TRUE(r.ok) << r.log;
    for (int i = 0; i < HMAP_CELLS; ++i)
        ASSERT_EQ(heights[i], 5.0f) << "cell " << i;
    EXPECT_NE(r.log.find("remaining sediment: min 0.000  max 0.000  avg 0.000  total 0\n"),
              std::string::npos)
        << r.log;
    world_reset();
}

// The model moves material along the slopes; the layer stacks change only
// with a layer type, and then record what moved.
TEST(GpuErosion, ErodesAndRecordsOnlyWithALayerType)
{
    make_hills();
    std::vector<float> start(heights, heights + HMAP_CELLS);
    const uint64_t stacks = fnv1a(layers, sizeof layers);
    game_rnd_seed = 77;
    GpuRun r = run_gpu(40, LT_NONE, 10);
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(fnv1a(layers, sizeof layers), stacks) << "LT_NONE changed the stacks";
    int changed = 0;
    for (int i = 0; i < HMAP_CELLS; ++i) {
        ASSERT_TRUE(std::isfinite(heights[i])) << "cell " << i;
        changed += heights[i] != start[size_t(i)];
    }
    EXPECT_GT(changed, HMAP_CELLS / 2);
    const std::vector<float> no_layers(heights, heights + HMAP_CELLS);

    // The same draws with a layer type: the same heights, and the stacks
    // take the deposits.
    std::copy(start.begin(), start.end(), heights);
    game_rnd_seed = 77;
    r = run_gpu(40, LT_SNOW, 10);
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_TRUE(std::equal(no_layers.begin(), no_layers.end(), heights));
    EXPECT_NE(fnv1a(layers, sizeof layers), stacks) << "LT_SNOW recorded nothing";
    int snowy = 0;
    for (const LayerStack& l : layers)
        snowy += l.snow > 0;
    EXPECT_GT(snowy, 0);
    world_reset();
}

std::vector<float> statuses;

void record_status(const char* text, float progress)
{
    EXPECT_STREQ(text, "Calculating erosion on GPU");
    statuses.push_back(progress);
}

// A status frame as the loading screen draws it: other shader, targets,
// textures, samplers and draw state.
void disruptive_status(const char* text, float progress)
{
    record_status(text, progress);
    static Texture* other = create_render_texture(32, 32, 1);
    begin_scene();
    set_back_buffer_target();
    set_render_target(other, 1);
    set_shader(copy_shader);
    const float junk[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    set_vs_constants(16, junk, 3);
    set_ps_constants(0, junk, 3);
    bind_texture(0, other);
    bind_texture(1, other);
    bind_texture(2, other);
    set_texture_address(0, 1, -1, -1);
    set_texture_address(2, 2, -1, -1);
    set_texture_filter(0, true);
    blend_alpha();
    set_color_write_mask(0x1);
    clear_color(0xFF00FF00u);
    draw_fullscreen_quad();
    end_scene();
    present_frame();
}

// Status every 64 passes, the drying phase's progress going on from the wet
// phase's; what a status frame does to the device changes nothing.
TEST(GpuErosion, StatusProgressRunsOverBothPhases)
{
    make_hills();
    const std::vector<float> start(heights, heights + HMAP_CELLS);
    WorldHooks hooks = {};
    hooks.set_status = record_status;
    world_set_hooks(hooks);
    statuses.clear();
    game_rnd_seed = 5;
    GpuRun r = run_gpu(130, LT_NONE, 70);
    ASSERT_TRUE(r.ok) << r.log;
    const std::vector<float> quiet(heights, heights + HMAP_CELLS);
    const float expect[] = {64.5f / 200, 128.5f / 200, (130 + 64.5f) / 200};
    ASSERT_EQ(statuses.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(statuses[size_t(i)], expect[i]) << "status " << i;

    std::copy(start.begin(), start.end(), heights);
    hooks.set_status = disruptive_status;
    world_set_hooks(hooks);
    statuses.clear();
    game_rnd_seed = 5;
    r = run_gpu(130, LT_NONE, 70);
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(statuses.size(), 3u);
    EXPECT_TRUE(std::equal(quiet.begin(), quiet.end(), heights))
        << "a status frame changed the result";
    world_set_hooks(WorldHooks{});
    world_reset();
}

// With too few texture slots the creation fails part-way: everything made
// is released, the heights stay, the result is false with both messages.
TEST(GpuErosion, FailedCreationCleansUp)
{
    make_hills();
    const uint64_t before = fnv1a(heights, sizeof heights);
    const int free_before = free_texture_slots();
    for (int keep = 0; keep < 5; ++keep) {
        std::vector<Texture*> filler;
        testing::internal::CaptureStdout();
        for (int i = 0; i < free_before - keep; ++i)
            filler.push_back(create_managed_texture(4, 4));
        testing::internal::GetCapturedStdout();
        const GpuRun r = run_gpu(3, LT_NONE, 1);
        for (Texture* t : filler)
            release_texture(t);
        EXPECT_FALSE(r.ok) << keep << " slots";
        EXPECT_NE(r.log.find("can't allocate RTs for erosion\n"), std::string::npos) << r.log;
        EXPECT_NE(r.log.find("GPU erosion error\n"), std::string::npos) << r.log;
        EXPECT_EQ(fnv1a(heights, sizeof heights), before);
        EXPECT_EQ(free_texture_slots(), free_before) << "textures left behind with " << keep;
    }
    // And the device still works for the next call.
    const GpuRun r = run_gpu(0, LT_NONE, 0);
    EXPECT_TRUE(r.ok) << r.log;
    world_reset();
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new DeviceEnvironment);
    return RUN_ALL_TESTS();
}
