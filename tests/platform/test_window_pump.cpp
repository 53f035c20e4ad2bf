// Window classes, the message pump and the default processing, on SDL's
// offscreen video driver: events are pushed into SDL's queue by the test.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <vector>

#include "platform/keycodes.h"
#include "platform/window.h"
#include "platform/window_sdl.h"

namespace {

// Every message recording_proc sees, in arrival order. SetUp clears it after the window is created
// and the driver's own events are pumped, so each test sees only the messages its own events
// cause.
std::vector<WindowMessage> received;
// Shift and the left button as each message saw them.
std::vector<bool> shift_seen, left_button_seen;
// When set, recording_proc answers close itself with 0 and never passes it on. The default
// processing therefore never turns that close into a destroy, and no quit is posted.
bool handle_close = false;

// Window procedure of the PumpTest class. It records each message with the Shift and left-button
// state queried during the call. It turns destroy into a quit request and hands every other
// message to the default processing, returning that result.
int64_t recording_proc(PlatformWindow* window, const WindowMessage& m)
{
    received.push_back(m);
    // The state is queried inside the procedure, so each entry holds the state that applied while
    // that message was handled, not the state after the whole queue.
    shift_seen.push_back(platform_message_key_down(VK_SHIFT));
    left_button_seen.push_back(platform_message_key_down(VK_LBUTTON));
    if (m.kind == WindowMessageKind::destroy) {
        // This quit is what makes the next platform_pump_messages return true, once only.
        platform_post_quit(0);
        return 0;
    }
    if (m.kind == WindowMessageKind::close && handle_close)
        return 0; // the window refuses to close
    return platform_default_window_proc(window, m);
}

class WindowPump : public testing::Test {
protected:
    // Runs once for the whole suite. Registering PumpTest a second time is refused, as the first
    // test checks, so registration cannot go in SetUp.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(platform_video_init()) << platform_last_error();
        WindowClass wc;
        wc.name = "PumpTest";
        wc.proc = recording_proc;
        ASSERT_TRUE(platform_register_window_class(wc)) << platform_last_error();
    }

    void SetUp() override
    {
        received.clear();
        shift_seen.clear();
        left_button_seen.clear();
        handle_close = false;
        // Each test gets a new 64 x 48 window. Creating it already sends messages through
        // recording_proc, including create.
        window = platform_window_create("PumpTest", "pump test", 10, 10, 64, 48, false, false);
        ASSERT_NE(window, nullptr) << platform_last_error();
        // Drains whatever the offscreen driver queues for a new window, then clears the records
        // again, so every test starts from empty vectors.
        platform_pump_messages(); // whatever the driver sends on its own
        received.clear();
        shift_seen.clear();
        left_button_seen.clear();
    }
    void TearDown() override { platform_window_destroy(window); }

    // Queues an SDL window event addressed to the fixture window by its SDL id. Nothing is
    // delivered until the next platform_pump_messages.
    void push_window_event(Uint8 what)
    {
        SDL_Event e = {};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = SDL_GetWindowID(window->sdl);
        e.window.event = what;
        SDL_PushEvent(&e);
    }
    // Queues a key event for the fixture window. mod is the modifier state that messages for this
    // event should report. sym defaults to 0 for tests that look only at the scancode.
    void push_key(Uint32 type, SDL_Scancode sc, Uint16 mod, SDL_Keycode sym = 0)
    {
        SDL_Event e = {};
        e.type = type;
        e.key.windowID = SDL_GetWindowID(window->sdl);
        e.key.keysym.scancode = sc;
        e.key.keysym.mod = mod;
        e.key.keysym.sym = sym;
        SDL_PushEvent(&e);
    }
    // Counts the recorded messages of one kind, for checks that should not depend on other
    // messages the driver may add.
    int count(WindowMessageKind kind) const
    {
        int n = 0;
        for (const WindowMessage& m : received)
            n += m.kind == kind;
        return n;
    }

