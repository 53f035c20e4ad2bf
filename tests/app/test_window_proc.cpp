// The game's window procedure fed with made-up messages: no window, no
// device. A fake window system records what the procedure asks of it, and a
// fake device switches modes the way the render device does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_input.h"
#include "framework/input.h"
#include "game/app/config.h"
#include "game/app/window.h"
#include "game/render/device.h"
#include "game/scene/scene.h"

namespace {

// These are the size the fake device takes in full screen, and so also the rectangle expected for
// a full-screen placement.
constexpr int32_t DISPLAY_WIDTH = 1920, DISPLAY_HEIGHT = 1080;

// Each place_window call is recorded as one of these, in call order.
struct Placement {
    uint32_t style;
    bool topmost;
    IntRect rect;
};

// The constructor registers this fake and resets the globals the window procedure reads: a
// windowed 1280 x 720 back buffer, an active window and a cursor that is not hidden. Each test
// therefore starts from the same state whatever the previous test left. The destructor removes the
// registration.
class FakeWindowSystem : public WindowSystem {
public:
    FakeWindowSystem()
    {
        set_window_system(this);
        // Clears the saved windowed placement, so leaving full screen cannot restore a rectangle
        // or style saved by an earlier test.
        forget_windowed_geometry();
        display_config = DisplayConfig{};
        window_active = true;
        hide_cursor = false;
        backbuffer_width = 1280;
        backbuffer_height = 720;
        // Input receives pointers, not copies. Later changes to the back buffer size or the
        // full-screen flag, such as those made by resize_device or by a test, are seen when
        // positions are clamped.
        input_set_view(&backbuffer_width, &backbuffer_height, &display_config.fullscreen);
    }
    ~FakeWindowSystem() override { set_window_system(nullptr); }

    void client_size(PlatformWindow*, int32_t& width, int32_t& height) override
    {
        // The client size is taken from the window rectangle. The test at 1011 therefore expects a
        // size message to resize the device to 1000 x 700.
        width = rect.right - rect.left;
        height = rect.bottom - rect.top;
    }
    IntRect window_rect(PlatformWindow*) override { return rect; }
    uint32_t window_style(PlatformWindow*) override { return style; }
    void place_window(PlatformWindow*, uint32_t s, bool topmost, const IntRect& r) override
    {
        // The fake both records the call and takes the new style and rectangle as its state, so a
        // later window_rect returns where the procedure last placed the window.
        placements.push_back({s, topmost, r});
        style = s;
        rect = r;
    }
    void take_focus(PlatformWindow*) override { ++focus_requests; }
    void show_cursor(bool visible) override { cursor_visible = visible; }
    void post_quit(int32_t code) override { quit_codes.push_back(code); }
    int64_t default_processing(PlatformWindow*, const WindowMessage& m) override
    {
        defaulted.push_back(m.kind);
        return 0;
    }
    // Like the device: 0 keeps the current size, full screen takes the
    // display's size, and the mode and size are written back.
    bool resize_device(int32_t width, int32_t height, bool fullscreen) override
    {
        // The request is recorded before the zero and full-screen substitutions, so tests see
        // exactly what the procedure asked for.
        resizes.push_back({width, height, fullscreen});
        if (width == 0)
            width = backbuffer_width;
        if (height == 0)
            height = backbuffer_height;
        if (fullscreen) {
            width = DISPLAY_WIDTH;
            height = DISPLAY_HEIGHT;
        }
        display_config.fullscreen = fullscreen;
        backbuffer_width = width;
        backbuffer_height = height;
        return true;
    }

