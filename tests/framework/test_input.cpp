// The per-step input state and the event queue, fed directly as a window
// procedure feeds them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fake_input.h"
#include "framework/input.h"

namespace {

// Pops events oldest first until next_input_event reports the queue empty.
std::vector<input_event> drain()
{
    std::vector<input_event> events;
    input_event e;
    while (next_input_event(e))
        events.push_back(e);
    return events;
}

// Queues a key press as a window procedure would, marking auto-repeat with MOD_REPEAT; the
// position is left at 0.
void key_down(int vk, bool repeat = false)
{
    input_queue_event(INPUT_KEY_DOWN, vk, 0, repeat ? MOD_REPEAT : 0, 0, 0);
}

void key_up(int vk)
{
    input_queue_event(INPUT_KEY_UP, vk, 0, 0, 0, 0);
}

TEST(InputQueue, HeldKeyGivesOnePressedEdgeButQueuesEveryRepeat)
{
    FakeInputSystem system;
    // Only the first, non-repeat press sets the pressed edge; the 30 repeats only add events.
    key_down('W');
    for (int i = 0; i < 30; i++)
        key_down('W', true);
    EXPECT_TRUE(key_pressed('W'));
    EXPECT_FALSE(key_released('W'));

    const auto events = drain();
    // 1 press plus 30 repeats gives 31 events.
    ASSERT_EQ(events.size(), 31u);
    EXPECT_EQ(events[0].modifiers & MOD_REPEAT, 0);
    for (size_t i = 1; i < events.size(); i++) {
        EXPECT_EQ(events[i].kind, INPUT_KEY_DOWN);
        EXPECT_EQ(events[i].key, 'W');
        EXPECT_NE(events[i].modifiers & MOD_REPEAT, 0);
    }

    // In the next step the key is still held but not pressed again.
    input_end_step();
    key_down('W', true);
    EXPECT_FALSE(key_pressed('W'));
}

TEST(InputQueue, PressAndReleaseInOneStepSetBothEdgesUntilTheStepEnds)
{
    FakeInputSystem system;
    // Both edges are kept together in key_edges until input_end_step clears them.
    key_down(VK_F1);
    key_up(VK_F1);
    EXPECT_TRUE(key_pressed(VK_F1));
    EXPECT_TRUE(key_released(VK_F1));
    EXPECT_FALSE(key_pressed(VK_F5));

    input_end_step();
    EXPECT_FALSE(key_pressed(VK_F1));
    EXPECT_FALSE(key_released(VK_F1));
}

TEST(InputQueue, KeysOutsideTheEdgeTableAreQueuedButLeaveItUntouched)
{
    FakeInputSystem system;
    // 256 is one past the 256-entry edge table, and the others lie far outside it or below zero.
    // Each key queues three events, so 5 keys give 15.
    for (int key : {256, 300, 0x10000, -1, std::numeric_limits<int32_t>::min()}) {
        key_down(key);
        key_up(key);
        input_queue_event(INPUT_BUTTON_DOWN, key, 0, 0, 1, 1);
    }
    // key_edges has entries 0 to 255, and none of the out-of-range keys may have written into it.
    for (int vk = 0; vk < 256; vk++)
        ASSERT_EQ(key_edges[vk], 0) << vk;
    EXPECT_FALSE(key_pressed(256));
    EXPECT_FALSE(key_released(-1));
    EXPECT_EQ(drain().size(), 15u);
}

TEST(InputQueue, EndOfStepFreesTheQueueAndClearsTheStepValues)
{
    FakeInputSystem system;
    key_down('A');
    // The wheel step adds to wheel_total, and the button press sets last_key as a key press does.
    input_queue_event(INPUT_WHEEL, 2, 0, 0, 0, 0);
    input_queue_event(INPUT_BUTTON_DOWN, VK_LBUTTON, 0, 0, 5, 5);
    EXPECT_EQ(last_key, VK_LBUTTON);
    EXPECT_EQ(wheel_total, 2);

    // Ending the step discards unread events and resets last_key, last_char and wheel_total.
    input_end_step();
    input_event e;
    EXPECT_FALSE(next_input_event(e));
    EXPECT_EQ(last_key, 0);
    EXPECT_EQ(last_char, 0);
    EXPECT_EQ(wheel_total, 0);
    EXPECT_FALSE(key_pressed('A'));
    EXPECT_FALSE(key_pressed(VK_LBUTTON));

    // The queue works as before after it was emptied.
    key_down('B');
    ASSERT_TRUE(next_input_event(e));
    EXPECT_EQ(e.key, 'B');
    // A lone event in the queue has no next link.
    EXPECT_EQ(e.next, nullptr);
    EXPECT_FALSE(next_input_event(e));
}

TEST(InputQueue, EventsComeOutOldestFirstWithTheirFields)
{
    FakeInputSystem system;
    // The client area starts at screen (100, 50), so screen_to_client subtracts those offsets.
    system.window_left = 100;
    system.window_top = 50;
    input_queue_event(INPUT_MOUSE_MOVE, 0, 0, 0, 10, 20);
    key_down('Q');
    input_queue_event(INPUT_WHEEL, -3, 0, 0, 130, 90); // screen position
    key_up('Q');

    const auto e = drain();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].kind, INPUT_MOUSE_MOVE);
    EXPECT_FLOAT_EQ(e[0].x, 10);
    EXPECT_FLOAT_EQ(e[0].y, 20);

    // Key events carry the character and the last mouse position.
    EXPECT_EQ(e[1].kind, INPUT_KEY_DOWN);
    EXPECT_EQ(e[1].key, 'Q');
    EXPECT_EQ(e[1].character, 'q');
    EXPECT_EQ(e[1].wheel, 0);
    EXPECT_FLOAT_EQ(e[1].x, 10);
    EXPECT_FLOAT_EQ(e[1].y, 20);

    // The wheel has no key; its screen position became a client position.
    EXPECT_EQ(e[2].kind, INPUT_WHEEL);
    EXPECT_EQ(e[2].key, 0);
    EXPECT_EQ(e[2].wheel, -3);
    EXPECT_EQ(e[2].character, 0);
    // 130 - 100 = 30 and 90 - 50 = 40.
    EXPECT_FLOAT_EQ(e[2].x, 30);
    EXPECT_FLOAT_EQ(e[2].y, 40);

    EXPECT_EQ(e[3].kind, INPUT_KEY_UP);
    // The release carries the character from key_character as well, here 'q' for 'Q'.
    EXPECT_EQ(e[3].character, 'q');
    // last_key and last_char come from the last key event, the release of Q.
    EXPECT_EQ(last_key, 'Q');
    EXPECT_EQ(last_char, 'q');
    EXPECT_EQ(wheel_total, -3);
}

