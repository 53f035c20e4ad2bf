// Small arithmetic helpers of the world code, inline so that the hot loops
// of erosion and water make no library calls.
#pragma once

// The floor used by all world generators and erosion: the nearest integer to
// v − 0.49999988 (ties to even), evaluated in double so that it is exact.
// It is floor(v) except within about 1.2e−7 below an integer, where it gives
// that integer.
inline int world_floor(float v)
{
    const double t = double(v) - 0.49999988;
    // The callers' values are far inside the int range; clamp the rest so a
    // stray value cannot make the conversion undefined.
    if (!(t > -2.0e9 && t < 2.0e9))
        return t > 0 ? 2000000000 : -2000000000;
    // Adding and removing 1.5 × 2^52 rounds a double of this size to the
    // nearest integer, ties to even, in plain IEEE arithmetic (no library
    // call, no branch); the conversion is then exact.
    const double r = (t + 6755399441055744.0) - 6755399441055744.0;
    const int i = int(r);
    return i;
}

// max and min of two floats as plain comparisons (the library's fmax/fmin
// are calls on x86-64). For numbers they give the same values; with a NaN
// they return the other operand only when it is the first.
inline float max_f(float a, float b)
{
    return a > b ? a : b;
}

inline float min_f(float a, float b)
{
    return a < b ? a : b;
}
