// SDL events to window messages, and the one table from SDL scan codes to
// key codes.
#include "platform/window_events.h"

#include <cmath>
#include <cstring>

#include "platform/keycodes.h"

// ------------------------------------------------------------ key table

namespace {

// Lookup from SDL scan code to key code. Scan codes the constructor never assigns stay 0, and
// key_code_of passes that 0 on as "no key code".
struct KeyTable {
    // Zero-initialised and sized SDL_NUM_SCANCODES, so any scan code in [0, SDL_NUM_SCANCODES)
    // indexes it directly. Each entry must fit in a byte.
    uint8_t code[SDL_NUM_SCANCODES] = {};

    KeyTable()
    {
        // Letters rely on SDL_SCANCODE_A..Z and VK_A.. both being contiguous runs; for example i =
        // 2 maps SDL_SCANCODE_C to VK_A + 2.
        for (int i = 0; i < 26; i++)
            code[SDL_SCANCODE_A + i] = uint8_t(VK_A + i);
        // SDL orders the digit row 1..9 then 0, while key codes run 0..9. So SDL_SCANCODE_1 + i
        // maps to VK_0 + 1 + i, and 0 is assigned on its own below.
        for (int i = 0; i < 9; i++)
            code[SDL_SCANCODE_1 + i] = uint8_t(VK_0 + 1 + i);
        code[SDL_SCANCODE_0] = VK_0;
        for (int i = 0; i < 12; i++)
            code[SDL_SCANCODE_F1 + i] = uint8_t(VK_F1 + i);
        // In SDL's numbering F13 does not follow F12, so F13..F24 are a second loop that continues
        // the key codes at VK_F1 + 12 (F13 at i = 0 becomes VK_F1 + 12).
        for (int i = 0; i < 12; i++)
            code[SDL_SCANCODE_F13 + i] = uint8_t(VK_F1 + 12 + i);
        // The keypad digits use the same 1..9-then-0 split as the top row. These are the Num Lock
        // on codes; key_code_of overrides them when Num Lock is off.
        for (int i = 0; i < 9; i++)
            code[SDL_SCANCODE_KP_1 + i] = uint8_t(VK_NUMPAD0 + 1 + i);
        code[SDL_SCANCODE_KP_0] = VK_NUMPAD0;

        // Several scan codes share one key code. Both Return keys and keypad Enter all give
        // VK_RETURN.
        code[SDL_SCANCODE_RETURN] = VK_RETURN;
        code[SDL_SCANCODE_RETURN2] = VK_RETURN;
        code[SDL_SCANCODE_KP_ENTER] = VK_RETURN;
        code[SDL_SCANCODE_ESCAPE] = VK_ESCAPE;
        code[SDL_SCANCODE_BACKSPACE] = VK_BACK;
        code[SDL_SCANCODE_TAB] = VK_TAB;
        code[SDL_SCANCODE_SPACE] = VK_SPACE;
        code[SDL_SCANCODE_MINUS] = VK_OEM_MINUS;
        code[SDL_SCANCODE_EQUALS] = VK_OEM_PLUS;
        code[SDL_SCANCODE_LEFTBRACKET] = VK_OEM_4;
        code[SDL_SCANCODE_RIGHTBRACKET] = VK_OEM_6;
        code[SDL_SCANCODE_BACKSLASH] = VK_OEM_5;
        // The non-US hash key and backslash share VK_OEM_5.
        code[SDL_SCANCODE_NONUSHASH] = VK_OEM_5;
        code[SDL_SCANCODE_SEMICOLON] = VK_OEM_1;
        code[SDL_SCANCODE_APOSTROPHE] = VK_OEM_7;
        code[SDL_SCANCODE_GRAVE] = VK_OEM_3;
        code[SDL_SCANCODE_COMMA] = VK_OEM_COMMA;
        code[SDL_SCANCODE_PERIOD] = VK_OEM_PERIOD;
        code[SDL_SCANCODE_SLASH] = VK_OEM_2;
        code[SDL_SCANCODE_NONUSBACKSLASH] = VK_OEM_102;
        code[SDL_SCANCODE_CAPSLOCK] = VK_CAPITAL;
        code[SDL_SCANCODE_PRINTSCREEN] = VK_SNAPSHOT;
        code[SDL_SCANCODE_SCROLLLOCK] = VK_SCROLL;
        code[SDL_SCANCODE_PAUSE] = VK_PAUSE;
        code[SDL_SCANCODE_INSERT] = VK_INSERT;
        code[SDL_SCANCODE_HOME] = VK_HOME;
        code[SDL_SCANCODE_PAGEUP] = VK_PRIOR;
        code[SDL_SCANCODE_DELETE] = VK_DELETE;
        code[SDL_SCANCODE_END] = VK_END;
        code[SDL_SCANCODE_PAGEDOWN] = VK_NEXT;
        code[SDL_SCANCODE_RIGHT] = VK_RIGHT;
        code[SDL_SCANCODE_LEFT] = VK_LEFT;
        code[SDL_SCANCODE_DOWN] = VK_DOWN;
        code[SDL_SCANCODE_UP] = VK_UP;
        code[SDL_SCANCODE_NUMLOCKCLEAR] = VK_NUMLOCK;
        code[SDL_SCANCODE_KP_DIVIDE] = VK_DIVIDE;
        code[SDL_SCANCODE_KP_MULTIPLY] = VK_MULTIPLY;
        code[SDL_SCANCODE_KP_MINUS] = VK_SUBTRACT;
        code[SDL_SCANCODE_KP_PLUS] = VK_ADD;
        code[SDL_SCANCODE_KP_PERIOD] = VK_DECIMAL;
        code[SDL_SCANCODE_APPLICATION] = VK_APPS;
        // Left and right Ctrl, Shift and Alt collapse to one generic code each; only the GUI keys
        // below keep a left/right distinction.
        code[SDL_SCANCODE_LCTRL] = VK_CONTROL;
        code[SDL_SCANCODE_RCTRL] = VK_CONTROL;
        code[SDL_SCANCODE_LSHIFT] = VK_SHIFT;
        code[SDL_SCANCODE_RSHIFT] = VK_SHIFT;
        code[SDL_SCANCODE_LALT] = VK_MENU;
        code[SDL_SCANCODE_RALT] = VK_MENU;
        code[SDL_SCANCODE_LGUI] = VK_LWIN;
        code[SDL_SCANCODE_RGUI] = VK_RWIN;
    }
};

// Built once during static initialisation and read-only afterwards. All lookups go through
// key_code_of.
const KeyTable key_table;

// With Num Lock off the keypad is a second set of navigation keys.
int keypad_navigation(int scan_code)
{
    // Returns 0 for anything but keypad digits and the keypad full stop, so the caller falls back
    // to the table. Keypad 5 has no direction and gives VK_CLEAR.
    switch (scan_code) {
    case SDL_SCANCODE_KP_0: return VK_INSERT;
    case SDL_SCANCODE_KP_1: return VK_END;
    case SDL_SCANCODE_KP_2: return VK_DOWN;
    case SDL_SCANCODE_KP_3: return VK_NEXT;
    case SDL_SCANCODE_KP_4: return VK_LEFT;
    case SDL_SCANCODE_KP_5: return VK_CLEAR;
    case SDL_SCANCODE_KP_6: return VK_RIGHT;
    case SDL_SCANCODE_KP_7: return VK_HOME;
    case SDL_SCANCODE_KP_8: return VK_UP;
    case SDL_SCANCODE_KP_9: return VK_PRIOR;
    case SDL_SCANCODE_KP_PERIOD: return VK_DELETE;
    default: return 0;
    }
}

} // namespace

