// SDL windows with an OpenGL surface, window classes and the message pump:
// SDL's events become window messages (window_events.cpp) that go to the
// procedure of the window's class.
#include "platform/window.h"

#include <cstdio>
#include <cstring>

#include "platform/keycodes.h"
#include "platform/window_events.h"
#include "platform/window_sdl.h"

static bool video_started = false;

bool platform_video_init()
{
    if (video_started)
        return true;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return false;
    video_started = true;
    return true;
}

void platform_video_shutdown()
{
    if (video_started)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video_started = false;
}

// ------------------------------------------------------------ classes and windows

constexpr int MAX_WINDOW_CLASSES = 8;
constexpr int MAX_WINDOWS = 16;
constexpr size_t MAX_CLASS_NAME = 64;

struct RegisteredClass {
    WindowClass window_class;
    char name[MAX_CLASS_NAME];
};

static RegisteredClass classes[MAX_WINDOW_CLASSES];
static int class_count = 0;
// Windows by creation; the pump finds an event's window here.
static PlatformWindow* windows[MAX_WINDOWS];

static const WindowClass* find_class(const char* name)
{
    for (int i = 0; i < class_count; i++)
        if (strcmp(classes[i].name, name) == 0)
            return &classes[i].window_class;
    return nullptr;
}

bool platform_register_window_class(const WindowClass& window_class)
{
    if (!platform_video_init())
        return false;
    const char* name = window_class.name;
    if (!name || !name[0] || strlen(name) >= MAX_CLASS_NAME) {
        SDL_SetError("window class name is empty or too long");
        return false;
    }
    if (find_class(name)) {
        SDL_SetError("window class '%s' is already registered", name);
        return false;
    }
    if (class_count == MAX_WINDOW_CLASSES) {
        SDL_SetError("too many window classes");
        return false;
    }
    RegisteredClass& c = classes[class_count++];
    c.window_class = window_class;
    snprintf(c.name, sizeof c.name, "%s", name);
    c.window_class.name = c.name;
    if (!c.window_class.icon_pixels || c.window_class.icon_size <= 0 ||
        c.window_class.icon_size > 1024) {
        c.window_class.icon_pixels = nullptr;
        c.window_class.icon_size = 0;
    }
    return true;
}

static PlatformWindow* find_window(uint32_t sdl_id)
{
    for (PlatformWindow* w : windows)
        if (w && w->sdl && SDL_GetWindowID(w->sdl) == sdl_id)
            return w;
    return nullptr;
}

static int64_t dispatch(PlatformWindow* window, const WindowMessage& message)
{
    if (window->destroyed)
        return 0;
    if (window->window_class && window->window_class->proc)
        return window->window_class->proc(window, message);
    return platform_default_window_proc(window, message);
}

static void set_icon(SDL_Window* window, const uint32_t* pixels, int32_t size)
{
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<uint32_t*>(pixels), size, size, 32, size * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!icon)
        return; // a window without an icon is still a window
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}

// The window manager has up to this long to report where a window landed,
// counted from the first message pump after the request: its answer is only
// read there, and the program may work for seconds before it pumps (the
// start-up builds the world and compiles its shaders first).
constexpr uint32_t PLACEMENT_WAIT_MS = 2000;

static void expect_placement(PlatformWindow* window, int32_t x, int32_t y)
{
    window->placement_retries = 2;
    window->wanted_x = x;
    window->wanted_y = y;
    window->placement_clock_started = false;
}

