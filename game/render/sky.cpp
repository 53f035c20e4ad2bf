// The sky: sun direction, the ten sky colours from the sky script (or the
// fallback set), the script's live reload, and the sky quad drawn far in
// front of the camera with "sky.sh".
//
// The script's contract: "sky.nut" defines get_sky_colors(angle) in the root
// table; it is called with the root table as "this" and the sun's zenith
// angle in degrees, and returns ten entries (c1..c10), each indexable with
// 0, 1, 2 for red, green and blue (integers or floats). Anything else is an
// error: it is reported in the error box, and the fallback set is used
// until the script gives a usable answer again.
#include "game/render/sky.h"

#include <cmath>
#include <cstdio>

#include "framework/log.h"
#include "game/render/buffers.h"
#include "game/render/device.h"
#include "game/render/shaders.h"
#include "game/script/sqBind.h"
#include "game/script/sqReloadableVM.h"

using sqbind::SqObject;
using sqbind::SquirrelError;

float4 sun_dir = {0.0f, 0.316228f, 0.948683f, 0.0f};
float sun_cos = 0.9396926f;
// Until the script has answered, the sky is the fallback set (written out
// again below, as a constant table).
float4 sky_colors[SKY_COLOR_COUNT] = {
    {1.0f, 1.0f, 1.0f, 0.0f},  {0.0f, 0.0f, 0.0f, 0.0f},      {0.45f, 0.15f, 0.06f, 0.0f},
    {0.0f, 0.0f, 0.0f, 0.0f},  {1.0f, 0.0f, 0.0f, 0.0f},      {0.346021f, 0.0f, 0.0f, 0.0f},
    {1.0f, 0.0f, 0.0f, 0.0f},  {3.0f, 6.0f, 15.0f, 0.0f},     {2.0f, 0.0f, 0.0f, 0.0f},
    {2.0f, 0.0f, 0.0f, 0.0f}};

// A dusk under the meaning of the registers (shaders/sky_light.glsl): white
// sunlight, a black zenith over an orange horizon, no night light, a soft
// glow and air that swallows blue fastest.
const float4 SKY_FALLBACK_COLORS[SKY_COLOR_COUNT] = {
    {1.0f, 1.0f, 1.0f, 0.0f},      // c1 sunlight
    {0.0f, 0.0f, 0.0f, 0.0f},      // c2 zenith
    {0.45f, 0.15f, 0.06f, 0.0f},   // c3 horizon and haze
    {0.0f, 0.0f, 0.0f, 0.0f},      // c4 night light
    {1.0f, 0.0f, 0.0f, 0.0f},      // c5 ambient scale
    {0.346021f, 0.0f, 0.0f, 0.0f}, // c6 glow strength
    {1.0f, 0.0f, 0.0f, 0.0f},      // c7 sun disc brightness
    {3.0f, 6.0f, 15.0f, 0.0f},     // c8 extinction per channel
    {2.0f, 0.0f, 0.0f, 0.0f},      // c9 extinction scale (thousandths)
    {2.0f, 0.0f, 0.0f, 0.0f},      // c10 glow sharpness
};

constexpr const char* SKY_SCRIPT = "sky.nut";
constexpr const char* SKY_FUNCTION = "get_sky_colors";
constexpr float RAD_TO_DEG = 57.29577951308232f;
// Distance of the quad in front of the camera and its half height; it is
// wider than any view the scene sets up.
constexpr float QUAD_DISTANCE = 10.0f;
constexpr float QUAD_HALF_SIZE = 10.0f;

static VertexDeclaration* sky_decl = nullptr;
static VertexBuffer* sky_vb = nullptr;
static IndexBuffer* sky_ib = nullptr;
static Shader* sky_shader = nullptr;
static SqReloadableVM sky_vm;
static SqFunc sky_function;
// A failing function is reported once per version of the script: while the
// sun is being moved it is called on every update step, and one error box
// is enough until the file changes.
static bool error_reported = false;

