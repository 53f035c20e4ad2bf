// The launcher's screen: the rectangles of every element at 640 x 480 and
// after resizes, the toggles' captions, and what the commands do, driven
// through the input queue like a user's clicks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_input.h"
#include "guiTestFont.h"
#include "framework/memory.h"
#include "launcher/launcherScreen.h"

namespace {

// What the hooks were asked to do.
std::vector<std::string> calls;
void record_store(uint32_t flags) { calls.push_back("store " + std::to_string(flags)); }
void record_start() { calls.push_back("start"); }
void record_end() { calls.push_back("end"); }
void record_open(const char* url) { calls.push_back(std::string("open ") + url); }

struct LauncherScreen : ::testing::Test {
    void SetUp() override
    {
        registerBehaviour(&solid_box_behaviour);
        registerBehaviour(&button_behaviour);
        launcher_options = LauncherOptions();
        calls.clear();
        const LauncherHooks hooks = {record_store, record_start, record_end, record_open};
        set_launcher_hooks(&hooks);
        add_test_font(r, standard_test_font());
    }
    void TearDown() override
    {
        delete screen;
        set_launcher_hooks(nullptr);
    }
    void open(int width, int height)
    {
        target = new TestTarget(r, width, height);
        root = build_launcher_root(r.fontHeight());
        screen = new GuiScreen(&r, root, LAUNCHER_DESIGN_WIDTH, LAUNCHER_DESIGN_HEIGHT);
        root->addHandler(&launcher_handler);
    }
    void resize(int width, int height)
    {
        delete target;
        target = new TestTarget(r, width, height);
        screen->resize();
    }
    GuiElement* child(int i) { return root->children[i]; }
    std::string caption(GuiElement* button)
    {
        std::string c = button->findByName(".normal")->text.c_str();
        EXPECT_EQ(c, button->findByName(".over")->text.c_str());
        EXPECT_EQ(c, button->findByName(".pressed")->text.c_str());
        return c;
    }
    void click(GuiElement* button)
    {
        const float x = (button->box_rect.left + button->box_rect.right) / 2;
        const float y = (button->box_rect.top + button->box_rect.bottom) / 2;
        input_queue_event(INPUT_MOUSE_MOVE, 0, 0, 0, x, y);
        input.held.insert(VK_LBUTTON);
        input_queue_event(INPUT_BUTTON_DOWN, VK_LBUTTON, 0, 0, x, y);
        input.held.erase(VK_LBUTTON);
        input_queue_event(INPUT_BUTTON_UP, VK_LBUTTON, 0, 0, x, y);
        screen->processInput();
    }

