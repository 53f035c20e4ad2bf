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
    // floor(t), then + 1 when the fraction is over a half or a half with
    // an odd floor; as arithmetic on comparisons, since these vary from
    // call to call in the hot loops.
    int i = int(t); // truncation toward zero
    i -= int(double(i) > t);
    const double frac = t - double(i); // exact
    i += int(frac > 0.5) | (int(frac == 0.5) & i & 1);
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
