// GUI layout: measuring content and outer sizes, and placing elements with
// auto margins and paddings sharing the free space of their parent.
#include <gtest/gtest.h>

#include "guiTestFont.h"
#include "launcher/gui.h"

namespace {

const GuiLen A = gui_auto();
GuiLen em(float v) { return gui_em(v); }
GuiLen px(float v) { return gui_px(v); }
const GuiBox ZERO = gui_box_all(gui_em(0));

void expect_rect(const GuiRect& r, float top, float left, float right, float bottom,
                 const char* what)
{
    EXPECT_EQ(r.top, top) << what;
    EXPECT_EQ(r.left, left) << what;
    EXPECT_EQ(r.right, right) << what;
    EXPECT_EQ(r.bottom, bottom) << what;
}

// A 640 x 480 screen with an 8-pixel font: scale 2, em = 16 pixels, and a
// root of 40 x 30 em that fills it.
struct Screen640 : ::testing::Test {
    void SetUp() override
    {
        add_test_font(r, standard_test_font());
        root = createElement(em(40), em(30), gui_box_all(A), ZERO, nullptr);
    }
    void TearDown() override { delete screen; }
    void lay_out() { screen = new GuiScreen(&r, root, 40, 30); }

    SoftwareGuiRenderer r;
    TestTarget target{r, 640, 480};
    GuiElement* root = nullptr;
    GuiScreen* screen = nullptr;
};

TEST_F(Screen640, AutoLeftAndRightMarginsCentre)
{
    GuiElement* e = createElement(em(11), em(1), gui_box(em(0), A, A, em(0)), ZERO, root);
    lay_out();
    ASSERT_EQ(screen->scale, 2);
    expect_rect(root->box_rect, 0, 0, 640, 480, "root");
    // 11 em = 176 pixels; (640 - 176) / 2 = 232 on each side.
    expect_rect(e->box_rect, 0, 232, 408, 16, "box");
    expect_rect(e->outer_rect, 0, 0, 640, 16, "outer");
}

TEST_F(Screen640, AutoLeftAndOneEmRightSitsOneEmInside)
{
    GuiElement* e = createElement(em(11), em(1), gui_box(em(0), A, em(1), em(0)), ZERO, root);
    lay_out();
    expect_rect(e->box_rect, 0, 640 - 16 - 176, 640 - 16, 16, "box");
}

TEST_F(Screen640, FixedLengthsLargerThanTheParentStartTopLeft)
{
    GuiElement* e = createElement(em(50), em(40), gui_box_all(A), ZERO, root);
    lay_out();
    expect_rect(e->box_rect, 0, 0, 800, 640, "box");
    expect_rect(e->outer_rect, 0, 0, 800, 640, "outer");
}

TEST_F(Screen640, TextWithOneEmTopMarginSitsBelowTheTopCentred)
{
    GuiElement* e = createElement(A, A, gui_box(em(1), A, A, A), ZERO, root);
    e->text = "AB";
    lay_out();
    // "AB" is 12 x 8 font pixels, 24 x 16 at scale 2.
    expect_rect(e->box_rect, 16, (640 - 24) / 2, (640 + 24) / 2, 32, "box");
    // At text scale 3 the glyphs are six times their size.
    e->text_scale = 3;
    screen->resize();
    expect_rect(e->box_rect, 16, (640 - 72) / 2, (640 + 72) / 2, 16 + 48, "scaled box");
}

TEST_F(Screen640, AutoSizedParentTakesItsLargestChild)
{
    GuiElement* parent = createElement(A, A, ZERO, ZERO, root);
    GuiElement* wide = createElement(em(5), em(1), ZERO, ZERO, parent);
    GuiElement* tall =
        createElement(em(2), em(3), gui_box(em(0), em(1), em(0), em(0)), ZERO, parent);
    lay_out();
    // The widest outer size is 5 em, the tallest 3 em: the maximum, not the sum.
    expect_rect(parent->box_rect, 0, 0, 80, 48, "parent");
    expect_rect(wide->box_rect, 0, 0, 80, 16, "wide");
    expect_rect(tall->box_rect, 0, 16, 48, 48, "tall");
    float w = 0, h = 0;
    parent->measureOuter(screen, w, h);
    EXPECT_EQ(w, 80.0f);
    EXPECT_EQ(h, 48.0f);
}

TEST_F(Screen640, AutoMarginsAndPaddingsShareTheFreeSpace)
{
    GuiElement* parent = createElement(px(100), px(60), ZERO, ZERO, root);
    GuiElement* e = createElement(px(10), px(20), gui_box(px(0), A, px(0), A),
                                  gui_box(A, A, px(0), px(0)), parent);
    e->border = gui_box(px(1), px(2), px(3), px(4));
    lay_out();
    // Across: 2 + 10 + 3 fixed = 15, 85 left for the auto margin and the
    // auto padding: 42.5 each. Down: 1 + 20 + 4 = 25, 35 for the auto
    // padding-top and margin-bottom.
    expect_rect(e->outer_rect, 0, 0, 100, 60, "outer");
    expect_rect(e->border_widths, 1, 2, 3, 4, "borders");
    expect_rect(e->box_rect, 1, 44.5f, 97, 60 - 17.5f - 4, "box");
    expect_rect(e->content_rect, 1 + 17.5f, 44.5f + 42.5f, 97, 60 - 17.5f - 4, "content");
    // The element's own lengths stay auto.
    EXPECT_EQ(e->margin.left.mode, GUILEN_AUTO);
    EXPECT_EQ(e->padding.top.mode, GUILEN_AUTO);
}

TEST_F(Screen640, OffsetsShiftThePlacedElement)
{
    GuiElement* e = createElement(em(1), em(1), ZERO, ZERO, root);
    e->offset_x = em(0.5f);
    e->offset_y = px(-3);
    lay_out();
    expect_rect(e->outer_rect, -3, 8, 24, 13, "outer");
    expect_rect(e->box_rect, -3, 8, 24, 13, "box");
}

TEST_F(Screen640, PercentagesOfTheParentsContentWidth)
{
    GuiElement* parent = createElement(px(200), px(100), ZERO, ZERO, root);
    GuiElement* e = createElement(gui_percent(50), gui_percent(25), ZERO, ZERO, parent);
    lay_out();
    expect_rect(e->box_rect, 0, 0, 100, 50, "box"); // both axes from the width
    // Measuring: a percent margin is a share of the element's own outer width.
    GuiElement* m = createElement(
        px(60), px(10), gui_box(px(0), gui_percent(25), gui_percent(15), px(0)), ZERO, nullptr);
    float w = 0, h = 0;
    m->measureOuter(screen, w, h);
    EXPECT_FLOAT_EQ(w, 100.0f); // 60 / (1 - 0.4)
    EXPECT_EQ(h, 10.0f);
    delete m;
}

TEST(LayoutWithoutScreen, EightPixelEmInA640By480Parent)
{
    GuiElement* root = createElement(em(10), em(2), gui_box_all(A), ZERO, nullptr);
    root->arrange(nullptr);
    expect_rect(root->box_rect, (480 - 16) / 2.0f, (640 - 80) / 2.0f, (640 + 80) / 2.0f,
                (480 + 16) / 2.0f, "root");
    float w = 0, h = 0;
    root->measureChildren(nullptr, w, h); // no screen: no own content
    EXPECT_EQ(w, 0.0f);
    delete root;
}

TEST(LayoutContent, FixedSizesWinOverTextAndPercentMeasuresZero)
{
    SoftwareGuiRenderer r;
    add_test_font(r, standard_test_font());
    TestTarget t(r, 320, 240); // scale 1
    GuiElement* root = createElement(A, A, ZERO, ZERO, nullptr);
    GuiScreen screen(&r, root, 40, 30);
    GuiElement* e = createElement(px(7), A, ZERO, ZERO, root);
    e->text = "AAA";
    float w = 0, h = 0;
    screen.measureContent(e, w, h);
    EXPECT_EQ(w, 7.0f);
    EXPECT_EQ(h, 8.0f);
    e->width = gui_percent(50);
    screen.measureContent(e, w, h);
    EXPECT_EQ(w, 0.0f);
    e->width = A;
    screen.measureContent(e, w, h);
    EXPECT_EQ(w, 18.0f);
    screen.measureContent(nullptr, w, h);
    EXPECT_EQ(w, 0.0f);
}

} // namespace