    struct Resize {
        int32_t width, height;
        bool fullscreen;
    };
    // 1480 - 200 = 1280 and 820 - 100 = 720, which matches the back buffer the constructor sets.
    IntRect rect = {200, 100, 1480, 820}; // 1280 x 720 client area
    uint32_t style = INITIAL_WINDOWED_STYLE;
    std::vector<Placement> placements;
    std::vector<Resize> resizes;
    std::vector<int32_t> quit_codes;
    std::vector<WindowMessageKind> defaulted;
    int focus_requests = 0;
    bool cursor_visible = true;
};

// key also carries the button code for button messages, as in msg(button_down, VK_LBUTTON).
WindowMessage msg(WindowMessageKind kind, int32_t key = 0)
{
    WindowMessage m;
    m.kind = kind;
    m.key = key;
    return m;
}

WindowMessage key_msg(WindowMessageKind kind, int32_t key, bool repeat = false)
{
    WindowMessage m = msg(kind, key);
    m.repeat = repeat;
    return m;
}

void send(const WindowMessage& m)
{
    game_window_proc(nullptr, m);
}

void alt_enter()
{
    // Alt-Enter arrives as a system key-down of Return. The procedure treats it as the mode
    // switch, not as a key.
    send(key_msg(WindowMessageKind::system_key_down, VK_RETURN));
}

std::vector<input_event> drain()
{
    std::vector<input_event> events;
    input_event e;
    // Reads until the queue is empty, so each call sees only the events since the previous drain.
    while (next_input_event(e))
        events.push_back(e);
    return events;
}

// ------------------------------------------------------------ keys

TEST(WindowProc, AutoRepeatGivesOnePressedEdgeAndEveryRepeatIsQueued)
{
    FakeInputSystem input;
    FakeWindowSystem window;
    send(key_msg(WindowMessageKind::key_down, 'D'));
    for (int i = 0; i < 10; i++)
        send(key_msg(WindowMessageKind::key_down, 'D', true));
    // All eleven key-downs are queued, but only the first sets the pressed edge. After
    // input_end_step clears the edges, a further repeat does not set it again.
    EXPECT_TRUE(key_pressed('D'));
    const auto events = drain();
    ASSERT_EQ(events.size(), 11u);
    EXPECT_EQ(events[0].modifiers & MOD_REPEAT, 0);
    EXPECT_NE(events[10].modifiers & MOD_REPEAT, 0);
    input_end_step();
    send(key_msg(WindowMessageKind::key_down, 'D', true));
    EXPECT_FALSE(key_pressed('D'));
}

TEST(WindowProc, PressAndReleaseWithinOneStepSetBothBits)
{
    FakeInputSystem input;
    FakeWindowSystem window;
    send(key_msg(WindowMessageKind::key_down, VK_F5));
    send(key_msg(WindowMessageKind::key_up, VK_F5));
    // 3 means both edge bits are set: the press and the release are both visible in the same step.
    EXPECT_EQ(key_edges[VK_F5], 3);
}

TEST(WindowProc, PrintScreenIsSeenOnlyByItsRelease)
{
    FakeInputSystem input;
    FakeWindowSystem window;
    // The system sends no key-down for PrintScreen, only the release.
    send(key_msg(WindowMessageKind::key_up, VK_SNAPSHOT));
    EXPECT_FALSE(key_pressed(VK_SNAPSHOT));
    EXPECT_TRUE(key_released(VK_SNAPSHOT));
    const auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, INPUT_KEY_UP);
}

TEST(WindowProc, SystemKeysOtherThanEnterAndF4AreOrdinaryKeys)
{
    FakeInputSystem input;
    FakeWindowSystem window;
    // Alt being held makes the modifiers of the queued G press include MOD_ALT. A system key other
    // than Return or F4 is neither defaulted nor a mode switch.
    input.held.insert(VK_MENU);
    send(key_msg(WindowMessageKind::system_key_down, 'G'));
    send(key_msg(WindowMessageKind::system_key_down, VK_MENU));
    send(key_msg(WindowMessageKind::system_key_up, 'G'));
    EXPECT_EQ(key_edges['G'], 3);
    EXPECT_TRUE(key_pressed(VK_MENU));
    const auto events = drain();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, INPUT_KEY_DOWN);
    EXPECT_NE(events[0].modifiers & MOD_ALT, 0);
    EXPECT_EQ(events[2].kind, INPUT_KEY_UP);
    EXPECT_TRUE(window.defaulted.empty());
    EXPECT_TRUE(window.resizes.empty());
}

