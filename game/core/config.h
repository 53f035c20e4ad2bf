// The run-time state that every layer of the game shares and that lives for
// the whole run: the display configuration, the run options of automated
// runs, the window's activity and quit flags, and the frame statistics that
// the main loop keeps and the overlay reads. It sits below the render,
// scene and game-object layers, so each of them can read it without
// reaching up into the program's start-up code (game/app).
#pragma once
#include <cstdint>

// ------------------------------------------------------------ display

struct DisplayConfig {
    bool fullscreen_requested = false; // stored bit 0, "-fullscr", "-win"
    bool fullscreen = false;           // the current mode
    int32_t window_width = 0;          // requested client size; 0 = none
    int32_t window_height = 0;
    bool vsync = true;                 // stored bit 2, "-vs", "-novs"
    bool antialiasing = false;         // stored bit 1, "-aa", "-noaa"; F6
    bool post_effect = true;           // F5
    bool show_help = false;            // F1
    bool free_camera = true;           // build-time switch
};
extern DisplayConfig display_config;

// Options beyond the display configuration, for reproducible and automated
// runs: "-seed N" starts the world generator from state N, "-frames N" ends
// the program in order after N presented frames, "-objects" places a few
// game objects in front of the start position to look at and try. Developer
// option: "-gpu-erosion WET:LT:DRY" runs the GPU flow erosion (WET rain passes, DRY
// drying passes, material type LT from -1 none to 16 snow) once the world
// is built.
struct RunOptions {
    bool seed_given = false;
    uint64_t seed = 0;
    uint64_t frame_limit = 0; // 0 = no limit
    // "-bench SECONDS": fly the benchmark path that long, report, end.
    double bench_seconds = 0.0;
    // "-shot FILE": the last presented frame as a PNG, just before an
    // orderly end. Points into the program's arguments.
    const char* shot_path = nullptr;
    bool place_objects = false;
    bool gpu_erosion = false;
    uint32_t gpu_wet_passes = 0;
    int32_t gpu_layer_type = -1;
    uint32_t gpu_dry_passes = 0;
};
extern RunOptions run_options;

// Set by the message pump when the quit message arrives.
extern bool quit_requested;
extern bool window_active;

constexpr const char* WINDOW_TITLE = "Ostrelund 0.01 Tech DEMO";
constexpr const char* WINDOW_CLASS_NAME = "OstrelundWindow";

// ------------------------------------------------------------ frame statistics

constexpr int STATS_RING_SIZE = 200;

struct FrameStats {
    uint64_t update_step = 1;         // ticks per fixed step
    int32_t max_catch_up_steps = 5;
    uint64_t next_update_time = 0;
    uint64_t stats_time = 0;
    uint64_t render_start_time = 0;
    uint64_t update_start_time = 0;
    uint64_t last_update_duration = 0; // written by the update step
    int32_t frames_this_second = 0;
    int32_t fps = 0;

    int32_t frame_time_ring[STATS_RING_SIZE] = {}; // µs per presented frame
    int32_t gpu_load_ring[STATS_RING_SIZE] = {};   // percent, or -1
    int32_t update_time_ring[STATS_RING_SIZE] = {}; // µs per update step
    int32_t frame_ring_pos = 0;
    int32_t update_ring_pos = 0;
};
extern FrameStats frame_stats;

// update_step = frequency / rate (a rate <= 0 counts as 1; at least 1 tick);
// max_catch_up_steps = max_catch_up (negative counts as 0).
void set_update_rate(int rate, int max_catch_up);
