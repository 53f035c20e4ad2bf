// The GPU-load probe's sysfs source on fixture folders, and the parsing of
// gpu_busy_percent. (No GPU management library is installed on test
// machines: without sysfs values the probe stays off.)
#include <gtest/gtest.h>

#include <string>

#include "game/core/config.h"
#include "game/scene/overlay.h"
#include "platform/gpuLoad.h"
#include "test_util.h"

namespace {

TEST(GpuLoad, ParsesBusyPercent)
{
    struct Case {
        const char* text;
        bool ok;
        int percent;
    } cases[] = {
        {"0\n", true, 0},   {"37\n", true, 37}, {" 100 ", true, 100}, {"5", true, 5},
        {"101\n", false, 0}, {"", false, 0},    {"\n", false, 0},     {"-1\n", false, 0},
        {"4x\n", false, 0},  {"abc", false, 0}, {"99999999", false, 0},
    };
    for (const Case& c : cases) {
        int percent = -7;
        EXPECT_EQ(parse_busy_percent(c.text, strlen(c.text), percent), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(percent, c.percent) << c.text;
        }
    }
}

class SysfsFixture : public ::testing::Test {
protected:
    void card(const std::string& name, const char* value)
    {
        const std::string dir = scratch.file(name + "/device");
        ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
        if (value)
            write_file(dir + "/gpu_busy_percent", value);
    }
    void TearDown() override { gpu_load_close(); }
    ScratchFolder scratch;
};

TEST_F(SysfsFixture, AValueIsReadAgainOnEveryRead)
{
    card("card0-HDMI-A-1", "90\n"); // a connector, not a GPU
    card("card0", "37\n");
    ASSERT_EQ(gpu_load_open(scratch.path.c_str()), GPU_LOAD_SYSFS);
    EXPECT_EQ(std::string(gpu_load_sysfs_path()), scratch.file("card0/device/gpu_busy_percent"));
    int percent = -1;
    ASSERT_TRUE(gpu_load_read(percent));
    EXPECT_EQ(percent, 37);
    write_file(scratch.file("card0/device/gpu_busy_percent"), "4\n");
    ASSERT_TRUE(gpu_load_read(percent));
    EXPECT_EQ(percent, 4);
    // A value that turns to garbage is a failed read, not a stale value.
    write_file(scratch.file("card0/device/gpu_busy_percent"), "busy\n");
    EXPECT_FALSE(gpu_load_read(percent));
    gpu_load_close();
    EXPECT_FALSE(gpu_load_read(percent));
}

TEST_F(SysfsFixture, TheLowestCardWithAValueIsUsed)
{
    card("card2", "20\n");
    card("card1", "10\n");
    card("card0", "garbage");
    ASSERT_EQ(gpu_load_open(scratch.path.c_str()), GPU_LOAD_SYSFS);
    int percent = -1;
    ASSERT_TRUE(gpu_load_read(percent));
    EXPECT_EQ(percent, 10);
}

TEST_F(SysfsFixture, GarbageOrAMissingFileLeavesTheSourceOff)
{
    card("card0", "garbage\n");
    card("card1", nullptr);
    EXPECT_EQ(gpu_load_open(scratch.path.c_str()), GPU_LOAD_NONE);
    EXPECT_EQ(gpu_load_open(scratch.file("no-such-folder").c_str()), GPU_LOAD_NONE);
    int percent = -1;
    EXPECT_FALSE(gpu_load_read(percent));
}

TEST(GpuProbe, WithoutASourceReadsFailAndStopIsHarmless)
{
    // This machine has no GPU: whatever the probe finds, a failed read is a
    // plain false and stopping twice is harmless.
    int percent = -5;
    if (!gpu_probe_start()) {
        EXPECT_FALSE(gpu_probe_read(percent));
    }
    gpu_probe_stop();
    gpu_probe_stop();
    EXPECT_FALSE(gpu_probe_read(percent));
}

} // namespace
