// The world random generator.
#include "game/world/gameRnd.h"

uint64_t game_rnd_seed = 12345;

uint32_t rnd_u32()
{
    game_rnd_seed = game_rnd_seed * GAME_RND_MULTIPLIER + GAME_RND_INCREMENT;
    return uint32_t(game_rnd_seed >> 32);
}

double rnd_unit()
{
    // Exact: a 32-bit integer times a power of two fits a double's mantissa.
    return double(rnd_u32()) * (1.0 / 4294967296.0);
}

double rnd_signed()
{
    return 2.0 * rnd_unit() - 1.0;
}

double rnd_range(double a, double b)
{
    return a + rnd_unit() * (b - a);
}

float4 rnd_signed3(float s)
{
    double u1 = rnd_unit(), u2 = rnd_unit(), u3 = rnd_unit();
    return {float(s * (2.0 * u3 - 1.0)), float(s * (2.0 * u2 - 1.0)),
            float(s * (2.0 * u1 - 1.0)), 0.0f};
}

float4 rnd_unit3(float s)
{
    double u1 = rnd_unit(), u2 = rnd_unit(), u3 = rnd_unit();
    return {float(s * u3), float(s * u2), float(s * u1), 0.0f};
}
