// Arbitrary window-system events through the whole input path: SDL event
// records (any bytes) are translated into window messages, handled by the
// game's window procedure and queued, with end-of-step and draining mixed in.
// Checks that nothing crashes and that the state keeps its invariants.
#include <cstdint>
#include <cstring>

#include "framework/input.h"
#include "game/app/config.h"
#include "game/app/window.h"
#include "game/render/device.h"
#include "platform/window_events.h"

namespace {

// Answers input queries with fixed values: only the key code in held reads as down, a key's
// character is its low 16 bits, the cursor sits at 0, 0, and screen_to_client shifts by 7 and 9,
// so screen point (7, 9) becomes client point (0, 0).
class QuietInput final : public InputSystem {
public:
    bool key_down(int vk) override { return vk == held; }
    bool message_key_down(int vk) override { return vk == held; }
    bool key_toggled(int) override { return false; }
    int32_t key_character(int vk, int32_t) override { return vk & 0xFFFF; }
    bool cursor_position(float& x, float& y) override
    {
        x = y = 0;
        return true;
    }
    void set_cursor_position(float, float) override {}
    void screen_to_client(float& x, float& y) override
    {
        x -= 7;
        y -= 9;
    }
    void capture_mouse(bool) override {}
    bool pointer_over_window() override { return true; }
    // Key code reported as down by key_down and message_key_down; op 3 sets it from the next input
    // byte, or to 0 when the input has run out.
    int held = 0;
};

// The device side: modes and sizes change as the render device would change them.
class QuietWindow final : public WindowSystem {
public:
    void client_size(PlatformWindow*, int32_t& w, int32_t& h) override
    {
        w = rect.right - rect.left;
        h = rect.bottom - rect.top;
    }
    IntRect window_rect(PlatformWindow*) override { return rect; }
    uint32_t window_style(PlatformWindow*) override { return style; }
    // Keeps whatever style and rectangle the code under test asks for, so later window_rect and
    // client_size calls report them back.
    void place_window(PlatformWindow*, uint32_t s, bool, const IntRect& r) override
    {
        style = s;
        rect = r;
    }
    void take_focus(PlatformWindow*) override {}
    void show_cursor(bool) override {}
    void post_quit(int32_t) override {}
    int64_t default_processing(PlatformWindow*, const WindowMessage&) override { return 0; }
    // A zero width or height keeps the current back-buffer size, and fullscreen always forces 1920
    // x 1080, which is why the checks below allow coordinates up to 1919 x 1079. Always reports
    // success.
    bool resize_device(int32_t w, int32_t h, bool fullscreen) override
    {
        if (w == 0)
            w = backbuffer_width;
        if (h == 0)
            h = backbuffer_height;
        if (fullscreen) {
            w = 1920;
            h = 1080;
        }
        display_config.fullscreen = fullscreen;
        backbuffer_width = w;
        backbuffer_height = h;
        return true;
    }
    // A 640 x 360 client area at (10, 10), the same size as the back buffer each run starts with.
    IntRect rect = {10, 10, 650, 370};
    uint32_t style = INITIAL_WINDOWED_STYLE;
};

// Created once and registered again at the start of every run.
QuietInput input;
QuietWindow window;

// Traps instead of returning, so a broken invariant ends the run as a crash the fuzzer records.
void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every run starts from the same state: both systems registered, stored windowed geometry
    // forgotten, a default display config, and a 640 x 360 back buffer that the input code reads
    // through pointers.
    input_set_system(&input);
    set_window_system(&window);
    forget_windowed_geometry();
    display_config = DisplayConfig{};
    backbuffer_width = 640;
    backbuffer_height = 360;
    input_set_view(&backbuffer_width, &backbuffer_height, &display_config.fullscreen);
    input_end_step();

    size_t pos = 0;
    while (pos < size) {
        const uint8_t op = data[pos++];
        // The low three bits choose the operation: 0 ends a step, 1 drains the queue, 2 updates
        // the pointer-in-window state, 3 sets the held key, and 4 to 7 take the following bytes as
        // one SDL event.
        switch (op % 8) {
        case 0:
            input_end_step();
            {
                input_event e;
                check(!next_input_event(e));
            }
            check(last_key == 0 && last_char == 0 && wheel_total == 0);
            break;
        case 1: {
            input_event e;
            int n = 0;
            while (next_input_event(e)) {
                // Each drained event must be unlinked, of a known kind, and inside the largest
                // back buffer; a single drain may yield at most MAX_QUEUED_INPUT_EVENTS events.
                check(e.next == nullptr);
                check(e.kind >= INPUT_KEY_DOWN && e.kind <= INPUT_WHEEL);
                check(e.x >= 0 && e.x <= 1919 && e.y >= 0 && e.y <= 1079);
                n++;
            }
            check(n <= MAX_QUEUED_INPUT_EVENTS);
            break;
        }
        case 2:
            update_mouse_in_window();
            break;
        case 3:
            input.held = pos < size ? data[pos++] : 0;
            break;
        default: {
            SDL_Event event;
            memset(&event, 0, sizeof event);
            // Copies at most one SDL_Event worth of bytes; a shorter tail leaves the rest zeroed
            // by the memset, so 10 remaining bytes fill only the first 10.
            const size_t n = size - pos < sizeof event ? size - pos : sizeof event;
            memcpy(&event, data + pos, n);
            pos += n;
            EventContext context;
            // The op byte also varies the context: window_x is op * 3 (0 to 765), bit 4 turns on
            // double clicks and bit 5 sets num lock, so the same event bytes are tried under
            // several contexts.
            context.window_x = int32_t(op) * 3;
            context.client_width = backbuffer_width;
            context.client_height = backbuffer_height;
            context.double_clicks = (op & 0x10) != 0;
            context.num_lock = (op & 0x20) != 0;
            WindowMessage messages[MAX_MESSAGES_PER_EVENT];
            const int count = translate_event(event, context, messages);
            check(count >= 0 && count <= MAX_MESSAGES_PER_EVENT);
            for (int i = 0; i < count; i++)
                game_window_proc(nullptr, messages[i]);
            break;
        }
        }
        // After every operation, each key's edge value may use only its two lowest bits.
        for (int vk = 0; vk < 256; vk++)
            check((key_edges[vk] & ~3) == 0);
        // Mouse positions are clamped to a back buffer, which is never
        // larger than the largest mode here.
        check(mouse_x >= 0 && mouse_x <= 1919 && mouse_y >= 0 && mouse_y <= 1079);
    }
    // A last end of step, so every run ends with a completed step.
    input_end_step();
    return 0;
}
