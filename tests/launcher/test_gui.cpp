// The GUI toolkit: the element tree, dispatch modes, hit-testing, hidden
// elements, the button's states and command, the behaviour registry, the
// screen's scale and its input processing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_input.h"
#include "guiTestFont.h"
#include "launcher/gui.h"

namespace {

// Zero em on every side, passed as both box arguments of createElement so the helper elements add
// no spacing of their own.
const GuiBox NONE = gui_box_all(gui_em(0));

// Makes an auto-sized element under parent, or a parentless one when parent is null, and names it;
// the name is what findByName matches and what the Recorder logs.
GuiElement* element(GuiElement* parent, const char* name = "")
{
    GuiElement* e = createElement(gui_auto(), gui_auto(), NONE, NONE, parent);
    e->name = name;
    return e;
}

// A handler that writes down which element saw which event, and answers
// with a fixed result.
struct Recorder : GuiEventHandler {
    // mask selects which event types reach handle, as the HandlersOnlySeeTheirTypes test checks;
    // the default ~0u lets every type through.
    Recorder(std::vector<std::string>* log, int answer, uint32_t mask = ~0u)
        : GuiEventHandler(mask), seen(log), result(answer)
    {
    }
    // Logs "name:type" with the type as a number, for example "child:1024", and returns the fixed
    // answer, which dispatch treats as stop when non-zero and go on when zero.
    int handle(GuiEvent& event, GuiElement* e, int) override
    {
        seen->push_back(std::string(e->name.c_str()) + ":" + std::to_string(event.type));
        return result;
    }
    // The counters let tests check that adding a handler, removing it, or deleting its element
    // calls these exactly once.
    void attached(GuiElement*) override { attaches++; }
    void detached(GuiElement*) override { detaches++; }
    std::vector<std::string>* seen;
    int result;
    int attaches = 0, detaches = 0;
};

// ------------------------------------------------------------ tree

TEST(GuiTree, ChildrenAreInsertedAtClampedPositionsAndMoveBetweenParents)
{
    GuiElement* root = element(nullptr, "root");
    GuiElement* a = element(root, "a");
    GuiElement* b = element(nullptr, "b");
    GuiElement* c = element(nullptr, "c");
    root->addChild(b, 0);  // front
    root->addChild(c, -2); // before the last
    ASSERT_EQ(root->children.size(), 3);
    EXPECT_EQ(root->children[0], b);
    EXPECT_EQ(root->children[1], c);
    EXPECT_EQ(root->children[2], a);
    GuiElement* d = element(nullptr, "d");
    root->addChild(d, 99);                      // clamped to the end
    root->addChild(element(nullptr, "e"), -99); // clamped to the front
    EXPECT_EQ(root->children[4], d);
    EXPECT_STREQ(root->children[0]->name.c_str(), "e");
    a->addChild(b); // moves
    EXPECT_EQ(b->parent, a);
    // Moving b under a takes it off root, so root drops from five children to four; findByName
    // still finds b because it searches the whole subtree, not only direct children.
    EXPECT_EQ(root->children.size(), 4);
    EXPECT_EQ(root->findByName("b"), b);
    // Empty, null and case-different names all match nothing, so an unnamed element is never found
    // by its empty name.
    EXPECT_EQ(root->findByName(""), nullptr);
    EXPECT_EQ(root->findByName(nullptr), nullptr);
    EXPECT_EQ(root->findByName("B"), nullptr);
    delete c; // takes itself off its parent
    EXPECT_EQ(root->children.size(), 3);
    delete root;
}

TEST(GuiTree, FindByNameIsPreOrder)
{
    GuiElement* root = element(nullptr, "x");
    GuiElement* first = element(root, "y");
    GuiElement* deep = element(first, "z");
    // This second "z" sits directly under root but comes after y's subtree in pre-order, so the
    // deeper "z" under y is found first; the root's own name is checked before any child.
    element(root, "z");
    EXPECT_EQ(root->findByName("x"), root);
    EXPECT_EQ(root->findByName("z"), deep);
    delete root;
}

TEST(GuiTree, HandlersAreAttachedMaskedAndDetached)
{
    std::vector<std::string> log;
    Recorder one(&log, 0, GUIEV_KEY), two(&log, 0, GUIEV_COMMAND | GUIEV_MOUSE_UP);
    GuiElement* e = element(nullptr, "e");
    e->addHandler(&one);
    // Index 0 puts two in front of one; the element's mask becomes the union of both handlers'
    // masks.
    e->addHandler(&two, 0);
    // A null handler is ignored, so the count stays at two.
    e->addHandler(nullptr);
    EXPECT_EQ(e->handlers.size(), 2);
    EXPECT_EQ(e->handlers[0], &two);
    EXPECT_EQ(e->handler_mask, uint32_t(GUIEV_KEY | GUIEV_COMMAND | GUIEV_MOUSE_UP));
    EXPECT_EQ(one.attaches, 1);
    // removeHandler returns the mask that is left, here only one's GUIEV_KEY.
    EXPECT_EQ(e->removeHandler(&two), uint32_t(GUIEV_KEY));
    EXPECT_EQ(two.detaches, 1);
    delete e; // the remaining handler is detached too
    EXPECT_EQ(one.detaches, 1);
}

class GuiDeath : public ::testing::Test {
protected:
    // The threadsafe style re-executes the test binary for each death test instead of only forking
    // the current process.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(GuiDeath, TextsLongerThanTheirBuffers)
{
    GuiElement* e = element(nullptr);
    // name holds 63 characters plus its terminator and text 255, as the passing lines below show;
    // one more makes the assignment fail its length assertion, which exits with code 100.
    EXPECT_EXIT(e->name = std::string(64, 'n').c_str(), ::testing::ExitedWithCode(100),
                "failed ASSERT\\(l<BS\\)");
    EXPECT_EXIT(e->text = std::string(256, 't').c_str(), ::testing::ExitedWithCode(100),
                "failed ASSERT\\(l<BS\\)");
    e->name = std::string(63, 'n').c_str();
    e->text = std::string(255, 't').c_str();
    delete e;
}

TEST_F(GuiDeath, UnknownLengthMode)
{
    // The mode value here is not one of the known GuiLen modes, so resolve_len asserts.
    EXPECT_EXIT(resolve_len(GuiLen{1.0f, 7}, 8, 100, 0), ::testing::ExitedWithCode(100),
                "failed ASSERT\\(!\"unknown GuiLen mode\"\\)");
    GuiElement* e = element(nullptr);
    // A bad mode in a margin is reached by measuring and by arranging alike, so both calls abort.
    e->margin.left = GuiLen{1.0f, -1};
    float w, h;
    EXPECT_EXIT(e->measureOuter(nullptr, w, h), ::testing::ExitedWithCode(100),
                "unknown GuiLen mode");
    EXPECT_EXIT(e->arrange(nullptr), ::testing::ExitedWithCode(100), "unknown GuiLen mode");
    delete e;
}

TEST(GuiLenTest, Resolution)
{
    // The arguments are the length, the em size (16), the parent size (200) and the value for auto
    // (5): px passes through, 1.5 em gives 1.5 × 16 = 24, 25% gives 0.25 × 200 = 50, auto gives 5.
    EXPECT_EQ(resolve_len(gui_px(3), 16, 200, 5), 3.0f);
    EXPECT_EQ(resolve_len(gui_em(1.5f), 16, 200, 5), 24.0f);
    EXPECT_EQ(resolve_len(gui_percent(25), 16, 200, 5), 50.0f);
    EXPECT_EQ(resolve_len(gui_auto(), 16, 200, 5), 5.0f);
}

// ------------------------------------------------------------ dispatch

struct DispatchTree {
    // Tree root → a → b and root → c, each element with a Recorder answering 0 so every visit lets
    // the walk go on.
    DispatchTree()
        : root(element(nullptr, "root")), a(element(root, "a")), b(element(a, "b")),
          c(element(root, "c")), h_root(&log, 0), h_a(&log, 0), h_b(&log, 0), h_c(&log, 0)
    {
        root->addHandler(&h_root);
        a->addHandler(&h_a);
        b->addHandler(&h_b);
        c->addHandler(&h_c);
    }
    ~DispatchTree() { delete root; }
    // Clears the log and dispatches a command event starting at e; stop bounds the walk as the
    // Modes table shows.
    int send(GuiElement* e, int mode, GuiElement* stop = nullptr)
    {
        log.clear();
        GuiCommandEvent event(7, e);
        return dispatch(event, e, mode, stop);
    }
    // Reduces the log to the visited element names in order, each followed by a space, for example
    // "root a b ".
    std::string order() const
    {
        std::string s;
        for (const std::string& l : log)
            s += l.substr(0, l.find(':')) + " ";
        return s;
    }
    std::vector<std::string> log;
    GuiElement *root, *a, *b, *c;
    Recorder h_root, h_a, h_b, h_c;
};

TEST(GuiDispatch, Modes)
{
    DispatchTree t;
    struct Case {
        // Pointers to members name elements of the single tree t, so the table can be written
        // before t's elements are picked.
        GuiElement* DispatchTree::*from;
        int mode;
        GuiElement* DispatchTree::*stop;
        const char* order;
    } cases[] = {
        {&DispatchTree::b, DISPATCH_CAPTURE, nullptr, "root a b "},
        {&DispatchTree::b, DISPATCH_CAPTURE, &DispatchTree::a, "a b "},
        {&DispatchTree::b, DISPATCH_BUBBLE, nullptr, "b a root "},
        {&DispatchTree::b, DISPATCH_BUBBLE, &DispatchTree::a, "b a "},
        {&DispatchTree::b, DISPATCH_TARGET, nullptr, "b "},
        {&DispatchTree::root, DISPATCH_BROADCAST, nullptr, "root a b c "},
        {&DispatchTree::a, DISPATCH_BROADCAST, nullptr, "a b "},
    };
    for (const Case& c : cases) {
        // A stop element bounds the walk on its side and is itself visited: capture from b with
        // stop a starts at a, bubble from b with stop a ends at a.
        GuiElement* stop = c.stop ? t.*(c.stop) : nullptr;
        EXPECT_EQ(t.send(t.*(c.from), c.mode, stop), 0);
        EXPECT_EQ(t.order(), c.order) << c.mode;
    }
    // Bubbling from a null element visits nothing and reports 0.
    GuiCommandEvent event(1, nullptr);
    EXPECT_EQ(dispatch(event, nullptr, DISPATCH_BUBBLE, nullptr), 0);
}

TEST(GuiDispatch, FirstNonZeroResultEndsTheWalk)
{
    DispatchTree t;
    // With a answering 5, every mode stops at a and returns 5: capture never reaches b, bubble
    // never reaches root, broadcast reaches neither b nor c.
    t.h_a.result = 5;
    EXPECT_EQ(t.send(t.b, DISPATCH_CAPTURE), 5);
    EXPECT_EQ(t.order(), "root a ");
    EXPECT_EQ(t.send(t.b, DISPATCH_BUBBLE), 5);
    EXPECT_EQ(t.order(), "b a ");
    EXPECT_EQ(t.send(t.root, DISPATCH_BROADCAST), 5);
    EXPECT_EQ(t.order(), "root a ");
}

TEST(GuiDispatch, BroadcastResultTwoSkipsTheSubtreeAndReportsZero)
{
    DispatchTree t;
    // Under broadcast an answer of 2 skips the answering element's children but goes on with its
    // siblings, and the walk still reports 0.
    t.h_a.result = 2;
    EXPECT_EQ(t.send(t.root, DISPATCH_BROADCAST), 0);
    EXPECT_EQ(t.order(), "root a c "); // b under a is not visited
    // Starting at a itself, skipping a's children leaves nothing else to visit.
    EXPECT_EQ(t.send(t.a, DISPATCH_BROADCAST), 0);
    EXPECT_EQ(t.order(), "a ");
}

TEST(GuiDispatch, HandlersOnlySeeTheirTypes)
{
    std::vector<std::string> log;
    Recorder keys(&log, 1, GUIEV_KEY), commands(&log, 3, GUIEV_COMMAND);
    GuiElement* e = element(nullptr, "e");
    e->addHandler(&keys);
    e->addHandler(&commands);
    GuiCommandEvent event(1, e);
    // One log entry and the result 3 show that the key handler's mask kept it from being called at
    // all.
    EXPECT_EQ(dispatch(event, e, DISPATCH_TARGET, nullptr), 3);
    ASSERT_EQ(log.size(), 1u);
    delete e;
}

// ------------------------------------------------------------ hit-testing and hiding

GuiElement* solid_at(GuiElement* parent, const char* name, GuiRect box)
{
    // The fixed box is what hitTest uses until a screen lays the tree out; solidBox is what makes
    // the element a hit-test target.
    GuiElement* e = element(parent, name);
    e->box_rect = box;
    e->applyBehaviour("solidBox");
    return e;
}

class GuiWithBehaviours : public ::testing::Test {
protected:
    void SetUp() override
    {
        // applyBehaviour looks behaviours up by name in this registry, so they are registered
        // before each test; registering one already present does nothing, per the Registry test.
        registerBehaviour(&solid_box_behaviour);
        registerBehaviour(&button_behaviour);
    }
};

TEST_F(GuiWithBehaviours, OverlappingSolidSiblingsTheEarlierWins)
{
    GuiElement* root = element(nullptr, "root");
    GuiElement* first = solid_at(root, "first", {0, 0, 50, 50});
    GuiElement* second = solid_at(root, "second", {20, 20, 80, 80});
    // (30, 30) lies in both boxes; the sibling added first wins.
    EXPECT_EQ(hitTest(root, 30, 30), first);
    EXPECT_EQ(hitTest(root, 60, 60), second);
    EXPECT_EQ(hitTest(root, 90, 90), nullptr);
    // The edges: left and top inside, right and bottom outside; borders count.
    EXPECT_EQ(hitTest(root, 0, 0), first);
    EXPECT_EQ(hitTest(root, 80, 70), nullptr);
    second->border_widths = {0, 0, 2, 0};
    // A right border of 2 widens second's hit area to x < 82, so 81 now hits.
    EXPECT_EQ(hitTest(root, 81, 70), second);
    // A solid parent is found before its children.
    GuiElement* inner = solid_at(second, "inner", {60, 60, 70, 70});
    // From root, the solid second is hit before its child inner is looked at; starting at inner
    // finds inner.
    EXPECT_EQ(hitTest(root, 65, 65), second);
    EXPECT_EQ(hitTest(inner, 65, 65), inner);
    delete root;
}

TEST_F(GuiWithBehaviours, HiddenSubtreeIsNotDrawnButHitTestsCheckOnlyTheOwnBit)
{
    SoftwareGuiRenderer r;
    add_test_font(r, standard_test_font());
    TestTarget t(r, 40, 40);
    GuiElement* root = element(nullptr, "root");
    GuiElement* parent = solid_at(root, "parent", {0, 0, 20, 20});
    GuiElement* child = solid_at(parent, "child", {20, 20, 30, 30});
    parent->background_colour = 0xff0000ffu;
    child->background_colour = 0xff00ff00u;
    GuiScreen screen(&r, root, 5, 5);
    // The screen laid the tree out; put the boxes back.
    parent->box_rect = {0, 0, 20, 20};
    child->box_rect = {20, 20, 30, 30};
    // Without borders, each probed pixel shows the background colour alone.
    parent->border_widths = child->border_widths = {0, 0, 0, 0};

    parent->setHidden(true);
    // setHidden sets only parent's own bit: child reports not hidden, yet it is not visible
    // because its parent is hidden.
    EXPECT_FALSE(parent->isVisible());
    EXPECT_FALSE(child->isVisible());
    EXPECT_FALSE(child->isHidden());
    // Nothing in the hidden subtree is drawn, so the whole target keeps its fill of 0.
    screen.draw();
    for (uint32_t p : t.pixels)
        EXPECT_EQ(p, 0u);
    EXPECT_EQ(hitTest(root, 5, 5), nullptr); // the hidden element itself
    EXPECT_EQ(hitTest(root, 25, 25), child); // its child is still solid

    parent->setHidden(false);
    screen.draw();
    // The alpha byte is dropped in the 0x00RRGGBB target: 0xff0000ff is stored as 0x000000ff.
    EXPECT_EQ(t.at(5, 5), 0x000000ffu);
    EXPECT_EQ(t.at(25, 25), 0x0000ff00u);
    EXPECT_EQ(hitTest(root, 5, 5), parent);
}

TEST_F(GuiWithBehaviours, VisibilityChangesAreBroadcastToTheSubtree)
{
    std::vector<std::string> log;
    Recorder watch_root(&log, 0, GUIEV_VISIBILITY), watch_child(&log, 0, GUIEV_VISIBILITY);
    GuiElement* root = element(nullptr, "root");
    GuiElement* parent = element(root, "parent");
    GuiElement* child = element(parent, "child");
    root->addHandler(&watch_root);
    child->addHandler(&watch_child);
    // The event goes to parent's subtree only: the child's watcher logs it, while the root's
    // watcher above parent hears nothing.
    parent->setHidden(true);
    parent->setHidden(true); // unchanged: nothing sent
    EXPECT_EQ(log, std::vector<std::string>{"child:1024"});
    delete root;
}

TEST_F(GuiWithBehaviours, Registry)
{
    // Lookups ignore case: "SOLIDBOX" and "Button" find the registered behaviours.
    EXPECT_EQ(findBehaviour("SOLIDBOX"), &solid_box_behaviour);
    EXPECT_EQ(findBehaviour("Button"), &button_behaviour);
    EXPECT_EQ(findBehaviour("slider"), nullptr);
    EXPECT_EQ(findBehaviour(nullptr), nullptr);
    registerBehaviour(&button_behaviour); // already there
    registerBehaviour(nullptr);
    unregisterBehaviour(&solid_box_behaviour);
    EXPECT_EQ(findBehaviour("solidBox"), nullptr);
    EXPECT_EQ(findBehaviour("button"), &button_behaviour);
    GuiElement* e = element(nullptr);
    e->applyBehaviour("solidBox"); // unknown now: ignored
    e->applyBehaviour("nothing");
    // Neither call attached a handler.
    EXPECT_TRUE(e->handlers.empty());
    delete e;
    // Puts the registry back the way the fixture left it.
    registerBehaviour(&solid_box_behaviour);
}

// ------------------------------------------------------------ the screen

TEST(GuiScreenTest, ScaleIsTheLargestWholeFactorAndNeverZero)
{
    struct Case {
        int w, h, font, scale;
    } cases[] = {
        {640, 480, 8, 2},   {300, 200, 8, 1}, {1000, 700, 8, 2},
        {1300, 1000, 8, 4}, {1, 1, 8, 1},     {1280, 480, 8, 2}, // the height limits
        {640, 960, 8, 2},                                        // the width limits
        {640, 480, 16, 1},
    };
    // The scale is the smaller of w / (40 × font) and h / (30 × font), rounded down, and at least
    // 1: 1300 × 1000 with 8-pixel cells gives min(4.06, 4.17), so 4; 300 × 200 gives 0, raised to
    // 1.
    for (const Case& c : cases) {
        SoftwareGuiRenderer r;
        // With no font added the em is 8, as emSize checks; other sizes get a blank test font of
        // that cell size.
        if (c.font != 8)
            add_test_font(r, TestFontImage(c.font, c.font));
        TestTarget t(r, c.w, c.h);
        GuiScreen screen(&r, element(nullptr), 40, 30);
        EXPECT_EQ(screen.scale, c.scale) << c.w << "x" << c.h;
        EXPECT_EQ(screen.emSize(), float(c.font * c.scale));
        // The screen rect ends at the target's width and height whatever the scale.
        const GuiRect rect = screen.screenRect();
        EXPECT_EQ(rect.right, float(c.w));
        EXPECT_EQ(rect.bottom, float(c.h));
    }
}

TEST(GuiScreenTest, DrawsBackgroundAndBorderStrips)
{
    SoftwareGuiRenderer r;
    add_test_font(r, standard_test_font());
    TestTarget t(r, 20, 20);
    GuiElement* root = element(nullptr, "root");
    // Building the screen lays the root out; the rects set next replace that layout for this draw.
    GuiScreen screen(&r, root, 40, 30);
    root->box_rect = {4, 4, 8, 8};
    root->content_rect = root->box_rect;
    // The widths go top, left, right, bottom, as the picture shows: 1 row above, 2 columns left, 3
    // columns right and 4 rows below the box, all outside it.
    root->border_widths = {1, 2, 3, 4};
    root->background_colour = 0xff000001u;
    root->border_colours[0] = 0xff000010u;
    root->border_colours[1] = 0xff000020u;
    root->border_colours[2] = 0xff000030u;
    root->border_colours[3] = 0xff000040u;
    screen.draw();
    // Box x 4..8, y 4..8; each corner belongs to one strip.
    const char* want[] = {
        "..........", "..........", "..........", "TTTTTTRRR.", "LLbbbbRRR.",
        "LLbbbbRRR.", "LLbbbbRRR.", "LLbbbbRRR.", "LLBBBBBBB.", "LLBBBBBBB.",
        "LLBBBBBBB.", "LLBBBBBBB.", "..........",
    };
    // Maps the low byte that remains after alpha is dropped to the strip letters; any other
    // non-zero pixel shows as '?'.
    auto code = [](uint32_t p) {
        switch (p) {
        case 0x01:
            return 'b';
        case 0x10:
            return 'T';
        case 0x20:
            return 'L';
        case 0x30:
            return 'R';
        case 0x40:
            return 'B';
        default:
            return p ? '?' : '.';
        }
    };
    // Rows 0 to 12 and columns 2 to 11 cover the strips: the left strip starts at x = 4 − 2 = 2
    // and the bottom strip ends at y = 8 + 4 − 1 = 11; the top strip takes the top-left corner,
    // right the top-right, left the bottom-left and bottom the bottom-right.
    for (int y = 0; y < 13; y++) {
        std::string row;
        for (int x = 2; x < 12; x++)
            row += code(t.at(x, y));
        EXPECT_EQ(row, want[y]) << "row " << y;
    }
}

// ------------------------------------------------------------ buttons and input

struct ButtonScreen : GuiWithBehaviours {
    // Builds root → panel → button, a 40 × 20 px element 10 px in from the top-left with three
    // named state children, one of which is shown at a time; root answers commands with 1 and
    // panel with 0.
    void SetUp() override
    {
        GuiWithBehaviours::SetUp();
        add_test_font(r, standard_test_font());
        root = element(nullptr, "root");
        root->addHandler(&root_commands);
        panel = element(root, "panel");
        panel->addHandler(&panel_commands);
        button =
            createElement(gui_px(40), gui_px(20),
                          gui_box(gui_px(10), gui_px(10), gui_auto(), gui_auto()), NONE, panel);
        button->name = "button";
        button->command_id = 42;
        for (const char* state : {".normal", ".over", ".pressed"})
            element(button, state);
        button->applyBehaviour("solidBox");
        button->applyBehaviour("button");
        // Creating the screen lays the tree out, so the button's box is in place before any input.
        screen = new GuiScreen(&r, root, 10, 10);
    }
    void TearDown() override { delete screen; }