PlatformWindow* platform_window_create(const char* class_name, const char* title,
                                       int32_t x, int32_t y, int32_t width, int32_t height,
                                       bool fullscreen, bool maximised)
{
    if (!platform_video_init())
        return nullptr;
    const WindowClass* window_class = nullptr;
    if (class_name) {
        window_class = find_class(class_name);
        if (!window_class) {
            SDL_SetError("window class '%s' is not registered", class_name);
            return nullptr;
        }
    }
    int slot = 0;
    while (slot < MAX_WINDOWS && windows[slot])
        slot++;
    if (slot == MAX_WINDOWS) {
        SDL_SetError("too many windows");
        return nullptr;
    }

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // Frames are drawn off-screen and blitted: the window needs no depth.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

    // Shown only once it has its icon.
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if (window_class && window_class->software_pixels) {
        // On X11 pixels go to the window through the X server's own image
        // transfer rather than an OpenGL texture; drivers without such a
        // transfer (Wayland) keep SDL's texture path.
        const char* driver = SDL_GetCurrentVideoDriver();
        if (driver && strcmp(driver, "x11") == 0)
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    } else {
        flags |= SDL_WINDOW_OPENGL;
    }
    uint32_t style = WINDOW_STYLE_VISIBLE;
    if (fullscreen) {
        SDL_DisplayMode mode;
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
            width = mode.w;
            height = mode.h;
        }
        x = y = 0;
        // Not borderless: the window manager removes the frame in full
        // screen and gives it back when the window returns to a window.
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_ALWAYS_ON_TOP;
        style |= WINDOW_STYLE_POPUP;
    } else {
        flags |= SDL_WINDOW_RESIZABLE;
        style |= WINDOW_STYLE_OVERLAPPED | WINDOW_STYLE_CLIP_SIBLINGS;
        if (maximised) {
            flags |= SDL_WINDOW_MAXIMIZED;
            style |= WINDOW_STYLE_MAXIMISED;
        }
    }
    if (width <= 0 || height <= 0) {
        width = 1280;
        height = 720;
        x = y = int32_t(SDL_WINDOWPOS_CENTERED);
    }
    SDL_Window* w = SDL_CreateWindow(title, x, y, width, height, flags);
    if (!w)
        return nullptr;
    if (window_class && window_class->icon_pixels)
        set_icon(w, window_class->icon_pixels, window_class->icon_size);
    SDL_ShowWindow(w);
    PlatformWindow* pw = new PlatformWindow;
    pw->sdl = w;
    pw->window_class = window_class;
    pw->style = style;
    if (!fullscreen && !maximised && x != int32_t(SDL_WINDOWPOS_CENTERED)) {
        expect_placement(pw, x, y);
    }
    windows[slot] = pw;
    WindowMessage create;
    create.kind = WindowMessageKind::create;
    dispatch(pw, create);
    return pw;
}

PlatformWindow* platform_window_create(const char* title, int32_t x, int32_t y,
                                       int32_t width, int32_t height,
                                       bool fullscreen, bool maximised)
{
    return platform_window_create(nullptr, title, x, y, width, height, fullscreen, maximised);
}

void platform_window_destroy(PlatformWindow* window)
{
    if (!window)
        return;
    for (PlatformWindow*& w : windows)
        if (w == window)
            w = nullptr;
    if (window->sdl)
        SDL_DestroyWindow(window->sdl);
    delete window;
}

void platform_window_client_size(PlatformWindow* window, int32_t& width, int32_t& height)
{
    width = height = 0;
    if (window && window->sdl) {
        int w = 0, h = 0;
        SDL_GetWindowSize(window->sdl, &w, &h);
        width = w;
        height = h;
    }
}

bool platform_window_client_rect(PlatformWindow* window, int32_t& left, int32_t& top,
                                 int32_t& right, int32_t& bottom)
{
    left = top = right = bottom = 0;
    if (!window || !window->sdl)
        return false;
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window->sdl, &x, &y);
    SDL_GetWindowSize(window->sdl, &w, &h);
    left = x;
    top = y;
    right = x + w;
    bottom = y + h;
    return true;
}

uint32_t platform_window_style(PlatformWindow* window)
{
    if (!window || !window->sdl)
        return 0;
    uint32_t style = window->style & ~WINDOW_STYLE_MAXIMISED;
    if (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_MAXIMIZED)
        style |= WINDOW_STYLE_MAXIMISED;
    return style;
}