static void set_fallback_colors()
{
    for (int i = 0; i < SKY_COLOR_COUNT; ++i)
        sky_colors[i] = SKY_FALLBACK_COLORS[i];
}

static void report_script_error(const char* text)
{
    if (error_reported)
        return;
    error_reported = true;
    char message[1024];
    snprintf(message, sizeof message, "Error in sky script:\n%s", text);
    error_box(message);
}

// Holds get_sky_colors of the VM's root table (empty when there is none).
static void bind_sky_function()
{
    HSQUIRRELVM vm = sky_vm.handle();
    if (!vm) {
        sky_function.release();
        return;
    }
    try {
        sq_pushroottable(vm);
        HSQOBJECT root;
        sq_getstackobj(vm, -1, &root);
        sky_function.bind(vm, root, SKY_FUNCTION);
        sq_pop(vm, 1);
    } catch (const SquirrelError& e) {
        report_script_error(e.message());
    }
}

void sky_init()
{
    sun_dir = {0.0f, 1.0f, 3.0f, 0.0f};
    const float len = std::sqrt(10.0f);
    sun_dir = {sun_dir.x / len, sun_dir.y / len, sun_dir.z / len, 0.0f};
    sun_cos = float(std::cos(0.3490658402442932));

    const VertexElement position[] = {{0, 0, 3, 0, 0}, VERTEX_ELEMENT_END};
    sky_decl = create_vertex_declaration(position);
    sky_vb = create_vertex_buffer(4 * 3 * sizeof(float), 0);
    sky_ib = create_index_buffer(6, BUFFER_STATIC);
    sky_shader = create_shader("sky.sh", nullptr);
    uint16_t* ip = sky_ib ? static_cast<uint16_t*>(lock_index_buffer(sky_ib, 0, 0)) : nullptr;
    ASSERT(ip);
    const uint16_t indices[6] = {0, 2, 1, 1, 2, 3};
    for (int i = 0; i < 6; ++i)
        ip[i] = indices[i];
    unlock_index_buffer(sky_ib);

    error_reported = false;
    if (!sky_vm.open(1024))
        fatal_error("error creating sky script VM");
    if (!sky_vm.include(SKY_SCRIPT))
        fatal_error("error in sky script");
    bind_sky_function();
    sky_update_colors();
}

void sky_release()
{
    sky_function.release();
    sky_vm.close();
    release_vertex_buffer(sky_vb);
    release_index_buffer(sky_ib);
    release_shader(sky_shader);
    sky_vb = nullptr;
    sky_ib = nullptr;
    sky_shader = nullptr;
    // Declarations live until the device closes.
    sky_decl = nullptr;
}

float sky_sun_angle()
{
    // Clamped: a normalised direction may stick out of [-1, 1] by rounding.
    const float y = std::fmax(-1.0f, std::fmin(1.0f, sun_dir.y));
    return float(std::acos(y) * 57.29577951308232);
}

void sky_update_colors()
{
    const float angle = sky_sun_angle();
    if (sky_function.is_empty()) {
        set_fallback_colors();
        return;
    }
    try {
        SqObject result = sky_function.call(angle);
        for (int i = 0; i < SKY_COLOR_COUNT; ++i) {
            SqObject entry = sqbind::get_element(result, i);
            const float r = sqbind::get_float(entry, 0);
            const float g = sqbind::get_float(entry, 1);
            const float b = sqbind::get_float(entry, 2);
            sky_colors[i] = {r, g, b, 0.0f};
        }
    } catch (const SquirrelError& e) {
        report_script_error(e.message());
        set_fallback_colors();
    }
}

void sky_set_sun(const float4& direction)
{
    const float len = std::sqrt(direction.x * direction.x + direction.y * direction.y +
                                direction.z * direction.z);
    if (len > 0.0f)
        sun_dir = {direction.x / len, direction.y / len, direction.z / len, 0.0f};
    else
        sun_dir = {0.0f, 0.0f, 0.0f, 0.0f};
    sky_update_colors();
}