    // Only queues the move; nothing changes until processInput reads the queue.
    void move(float x, float y) { input_queue_event(INPUT_MOUSE_MOVE, 0, 0, 0, x, y); }
    void press(float x, float y)
    {
        move(x, y);
        // The held set has to agree with the queued events: the drag test relies on the button
        // still counting as held while later moves are processed.
        input.held.insert(VK_LBUTTON);
        input_queue_event(INPUT_BUTTON_DOWN, VK_LBUTTON, 0, 0, x, y);
    }
    void release(float x, float y)
    {
        move(x, y);
        input.held.erase(VK_LBUTTON);
        input_queue_event(INPUT_BUTTON_UP, VK_LBUTTON, 0, 0, x, y);
    }
    std::string state()
    {
        // Joins the names of the state children that are not hidden, so a single name such as
        // ".over" means exactly one state is shown.
        std::string s;
        for (const char* name : {".normal", ".over", ".pressed"})
            if (!button->findByName(name)->isHidden())
                s += name;
        return s;
    }

    // Declared before the renderer and target, so it is constructed first and destroyed last.
    FakeInputSystem input;
    SoftwareGuiRenderer r;
    // Constructed after r, on which it sets itself as a 100 × 100 target.
    TestTarget target{r, 100, 100};
    std::vector<std::string> log;
    Recorder root_commands{&log, 1, GUIEV_COMMAND};
    Recorder panel_commands{&log, 0, GUIEV_COMMAND};
    GuiElement *root = nullptr, *panel = nullptr, *button = nullptr;
    GuiScreen* screen = nullptr;
};

TEST_F(ButtonScreen, ShowsNormalAtFirst)
{
    EXPECT_EQ(state(), ".normal");
    // A 10 px margin and 40 px width give 10 and 10 + 40 = 50.
    EXPECT_EQ(button->box_rect.left, 10.0f);
    EXPECT_EQ(button->box_rect.right, 50.0f);
}

TEST_F(ButtonScreen, HoverShowsOver)
{
    move(20, 20);
    screen->processInput();
    EXPECT_EQ(screen->hover, button);
    EXPECT_EQ(state(), ".over");
    // Moving off the button clears hover and puts it back to .normal.
    move(80, 80);
    screen->processInput();
    EXPECT_EQ(screen->hover, nullptr);
    EXPECT_EQ(state(), ".normal");
}

TEST_F(ButtonScreen, ReleasedInsideSendsOneCommandThatBubblesToTheRoot)
{
    move(20, 20);
    // The press captures the pointer on the button; the release comes at another point still
    // inside it, (25, 25).
    press(20, 20);
    screen->processInput();
    EXPECT_EQ(screen->captured, button);
    EXPECT_EQ(state(), ".pressed");
    release(25, 25);
    screen->processInput();
    EXPECT_EQ(screen->captured, nullptr);
    // Released while the pointer is still over it, the button shows .over rather than .normal.
    EXPECT_EQ(state(), ".over");
    // The panel's handler passes it on (0); the root's takes it.
    EXPECT_EQ(log, (std::vector<std::string>{"panel:1", "root:1"}));
}

TEST_F(ButtonScreen, PressedDraggedOutAndReleasedSendsNothing)
{
    press(20, 20);
    screen->processInput();
    EXPECT_EQ(state(), ".pressed");
    move(80, 80); // still held: the button keeps the capture
    screen->processInput();
    EXPECT_EQ(screen->captured, button);
    EXPECT_EQ(screen->hover, nullptr);
    // Outside while captured, the button shows .normal; hover is null even though the capture
    // stays on the button.
    EXPECT_EQ(state(), ".normal");
    move(20, 20); // back in with the button held
    screen->processInput();
    EXPECT_EQ(state(), ".pressed");
    move(80, 80);
    release(80, 80);
    screen->processInput();
    // Released outside, the capture ends and no command is sent, as the empty log shows.
    EXPECT_EQ(state(), ".normal");
    EXPECT_EQ(screen->captured, nullptr);
    EXPECT_TRUE(log.empty());
}

TEST_F(ButtonScreen, HiddenButtonIgnoresThePointer)
{
    panel->setHidden(true);
    EXPECT_EQ(state(), ".normal");
    // The panel is hidden, the button itself is not: it is still hit, but
    // it is not visible and does nothing.
    press(20, 20);
    // Press and release are queued together and handled in a single processInput.
    release(20, 20);
    screen->processInput();
    EXPECT_EQ(state(), ".normal");
    EXPECT_TRUE(log.empty());
}

TEST_F(ButtonScreen, KeysAndTheWheelGoToTheElementUnderThePointer)
{
    std::vector<std::string> seen;
    Recorder keys(&seen, 1, GUIEV_KEY | GUIEV_MOUSE_WHEEL | GUIEV_MOUSE_MOVE);
    // Put at the front of the button's handlers, and its answer 1 stops each event there.
    button->addHandler(&keys, 0);
    move(20, 20);
    input_queue_event(INPUT_KEY_DOWN, 'A', 30, 0, 0, 0);
    input_queue_event(INPUT_KEY_UP, 'A', 30, 0, 0, 0);
    // The key events carry no position; they reach the button because the earlier move left the
    // pointer over it.
    input_queue_event(INPUT_WHEEL, 1, 0, 0, 20, 20);
    screen->processInput();
    // One entry per queued event, in queue order: the move, key down, key up and the wheel; key
    // down and key up log the same type.
    EXPECT_EQ(seen, (std::vector<std::string>{"button:256", "button:4", "button:4", "button:512"}));
    // keys lives on this test's stack and is gone before TearDown, and deleting an element calls
    // detached on its remaining handlers, so it is taken off first.
    button->removeHandler(&keys);
}

TEST_F(GuiDeath, UnknownInputKind)
{
    SoftwareGuiRenderer r;
    GuiScreen screen(&r, element(nullptr), 40, 30);
    GuiInputEvent event;
    // This kind is not one dispatchInput handles, so it asserts and exits with code 100.
    event.input.kind = 9;
    EXPECT_EXIT(screen.dispatchInput(event, nullptr), ::testing::ExitedWithCode(100),
                "failed ASSERT\\(!\"unknown input event type\"\\)");
}

} // namespace
