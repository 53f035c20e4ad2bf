// The world build driver: the start-up build and the world-editing tools.
#pragma once

// Builds the start-up world from the current game_rnd state.
bool build_world();
