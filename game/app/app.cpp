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
#include "game/scene/benchFlight.h"
#include "game/scene/debugVis.h"
#include "game/scene/font.h"
#include "game/scene/overlay.h"
#include "game/scene/screenshot.h"
#include "game/scene/scene.h"
#include "game/world/gameRnd.h"
#include "game/world/gpu/gpuErosion.h"
#include "game/world/worldDriver.h"
#include "game/world/worldHooks.h"

static PlatformWindow* main_window = nullptr;

// ------------------------------------------------------------ messages

void pump_messages()
{
    pump_window_messages();
    update_mouse_in_window();
}

// ------------------------------------------------------------ scene

static Texture* current_scene_image() { return scene_image; }
static int32_t text_line_height() { return font_cell_height * font_scale; }
static void objects_update(float dt) { gameobj::updateAll(dt); }
static void objects_draw() { gameobj::drawAll(); }
// The frame's camera, for the terrain grid that follows it.
static float4 camera_position() { return camera.matrix.position; }

// Player mode: the local player takes the move request and reports what it
// made of it.
static void player_control(const float4& move, float dt, float speed, const CameraBasis& camera,
                           int32_t dash, float4& moved, float4& position)
{
    gameobj::GameObj* player = gameobj::local_player;
    if (!player)
        return;
    const gameobj::VTable& v = gameobj::_vtable[gameobj::_objrefId(player)];
    ASSERT(v.updateControl);
    float4 request = move;
    const gameobj::CameraBasis basis{camera.right, camera.up, camera.forward, camera.position};
    v.updateControl(player, request, dt, speed, basis, dash);
    moved = request;
    position = v.getPos(player);
}

// Object cubes through the debug drawing: a cube of half size h.
static void object_box(const float4& centre, float half_size, uint32_t color)
{
    debug_solid_box(centre, {half_size, half_size, half_size, 0.0f}, color);
}

// What the scene's step and frame drive, as this program has them.
static void wire_scene_parts()
{
    ScenePartCalls p{};
    p.take_screenshot = take_screenshot;
    p.world_tools_step = world_tools_step;
    p.terrain_step = terrain_step;
    p.water_step = water_step;
    p.objects_update = objects_update;
    p.player_control = player_control;
    p.terrain_prepare = terrain_prepare;
    p.sky_draw = sky_draw;
    p.terrain_draw = terrain_draw;
    p.objects_draw = objects_draw;
    p.postfx_apply = postfx_apply;
    p.text_begin = text_begin;
    p.draw_text = draw_text;
    p.draw_perf_overlay = draw_perf_overlay;
    p.text_end = text_end;
    p.text_line_height = text_line_height;
    p.scene_image = current_scene_image;
    p.sun_zenith_degrees = sky_sun_angle;
    scene_set_parts(p);

    gameobj::Hooks objects{};
    objects.draw_begin = debug_begin;
    objects.draw_end = debug_end;
    objects.solid_box = object_box;
    gameobj::set_hooks(objects);
}

void scene_init()
{
    wire_scene_parts();
    set_update_rate(20, 5);
    scene_image = create_screen_texture();
    if (!scene_image)
        fatal_error("can't create scene image texture");
    sky_init();
    terrain_init();
    postfx_init();
    debug_vis_init();
    log_print("game_rnd_seed=%" PRIu64 ";", game_rnd_seed);
    if (!build_world())
        fatal_error("can't init heightmap");
    // Developer option: the GPU flow erosion over the new world. A device
    // failure is logged by the erosion and the game goes on with the world
    // as it is.
    if (run_options.gpu_erosion) {
        flow_erosion_gpu(run_options.gpu_wet_passes, run_options.gpu_layer_type,
                         run_options.gpu_dry_passes);
        terrain_mark_reload();
    }
    set_cursor_client_pos(main_window, backbuffer_width / 2, backbuffer_height / 2);
    gameobj::init();
    if (run_options.place_objects)
        gameobj::placeShowcase(gameobj::local_player->data.player.position);
    display_config.show_help = true;
}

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
static uint64_t frames_presented = 0;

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
        const uint64_t limit = run_options.frame_limit;
        if ((limit && frames_drawn >= limit) || bench_done()) {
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
        bench_frame_presented();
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
    font_update_scale();
}


int app_main(int argc, const char* const* argv)
{
    set_error_box_title(WINDOW_TITLE);
    set_fatal_shutdown(app_shutdown);

    const char* check = getenv(FRAME_ALLOC_CHECK_ENV);
    frame_alloc_check = check && *check && strcmp(check, "0") != 0;
    init_app_path();
    log_print("app path: '%s'", app_path);

    timer_init();
    game_rnd_seed = timer_now();
    frame_stats.max_catch_up_steps = 5;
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
    if (display_config.window_width <= 0)
        display_config.window_width = cw;
    if (display_config.window_height <= 0)
        display_config.window_height = ch;

    input_init(main_window);

    if (!init_d3d(main_window, display_config.window_width, display_config.window_height))
        fatal_error("can't create the render device");
    device_set_hooks({frame_render, draw_status_screen, on_device_reset, set_status});
    gpu_probe_start();
    font_init();
    set_status("Loading...", -1.0f);

    world_set_hooks({set_status, scene_set_viewpoint, terrain_mark_reload, sky_set_sun,
                     camera_forward_axis, key_pressed, key_held});
    terrain_set_hooks({camera_position});
    scene_init();

    log_print("total start-up time: %d ms", int(ticks_to_ms(int64_t(timer_now() - start_time))));
    log_print("free video memory: %u MB", free_video_memory() >> 20);

    if (run_options.bench_seconds > 0.0) {
        // The flight shows what users see: help text and overlay on.
        display_config.show_help = true;
        bench_start(run_options.bench_seconds);
    }

    GameLoopHost host;
    main_loop(host);

    bench_report();
    if (run_options.shot_path)
        save_frame_png(run_options.shot_path);
    app_shutdown();
    return 0;
}