TEST(InputQueue, ModifierBitsComeFromTheStateWhenQueued)
{
    struct Case {
        std::vector<int> held, toggled;
        int32_t given;
        int32_t expected;
    };
    const Case cases[] = {
        {{}, {}, 0, 0},
        {{VK_SHIFT}, {}, 0, MOD_SHIFT},
        {{VK_CONTROL, VK_MENU}, {}, 0, MOD_CTRL | MOD_ALT},
        {{}, {VK_CAPITAL}, 0, MOD_CAPS_LOCK},
        {{}, {VK_SCROLL, VK_NUMLOCK}, 0, MOD_SCROLL_LOCK | MOD_NUM_LOCK},
        {{VK_LBUTTON, VK_RBUTTON, VK_MBUTTON}, {}, 0,
         MOD_LEFT_BUTTON | MOD_RIGHT_BUTTON | MOD_MIDDLE_BUTTON},
        {{VK_SHIFT}, {VK_NUMLOCK}, MOD_REPEAT, MOD_SHIFT | MOD_NUM_LOCK | MOD_REPEAT},
        // A lock key that is merely held is not "on"; a held side button has no bit.
        {{VK_CAPITAL, VK_XBUTTON1}, {}, 0, 0},
    };
    // A fresh FakeInputSystem per case, so its held and toggled sets start empty.
    for (const Case& c : cases) {
        FakeInputSystem system;
        system.held.insert(c.held.begin(), c.held.end());
        system.toggled.insert(c.toggled.begin(), c.toggled.end());
        // The given bits are combined with what the system reports. Lock keys count only when
        // toggled; Shift, Ctrl, Alt and the three main buttons count when held.
        input_queue_event(INPUT_KEY_DOWN, 'X', 0, c.given, 0, 0);
        input_event e;
        ASSERT_TRUE(next_input_event(e));
        EXPECT_EQ(e.modifiers, c.expected);
    }
}

