// The game's start-up order, its main-loop host and its shutdown order.
#include "game/app/app.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "framework/input.h"
#include "framework/log.h"
#include "framework/memory.h"
#include "framework/paths.h"
#include "framework/timer.h"
#include "game/app/config.h"
#include "game/app/mainLoop.h"
#include "game/app/window.h"
#include "game/gameobj/gameobj.h"
#include "game/render/device.h"
#include "game/render/postfx.h"
#include "game/render/sky.h"
#include "game/render/terrain.h"
#include "game/render/textures.h"
#include "game/scene/debugVis.h"
#include "game/scene/font.h"
#include "game/scene/overlay.h"
#include "game/scene/scene.h"
#include "game/world/gameRnd.h"
#include "game/world/worldDriver.h"
#include "game/world/worldHooks.h"

#include <cstdlib>

// Set by app_main before scene_init, which reads it to centre the cursor.
static PlatformWindow* main_window = nullptr;

// ------------------------------------------------------------ messages

void pump_messages()
{
    // Handles pending window messages first, then refreshes whether the pointer is over the
    // window.
    pump_window_messages();
    update_mouse_in_window();
}

// ------------------------------------------------------------ scene

void scene_init()
{
    // 20 and 5 match the update step of a twentieth of a second and the five catch-up steps that
    // app_main puts in frame_stats.
    set_update_rate(20, 5);
    // A failure here is fatal, and fatal_error runs app_shutdown through set_fatal_shutdown;
    // scene_shutdown therefore checks scene_image before releasing it.
    scene_image = create_screen_texture();
    if (!scene_image)
        fatal_error("can't create scene image texture");
    sky_init();
    terrain_init();
    postfx_init();
    debug_vis_init();
    log_print("game_rnd_seed=%" PRIu64 ";", game_rnd_seed);
    // The seed is logged before the world is built, so it is on record even when build_world
    // fails.
    if (!build_world())
        fatal_error("can't init heightmap");
    set_cursor_client_pos(main_window, backbuffer_width / 2, backbuffer_height / 2);
    gameobj::init();
    display_config.show_help = true;
}

// Releases in the reverse of scene_init's order; scene_image is set to null, so a repeated call
// skips it.
void scene_shutdown()
{
    gameobj::clear();
    debug_vis_close();
    postfx_release();
    terrain_release();
    sky_release();
    if (scene_image) {
        release_texture(scene_image);
        scene_image = nullptr;
    }
}

// The heap's request count at the tenth presented frame, when the
// steady-frame check is asked for.
static bool frame_alloc_check = false;
static bool frame_alloc_base_taken = false;
static uint64_t frame_alloc_base = 0;
// Counts every presented frame, whether or not the check is on; app_shutdown subtracts the first
// 10 from it.
static uint64_t frames_presented = 0;

// The base is taken only on exactly the tenth frame, so allocations made during frames 1 to 9 are
// left out of the count.
static void note_frame_presented()
{
    ++frames_presented;
    if (frame_alloc_check && frames_presented == 10) {
        frame_alloc_base = mem_allocation_count();
        frame_alloc_base_taken = true;
    }
}

void app_shutdown()
{
    // Logged only when frame 10 was reached with the check on. For example, a base of 5000, 5120
    // requests at shutdown and 310 frames logs 120 requests in 300 frames. The flag is cleared so
    // a second shutdown does not log again.
    if (frame_alloc_base_taken) {
        log_print("heap requests after frame 10: %llu in %llu frames",
                  (unsigned long long)(mem_allocation_count() - frame_alloc_base),
                  (unsigned long long)(frames_presented - 10));
        frame_alloc_base_taken = false;
    }
    log_print("closing...");
    scene_shutdown();
    font_close();
    gpu_probe_stop();
    close_d3d();
    input_end_step();
    log_print("closed all systems");
    mem_print_stats_if_requested();
}

// ------------------------------------------------------------ main loop host

