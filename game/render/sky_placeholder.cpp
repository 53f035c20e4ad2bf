// Placeholder for the sky, standing until the sky script and sky colours are
// built. Removed, with its line in CMakeLists.txt, when the sky lands.
#include "game/render/sky.h"

#include <cmath>

// The sun of a fresh start and the fixed colours used when the sky script has
// no answer.
float4 sun_dir = {0.0f, 0.316228f, 0.948683f, 0.0f};
float sun_cos = 0.9396926f;
float4 sky_colors[10] = {
    {1.0f, 1.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {0.45f, 0.15f, 0.06f, 0.0f},
    {0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f}, {0.346021f, 0.0f, 0.0f, 0.0f},
    {1.0f, 0.0f, 0.0f, 0.0f}, {3.0f, 6.0f, 15.0f, 0.0f}, {2.0f, 0.0f, 0.0f, 0.0f},
    {2.0f, 0.0f, 0.0f, 0.0f}};

void sky_init() {}
void sky_release() {}
void sky_reload_check() {}
void sky_set_sun(const float4& d)
{
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    sun_dir = len > 0.0f ? float4{d.x / len, d.y / len, d.z / len, 0.0f} : float4{0, 0, 0, 0};
}