TEST(WindowProc, AltF4GoesToTheDefaultProcessingAndIsNotQueued)
{
    FakeInputSystem input;
    FakeWindowSystem window;
    // The message goes only to default processing, which is left to close the window. No edge or
    // event is made for it.
    send(key_msg(WindowMessageKind::system_key_down, VK_F4));
    ASSERT_EQ(window.defaulted.size(), 1u);
    EXPECT_EQ(window.defaulted[0], WindowMessageKind::system_key_down);
    EXPECT_FALSE(key_pressed(VK_F4));
    EXPECT_TRUE(drain().empty());

    // F4 without Alt is an ordinary key.
    send(key_msg(WindowMessageKind::key_down, VK_F4));
    EXPECT_TRUE(key_pressed(VK_F4));
    EXPECT_EQ(window.defaulted.size(), 1u);
}

TEST(WindowProc, CloseIsLeftToTheDefaultAndDestroyPostsTheQuitMessage)
{
    FakeInputSystem input;
    FakeWindowSystem window;
    send(msg(WindowMessageKind::close));
    ASSERT_EQ(window.defaulted.size(), 1u);
    EXPECT_EQ(window.defaulted[0], WindowMessageKind::close);
    EXPECT_TRUE(window.quit_codes.empty());

    // Destroy clears window_active and posts quit code 0. Close by itself posts nothing.
    send(msg(WindowMessageKind::destroy));
    EXPECT_FALSE(window_active);
    ASSERT_EQ(window.quit_codes.size(), 1u);
    EXPECT_EQ(window.quit_codes[0], 0);
}

// ------------------------------------------------------------ mouse

TEST(WindowProc, WheelCountsWholeNotchesOnly)
{
    struct Case {
        int32_t delta, steps;
    };
    // Steps are the delta divided by 120, truncated toward zero. -359 gives -2 and 32767 gives 273
    // (273 x 120 = 32760); below one notch gives 0. The wheel position is converted from screen to
    // window: 250 - 200 = 50 and 130 - 100 = 30.
    const Case cases[] = {{120, 1}, {-120, -1}, {60, 0}, {-60, 0}, {119, 0},
                          {-119, 0}, {240, 2}, {-359, -2}, {32767, 273}};
    for (const Case& c : cases) {
        FakeInputSystem input;
        FakeWindowSystem window;
        input.window_left = 200;
        input.window_top = 100;
        WindowMessage m = msg(WindowMessageKind::wheel);
        m.wheel_delta = c.delta;
        m.x = 250; // screen position
        m.y = 130;
        send(m);
        const auto events = drain();
        ASSERT_EQ(events.size(), 1u) << c.delta;
        EXPECT_EQ(events[0].kind, INPUT_WHEEL);
        EXPECT_EQ(events[0].wheel, c.steps) << c.delta;
        EXPECT_EQ(wheel_total, c.steps);
        EXPECT_FLOAT_EQ(events[0].x, 50);
        EXPECT_FLOAT_EQ(events[0].y, 30);
    }
}