TEST(InputQueue, CapturedPositionsOutsideTheBackBufferAreClamped)
{
    FakeInputSystem system;
    int32_t width = 640, height = 360;
    // Only width and height are given. While the mouse is captured, positions are clamped to
    // 0..width-1 and 0..height-1.
    input_set_view(&width, &height, nullptr);
    // A button press captures the mouse.
    input_queue_event(INPUT_BUTTON_DOWN, VK_LBUTTON, 0, 0, 100, 100);
    EXPECT_TRUE(mouse_captured);
    EXPECT_TRUE(system.captured);

    struct Case {
        float x, y, cx, cy;
    };
    // For example, 700 becomes 639 (640 - 1), -50 becomes 0, and a NaN coordinate becomes 0.
    const Case cases[] = {
        {-50, -7, 0, 0},
        {700, 400, 639, 359},
        {639, 359, 639, 359},
        {640, 0, 639, 0},
        {-32768, 32767, 0, 359},
        {320.5f, 10, 320.5f, 10},
        {std::nanf(""), 5, 0, 5},
    };
    for (const Case& c : cases) {
        input_queue_event(INPUT_MOUSE_MOVE, 0, 0, 0, c.x, c.y);
        EXPECT_FLOAT_EQ(mouse_x, c.cx) << c.x;
        EXPECT_FLOAT_EQ(mouse_y, c.cy) << c.y;
        EXPECT_EQ(mouse_position().x, mouse_x);
        EXPECT_EQ(mouse_position().y, mouse_y);
    }
    const auto events = drain();
    // One button event plus one move per case. events[2] is the second case, so queued events
    // carry the clamped position too.
    ASSERT_EQ(events.size(), 1u + std::size(cases));
    EXPECT_FLOAT_EQ(events[2].x, 639);
    EXPECT_FLOAT_EQ(events[2].y, 359);

    // A back buffer that does not exist yet clamps everything to 0.
    width = height = 0;
    // With width and height 0, positions are clamped to 0, never to -1.
    input_queue_event(INPUT_MOUSE_MOVE, 0, 0, 0, 12, 34);
    EXPECT_FLOAT_EQ(mouse_x, 0);
    EXPECT_FLOAT_EQ(mouse_y, 0);
}

TEST(InputQueue, ButtonUpReleasesTheCaptureAndPutsTheCursorBack)
{
    FakeInputSystem system;
    int32_t width = 800, height = 600;
    input_set_view(&width, &height, nullptr);
    input_queue_event(INPUT_MOUSE_MOVE, 0, 0, 0, 200, 150);
    input_queue_event(INPUT_BUTTON_DOWN, VK_RBUTTON, 0, 0, 200, 150);
    EXPECT_TRUE(key_pressed(VK_RBUTTON));
    EXPECT_EQ(last_key, VK_RBUTTON);
    EXPECT_EQ(last_char, 0);
    // While captured, the move to (900, -20) is clamped to (799, 0).
    input_queue_event(INPUT_MOUSE_MOVE, 0, 0, 0, 900, -20);
    // Releasing the button ends the capture and moves the system cursor once, to the clamped
    // position.
    input_queue_event(INPUT_BUTTON_UP, VK_RBUTTON, 0, 0, 900, -20);

    EXPECT_TRUE(key_released(VK_RBUTTON));
    EXPECT_FALSE(mouse_captured);
    EXPECT_FALSE(system.captured);
    EXPECT_EQ(system.cursor_moves, 1);
    EXPECT_FLOAT_EQ(system.cursor_x, 799);
    EXPECT_FLOAT_EQ(system.cursor_y, 0);
    const auto events = drain();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3].kind, INPUT_BUTTON_UP);
    EXPECT_EQ(events[3].key, VK_RBUTTON);
    EXPECT_FLOAT_EQ(events[3].x, 799);
    EXPECT_FLOAT_EQ(events[3].y, 0);
}

