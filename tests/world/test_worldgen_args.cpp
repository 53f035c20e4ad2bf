#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/worldgen/worldgen.h"

namespace {

bool parse(std::vector<const char*> args, WorldgenOptions& o, std::string& error)
{
    args.insert(args.begin(), "worldgen");
    return parse_worldgen_args(int(args.size()), args.data(), o, error);
}

TEST(WorldgenArgs, AcceptsEveryOption)
{
    WorldgenOptions o;
    std::string error;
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
        {{"--seed", "1", "--water-steps", "-3"}, "water steps '-3' is not a whole number"},
        {{"--seed", "1", "--out-heights"}, "missing value after --out-heights"},
        {{"--seed", "1", "--png", ""}, "empty file name after --png"},
    };
    for (const Case& c : cases) {
        WorldgenOptions o;
        std::string error;
        EXPECT_FALSE(parse(c.args, o, error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

} // namespace
