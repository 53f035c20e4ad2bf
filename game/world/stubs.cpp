// Placeholder for the world build, standing until generation is built: the
// start-up world stays the empty grid.
#include "game/world/worldDriver.h"

bool build_world() { return true; }
