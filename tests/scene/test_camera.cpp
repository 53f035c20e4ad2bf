// The scene's step and frame without a window: camera movement and zoom,
// mouse look, toggles, the inactive window, interpolation, the projection,
// the order of a frame's calls (through recording fakes) and the player
// step's dash and banking.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fake_input.h"
#include "framework/input.h"
#include "game/core/config.h"
#include "game/render/device.h"
#include "game/scene/benchFlight.h"
#include "game/scene/scene.h"

namespace {

// One fixed step in seconds: 20 steps make one second. frame_render takes its time into the step
// against this length, so 0.025 is half a step.
constexpr float DT = 0.05f;

// Every test starts from a camera at the origin looking along +z, an active
// window, no recording parts, and the display switches as at start-up.
class Scene : public ::testing::Test {
protected:
    // The camera, the display switches, the window state and the backbuffer size are globals that
    // outlive a test, so each is reset here. The 640 x 360 backbuffer puts the cursor centre at
    // (320, 180) and gives the projection its 360 / 640 aspect.
    void SetUp() override
    {
        camera = CameraState{};
        hide_cursor = false;
        window_active = true;
        display_config.free_camera = true;
        display_config.show_help = true;
        display_config.post_effect = true;
        display_config.antialiasing = false;
        scene_set_parts({});
        backbuffer_width = 640;
        backbuffer_height = 360;
    }
    // Clears the installed parts so a later test never calls fakes left behind by this one.
    void TearDown() override
    {
        scene_set_parts({});
        window_active = false;
    }
    // One fixed step with the given keys held.
    void step(std::initializer_list<int> held)
    {
        // Sets the held keys as a whole, without queued events. The update reads them for movement
        // and zoom, and input_end_step then closes the step.
        input.held = held;
        frame_update(DT);
        input_end_step();
    }
    // press and release change the held set and queue the matching event together, so held state
    // and key edges agree as they would for a real key.
    void press(int vk)
    {
        input.held.insert(vk);
        input_queue_event(INPUT_KEY_DOWN, vk, 0, 0, 0, 0);
    }
    void release(int vk)
    {
        input.held.erase(vk);
        input_queue_event(INPUT_KEY_UP, vk, 0, 0, 0, 0);
    }
    static float distance(const float4& a, const float4& b)
    {
        const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    FakeInputSystem input;
};

// ------------------------------------------------------------ free camera

TEST_F(Scene, DiagonalMovementIsFasterByTheSquareRootOfTwo)
{
    // 20 steps of 0.05 s make one second at 5.55 units per second on each axis. Both x and z reach
    // 5.55, so the diagonal is not normalised and the distance is 5.55 x sqrt 2, about 7.85.
    for (int i = 0; i < 20; ++i)
        step({'W', 'D'});
    EXPECT_NEAR(distance(camera.pos, {0, 0, 0, 1}), 5.55f * std::sqrt(2.0f), 1e-4f);
    EXPECT_NEAR(camera.pos.x, 5.55f, 1e-4f); // right is +x at yaw 0
    EXPECT_NEAR(camera.pos.z, 5.55f, 1e-4f); // forward is +z
}

TEST_F(Scene, ShiftMultipliesEveryAxisBySixButNotTheZoom)
{
    struct Case {
        int key;
        float4 direction;
    };
    // Each axis has a letter key and an alternative key. Both Q and E climb, and both Next and End
    // descend.
    const Case cases[] = {
        {'D', {1, 0, 0, 0}},      {VK_LEFT, {-1, 0, 0, 0}}, {'W', {0, 0, 1, 0}},
        {VK_DOWN, {0, 0, -1, 0}}, {'E', {0, 1, 0, 0}},      {VK_NEXT, {0, -1, 0, 0}},
        {'Q', {0, 1, 0, 0}},      {VK_END, {0, -1, 0, 0}},
    };
    for (const Case& c : cases) {
        camera = CameraState{};
        step({c.key, VK_SHIFT});
        // One step with Shift moves 5.55 x 0.05 x 6 = 1.665 units along the key's axis and leaves
        // the other axes at 0.
        const float d = 5.55f * DT * 6.0f;
        EXPECT_NEAR(camera.pos.x, c.direction.x * d, 1e-5f) << c.key;
        EXPECT_NEAR(camera.pos.y, c.direction.y * d, 1e-5f) << c.key;
        EXPECT_NEAR(camera.pos.z, c.direction.z * d, 1e-5f) << c.key;
    }
    // From zoom 1, one step with Shift gives the same +1 as without it.
    camera = CameraState{};
    step({VK_MBUTTON, VK_SHIFT});
    EXPECT_FLOAT_EQ(camera.zoom, 2.0f);
}

TEST_F(Scene, ZoomReachesEightIn035SecondsAndRelaxes)
{
    // The zoom climbs by 1 per step from 1: six steps give 7, the seventh reaches 8 after 0.35 s,
    // and the eighth stays clamped at 8.
    for (int i = 0; i < 6; ++i)
        step({VK_MBUTTON});
    EXPECT_FLOAT_EQ(camera.zoom, 7.0f);
    step({VK_MBUTTON});
    EXPECT_FLOAT_EQ(camera.zoom, 8.0f);
    step({VK_MBUTTON});
    EXPECT_FLOAT_EQ(camera.zoom, 8.0f);
    // Once released, the zoom falls by 1 per step: seven steps take 8 back to 1, and it never
    // drops below 1.
    for (int i = 0; i < 7; ++i)
        step({});
    EXPECT_FLOAT_EQ(camera.zoom, 1.0f);
    step({});
    EXPECT_FLOAT_EQ(camera.zoom, 1.0f);
}

TEST_F(Scene, InactiveWindowIgnoresKeysAndButtonsButTheZoomRelaxes)
{
    // Zoom 5 relaxing to 4 in one step shows the update still runs while the window is inactive.
    camera.zoom = 5.0f;
    window_active = false;
    press(VK_F1);
    press(VK_F5);
    press(VK_F6);
    int tools = 0, shots = 0;
    // The lambdas capture nothing, so they reach the local counters through these statics.
    static int* tools_count;
    static int* shots_count;
    tools_count = &tools;
    shots_count = &shots;
    ScenePartCalls p{};
    p.world_tools_step = [] { ++*tools_count; };
    p.take_screenshot = [] { ++*shots_count; };
    scene_set_parts(p);
    // W and the middle button are held, and F1, F5, F6 and PrintScreen all get events, yet nothing
    // moves, toggles or shoots.
    input.held.insert('W');
    input.held.insert(VK_MBUTTON);
    release(VK_SNAPSHOT);
    frame_update(DT);
    input_end_step();
    EXPECT_FLOAT_EQ(camera.pos.z, 0.0f);
    EXPECT_FLOAT_EQ(camera.zoom, 4.0f);
    EXPECT_TRUE(display_config.show_help);
    EXPECT_TRUE(display_config.post_effect);
    EXPECT_FALSE(display_config.antialiasing);
    EXPECT_EQ(tools, 0);
    EXPECT_EQ(shots, 0);
}

TEST_F(Scene, ToggleKeysActOncePerStepAndPrintScreenOnRelease)
{
    // Static so the captureless lambda can use it. It is reset by hand because a static keeps its
    // value between runs.
    static int shots;
    shots = 0;
    ScenePartCalls p{};
    p.take_screenshot = [] { ++shots; };
    scene_set_parts(p);
    // F1 down, up and down again within one step: one press edge, one toggle.
    press(VK_F1);
    release(VK_F1);
    press(VK_F1);
    frame_update(DT);
    input_end_step();
    EXPECT_FALSE(display_config.show_help);
    // F5 and F6 pressed in the same step each flip their own switch: post-effect from on to off,
    // anti-aliasing from off to on.
    press(VK_F5);
    press(VK_F6);
    frame_update(DT);
    input_end_step();
    EXPECT_FALSE(display_config.post_effect);
    EXPECT_TRUE(display_config.antialiasing);
    // PrintScreen does nothing when pressed, once when released.
    press(VK_SNAPSHOT);
    frame_update(DT);
    input_end_step();
    EXPECT_EQ(shots, 0);
    release(VK_SNAPSHOT);
    frame_update(DT);
    input_end_step();
    EXPECT_EQ(shots, 1);
    // A further step with no new event takes no second shot.
    frame_update(DT);
    input_end_step();
    EXPECT_EQ(shots, 1);
}

// ------------------------------------------------------------ mouse look

TEST_F(Scene, MouseLookCentresFirstThenTurnsWithPitchClampedAndYawWrapped)
{
    // The pointer entering the window starts the mouse look. The first frame after that only moves
    // the cursor to the centre and hides it, so the jump onto the window turns nothing.
    input.pointer_over = true;
    update_mouse_in_window();
    input.cursor_x = 400; // 80 pixels right of the centre (320)
    input.cursor_y = 180;
    frame_render(0.0f);
    EXPECT_EQ(camera.yaw, 0.0f) << "the first frame only centres the cursor";
    EXPECT_TRUE(hide_cursor);
    EXPECT_EQ(input.cursor_x, 320.0f);
    EXPECT_EQ(input.cursor_y, 180.0f);

    // Each later frame turns 0.002 radians per pixel away from the centre: 80 pixels right give
    // yaw -0.16. The cursor is set to 400 again because every frame re-centres it.
    input.cursor_x = 400;
    frame_render(0.0f);
    EXPECT_FLOAT_EQ(camera.yaw, -0.002f * 80.0f);

    // At zoom 8 the same move turns eight times less.
    camera.yaw = 0.0f;
    // Both zoom and prev_zoom are set so the interpolated zoom at fraction 0 is 8. The same 80
    // pixels then turn 0.16 / 8 = 0.02.
    camera.zoom = camera.prev_zoom = 8.0f;
    input.cursor_x = 400;
    frame_render(0.0f);
    EXPECT_FLOAT_EQ(camera.yaw, -0.002f * 80.0f / 8.0f);
    camera.zoom = camera.prev_zoom = 1.0f;

    // A long turn keeps yaw strictly inside (-2 pi, 2 pi).
    for (int i = 0; i < 5000; ++i) {
        // 500 pixels turn 1 radian per frame, 5000 radians over the loop. Yaw must be wrapped
        // every frame to stay within one turn either side of zero.
        input.cursor_x = 320 + 500;
        frame_render(0.0f);
        ASSERT_GT(camera.yaw, -6.2831853f);
        ASSERT_LT(camera.yaw, 6.2831853f);
    }
    // Pitch stops at straight up and straight down.
    for (int i = 0; i < 100; ++i) {
        // 300 pixels up add 0.6 radians per frame, which is far past straight up within 100
        // frames. The clamp holds pitch at pi / 2, and the move down holds it at -pi / 2.
        input.cursor_y = 180 - 300;
        frame_render(0.0f);
    }
    EXPECT_FLOAT_EQ(camera.pitch, 1.5707964f);
    for (int i = 0; i < 100; ++i) {
        input.cursor_y = 180 + 300;
        frame_render(0.0f);
    }
    EXPECT_FLOAT_EQ(camera.pitch, -1.5707964f);

    // The pointer leaving the window stops the look and shows the cursor.
    input.pointer_over = false;
    update_mouse_in_window();
    frame_render(0.0f);
    EXPECT_FALSE(camera.look_active);
    EXPECT_FALSE(hide_cursor);
}

// ------------------------------------------------------------ frame

TEST_F(Scene, ProjectionNarrowsWithTheZoom)
{
    // m[1][1] is 1 / tan of half the angle 1.2915... radians. m[0][0] is the same value scaled by
    // height / width, 360 / 640.
    frame_render(0.0f);
    const float ys1 = get_projection_matrix().m[1][1];
    EXPECT_NEAR(ys1, 1.0f / std::tan(1.2915436464758039 / 2), 1e-5);
    EXPECT_NEAR(get_projection_matrix().m[0][0], ys1 * 360.0f / 640.0f, 1e-5);
    // Zoom 8 divides the angle by 8, so the half angle becomes angle / 16.
    camera.zoom = camera.prev_zoom = 8.0f;
    frame_render(0.0f);
    EXPECT_NEAR(get_projection_matrix().m[1][1], 1.0f / std::tan(1.2915436464758039 / 16), 1e-4);
    // Half-way through a step from zoom 1 to 3 the frame uses zoom 2.
    camera.prev_zoom = 1.0f;
    camera.zoom = 3.0f;
    // 0.025 s into a 0.05 s step is fraction 0.5. Zoom 1 to 3 then gives 2, so the half angle is
    // angle / 4.
    frame_render(0.025f);
    EXPECT_NEAR(get_projection_matrix().m[1][1], 1.0f / std::tan(1.2915436464758039 / 4), 1e-4);
}

TEST_F(Scene, CameraBasisInterpolatesPositionAndRoll)
{
    // The previous and current states differ only in position and roll. Fraction 0.5 therefore
    // gives position (2, 10, -4) and roll 0.25.
    camera.prev_pos = {0, 10, 0, 1};
    camera.pos = {4, 10, -8, 1};
    camera.prev_roll = 0.0f;
    camera.roll = 0.5f;
    camera.yaw = 0.3f;
    camera.pitch = -0.2f;
    const CameraBasis half = camera_basis(0.5f);
    EXPECT_FLOAT_EQ(half.position.x, 2.0f);
    EXPECT_FLOAT_EQ(half.position.z, -4.0f);
    EXPECT_FLOAT_EQ(half.position.w, 1.0f);
    // Builds the same basis with roll fixed at 0.25. The global camera is saved and restored
    // around it so the later checks still see the test's state.
    const CameraBasis quarter_roll = [] {
        CameraState saved = camera;
        camera.prev_roll = camera.roll = 0.25f;
        const CameraBasis b = camera_basis(0.0f);
        camera = saved;
        return b;
    }();
    EXPECT_NEAR(half.right.x, quarter_roll.right.x, 1e-6f);
    EXPECT_NEAR(half.up.y, quarter_roll.up.y, 1e-6f);
    // The rows stay an orthonormal right-handed-on-screen basis.
    auto dot = [](const float4& a, const float4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    // This dot product ignores w, so forward's w is checked to be 0 on its own.
    EXPECT_NEAR(dot(half.right, half.up), 0.0f, 1e-6f);
    EXPECT_NEAR(dot(half.right, half.forward), 0.0f, 1e-6f);
    EXPECT_NEAR(dot(half.up, half.forward), 0.0f, 1e-6f);
    EXPECT_NEAR(dot(half.forward, half.forward), 1.0f, 1e-6f);
    EXPECT_EQ(half.forward.w, 0.0f);
    // A negative pitch looks down.
    EXPECT_LT(half.forward.y, 0.0f);
}

// Recording fakes of everything a step and a frame call.
std::vector<std::string> calls;
void record(const char* name) { calls.push_back(name); }

// Builds the part calls as recorders that push their own names onto the global calls list.
// draw_text records its position, alignment, colour and at most 18 characters, so only the first
// help line shows. The line height of 24 and the sun_zenith_degrees value of 71.565 feed the
// frame's text.
ScenePartCalls recording_parts()
{
    ScenePartCalls p{};
    p.take_screenshot = [] { record("take_screenshot"); };
    p.world_tools_step = [] { record("world_tools_step"); };
    p.terrain_step = [](float) { record("terrain_step"); };
    p.water_step = [](float) { record("water_step"); };
    p.objects_update = [](float) { record("objects_update"); };
    p.terrain_prepare = [](float) { record("terrain_prepare"); };
    p.sky_draw = [] { record("sky_draw"); };
    p.terrain_draw = [](float) { record("terrain_draw"); };
    p.objects_draw = [] { record("objects_draw"); };
    p.postfx_apply = [] { record("postfx_apply"); };
    p.text_begin = [] { record("text_begin"); };
    p.draw_text = [](const char* text, int32_t length, int32_t x, int32_t y, int32_t ax, int32_t ay,
                     uint32_t color) {
        // 96 bytes hold the prefix, four numbers, the eight-digit colour and the text cut to 18
        // characters.
        char line[96];
        snprintf(line, sizeof line, "draw_text %d,%d %d,%d %08X %.*s", x, y, ax, ay, color,
                 std::min(length, 18), text);
        calls.push_back(line);
    };
    p.draw_perf_overlay = [] { record("draw_perf_overlay"); };
    p.text_end = [] { record("text_end"); };
    p.text_line_height = [] { return int32_t(24); };
    p.sun_zenith_degrees = [] { return 71.565f; };
    return p;
}

TEST_F(Scene, StepAndFrameCallTheirPartsInOrder)
{
    calls.clear();
    scene_set_parts(recording_parts());
    // Releasing PrintScreen before the step makes take_screenshot appear, first in the step's
    // order.
    release(VK_SNAPSHOT);
    frame_update(DT);
    input_end_step();
    const std::vector<std::string> step_order = {"take_screenshot", "world_tools_step",
                                                 "terrain_step", "water_step", "objects_update"};
    EXPECT_EQ(calls, step_order);

    calls.clear();
    // With the right button held, the frame prints the sun_zenith_degrees value 71.565 rounded to
    // " 72". It is anchored top-left at (0, 360), the screen's top-left corner with y counted
    // upward.
    input.held = {VK_RBUTTON};
    frame_render(0.01f);
    // The help starts one line height in from the corner: x 24 and y 360 - 24 = 336, anchored at
    // its top-left.
    const std::vector<std::string> frame_order = {
        "terrain_prepare", "sky_draw", "terrain_draw", "objects_draw", "postfx_apply",
        "text_begin",
        "draw_text 24,336 -1,1 FFFFFFFF F1: show/hide this",
        "draw_perf_overlay",
        "draw_text 0,360 -1,1 FFFFFFFF  72",
        "text_end"};
    EXPECT_EQ(calls, frame_order);

    // Without help and without the sun being set, text is only begun and ended.
    calls.clear();
    input.held.clear();
    display_config.show_help = false;
    frame_render(0.0f);
    // Five drawing calls plus text_begin and text_end make seven. With help off, the perf overlay
    // is not drawn either.
    EXPECT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[5], "text_begin");
    EXPECT_EQ(calls[6], "text_end");
}

TEST_F(Scene, HelpTextIsTheLiteral)
{
    EXPECT_EQ(std::string(HELP_TEXT),
              "F1: show/hide this\nWASD/arrows: move\nShift: move faster\nF5: toggle "
              "post-effect\nF6: toggle anti-aliasing\nRight mouse: set sun position\nG: "
              "generate new world\nH: add water everywhere\nR: erode land\nPrintScreen: "
              "screenshot\nAlt-Enter: toggle fullscreen\nAlt-F4: quit\n");
}

// scene_set_viewpoint writes the previous position as well, so fraction 0.3 gives the new point
// exactly. The resulting w is 1 even though the argument's w is 0.
TEST_F(Scene, ViewpointJumpsWithoutInterpolation)
{
    camera.pos = {1, 2, 3, 1};
    scene_set_viewpoint({-128, 40, 7, 0});
    const CameraBasis b = camera_basis(0.3f);
    EXPECT_FLOAT_EQ(b.position.x, -128.0f);
    EXPECT_FLOAT_EQ(b.position.y, 40.0f);
    EXPECT_FLOAT_EQ(b.position.w, 1.0f);
    EXPECT_FLOAT_EQ(camera_forward_axis().z, 1.0f);
}

// ------------------------------------------------------------ player mode

// The fake player moves by the request unchanged.
float4 player_at{0, 0, 0, 1};
// Globals, so the plain function handed to player_control can report what it was called with.
float last_speed = 0.0f;
int32_t last_dash = 0;
// Stands in for player_control. It reports the requested move as the move made and adds it to
// player_at, which the camera then follows.
void fake_player(const float4& move, float, float speed, const CameraBasis&, int32_t dash,
                 float4& moved, float4& position)
{
    moved = move;
    player_at = {player_at.x + move.x, player_at.y + move.y, player_at.z + move.z, 1.0f};
    position = player_at;
    last_speed = speed;
    last_dash = dash;
}

TEST_F(Scene, PlayerDashesOnADoubleTapAndAnySinglePressEndsIt)
{
    // With free_camera off, the update hands W's move to player_control instead of moving the
    // camera itself.
    display_config.free_camera = false;
    player_at = {0, 0, 0, 1};
    ScenePartCalls p{};
    p.player_control = fake_player;
    scene_set_parts(p);

    press('W');
    frame_update(DT);
    input_end_step();
    EXPECT_EQ(last_dash, 0);
    // One step's speed is 5.55 x 0.05 = 0.2775. It is passed as the speed and also kept in
    // camera.move_speed.
    EXPECT_NEAR(last_speed, 5.55f * DT, 1e-6f);
    EXPECT_NEAR(camera.pos.z, 5.55f * DT, 1e-6f) << "the camera follows the player";
    EXPECT_NEAR(camera.move_speed, 5.55f * DT, 1e-6f);
    release('W');
    frame_update(DT);
    input_end_step();
    // Second press 0.1 s after the first: within the 0.2 s window.
    press('W');
    frame_update(DT);
    input_end_step();
    EXPECT_EQ(last_dash, 1);
    EXPECT_NEAR(last_speed, 5.55f * DT * 3.0f, 1e-6f);
    // A press after the window closed ends the dash.
    release('W');
    // Five steps of 0.05 s close the 0.2 s window, yet only the next press ends the dash.
    for (int i = 0; i < 5; ++i) {
        frame_update(DT);
        input_end_step();
    }
    EXPECT_EQ(last_dash, 1) << "the dash lasts until the next press";
    press('W');
    frame_update(DT);
    input_end_step();
    EXPECT_EQ(last_dash, 0);
    // Back twice quickly dashes backwards.
    release('W');
    // S pressed twice, two steps apart, gives dash -1.
    press('S');
    frame_update(DT);
    input_end_step();
    release('S');
    press('S');
    frame_update(DT);
    input_end_step();
    EXPECT_EQ(last_dash, -1);
}

TEST_F(Scene, PlayerRollDecaysAndMouseBanksByTheMoveSpeed)
{
    // In player mode, each step pulls roll back toward zero.
    display_config.free_camera = false;
    camera.roll = 1.0f;
    frame_update(DT);
    input_end_step();
    EXPECT_FLOAT_EQ(camera.roll, 0.8f); // x (1 - 4 x 0.05)
    // Banking: 0.002 x dx x speed x 0.4, not divided by the zoom.
    camera.roll = camera.prev_roll = 0.0f;
    camera.move_speed = camera.prev_move_speed = 0.5f;
    camera.zoom = camera.prev_zoom = 4.0f;
    // As in free mode, the first frame only centres the cursor; the second frame sees the 100
    // pixels to the right.
    input.pointer_over = true;
    update_mouse_in_window();
    frame_render(0.0f);
    input.cursor_x = 320 + 100;
    frame_render(0.0f);
    EXPECT_FLOAT_EQ(camera.roll, 0.002f * 100.0f * 0.5f * 0.4f);
    // Yaw is 0.002 x 100 = 0.2 with no division by the zoom of 4, unlike the free camera.
    EXPECT_FLOAT_EQ(camera.yaw, -0.002f * 100.0f);
    // An inactive window stops the look in the player step.
    window_active = false;
    frame_update(DT);
    EXPECT_FALSE(camera.look_active);
    EXPECT_FALSE(hide_cursor);
}

} // namespace

// ------------------------------------------------------------ benchmark flight

namespace {

// Ground height functions for bench_pose: a flat plane at 0, and a ridge 30 high across z between
// -70 and -50.
float flat_ground(float, float) { return 0.0f; }
float ridge_ground(float, float z) { return z < -50.0f && z > -70.0f ? 30.0f : 0.0f; }

TEST(BenchFlight, PathTurnsPassesLowAndClimbsLookingDown)
{
    // bench_pose takes progress from 0 to 1, the start point and a ground height function.
    const float4 start{10, 25, 20, 1};
    const BenchPose begin = bench_pose(0.0, start, flat_ground);
    EXPECT_FLOAT_EQ(begin.position.x, 10.0f);
    EXPECT_FLOAT_EQ(begin.position.y, 25.0f);
    EXPECT_FLOAT_EQ(begin.yaw, 0.0f);
    // Just before a third of the way, the heading has turned half round, to pi.
    EXPECT_NEAR(bench_pose(1.0 / 3.0 - 1e-6, start, flat_ground).yaw, 3.14159265f, 1e-3f);
    // The low pass: 6 above the ground, flying along -z.
    const BenchPose pass = bench_pose(0.5, start, flat_ground);
    EXPECT_NEAR(pass.position.y, 6.0f, 1e-4f);
    EXPECT_LT(pass.position.z, start.z);
    // It clears a ridge in its way.
    EXPECT_GE(bench_pose(0.5, start, ridge_ground).position.y, 6.0f);
    // The end: high up, looking steeply down.
    const BenchPose end = bench_pose(1.0, start, flat_ground);
    EXPECT_GT(end.position.y, 90.0f);
    EXPECT_LT(end.pitch, -1.0f);
    // No jumps anywhere along the way.
    BenchPose last = begin;
    // Samples the path in 3000 equal steps. Each step must move under 1 unit and change pitch and
    // yaw by under 0.01 radians.
    for (int i = 1; i <= 3000; ++i) {
        const BenchPose p = bench_pose(i / 3000.0, start, flat_ground);
        const float dx = p.position.x - last.position.x, dy = p.position.y - last.position.y,
                    dz = p.position.z - last.position.z;
        ASSERT_LT(std::sqrt(dx * dx + dy * dy + dz * dz), 1.0f) << i;
        ASSERT_LT(std::fabs(p.pitch - last.pitch), 0.01f) << i;
        ASSERT_LT(std::fabs(p.yaw - last.yaw), 0.01f) << i;
        last = p;
    }
}

} // namespace
