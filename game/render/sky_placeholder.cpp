// Placeholder for the sky, standing until the sky script and sky colours are
// built. Removed, with its line in CMakeLists.txt, when the sky lands.
#include "game/render/sky.h"

void sky_init() {}
void sky_release() {}
void sky_reload_check() {}
void sky_set_sun(const float4&) {}