// Takes get_sky_colors out of the root table (held in out, null when there
// is none), so that a script that no longer defines it leaves no stale
// function behind after it runs again.
static void take_root_function(HSQUIRRELVM vm, SqObject& out)
{
    const SQInteger top = sq_gettop(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, SKY_FUNCTION, -1);
    if (SQ_SUCCEEDED(sq_deleteslot(vm, -2, SQTrue)))
        out.hold_stack(vm, -1);
    sq_settop(vm, top);
}

static bool root_has_function(HSQUIRRELVM vm)
{
    const SQInteger top = sq_gettop(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, SKY_FUNCTION, -1);
    const bool found = SQ_SUCCEEDED(sq_rawget(vm, -2));
    sq_settop(vm, top);
    return found;
}

static void restore_root_function(HSQUIRRELVM vm, const SqObject& function)
{
    const SQInteger top = sq_gettop(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, SKY_FUNCTION, -1);
    function.push();
    sq_newslot(vm, -3, SQFalse);
    sq_settop(vm, top);
}

void sky_reload_check()
{
    HSQUIRRELVM vm = sky_vm.handle();
    if (!vm || !sky_vm.changed())
        return;
    // The edited script decides whether there is a function: one it no
    // longer defines is gone. A script that fails to run again keeps the
    // function it had (its error has been printed).
    error_reported = false;
    SqObject previous;
    take_root_function(vm, previous);
    const bool ok = sky_vm.reload(false);
    if (!ok && !previous.is_null() && !root_has_function(vm))
        restore_root_function(vm, previous);
    previous.release();
    bind_sky_function();
    sky_update_colors();
}

void sky_draw()
{
    // The camera's placement is the inverse of the (rigid) view transform:
    // its axes are the columns of the view's rotation, its position the
    // translation turned back.
    const Matrix44& v = get_view_matrix();
    const float right[3] = {v.m[0][0], v.m[1][0], v.m[2][0]};
    const float up[3] = {v.m[0][1], v.m[1][1], v.m[2][1]};
    const float forward[3] = {v.m[0][2], v.m[1][2], v.m[2][2]};
    float pos[3];
    for (int k = 0; k < 3; ++k)
        pos[k] = -(v.m[3][0] * right[k] + v.m[3][1] * up[k] + v.m[3][2] * forward[k]);
    const float aspect =
        backbuffer_height > 0 ? float(backbuffer_width) / float(backbuffer_height) : 1.0f;

    float* vp = static_cast<float*>(lock_vertex_buffer(sky_vb, 0, 0));
    ASSERT(vp);
    for (int i = 0; i < 4; ++i) {
        const float sx = (i & 1) ? 1.0f : -1.0f;
        const float sy = (i & 2) ? 1.0f : -1.0f;
        for (int k = 0; k < 3; ++k)
            vp[i * 3 + k] = pos[k] + QUAD_DISTANCE * forward[k] +
                            sx * QUAD_HALF_SIZE * aspect * right[k] + sy * QUAD_HALF_SIZE * up[k];
    }
    unlock_vertex_buffer(sky_vb);

    set_depth_test(false);
    set_depth_write(false);
    set_vertex_declaration(sky_decl);
    bind_index_buffer(sky_ib);
    bind_vertex_buffer(0, sky_vb, 0, 12);
    set_shader(sky_shader);
    const float sun[4] = {sun_dir.x, sun_dir.y, sun_dir.z, sun_cos};
    set_ps_constants(0, sun, 1);
    set_ps_constants(1, &sky_colors[0].x, SKY_COLOR_COUNT);
    draw_indexed(PRIM_TRIANGLE_LIST, 0, 0, 4, 0, 2);
    set_depth_test(true);
    set_depth_write(true);
}