// True when the rectangle is exactly the bounds of the window's display.
static bool covers_display(SDL_Window* sdl, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    int index = SDL_GetWindowDisplayIndex(sdl);
    if (index < 0)
        index = 0;
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(index, &bounds) != 0)
        return false;
    return left == bounds.x && top == bounds.y && right - left == bounds.w &&
           bottom - top == bounds.h;
}

void platform_window_place(PlatformWindow* window, uint32_t style, bool topmost,
                           int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (!window || !window->sdl)
        return;
    SDL_Window* sdl = window->sdl;
    const int32_t width = right - left, height = bottom - top;
    window->style = style;
    const Uint32 flags = SDL_GetWindowFlags(sdl);
    if (style & WINDOW_STYLE_POPUP) {
        SDL_SetWindowAlwaysOnTop(sdl, topmost ? SDL_TRUE : SDL_FALSE);
        // A frameless window over the whole display is the display's
        // full-screen window: the window manager takes the frame away and
        // hides its panels too.
        if (covers_display(sdl, left, top, right, bottom)) {
            SDL_SetWindowFullscreen(sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
        } else {
            SDL_SetWindowFullscreen(sdl, 0);
            if (!(flags & SDL_WINDOW_BORDERLESS))
                SDL_SetWindowBordered(sdl, SDL_FALSE);
            if (width > 0 && height > 0) {
                SDL_SetWindowSize(sdl, width, height);
                SDL_SetWindowPosition(sdl, left, top);
            }
        }
    } else {
        SDL_SetWindowFullscreen(sdl, 0);
        SDL_SetWindowAlwaysOnTop(sdl, topmost ? SDL_TRUE : SDL_FALSE);
        const bool framed = (style & WINDOW_STYLE_CAPTION) != 0;
        if (framed != !(flags & SDL_WINDOW_BORDERLESS))
            SDL_SetWindowBordered(sdl, framed ? SDL_TRUE : SDL_FALSE);
        SDL_SetWindowResizable(sdl, (style & WINDOW_STYLE_SIZE_BORDER) ? SDL_TRUE : SDL_FALSE);
        if (flags & SDL_WINDOW_MAXIMIZED)
            SDL_RestoreWindow(sdl);
        if (width > 0 && height > 0) {
            SDL_SetWindowSize(sdl, width, height);
            SDL_SetWindowPosition(sdl, left, top);
            expect_placement(window, left, top);
        }
        if (style & WINDOW_STYLE_MAXIMISED)
            SDL_MaximizeWindow(sdl);
    }
    if (style & WINDOW_STYLE_VISIBLE)
        SDL_ShowWindow(sdl);
    else
        SDL_HideWindow(sdl);
}

void platform_window_invalidate(PlatformWindow* window)
{
    if (window && !window->destroyed)
        window->paint_pending = true;
}

bool platform_window_show_pixels(PlatformWindow* window, const uint32_t* pixels, int32_t pitch,
                                 int32_t width, int32_t height)
{
    if (!window || !window->sdl || window->destroyed || !pixels || width <= 0 || height <= 0 ||
        pitch < width * 4)
        return false;
    if (!window->window_class || !window->window_class->software_pixels) {
        SDL_SetError("the window's class does not take pixels");
        return false;
    }
    // Fetched every time: a resize replaces the surface.
    SDL_Surface* surface = SDL_GetWindowSurface(window->sdl);
    if (!surface)
        return false;
    const int w = width < surface->w ? width : surface->w;
    const int h = height < surface->h ? height : surface->h;
    if (w <= 0 || h <= 0)
        return true;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0)
        return false;
    const int converted = SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_RGB888, pixels, pitch,
                                            surface->format->format, surface->pixels,
                                            surface->pitch);
    if (SDL_MUSTLOCK(surface))
        SDL_UnlockSurface(surface);
    if (converted != 0)
        return false;
    return SDL_UpdateWindowSurface(window->sdl) == 0;
}

void platform_window_focus(PlatformWindow* window)
{
    if (!window || !window->sdl || window->destroyed)
        return;
    if (!(SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_INPUT_FOCUS))
        SDL_SetWindowInputFocus(window->sdl);
}

