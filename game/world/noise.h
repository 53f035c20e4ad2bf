// Noise primitives of world generation: the permutation and feature-point
// tables rebuilt from game_rnd for every world, periodic 1-D and 2-D gradient
// noise with their fractal sums, lookups over jittered feature points and the
// square-square subdivision field. Every function wraps with a power-of-two
// period so the terrain tiles seamlessly on the torus.
//
// Not here: anything that writes the world arrays (see hmGen.h).
#pragma once
#include <cstdint>

#include "game/world/worldMath.h"

extern uint8_t noise_perm[512];  // a permutation of 0..255, repeated once
extern float noise_jitter[256][2]; // feature point (jx, jz) inside its cell

// Rebuilds noise_perm (four shuffle passes of 256 draws) and noise_jitter
// (512 unit draws, in memory order) from game_rnd.
void noise_tables_init();

// Gradient of a byte for 1-D noise: ±1..±8.
inline int noise_grad1(uint8_t v)
{
    return (v & 8) ? -(v & 7) - 1 : (v & 7) + 1;
}

// Periodic 1-D gradient noise (period 256); 0 at integers.
float noise1(float x);
// noise1 summed over octaves: each doubles the frequency, shifts by 0.5 and
// scales the amplitude by persistence.
float fbm1(float x, int octaves, float persistence);
// 2-D gradient noise with period tile (a power of two, at most 256 for exact
// periodicity) in x and z.
float noise2(int tile, float x, float z);
// noise2 summed over octaves; the period doubles with the frequency, so the
// sum repeats with the first octave's period.
float fbm2(int tile, int octaves, float x, float z, float persistence);

// Feature key of a cell of a grid with period 1 << bits: the index into the
// jitter table and into the callers' 256-entry value tables.
int feature_key(int bits, int cx, int cz);
// Feature identity: (cz & m) << 16 | (cx & m).
inline uint32_t feature_identity(int bits, int cx, int cz)
{
    const int m = (1 << bits) - 1;
    return uint32_t(cz & m) << 16 | uint32_t(cx & m);
}
// The key of a feature from its identity.
inline int feature_hash(uint32_t identity)
{
    return noise_perm[(identity & 0xFFFF) + noise_perm[(identity >> 16) & 0xFF]];
}

struct FeatureOffset {
    float dx, dz;      // feature point minus the query point
    uint32_t identity; // see feature_identity
    int key;           // see feature_key
};

// The feature points of the 3 × 3 cells around (x, z), rows outer, columns
// inner, offsets −1..+1.
void cell_neighbourhood(int bits, float x, float z, FeatureOffset out[9]);

struct NearestFeatures {
    float d[4];           // squared distances, ascending
    uint32_t identity[4]; // their features
};

// The four nearest of the nine neighbouring feature points. Among equal
// distances the earlier-visited point comes first.
NearestFeatures nearest_features(int bits, float x, float z);

// Fills a 256 × 256 float grid (index z × 256 + x) with square-square
// subdivision noise: starts at −0.5 on the 128-lattice and adds a one-sided
// random term of amplitude × roughness^pass at each of the seven passes.
void subdivision_field(float* out, float amplitude, float roughness);