TEST(InputQueue, WheelStepsAddUpAndSaturate)
{
    FakeInputSystem system;
    // A zero step still queues an event, which is why five events come out later.
    input_queue_event(INPUT_WHEEL, 0, 0, 0, 0, 0);
    input_queue_event(INPUT_WHEEL, 3, 0, 0, 0, 0);
    input_queue_event(INPUT_WHEEL, -1, 0, 0, 0, 0);
    EXPECT_EQ(wheel_total, 2);
    // 2 plus INT32_MAX saturates at INT32_MAX instead of wrapping, and the next 5 leave it there.
    input_queue_event(INPUT_WHEEL, std::numeric_limits<int32_t>::max(), 0, 0, 0, 0);
    input_queue_event(INPUT_WHEEL, 5, 0, 0, 0, 0);
    EXPECT_EQ(wheel_total, std::numeric_limits<int32_t>::max());
    const auto events = drain();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].wheel, 0);
}

TEST(InputQueue, AFloodOfEventsIsCappedButStillTracked)
{
    FakeInputSystem system;
    // The queue holds no more than MAX_QUEUED_INPUT_EVENTS, so the last 100 moves find no room.
    for (int i = 0; i < MAX_QUEUED_INPUT_EVENTS + 100; i++)
        input_queue_event(INPUT_MOUSE_MOVE, 0, 0, 0, float(i % 1000), 1);
    // With the queue full, the press still sets the pressed edge and last_key, though no event is
    // kept for it.
    key_down('Z');
    EXPECT_TRUE(key_pressed('Z'));
    EXPECT_EQ(last_key, 'Z');
    EXPECT_EQ(drain().size(), size_t(MAX_QUEUED_INPUT_EVENTS));
    // Draining makes room again.
    key_down('Y');
    EXPECT_EQ(drain().size(), 1u);
}

TEST(InputState, PointerInWindowWhenCapturedFullScreenOrOverTheWindow)
{
    FakeInputSystem system;
    bool fullscreen = false;
    int32_t width = 100, height = 100;
    input_set_view(&width, &height, &fullscreen);

    // With no capture, no full screen and pointer_over false, the pointer counts as outside.
    update_mouse_in_window();
    EXPECT_FALSE(pointer_in_window());
    system.pointer_over = true;
    update_mouse_in_window();
    EXPECT_TRUE(pointer_in_window());

    system.pointer_over = false;
    fullscreen = true;
    update_mouse_in_window();
    EXPECT_TRUE(pointer_in_window());

    fullscreen = false;
    // The press captures the mouse, which counts as inside even though pointer_over is false.
    input_queue_event(INPUT_BUTTON_DOWN, VK_LBUTTON, 0, 0, 1, 1);
    update_mouse_in_window();
    EXPECT_TRUE(pointer_in_window());
    // Releasing the button drops the capture, so the pointer counts as outside again.
    input_queue_event(INPUT_BUTTON_UP, VK_LBUTTON, 0, 0, 1, 1);
    update_mouse_in_window();
    EXPECT_FALSE(pointer_in_window());
}

TEST(InputState, InitReadsThePointerAndClearsTheEdgesHeldKeysAskTheSystem)
{
    FakeInputSystem system;
    key_down('K');
    system.cursor_x = 42;
    system.cursor_y = 24;
    // input_init clears edges that are already set and takes the pointer position from the system
    // cursor.
    input_init(nullptr);
    EXPECT_FALSE(key_pressed('K'));
    EXPECT_FLOAT_EQ(mouse_position().x, 42);
    EXPECT_FLOAT_EQ(mouse_position().y, 24);

    // key_held reads the system's current state, so inserting into held changes it with no event
    // queued.
    EXPECT_FALSE(key_held(VK_SHIFT));
    system.held.insert(VK_SHIFT);
    EXPECT_TRUE(key_held(VK_SHIFT));
}

} // namespace
