// The launcher's screen: the display options, the element tree of title,
// version, three option toggles, notice line and the Start, Quit and Visit
// site buttons, and the handler of their commands. What a command does
// outside the screen (storing the options, starting the game, ending the
// program, opening the web page) goes through a table of hooks that the
// program fills; the defaults do nothing.
#pragma once
#include <cstdint>

#include "launcher/gui.h"

// The options and their bits in the stored value "flags".
struct LauncherOptions {
    bool fullscreen = false;
    bool antialiasing = false;
    bool vsync = true;
};
constexpr uint32_t FLAG_FULLSCREEN = 1;
constexpr uint32_t FLAG_ANTIALIASING = 2;
constexpr uint32_t FLAG_VSYNC = 4;

extern LauncherOptions launcher_options;

uint32_t launcher_flags();
// Takes the three option bits; the others are ignored.
void launcher_set_flags(uint32_t flags);

enum LauncherCommand : int32_t {
    CMD_START = 1,
    CMD_QUIT = 2,
    CMD_WEB_PAGE = 3,
    CMD_WINDOW_MODE = 4,
    CMD_ANTIALIASING = 5,
    CMD_VSYNC = 6,
};

// The maker's web page, opened by Visit site.
constexpr const char* LAUNCHER_WEB_PAGE = "https://www.pellovar-games.example/ostrelund/";
// The notice line at the bottom of the screen.
constexpr const char* LAUNCHER_NOTICE = "(c) Pellovar Games. All rights reserved.";
// The screen's design size in em.
constexpr int LAUNCHER_DESIGN_WIDTH = 40;
constexpr int LAUNCHER_DESIGN_HEIGHT = 30;

// ------------------------------------------------------------ builders

// A text element of the given look; h, v: alignment in its content rect.
GuiElement* create_text_label(GuiElement* parent, const char* text, uint32_t colour, int scale,
                              int h, int v, const GuiBox& margin, const GuiBox& padding,
                              GuiLen width, GuiLen height);

// A button of auto size sending command, with the states ".normal", ".over"
// and ".pressed" of state_width x state_height em, each framed by one font
// pixel (1 / em_base em) at every scale.
GuiElement* create_button(GuiElement* parent, int32_t command, const char* caption, int text_scale,
                          float state_width, float state_height, const GuiBox& margin,
                          const GuiBox& padding, int em_base);

// Sets the text of the button's three states.
void set_caption(GuiElement* button, const char* text);

// The whole screen for a font of em_base pixels; remembers the toggles and
// gives them their captions.
GuiElement* build_launcher_root(int em_base);

// Sets the toggles' captions from launcher_options.
void update_captions();

// The toggles of the screen last built (null before).
struct LauncherToggles {
    GuiElement* window_mode;
    GuiElement* antialiasing;
    GuiElement* vsync;
};
extern LauncherToggles launcher_toggles;

// ------------------------------------------------------------ commands

struct LauncherHooks {
    void (*store_flags)(uint32_t flags); // Start and Quit
    void (*start_game)();                // Start, after storing
    void (*end_program)();               // Start and Quit, last: shutdown and exit
    void (*open_web_page)(const char* url);
};
// Null resets every hook to doing nothing.
void set_launcher_hooks(const LauncherHooks* hooks);

// Handles the buttons' commands, which bubble up to the root.
class LauncherHandler : public GuiEventHandler {
public:
    LauncherHandler() : GuiEventHandler(GUIEV_COMMAND) {}
    int handle(GuiEvent& event, GuiElement* element, int mode) override;
    void attached(GuiElement*) override {}
    void detached(GuiElement*) override {}
};
extern LauncherHandler launcher_handler;
