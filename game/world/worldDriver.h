// The world build driver: the world reset, the start-up build, the world-
// editing keys (G new world, H water everywhere, R erode) with sun placement,
// and the surface-water simulation run once per update step.
#pragma once

// Key codes of the world-editing tools and the sun button.
constexpr int KEY_GENERATE = 71;   // G
constexpr int KEY_ADD_WATER = 72;  // H
constexpr int KEY_ERODE = 82;      // R
constexpr int KEY_SUN_BUTTON = 2;  // right mouse button

// Returns every world array but water_prev and water_snapshot to its reset
// value: flat, no material, grey rock surface, dry.
void world_reset();
// Builds the start-up world from the current game_rnd state, with timing and
// range logs. Always true.
bool build_world();
// A new world, continuing the game_rnd sequence (the G key).
void world_regenerate();
// Adds amount to the water depth of every cell (the H key adds 1.0).
void world_add_water(float amount);
// One droplet-erosion pass over the current world (the R key).
void world_erode();
// The editing keys of one update step, in the order sun, G, H, R.
void world_tools_step();

// The flow-damping factor and flow gain of a water step of dt seconds.
double water_damping(float dt);
float water_gain(float dt);
// One step of the surface-water simulation.
void water_step(float dt);
