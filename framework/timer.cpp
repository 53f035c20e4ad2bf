// Clock conversions over the platform's monotonic counter.
#include "framework/timer.h"

#include "platform/clock.h"

// Converts between the platform's monotonic ticks and time units. timer_init reads the frequency
// and period once, and each conversion calls it first while the frequency is still zero.
uint64_t timer_frequency = 0;
double timer_period = 0.0;

void timer_init()
{
    timer_frequency = platform_clock_frequency();
    timer_period = 1.0 / double(timer_frequency);
}

uint64_t timer_now()
{
    return platform_clock_ticks();
}

uint64_t timer_frequency_ticks()
{
    if (timer_frequency == 0)
        timer_init();
    return timer_frequency;
}

static int64_t scale(int64_t value, int64_t mul, int64_t div)
{
    // For example, 2 500 000 ticks at a frequency of 1 000 000 give 2 500 000 × 1000 / 1 000 000 =
    // 2500 ms.
    return int64_t(__int128(value) * mul / div);
}

int64_t ticks_to_ms(int64_t ticks)
{
    return scale(ticks, 1000, int64_t(timer_frequency_ticks()));
}

int64_t ticks_to_us(int64_t ticks)
{
    return scale(ticks, 1000000, int64_t(timer_frequency_ticks()));
}

int64_t ms_to_ticks(int64_t ms)
{
    return scale(ms, int64_t(timer_frequency_ticks()), 1000);
}

float ticks_to_seconds(int64_t ticks)
{
    if (timer_frequency == 0)
        timer_init();
    return float(double(ticks) * timer_period);
}
