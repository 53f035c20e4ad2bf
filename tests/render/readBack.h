// Reading a render texture back into a vector, for the device tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "game/render/textures.h"

// Level 0 of a render texture, w x h texels of `channels` values of type T,
// rows packed. The read-back must succeed (a failure is a test failure).
template <typename T>
std::vector<T> read_back(Texture* t, int32_t w, int32_t h, int32_t channels)
{
    std::vector<T> out(size_t(w) * h * channels);
    int32_t pitch = 0;
    const uint8_t* bits = begin_texture_readback(t, pitch);
    EXPECT_NE(bits, nullptr);
    if (!bits)
        return out;
    for (int32_t y = 0; y < h; ++y)
        memcpy(&out[size_t(y) * w * channels], bits + size_t(y) * pitch,
               sizeof(T) * size_t(w) * channels);
    EXPECT_TRUE(end_texture_readback(t));
    return out;
}