TEST(WindowProc, CapturedMovesOutsideTheClientAreaAreClampedToTheBackBuffer)
{
    FakeInputSystem input;
    FakeWindowSystem window;
    backbuffer_width = 640;
    backbuffer_height = 360;
    WindowMessage down = msg(WindowMessageKind::button_down, VK_LBUTTON);
    down.x = 10;
    down.y = 10;
    // A button press captures the mouse and asks for focus, so later moves outside the client area
    // still reach the procedure.
    send(down);
    EXPECT_TRUE(mouse_captured);
    EXPECT_EQ(window.focus_requests, 1);

    WindowMessage move = msg(WindowMessageKind::mouse_move);
    move.x = -30;
    move.y = 5000;
    send(move);
    EXPECT_FLOAT_EQ(mouse_x, 0);
    // A captured position is clamped to the back buffer, 0 to 639 by 0 to 359, so -30 becomes 0
    // and 5000 becomes 359.
    EXPECT_FLOAT_EQ(mouse_y, 359);
    // Positions travel as signed 16-bit numbers.
    move.x = 0xFFF0; // -16
    // Only the low 16 bits are read: 0xFFF0 is -16, which clamps to 0, and 0x10064 is 100.
    move.y = 0x10064; // 100
    send(move);
    EXPECT_FLOAT_EQ(mouse_x, 0);
    EXPECT_FLOAT_EQ(mouse_y, 100);

    WindowMessage up = msg(WindowMessageKind::button_up, VK_LBUTTON);
    up.x = 700;
    up.y = 100;
    send(up);
    EXPECT_FALSE(mouse_captured);
    const auto events = drain();
    // The four events are the press, the two moves and the release. Releasing the button ends the
    // capture.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].kind, INPUT_MOUSE_MOVE);
    EXPECT_FLOAT_EQ(events[1].x, 0);
    EXPECT_FLOAT_EQ(events[1].y, 359);
    EXPECT_EQ(events[3].kind, INPUT_BUTTON_UP);
    EXPECT_FLOAT_EQ(events[3].x, 0);
    EXPECT_FLOAT_EQ(events[3].y, 100);
    EXPECT_EQ(key_edges[VK_LBUTTON], 3);
}

TEST(WindowProc, ButtonsMapToTheirCodesAndDoubleClicksCarryTheFlag)
{
    FakeInputSystem input;
    FakeWindowSystem window;
    for (int button : {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON})
        send(msg(WindowMessageKind::button_down, button));
    send(msg(WindowMessageKind::double_click, VK_LBUTTON));
    const auto events = drain();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].key, VK_RBUTTON);
    EXPECT_EQ(events[2].key, VK_MBUTTON);
    EXPECT_EQ(events[3].kind, INPUT_BUTTON_DOWN);
    EXPECT_NE(events[3].modifiers & MOD_DOUBLE_CLICK, 0);
    EXPECT_EQ(events[0].modifiers & MOD_DOUBLE_CLICK, 0);
    // Four downs lead to three focus requests, so the double click is expected not to ask for
    // focus again.
    EXPECT_EQ(window.focus_requests, 3);
}

TEST(WindowProc, CursorIsHiddenOnlyWhenActiveOverTheWindowAndTheSceneAsks)
{
    struct Case {
        bool active, in_client, fullscreen, hide, visible;
    };
    // The cursor is hidden only when the window is active, the scene sets hide_cursor, and the
    // pointer is in the client area or the game is in full screen. set_cursor is always answered
    // with 0 and never defaulted.
    const Case cases[] = {
        {true, true, false, true, false},
        {true, false, true, true, false},  // full screen: anywhere
        {true, false, false, true, true},  // over the border
        {false, true, false, true, true},  // inactive
        {true, true, false, false, true},  // the scene shows it
        {true, true, true, false, true},
    };
    for (const Case& c : cases) {
        FakeInputSystem input;
        FakeWindowSystem window;
        // The fake's cursor state starts opposite to the expected result, so each case shows that
        // show_cursor was actually called.
        window.cursor_visible = !c.visible;
        window_active = c.active;
        display_config.fullscreen = c.fullscreen;
        hide_cursor = c.hide;
        WindowMessage m = msg(WindowMessageKind::set_cursor);
        m.in_client = c.in_client;
        EXPECT_EQ(game_window_proc(nullptr, m), 0);
        EXPECT_EQ(window.cursor_visible, c.visible)
            << c.active << c.in_client << c.fullscreen << c.hide;
        EXPECT_TRUE(window.defaulted.empty());
    }
    hide_cursor = false;
}