bool platform_work_area(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom)
{
    if (!platform_video_init())
        return false;
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) != 0)
        return false;
    left = r.x;
    top = r.y;
    right = r.x + r.w;
    bottom = r.y + r.h;
    return true;
}

// ------------------------------------------------------------ default processing

int64_t platform_default_window_proc(PlatformWindow* window, const WindowMessage& message)
{
    if (!window)
        return 0;
    switch (message.kind) {
    case WindowMessageKind::close:
        // Closing destroys the window: it disappears and hears no more. The
        // SDL window itself stays until the process ends, so that whatever
        // still draws into it during shutdown keeps a valid surface.
        if (window->destroyed)
            return 0;
        if (window->sdl)
            SDL_HideWindow(window->sdl);
        {
            WindowMessage destroy;
            destroy.kind = WindowMessageKind::destroy;
            dispatch(window, destroy);
        }
        window->destroyed = true;
        return 0;
    case WindowMessageKind::system_key_down:
        if (message.key == VK_F4) {
            WindowMessage close;
            close.kind = WindowMessageKind::close;
            return dispatch(window, close);
        }
        return 0;
    case WindowMessageKind::set_cursor:
        platform_show_cursor(true);
        return 0;
    default:
        return 0;
    }
}

// ------------------------------------------------------------ message pump

static bool quit_posted = false;
// Modifier keys and mouse buttons as of the event being dispatched. SDL's
// own state runs ahead when several events wait: a quick Shift-B arrives
// with Shift already released in SDL's state.
static uint16_t message_modifiers = 0;
static uint32_t message_buttons = 0;

// Called before each event's messages go out.
static void track_message_state(const SDL_Event& e)
{
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        message_modifiers = e.key.keysym.mod;
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (e.button.button >= 1 && e.button.button <= 31)
            message_buttons |= SDL_BUTTON(e.button.button);
        break;
    case SDL_MOUSEBUTTONUP:
        if (e.button.button >= 1 && e.button.button <= 31)
            message_buttons &= ~SDL_BUTTON(e.button.button);
        break;
    case SDL_MOUSEMOTION:
        message_buttons = e.motion.state;
        break;
    default:
        break;
    }
}
// The character each scan code produced at its last key-down.
static int32_t key_characters[SDL_NUM_SCANCODES];

void platform_post_quit(int32_t)
{
    quit_posted = true;
}

static uint32_t event_window_id(const SDL_Event& e)
{
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: return e.key.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    case SDL_WINDOWEVENT: return e.window.windowID;
    default: return 0;
    }
}

static EventContext context_of(PlatformWindow* window)
{
    EventContext c;
    SDL_GetWindowPosition(window->sdl, &c.window_x, &c.window_y);
    SDL_GetWindowSize(window->sdl, &c.client_width, &c.client_height);
    const Uint32 flags = SDL_GetWindowFlags(window->sdl);
    c.minimised = (flags & SDL_WINDOW_MINIMIZED) != 0;
    c.focused = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
    c.double_clicks = window->window_class && window->window_class->double_clicks;
    c.num_lock = (SDL_GetModState() & KMOD_NUM) != 0;
    return c;
}

// Remembers the character a key-down types: the text event SDL queues right
// behind it when there is one, else the plain translation of the key.
static void record_key_character(const SDL_KeyboardEvent& key)
{
    const int sc = scan_code_of(key.keysym);
    if (sc < 0 || sc >= SDL_NUM_SCANCODES)
        return;
    int32_t ch = fallback_character(key.keysym.sym, key.keysym.mod);
    SDL_Event next;
    if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
        next.type == SDL_TEXTINPUT)
        ch = first_utf16_unit(next.text.text, sizeof next.text.text);
    key_characters[sc] = ch;
}

