// Placeholder for the post-effects, standing until they are built. Removed,
// with its line in CMakeLists.txt, when the post-effects land.
#include "game/render/postfx.h"

Texture* scene_image = nullptr;

void postfx_init() {}
void postfx_release() {}
