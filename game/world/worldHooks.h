// The world code's calls out to the layers above it (loading screen, camera,
// terrain renderer, sky), as a table of function pointers that the program
// fills at start-up. Every entry has a do-nothing default, so world building,
// erosion and water run unchanged without a window: in tools and tests status
// texts go nowhere (they are a loading-screen display, never logged) and the
// camera looks along +z. Key queries default to the framework's input state.
#pragma once
#include "framework/float4.h"

struct WorldHooks {
    // Shows a status text with progress in 0..1, or -1 for none, and draws a
    // loading frame at once.
    void (*set_status)(const char* text, float progress);
    // Places the camera at p (both the current and the previous position).
    void (*set_viewpoint)(const float4& p);
    // Asks the terrain renderer to reload its GPU copies of the world.
    void (*terrain_mark_reload)();
    // Points the sun along direction (normalised by the sky).
    void (*sky_set_sun)(const float4& direction);
    // The forward axis of the camera's current view transform.
    float4 (*camera_forward)();
    // Key queries (defaults: the framework's input state): pressed during
    // this update step, and held now.
    bool (*key_pressed)(int vk);
    bool (*key_held)(int vk);
};

// Installs hooks; null entries get the defaults.
void world_set_hooks(const WorldHooks& hooks);
// The installed hooks (the defaults until world_set_hooks is called).
const WorldHooks& world_hooks();