// Reads the raw bits of the enum into an int32_t instead of converting it. The result can be
// negative or at least SDL_NUM_SCANCODES, and key_code_of rejects both.
int scan_code_of(const SDL_Keysym& keysym)
{
    int32_t value;
    // The byte copy below is only meaningful if the enum and int32_t have the same size; this
    // stops the build otherwise.
    static_assert(sizeof value == sizeof keysym.scancode);
    memcpy(&value, &keysym.scancode, sizeof value);
    return value;
}

int key_code_of(int scan_code, bool num_lock)
{
    // Guards the table index: values from scan_code_of can lie outside the table in either
    // direction.
    if (scan_code < 0 || scan_code >= SDL_NUM_SCANCODES)
        return 0;
    // The navigation override wins only with Num Lock off. For example, keypad 8 gives VK_UP with
    // Num Lock off and VK_NUMPAD0 + 8 with it on, which is EventContext's default.
    if (!num_lock) {
        const int nav = keypad_navigation(scan_code);
        if (nav)
            return nav;
    }
    return key_table.code[scan_code];
}

// ------------------------------------------------------------ characters

int32_t fallback_character(SDL_Keycode key, uint16_t modifiers)
{
    // Control keys are answered first, whatever the modifiers; keypad Enter gives the same
    // carriage return as Return.
    switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return '\r';
    case SDLK_BACKSPACE: return '\b';
    case SDLK_TAB: return '\t';
    case SDLK_ESCAPE: return 0x1B;
    case SDLK_SPACE: return ' ';
    default: break;
    }
    // SDL key codes for letter keys are lowercase ASCII, so the range test and the arithmetic
    // below work on the characters themselves.
    if (key >= 'a' && key <= 'z') {
        // Ctrl takes precedence over case. For example, Ctrl+C gives 'c' - 'a' + 1 = 3.
        if (modifiers & KMOD_CTRL)
            return int32_t(key - 'a' + 1); // control characters 1-26
        // Shift and Caps Lock cancel each other: with exactly one held the letter is uppercase,
        // with both held it is lowercase.
        const bool upper = ((modifiers & KMOD_SHIFT) != 0) != ((modifiers & KMOD_CAPS) != 0);
        return upper ? int32_t(key - 'a' + 'A') : int32_t(key);
    }
    // Other printable ASCII (0x21..0x7E) is returned only with neither Ctrl nor Shift held; for
    // example, Shift+1 yields 0, not a character.
    if (key >= 0x21 && key < 0x7F && !(modifiers & (KMOD_CTRL | KMOD_SHIFT)))
        return int32_t(key);
    return 0;
}

