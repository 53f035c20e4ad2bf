/*
 * Tests how the command line and the stored "flags" setting fill display_config and run_options,
 * how a client rectangle is centred in a work area, and how the update rate is clamped. The
 * fixture points XDG_CONFIG_HOME at a fresh scratch folder, so the settings file the parser reads
 * lives there. It also resets run_options before each test, while display_config is only rewritten
 * by what each parse sets. parse() puts a program name in front of the arguments and calls
 * parse_command_line with the count and array, as a process's main would.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/settings.h"
#include "framework/timer.h"
#include "game/app/config.h"
#include "test_util.h"

namespace {

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The last argument 1 overwrites any inherited value, so settings_file_path() and
        // write_setting resolve inside this test's own folder.
        setenv("XDG_CONFIG_HOME", scratch.path.c_str(), 1);
        run_options = RunOptions();
    }
    void parse(std::vector<const char*> args)
    {
        // Index 0 is the program name, so the options under test start at index 1 as they would in
        // a real argument vector.
        args.insert(args.begin(), "game");
        parse_command_line(int(args.size()), args.data());
    }
    ScratchFolder scratch;
};

// Each case first writes or removes the stored flags and then parses, so the table shows the
// stored value being applied before the arguments.
TEST_F(CommandLine, StoredFlagsThenArguments)
{
    // Stored 7 and 5 differ only in bit 1, and only 7 turns antialiasing on. 0 clears vsync, which
    // is on when nothing is stored. 0xFFFFFFF8 has its low three bits clear and gives all three
    // off. For repeated or opposite options the last one wins ("-720 -360 -720" gives 1280 x 720).
    // Words in other letter case or without the dash change nothing.
    struct Case {
        int64_t stored; // -1: no stored value
        std::vector<const char*> args;
        bool fullscreen, aa, vsync;
        int w, h;
    } cases[] = {
        {7, {"-360", "-win"}, false, true, true, 640, 360},
        {-1, {}, false, false, true, 0, 0},
        {5, {}, true, false, true, 0, 0},
        {0, {}, false, false, false, 0, 0},
        {0xFFFFFFF8, {}, false, false, false, 0, 0},
        {-1, {"-noaa", "-aa"}, false, true, true, 0, 0},
        {-1, {"-aa", "-noaa"}, false, false, true, 0, 0},
        {-1, {"-AA", "-Fullscr", "-NOVS", "720"}, false, false, true, 0, 0},
        {-1, {"-720", "-360", "-720"}, false, false, true, 1280, 720},
        {3, {"-novs", "-vs", "-novs", "-fullscr"}, true, true, false, 0, 0},
    };
    for (const Case& c : cases) {
        if (c.stored >= 0)
            ASSERT_TRUE(write_setting("flags", uint32_t(c.stored)));
        else
            unlink(settings_file_path().c_str());
        parse(c.args);
        std::string label = "stored " + std::to_string(c.stored);
        for (const char* a : c.args)
            label += std::string(" ") + a;
        EXPECT_EQ(display_config.fullscreen_requested, c.fullscreen) << label;
        EXPECT_EQ(display_config.antialiasing, c.aa) << label;
        EXPECT_EQ(display_config.vsync, c.vsync) << label;
        EXPECT_EQ(display_config.window_width, c.w) << label;
        EXPECT_EQ(display_config.window_height, c.h) << label;
    }
}

TEST_F(CommandLine, StoredFlagsOfAnotherTypeAreIgnored)
{
    // The folder is made by hand because write_file is called directly here instead of through
    // write_setting.
    std::string cmd = "mkdir -p '" + scratch.path + "/Pellovar Games/Ostrelund'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // The value is stored with a type other than the one flags are written with, so it is skipped
    // and the defaults remain: vsync on, the rest off.
    write_file(settings_file_path(), "flags=qword:7\n");
    parse({});
    EXPECT_FALSE(display_config.fullscreen_requested);
    EXPECT_FALSE(display_config.antialiasing);
    EXPECT_TRUE(display_config.vsync);
}

TEST_F(CommandLine, SeedAndFrameLimit)
{
    // 18446744073709551615 is the largest uint64 and is accepted. One more (2^64) is rejected in
    // the next test.
    parse({"-seed", "18446744073709551615", "-frames", "120", "-360"});
    EXPECT_TRUE(run_options.seed_given);
    EXPECT_EQ(run_options.seed, 18446744073709551615ull);
    EXPECT_EQ(run_options.frame_limit, 120u);
    EXPECT_EQ(display_config.window_width, 640);
}

TEST_F(CommandLine, BadSeedOrFrameValuesAreIgnored)
{
    // In order, these are a missing seed, a non-number, a negative, trailing characters, a seed
    // past 64 bits, a zero frame count and an empty frame count. None of them may set a value.
    for (std::vector<const char*> args :
         {std::vector<const char*>{"-seed"}, {"-seed", "abc"}, {"-seed", "-5"},
          {"-seed", "12x"}, {"-seed", "18446744073709551616"}, {"-frames", "0"},
          {"-frames", ""}}) {
        run_options = RunOptions();
        parse(args);
        EXPECT_FALSE(run_options.seed_given) << args.back();
        EXPECT_EQ(run_options.frame_limit, 0u) << args.back();
    }
    // The value that was not taken is read as an argument of its own.
    parse({"-seed", "-360"});
    EXPECT_EQ(display_config.window_width, 640);
}

TEST_F(CommandLine, BenchAndShot)
{
    parse({"-bench", "20", "-shot", "/tmp/world.png", "-720"});
    EXPECT_EQ(run_options.bench_seconds, 20.0);
    EXPECT_STREQ(run_options.shot_path, "/tmp/world.png");
    EXPECT_EQ(display_config.window_width, 1280);
    // Durations that are zero, negative, suffixed, not a number or as large as 1e9 are refused. An
    // empty or missing shot path is refused too.
    for (std::vector<const char*> args :
         {std::vector<const char*>{"-bench"}, {"-bench", "0"}, {"-bench", "-3"},
          {"-bench", "2s"}, {"-bench", "nan"}, {"-bench", "1e9"}, {"-shot"}, {"-shot", ""}}) {
        run_options = RunOptions();
        parse(args);
        EXPECT_EQ(run_options.bench_seconds, 0.0) << args.back();
        EXPECT_EQ(run_options.shot_path, nullptr) << args.back();
    }
}

TEST_F(CommandLine, ObjectsOnlyWhenAsked)
{
    parse({"-720"});
    EXPECT_FALSE(run_options.place_objects);
    // Only the exact lower-case "-objects" counts; a different case, a missing dash or a shortened
    // word does not.
    parse({"-Objects", "objects", "-object"});
    EXPECT_FALSE(run_options.place_objects);
    // A frame count that is not a number is not consumed, so "-objects" still takes effect and the
    // limit stays 0.
    parse({"-frames", "-objects", "-win"}); // not taken as the frame count
    EXPECT_TRUE(run_options.place_objects);
    EXPECT_EQ(run_options.frame_limit, 0u);
}

TEST_F(CommandLine, GpuErosionOption)
{
    run_options = RunOptions();
    // The value has the form wet:layer:dry. The layer is accepted from -1 to 16 (17, -2 and "-0"
    // are refused below), and the pass counts must be non-negative.
    parse({"-gpu-erosion", "200:-1:30", "-360"});
    EXPECT_TRUE(run_options.gpu_erosion);
    EXPECT_EQ(run_options.gpu_wet_passes, 200u);
    EXPECT_EQ(run_options.gpu_layer_type, -1);
    EXPECT_EQ(run_options.gpu_dry_passes, 30u);
    EXPECT_EQ(display_config.window_width, 640);
    parse({"-gpu-erosion", "0:16:0"});
    EXPECT_EQ(run_options.gpu_layer_type, 16);

    // Bad values are ignored (and read as arguments of their own).
    for (const char* bad : {"", "5", "5:1", "5:1:", ":1:2", "5:17:2", "5:-2:1", "5:-0:1",
                            "5:x:1", "5:1:2:3", "-5:1:2", "2147483647:1:1", "-360"}) {
        run_options = RunOptions();
        parse({"-gpu-erosion", bad});
        EXPECT_FALSE(run_options.gpu_erosion) << bad;
    }
    parse({"-gpu-erosion"});
    EXPECT_FALSE(run_options.gpu_erosion);
}

TEST(WindowRect, CentredInWorkArea)
{
    struct Case {
        IntRect work;
        int w, h;
        IntRect expected;
    } cases[] = {
        {{0, 0, 1920, 1040}, 1280, 720, {320, 160, 1600, 880}},
        {{100, 50, 1380, 770}, 1280, 720, {100, 50, 1380, 770}},
        // Smaller work area: negative offset from its edge, not clamped.
        {{0, 0, 1024, 600}, 1280, 720, {-128, -60, 1152, 660}},
        {{0, 0, 1023, 599}, 1280, 720, {-128, -60, 1152, 660}},
        {{10, 10, 1033, 609}, 1280, 720, {-118, -50, 1162, 670}},
        {{0, 0, 1920, 1080}, 0, 0, {960, 540, 960, 540}},
    };
    for (const Case& c : cases) {
        IntRect r = centred_client_rect(c.work, c.w, c.h);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

TEST(UpdateRate, StepAndCatchUpLimits)
{
    timer_init();
    const uint64_t f = timer_frequency_ticks();
    // The step is the timer frequency divided by the rate, so 20 updates a second give f / 20
    // ticks.
    set_update_rate(20, 5);
    EXPECT_EQ(frame_stats.update_step, f / 20);
    EXPECT_EQ(frame_stats.max_catch_up_steps, 5);
    // A rate of zero or below falls back to a one-second step, and a negative catch-up limit
    // becomes 0.
    set_update_rate(0, -3);
    EXPECT_EQ(frame_stats.update_step, f);
    EXPECT_EQ(frame_stats.max_catch_up_steps, 0);
    set_update_rate(-7, 2);
    EXPECT_EQ(frame_stats.update_step, f);
    // With a rate above the timer frequency, f / rate would be 0, so the step is held at one tick.
    set_update_rate(2000000000, 1);
    EXPECT_EQ(frame_stats.update_step, 1u) << "never 0 ticks";
}

} // namespace
