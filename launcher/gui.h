// The launcher's GUI toolkit: a tree of rectangular elements with lengths
// that scale with the font, typed events dispatched through handlers
// attached to elements, named behaviours that turn a subtree into a widget
// ("solidBox", "button"), and the screen that owns the tree, picks an
// integer pixel scale, draws it and feeds it the queued window input.
//
// Sections: lengths and rectangles - events - handlers and behaviours -
// elements - dispatch and hit-testing - the screen. The box-model layout
// that fills the elements' rectangles lives in layout.cpp.
#pragma once
#include <cstdint>

#include "framework/dynArray.h"
#include "framework/input.h"
#include "framework/text.h"

class IGuiRenderer;
class GuiElement;
class GuiScreen;

// ------------------------------------------------------------ lengths and rectangles

enum GuiLenMode : int32_t {
    GUILEN_AUTO = 0,    // measured size, or a share of free space for margins and paddings
    GUILEN_PX = 1,      // pixels
    GUILEN_EM = 2,      // font cell heights at the screen's scale
    GUILEN_PERCENT = 3, // hundredths of a base length (the parent's content width)
};

struct GuiLen {
    float value;
    int32_t mode;
};

inline GuiLen gui_auto() { return {0.0f, GUILEN_AUTO}; }
inline GuiLen gui_px(float v) { return {v, GUILEN_PX}; }
inline GuiLen gui_em(float v) { return {v, GUILEN_EM}; }
inline GuiLen gui_percent(float v) { return {v, GUILEN_PERCENT}; }

// The length in pixels: em per em unit, base / 100 per percent, auto_value
// for auto. Any other mode is a fatal assertion.
float resolve_len(const GuiLen& len, float em, float base, float auto_value);

// Every four-sided value is ordered top, left, right, bottom.
struct GuiRect {
    float top, left, right, bottom;
};

struct GuiBox {
    GuiLen top, left, right, bottom;
};

inline GuiBox gui_box(GuiLen top, GuiLen left, GuiLen right, GuiLen bottom)
{
    return {top, left, right, bottom};
}
inline GuiBox gui_box_all(GuiLen len) { return {len, len, len, len}; }

// ------------------------------------------------------------ events

enum GuiEventType : uint32_t {
    GUIEV_COMMAND = 1,
    GUIEV_HITTEST = 2,
    GUIEV_KEY = 4,
    GUIEV_MOUSE_ENTER = 16,
    GUIEV_MOUSE_LEAVE = 32,
    GUIEV_MOUSE_UP = 64,
    GUIEV_MOUSE_DOWN = 128,
    GUIEV_MOUSE_MOVE = 256,
    GUIEV_MOUSE_WHEEL = 512,
    GUIEV_VISIBILITY = 1024,
};

enum GuiDispatchMode : int32_t {
    DISPATCH_CAPTURE = 0,   // root first, down to the element
    DISPATCH_BUBBLE = 1,    // the element, then up through its ancestors
    DISPATCH_TARGET = 2,    // the element only
    DISPATCH_BROADCAST = 3, // the element and its subtree, pre-order
};

struct GuiEvent {
    explicit GuiEvent(uint32_t t) : type(t) {}
    virtual ~GuiEvent() = default;
    uint32_t type; // one GuiEventType bit
};

// Keys and the mouse: the queued record, copied whole.
struct GuiInputEvent : GuiEvent {
    GuiInputEvent() : GuiEvent(GUIEV_KEY), input() {}
    input_event input;
};

struct GuiCommandEvent : GuiEvent {
    GuiCommandEvent(int32_t id, GuiElement* from)
        : GuiEvent(GUIEV_COMMAND), command(id), source(from)
    {
    }
    int32_t command;
    GuiElement* source;
};

// An element's hidden flag changed.
struct GuiNotifyEvent : GuiEvent {
    GuiNotifyEvent(uint32_t t, GuiElement* from) : GuiEvent(t), source(from) {}
    GuiElement* source;
};

struct GuiHittestEvent : GuiEvent {
    GuiHittestEvent(float px, float py) : GuiEvent(GUIEV_HITTEST), x(px), y(py) {}
    float x, y;                   // window pixels
    GuiElement* result = nullptr; // the element hit
};

// ------------------------------------------------------------ handlers and behaviours

class GuiEventHandler {
public:
    explicit GuiEventHandler(uint32_t event_mask) : mask(event_mask) {}
    // The first handler of an element to return non-zero ends the delivery.
    virtual int handle(GuiEvent& event, GuiElement* element, int mode) = 0;
    virtual void attached(GuiElement* element) = 0;
    virtual void detached(GuiElement* element) = 0;

    uint32_t mask; // OR of the event types it handles
};

// Makes an element a hit-test target: answers a hit test inside the box
// rect grown by the borders, unless the element itself is hidden.
class GuiHittestHandler : public GuiEventHandler {
public:
    GuiHittestHandler() : GuiEventHandler(GUIEV_HITTEST) {}
    int handle(GuiEvent& event, GuiElement* element, int mode) override;
    void attached(GuiElement*) override {}
    void detached(GuiElement*) override {}
    virtual bool contains(GuiElement* element, float x, float y);
};

// The pointer behaviour of a button: shows one of its ".normal", ".over"
// and ".pressed" children and sends a command event (bubbling from the
// button) when a press is released over it. Deletes itself when detached.
class ButtonEventHandler final : public GuiEventHandler {
public:
    ButtonEventHandler()
        : GuiEventHandler(GUIEV_VISIBILITY | GUIEV_MOUSE_DOWN | GUIEV_MOUSE_UP | GUIEV_MOUSE_LEAVE |
                          GUIEV_MOUSE_ENTER)
    {
    }
    int handle(GuiEvent& event, GuiElement* element, int mode) override;
    void attached(GuiElement* element) override;
    void detached(GuiElement* element) override;