    PlatformWindow* window = nullptr;
};

TEST_F(WindowPump, ClassNamesAreUniqueAndWindowsNeedARegisteredClass)
{
    WindowClass wc;
    wc.name = "PumpTest";
    wc.proc = recording_proc;
    EXPECT_FALSE(platform_register_window_class(wc));
    wc.name = "";
    EXPECT_FALSE(platform_register_window_class(wc));
    wc.name = nullptr;
    EXPECT_FALSE(platform_register_window_class(wc));
    EXPECT_EQ(platform_window_create("NoSuchClass", "x", 0, 0, 10, 10, false, false), nullptr);
}

// The records are cleared before creating this window, so the create message sent inside
// platform_window_create must be the very first entry.
TEST_F(WindowPump, CreationSendsTheCreateMessage)
{
    received.clear();
    PlatformWindow* second =
        platform_window_create("PumpTest", "second", 0, 0, 32, 32, false, false);
    ASSERT_NE(second, nullptr);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0].kind, WindowMessageKind::create);
    platform_window_destroy(second);
}

TEST_F(WindowPump, CloseDestroysTheWindowAndThePumpReportsQuitOnce)
{
    push_window_event(SDL_WINDOWEVENT_CLOSE);
    // The close reaches recording_proc, which passes it on. The default processing then destroys
    // the window, recording_proc posts quit on destroy, and this pump returns true.
    EXPECT_TRUE(platform_pump_messages());
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].kind, WindowMessageKind::close);
    EXPECT_EQ(received[1].kind, WindowMessageKind::destroy);
    // The quit is reported once. A second pump with an empty queue returns false.
    EXPECT_FALSE(platform_pump_messages());

    // A destroyed window hears nothing more, not even a second close.
    push_window_event(SDL_WINDOWEVENT_CLOSE);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_NONE);
    // Neither event reaches a procedure, and no quit follows.
    EXPECT_FALSE(platform_pump_messages());
    EXPECT_EQ(received.size(), 2u);
}

TEST_F(WindowPump, AltF4ClosesThroughTheDefaultProcessing)
{
    // With Alt held, F4 arrives as system_key_down carrying VK_F4. The default processing answers
    // that key with close, and close leads to destroy.
    push_key(SDL_KEYDOWN, SDL_SCANCODE_F4, KMOD_LALT);
    EXPECT_TRUE(platform_pump_messages());
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].kind, WindowMessageKind::system_key_down);
    EXPECT_EQ(received[0].key, VK_F4);
    EXPECT_EQ(received[1].kind, WindowMessageKind::close);
    EXPECT_EQ(received[2].kind, WindowMessageKind::destroy);
}

TEST_F(WindowPump, AWindowThatHandlesCloseItselfStays)
{
    handle_close = true;
    // Right Alt counts as Alt too. Both closes, from the key and from the window event, reach
    // recording_proc, which refuses them: no destroy, so no quit and the pump returns false.
    push_key(SDL_KEYDOWN, SDL_SCANCODE_F4, KMOD_RALT);
    push_window_event(SDL_WINDOWEVENT_CLOSE);
    EXPECT_FALSE(platform_pump_messages());
    EXPECT_EQ(count(WindowMessageKind::close), 2);
    EXPECT_EQ(count(WindowMessageKind::destroy), 0);
    // F4 without Alt is only a key.
    received.clear();
    push_key(SDL_KEYDOWN, SDL_SCANCODE_F4, KMOD_NONE);
    // Pumped only to deliver the key; the result is not checked here.
    platform_pump_messages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].kind, WindowMessageKind::key_down);
}

TEST_F(WindowPump, TheSystemsQuitRequestClosesEveryWindow)
{
    SDL_Event quit = {};
    // SDL_QUIT names no window. With the fixture window the only one open, it yields one close,
    // then one destroy through the default processing, and a quit.
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_TRUE(platform_pump_messages());
    EXPECT_EQ(count(WindowMessageKind::close), 1);
    EXPECT_EQ(count(WindowMessageKind::destroy), 1);
}

