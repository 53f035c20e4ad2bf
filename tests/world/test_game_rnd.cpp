/*
 * Tests the game's 64-bit linear congruential generator: its fixed start state, one step with the
 * MMIX multiplier and increment, the exactness of unit, signed and range draws, and the reversed
 * order in which triple draws fill components. set_next_high_bits fixes a draw's result by solving
 * for the state whose next step has the wanted top 32 bits.
 */
#include <gtest/gtest.h>

#include "game/world/gameRnd.h"

namespace {

// The multiplicative inverse of the generator's multiplier modulo 2^64, so a
// test can choose the state that yields a given h.
uint64_t inverse_multiplier()
{
    // Each Newton step below doubles the correct low bits, 3, 6, 12, 24, 48, 96, so six steps
    // cover all 64.
    uint64_t x = GAME_RND_MULTIPLIER; // correct to 3 bits for an odd number
    for (int i = 0; i < 6; ++i)
        x *= 2 - GAME_RND_MULTIPLIER * x;
    return x;
}

void set_next_high_bits(uint32_t h)
{
    const uint64_t next = uint64_t(h) << 32 | 0x1234u;
    // Undoes one step: state times multiplier plus increment equals next modulo 2^64.
    game_rnd_seed = (next - GAME_RND_INCREMENT) * inverse_multiplier();
}

TEST(GameRnd, StartsAt12345AndStepsByTheMmixConstants)
{
    EXPECT_EQ(game_rnd_seed, 12345u) << "static initial state";
    const uint64_t expected = 12345ull * 6364136223846793005ull + 1442695040888963407ull;
    EXPECT_EQ(rnd_u32(), uint32_t(expected >> 32));
    EXPECT_EQ(game_rnd_seed, expected);
}

TEST(GameRnd, UnitIsExactAndTopDrawRoundsToOneAsFloat)
{
    set_next_high_bits(0xFFFFFFFFu);
    const double u = rnd_unit();
    EXPECT_LT(u, 1.0);
    EXPECT_EQ(u, 4294967295.0 / 4294967296.0);
    // The exact double just below 1 needs 32 bits, more than a float's 24, so it rounds up to
    // 1.0f.
    EXPECT_EQ(float(u), 1.0f);

    set_next_high_bits(0);
    EXPECT_EQ(rnd_unit(), 0.0);
    set_next_high_bits(0x80000000u);
    // 0x80000000 gives a unit of 0.5, and 2 × 0.5 − 1 is exactly 0.
    EXPECT_EQ(rnd_signed(), 0.0);
    set_next_high_bits(0x40000000u);
    // 0x40000000 gives 0.25, so 2 + 0.25 × (6 − 2) = 3.
    EXPECT_EQ(rnd_range(2.0, 6.0), 3.0);
}

TEST(GameRnd, TripleDrawsFillComponentsBackwards)
{
    game_rnd_seed = 99;
    const double u1 = rnd_unit(), u2 = rnd_unit(), u3 = rnd_unit();
    game_rnd_seed = 99;
    float4 v = rnd_signed3(2.0f);
    EXPECT_EQ(v.x, float(2.0 * (2 * u3 - 1)));
    EXPECT_EQ(v.y, float(2.0 * (2 * u2 - 1)));
    EXPECT_EQ(v.z, float(2.0 * (2 * u1 - 1)));
    EXPECT_EQ(v.w, 0.0f);
    game_rnd_seed = 99;
    float4 w = rnd_unit3(3.0f);
    EXPECT_EQ(w.x, float(3.0 * u3));
    EXPECT_EQ(w.z, float(3.0 * u1));
}

TEST(GameRnd, SameStateSameSequence)
{
    game_rnd_seed = 42;
    uint32_t a[16];
    for (uint32_t& v : a)
        v = rnd_u32();
    game_rnd_seed = 42;
    for (uint32_t v : a)
        EXPECT_EQ(rnd_u32(), v);
}

} // namespace
