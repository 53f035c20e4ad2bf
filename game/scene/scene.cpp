// The scene: the fixed step (camera movement, zoom, toggles, editing keys,
// terrain effects, water, objects) and the rendered frame (projection, mouse
// look, the interpolated camera, then terrain preparation, sky, terrain,
// objects, post-effects and text, in that order).
//
// Movement and zoom run in the fixed step; mouse look runs in every frame.
// A frame interpolates position, roll and zoom between the previous and the
// current step with t = lag x 20, which runs from 0 to 1 across a step.
#include "game/scene/scene.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/input.h"
#include "framework/timer.h"
#include "game/core/config.h"
#include "game/render/device.h"
#include "game/render/framePhases.h"
#include "game/render/shaders.h"
#include "game/scene/benchFlight.h"

CameraState camera;
bool hide_cursor = false;

const char HELP_TEXT[] = "F1: show/hide this\n"
                         "WASD/arrows: move\n"
                         "Shift: move faster\n"
                         "F5: toggle post-effect\n"
                         "F6: toggle anti-aliasing\n"
                         "Right mouse: set sun position\n"
                         "G: generate new world\n"
                         "H: add water everywhere\n"
                         "R: erode land\n"
                         "PrintScreen: screenshot\n"
                         "Alt-Enter: toggle fullscreen\n"
                         "Alt-F4: quit\n";

static ScenePartCalls parts = {};

void scene_set_parts(const ScenePartCalls& p) { parts = p; }

// ============================================================ camera

static float4 scaled(const float4& v, float s) { return {v.x * s, v.y * s, v.z * s, v.w * s}; }
static float4 added(const float4& a, const float4& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}

CameraBasis camera_basis(float t)
{
    const CameraState& c = camera;
    const float r = c.prev_roll * (1.0f - t) + c.roll * t;
    const float cy = std::cos(c.yaw), sy = std::sin(c.yaw);
    const float cp = std::cos(c.pitch), sp = std::sin(c.pitch);
    const float cr = std::cos(r), sr = std::sin(r);
    const float4 x{cy, 0.0f, sy, 0.0f};
    const float4 z{-sy, 0.0f, cy, 0.0f};
    const float4 y{0.0f, 1.0f, 0.0f, 0.0f};
    const float4 u = added(scaled(y, cp), scaled(z, -sp));
    CameraBasis b;
    b.forward = added(scaled(z, cp), scaled(y, sp));
    b.right = added(scaled(x, cr), scaled(u, -sr));
    b.up = added(scaled(x, sr), scaled(u, cr));
    b.position = added(scaled(c.prev_pos, 1.0f - t), scaled(c.pos, t));
    b.position.w = 1.0f;
    return b;
}

void scene_set_viewpoint(const float4& p)
{
    camera.pos = {p.x, p.y, p.z, 1.0f};
    camera.prev_pos = camera.pos;
}

float4 camera_forward_axis() { return camera_basis(0.0f).forward; }

// -1 when either of the first two keys is held, then +1 added when either of
// the last two is.
static float key_axis(int minus_a, int minus_b, int plus_a, int plus_b)
{
    float axis = 0.0f;
    if (key_held(minus_a) || key_held(minus_b))
        axis = -1.0f;
    if (key_held(plus_a) || key_held(plus_b))
        axis += 1.0f;
    return axis;
}

static void relax_zoom(float dt)
{
    camera.zoom = std::fmax(camera.zoom - ZOOM_RATE * dt, ZOOM_MIN);
}

static void free_camera_step(float dt)
{
    if (!window_active) {
        relax_zoom(dt);
        return;
    }
    const CameraBasis b = camera_basis(0.0f);
    const float strafe = key_axis('A', VK_LEFT, 'D', VK_RIGHT);
    const float forward = key_axis('S', VK_DOWN, 'W', VK_UP);
    const float rise = key_axis('C', VK_NEXT, 'E', VK_PRIOR);
    const float vertical = key_axis('Z', VK_END, 'Q', VK_HOME);
    float step = CAMERA_SPEED * dt;
    if (key_held(VK_SHIFT))
        step *= CAMERA_SHIFT_FACTOR;
    // Not normalised: diagonal movement is faster.
    float4& p = camera.pos;
    if (strafe != 0.0f)
        p = added(p, scaled(b.right, step * strafe));
    if (rise != 0.0f)
        p = added(p, scaled(b.up, step * rise));
    if (forward != 0.0f)
        p = added(p, scaled(b.forward, step * forward));
    if (vertical != 0.0f)
        p.y += step * vertical;
    if (key_held(VK_MBUTTON))
        camera.zoom = std::fmin(camera.zoom + ZOOM_RATE * dt, ZOOM_MAX);
    else
        relax_zoom(dt);
}