    GuiElement* owner = nullptr;
    GuiElement* normal = nullptr;
    GuiElement* over = nullptr;
    GuiElement* pressed = nullptr;

private:
    void show(GuiElement* state);
};

// A named, stateless way to turn an element into a widget.
class GuiBehaviour {
public:
    virtual const char* name() = 0;
    virtual void apply(GuiElement* element) = 0;
};

class ButtonBehaviour : public GuiBehaviour {
public:
    const char* name() override { return "button"; }
    void apply(GuiElement* element) override;
};

class SolidBoxBehaviour : public GuiBehaviour {
public:
    const char* name() override { return "solidBox"; }
    void apply(GuiElement* element) override;
};

extern ButtonBehaviour button_behaviour;
extern SolidBoxBehaviour solid_box_behaviour;

// The process-wide behaviour registry. Null and repeated registrations are
// ignored; names are found case-insensitively, first match wins.
void registerBehaviour(GuiBehaviour* behaviour);
void unregisterBehaviour(GuiBehaviour* behaviour);
GuiBehaviour* findBehaviour(const char* name);

// ------------------------------------------------------------ elements

constexpr uint8_t GUI_HIDDEN = 0x1;

class GuiElement {
public:
    ~GuiElement();

    void addChild(GuiElement* child, int index = -1);
    void removeFromParent();
    GuiElement* findByName(const char* wanted);
    void addHandler(GuiEventHandler* handler, int index = -1);
    // Returns the element's new handler mask.
    uint32_t removeHandler(GuiEventHandler* handler);
    void setHidden(bool hidden);
    bool isHidden() const { return (flags & GUI_HIDDEN) != 0; }
    // Neither the element nor any ancestor is hidden.
    bool isVisible() const;
    void applyBehaviour(const char* behaviour_name);

    // Layout (layout.cpp). Sizes in pixels.
    void measureChildren(GuiScreen* screen, float& w, float& h);
    void measureOuter(GuiScreen* screen, float& w, float& h);
    void arrange(GuiScreen* screen);

    GuiRect content_rect = {};  // text is aligned and children are laid out here
    GuiRect box_rect = {};      // inside of the border: the background
    GuiRect outer_rect = {};    // the whole slot, margins included
    GuiRect border_widths = {}; // resolved border box, pixels
    FixedString<64> name;
    GuiElement* parent = nullptr;
    dynArray<GuiElement*> children; // owned; drawn and searched in this order
    uint32_t background_colour = 0; // 0: none
    // Top, left, right, bottom; 0: that side is not drawn.
    uint32_t border_colours[4] = {0xff808080u, 0xff808080u, 0xff808080u, 0xff808080u};
    FixedString<256> text;
    uint32_t text_colour = 0xffffffffu; // 0: text not drawn
    int8_t text_scale = 1;              // times the screen scale
    int8_t h_align = 0;                 // -1 left, 0 centre, 1 right
    int8_t v_align = 0;                 // -1 top, 0 centre, 1 bottom
    uint8_t flags = 0;                  // GUI_HIDDEN
    GuiLen width = gui_auto(), height = gui_auto();
    GuiLen offset_x = gui_em(0), offset_y = gui_em(0);
    GuiBox padding = gui_box_all(gui_em(0));
    GuiBox border = gui_box_all(gui_em(0));
    GuiBox margin = gui_box_all(gui_em(0));
    dynArray<GuiEventHandler*> handlers; // called in this order
    uint32_t handler_mask = 0;
    int32_t command_id = 0;

private:
    friend GuiElement* createElement(GuiLen, GuiLen, const GuiBox&, const GuiBox&, GuiElement*);
    GuiElement() = default;
};

// A new element with the default look and the given lengths, appended to
// parent when there is one (the parent then owns it).
GuiElement* createElement(GuiLen width, GuiLen height, const GuiBox& margin, const GuiBox& padding,
                          GuiElement* parent);

// ------------------------------------------------------------ dispatch and hit-testing

// Delivers the event in the given mode (see GuiDispatchMode); stop ends the
// walk up (capture, bubble). Returns the first non-zero handler result.
int dispatch(GuiEvent& event, GuiElement* element, int mode, GuiElement* stop);
// The first solid element under (x, y) in tree order, starting at element.
GuiElement* hitTest(GuiElement* element, float x, float y);

// ------------------------------------------------------------ the screen

class GuiScreen {
public:
    // Takes the root over and lays it out.
    GuiScreen(IGuiRenderer* renderer, GuiElement* root, int design_width, int design_height);
    virtual ~GuiScreen();
    virtual float emSize();
    virtual GuiRect screenRect();
    // The size of the element's own content: fixed sizes, else its text.
    virtual void measureContent(GuiElement* element, float& w, float& h);
    virtual void drawElement(GuiElement* element);
    virtual void draw();
    // Turns every queued input record into GUI events. Returns false.
    virtual bool processInput();
    virtual void dispatchInput(GuiInputEvent& event, GuiElement* target);
    // Picks the scale for the renderer's size and lays the tree out again.
    virtual void resize();

    GuiElement* root;
    GuiElement* captured = nullptr;  // gets the pointer's events while a button is down
    GuiElement* hover = nullptr;     // under the pointer
    int scale = 1;                   // pixels per font pixel, at least 1
    int design_width, design_height; // em
    IGuiRenderer* renderer;

private:
    void notify_pointer(GuiInputEvent& event, GuiElement* element, uint32_t type);

    GuiInputEvent input_event_; // reused for every queued record
};
