// Placeholder for the debug line and triangle renderer.
#include "game/scene/debugVis.h"

void debug_vis_init() {}
void debug_vis_close() {}