static void player_step(float dt)
{
    CameraState& c = camera;
    c.forward_timer = std::fmax(c.forward_timer - dt, 0.0f);
    c.back_timer = std::fmax(c.back_timer - dt, 0.0f);
    c.roll *= std::fmax(0.0f, 1.0f - BANK_DECAY * dt);
    if (!window_active) {
        c.look_active = false;
        hide_cursor = false;
        return;
    }
    // A second press within the double-tap window dashes; any single press
    // ends a dash.
    if (key_pressed('S') || key_pressed(VK_DOWN)) {
        c.dash = c.back_timer > 0.0f ? -1 : 0;
        c.back_timer = DOUBLE_TAP_TIME;
    }
    if (key_pressed('W') || key_pressed(VK_UP)) {
        c.dash = c.forward_timer > 0.0f ? 1 : 0;
        c.forward_timer = DOUBLE_TAP_TIME;
    }
    const float strafe = (key_held('A') || key_held(VK_LEFT) ? -1.0f : 0.0f) +
                         (key_held('D') || key_held(VK_RIGHT) ? 1.0f : 0.0f);
    const float forward = (key_held('S') || key_held(VK_DOWN) ? -1.0f : 0.0f) +
                          (key_held('W') || key_held(VK_UP) ? 1.0f : 0.0f) + float(c.dash);
    const float up = key_held(VK_SPACE) ? 1.0f : 0.0f;
    float speed = CAMERA_SPEED * dt;
    if (c.dash != 0)
        speed *= PLAYER_DASH_FACTOR;
    const CameraBasis b = camera_basis(0.0f);
    float4 move = added(added(scaled(b.right, strafe), scaled(b.forward, forward)),
                        float4{0.0f, up, 0.0f, 0.0f});
    const float len = std::sqrt(move.x * move.x + move.y * move.y + move.z * move.z);
    move = len > 0.0f ? scaled(move, speed / len) : float4{0.0f, 0.0f, 0.0f, 0.0f};
    float4 moved{0.0f, 0.0f, 0.0f, 0.0f};
    float4 position = c.pos;
    if (parts.player_control)
        parts.player_control(move, dt, speed, b, c.dash, moved, position);
    c.pos = {position.x, position.y, position.z, 1.0f};
    c.move_speed = std::sqrt(moved.x * moved.x + moved.z * moved.z);
}

// Turns the view by how far the pointer went from the window's centre since
// the last frame and puts it back there. The first frame with the pointer
// over the window only centres it.
static void mouse_look(float t)
{
    CameraState& c = camera;
    if (!pointer_in_window() || !window_active) {
        c.look_active = false;
        hide_cursor = false;
        return;
    }
    const int32_t half_w = backbuffer_width / 2, half_h = backbuffer_height / 2;
    if (c.look_active) {
        float mx = float(half_w), my = float(half_h);
        read_cursor_position(mx, my);
        const float dx = mx - float(half_w), dy = my - float(half_h);
        if (display_config.free_camera) {
            const float z = c.prev_zoom * (1.0f - t) + c.zoom * t;
            c.yaw -= MOUSE_SENSITIVITY * dx / z;
            c.pitch -= MOUSE_SENSITIVITY * dy / z;
        } else {
            c.yaw -= MOUSE_SENSITIVITY * dx;
            c.pitch -= MOUSE_SENSITIVITY * dy;
            const float speed = c.prev_move_speed * (1.0f - t) + c.move_speed * t;
            c.roll += MOUSE_SENSITIVITY * dx * speed * BANK_FACTOR;
        }
        const float two_pi = 6.2831853f;
        if (c.yaw >= two_pi)
            c.yaw -= two_pi;
        else if (c.yaw <= -two_pi)
            c.yaw += two_pi;
        c.pitch = std::fmin(std::fmax(c.pitch, -PITCH_LIMIT), PITCH_LIMIT);
    }
    place_cursor(float(half_w), float(half_h));
    c.look_active = true;
    hide_cursor = true;
}

// ============================================================ step