// The real clock and subsystems behind the main loop, plus the frame limit of
// "-frames N": once N frames were drawn no further frame is started and the
// loop leaves after presenting the last one.
class GameLoopHost final : public LoopHost {
public:
    uint64_t now() override { return timer_now(); }
    void pump_messages() override { ::pump_messages(); }
    void frame_update(float dt) override { ::frame_update(dt); }
    bool render_frame(float lag) override
    {
        // A limit of 0 means no limit. With -frames 3, frames 1 to 3 are drawn and the third sets
        // quit_requested; any later request is refused at once. A failed render does not count
        // toward the limit.
        const uint64_t limit = run_options.frame_limit;
        if (limit && frames_drawn >= limit) {
            quit_requested = true;
            return false;
        }
        if (!::render_frame(lag))
            return false;
        if (limit && ++frames_drawn >= limit)
            quit_requested = true;
        return true;
    }
    void present_frame() override
    {
        ::present_frame();
        note_frame_presented();
    }
    void input_end_step() override { ::input_end_step(); }
    bool gpu_probe_read(int& percent) override { return ::gpu_probe_read(percent); }
    void sky_reload_check() override { ::sky_reload_check(); }

private:
    uint64_t frames_drawn = 0;
};

// ------------------------------------------------------------ start-up

// What the scene redoes after every device reset: the GPU copies of the world
// are gone with the render textures.
static void on_device_reset()
{
    terrain_mark_reload();
}


int app_main(int argc, const char* const* argv)
{
    // Set first, so every fatal_error from here on shows the title and runs app_shutdown.
    set_error_box_title(WINDOW_TITLE);
    set_fatal_shutdown(app_shutdown);

    const char* check = getenv(FRAME_ALLOC_CHECK_ENV);
    // Any non-empty value other than "0" turns the check on.
    frame_alloc_check = check && *check && strcmp(check, "0") != 0;
    init_app_path();
    log_print("app path: '%s'", app_path);

    timer_init();
    game_rnd_seed = timer_now();
    frame_stats.max_catch_up_steps = 5;
    // One update step is a twentieth of a second in timer ticks, raised to at least one tick for a
    // timer slower than 20 Hz.
    frame_stats.update_step = timer_frequency_ticks() / 20;
    if (frame_stats.update_step == 0)
        frame_stats.update_step = 1;
    const uint64_t start_time = timer_now();

    // Without a window system the program can do nothing: say so and fail,
    // so that a scripted run does not mistake it for success.
    if (!register_window_class())
        fatal_error("can't start the game: the window system is not available");

    parse_command_line(argc, argv);
    display_config.fullscreen = display_config.fullscreen_requested;
    // A -seed value replaces the seed taken from the clock.
    if (run_options.seed_given)
        game_rnd_seed = run_options.seed;

    IntRect work;
    if (!desktop_work_area(work))
        work = {0, 0, 0, 0};
    const IntRect client = centred_client_rect(work, display_config.window_width,
                                               display_config.window_height);
    main_window = create_main_window(client, display_config.fullscreen);
    int32_t cw = 0, ch = 0;
    window_client_size(main_window, cw, ch);
    // A size of 0, when neither -720 nor -360 was given, takes the window's real client size.
    if (display_config.window_width <= 0)
        display_config.window_width = cw;
    if (display_config.window_height <= 0)
        display_config.window_height = ch;

    input_init(main_window);

    if (!init_d3d(main_window, display_config.window_width, display_config.window_height))
        fatal_error("can't create the render device");
    // After a device reset, on_device_reset marks the terrain for reload.
    device_set_hooks({frame_render, nullptr, on_device_reset});
    gpu_probe_start();
    font_init();
    set_status("Loading...", -1.0f);

    world_set_hooks({set_status, scene_set_viewpoint, terrain_mark_reload, sky_set_sun,
                     camera_forward_axis, key_pressed, key_held});
    scene_init();

    log_print("total start-up time: %d ms", int(ticks_to_ms(int64_t(timer_now() - start_time))));
    log_print("free video memory: %u MB", free_video_memory() >> 20);

    GameLoopHost host;
    // Returns when the loop ends, for example after quit_requested is set by the frame limit;
    // shutdown follows.
    main_loop(host);

    app_shutdown();
    return 0;
}
