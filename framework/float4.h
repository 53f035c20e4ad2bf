// float4: four floats (x, y, z, w), the common value type of world and scene
// code; as a colour it is (r, g, b, a).
#pragma once

struct float4 {
    float x, y, z, w;
};

inline bool operator==(const float4& a, const float4& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