void frame_update(float dt)
{
    CameraState& c = camera;
    c.prev_pos = c.pos;
    c.prev_move_speed = c.move_speed;
    c.prev_roll = c.roll;
    c.prev_zoom = c.zoom;

    if (bench_running())
        bench_step(); // the benchmark flies the camera itself
    else if (display_config.free_camera)
        free_camera_step(dt);
    else
        player_step(dt);
    c.matrix = camera_basis(dt * 20.0f);

    if (window_active) {
        if (key_released(VK_SNAPSHOT) && parts.take_screenshot)
            parts.take_screenshot();
        if (key_pressed(VK_F1))
            display_config.show_help = !display_config.show_help;
        if (key_pressed(VK_F5))
            display_config.post_effect = !display_config.post_effect;
        if (key_pressed(VK_F6))
            display_config.antialiasing = !display_config.antialiasing;
        if (display_config.free_camera && parts.world_tools_step)
            parts.world_tools_step();
    }

    if (parts.terrain_step)
        parts.terrain_step(dt);
    if (parts.water_step)
        parts.water_step(dt);
    if (parts.objects_update)
        parts.objects_update(dt);
    frame_stats.last_update_duration = timer_now() - frame_stats.update_start_time;
    bench_record_update(frame_stats.last_update_duration);
}

// ============================================================ frame

// The inverse of the camera matrix: rows right, up, forward are orthonormal,
// so the rotation inverts by transposing and the translation by projecting
// the position onto each axis.
static Matrix44 view_from_camera(const CameraBasis& b)
{
    const float4* axes[3] = {&b.right, &b.up, &b.forward};
    Matrix44 v{};
    for (int j = 0; j < 3; ++j) {
        const float4& a = *axes[j];
        v.m[0][j] = a.x;
        v.m[1][j] = a.y;
        v.m[2][j] = a.z;
        v.m[3][j] = -(b.position.x * a.x + b.position.y * a.y + b.position.z * a.z);
    }
    v.m[3][3] = 1.0f;
    return v;
}

// Help text, the overlay, and the sun's angle while the sun is being set.
static void draw_text_layer()
{
    if (!parts.text_begin || !parts.draw_text || !parts.text_end)
        return;
    parts.text_begin();
    const int32_t h = backbuffer_height;
    if (display_config.show_help) {
        const int32_t s = parts.text_line_height ? parts.text_line_height() : 0;
        parts.draw_text(HELP_TEXT, int32_t(sizeof HELP_TEXT - 1), s, h - s, -1, 1, 0xFFFFFFFF);
        if (parts.draw_perf_overlay)
            parts.draw_perf_overlay();
    }
    if (display_config.free_camera && key_held(VK_RBUTTON) && parts.sun_zenith_degrees) {
        char angle[16];
        const int n = snprintf(angle, sizeof angle, "%3d",
                               int(std::nearbyint(double(parts.sun_zenith_degrees()))));
        parts.draw_text(angle, n, 0, h, -1, 1, 0xFFFFFFFF);
    }
    parts.text_end();
}

void frame_render(float lag)
{
    CameraState& c = camera;
    const float t = lag * 20.0f;
    const float zoom = c.prev_zoom * (1.0f - t) + c.zoom * t;
    const float aspect = backbuffer_height > 0 ? float(backbuffer_width) / float(backbuffer_height)
                                               : 1.0f;
    set_projection(float(FIELD_OF_VIEW / double(zoom)), aspect, Z_NEAR, Z_FAR);
    mouse_look(t);
    c.matrix = camera_basis(t);
    set_view_matrix(view_from_camera(c.matrix));

    Matrix44 view_projection;
    get_view_projection(view_projection);
    set_vs_constants(0, &view_projection.m[0][0], 4);
    const float position[4] = {c.matrix.position.x, c.matrix.position.y, c.matrix.position.z, 1.0f};
    set_vs_constants(4, position, 1);
    const float unit_x[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    set_vs_constants(5, unit_x, 1);

    frame_phase(PHASE_TERRAIN_RELOAD);
    if (parts.terrain_prepare)
        parts.terrain_prepare(lag);
    set_scene_target();
    clear_all(0xFF000000);
    frame_phase(PHASE_SKY);
    if (parts.sky_draw)
        parts.sky_draw();
    frame_phase(PHASE_LAND); // the terrain marks its water itself
    if (parts.terrain_draw)
        parts.terrain_draw(lag);
    frame_phase(PHASE_OBJECTS);
    if (parts.objects_draw)
        parts.objects_draw();
    frame_phase(PHASE_POSTFX); // the chain marks its anti-aliasing itself
    if (Texture* image = parts.scene_image ? parts.scene_image() : nullptr)
        resolve_scene(image);
    if (parts.postfx_apply)
        parts.postfx_apply();
    set_back_buffer_target();

    frame_phase(PHASE_TEXT);
    draw_text_layer();
    frame_phases_end();
}

