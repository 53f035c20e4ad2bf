// The shared run-time state and the fixed-step rate.
#include "game/core/config.h"

#include "framework/timer.h"

DisplayConfig display_config;
RunOptions run_options;
bool quit_requested = false;
bool window_active = false;
FrameStats frame_stats;

// With a 1,000,000-tick timer and rate 60, the step is 16666 ticks, the division's remainder
// dropped, so steps come slightly more often than 60 per second.
void set_update_rate(int rate, int max_catch_up)
{
    if (rate <= 0)
        rate = 1;
    uint64_t step = timer_frequency_ticks() / uint64_t(rate);
    frame_stats.update_step = step ? step : 1;
    frame_stats.max_catch_up_steps = max_catch_up < 0 ? 0 : max_catch_up;
}
