/*
 * Tests the worldgen command-line parser and how worldgen_main behaves when memory runs out. A
 * replacement global operator new can be set to throw std::bad_alloc for large requests. parse()
 * builds an argv-style array for parse_worldgen_args. One test checks that each option reaches
 * WorldgenOptions, and one checks a table of bad inputs for a one-line error. The last runs
 * worldgen_main in a fresh temporary folder with large allocations failing, then checks the exit
 * code, the message and that the folder is empty.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tools/worldgen/worldgen.h"

// Allocations of this size or more fail while it is non-zero, as they would
// when the machine runs out of memory (the raw outputs are the largest).
static size_t fail_allocations_from = 0;

// The threshold is checked before malloc, so only requests at or above it fail. A zero-size
// request asks malloc for 1 byte so that new still gets a usable pointer.
void* operator new(size_t size)
{
    if (fail_allocations_from && size >= fail_allocations_from)
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Both forms of delete call std::free because the replacement new allocates with std::malloc; the
// sized form ignores its size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

// args is taken by value, so inserting the program name as argv[0] leaves the caller's list
// unchanged.
bool parse(std::vector<const char*> args, WorldgenOptions& o, std::string& error)
{
    args.insert(args.begin(), "worldgen");
    return parse_worldgen_args(int(args.size()), args.data(), o, error);
}

TEST(WorldgenArgs, AcceptsEveryOption)
{
    WorldgenOptions o;
    std::string error;
    // The seed is the largest uint64 value, which checks the top of the range. "30:-1" gives 30
    // iterations and layer type -1.
    ASSERT_TRUE(parse({"--seed", "18446744073709551615", "--erode-again", "--flow-erosion",
                       "30:-1", "--water-steps", "12", "--out-heights", "h.bin",
                       "--out-surface", "s.bin", "--out-layers", "l.bin", "--out-water",
                       "w.bin", "--png", "out/p"},
                      o, error))
        << error;
    EXPECT_EQ(o.seed, 18446744073709551615ull);
    EXPECT_TRUE(o.erode_again);
    EXPECT_TRUE(o.flow_erosion);
    EXPECT_EQ(o.flow_iterations, 30u);
    EXPECT_EQ(o.flow_layer_type, -1);
    EXPECT_TRUE(o.water);
    EXPECT_EQ(o.water_steps, 12u);
    EXPECT_EQ(o.out_heights, "h.bin");
    EXPECT_EQ(o.out_water, "w.bin");
    EXPECT_EQ(o.png_prefix, "out/p");

    // o still holds the first parse's results, so this parse writes over them.
    ASSERT_TRUE(parse({"--seed", "0", "--gpu-flow-erosion", "200:-1:30"}, o, error)) << error;
    EXPECT_TRUE(o.gpu_flow_erosion);
    EXPECT_EQ(o.gpu_wet_passes, 200u);
    EXPECT_EQ(o.gpu_layer_type, -1);
    EXPECT_EQ(o.gpu_dry_passes, 30u);

    // water is false here although it was true after the first parse, so settings from an earlier
    // parse into the same o do not carry over.
    ASSERT_TRUE(parse({"--seed", "0", "--flow-erosion", "0:16"}, o, error));
    EXPECT_EQ(o.flow_layer_type, 16);
    EXPECT_FALSE(o.water);
}

TEST(WorldgenArgs, RejectsBadArgumentsWithOneLine)
{
    struct Case {
        std::vector<const char*> args;
        const char* message;
    } cases[] = {
        {{"--seed", "12", "--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--seed"}, "missing value after --seed"},
        {{"--seed", "12x"}, "seed '12x' is not a number from 0 to 18446744073709551615"},
        {{"--seed", "-1"}, "seed '-1' is not a number"},
        {{"--seed", "18446744073709551616"}, "is not a number"},
        {{"--seed", ""}, "is not a number"},
        {{"--seed", "ab\n"}, "seed 'ab\\x0a' is not a number"},
        {{"--seed", "1", "--\x1b[2J"}, "unknown option '--\\x1b[2J'"},
        {{"--erode-again"}, "missing --seed N"},
        {{"--seed", "1", "--flow-erosion", "5:17"}, "layer type 17 is outside -1..16"},
        {{"--seed", "1", "--flow-erosion", "5:-2"}, "layer type -2 is outside -1..16"},
        {{"--seed", "1", "--flow-erosion", "5"}, "--flow-erosion wants ITER:LT"},
        {{"--seed", "1", "--flow-erosion", "x:1"}, "--flow-erosion wants ITER:LT"},
        {{"--seed", "1", "--flow-erosion", "4294967296:1"}, "--flow-erosion wants ITER:LT"},
        {{"--seed", "1", "--gpu-flow-erosion", "5:1"}, "--gpu-flow-erosion wants WET:LT:DRY"},
        {{"--seed", "1", "--gpu-flow-erosion", "5:1:"}, "--gpu-flow-erosion wants WET:LT:DRY"},
        {{"--seed", "1", "--gpu-flow-erosion", "5:1:2:3"}, "--gpu-flow-erosion wants WET:LT:DRY"},
        {{"--seed", "1", "--gpu-flow-erosion", "5:17:2"}, "layer type 17 is outside -1..16"},
        {{"--seed", "1", "--gpu-flow-erosion", "4294967295:1:4294967295"}, "passes in all"},
        {{"--seed", "1", "--water-steps", "-3"}, "water steps '-3' is not a whole number"},
        {{"--seed", "1", "--out-heights"}, "missing value after --out-heights"},
        {{"--seed", "1", "--png", ""}, "empty file name after --png"},
    };
    // Each case starts from fresh options. The error must contain the expected text and no
    // newline, which is why control bytes appear escaped, as in \x0a.
    for (const Case& c : cases) {
        WorldgenOptions o;
        std::string error;
        EXPECT_FALSE(parse(c.args, o, error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// Running out of memory is an error with exit code 2 like any other: no
// abort, no temporary file left, no output replaced.
TEST(WorldgenRun, OutOfMemoryIsAnErrorAndLeavesNothing)
{
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the folder's path.
    char pattern[] = "/tmp/worldgen-oom-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string out = dir + "/h.raw";
    const char* argv[] = {"worldgen", "--seed", "3", "--out-heights", out.c_str()};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // 100000 bytes lets small allocations succeed. The threshold is reset right after the call, so
    // gtest's own allocations are not affected.
    fail_allocations_from = 100000;
    const int rc = worldgen_main(5, argv, nullptr);
    fail_allocations_from = 0;
    // Stdout is captured only to keep it out of the test log; its text is discarded.
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(err, "worldgen: out of memory\n");
    std::vector<std::string> left;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                left.push_back(e->d_name);
        closedir(d);
    }
    // gtest evaluates the streamed message only on failure, so front() is called only when left is
    // non-empty.
    EXPECT_TRUE(left.empty()) << left.front();
    // Leftovers are removed so that rmdir can delete the folder.
    for (const std::string& name : left)
        unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

} // namespace
