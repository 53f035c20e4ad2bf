// The GUI toolkit: lengths, the element tree, event dispatch and hit-testing,
// the hit-test and button handlers, the behaviour registry, and the screen's
// drawing and input processing. Layout is in layout.cpp.
#include "launcher/gui.h"

#include <cstring>
#include <initializer_list>

#include "framework/log.h"
#include "launcher/softwareGuiRenderer.h"

// ------------------------------------------------------------ lengths

float resolve_len(const GuiLen& len, float em, float base, float auto_value)
{
    // E.g. with em 16 and base 800: 1.5 em gives 24, 50 percent gives 400; auto ignores value and
    // returns auto_value.
    switch (len.mode) {
    case GUILEN_AUTO:
        return auto_value;
    case GUILEN_PX:
        return len.value;
    case GUILEN_EM:
        return len.value * em;
    case GUILEN_PERCENT:
        return len.value * 0.01f * base;
    default:
        ASSERT(!"unknown GuiLen mode");
        return 0.0f;
    }
}

// ------------------------------------------------------------ elements

GuiElement* createElement(GuiLen width, GuiLen height, const GuiBox& margin, const GuiBox& padding,
                          GuiElement* parent)
{
    // With a parent the element is appended to its children, and the parent's destructor will
    // delete it; without one the caller owns it.
    GuiElement* e = new GuiElement();
    e->width = width;
    e->height = height;
    e->margin = margin;
    e->padding = padding;
    if (parent)
        parent->addChild(e, -1);
    return e;
}

GuiElement::~GuiElement()
{
    // Detaching first keeps the parent's list from holding a deleted pointer.
    removeFromParent();
    while (!children.empty())
        delete children.last(); // each child takes itself off the list
    // Popped before detached runs, so a handler that deletes itself there, like
    // ButtonEventHandler, is off the list.
    while (!handlers.empty()) {
        GuiEventHandler* h = handlers.pop();
        h->detached(this);
    }
    handler_mask = 0;
    ASSERT(children.empty());
    ASSERT(handlers.empty());
}

// A list position: negative counts from the end (-1 appends), clamped to
// 0..count.
static int list_index(int index, int count)
{
    // With count 3: −1 gives 3 (append), −2 gives 2, 7 gives 3, −9 gives 0.
    if (index < 0)
        index = count + 1 + index;
    if (index < 0)
        index = 0;
    if (index > count)
        index = count;
    return index;
}

void GuiElement::addChild(GuiElement* child, int index)
{
    if (!child || child == this)
        return;
    // Detaching first, even from this element, makes re-adding a move rather than a duplicate; the
    // index then counts in the list without the child.
    child->removeFromParent();
    children.insert(list_index(index, children.size()), 1, &child);
    child->parent = this;
}

void GuiElement::removeFromParent()
{
    if (!parent)
        return;
    dynArray<GuiElement*>& list = parent->children;
    for (int i = list.size() - 1; i >= 0; i--) {
        if (list[i] == this) {
            list.remove(i);
            break;
        }
    }
    parent = nullptr;
}

GuiElement* GuiElement::findByName(const char* wanted)
{
    if (!wanted || !wanted[0])
        return nullptr;
    // Depth-first, the element itself before its children, so the first match in tree order wins;
    // empty names never match.
    if (strcmp(name.c_str(), wanted) == 0)
        return this;
    for (GuiElement* child : children)
        if (GuiElement* found = child->findByName(wanted))
            return found;
    return nullptr;
}

void GuiElement::addHandler(GuiEventHandler* handler, int index)
{
    if (!handler)
        return;
    // Same position rules as children; attached runs after insertion, and the mask gains the
    // handler's bits, which deliver uses to skip elements.
    handlers.insert(list_index(index, handlers.size()), 1, &handler);
    handler->attached(this);
    handler_mask |= handler->mask;
}

uint32_t GuiElement::removeHandler(GuiEventHandler* handler)
{
    // Only the last occurrence goes; the mask is rebuilt from the rest, as another handler may
    // share its bits.
    for (int i = handlers.size() - 1; i >= 0; i--) {
        if (handlers[i] == handler) {
            handlers.remove(i);
            handler->detached(this);
            break;
        }
    }
    handler_mask = 0;
    for (GuiEventHandler* h : handlers)
        handler_mask |= h->mask;
    return handler_mask;
}

void GuiElement::setHidden(bool hidden)
{
    if (hidden == isHidden())
        return;
    flags = hidden ? uint8_t(flags | GUI_HIDDEN) : uint8_t(flags & ~GUI_HIDDEN);
    GuiNotifyEvent event(GUIEV_VISIBILITY, this);
    // The visibility change is broadcast over this element's subtree.
    dispatch(event, this, DISPATCH_BROADCAST, nullptr);
}