// ------------------------------------------------------------ window state

TEST(WindowProc, ActivationNeedsFocusAndANonMinimisedWindow)
{
    FakeInputSystem input;
    FakeWindowSystem window;
    struct Case {
        bool active, minimised, expected;
    };
    for (const Case& c : {Case{true, false, true}, Case{true, true, false},
                          Case{false, false, false}, Case{false, true, false}}) {
        // window_active starts opposite to the expected value, so every case must change it. The
        // window is active only when it is activated and not minimised.
        window_active = !c.expected;
        WindowMessage m = msg(WindowMessageKind::activate);
        m.active = c.active;
        m.minimised = c.minimised;
        send(m);
        EXPECT_EQ(window_active, c.expected);
    }
}

TEST(WindowProc, SizeChangesResizeTheDeviceOnlyForAVisibleWindow)
{
    FakeInputSystem input;
    FakeWindowSystem window;
    window.rect = {0, 0, 1000, 700};
    send(msg(WindowMessageKind::size));
    ASSERT_EQ(window.resizes.size(), 1u);
    EXPECT_EQ(window.resizes[0].width, 1000);
    EXPECT_EQ(window.resizes[0].height, 700);
    EXPECT_FALSE(window.resizes[0].fullscreen);

    WindowMessage minimised = msg(WindowMessageKind::size);
    minimised.minimised = true;
    // Neither a minimised window nor a full-screen one resizes the device, so the count stays at
    // one.
    send(minimised);
    display_config.fullscreen = true;
    send(msg(WindowMessageKind::size));
    EXPECT_EQ(window.resizes.size(), 1u);
}

TEST(WindowProc, AltEnterGoesFullScreenAndBackToTheSavedWindow)
{
    FakeInputSystem input;
    FakeWindowSystem window;
    const IntRect windowed = {200, 100, 1480, 820};
    // The maximised bit is included so the test can check that the saved style, and not just the
    // rectangle, comes back when leaving full screen.
    const uint32_t style = INITIAL_WINDOWED_STYLE | WINDOW_STYLE_MAXIMISED;
    window.style = style;

    alt_enter();
    ASSERT_EQ(window.resizes.size(), 1u);
    // Width and height 0 ask the device to keep its size, and full screen then gives it the
    // display's size. The window becomes a topmost popup covering the display.
    EXPECT_EQ(window.resizes[0].width, 0);
    EXPECT_EQ(window.resizes[0].height, 0);
    EXPECT_TRUE(window.resizes[0].fullscreen);
    EXPECT_TRUE(display_config.fullscreen);
    ASSERT_EQ(window.placements.size(), 1u);
    EXPECT_EQ(window.placements[0].style, WINDOW_STYLE_VISIBLE | WINDOW_STYLE_POPUP);
    EXPECT_TRUE(window.placements[0].topmost);
    const IntRect full = window.placements[0].rect;
    EXPECT_EQ(full.left, 0);
    EXPECT_EQ(full.top, 0);
    EXPECT_EQ(full.right, DISPLAY_WIDTH);
    EXPECT_EQ(full.bottom, DISPLAY_HEIGHT);

    // The size message of the now full-screen window does not resize.
    send(msg(WindowMessageKind::size));
    EXPECT_EQ(window.resizes.size(), 1u);

    alt_enter();
    ASSERT_EQ(window.resizes.size(), 2u);
    // Leaving full screen asks for the saved windowed client size, 1280 x 720, and restores the
    // saved rectangle and maximised style.
    EXPECT_EQ(window.resizes[1].width, 1280);
    EXPECT_EQ(window.resizes[1].height, 720);
    EXPECT_FALSE(window.resizes[1].fullscreen);
    EXPECT_FALSE(display_config.fullscreen);
    ASSERT_EQ(window.placements.size(), 2u);
    EXPECT_EQ(window.placements[1].style, style);
    EXPECT_FALSE(window.placements[1].topmost);
    const IntRect back = window.placements[1].rect;
    EXPECT_EQ(back.left, windowed.left);
    EXPECT_EQ(back.top, windowed.top);
    EXPECT_EQ(back.right, windowed.right);
    EXPECT_EQ(back.bottom, windowed.bottom);
    EXPECT_EQ(backbuffer_width, 1280);
    EXPECT_EQ(backbuffer_height, 720);
    // Alt-Enter is a switch, not a key of the scene.
    EXPECT_TRUE(drain().empty());
}

