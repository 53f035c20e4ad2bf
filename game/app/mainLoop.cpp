// The fixed-step main loop. The loop never sleeps: pacing comes from the
// presentation (vertical sync) and from render_frame refusing a frame while
// two are still in flight. A step counter bounds how many due steps may run
// back to back; past it the backlog is dropped so that a slow machine runs
// the simulation slower than real time instead of falling further behind.
#include "game/app/mainLoop.h"

#include <cstring>

#include "framework/timer.h"
#include "game/app/config.h"

static void ring_store(int32_t* ring, int32_t& pos, int32_t value)
{
    ring[pos] = value;
    if (++pos >= STATS_RING_SIZE)
        pos = 0;
}

static int32_t us_of(int64_t ticks)
{
    int64_t us = ticks_to_us(ticks);
    return us > INT32_MAX ? INT32_MAX : us < INT32_MIN ? INT32_MIN : int32_t(us);
}

void main_loop(LoopHost& host)
{
    FrameStats& s = frame_stats;
    s.next_update_time = s.stats_time = host.now();
    s.frames_this_second = 0;
    s.last_update_duration = 0;
    s.frame_ring_pos = s.update_ring_pos = 0;
    memset(s.frame_time_ring, 0, sizeof s.frame_time_ring);
    // No load is known yet: -1, as the probe reports "no value" (0 would
    // claim an idle GPU until the ring has gone round once).
    for (int32_t& load : s.gpu_load_ring)
        load = -1;
    memset(s.update_time_ring, 0, sizeof s.update_time_ring);
    int step_counter = 0;
    bool frame_pending = false;

    if (quit_requested) {
        host.input_end_step();
        return;
    }

    const float dt = ticks_to_seconds(int64_t(s.update_step));

update:
    ring_store(s.update_time_ring, s.update_ring_pos, us_of(int64_t(s.last_update_duration)));
    host.pump_messages();
    s.update_start_time = host.now();
    host.frame_update(dt);
    host.input_end_step();
    if (quit_requested)
        goto leave;

present:
    if (frame_pending) {
        host.present_frame();
        frame_pending = false;
        const int32_t pos = s.frame_ring_pos; // shared by both frame rings
        s.frame_time_ring[pos] = us_of(int64_t(host.now() - s.render_start_time));
        int percent = 0;
        s.gpu_load_ring[pos] = host.gpu_probe_read(percent) ? percent : -1;
        s.frame_ring_pos = pos + 1 >= STATS_RING_SIZE ? 0 : pos + 1;
        ++s.frames_this_second;
    }
    {
        const uint64_t t = host.now();
        if (t - s.stats_time >= timer_frequency_ticks()) {
            s.fps = s.frames_this_second;
            s.stats_time = t;
            s.frames_this_second = 0;
            host.sky_reload_check();
        }
    }

    {
        host.pump_messages();
        const uint64_t step_time = host.now();
        int64_t lag = int64_t(step_time - s.next_update_time);
        if (lag < 0) {
            lag = 0;
            s.next_update_time = step_time;
        }

        if (lag >= int64_t(s.update_step)) {
            ++step_counter;
            if (step_counter <= s.max_catch_up_steps) {
                s.next_update_time += s.update_step;
                if (quit_requested)
                    goto leave;
                goto update;
            }
        }

        frame_pending = host.render_frame(ticks_to_seconds(lag));
        if (frame_pending)
            s.render_start_time = step_time;
        if (step_counter > s.max_catch_up_steps) {
            step_counter = 0;
            s.next_update_time = host.now();
            if (quit_requested)
                goto leave;
            goto update;
        }
        step_counter = -1;
        if (quit_requested)
            goto leave;
        goto present;
    }

leave:
    if (frame_pending)
        host.present_frame();
    host.input_end_step();
}