// SDL places a window by its client area, but it can only subtract the
// frame once the window manager has told it the frame's size: a window that
// was just created, or that just got its frame back, lands off by the frame.
// Asking again for the same position then puts it where it was wanted.
static void correct_placement(PlatformWindow* window, int32_t x, int32_t y)
{
    if (window->placement_retries <= 0)
        return;
    if (SDL_TICKS_PASSED(SDL_GetTicks(), window->placement_deadline)) {
        window->placement_retries = 0;
        return;
    }
    if (x == window->wanted_x && y == window->wanted_y) {
        window->placement_retries = 0;
        return;
    }
    if (SDL_GetWindowFlags(window->sdl) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED)) {
        window->placement_retries = 0;
        return;
    }
    window->placement_retries--;
    SDL_SetWindowPosition(window->sdl, window->wanted_x, window->wanted_y);
}

bool platform_pump_messages()
{
    // Every event of the last pump was dispatched: SDL's state is the state
    // of the last message, and the events of this pump move on from it.
    if (video_started) {
        message_modifiers = uint16_t(SDL_GetModState());
        message_buttons = SDL_GetMouseState(nullptr, nullptr);
    }
    for (PlatformWindow* w : windows) {
        if (w && w->placement_retries > 0 && !w->placement_clock_started) {
            w->placement_deadline = SDL_GetTicks() + PLACEMENT_WAIT_MS;
            w->placement_clock_started = true;
        }
    }
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) {
            // The system asks the program to end: every window is asked to close.
            bool any = false;
            for (PlatformWindow* w : windows) {
                if (w && !w->destroyed) {
                    any = true;
                    WindowMessage close;
                    close.kind = WindowMessageKind::close;
                    dispatch(w, close);
                }
            }
            if (!any)
                quit_posted = true;
            continue;
        }
        PlatformWindow* window = find_window(event_window_id(e));
        if (!window || window->destroyed)
            continue;
        track_message_state(e);
        if (e.type == SDL_KEYDOWN)
            record_key_character(e.key);
        if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_MOVED)
            correct_placement(window, e.window.data1, e.window.data2);
        WindowMessage messages[MAX_MESSAGES_PER_EVENT];
        const int n = translate_event(e, context_of(window), messages);
        for (int i = 0; i < n; i++)
            dispatch(window, messages[i]);
    }
    // Asked-for paints come after the waiting input, one per window.
    for (PlatformWindow* w : windows) {
        if (w && w->paint_pending && !w->destroyed) {
            w->paint_pending = false;
            WindowMessage paint;
            paint.kind = WindowMessageKind::paint;
            dispatch(w, paint);
        }
    }
    const bool quit = quit_posted;
    quit_posted = false;
    return quit;
}

bool platform_drain_events()
{
    bool quit = false;
    SDL_Event e;
    while (SDL_PollEvent(&e))
        if (e.type == SDL_QUIT)
            quit = true;
    return quit;
}

// ------------------------------------------------------------ keyboard and mouse

bool platform_key_down(int vk)
{
    if (!video_started)
        return false;
    switch (vk) {
    case VK_LBUTTON: return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0;
    case VK_RBUTTON: return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_RMASK) != 0;
    case VK_MBUTTON: return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_MMASK) != 0;
    case VK_XBUTTON1: return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_X1MASK) != 0;
    case VK_XBUTTON2: return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_X2MASK) != 0;
    default: break;
    }
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    if (!state)
        return false;
    auto pressed = [&](SDL_Scancode sc) { return int(sc) < count && state[sc] != 0; };
    switch (vk) {
    case VK_LSHIFT: return pressed(SDL_SCANCODE_LSHIFT);
    case VK_RSHIFT: return pressed(SDL_SCANCODE_RSHIFT);
    case VK_LCONTROL: return pressed(SDL_SCANCODE_LCTRL);
    case VK_RCONTROL: return pressed(SDL_SCANCODE_RCTRL);
    case VK_LMENU: return pressed(SDL_SCANCODE_LALT);
    case VK_RMENU: return pressed(SDL_SCANCODE_RALT);
    default: break;
    }
    if (vk <= 0 || vk > 0xFF)
        return false;
    const bool num_lock = (SDL_GetModState() & KMOD_NUM) != 0;
    for (int sc = 0; sc < count && sc < SDL_NUM_SCANCODES; sc++)
        if (state[sc] && key_code_of(sc, num_lock) == vk)
            return true;
    return false;
}

