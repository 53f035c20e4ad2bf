// game_rnd: the one random generator of world building, erosion and terrain
// effects. A 64-bit linear congruential generator; every draw steps the state
// and uses the high 32 bits h of the new state. The order of draws is part of
// the world's contract: the same state always builds the same world.
#pragma once
#include <cstdint>

#include "framework/float4.h"

// The generator's state. 12345 until start-up seeds it.
extern uint64_t game_rnd_seed;

constexpr uint64_t GAME_RND_MULTIPLIER = 0x5851F42D4C957F2Dull;
constexpr uint64_t GAME_RND_INCREMENT = 0x14057B7EF767814Full;

// h of the next state.
uint32_t rnd_u32();
// Exactly h × 2^-32, in [0, 1). Stored into a float it may round to 1.0.
double rnd_unit();
// 2 × rnd_unit() − 1.
double rnd_signed();
// a + rnd_unit() × (b − a).
double rnd_range(double a, double b);
// Draws u1, u2, u3; returns (s(2u3−1), s(2u2−1), s(2u1−1), 0): the first draw
// goes to the third component.
float4 rnd_signed3(float s);
// Draws u1, u2, u3; returns (s·u3, s·u2, s·u1, 0).
float4 rnd_unit3(float s);