TEST_F(WindowPump, EventsOfUnknownWindowsAreDropped)
{
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    // A window id the test expects no window to have.
    e.key.windowID = 0xFFFFFF;
    e.key.keysym.scancode = SDL_SCANCODE_A;
    SDL_PushEvent(&e);
    // The event is dropped before any procedure runs, so there is no message and no quit.
    EXPECT_FALSE(platform_pump_messages());
    EXPECT_TRUE(received.empty());
}

TEST_F(WindowPump, EachMessageSeesTheModifiersOfItsOwnEvent)
{
    // A quick Shift-B: all four events wait in the queue at once.
    push_key(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_B, KMOD_LSHIFT);
    push_key(SDL_KEYUP, SDL_SCANCODE_LSHIFT, KMOD_NONE);
    push_key(SDL_KEYUP, SDL_SCANCODE_B, KMOD_NONE);
    SDL_Event e = {};
    // The left button goes down and then up. The same event is pushed twice with only its type
    // changed, giving messages five and six.
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = SDL_GetWindowID(window->sdl);
    e.button.button = SDL_BUTTON_LEFT;
    SDL_PushEvent(&e);
    e.type = SDL_MOUSEBUTTONUP;
    SDL_PushEvent(&e);
    platform_pump_messages();
    // Four key messages and two button messages. Shift reads true only for the Shift and B
    // presses, which carry KMOD_LSHIFT. The left button reads true only during the button-down
    // message.
    ASSERT_EQ(received.size(), 6u);
    EXPECT_EQ(shift_seen, (std::vector<bool>{true, true, false, false, false, false}));
    EXPECT_EQ(left_button_seen, (std::vector<bool>{false, false, false, false, true, false}));
}

TEST_F(WindowPump, KeyCharactersComeFromTheTextEventBehindTheKey)
{
    // The layout's text for the key wins over the plain translation.
    push_key(SDL_KEYDOWN, SDL_SCANCODE_Q, KMOD_LSHIFT, SDLK_q);
    SDL_Event text = {};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = SDL_GetWindowID(window->sdl);
    SDL_strlcpy(text.text.text, "\xC3\x84", sizeof text.text.text); // A-umlaut
    SDL_PushEvent(&text);
    // Without text the key still types its plain character.
    push_key(SDL_KEYDOWN, SDL_SCANCODE_W, KMOD_CAPS, SDLK_w);
    platform_pump_messages();
    // platform_key_character is indexed by scancode and returns the character last recorded for
    // that key.
    EXPECT_EQ(platform_key_character(SDL_SCANCODE_Q), 0xC4);
    EXPECT_EQ(platform_key_character(SDL_SCANCODE_W), 'W');
    // The release keeps what the press typed.
    push_key(SDL_KEYUP, SDL_SCANCODE_Q, KMOD_NONE, SDLK_q);
    platform_pump_messages();
    EXPECT_EQ(platform_key_character(SDL_SCANCODE_Q), 0xC4);
    // Negative or far too large scancodes are answered with 0.
    EXPECT_EQ(platform_key_character(-1), 0);
    EXPECT_EQ(platform_key_character(1 << 20), 0);
}

TEST_F(WindowPump, AskedForPaintsComeOnceAfterTheWaitingInput)
{
    push_key(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_NONE, SDLK_a);
    platform_window_invalidate(window);
    // Two invalidations of the same window before a pump give a single paint.
    platform_window_invalidate(window);
    platform_pump_messages();
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received.front().kind, WindowMessageKind::key_down);
    // The paint is delivered after the queued key, not when platform_window_invalidate is called.
    EXPECT_EQ(received.back().kind, WindowMessageKind::paint);
    EXPECT_EQ(count(WindowMessageKind::paint), 1);
    received.clear();
    platform_pump_messages();
    // The earlier paint used up the request, so a pump without a new invalidation sends no paint.
    EXPECT_EQ(count(WindowMessageKind::paint), 0);
    platform_window_invalidate(nullptr); // ignored
}

