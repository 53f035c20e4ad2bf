// The launcher's screen and its commands: builders for text labels and
// buttons, the fixed layout of the screen, the toggles' captions, and the
// handler that turns the buttons' commands into option changes and hook
// calls.
#include "launcher/launcherScreen.h"

// Read by launcher_flags, set by launcher_set_flags and flipped by the toggle commands; a change
// is only stored when Start or Quit runs.
LauncherOptions launcher_options;
// Filled by build_launcher_root; while they are null, set_caption ignores them, so update_captions
// has no effect before the tree is built.
LauncherToggles launcher_toggles = {nullptr, nullptr, nullptr};
LauncherHandler launcher_handler;

// Packs the three options into one bit set, one bit per option; for example, fullscreen and vsync
// on give FLAG_FULLSCREEN | FLAG_VSYNC.
uint32_t launcher_flags()
{
    return (launcher_options.fullscreen ? FLAG_FULLSCREEN : 0) |
           (launcher_options.antialiasing ? FLAG_ANTIALIASING : 0) |
           (launcher_options.vsync ? FLAG_VSYNC : 0);
}

// Sets each option from its own bit, so bits outside the three flags are ignored and a zero turns
// all three off.
void launcher_set_flags(uint32_t flags)
{
    launcher_options.fullscreen = (flags & FLAG_FULLSCREEN) != 0;
    launcher_options.antialiasing = (flags & FLAG_ANTIALIASING) != 0;
    launcher_options.vsync = (flags & FLAG_VSYNC) != 0;
}

// ------------------------------------------------------------ hooks

static void store_nothing(uint32_t) {}
static void do_nothing() {}
static void open_nothing(const char*) {}

// Every slot is a no-op, so the handler can call any hook without checking for null.
static const LauncherHooks no_hooks = {store_nothing, do_nothing, do_nothing, open_nothing};
static LauncherHooks hooks = no_hooks;

void set_launcher_hooks(const LauncherHooks* h)
{
    // Starting again from the no-ops means a null hooks pointer, or a null slot, puts that hook
    // back to doing nothing. Only the function pointers are copied, so main can pass a local
    // struct.
    hooks = no_hooks;
    if (!h)
        return;
    if (h->store_flags)
        hooks.store_flags = h->store_flags;
    if (h->start_game)
        hooks.start_game = h->start_game;
    if (h->end_program)
        hooks.end_program = h->end_program;
    if (h->open_web_page)
        hooks.open_web_page = h->open_web_page;
}

// ------------------------------------------------------------ builders

GuiElement* create_text_label(GuiElement* parent, const char* text, uint32_t colour, int scale,
                              int h, int v, const GuiBox& margin, const GuiBox& padding,
                              GuiLen width, GuiLen height)
{
    // createElement appends the label to parent, which then owns it; scale and alignments are
    // narrowed to int8_t.
    GuiElement* e = createElement(width, height, margin, padding, parent);
    e->text = text;
    e->text_colour = colour;
    e->text_scale = int8_t(scale);
    e->h_align = int8_t(h);
    e->v_align = int8_t(v);
    return e;
}

namespace {
// The look of one button state: the colours and the pushed-in shift of one of the button's state
// children.
struct StateLook {
    const char* name;
    uint32_t background, text, border_top_left, border_right_bottom;
    bool offset; // shifted by one font pixel right and down: looks pushed in
};
// These names are the ones ButtonEventHandler picks out to show. The pressed look copies the over
// look's colours and adds only the shift.
const StateLook state_looks[] = {
    {".normal", 0xff323232u, 0xffc8c8c8u, 0xff505050u, 0xff1e1e1eu, false},
    {".over", 0xff646464u, 0xffffffffu, 0xff828282u, 0xff464646u, false},
    {".pressed", 0xff646464u, 0xffffffffu, 0xff828282u, 0xff464646u, true},
};
} // namespace

GuiElement* create_button(GuiElement* parent, int32_t command, const char* caption, int text_scale,
                          float state_width, float state_height, const GuiBox& margin,
                          const GuiBox& padding, int em_base)
{
    GuiElement* button = createElement(gui_auto(), gui_auto(), margin, padding, parent);
    button->command_id = command;
    // One font pixel expressed in em. For example, with em_base 8 it is 0.125 em, so the borders
    // and the pressed shift stay one font pixel wide at any scale. An em_base of zero or less
    // counts as 1.
    const float font_pixel = 1.0f / float(em_base > 0 ? em_base : 1); // in em
    const GuiBox none = gui_box_all(gui_em(0));
    for (const StateLook& look : state_looks) {
        GuiElement* s = create_text_label(button, caption, look.text, text_scale, 0, 0, none, none,
                                          gui_em(state_width), gui_em(state_height));
        s->name = look.name;
        s->background_colour = look.background;
        s->border = gui_box_all(gui_em(font_pixel));
        // Border colours go top, left, right, bottom, so the first two take the top-left colour
        // and the last two the bottom-right colour, which gives a bevel.
        s->border_colours[0] = s->border_colours[1] = look.border_top_left;
        s->border_colours[2] = s->border_colours[3] = look.border_right_bottom;
        if (look.offset)
            s->offset_x = s->offset_y = gui_em(font_pixel);
    }
    // Behaviours are looked up by name in the registry, so main registers both before building the
    // tree.
    button->applyBehaviour("solidBox");
    button->applyBehaviour("button");
    return button;
}

