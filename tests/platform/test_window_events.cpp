// SDL events to window messages, with made-up events and no video driver.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "platform/keycodes.h"
#include "platform/window_events.h"

namespace {

// memset zeroes every field the test does not set, such as the window id and key symbol. The
// pressed or released state follows the event type.
SDL_Event key_event(Uint32 type, SDL_Scancode sc, Uint16 mod = KMOD_NONE, Uint8 repeat = 0)
{
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = type;
    e.key.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = mod;
    return e;
}

// One SDL event can give several messages (mouse motion gives two), so the output array holds
// MAX_MESSAGES_PER_EVENT of them and count tells how many were filled.
struct Translated {
    int count;
    WindowMessage m[MAX_MESSAGES_PER_EVENT];
};

// The default context is value-initialised: no client size, no focus and no double clicks.
Translated translate(const SDL_Event& e, const EventContext& context = EventContext{})
{
    Translated t;
    t.count = translate_event(e, context, t.m);
    return t;
}

TEST(KeyTable, ScanCodesMapToKeyCodes)
{
    struct Case {
        SDL_Scancode sc;
        int vk;
    };
    // The second argument true means Num Lock is on. Left and right Shift share one code, keypad
    // Enter matches Return, and scan codes with no entry give 0.
    const Case cases[] = {
        {SDL_SCANCODE_A, 'A'},          {SDL_SCANCODE_Z, 'Z'},
        {SDL_SCANCODE_1, '1'},          {SDL_SCANCODE_9, '9'},
        {SDL_SCANCODE_0, '0'},          {SDL_SCANCODE_F1, VK_F1},
        {SDL_SCANCODE_F12, 0x7B},       {SDL_SCANCODE_F24, 0x87},
        {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT},
        {SDL_SCANCODE_LSHIFT, VK_SHIFT}, {SDL_SCANCODE_RSHIFT, VK_SHIFT},
        {SDL_SCANCODE_LCTRL, VK_CONTROL}, {SDL_SCANCODE_RALT, VK_MENU},
        {SDL_SCANCODE_RETURN, VK_RETURN}, {SDL_SCANCODE_KP_ENTER, VK_RETURN},
        {SDL_SCANCODE_UP, VK_UP},       {SDL_SCANCODE_PAGEDOWN, VK_NEXT},
        {SDL_SCANCODE_HOME, VK_HOME},   {SDL_SCANCODE_END, VK_END},
        {SDL_SCANCODE_SPACE, VK_SPACE}, {SDL_SCANCODE_ESCAPE, VK_ESCAPE},
        {SDL_SCANCODE_KP_7, 0x67},      {SDL_SCANCODE_KP_0, VK_NUMPAD0},
        {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL}, {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL},
        {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK}, {SDL_SCANCODE_GRAVE, VK_OEM_3},
        {SDL_SCANCODE_UNKNOWN, 0},      {SDL_SCANCODE_AUDIOPLAY, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(key_code_of(c.sc, true), c.vk) << SDL_GetScancodeName(c.sc);

    // With Num Lock off the keypad navigates; other keys do not change.
    EXPECT_EQ(key_code_of(SDL_SCANCODE_KP_8, false), VK_UP);
    // With Num Lock off the keypad keys give navigation codes. Keypad 1 becomes End, and the
    // keypad period becomes Delete instead of the decimal key.
    EXPECT_EQ(key_code_of(SDL_SCANCODE_KP_1, false), VK_END);
    EXPECT_EQ(key_code_of(SDL_SCANCODE_KP_PERIOD, false), VK_DELETE);
    EXPECT_EQ(key_code_of(SDL_SCANCODE_KP_PERIOD, true), VK_DECIMAL);
    EXPECT_EQ(key_code_of(SDL_SCANCODE_W, false), 'W');

    // Out-of-range scan codes are nobody's key.
    EXPECT_EQ(key_code_of(-1, true), 0);
    // SDL_NUM_SCANCODES is one past the last valid scan code, so it is the first out-of-range
    // value.
    EXPECT_EQ(key_code_of(SDL_NUM_SCANCODES, true), 0);
    EXPECT_EQ(key_code_of(100000, false), 0);
    // A damaged key event gives no message rather than a wild table read.
    SDL_Event damaged = key_event(SDL_KEYDOWN, SDL_SCANCODE_A);
    // memcpy writes the raw bit pattern into the enum field, giving a scan code far beyond the
    // table that translate_event has to refuse with 0 messages.
    const int32_t wild = 0x7FFFFFFF;
    memcpy(&damaged.key.keysym.scancode, &wild, sizeof wild);
    WindowMessage out[MAX_MESSAGES_PER_EVENT];
    EXPECT_EQ(translate_event(damaged, EventContext{}, out), 0);
}

TEST(WindowEvents, KeysUnderAltAreSystemKeysButNotUnderAltGr)
{
    struct Case {
        Uint32 type;
        SDL_Scancode sc;
        Uint16 mod;
        WindowMessageKind kind;
    };
    // Left or right Alt turns keys into system keys, and F10 is a system key on its own. Ctrl with
    // right Alt, the AltGr combination, stays an ordinary key. Releasing Alt is still a system
    // key-up even though its modifier is already cleared.
    const Case cases[] = {
        {SDL_KEYDOWN, SDL_SCANCODE_W, KMOD_NONE, WindowMessageKind::key_down},
        {SDL_KEYUP, SDL_SCANCODE_W, KMOD_NONE, WindowMessageKind::key_up},
        {SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LALT, WindowMessageKind::system_key_down},
        {SDL_KEYDOWN, SDL_SCANCODE_F4, KMOD_RALT, WindowMessageKind::system_key_down},
        {SDL_KEYUP, SDL_SCANCODE_F4, KMOD_LALT, WindowMessageKind::system_key_up},
        {SDL_KEYDOWN, SDL_SCANCODE_LALT, KMOD_LALT, WindowMessageKind::system_key_down},
        // Releasing Alt itself: the modifier is already gone.
        {SDL_KEYUP, SDL_SCANCODE_LALT, KMOD_NONE, WindowMessageKind::system_key_up},
        {SDL_KEYDOWN, SDL_SCANCODE_F10, KMOD_NONE, WindowMessageKind::system_key_down},
        {SDL_KEYDOWN, SDL_SCANCODE_Q, KMOD_LCTRL | KMOD_RALT, WindowMessageKind::key_down},
        {SDL_KEYDOWN, SDL_SCANCODE_Q, KMOD_SHIFT | KMOD_CAPS, WindowMessageKind::key_down},
    };
    for (const Case& c : cases) {
        const Translated t = translate(key_event(c.type, c.sc, c.mod));
        ASSERT_EQ(t.count, 1) << SDL_GetScancodeName(c.sc);
        EXPECT_EQ(t.m[0].kind, c.kind) << SDL_GetScancodeName(c.sc) << " mod " << c.mod;
        // The message carries the SDL scan code number unchanged next to the translated key.
        EXPECT_EQ(t.m[0].scan_code, int(c.sc));
    }
    // A key without a code gives no message.
    EXPECT_EQ(translate(key_event(SDL_KEYDOWN, SDL_SCANCODE_AUDIOPLAY)).count, 0);
}

TEST(WindowEvents, AutoRepeatIsMarkedOnKeyDownOnly)
{
    // The SDL repeat count becomes the repeat flag only on key-down. A key-up with repeat set
    // still reports false.
    const Translated first = translate(key_event(SDL_KEYDOWN, SDL_SCANCODE_W));
    const Translated again = translate(key_event(SDL_KEYDOWN, SDL_SCANCODE_W, KMOD_NONE, 1));
    EXPECT_FALSE(first.m[0].repeat);
    EXPECT_TRUE(again.m[0].repeat);
    EXPECT_EQ(again.m[0].key, 'W');
    EXPECT_FALSE(translate(key_event(SDL_KEYUP, SDL_SCANCODE_W, KMOD_NONE, 1)).m[0].repeat);
}

TEST(WindowEvents, MouseMovesChooseTheCursorFirst)
{
    // in_client is judged against this client size. For example, x = 639 lies inside a width of
    // 640, while -5 and y = 400 fall outside 640 x 360.
    EventContext context;
    context.client_width = 640;
    context.client_height = 360;
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 639;
    e.motion.y = 10;
    Translated t = translate(e, context);
    ASSERT_EQ(t.count, 2);
    EXPECT_EQ(t.m[0].kind, WindowMessageKind::set_cursor);
    EXPECT_TRUE(t.m[0].in_client);
    EXPECT_EQ(t.m[1].kind, WindowMessageKind::mouse_move);
    EXPECT_EQ(t.m[1].x, 639);
    EXPECT_EQ(t.m[1].y, 10);

    // Outside the client area (the mouse is captured): positions stay signed.
    e.motion.x = -5;
    e.motion.y = 400;
    t = translate(e, context);
    EXPECT_FALSE(t.m[0].in_client);
    EXPECT_EQ(t.m[1].x, -5);
    EXPECT_EQ(t.m[1].y, 400);
    // They travel as 16-bit numbers.
    e.motion.x = 70000;
    // Positions are cut to their low 16 bits as a signed number. 70000 - 65536 = 4464.
    t = translate(e, context);
    EXPECT_EQ(t.m[1].x, int16_t(70000 & 0xFFFF));
}

TEST(WindowEvents, ButtonsAndDoubleClicksFollowTheWindowClass)
{
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.x = 3;
    e.button.y = 4;
    struct Case {
        Uint8 button, clicks;
        bool double_clicks;
        WindowMessageKind kind;
        int key;
    };
    // With double clicks enabled, even click counts give double_click and odd counts give
    // button_down: 1 and 3 are presses, 2 and 4 are double clicks.
    const Case cases[] = {
        {SDL_BUTTON_LEFT, 1, true, WindowMessageKind::button_down, VK_LBUTTON},
        {SDL_BUTTON_RIGHT, 1, true, WindowMessageKind::button_down, VK_RBUTTON},
        {SDL_BUTTON_MIDDLE, 1, false, WindowMessageKind::button_down, VK_MBUTTON},
        {SDL_BUTTON_LEFT, 2, true, WindowMessageKind::double_click, VK_LBUTTON},
        {SDL_BUTTON_LEFT, 3, true, WindowMessageKind::button_down, VK_LBUTTON},
        {SDL_BUTTON_LEFT, 4, true, WindowMessageKind::double_click, VK_LBUTTON},
        // A class without double clicks sees a second plain press.
        {SDL_BUTTON_LEFT, 2, false, WindowMessageKind::button_down, VK_LBUTTON},
    };
    for (const Case& c : cases) {
        EventContext context;
        context.double_clicks = c.double_clicks;
        e.button.button = c.button;
        e.button.clicks = c.clicks;
        const Translated t = translate(e, context);
        ASSERT_EQ(t.count, 1);
        EXPECT_EQ(t.m[0].kind, c.kind) << int(c.button) << " x" << int(c.clicks);
        EXPECT_EQ(t.m[0].key, c.key);
        EXPECT_EQ(t.m[0].x, 3);
    }
    e.type = SDL_MOUSEBUTTONUP;
    e.button.button = SDL_BUTTON_RIGHT;
    EXPECT_EQ(translate(e).m[0].kind, WindowMessageKind::button_up);
    // Side buttons and touch-emulated clicks are not mouse messages here.
    e.button.button = SDL_BUTTON_X1;
    // Side buttons and presses whose mouse id is SDL_TOUCH_MOUSEID give 0 messages.
    EXPECT_EQ(translate(e).count, 0);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.which = SDL_TOUCH_MOUSEID;
    EXPECT_EQ(translate(e).count, 0);
}

TEST(WindowEvents, WheelDeltasAre120PerNotchAtScreenPositions)
{
    // Wheel positions are the window origin plus the event position. 100 + 10 = 110 and 50 + 20 =
    // 70.
    EventContext context;
    context.window_x = 100;
    context.window_y = 50;
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_MOUSEWHEEL;
    e.wheel.mouseX = 10;
    e.wheel.mouseY = 20;
    struct Case {
        float precise;
        Sint32 y;
        Uint32 direction;
        int32_t delta;
    };
    // The delta is preciseY times 120. When preciseY is 0 it falls back to the whole y notches (3
    // gives 360). A flipped direction negates the result, and the total is clamped to
    // -32768..32767.
    const Case cases[] = {
        {1.0f, 1, SDL_MOUSEWHEEL_NORMAL, 120},
        {-2.0f, -2, SDL_MOUSEWHEEL_NORMAL, -240},
        {0.5f, 0, SDL_MOUSEWHEEL_NORMAL, 60},     // half a notch
        {1.0f, 1, SDL_MOUSEWHEEL_FLIPPED, -120},  // natural scrolling
        {0.0f, 3, SDL_MOUSEWHEEL_NORMAL, 360},    // a driver without precise values
        {1e9f, 1, SDL_MOUSEWHEEL_NORMAL, 32767},
        {-1e9f, -1, SDL_MOUSEWHEEL_NORMAL, -32768},
    };
    for (const Case& c : cases) {
        e.wheel.preciseY = c.precise;
        e.wheel.y = c.y;
        e.wheel.direction = c.direction;
        const Translated t = translate(e, context);
        ASSERT_EQ(t.count, 1) << c.precise;
        EXPECT_EQ(t.m[0].kind, WindowMessageKind::wheel);
        EXPECT_EQ(t.m[0].wheel_delta, c.delta) << c.precise;
        EXPECT_EQ(t.m[0].x, 110);
        EXPECT_EQ(t.m[0].y, 70);
    }
    // Horizontal scrolling alone and nonsense values give no message.
    e.wheel.preciseY = 0.0f;
    // With no vertical movement, only x = 1, no message is produced, and a NaN precise value is
    // refused as well.
    e.wheel.y = 0;
    e.wheel.x = 1;
    EXPECT_EQ(translate(e, context).count, 0);
    e.wheel.preciseY = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(translate(e, context).count, 0);
}

TEST(WindowEvents, WindowChangesBecomeSizeActivateAndCloseMessages)
{
    EventContext context;
    context.client_width = 800;
    context.client_height = 600;
    context.focused = true;
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_WINDOWEVENT;

    e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    e.window.data1 = 1024;
    e.window.data2 = 768;
    Translated t = translate(e, context);
    ASSERT_EQ(t.count, 1);
    EXPECT_EQ(t.m[0].kind, WindowMessageKind::size);
    EXPECT_EQ(t.m[0].width, 1024);
    EXPECT_FALSE(t.m[0].minimised);

    // Minimising gives a size message marked minimised, followed by an activate message that is
    // also marked minimised.
    e.window.event = SDL_WINDOWEVENT_MINIMIZED;
    t = translate(e, context);
    ASSERT_EQ(t.count, 2);
    EXPECT_EQ(t.m[0].kind, WindowMessageKind::size);
    EXPECT_TRUE(t.m[0].minimised);
    EXPECT_EQ(t.m[1].kind, WindowMessageKind::activate);
    EXPECT_TRUE(t.m[1].minimised);

    // On restore the size comes from the context's client size (800), not from the event data. The
    // activate message takes its active flag from the context's focus.
    e.window.event = SDL_WINDOWEVENT_RESTORED;
    t = translate(e, context);
    ASSERT_EQ(t.count, 2);
    EXPECT_EQ(t.m[0].width, 800);
    EXPECT_FALSE(t.m[0].minimised);
    EXPECT_TRUE(t.m[1].active);

    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    t = translate(e, context);
    ASSERT_EQ(t.count, 1);
    EXPECT_EQ(t.m[0].kind, WindowMessageKind::activate);
    EXPECT_FALSE(t.m[0].active);
    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    EXPECT_TRUE(translate(e, context).m[0].active);

    // Exposed becomes paint, close becomes close and enter becomes set_cursor. Moved and an
    // unknown event number give 0 messages.
    e.window.event = SDL_WINDOWEVENT_EXPOSED;
    EXPECT_EQ(translate(e, context).m[0].kind, WindowMessageKind::paint);
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    EXPECT_EQ(translate(e, context).m[0].kind, WindowMessageKind::close);
    e.window.event = SDL_WINDOWEVENT_ENTER;
    EXPECT_EQ(translate(e, context).m[0].kind, WindowMessageKind::set_cursor);
    e.window.event = SDL_WINDOWEVENT_MOVED;
    EXPECT_EQ(translate(e, context).count, 0);
    e.window.event = 0xEE;
    EXPECT_EQ(translate(e, context).count, 0);
}

TEST(KeyCharacters, TextIsDecodedToOneUtf16UnitOrRefused)
{
    struct Case {
        const char* text;
        int32_t unit;
    };
    // Only sequences that decode to one 16-bit unit are accepted. Characters outside the basic
    // plane, truncated or overlong forms, surrogate halves and invalid bytes all give 0. Capacity
    // here includes the terminator.
    const Case cases[] = {
        {"a", 'a'},
        {"\xC3\xA4", 0xE4},           // a-umlaut
        {"\xE2\x82\xAC", 0x20AC},     // euro sign
        {"\xF0\x9F\x98\x80", 0},      // outside the basic plane
        {"", 0},
        {"\xC3", 0},                  // cut short
        {"\xC3\x41", 0},              // bad continuation
        {"\xC0\xAF", 0},              // overlong
        {"\xE0\x80\xAF", 0},          // overlong
        {"\xED\xA0\x80", 0},          // surrogate half
        {"\xFF", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(first_utf16_unit(c.text, strlen(c.text) + 1), c.unit) << c.text;
    // Never reads past the given capacity.
    EXPECT_EQ(first_utf16_unit("\xE2\x82\xAC", 2), 0);
    // A capacity of 2 cuts the three-byte euro sign short, so it gives 0. A null pointer or zero
    // capacity also gives 0.
    EXPECT_EQ(first_utf16_unit(nullptr, 4), 0);
    EXPECT_EQ(first_utf16_unit("a", 0), 0);
}

TEST(KeyCharacters, FallbackTranslationOfKeysWithoutText)
{
    struct Case {
        SDL_Keycode key;
        Uint16 mod;
        int32_t ch;
    };
    // Caps Lock and Shift cancel each other for letters. Ctrl turns a letter into its control
    // code, so 'c' (0x63) - 0x60 = 3. Shifted digits, function keys and arrows give 0.
    const Case cases[] = {
        {SDLK_a, KMOD_NONE, 'a'},
        {SDLK_a, KMOD_LSHIFT, 'A'},
        {SDLK_a, KMOD_CAPS, 'A'},
        {SDLK_a, KMOD_CAPS | KMOD_RSHIFT, 'a'},
        {SDLK_c, KMOD_LCTRL, 3},
        {SDLK_RETURN, KMOD_NONE, '\r'},
        {SDLK_BACKSPACE, KMOD_NONE, '\b'},
        {SDLK_ESCAPE, KMOD_NONE, 0x1B},
        {SDLK_1, KMOD_NONE, '1'},
        {SDLK_1, KMOD_LSHIFT, 0}, // the layout decides; unknown without text
        {SDLK_F1, KMOD_NONE, 0},
        {SDLK_UP, KMOD_NONE, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fallback_character(c.key, c.mod), c.ch) << SDL_GetKeyName(c.key) << " " << c.mod;
}

} // namespace
