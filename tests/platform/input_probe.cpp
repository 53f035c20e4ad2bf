// A window that reports what reaches the input queue: real X input goes
// through the platform's event translation, a window procedure and the
// queue, and each event is printed as one line for the test script.
//   input_probe [seconds]   ends when its window is closed or after that long
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>

#include "framework/input.h"
#include "platform/clock.h"
#include "platform/keycodes.h"
#include "platform/window.h"

// The window is created at this size, and input_set_view receives the addresses of both values
// rather than copies.
static int32_t view_width = 320, view_height = 240;
// Makes sure "ready" is printed only on the first activation. The script can then wait for that
// line before it sends any input.
static bool announced = false;

static int64_t probe_proc(PlatformWindow* window, const WindowMessage& m)
{
    switch (m.kind) {
    case WindowMessageKind::destroy:
        platform_post_quit(0);
        return 0;
    case WindowMessageKind::activate:
        if (m.active && !announced) {
            printf("ready\n");
            fflush(stdout);
            announced = true;
        }
        return 0;
    case WindowMessageKind::key_down:
    case WindowMessageKind::system_key_down:
        // Alt+F4 arrives as a system key. It goes to the default procedure instead of the queue,
        // so the keyboard can still close the window, and that key never shows up as an event
        // line.
        if (m.kind == WindowMessageKind::system_key_down && m.key == VK_F4)
            return platform_default_window_proc(window, m);
        // The key-down repeat flag travels as the MOD_REPEAT modifier. Key-up events always carry
        // 0 modifiers.
        input_queue_event(INPUT_KEY_DOWN, m.key, m.scan_code, m.repeat ? MOD_REPEAT : 0, 0, 0);
        return 0;
    case WindowMessageKind::key_up:
    case WindowMessageKind::system_key_up:
        input_queue_event(INPUT_KEY_UP, m.key, m.scan_code, 0, 0, 0);
        return 0;
    case WindowMessageKind::mouse_move:
        input_queue_event(INPUT_MOUSE_MOVE, 0, 0, 0, float(m.x), float(m.y));
        return 0;
    case WindowMessageKind::button_down:
        // A click focuses the window before the press is queued, so later keys go to this window.
        platform_window_focus(window);
        input_queue_event(INPUT_BUTTON_DOWN, m.key, 0, 0, float(m.x), float(m.y));
        return 0;
    case WindowMessageKind::button_up:
        input_queue_event(INPUT_BUTTON_UP, m.key, 0, 0, float(m.x), float(m.y));
        return 0;
    case WindowMessageKind::wheel:
        // Integer division turns wheel deltas into whole notches and truncates toward zero. A half
        // notch (60) therefore queues 0, and -240 queues -2.
        input_queue_event(INPUT_WHEEL, m.wheel_delta / 120, 0, 0, float(m.x), float(m.y));
        return 0;
    default:
        return platform_default_window_proc(window, m);
    }
}

int main(int argc, char** argv)
{
    // atof returns 0 for text that is not a number. That sets the deadline to now, and the probe
    // ends at once with "timed out".
    const double seconds = argc > 1 ? atof(argv[1]) : 30.0;
    WindowClass wc;
    wc.name = "InputProbe";
    wc.proc = probe_proc;
    // Exit code 2 marks a setup failure, apart from 0 (closed) and 1 (timed out).
    if (!platform_register_window_class(wc)) {
        fprintf(stderr, "no video: %s\n", platform_last_error());
        return 2;
    }
    PlatformWindow* window =
        platform_window_create("InputProbe", "input probe", 100, 100, view_width, view_height,
                               false, false);
    if (!window) {
        fprintf(stderr, "no window: %s\n", platform_last_error());
        return 2;
    }
    input_init(window);
    input_set_view(&view_width, &view_height, nullptr);

    // The deadline treats clock ticks as nanoseconds. For example, 30 seconds adds 30e9 ticks.
    const uint64_t end = platform_clock_ticks() + uint64_t(seconds * 1e9);
    bool quit = false;
    while (!quit && platform_clock_ticks() < end) {
        quit = platform_pump_messages();
        // The mouse state is updated after messages are pumped and before the queue is drained, so
        // events from this step are already queued.
        update_mouse_in_window();
        input_event e;
        while (next_input_event(e)) {
            printf("event kind=%d key=%d mods=0x%x char=%d wheel=%d x=%g y=%g held=%d\n",
                   e.kind, e.key, unsigned(e.modifiers), e.character, e.wheel, double(e.x),
                   double(e.y), key_held(e.key) ? 1 : 0);
        }
        // Flushing once per step lets the reading script see each batch of lines without waiting
        // for the buffer to fill.
        fflush(stdout);
        // The step ends only after every queued event has been printed, so key_held in the printed
        // lines reflects the state during this step.
        input_end_step();
        // The 5 ms pause keeps the polling loop from spinning at full speed.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    printf(quit ? "closed\n" : "timed out\n");
    return quit ? 0 : 1;
}
