// ground_slope.glsl: per-pixel slopes over the ground, shared by the land and
// water shaders (fragment stage).

// The slope (d/dx, d/dz) over the ground of a value computed per pixel, from
// its screen-space derivatives and those of the world position.
vec2 world_slope(float value, vec2 world)
{
    vec2 wx = dFdx(world), wy = dFdy(world);
    float vx = dFdx(value), vy = dFdy(value);
    float det = wx.x * wy.y - wx.y * wy.x;
    if (abs(det) < 1e-8)
        return vec2(0.0);
    return vec2(vx * wy.y - vy * wx.y, vy * wx.x - vx * wy.x) / det;
}