// With no saved windowed placement, leaving full screen gives a window of half the display, 960 x
// 540, at the top left, with the initial windowed style.
TEST(WindowProc, AFullScreenStartReturnsToHalfTheBackBufferAtTheTopLeft)
{
    FakeInputSystem input;
    FakeWindowSystem window;
    display_config.fullscreen = true;
    backbuffer_width = DISPLAY_WIDTH;
    backbuffer_height = DISPLAY_HEIGHT;
    window.style = WINDOW_STYLE_VISIBLE | WINDOW_STYLE_POPUP;
    window.rect = {0, 0, DISPLAY_WIDTH, DISPLAY_HEIGHT};

    alt_enter();
    ASSERT_EQ(window.resizes.size(), 1u);
    EXPECT_EQ(window.resizes[0].width, DISPLAY_WIDTH / 2);
    EXPECT_EQ(window.resizes[0].height, DISPLAY_HEIGHT / 2);
    EXPECT_FALSE(window.resizes[0].fullscreen);
    ASSERT_EQ(window.placements.size(), 1u);
    EXPECT_EQ(window.placements[0].style, INITIAL_WINDOWED_STYLE);
    EXPECT_EQ(INITIAL_WINDOWED_STYLE, 0x14CF0000u);
    EXPECT_FALSE(window.placements[0].topmost);
    const IntRect r = window.placements[0].rect;
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, DISPLAY_WIDTH / 2);
    EXPECT_EQ(r.bottom, DISPLAY_HEIGHT / 2);

    // The window is moved, then full screen again, then back where it was.
    window.rect = {300, 200, 1260, 740};
    alt_enter();
    EXPECT_TRUE(display_config.fullscreen);
    alt_enter();
    ASSERT_EQ(window.resizes.size(), 3u);
    EXPECT_EQ(window.resizes[2].width, 960);
    EXPECT_EQ(window.resizes[2].height, 540);
    EXPECT_EQ(window.placements.back().rect.left, 300);
    EXPECT_EQ(window.placements.back().rect.top, 200);
    EXPECT_EQ(window.placements.back().rect.right, 1260);
}

TEST(WindowProc, HoldingAltEnterDoesNotFlipTheModeRepeatedly)
{
    FakeInputSystem input;
    FakeWindowSystem window;
    alt_enter();
    // The repeats carry the repeat flag and are ignored, so holding the keys switches the mode
    // only once.
    for (int i = 0; i < 5; i++)
        send(key_msg(WindowMessageKind::system_key_down, VK_RETURN, true));
    EXPECT_EQ(window.resizes.size(), 1u);
    EXPECT_TRUE(display_config.fullscreen);
}

TEST(WindowProc, PaintAndCreateAreHandledOtherMessagesGoToTheDefault)
{
    FakeInputSystem input;
    FakeWindowSystem window;
    // Create and paint are answered with 0 by the procedure itself, and only close reaches default
    // processing.
    EXPECT_EQ(game_window_proc(nullptr, msg(WindowMessageKind::create)), 0);
    EXPECT_EQ(game_window_proc(nullptr, msg(WindowMessageKind::paint)), 0);
    EXPECT_TRUE(window.defaulted.empty());
    send(msg(WindowMessageKind::close));
    EXPECT_EQ(window.defaulted.size(), 1u);
}

} // namespace
