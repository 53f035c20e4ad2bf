// CLOCK_MONOTONIC in nanoseconds: never goes backwards, unaffected by changes
// of the wall-clock time.
#include "platform/clock.h"

#include <time.h>

uint64_t platform_clock_ticks()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint64_t platform_clock_frequency()
{
    return 1000000000ull;
}