// Writes the caption into all three state children, so it stays the same whichever one is shown. A
// null button is ignored.
void set_caption(GuiElement* button, const char* text)
{
    if (!button)
        return;
    for (const StateLook& look : state_looks)
        if (GuiElement* s = button->findByName(look.name))
            s->text = text;
}

void update_captions()
{
    set_caption(launcher_toggles.window_mode,
                launcher_options.fullscreen ? "Fullscreen" : "In window");
    set_caption(launcher_toggles.antialiasing,
                launcher_options.antialiasing ? "Anti-aliasing: on" : "Anti-aliasing: off");
    set_caption(launcher_toggles.vsync, launcher_options.vsync ? "VSync: on" : "VSync: off");
}

// The toggles are built with empty captions, which update_captions then fills from
// launcher_options. main sets those options from the stored flags before calling this.
GuiElement* build_launcher_root(int em_base)
{
    const GuiLen a = gui_auto();
    auto em = [](float v) { return gui_em(v); };
    const GuiBox no_padding = gui_box_all(gui_em(0));

    GuiElement* root = createElement(em(LAUNCHER_DESIGN_WIDTH), em(LAUNCHER_DESIGN_HEIGHT),
                                     gui_box_all(a), no_padding, nullptr);
    root->name = "root";
    root->background_colour = 0xff101010u;

    // The top margins in em fix each row's height on the screen. The auto sides take a share of
    // the free space, which places the element within the row.
    create_text_label(root, "Ostrelund", 0xffffffffu, 4, 0, 0, gui_box(em(1), a, a, a), no_padding,
                      a, a);
    create_text_label(root, "Version 0.01 Tech DEMO", 0xffffffffu, 1, 0, 0, gui_box(em(5), a, a, a),
                      no_padding, a, a);
    launcher_toggles.window_mode = create_button(root, CMD_WINDOW_MODE, "", 2, 25, 3,
                                                 gui_box(em(8.5f), a, a, a), no_padding, em_base);
    launcher_toggles.antialiasing = create_button(root, CMD_ANTIALIASING, "", 2, 25, 3,
                                                  gui_box(em(12.5f), a, a, a), no_padding, em_base);
    launcher_toggles.vsync = create_button(root, CMD_VSYNC, "", 2, 25, 3,
                                           gui_box(em(16.5f), a, a, a), no_padding, em_base);
    update_captions();
    create_text_label(root, LAUNCHER_NOTICE, 0xff808080u, 1, 0, 0, gui_box(a, a, a, em(0.5f)),
                      no_padding, a, a);
    create_button(root, CMD_START, "Start", 3, 11, 5, gui_box(a, a, em(1), em(2)), no_padding,
                  em_base);
    create_button(root, CMD_QUIT, "Quit", 3, 11, 5, gui_box(a, em(1), a, em(2)), no_padding,
                  em_base);
    create_button(root, CMD_WEB_PAGE, "Visit site", 2, 13, 5, gui_box(a, a, a, em(2)), no_padding,
                  em_base);
    return root;
}

// ------------------------------------------------------------ commands

int LauncherHandler::handle(GuiEvent& event, GuiElement*, int)
{
    // Every event, command or not, is answered with 1, which ends its delivery at this handler.
    if (event.type != GUIEV_COMMAND)
        return 1;
    switch (static_cast<GuiCommandEvent&>(event).command) {
    // The flags are stored before the game starts so that it can read them. end_program comes last
    // because the one that main installs exits the process.
    case CMD_START:
        hooks.store_flags(launcher_flags());
        hooks.start_game();
        hooks.end_program();
        break;
    case CMD_QUIT:
        hooks.store_flags(launcher_flags());
        hooks.end_program();
        break;
    case CMD_WEB_PAGE:
        hooks.open_web_page(LAUNCHER_WEB_PAGE);
        break;
    case CMD_WINDOW_MODE:
        // A toggle only flips the option in memory and refreshes its caption.
        launcher_options.fullscreen = !launcher_options.fullscreen;
        update_captions();
        break;
    case CMD_ANTIALIASING:
        launcher_options.antialiasing = !launcher_options.antialiasing;
        update_captions();
        break;
    case CMD_VSYNC:
        launcher_options.vsync = !launcher_options.vsync;
        update_captions();
        break;
    default:
        break;
    }
    return 1;
}
