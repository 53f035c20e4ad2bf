// The per-step input state and the event queue. Window procedures feed it
// through input_queue_event; everything it needs from the window system goes
// through an InputSystem, so it runs unchanged without a window in tests.
#include "framework/input.h"

#include <cstdint>
#include <cstring>

#include "platform/window.h"

// Bit EDGE_PRESSED or EDGE_RELEASED per key code, set by set_edge while messages are queued and
// cleared by input_init and input_end_step; a key that goes down and up within one step has both
// bits.
uint8_t key_edges[256];
float mouse_x = 0.0f, mouse_y = 0.0f;
bool mouse_captured = false;
bool mouse_in_window = false;
int32_t last_key = 0;
int32_t last_char = 0;
int32_t wheel_total = 0;

constexpr uint8_t EDGE_PRESSED = 1;
constexpr uint8_t EDGE_RELEASED = 2;

// The view pointers are kept, not their values, so every event is clamped to the size current when
// it is queued; a null pointer disables that clamp.
static PlatformWindow* input_window = nullptr;
static const int32_t* view_width = nullptr;
static const int32_t* view_height = nullptr;
static const bool* view_fullscreen = nullptr;

// FIFO of pooled nodes linked through next: the head is the oldest event and the tail is where new
// ones are appended; queue_length is what the MAX_QUEUED_INPUT_EVENTS cap is checked against.
static input_event* queue_head = nullptr;
static input_event* queue_tail = nullptr;
static int queue_length = 0;

// ------------------------------------------------------------ the platform's window system

// Pixel positions cross to the window system as integers; a float outside
// their range (or NaN) must not become undefined behaviour on the way.
static int32_t to_pixel(float v)
{
    // Only NaN compares unequal to itself.
    if (v != v)
        return 0;
    if (v < -1e9f)
        return -1000000000;
    if (v > 1e9f)
        return 1000000000;
    // Inside the range the conversion truncates toward zero: 12.7 gives 12 and -3.9 gives -3.
    return int32_t(v);
}

namespace {

// Forwards each query to the platform, passing input_window where one is needed; that stays null
// until input_init runs.
class PlatformInputSystem final : public InputSystem {
public:
    bool key_down(int vk) override { return platform_key_down(vk); }
    bool message_key_down(int vk) override { return platform_message_key_down(vk); }
    bool key_toggled(int vk) override { return platform_key_toggled(vk); }
    // Only the scan code reaches the platform; the key code is ignored.
    int32_t key_character(int, int32_t scan_code) override
    {
        return platform_key_character(scan_code);
    }
    bool cursor_position(float& x, float& y) override
    {
        int32_t cx = 0, cy = 0;
        const bool ok = platform_cursor_position(input_window, cx, cy);
        // x and y are overwritten whether or not ok is true; input_init only copies them into
        // mouse_x and mouse_y when it is.
        x = float(cx);
        y = float(cy);
        return ok;
    }
    void set_cursor_position(float x, float y) override
    {
        platform_set_cursor_position(input_window, to_pixel(x), to_pixel(y));
    }
    void screen_to_client(float& x, float& y) override
    {
        int32_t cx = to_pixel(x), cy = to_pixel(y);
        platform_screen_to_client(input_window, cx, cy);
        x = float(cx);
        y = float(cy);
    }
    void capture_mouse(bool capture) override { platform_capture_mouse(capture); }
    bool pointer_over_window() override { return platform_pointer_over_window(input_window); }
};

PlatformInputSystem platform_input_system;

} // namespace

static InputSystem* input_system = &platform_input_system;

// Queued events are taken one by one from a fixed pool of nodes and given
// back when they are freed, so input never asks the heap for memory (the
// game warps the cursor every frame, which queues a move each time).
static input_event event_pool[MAX_QUEUED_INPUT_EVENTS];
static input_event* free_events = nullptr;
static bool event_pool_ready = false;

// On the first call the whole pool is threaded onto the free list in index order, so event_pool[0]
// is handed out first; returns null once every node is in use.
static input_event* allocate_event()
{
    if (!event_pool_ready) {
        for (int i = MAX_QUEUED_INPUT_EVENTS - 1; i >= 0; --i) {
            event_pool[i].next = free_events;
            free_events = &event_pool[i];
        }
        event_pool_ready = true;
    }
    input_event* e = free_events;
    if (e)
        free_events = e->next;
    return e;
}

// Pushes the node on the front of the free list, so the most recently freed node is reused next.
static void free_event(input_event* e)
{
    e->next = free_events;
    free_events = e;
}

void input_set_system(InputSystem* system)
{
    input_system = system ? system : &platform_input_system;
}

// ------------------------------------------------------------ life cycle

