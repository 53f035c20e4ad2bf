// The launcher program: start-up, the window and its procedure, the redraw
// loop at thirty passes a second, the commands' effects (storing "flags",
// starting the game beside the launcher, opening the web page) and the
// shutdown. The screen is drawn in software into a back buffer that is
// copied to the window on every paint.
#include <cstdlib>

#include "framework/input.h"
#include "framework/log.h"
#include "framework/memory.h"
#include "framework/paths.h"
#include "framework/settings.h"
#include "framework/timer.h"
#include "launcher/launcherScreen.h"
#include "launcher/softwareGuiRenderer.h"
#include "platform/keycodes.h"
#include "platform/process.h"
#include "platform/window.h"

static const char* const WINDOW_TITLE = "Ostrelund Launcher";
static const char* const WINDOW_CLASS = "OstrelundLauncherWindow";
constexpr int32_t CLIENT_WIDTH = 640;
constexpr int32_t CLIENT_HEIGHT = 480;

// ------------------------------------------------------------ state

static PlatformWindow* window = nullptr;
static bool active = false; // the window has the focus (kept, not otherwise used)
static dynArray<uint32_t> back_buffer;
static int32_t buffer_width = 0, buffer_height = 0;
static SoftwareGuiRenderer renderer;
static int em_base = 8;
static GuiScreen* screen = nullptr;
static bool input_seen = false; // a message other than paint arrived in this pump

// ------------------------------------------------------------ icon

// The program's icon, drawn here rather than shipped: a pale sun over a dark
// ridge on the launcher's background.
constexpr int ICON_SIZE = 32;

static const uint32_t* launcher_icon()
{
    static uint32_t pixels[ICON_SIZE * ICON_SIZE];
    for (int y = 0; y < ICON_SIZE; y++) {
        for (int x = 0; x < ICON_SIZE; x++) {
            const int dx = x - 20, dy = y - 11;
            const int ridge = 20 + (x < 12 ? (12 - x) / 3 : (x - 12) / 4) - (x > 24 ? x - 24 : 0);
            uint32_t c = 0xff101010u;
            if (dx * dx + dy * dy <= 30)
                c = 0xffffe7a0u;
            if (y >= ridge)
                c = 0xff646464u;
            if (x == 0 || y == 0 || x == ICON_SIZE - 1 || y == ICON_SIZE - 1)
                c = 0xff828282u;
            pixels[y * ICON_SIZE + x] = c;
        }
    }
    return pixels;
}

// ------------------------------------------------------------ drawing

static void resize_back_buffer(int32_t width, int32_t height)
{
    if (width < 1)
        width = 1;
    if (height < 1)
        height = 1;
    log_print("resized screen buffer to %dx%d", width, height);
    const int want = width * height;
    if (back_buffer.size() < want)
        back_buffer.insert(back_buffer.size(), want - back_buffer.size());
    else
        back_buffer.remove(want, back_buffer.size() - want);
    buffer_width = width;
    buffer_height = height;
    renderer.setTarget(back_buffer.begin(), buffer_width * 4, buffer_width, buffer_height);
    if (screen)
        screen->resize();
}

static void paint(PlatformWindow* w)
{
    int32_t width = 0, height = 0;
    platform_window_client_size(w, width, height);
    if (width < 1)
        width = 1;
    if (height < 1)
        height = 1;
    // Client sizes are bounded by the window system; this keeps the pixel
    // count inside the buffer's range whatever it reports.
    if (int64_t(width) * height > (1 << 28))
        return;
    if (width != buffer_width || height != buffer_height)
        resize_back_buffer(width, height);
    renderer.setTarget(back_buffer.begin(), buffer_width * 4, buffer_width, buffer_height);
    renderer.clear(0);
    if (screen)
        screen->draw();
    platform_window_show_pixels(w, back_buffer.begin(), buffer_width * 4, buffer_width,
                                buffer_height);
}

// ------------------------------------------------------------ window procedure

static int64_t launcher_window_proc(PlatformWindow* w, const WindowMessage& message)
{
    if (message.kind != WindowMessageKind::paint)
        input_seen = true;
    switch (message.kind) {
    case WindowMessageKind::destroy:
        active = false;
        platform_post_quit(0);
        return 0;
    case WindowMessageKind::activate:
        active = message.active && !message.minimised;
        return 0;
    case WindowMessageKind::create:
    case WindowMessageKind::size:
        return 0;
    case WindowMessageKind::paint:
        paint(w);
        return 0;
    case WindowMessageKind::system_key_down:
        if (message.key == VK_F4)
            return platform_default_window_proc(w, message); // Alt-F4 closes
        input_queue_message(message);
        return 0;
    case WindowMessageKind::button_down:
        platform_window_focus(w);
        input_queue_message(message);
        return 0;
    default:
        if (input_queue_message(message))
            return 0;
        return platform_default_window_proc(w, message);
    }
}