bool GuiElement::isVisible() const
{
    for (const GuiElement* e = this; e; e = e->parent)
        if (e->isHidden())
            return false;
    return true;
}

void GuiElement::applyBehaviour(const char* behaviour_name)
{
    // Names are looked up without ASCII case; unknown ones do nothing.
    if (GuiBehaviour* b = findBehaviour(behaviour_name))
        b->apply(this);
}

// ------------------------------------------------------------ dispatch

// The element's handlers that take this event type, in order, until one
// returns non-zero.
static int deliver(GuiElement* element, GuiEvent& event, int mode)
{
    if (!(element->handler_mask & event.type))
        return 0;
    for (int i = 0; i < element->handlers.size(); i++) {
        GuiEventHandler* h = element->handlers[i];
        if (h->mask & event.type)
            if (int result = h->handle(event, element, mode))
                return result;
    }
    return 0;
}

int dispatch(GuiEvent& event, GuiElement* element, int mode, GuiElement* stop)
{
    if (!element)
        return 0;
    switch (mode) {
    case DISPATCH_CAPTURE:
        // Capture recurses up to stop or the root first, so handlers run outermost inward and a
        // non-zero result ends it early.
        if (element != stop && element->parent)
            if (int result = dispatch(event, element->parent, mode, stop))
                return result;
        return deliver(element, event, mode);
    case DISPATCH_BUBBLE:
        for (GuiElement* e = element; e; e = e->parent) {
            if (int result = deliver(e, event, mode))
                return result;
            if (e == stop)
                break;
        }
        return 0;
    case DISPATCH_TARGET:
        return deliver(element, event, mode);
    case DISPATCH_BROADCAST: {
        const int result = deliver(element, event, mode);
        if (result == 2)
            return 0; // handled here; the subtree is not visited
        // Other non-zero results end the whole broadcast, whereas 2 lets the caller's loop go on
        // to the next sibling.
        if (result)
            return result;
        for (int i = 0; i < element->children.size(); i++)
            if (int child = dispatch(event, element->children[i], mode, stop))
                return child;
        return 0;
    }
    default:
        return 0;
    }
}

GuiElement* hitTest(GuiElement* element, float x, float y)
{
    GuiHittestEvent event(x, y);
    // The hit-test handler returns 1 on a hit, ending the broadcast, so a parent that takes the
    // point wins over its children.
    dispatch(event, element, DISPATCH_BROADCAST, nullptr);
    return event.result;
}

// ------------------------------------------------------------ hit-test handler

int GuiHittestHandler::handle(GuiEvent& event, GuiElement* element, int)
{
    // Declines other events and elements whose isHidden is true.
    if (event.type != GUIEV_HITTEST || element->isHidden())
        return 0;
    GuiHittestEvent& hit = static_cast<GuiHittestEvent&>(event);
    if (!contains(element, hit.x, hit.y))
        return 0;
    hit.result = element;
    return 1;
}

bool GuiHittestHandler::contains(GuiElement* e, float x, float y)
{
    const GuiRect& r = e->box_rect;
    const GuiRect& b = e->border_widths;
    // Box plus borders, left and top inclusive, right and bottom exclusive, so touching elements
    // never share a point: box 10..20 with 2-pixel borders covers 8 ≤ x < 22.
    return r.left - b.left <= x && x < r.right + b.right && r.top - b.top <= y &&
           y < r.bottom + b.bottom;
}

static GuiHittestHandler shared_hittest_handler;

// ------------------------------------------------------------ button handler

void ButtonEventHandler::attached(GuiElement* element)
{
    owner = element;
    // The state elements are searched in the owner's subtree, owner included; missing ones stay
    // null and show skips them.
    normal = element->findByName(".normal");
    over = element->findByName(".over");
    pressed = element->findByName(".pressed");
    show(normal);
}

// Each button handler belongs to one element and frees itself here, so it must come from new.
void ButtonEventHandler::detached(GuiElement*) { delete this; }

void ButtonEventHandler::show(GuiElement* state)
{
    // Exactly the given state is shown; null hides all three.
    for (GuiElement* e : {normal, over, pressed})
        if (e)
            e->setHidden(e != state);
}

static bool button_held(int32_t modifiers)
{
    return (modifiers & (MOD_LEFT_BUTTON | MOD_RIGHT_BUTTON)) != 0;
}

