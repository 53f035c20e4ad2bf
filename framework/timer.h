// The high-resolution clock: raw ticks and conversions between ticks and
// milliseconds, microseconds and seconds.
#pragma once
#include <cstdint>

extern uint64_t timer_frequency; // ticks per second, read once by timer_init
extern double timer_period;      // 1 / timer_frequency

void timer_init();
uint64_t timer_now();
uint64_t timer_frequency_ticks();

// ticks × 1000 / frequency and ticks × 1 000 000 / frequency, truncated toward
// zero. The product is formed in 128 bits, so a long span of nanosecond ticks
// cannot overflow; the result is the signed 64-bit quotient.
int64_t ticks_to_ms(int64_t ticks);
int64_t ticks_to_us(int64_t ticks);
// ms × frequency / 1000.
int64_t ms_to_ticks(int64_t ms);
// float(ticks × timer_period).
float ticks_to_seconds(int64_t ticks);