static void free_queue()
{
    input_event* e = queue_head;
    while (e) {
        // next is read before free_event overwrites e->next.
        input_event* next = e->next;
        free_event(e);
        e = next;
    }
    queue_head = queue_tail = nullptr;
    queue_length = 0;
}

void input_init(PlatformWindow* window)
{
    input_window = window;
    float x = 0.0f, y = 0.0f;
    if (input_system->cursor_position(x, y)) {
        mouse_x = x;
        mouse_y = y;
    }
    // The queue is not touched here; pending events stay until input_end_step or next_input_event
    // takes them.
    memset(key_edges, 0, sizeof key_edges);
}

void input_end_step()
{
    memset(key_edges, 0, sizeof key_edges);
    free_queue();
    last_key = last_char = wheel_total = 0;
}

void input_set_view(const int32_t* width, const int32_t* height, const bool* fullscreen)
{
    view_width = width;
    view_height = height;
    view_fullscreen = fullscreen;
}

// ------------------------------------------------------------ queries

bool key_held(int vk)
{
    return input_system->key_down(vk);
}

bool key_pressed(int vk)
{
    // The range check keeps codes outside 0-255 from indexing past key_edges; such keys are never
    // reported as pressed or released.
    return vk >= 0 && vk < 256 && (key_edges[vk] & EDGE_PRESSED);
}

bool key_released(int vk)
{
    return vk >= 0 && vk < 256 && (key_edges[vk] & EDGE_RELEASED);
}

MousePosition mouse_position()
{
    return {mouse_x, mouse_y};
}

bool pointer_in_window()
{
    return mouse_in_window;
}

bool read_cursor_position(float& x, float& y)
{
    return input_system->cursor_position(x, y);
}

void place_cursor(float x, float y)
{
    input_system->set_cursor_position(x, y);
}

bool next_input_event(input_event& out)
{
    input_event* e = queue_head;
    if (!e)
        return false;
    queue_head = e->next;
    if (!queue_head)
        queue_tail = nullptr;
    queue_length--;
    // The node goes back to the pool after the copy, so out must not be used to reach other queued
    // events; its next is cleared.
    out = *e;
    out.next = nullptr;
    free_event(e);
    return true;
}

void update_mouse_in_window()
{
    // A null view_fullscreen counts as windowed; while the mouse is captured the pointer counts as
    // inside whatever the platform says.
    const bool fullscreen = view_fullscreen && *view_fullscreen;
    mouse_in_window = mouse_captured || fullscreen || input_system->pointer_over_window();
}

// ------------------------------------------------------------ queuing

static int32_t modifier_state()
{
    // Held keys and buttons are read as the current message saw them, the three locks by their
    // toggle state.
    InputSystem& s = *input_system;
    int32_t bits = 0;
    if (s.message_key_down(VK_SHIFT))
        bits |= MOD_SHIFT;
    if (s.message_key_down(VK_CONTROL))
        bits |= MOD_CTRL;
    if (s.message_key_down(VK_MENU))
        bits |= MOD_ALT;
    if (s.key_toggled(VK_CAPITAL))
        bits |= MOD_CAPS_LOCK;
    if (s.key_toggled(VK_SCROLL))
        bits |= MOD_SCROLL_LOCK;
    if (s.key_toggled(VK_NUMLOCK))
        bits |= MOD_NUM_LOCK;
    if (s.message_key_down(VK_LBUTTON))
        bits |= MOD_LEFT_BUTTON;
    if (s.message_key_down(VK_RBUTTON))
        bits |= MOD_RIGHT_BUTTON;
    if (s.message_key_down(VK_MBUTTON))
        bits |= MOD_MIDDLE_BUTTON;
    return bits;
}

static float clamp_to(float v, const int32_t* size)
{
    if (!size)
        return v;
    // hi is the last pixel: a width of 640 gives 639, so 700 becomes 639 and -5 becomes 0; a size
    // of 0 or less clamps every position to 0.
    const float hi = *size > 0 ? float(*size - 1) : 0.0f;
    // Written so that a NaN lands on 0 rather than passing through.
    if (!(v > 0.0f))
        return 0.0f;
    return v > hi ? hi : v;
}

static void set_edge(int32_t key, uint8_t bit)
{
    if (key >= 0 && key < 256)
        key_edges[key] |= bit;
}