// Procedure with no behaviour of its own, for the class that shows software pixels.
int64_t pixels_proc(PlatformWindow* window, const WindowMessage& m)
{
    return platform_default_window_proc(window, m);
}

TEST_F(WindowPump, SoftwareWindowsShowPixelsOthersDoNot)
{
    // The static flag registers PixelsTest once per process even if the test runs repeatedly,
    // since a second registration of a name is refused.
    static bool registered = false;
    if (!registered) {
        WindowClass wc;
        wc.name = "PixelsTest";
        wc.proc = pixels_proc;
        wc.software_pixels = true;
        ASSERT_TRUE(platform_register_window_class(wc)) << platform_last_error();
        registered = true;
    }
    PlatformWindow* drawn = platform_window_create("PixelsTest", "pixels", 0, 0, 8, 4, false, false);
    ASSERT_NE(drawn, nullptr) << platform_last_error();
    // A class with software_pixels makes an SDL window without the OpenGL flag.
    EXPECT_EQ(SDL_GetWindowFlags(drawn->sdl) & SDL_WINDOW_OPENGL, 0u);
    // A buffer wider and taller than the window, with a pitch beyond its width.
    std::vector<uint32_t> pixels(16 * 6, 0);
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 10; x++)
            pixels[size_t(y * 16 + x)] = 0x00010203u * uint32_t(x + 1) + 0x00100000u * uint32_t(y);
    // The arguments are the pitch in bytes, then the image width and height, 10 x 6. That is
    // larger than the 8 x 4 window, so only the image's top-left part can appear.
    ASSERT_TRUE(platform_window_show_pixels(drawn, pixels.data(), 16 * 4, 10, 6))
        << platform_last_error();
    SDL_Surface* surface = SDL_GetWindowSurface(drawn->sdl);
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(surface->w, 8);
    // The window's four corners are sampled. Each must equal the buffer pixel at the same
    // coordinates, which shows the image is neither scaled nor shifted.
    for (int y : {0, 3}) {
        for (int x : {0, 7}) {
            const uint8_t* p = static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch +
                               x * surface->format->BytesPerPixel;
            Uint32 raw = 0;
            // BytesPerPixel bytes are copied into a zeroed Uint32 and decoded through the
            // surface's own format, so the check holds for whatever layout the driver chose.
            memcpy(&raw, p, surface->format->BytesPerPixel);
            Uint8 r = 0, g = 0, b = 0;
            SDL_GetRGB(raw, surface->format, &r, &g, &b);
            const uint32_t want = pixels[size_t(y * 16 + x)];
            // Only red, green and blue are compared; the buffer's top byte is masked off.
            EXPECT_EQ(uint32_t(r << 16 | g << 8 | b), want & 0xFFFFFFu) << x << "," << y;
        }
    }
    // Bad arguments and windows drawn with OpenGL take no pixels.
    EXPECT_FALSE(platform_window_show_pixels(drawn, nullptr, 64, 10, 6));
    // A pitch of 8 bytes is shorter than a 10-pixel row of 4 bytes, so it is refused.
    EXPECT_FALSE(platform_window_show_pixels(drawn, pixels.data(), 8, 10, 6));
    EXPECT_FALSE(platform_window_show_pixels(drawn, pixels.data(), 64, 0, 6));
    // The fixture window's class has no software pixels, so it takes no pixels.
    EXPECT_FALSE(platform_window_show_pixels(window, pixels.data(), 64, 10, 6));
    EXPECT_FALSE(platform_window_show_pixels(nullptr, pixels.data(), 64, 10, 6));
    platform_window_destroy(drawn);
}

} // namespace
