// Monotonic high-resolution clock of this platform, standing in for a
// performance counter: ticks are nanoseconds, the frequency is fixed.
#pragma once
#include <cstdint>

uint64_t platform_clock_ticks();
uint64_t platform_clock_frequency();