void input_queue_event(int32_t kind, int32_t key, int32_t scan_code, int32_t modifier,
                       float x, float y)
{
    input_event e = {};
    e.kind = kind;

    switch (kind) {
    case INPUT_KEY_DOWN:
        // Auto-repeat downs are queued but set no pressed edge, so holding a key counts as one
        // press.
        if (!(modifier & MOD_REPEAT))
            set_edge(key, EDGE_PRESSED);
        break;
    case INPUT_KEY_UP:
        set_edge(key, EDGE_RELEASED);
        break;
    case INPUT_WHEEL:
        // Wheel positions arrive in screen pixels and become client pixels before the clamp below.
        input_system->screen_to_client(x, y);
        break;
    default:
        break;
    }

    // For the wheel the key argument carries the notch count.
    if (kind == INPUT_WHEEL) {
        e.key = 0;
        e.wheel = key;
    } else {
        // Only key events get a character; other kinds keep the 0 from the zero-initialised event.
        if (kind == INPUT_KEY_DOWN || kind == INPUT_KEY_UP)
            e.character = input_system->key_character(key, scan_code);
        e.key = key;
        e.wheel = 0;
        // A button down captures the mouse so moves keep arriving outside the window; a button up
        // releases it, puts the cursor back at the last move position and reports that position
        // instead of the message's.
        if (kind == INPUT_BUTTON_DOWN) {
            set_edge(key, EDGE_PRESSED);
            input_system->capture_mouse(true);
            mouse_captured = true;
        } else if (kind == INPUT_BUTTON_UP) {
            set_edge(key, EDGE_RELEASED);
            input_system->capture_mouse(false);
            input_system->set_cursor_position(mouse_x, mouse_y);
            x = mouse_x;
            y = mouse_y;
            mouse_captured = false;
        }
    }

    // MOD_REPEAT and MOD_DOUBLE_CLICK share bit 0x40, so its meaning depends on kind.
    e.modifiers = modifier | modifier_state();

    if (kind == INPUT_KEY_DOWN || kind == INPUT_KEY_UP) {
        // Key events ignore x and y and carry the last mouse-move position.
        e.x = mouse_x;
        e.y = mouse_y;
    } else {
        e.x = clamp_to(x, view_width);
        e.y = clamp_to(y, view_height);
    }

    if (kind == INPUT_KEY_DOWN || kind == INPUT_BUTTON_DOWN) {
        last_key = e.key;
        last_char = e.character;
    } else if (kind == INPUT_MOUSE_MOVE) {
        // mouse_x and mouse_y change only on moves and take the clamped position.
        mouse_x = e.x;
        mouse_y = e.y;
    } else if (kind == INPUT_WHEEL) {
        // Saturates instead of wrapping, however long a step lasts.
        const int64_t total = int64_t(wheel_total) + e.wheel;
        // wheel_total at INT32_MAX - 1 plus 5 notches stays at INT32_MAX.
        wheel_total = total > INT32_MAX ? INT32_MAX : total < INT32_MIN ? INT32_MIN : int32_t(total);
    }

    // Everything above has already run, so a dropped event still updates edges, capture, last_key,
    // the mouse position and the wheel total.
    if (queue_length >= MAX_QUEUED_INPUT_EVENTS)
        return;
    input_event* queued = allocate_event();
    if (!queued)
        return;
    *queued = e;
    queued->next = nullptr;
    if (queue_tail)
        queue_tail->next = queued;
    else
        queue_head = queued;
    queue_tail = queued;
    queue_length++;
}

bool input_queue_message(const WindowMessage& m)
{
    switch (m.kind) {
    case WindowMessageKind::key_down:
    case WindowMessageKind::system_key_down:
        input_queue_event(INPUT_KEY_DOWN, m.key, m.scan_code, m.repeat ? MOD_REPEAT : 0, 0.0f, 0.0f);
        return true;
    case WindowMessageKind::key_up:
    case WindowMessageKind::system_key_up:
        input_queue_event(INPUT_KEY_UP, m.key, m.scan_code, 0, 0.0f, 0.0f);
        return true;
    case WindowMessageKind::mouse_move:
        // Positions arrive as signed 16-bit client coordinates.
        input_queue_event(INPUT_MOUSE_MOVE, 0, 0, 0, float(int16_t(m.x)), float(int16_t(m.y)));
        return true;
    case WindowMessageKind::button_down:
        input_queue_event(INPUT_BUTTON_DOWN, m.key, 0, 0, float(m.x), float(m.y));
        return true;
    case WindowMessageKind::double_click:
        input_queue_event(INPUT_BUTTON_DOWN, m.key, 0, MOD_DOUBLE_CLICK, float(m.x), float(m.y));
        return true;
    case WindowMessageKind::button_up:
        input_queue_event(INPUT_BUTTON_UP, m.key, 0, 0, float(m.x), float(m.y));
        return true;
    case WindowMessageKind::wheel:
        // Integer division truncates toward zero: 240 gives 2, -360 gives -3, and 119 or -60 give
        // 0.
        input_queue_event(INPUT_WHEEL, m.wheel_delta / 120, 0, 0, float(m.x), float(m.y));
        return true;
    default:
        return false;
    }
}
