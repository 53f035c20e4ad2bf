// The main loop: fixed update steps of frame_stats.update_step ticks and a
// free-running render that is given the lag since the last scheduled step.
// Everything the loop touches outside its own statistics goes through a
// LoopHost, so the loop runs unchanged against a fake clock and message
// source in tests.
#pragma once
#include <cstdint>

class LoopHost {
public:
    virtual ~LoopHost() = default;
    virtual uint64_t now() = 0;
    // Takes every waiting message; the quit message sets quit_requested.
    virtual void pump_messages() = 0;
    virtual void frame_update(float dt) = 0;
    // True when a frame was drawn and must be presented.
    virtual bool render_frame(float lag) = 0;
    virtual void present_frame() = 0;
    virtual void input_end_step() = 0;
    // GPU load in percent; false when there is none.
    virtual bool gpu_probe_read(int& percent) = 0;
    virtual void sky_reload_check() = 0;
};

// Runs until quit_requested.
void main_loop(LoopHost& host);