int ButtonEventHandler::handle(GuiEvent& event, GuiElement*, int)
{
    // Visibility events reset the button and return 0 so a broadcast continues into the subtree.
    if (event.type == GUIEV_VISIBILITY) {
        show(normal);
        return 0;
    }
    if (!owner->isVisible())
        return 0;
    const input_event* input = nullptr;
    // Only these four types carry input here; for the rest input stays null and the switch below
    // never reads it.
    if (event.type & (GUIEV_MOUSE_ENTER | GUIEV_MOUSE_LEAVE | GUIEV_MOUSE_UP | GUIEV_MOUSE_DOWN))
        input = &static_cast<GuiInputEvent&>(event).input;
    switch (event.type) {
    case GUIEV_MOUSE_ENTER:
        // Entering with a button held, as when dragging back onto the captured button, shows
        // pressed.
        show(button_held(input->modifiers) ? pressed : over);
        break;
    case GUIEV_MOUSE_LEAVE:
        show(normal);
        break;
    case GUIEV_MOUSE_DOWN:
        show(pressed);
        break;
    case GUIEV_MOUSE_UP: {
        // A fresh hit test in the owner's subtree: hit equals owner only when the owner's own
        // hit-test handler takes the point.
        GuiElement* hit = hitTest(owner, input->x, input->y);
        const bool held = button_held(input->modifiers);
        show(held ? pressed : hit == owner ? over : normal);
        // The command fires only when no button is still held and the pointer is over the owner;
        // it bubbles from the owner to the root.
        if (!held && hit == owner) {
            GuiCommandEvent command(owner->command_id, owner);
            dispatch(command, owner, DISPATCH_BUBBLE, nullptr);
        }
        break;
    }
    default:
        break;
    }
    return 1;
}

// ------------------------------------------------------------ behaviours

ButtonBehaviour button_behaviour;
SolidBoxBehaviour solid_box_behaviour;

void ButtonBehaviour::apply(GuiElement* element)
{
    element->addHandler(new ButtonEventHandler(), -1);
}

void SolidBoxBehaviour::apply(GuiElement* element)
{
    element->addHandler(&shared_hittest_handler, -1);
}

static dynArray<GuiBehaviour*>& behaviours()
{
    // A function-local static is built on first use, so registration from other static
    // initialisers finds it ready.
    static dynArray<GuiBehaviour*> list;
    return list;
}

void registerBehaviour(GuiBehaviour* behaviour)
{
    if (!behaviour)
        return;
    dynArray<GuiBehaviour*>& list = behaviours();
    // Duplicates are caught by pointer only; two behaviours with the same name both register, and
    // findBehaviour returns the earlier.
    for (GuiBehaviour* b : list)
        if (b == behaviour)
            return;
    list.push(behaviour);
}

void unregisterBehaviour(GuiBehaviour* behaviour)
{
    dynArray<GuiBehaviour*>& list = behaviours();
    for (int i = 0; i < list.size(); i++) {
        if (list[i] == behaviour) {
            // The last entry fills the gap: constant time, but the order changes, which decides
            // which same-named behaviour is found.
            list[i] = list.last();
            list.pop();
            return;
        }
    }
}

// Equal when equal but for the case of ASCII letters.
static bool same_name(const char* a, const char* b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (; *a && *b; a++, b++)
        if (lower(*a) != lower(*b))
            return false;
    // Both strings must end together: 'but' does not match 'button'.
    return *a == *b;
}

GuiBehaviour* findBehaviour(const char* name)
{
    if (!name)
        return nullptr;
    for (GuiBehaviour* b : behaviours())
        if (same_name(b->name(), name))
            return b;
    return nullptr;
}

// ------------------------------------------------------------ the screen

GuiScreen::GuiScreen(IGuiRenderer* r, GuiElement* root_element, int design_w, int design_h)
    : root(root_element), design_width(design_w), design_height(design_h), renderer(r)
{
    resize();
}

GuiScreen::~GuiScreen()
{
    captured = hover = nullptr;
    // Deleting the root deletes the whole tree; the pointers are cleared first.
    delete root;
    root = nullptr;
}

float GuiScreen::emSize() { return float(renderer->fontHeight() * scale); }

GuiRect GuiScreen::screenRect()
{
    return {0.0f, 0.0f, float(renderer->width()), float(renderer->height())};
}

void GuiScreen::resize()
{
    const int64_t fh = renderer->fontHeight();
    // Largest whole factor fitting the design size, in font heights, into both axes, kept in
    // 1..65536: font 16, design 40 × 30, window 1920 × 1080 give factors 3 and 2, scale 2.
    const int64_t design_h = fh * design_height, design_w = fh * design_width;
    int64_t by_height = design_h > 0 ? renderer->height() / design_h : 1;
    int64_t by_width = design_w > 0 ? renderer->width() / design_w : 1;
    int64_t s = by_height < by_width ? by_height : by_width;
    if (s > 1 << 16)
        s = 1 << 16;
    scale = s < 1 ? 1 : int(s);
    if (root)
        root->arrange(this);
}

