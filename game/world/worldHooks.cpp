// Default world hooks and their installation.
#include "game/world/worldHooks.h"

#include "framework/input.h"

// Do-nothing defaults, used before world_set_hooks and for every null entry it is given.
static void no_status(const char*, float) {}
static void no_viewpoint(const float4&) {}
static void no_reload() {}
static void no_sun(const float4&) {}
static float4 forward_z() { return {0.0f, 0.0f, 1.0f, 0.0f}; }

static WorldHooks installed = {no_status, no_viewpoint, no_reload, no_sun,
                               forward_z, key_pressed, key_held};

void world_set_hooks(const WorldHooks& hooks)
{
    // Every entry is rewritten, so a table that leaves an entry null resets it to the default
    // rather than keeping an earlier installed hook.
    installed.set_status = hooks.set_status ? hooks.set_status : no_status;
    installed.set_viewpoint = hooks.set_viewpoint ? hooks.set_viewpoint : no_viewpoint;
    installed.terrain_mark_reload =
        hooks.terrain_mark_reload ? hooks.terrain_mark_reload : no_reload;
    installed.sky_set_sun = hooks.sky_set_sun ? hooks.sky_set_sun : no_sun;
    installed.camera_forward = hooks.camera_forward ? hooks.camera_forward : forward_z;
    installed.key_pressed = hooks.key_pressed ? hooks.key_pressed : key_pressed;
    installed.key_held = hooks.key_held ? hooks.key_held : key_held;
}

const WorldHooks& world_hooks()
{
    // A reference to the one static table, so later world_set_hooks calls show through it.
    return installed;
}