// ------------------------------------------------------------ shutdown and commands

static void shutdown()
{
    log_print("closing...");
    delete screen;
    screen = nullptr;
    renderer.setTarget(nullptr, 0, 0, 0);
    back_buffer.release();
    buffer_width = buffer_height = 0;
    input_end_step();
    log_print("closed all systems");
}

static void store_flags(uint32_t flags)
{
    if (!write_setting("flags", flags))
        log_print("can't store flags");
}

static void start_game()
{
    char path[MAX_PATH_CHARS];
    resolve_path(path, "game");
    platform_start_program(path);
}

static void end_program()
{
    shutdown();
    mem_print_stats_if_requested();
    exit(0);
}

static void open_web_page(const char* url) { platform_open_url(url); }

// ------------------------------------------------------------ start-up and loop

static void main_loop()
{
    const uint64_t redraw_interval = timer_frequency / 30;
    uint64_t last_redraw = timer_now();
    bool quit = false;
    while (!quit) {
        input_seen = false;
        if (platform_pump_messages())
            quit = true;
        update_mouse_in_window();
        const uint64_t now = timer_now();
        const bool redraw = input_seen || now - last_redraw >= redraw_interval;
        if (redraw) {
            last_redraw = now;
            screen->processInput();
            platform_window_invalidate(window);
        }
        input_end_step();
        // Nothing to do until the next message or redraw: polling on without
        // a pause would keep a processor busy for a window that mostly waits.
        if (!redraw && !quit)
            platform_sleep_ms(1);
    }
    input_end_step();
}

int main()
{
    set_error_box_title(WINDOW_TITLE);
    set_fatal_shutdown(shutdown);

    init_app_path();
    log_print("app path: '%s'", app_path);
    timer_init();
    const uint64_t start = timer_now();

    WindowClass window_class;
    window_class.name = WINDOW_CLASS;
    window_class.proc = launcher_window_proc;
    window_class.redraw_on_resize = true;
    window_class.icon_pixels = launcher_icon();
    window_class.icon_size = ICON_SIZE;
    window_class.software_pixels = true;
    if (!platform_register_window_class(window_class)) {
        // Nothing can be shown without a window; the launcher just ends.
        log_print("can't register window class: %s", platform_last_error());
        return 0;
    }

    int32_t area_left = 0, area_top = 0, area_right = 0, area_bottom = 0;
    if (!platform_work_area(area_left, area_top, area_right, area_bottom)) {
        area_left = area_top = 0;
        area_right = 1024;
        area_bottom = 768;
    }
    const int32_t left = area_left + (area_right - CLIENT_WIDTH - area_left) / 2;
    const int32_t top = area_top + (area_bottom - CLIENT_HEIGHT - area_top) / 2;
    // Windows are placed by their client area here: the window manager puts
    // its frame around it.
    log_print("wr: %d %d %d %d", left, top, left + CLIENT_WIDTH, top + CLIENT_HEIGHT);
    window = platform_window_create(WINDOW_CLASS, WINDOW_TITLE, left, top, CLIENT_WIDTH,
                                    CLIENT_HEIGHT, false, false);
    if (!window)
        fatal_error("can't create window: %s", platform_last_error());
    log_print("video driver: '%s'", platform_video_driver());

    // The back buffer takes the client's size at the first paint.
    input_init(window);

    uint32_t flags = 0;
    if (read_setting("flags", flags))
        launcher_set_flags(flags);
    renderer.setFont(renderer.loadFont("font.tga"));
    em_base = renderer.fontHeight();
    registerBehaviour(&solid_box_behaviour);
    registerBehaviour(&button_behaviour);
    GuiElement* root = build_launcher_root(em_base);
    screen = new GuiScreen(&renderer, root, LAUNCHER_DESIGN_WIDTH, LAUNCHER_DESIGN_HEIGHT);
    root->addHandler(&launcher_handler, -1);
    const LauncherHooks hooks = {store_flags, start_game, end_program, open_web_page};
    set_launcher_hooks(&hooks);

    log_print("total start-up time: %d ms", int(ticks_to_ms(int64_t(timer_now() - start))));

    main_loop();
    shutdown();
    mem_print_stats_if_requested();
    return 0;
}