void GuiScreen::draw()
{
    if (root)
        drawElement(root);
}

void GuiScreen::drawElement(GuiElement* e)
{
    if (e->isHidden())
        return;
    IGuiRenderer& r = *renderer;
    const GuiRect& box = e->box_rect;
    const GuiRect& bw = e->border_widths;
    // Background, borders, text, then children, so children paint over their parent's text.
    if (e->background_colour)
        r.fillRect(box.left, box.top, box.right, box.bottom, e->background_colour);
    // Each corner belongs to exactly one strip, so translucent borders do
    // not darken their corners twice.
    const uint32_t* bc = e->border_colours; // top, left, right, bottom
    // The top strip takes the top-left corner, left the bottom-left, right the top-right and
    // bottom the bottom-right; a zero colour skips a strip.
    if (bw.top > 0 && bc[0])
        r.fillRect(box.left - bw.left, box.top - bw.top, box.right, box.top, bc[0]);
    if (bw.left > 0 && bc[1])
        r.fillRect(box.left - bw.left, box.top, box.left, box.bottom + bw.bottom, bc[1]);
    if (bw.right > 0 && bc[2])
        r.fillRect(box.right, box.top - bw.top, box.right + bw.right, box.bottom, bc[2]);
    if (bw.bottom > 0 && bc[3])
        r.fillRect(box.left, box.bottom, box.right + bw.right, box.bottom + bw.bottom, bc[3]);
    if (!e->text.empty() && e->text_colour) {
        const GuiRect& c = e->content_rect;
        // The anchor follows the alignment: negative left or top, positive right or bottom, zero
        // the centre, e.g. x = 200 for content 100..300.
        const float x = e->h_align < 0   ? c.left
                        : e->h_align > 0 ? c.right
                                         : (c.left + c.right) * 0.5f;
        const float y = e->v_align < 0   ? c.top
                        : e->v_align > 0 ? c.bottom
                                         : (c.top + c.bottom) * 0.5f;
        r.drawText(e->text.c_str(), -1, x, y, e->h_align, e->v_align, e->text_colour,
                   e->text_scale * scale);
    }
    for (int i = 0; i < e->children.size(); i++)
        drawElement(e->children[i]);
}

// Tells an element (if any) that the pointer entered or left it.
void GuiScreen::notify_pointer(GuiInputEvent& event, GuiElement* element, uint32_t type)
{
    if (!element)
        return;
    event.type = type;
    dispatch(event, element, DISPATCH_TARGET, root);
}

bool GuiScreen::processInput()
{
    GuiInputEvent& event = input_event_;
    while (next_input_event(event.input)) {
        event.input.next = nullptr;
        GuiElement* target = captured;
        const float x = event.input.x, y = event.input.y;
        // Without capture each event is hit-tested; the old hover gets leave before the new one
        // gets enter, and the hit element is the target.
        if (!captured) {
            GuiElement* hit = hitTest(root, x, y);
            if (hit != hover) {
                notify_pointer(event, hover, GUIEV_MOUSE_LEAVE);
                hover = hit;
                notify_pointer(event, hover, GUIEV_MOUSE_ENTER);
            }
            target = hit;
        } else if (key_held(VK_LBUTTON) || key_held(VK_RBUTTON)) {
            GuiElement* hit = hitTest(root, x, y);
            if (hit != hover) {
                notify_pointer(event, hover, GUIEV_MOUSE_LEAVE);
                hover = nullptr;
                if (hit == captured) {
                    hover = hit;
                    notify_pointer(event, hover, GUIEV_MOUSE_ENTER);
                }
            }
        } else {
            captured = nullptr; // this last event still goes to it
        }
        dispatchInput(event, target);
    }
    return false;
}

void GuiScreen::dispatchInput(GuiInputEvent& event, GuiElement* target)
{
    switch (event.input.kind) {
    case INPUT_BUTTON_DOWN:
        // A press captures its target, possibly null, so later events go there while a button
        // stays held.
        captured = target;
        event.type = GUIEV_MOUSE_DOWN;
        break;
    case INPUT_BUTTON_UP:
        event.type = GUIEV_MOUSE_UP;
        break;
    case INPUT_MOUSE_MOVE:
        event.type = GUIEV_MOUSE_MOVE;
        break;
    case INPUT_WHEEL:
        event.type = GUIEV_MOUSE_WHEEL;
        break;
    case INPUT_KEY_DOWN:
    case INPUT_KEY_UP:
        event.type = GUIEV_KEY;
        break;
    default:
        ASSERT(!"unknown input event type");
    }
    dispatch(event, target, DISPATCH_TARGET, root);
}
