// Placeholders for the camera entry points the world calls, standing until
// the scene's camera is built. The camera looks along +z.
#include "game/scene/scene.h"

void scene_set_viewpoint(const float4&) {}
float4 camera_forward_axis() { return {0.0f, 0.0f, 1.0f, 0.0f}; }