    FakeInputSystem input;
    SoftwareGuiRenderer r;
    TestTarget* target = nullptr;
    GuiElement* root = nullptr;
    GuiScreen* screen = nullptr;
};

// The box rects of the screen's elements for an 8-pixel font whose glyphs
// all advance 6 font pixels, at scale s with the root's top-left at (x, y).
// Each is worked out from the screen's table: em = 8 s.
struct Expected {
    float top, left, right, bottom;
};
void check_layout(GuiElement* root, int s, float x, float y, const char* what)
{
    const float e = 8.0f * s;
    const float f = float(s); // one font pixel
    auto text_w = [&](const char* t, int scale) { return float(strlen(t)) * 6 * scale * s; };
    const float title_w = text_w("Ostrelund", 4), version_w = text_w("Version 0.01 Tech DEMO", 1);
    const float notice_w = text_w(LAUNCHER_NOTICE, 1);
    // A button's box is its states' outer size: the state plus a border of
    // one font pixel on each side.
    const float toggle_w = 25 * e + 2 * f, toggle_h = 3 * e + 2 * f;
    const float big_w = 11 * e + 2 * f, big_h = 5 * e + 2 * f;
    const float site_w = 13 * e + 2 * f;
    const float W = 40 * e, H = 30 * e;
    const Expected want[] = {
        // root
        {0, 0, W, H},
        // title: 1 em down, centred, 4 x the scale
        {e, (W - title_w) / 2, (W + title_w) / 2, e + 8 * 4 * f},
        // version: 5 em down
        {5 * e, (W - version_w) / 2, (W + version_w) / 2, 5 * e + 8 * f},
        // the toggles at 8.5, 12.5 and 16.5 em
        {8.5f * e, (W - toggle_w) / 2, (W + toggle_w) / 2, 8.5f * e + toggle_h},
        {12.5f * e, (W - toggle_w) / 2, (W + toggle_w) / 2, 12.5f * e + toggle_h},
        {16.5f * e, (W - toggle_w) / 2, (W + toggle_w) / 2, 16.5f * e + toggle_h},
        // notice: half an em above the bottom
        {H - 0.5f * e - 8 * f, (W - notice_w) / 2, (W + notice_w) / 2, H - 0.5f * e},
        // Start: 1 em from the right, 2 em from the bottom
        {H - 2 * e - big_h, W - e - big_w, W - e, H - 2 * e},
        // Quit: 1 em from the left
        {H - 2 * e - big_h, e, e + big_w, H - 2 * e},
        // Visit site: centred
        {H - 2 * e - big_h, (W - site_w) / 2, (W + site_w) / 2, H - 2 * e},
    };
    ASSERT_EQ(root->children.size() + 1, int(sizeof want / sizeof want[0]));
    for (int i = 0; i < 10; i++) {
        const GuiRect& b = i == 0 ? root->box_rect : root->children[i - 1]->box_rect;
        EXPECT_FLOAT_EQ(b.top, y + want[i].top) << what << " element " << i;
        EXPECT_FLOAT_EQ(b.left, x + want[i].left) << what << " element " << i;
        EXPECT_FLOAT_EQ(b.right, x + want[i].right) << what << " element " << i;
        EXPECT_FLOAT_EQ(b.bottom, y + want[i].bottom) << what << " element " << i;
    }
    // A state of the first toggle: inside its one-pixel border.
    GuiElement* normal = root->children[2]->findByName(".normal");
    GuiElement* pressed = root->children[2]->findByName(".pressed");
    const float tl = x + (W - toggle_w) / 2, tt = y + 8.5f * e;
    EXPECT_FLOAT_EQ(normal->box_rect.left, tl + f) << what;
    EXPECT_FLOAT_EQ(normal->box_rect.top, tt + f) << what;
    EXPECT_FLOAT_EQ(normal->box_rect.right, tl + f + 25 * e) << what;
    EXPECT_FLOAT_EQ(normal->border_widths.left, f) << what;
    // The pressed state sits one font pixel lower and further right.
    EXPECT_FLOAT_EQ(pressed->box_rect.left, tl + 2 * f) << what;
    EXPECT_FLOAT_EQ(pressed->box_rect.top, tt + 2 * f) << what;
}

TEST_F(LauncherScreen, RectanglesAt640By480)
{
    open(640, 480);
    EXPECT_EQ(screen->scale, 2);
    check_layout(root, 2, 0, 0, "640x480");
    // Hand-worked values for three of them: the title is 9 x 6 x 8 = 432
    // pixels wide; a toggle is 25 em + 2 font pixels = 404 pixels wide;
    // Start is 11 em + 2 font pixels = 180 wide and 84 high.
    EXPECT_EQ(child(0)->box_rect.left, 104.0f);
    EXPECT_EQ(child(2)->box_rect.left, 118.0f);
    EXPECT_EQ(child(2)->box_rect.top, 136.0f);
    EXPECT_EQ(child(6)->box_rect.left, 444.0f);
    EXPECT_EQ(child(6)->box_rect.top, 364.0f);
    EXPECT_EQ(child(6)->box_rect.bottom, 448.0f);
}

TEST_F(LauncherScreen, RectanglesAfterResizes)
{
    open(640, 480);
    resize(1000, 700); // scale min(700 / 240, 1000 / 320) = 2, centred
    EXPECT_EQ(screen->scale, 2);
    check_layout(root, 2, 180, 110, "1000x700");
    resize(1300, 1000); // scale min(1000 / 240, 1300 / 320) = 4
    EXPECT_EQ(screen->scale, 4);
    check_layout(root, 4, 10, 20, "1300x1000");
    resize(300, 200); // smaller than the design: scale 1, starts top-left
    EXPECT_EQ(screen->scale, 1);
    check_layout(root, 1, 0, 0, "300x200");
}

TEST_F(LauncherScreen, LooksOfTheStates)
{
    open(640, 480);
    GuiElement* start = child(6);
    EXPECT_EQ(start->command_id, CMD_START);
    EXPECT_EQ(caption(start), "Start");
    GuiElement* normal = start->findByName(".normal");
    GuiElement* over = start->findByName(".over");
    EXPECT_EQ(normal->background_colour, 0xff323232u);
    EXPECT_EQ(normal->text_colour, 0xffc8c8c8u);
    EXPECT_EQ(normal->border_colours[0], 0xff505050u);
    EXPECT_EQ(normal->border_colours[3], 0xff1e1e1eu);
    EXPECT_EQ(over->background_colour, 0xff646464u);
    EXPECT_EQ(over->border_colours[1], 0xff828282u);
    EXPECT_EQ(over->border_colours[2], 0xff464646u);
    EXPECT_EQ(normal->text_scale, 3);
    EXPECT_FALSE(normal->isHidden());
    EXPECT_TRUE(over->isHidden());
    EXPECT_STREQ(root->name.c_str(), "root");
    EXPECT_EQ(root->background_colour, 0xff101010u);
    EXPECT_EQ(child(0)->text_scale, 4);
    EXPECT_EQ(child(5)->text_colour, 0xff808080u);
    EXPECT_EQ(caption(child(7)), "Quit");
    EXPECT_EQ(caption(child(8)), "Visit site");
}

TEST_F(LauncherScreen, CaptionsFollowTheOptions)
{
    open(640, 480);
    EXPECT_EQ(caption(launcher_toggles.window_mode), "In window");
    EXPECT_EQ(caption(launcher_toggles.antialiasing), "Anti-aliasing: off");
    EXPECT_EQ(caption(launcher_toggles.vsync), "VSync: on");
    click(launcher_toggles.window_mode);
    click(launcher_toggles.antialiasing);
    click(launcher_toggles.vsync);
    EXPECT_EQ(caption(launcher_toggles.window_mode), "Fullscreen");
    EXPECT_EQ(caption(launcher_toggles.antialiasing), "Anti-aliasing: on");
    EXPECT_EQ(caption(launcher_toggles.vsync), "VSync: off");
    EXPECT_TRUE(calls.empty()); // nothing stored until Start or Quit
}

TEST_F(LauncherScreen, StoredFlagsSetTheOptions)
{
    launcher_set_flags(0xFFFFFFF8u | FLAG_FULLSCREEN); // bits above 2 ignored
    open(640, 480);
    EXPECT_EQ(caption(launcher_toggles.window_mode), "Fullscreen");
    EXPECT_EQ(caption(launcher_toggles.antialiasing), "Anti-aliasing: off");
    EXPECT_EQ(caption(launcher_toggles.vsync), "VSync: off");
    EXPECT_EQ(launcher_flags(), FLAG_FULLSCREEN);
}

TEST_F(LauncherScreen, StartStoresTheFlagsStartsTheGameAndEnds)
{
    open(640, 480);
    click(child(6));
    EXPECT_EQ(calls, (std::vector<std::string>{"store 4", "start", "end"}));
}

TEST_F(LauncherScreen, AntiAliasingTwiceThenQuitStoresTheSameBits)
{
    open(640, 480);
    click(launcher_toggles.antialiasing);
    click(launcher_toggles.antialiasing);
    click(child(7));
    EXPECT_EQ(calls, (std::vector<std::string>{"store 4", "end"}));
}

TEST_F(LauncherScreen, AllOptionsThenStart)
{
    open(640, 480);
    click(launcher_toggles.window_mode);
    click(launcher_toggles.antialiasing);
    click(child(6));
    EXPECT_EQ(calls, (std::vector<std::string>{"store 7", "start", "end"}));
}

TEST_F(LauncherScreen, VisitSiteOpensThePageAndGoesOn)
{
    open(640, 480);
    click(child(8));
    EXPECT_EQ(calls, (std::vector<std::string>{std::string("open ") + LAUNCHER_WEB_PAGE}));
}

TEST_F(LauncherScreen, OtherCommandsAreTakenAndDoNothing)
{
    open(640, 480);
    GuiCommandEvent event(99, root);
    EXPECT_EQ(dispatch(event, root, DISPATCH_BUBBLE, nullptr), 1);
    EXPECT_TRUE(calls.empty());
}

TEST_F(LauncherScreen, DrawsTheBackgroundAndTheButtons)
{
    open(640, 480);
    r.clear(0);
    screen->draw();
    EXPECT_EQ(target->at(2, 2), 0x101010u);
    // Inside Start's normal state, away from its caption; its top-left border.
    EXPECT_EQ(target->at(450, 370), 0x323232u);
    EXPECT_EQ(target->at(444, 364), 0x505050u);
    EXPECT_EQ(target->at(623, 447), 0x1e1e1eu);
}

TEST_F(LauncherScreen, DrawingAndInputTakeNoHeapMemory)
{
    open(640, 480);
    screen->draw();
    // Hover, press and release a toggle (its captions change), then draw.
    input_queue_event(INPUT_MOUSE_MOVE, 0, 0, 0, 320, 226);
    input.held.insert(VK_LBUTTON);
    input_queue_event(INPUT_BUTTON_DOWN, VK_LBUTTON, 0, 0, 320, 226);
    input.held.erase(VK_LBUTTON);
    input_queue_event(INPUT_BUTTON_UP, VK_LBUTTON, 0, 0, 320, 226);
    input_queue_event(INPUT_MOUSE_MOVE, 0, 0, 0, 10, 10);
    const uint64_t before = mem_allocation_count();
    screen->processInput();
    for (int i = 0; i < 10; i++) {
        r.clear(0);
        screen->draw();
    }
    EXPECT_EQ(mem_allocation_count(), before);
    EXPECT_EQ(caption(launcher_toggles.antialiasing), "Anti-aliasing: on");
}

} // namespace