bool platform_message_key_down(int vk)
{
    if (!video_started)
        return false;
    switch (vk) {
    case VK_SHIFT: return (message_modifiers & KMOD_SHIFT) != 0;
    case VK_CONTROL: return (message_modifiers & KMOD_CTRL) != 0;
    case VK_MENU: return (message_modifiers & KMOD_ALT) != 0;
    case VK_LBUTTON: return (message_buttons & SDL_BUTTON_LMASK) != 0;
    case VK_RBUTTON: return (message_buttons & SDL_BUTTON_RMASK) != 0;
    case VK_MBUTTON: return (message_buttons & SDL_BUTTON_MMASK) != 0;
    case VK_XBUTTON1: return (message_buttons & SDL_BUTTON_X1MASK) != 0;
    case VK_XBUTTON2: return (message_buttons & SDL_BUTTON_X2MASK) != 0;
    default: return platform_key_down(vk);
    }
}

bool platform_key_toggled(int vk)
{
    if (!video_started)
        return false;
    const uint16_t mod = message_modifiers;
    switch (vk) {
    case VK_CAPITAL: return (mod & KMOD_CAPS) != 0;
    case VK_NUMLOCK: return (mod & KMOD_NUM) != 0;
    case VK_SCROLL: return (mod & KMOD_SCROLL) != 0;
    default: return false;
    }
}

int32_t platform_key_character(int32_t scan_code)
{
    if (scan_code < 0 || scan_code >= SDL_NUM_SCANCODES)
        return 0;
    return key_characters[scan_code];
}

bool platform_cursor_position(PlatformWindow* window, int32_t& x, int32_t& y)
{
    x = y = 0;
    if (!video_started || !window || !window->sdl)
        return false;
    // Over the window SDL knows the position in its client coordinates
    // (the only way on window systems that keep global positions secret).
    if (SDL_GetMouseFocus() == window->sdl) {
        int cx = 0, cy = 0;
        SDL_GetMouseState(&cx, &cy);
        x = cx;
        y = cy;
        return true;
    }
    int gx = 0, gy = 0, wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(window->sdl, &wx, &wy);
    x = gx - wx;
    y = gy - wy;
    return true;
}

void platform_set_cursor_position(PlatformWindow* window, int32_t x, int32_t y)
{
    if (video_started && window && window->sdl && !window->destroyed)
        SDL_WarpMouseInWindow(window->sdl, x, y);
}

void platform_screen_to_client(PlatformWindow* window, int32_t& x, int32_t& y)
{
    if (!window || !window->sdl)
        return;
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(window->sdl, &wx, &wy);
    x -= wx;
    y -= wy;
}

bool platform_pointer_over_window(PlatformWindow* window)
{
    if (!video_started || !window || !window->sdl || window->destroyed)
        return false;
    // The window manager tells SDL which window the pointer is over; that is
    // the topmost one there.
    if (SDL_GetMouseFocus() != window->sdl)
        return false;
    int32_t x = 0, y = 0, w = 0, h = 0;
    platform_cursor_position(window, x, y);
    platform_window_client_size(window, w, h);
    return x >= 0 && y >= 0 && x < w && y < h;
}

void platform_capture_mouse(bool capture)
{
    if (video_started)
        SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
}

void platform_show_cursor(bool visible)
{
    static int shown = -1; // unknown until first set
    if (!video_started || shown == int(visible))
        return;
    SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
    shown = int(visible);
}

const char* platform_video_driver()
{
    const char* name = video_started ? SDL_GetCurrentVideoDriver() : nullptr;
    return name ? name : "";
}

const char* platform_last_error()
{
    return SDL_GetError();
}
