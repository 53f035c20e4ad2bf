/*
 * Checks the tick conversions against the timer's own frequency, calling timer_init before reading
 * it, and checks that two readings of timer_now never go backwards.
 */
#include <gtest/gtest.h>

#include "framework/timer.h"

TEST(Timer, ConversionsOfOneSecond)
{
    timer_init();
    const int64_t second = int64_t(timer_frequency_ticks());
    EXPECT_EQ(ticks_to_us(second), 1000000);
    EXPECT_EQ(ticks_to_ms(second), 1000);
    EXPECT_EQ(ms_to_ticks(1000), second);
    EXPECT_FLOAT_EQ(ticks_to_seconds(second), 1.0f);
    EXPECT_FLOAT_EQ(ticks_to_seconds(second / 20), 0.05f);
}

TEST(Timer, ConversionsTruncateTowardZero)
{
    timer_init();
    const int64_t f = int64_t(timer_frequency_ticks());
    EXPECT_EQ(ticks_to_ms(f / 1000 - 1), 0);
    // Every conversion truncates toward zero, for negative input too. With 1e9 ticks a second,
    // -1001 ticks is -1.001 µs and gives -1.
    EXPECT_EQ(ticks_to_us(-(f / 1000000) - 1), -1);
    EXPECT_EQ(ticks_to_ms(-(f / 1000) + 1), 0);
}

TEST(Timer, LongSpansDoNotOverflow)
{
    timer_init();
    // A month of nanosecond ticks: ticks × 1 000 000 is beyond 64 bits.
    const int64_t month = int64_t(timer_frequency_ticks()) * 3600 * 24 * 30;
    // A month's worth of ticks must still convert exactly to microseconds and milliseconds.
    EXPECT_EQ(ticks_to_us(month), int64_t(3600) * 24 * 30 * 1000000);
    EXPECT_EQ(ticks_to_ms(month), int64_t(3600) * 24 * 30 * 1000);
}

TEST(Timer, ClockMovesForward)
{
    uint64_t a = timer_now();
    uint64_t b = timer_now();
    EXPECT_LE(a, b);
}
