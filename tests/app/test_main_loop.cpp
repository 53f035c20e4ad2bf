#include <gtest/gtest.h>

#include <string>

#include "framework/timer.h"
#include "game/app/config.h"
#include "game/app/mainLoop.h"

namespace {

// A clock that only moves when the fake host says so, and a trace of what the
// loop did: 'U' update step, 'R' render that produced a frame, 'P' present.
class FakeHost : public LoopHost {
public:
    uint64_t now() override { return t; }
    void pump_messages() override {}
    void frame_update(float dt) override
    {
        last_dt = dt;
        trace += 'U';
        if (--steps_left <= 0)
            quit_requested = true;
    }
    bool render_frame(float lag) override
    {
        last_lag = lag;
        t += render_cost;
        trace += 'R';
        if (on_render)
            on_render(*this);
        return true;
    }
    void present_frame() override
    {
        t += present_cost + presents * present_growth;
        ++presents;
        trace += 'P';
    }
    void input_end_step() override { ++end_steps; }
    bool gpu_probe_read(int& percent) override
    {
        percent = presents;
        return presents % 2 == 0;
    }
    void sky_reload_check() override { ++reload_checks; }

    uint64_t t = 1000000000000ull;
    uint64_t render_cost = 0;
    uint64_t present_cost = 0;
    uint64_t present_growth = 0;
    int steps_left = 1000;
    int presents = 0;
    int end_steps = 0;
    int reload_checks = 0;
    float last_dt = 0, last_lag = 0;
    void (*on_render)(FakeHost&) = nullptr;
    std::string trace;
};

class MainLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        timer_init();
        quit_requested = false;
        set_update_rate(20, 5);
    }
    void TearDown() override { quit_requested = false; }

    static uint64_t ms(uint64_t n) { return n * timer_frequency_ticks() / 1000; }

    // The trace without presents, which always follow a render here.
    static std::string steps_and_renders(const std::string& trace)
    {
        std::string out;
        for (char c : trace)
            if (c != 'P')
                out += c;
        return out;
    }
};

TEST_F(MainLoop, SlowRendersSettleIntoTwoRendersAndSevenSteps)
{
    FakeHost host;
    host.render_cost = ms(350);
    host.steps_left = 40;
    main_loop(host);
    const std::string t = steps_and_renders(host.trace);
    // Loop entry: one step, then an ordinary render; afterwards the cycle is
    // six due steps, a render that drops the backlog, one step at once, and
    // the next ordinary render.
    ASSERT_EQ(t.substr(0, 2), "UR");
    const std::string cycle = "UUUUUURUR";
    for (size_t i = 2; i + cycle.size() <= t.size(); i += cycle.size())
        EXPECT_EQ(t.substr(i, cycle.size()), cycle) << "at " << i << " in " << t;
    EXPECT_FLOAT_EQ(host.last_dt, 0.05f);
}

TEST_F(MainLoop, FastRendersRunOneStepPerFiftyMilliseconds)
{
    FakeHost host;
    host.render_cost = ms(10);
    host.steps_left = 11;
    main_loop(host);
    const std::string t = steps_and_renders(host.trace);
    // Five 10 ms renders fill each 50 ms step.
    EXPECT_EQ(t.substr(0, 13), "URRRRRURRRRRU") << t;
    EXPECT_FLOAT_EQ(host.last_lag, 0.04f);
}

TEST_F(MainLoop, ClockBehindScheduleResetsItWithoutAStep)
{
    FakeHost host;
    host.render_cost = ms(10);
    host.steps_left = 3;
    static uint64_t jumped_to, schedule_after_jump;
    host.on_render = [](FakeHost& h) {
        if (h.trace == "UR") {
            h.t -= 5 * ms(1000); // the counter now reads before the schedule
            jumped_to = h.t;
        }
        if (h.trace == "URPR") {
            schedule_after_jump = frame_stats.next_update_time;
            EXPECT_EQ(h.last_lag, 0.0f);
        }
    };
    main_loop(host);
    const std::string t = steps_and_renders(host.trace);
    // After the jump back the next pass renders with lag 0 instead of
    // stepping, and the schedule restarts from the earlier time.
    EXPECT_EQ(t.substr(0, 4), "URRR") << t;
    EXPECT_EQ(schedule_after_jump, jumped_to);
}

TEST_F(MainLoop, RingsWrapAfter200Frames)
{
    FakeHost host;
    host.render_cost = ms(1);
    host.present_growth = 1000; // frame k's present takes k µs longer
    host.on_render = [](FakeHost& h) {
        if (h.presents == 205)
            quit_requested = true;
    };
    main_loop(host);
    ASSERT_EQ(host.presents, 206); // the pending frame is presented on leaving
    EXPECT_EQ(frame_stats.frame_ring_pos, 205 % STATS_RING_SIZE);
    // Entries 0-4 were overwritten by frames 200-204.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(frame_stats.frame_time_ring[i], 1000 + 200 + i) << i;
    EXPECT_EQ(frame_stats.frame_time_ring[5], 1000 + 5);
    // The probe is read after each present; it has a value on even counts.
    EXPECT_EQ(frame_stats.gpu_load_ring[5], 6);
    EXPECT_EQ(frame_stats.gpu_load_ring[6], -1);
}

TEST_F(MainLoop, FrameRateAndReloadCheckOncePerSecond)
{
    FakeHost host;
    host.render_cost = ms(10);
    host.steps_left = 41; // a little over two seconds
    main_loop(host);
    EXPECT_EQ(host.reload_checks, 2);
    EXPECT_GE(frame_stats.fps, 95);
    EXPECT_LE(frame_stats.fps, 101);
}

TEST_F(MainLoop, QuitBeforeEntryOnlyEndsTheStep)
{
    FakeHost host;
    quit_requested = true;
    main_loop(host);
    EXPECT_EQ(host.trace, "");
    EXPECT_EQ(host.end_steps, 1);
}

TEST_F(MainLoop, QuitDuringRenderPresentsThePendingFrame)
{
    FakeHost host;
    host.on_render = [](FakeHost&) { quit_requested = true; };
    main_loop(host);
    EXPECT_EQ(host.trace, "URP");
}

TEST_F(MainLoop, UpdateDurationsGoToTheirRing)
{
    FakeHost host;
    host.render_cost = ms(50);
    host.steps_left = 4;
    frame_stats.last_update_duration = 0;
    main_loop(host);
    EXPECT_EQ(frame_stats.update_ring_pos, 4);
    EXPECT_EQ(frame_stats.update_time_ring[0], 0);
}

} // namespace