int32_t first_utf16_unit(const char* text, size_t capacity)
{
    // Capacity bounds how many bytes may be read. A null pointer or zero capacity reads nothing.
    if (!text || capacity == 0)
        return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const unsigned c = s[0];
    int length;
    uint32_t cp;
    // A single-byte character comes back as is; a terminating NUL in first position therefore
    // gives 0.
    if (c < 0x80)
        return int32_t(c);
    // The lead byte chooses the length: 110xxxxx starts two bytes (keeping 5 payload bits),
    // 1110xxxx starts three (keeping 4). Any other lead, including a stray continuation byte, is
    // rejected below.
    if ((c & 0xE0) == 0xC0) {
        length = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3;
        cp = c & 0x0F;
    } else {
        return 0; // four-byte sequences are outside the basic plane; the rest is malformed
    }
    // A sequence that would run past capacity gives 0 instead of reading beyond it.
    if (size_t(length) > capacity)
        return 0;
    // Each continuation byte must be 10xxxxxx and adds 6 bits. For example, C3 A9 gives (0x03 <<
    // 6) | 0x29 = 0xE9.
    for (int i = 1; i < length; i++) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // Overlong forms and surrogate halves are not characters.
    if ((length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    // At most three bytes were accepted, so the value is at most 0xFFFF and fits in one UTF-16
    // unit.
    return int32_t(cp);
}

// ------------------------------------------------------------ events

static int mouse_button_code(uint8_t button)
{
    // Only left, right and middle get nonzero codes; a 0 here makes translate_event drop the
    // button event.
    switch (button) {
    case SDL_BUTTON_LEFT: return 1;
    case SDL_BUTTON_RIGHT: return 2;
    case SDL_BUTTON_MIDDLE: return 4;
    default: return 0; // side buttons have no messages of their own here
    }
}

// Mouse messages carry positions as signed 16-bit numbers (a sum that left
// the 32-bit range wraps the same way, without overflowing).
static int32_t to_short(int32_t v)
{
    // Keeps the low 16 bits and reads them as signed. For example, 70000 (0x11170) becomes 0x1170
    // = 4464, and 40000 becomes 40000 - 65536 = -25536.
    return int32_t(int16_t(uint16_t(uint32_t(v) & 0xFFFF)));
}

// Starts from a default-constructed WindowMessage, so every field a caller does not set keeps the
// default constructor's value.
static WindowMessage message(WindowMessageKind kind)
{
    WindowMessage m;
    m.kind = kind;
    return m;
}

// Writes at most one message into out. Keys without a key code produce none.
static int translate_key(const SDL_KeyboardEvent& key, const EventContext& context,
                         WindowMessage* out)
{
    const int scan_code = scan_code_of(key.keysym);
    const int vk = key_code_of(scan_code, context.num_lock);
    if (vk == 0)
        return 0;
    const uint16_t mod = key.keysym.mod;
    // KMOD_ALT and KMOD_CTRL cover both left and right keys, so either Alt or either Ctrl counts.
    const bool alt = (mod & KMOD_ALT) != 0, ctrl = (mod & KMOD_CTRL) != 0;
    const bool down = key.type == SDL_KEYDOWN;
    // Keys typed while Alt is held (but not AltGr, which is Ctrl-Alt) and F10
    // are system keys; so is the release of Alt itself.
    bool system = (alt && !ctrl) || vk == VK_F10;
    // The event for Alt's own release may no longer carry Alt in mod, so that release is marked as
    // a system key by its key code instead.
    if (!down && vk == VK_MENU && !ctrl)
        system = true;
    WindowMessage m = message(down ? (system ? WindowMessageKind::system_key_down
                                             : WindowMessageKind::key_down)
                                   : (system ? WindowMessageKind::system_key_up
                                             : WindowMessageKind::key_up));
    m.key = vk;
    m.scan_code = scan_code;
    // Only key-down events can be repeats; a release is never marked as one.
    m.repeat = down && key.repeat != 0;
    out[0] = m;
    return 1;
}

static int translate_window_event(const SDL_WindowEvent& w, const EventContext& context,
                                  WindowMessage* out)
{
    // Handles a subset of window events; any other, including the pointer leaving the window,
    // produces no message. At most two messages are written, within MAX_MESSAGES_PER_EVENT.
    switch (w.event) {
    case SDL_WINDOWEVENT_EXPOSED:
        out[0] = message(WindowMessageKind::paint);
        return 1;
    // data1 and data2 carry the new client width and height; whether the window is minimised comes
    // from the context.
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
        WindowMessage m = message(WindowMessageKind::size);
        m.width = w.data1;
        m.height = w.data2;
        m.minimised = context.minimised;
        out[0] = m;
        return 1;
    }
    // Writes a size message with no width or height set, then an activate message. Both are marked
    // minimised, and activation follows the context's focus.
    case SDL_WINDOWEVENT_MINIMIZED: {
        WindowMessage s = message(WindowMessageKind::size);
        s.minimised = true;
        WindowMessage a = message(WindowMessageKind::activate);
        a.active = context.focused;
        a.minimised = true;
        out[0] = s;
        out[1] = a;
        return 2;
    }
    // These events carry no size, so the client size comes from the context. The size message goes
    // first and the activate message second.
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED: {
        WindowMessage s = message(WindowMessageKind::size);
        s.width = context.client_width;
        s.height = context.client_height;
        WindowMessage a = message(WindowMessageKind::activate);
        a.active = context.focused;
        out[0] = s;
        out[1] = a;
        return 2;
    }
    // Active is true only for focus gained; minimised reflects the context at the moment of the
    // change.
    case SDL_WINDOWEVENT_FOCUS_GAINED:
    case SDL_WINDOWEVENT_FOCUS_LOST: {
        WindowMessage a = message(WindowMessageKind::activate);
        a.active = w.event == SDL_WINDOWEVENT_FOCUS_GAINED;
        a.minimised = context.minimised;
        out[0] = a;
        return 1;
    }
    // Entering the window asks for the cursor to be chosen for the client area.
    case SDL_WINDOWEVENT_ENTER: {
        WindowMessage c = message(WindowMessageKind::set_cursor);
        c.in_client = true;
        out[0] = c;
        return 1;
    }
    case SDL_WINDOWEVENT_CLOSE:
        out[0] = message(WindowMessageKind::close);
        return 1;
    default:
        return 0;
    }
}

// out needs room for MAX_MESSAGES_PER_EVENT messages; the largest case here writes two.
int translate_event(const SDL_Event& event, const EventContext& context,
                    WindowMessage out[MAX_MESSAGES_PER_EVENT])
{
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return translate_key(event.key, context, out);

    case SDL_MOUSEMOTION: {
        const int32_t x = event.motion.x, y = event.motion.y;
        // As on every pointer move, the window first chooses the cursor.
        WindowMessage c = message(WindowMessageKind::set_cursor);
        // Half-open bounds test on the raw coordinates. With a width of 640, x = 639 is inside and
        // x = 640 is not.
        c.in_client = x >= 0 && y >= 0 && x < context.client_width && y < context.client_height;
        WindowMessage m = message(WindowMessageKind::mouse_move);
        m.x = to_short(x);
        m.y = to_short(y);
        out[0] = c;
        out[1] = m;
        return 2;
    }

    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const int button = mouse_button_code(event.button.button);
        // Events SDL synthesises from touch carry SDL_TOUCH_MOUSEID and are dropped, as are
        // buttons without a code.
        if (button == 0 || event.button.which == SDL_TOUCH_MOUSEID)
            return 0;
        WindowMessageKind kind = WindowMessageKind::button_up;
        if (event.type == SDL_MOUSEBUTTONDOWN) {
            // Clicks 2, 4, ... complete a pair.
            const bool pair = event.button.clicks >= 2 && event.button.clicks % 2 == 0;
            kind = pair && context.double_clicks ? WindowMessageKind::double_click
                                                 : WindowMessageKind::button_down;
        }
        WindowMessage m = message(kind);
        // Mouse messages reuse the key field for the button code.
        m.key = button;
        m.x = to_short(event.button.x);
        m.y = to_short(event.button.y);
        out[0] = m;
        return 1;
    }

    case SDL_MOUSEWHEEL: {
        // Whole notches come as 1.0; finer wheels and touch pads send parts.
        float amount = event.wheel.preciseY;
        // Falls back to the whole-notch y when preciseY is NaN or infinite, or reads 0 while y
        // does not.
        if (!std::isfinite(amount) || (amount == 0.0f && event.wheel.y != 0))
            amount = float(event.wheel.y);
        // A flipped wheel reports inverted values, so the sign is turned back.
        if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
            amount = -amount;
        // Scales to 120 per notch and rounds: 1.0 gives 120, 0.25 gives 30, and 0.004 gives 0.48,
        // which rounds to 0 and is dropped like a purely horizontal event. The clamps keep 16
        // bits, so 300 notches (36000) become 32767.
        double delta = std::nearbyint(double(amount) * 120.0);
        if (delta == 0.0)
            return 0; // horizontal scrolling only
        if (delta > 32767.0)
            delta = 32767.0;
        if (delta < -32768.0)
            delta = -32768.0;
        WindowMessage m = message(WindowMessageKind::wheel);
        m.wheel_delta = int32_t(delta);
        // Wheel positions are screen coordinates: the window origin plus the pointer's offset,
        // summed in 64 bits before being narrowed. For example, an origin of 100 plus mouseX 20
        // gives 120.
        m.x = to_short(int32_t(int64_t(context.window_x) + event.wheel.mouseX));
        m.y = to_short(int32_t(int64_t(context.window_y) + event.wheel.mouseY));
        out[0] = m;
        return 1;
    }

    case SDL_WINDOWEVENT:
        return translate_window_event(event.window, context, out);

    default:
        return 0;
    }
}
