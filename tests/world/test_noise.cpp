/*
 * Tests the noise helpers: a rounding floor, the seeded permutation and jitter tables, 1D and
 * tiled 2D gradient noise, fractal sums, cell feature lookups and a 256×256 subdivision field. The
 * tables come from the global game_rnd_seed, so each test sets that seed and calls
 * noise_tables_init before reading noise_perm or noise_jitter. The tests count RNG draws with
 * rnd_draws_between or replay the draw order to pin down how many random values each routine uses
 * and in what order. The Noise fixture rebuilds the tables from seed 2024, so a test that
 * overwrites noise_jitter cannot affect the next one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "game/world/gameRnd.h"
#include "game/world/noise.h"
#include "world_test_util.h"

namespace {

// A value within one float step below an integer floors up to that integer. For example,
// nextafter(1, 0) gives 1, and the tiny negative value next to 0 gives 0 rather than -1.
TEST(WorldFloor, IsFloorExceptJustBelowAnInteger)
{
    struct Case {
        float v;
        int expected;
    } cases[] = {
        {0.0f, 0},   {0.5f, 0},   {0.999f, 0},  {1.0f, 1},    {-0.25f, -1}, {-1.0f, -1},
        {-1.5f, -2}, {2.75f, 2},  {255.9f, 255}, {-128.0f, -128},
        // Within about 1.2e-7 below an integer the result is that integer.
        {std::nextafter(1.0f, 0.0f), 1}, {std::nextafter(2.0f, 0.0f), 2},
        {std::nextafter(0.0f, -1.0f), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(world_floor(c.v), c.expected) << c.v;
    // Every integer maps to itself, odd ones included (single precision
    // would round 2k+1 − 0.49999988 to 2k + 0.5 and then to even 2k).
    for (int i = -300; i <= 300; ++i)
        ASSERT_EQ(world_floor(float(i)), i);
    EXPECT_EQ(world_floor(NAN), -2000000000) << "NaN is clamped, not undefined";
}

TEST(NoiseTables, PermutationRepeatedAndJitterInUnitRange)
{
    game_rnd_seed = 777;
    noise_tables_init();
    // The seen flags check that the first 256 entries are a permutation of 0..255. The upper half
    // must repeat the lower half, so an index up to 511 needs no wrap.
    bool seen[256] = {};
    for (int i = 0; i < 256; ++i) {
        EXPECT_FALSE(seen[noise_perm[i]]);
        seen[noise_perm[i]] = true;
        EXPECT_EQ(noise_perm[i + 256], noise_perm[i]);
        EXPECT_GE(noise_jitter[i][0], 0.0f);
        EXPECT_LE(noise_jitter[i][1], 1.0f);
    }
}

TEST(NoiseTables, SameStateSameTablesAndExactDrawCount)
{
    game_rnd_seed = 4242;
    noise_tables_init();
    std::vector<uint8_t> perm(noise_perm, noise_perm + 512);
    // noise_jitter is read as 512 contiguous floats, which is 256 rows of two components.
    std::vector<float> jit(&noise_jitter[0][0], &noise_jitter[0][0] + 512);
    // Expected draws are 4 shuffle passes of 256 draws plus 256 jitter pairs, so 1024 + 512.
    EXPECT_EQ(rnd_draws_between(4242, game_rnd_seed), 4 * 256 + 512);

    game_rnd_seed = 4242;
    noise_tables_init();
    EXPECT_EQ(std::vector<uint8_t>(noise_perm, noise_perm + 512), perm);
    EXPECT_EQ(std::vector<float>(&noise_jitter[0][0], &noise_jitter[0][0] + 512), jit);
}

// Replays the shuffle independently: four passes, each swapping entry i with the entry at the low
// byte of the next rnd_u32 draw.
TEST(NoiseTables, ShuffleSwapsWithTheLowByteOfEachDraw)
{
    game_rnd_seed = 99;
    uint8_t expect[256];
    for (int i = 0; i < 256; ++i)
        expect[i] = uint8_t(i);
    for (int pass = 0; pass < 4; ++pass)
        for (int i = 0; i < 256; ++i)
            std::swap(expect[i], expect[rnd_u32() & 0xFF]);
    // The draw taken right after the 1024 shuffle draws must become the first jitter value, so the
    // jitter is drawn only after the whole shuffle.
    const double first_jx = rnd_unit();
    game_rnd_seed = 99;
    noise_tables_init();
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(noise_perm[i], expect[i]) << i;
    EXPECT_EQ(noise_jitter[0][0], float(first_jx));
}

class Noise : public ::testing::Test {
protected:
    void SetUp() override
    {
        game_rnd_seed = 2024;
        noise_tables_init();
    }
};

TEST_F(Noise, OneDimensionalIsZeroAtIntegersAndPeriodic)
{
    for (int i = -20; i <= 300; ++i)
        EXPECT_EQ(noise1(float(i)), 0.0f) << i;
    bool nonzero = false;
    // Steps of 1/64 stay exact after adding 256.
    for (float x = 0.015625f; x < 40.0f; x += 0.359375f) {
        EXPECT_EQ(noise1(x), noise1(x + 256.0f)) << x;
        nonzero |= noise1(x) != 0.0f;
    }
    EXPECT_TRUE(nonzero);
}

TEST_F(Noise, OneDimensionalMatchesTheGradientFormula)
{
    const float x = 3.25f;
    // At x = 3.25 the lattice cells are 3 and 4, with fraction f = 0.25. Each corner adds (1 −
    // t²)⁴ × gradient × t, where t is f or f − 1, and the sum is scaled by 0.4.
    const int a = noise_perm[3], b = noise_perm[4];
    const float f = 0.25f;
    const float expected = 0.4f * (std::pow(1 - f * f, 4.0f) * noise_grad1(uint8_t(a)) * f +
                                   std::pow(1 - (f - 1) * (f - 1), 4.0f) *
                                       noise_grad1(uint8_t(b)) * (f - 1));
    EXPECT_NEAR(noise1(x), expected, 1e-6f);
    // Gradients come from the low four bits: 0..7 give 1..8 and 8..15 give −1..−8. So 0xF3 (low 3)
    // gives 4 and 0xFB (low 11) gives −4.
    EXPECT_EQ(noise_grad1(0), 1);
    EXPECT_EQ(noise_grad1(7), 8);
    EXPECT_EQ(noise_grad1(8), -1);
    EXPECT_EQ(noise_grad1(15), -8);
    EXPECT_EQ(noise_grad1(0xF3), 4);
    EXPECT_EQ(noise_grad1(0xFB), -4);
}

TEST_F(Noise, TwoDimensionalRepeatsWithItsTile)
{
    // Steps of 1/64 stay exact after adding multiples of 8.
    for (float z = 0.109375f; z < 8.0f; z += 0.90625f) {
        for (float x = 0.296875f; x < 8.0f; x += 0.703125f) {
            // The first argument 8 is the tile period. Shifts by any multiple of 8 give
            // bit-identical values, while the fractal sum is only compared within 1e-5.
            const float v = noise2(8, x, z);
            EXPECT_EQ(noise2(8, x + 8.0f, z), v);
            EXPECT_EQ(noise2(8, x, z + 8.0f), v);
            EXPECT_EQ(noise2(8, x - 16.0f, z + 24.0f), v);
            const float f = fbm2(8, 5, x, z, 0.5f);
            EXPECT_NEAR(fbm2(8, 5, x + 8.0f, z, 0.5f), f, 1e-5f);
            EXPECT_NEAR(fbm2(8, 5, x, z + 8.0f, 0.5f), f, 1e-5f);
        }
    }
    EXPECT_EQ(noise2(8, 3.0f, 5.0f), 0.0f) << "lattice points are zero";
}

TEST_F(Noise, FractalSumsFollowTheirOctaves)
{
    const float x = 1.3f;
    EXPECT_EQ(fbm1(x, 1, 0.5f), noise1(x));
    // Each further octave doubles the coordinate, adds 0.5 and has its weight multiplied by the
    // gain. In 2D the period also doubles, from 8 to 16.
    EXPECT_EQ(fbm1(x, 2, 0.5f), noise1(x) + 0.5f * noise1(2 * x + 0.5f));
    EXPECT_EQ(fbm2(8, 2, x, 2.2f, 0.5f),
              noise2(8, x, 2.2f) + 0.5f * noise2(16, 2 * x + 0.5f, 2 * 2.2f + 0.5f));
}

TEST_F(Noise, NeighbourhoodReportsOffsetsIdentitiesAndKeys)
{
    FeatureOffset cells[9];
    // With first argument 3 the period is 8. The nine cells around cell (7, 0) are listed row by
    // row (z = −1..1) with x = 6..8 running fastest, so cells[4] is the centre.
    cell_neighbourhood(3, 7.5f, 0.25f, cells);
    // Row z = -1 wraps to 7 and column 8 wraps to 0 in a period of 8.
    EXPECT_EQ(cells[0].identity, feature_identity(3, 6, -1));
    EXPECT_EQ(cells[0].identity, uint32_t(7 << 16 | 6));
    EXPECT_EQ(cells[2].identity, uint32_t(7 << 16 | 0));
    EXPECT_EQ(cells[4].identity, uint32_t(0 << 16 | 7));
    for (const FeatureOffset& f : cells)
        EXPECT_EQ(f.key, feature_hash(f.identity));
    const int k = cells[8].key; // cell (8, 1)
    // The offset uses the unwrapped cell coordinate (8, 1). The jitter, however, is looked up by
    // the key of the wrapped identity.
    EXPECT_EQ(cells[8].dx, (8.0f + noise_jitter[k][0]) - 7.5f);
    EXPECT_EQ(cells[8].dz, (1.0f + noise_jitter[k][1]) - 0.25f);
}

TEST_F(Noise, NearestFeaturesSortedWithTiesInVisitOrder)
{
    // All feature points at their cell centres: from a lattice corner the
    // four surrounding points are at the same distance.
    for (auto& j : noise_jitter)
        j[0] = j[1] = 0.5f;
    const NearestFeatures nf = nearest_features(3, 1.0f, 1.0f);
    for (float d : nf.d)
        EXPECT_EQ(d, 0.5f);
    // Equal distances keep the visit order, with x varying fastest: (0,0), (1,0), (0,1), (1,1).
    EXPECT_EQ(nf.identity[0], feature_identity(3, 0, 0));
    EXPECT_EQ(nf.identity[1], feature_identity(3, 1, 0));
    EXPECT_EQ(nf.identity[2], feature_identity(3, 0, 1));
    EXPECT_EQ(nf.identity[3], feature_identity(3, 1, 1));

    // Rebuilding the tables restores random jitter after the override above; the four distances
    // must then come out ascending.
    noise_tables_init();
    for (float z = 0.1f; z < 8.0f; z += 1.3f) {
        for (float x = 0.2f; x < 8.0f; x += 1.1f) {
            const NearestFeatures n = nearest_features(3, x, z);
            EXPECT_LE(n.d[0], n.d[1]);
            EXPECT_LE(n.d[1], n.d[2]);
            EXPECT_LE(n.d[2], n.d[3]);
        }
    }
}

// A straightforward version with a full copy of the old grid per pass.
std::vector<float> reference_subdivision(float amplitude, float roughness)
{
    // Starts from a zero grid with −0.5 at the four points whose coordinates are multiples of 128.
    std::vector<float> g(65536, 0.0f);
    for (int z = 0; z < 256; z += 128)
        for (int x = 0; x < 256; x += 128)
            g[z * 256 + x] = -0.5f;
    float a = amplitude;
    // Passes run for d = 128, 64, …, 2, seven in all. Reading from the copy old keeps values
    // written in this pass out of the averages, including reads that wrap past 255.
    for (int d = 128; d >= 2; d /= 2) {
        const std::vector<float> old = g;
        const int e = d / 2;
        auto at = [&](int x, int z) { return old[(z & 255) * 256 + (x & 255)]; };
        for (int z = 0; z < 256; z += d) {
            for (int x = 0; x < 256; x += d) {
                const float P = at(x, z), Q = at(x + d, z), R = at(x, z + d), S = at(x + d, z + d);
                // Each child mixes the four corners 9:3:3:1, weighting its nearest corner most,
                // then adds a × rnd_unit. Four draws are made per square, in the order top-left,
                // top-right, bottom-left, bottom-right.
                g[z * 256 + x] = float(double((9 * P + 3 * Q + 3 * R + S) / 16) + a * rnd_unit());
                g[z * 256 + x + e] = float(double((9 * Q + 3 * P + 3 * S + R) / 16) + a * rnd_unit());
                g[(z + e) * 256 + x] = float(double((9 * R + 3 * P + 3 * S + Q) / 16) + a * rnd_unit());
                g[(z + e) * 256 + x + e] =
                    float(double((9 * S + 3 * Q + 3 * R + P) / 16) + a * rnd_unit());
            }
        }
        a *= roughness;
    }
    return g;
}

TEST(Subdivision, ZeroAmplitudeIsMinusHalfEverywhere)
{
    std::vector<float> out(65536, 123.0f);
    game_rnd_seed = 5;
    // The buffer starts at 123, so every cell must be overwritten.
    subdivision_field(out.data(), 0.0f, 0.5f);
    for (float v : out)
        ASSERT_EQ(v, -0.5f);
    // 4 draws per old square over seven passes, even with amplitude 0.
    EXPECT_EQ(rnd_draws_between(5, game_rnd_seed), 4 * (4 + 16 + 64 + 256 + 1024 + 4096 + 16384));
}

TEST(Subdivision, ReadsOnlyOldValuesAcrossTheWrap)
{
    std::vector<float> out(65536, 0.0f);
    game_rnd_seed = 31337;
    subdivision_field(out.data(), 1.0f, 0.5f);
    const uint64_t after = game_rnd_seed;
    game_rnd_seed = 31337;
    const std::vector<float> ref = reference_subdivision(1.0f, 0.5f);
    // The RNG state after both versions must match too, which shows they make the same number of
    // draws.
    EXPECT_EQ(game_rnd_seed, after);
    for (int i = 0; i < 65536; ++i)
        ASSERT_EQ(out[i], ref[i]) << "cell " << (i & 255) << "," << (i >> 8);
}

} // namespace
