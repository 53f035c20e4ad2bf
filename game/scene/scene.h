// The scene: what one fixed step and one rendered frame do, the camera (a
// free-flying camera, or one that follows the local player) with its keyboard
// and mouse controls, the world-editing keys and the help text.
//
// The renderers and the world a step and a frame drive are reached through
// one table of calls (ScenePartCalls) that the program fills at start-up, so
// the order of a frame is this module's alone and tests can record it.
#pragma once
#include <cstdint>

#include "framework/float4.h"

// ------------------------------------------------------------ camera

// Rows of the camera matrix: right, up, forward (w = 0) and position (w = 1).
struct CameraBasis {
    float4 right, up, forward, position;
};

struct CameraState {
    float4 pos{0, 0, 0, 1}, prev_pos{0, 0, 0, 1};
    float yaw = 0.0f, pitch = 0.0f;   // radians; mouse look, not interpolated
    float roll = 0.0f, prev_roll = 0.0f; // banking of the player camera
    float zoom = 1.0f, prev_zoom = 1.0f; // field-of-view divisor, 1 to 8
    float move_speed = 0.0f, prev_move_speed = 0.0f; // player's last horizontal move
    bool look_active = false;         // mouse look was applied in the last frame
    CameraBasis matrix{};             // of the current step, then of the frame
    float forward_timer = 0.0f, back_timer = 0.0f; // double-tap windows (player)
    int32_t dash = 0;                 // -1 back, 0 none, +1 forward (player)
};
extern CameraState camera;

constexpr float CAMERA_SPEED = 5.55f;        // units per second
constexpr float CAMERA_SHIFT_FACTOR = 6.0f;
constexpr float ZOOM_MIN = 1.0f, ZOOM_MAX = 8.0f;
constexpr float ZOOM_RATE = 20.0f;           // per second, in and out
constexpr float MOUSE_SENSITIVITY = 0.002f;  // radians per pixel
constexpr float PITCH_LIMIT = 1.5707964f;
constexpr double FIELD_OF_VIEW = 1.2915436464758039; // 74 degrees
constexpr float Z_NEAR = 0.1f, Z_FAR = 1500.0f;
constexpr float PLAYER_DASH_FACTOR = 3.0f;
constexpr float DOUBLE_TAP_TIME = 0.2f;
constexpr float BANK_FACTOR = 0.4f, BANK_DECAY = 4.0f;

// The camera matrix for interpolation factor t between the previous step
// (0) and the current one (1).
CameraBasis camera_basis(float t);

// Places the camera at p: both the current and the previous position, so no
// interpolation runs across the jump.
void scene_set_viewpoint(const float4& p);
// The forward axis of the camera at the current step.
float4 camera_forward_axis();

// The cursor is hidden over the window while true (the scene steers the view
// with the mouse then).
extern bool hide_cursor;

// ------------------------------------------------------------ step and frame

void frame_update(float dt);
void frame_render(float lag);

// The help text, shown while show_help is on.
extern const char HELP_TEXT[];

// What a step and a frame call besides the device layer and the camera, in
// this order. Null entries do nothing.
struct ScenePartCalls {
    // step
    void (*take_screenshot)();
    void (*world_tools_step)();
    void (*terrain_step)(float dt);
    void (*water_step)(float dt);
    void (*objects_update)(float dt);
    // Player mode: moves the local player by the move request and returns
    // the displacement it made and where it is now.
    void (*player_control)(const float4& move, float dt, float speed, const CameraBasis& camera,
                           int32_t dash, float4& moved, float4& position);
    // frame
    void (*terrain_prepare)(float lag);
    void (*sky_draw)();
    void (*terrain_draw)(float lag);
    void (*objects_draw)();
    void (*postfx_apply)();
    void (*text_begin)();
    void (*draw_text)(const char* text, int32_t length, int32_t x, int32_t y, int32_t align_x,
                      int32_t align_y, uint32_t color);
    void (*draw_perf_overlay)();
    void (*text_end)();
    // Read by the frame: pixels between text lines (cell height x scale),
    // the scene image to resolve into, the sun's angle from the zenith.
    int32_t (*text_line_height)();
    struct Texture* (*scene_image)();
    float (*sun_zenith_degrees)();
};
void scene_set_parts(const ScenePartCalls& parts);
