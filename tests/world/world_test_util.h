// Helpers of the world tests: choosing the generator's next draws, recording
// the world's calls out, and hashing the world arrays.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "game/world/gameRnd.h"
#include "game/world/worldHooks.h"

// The multiplicative inverse of the generator's multiplier modulo 2^64.
inline uint64_t rnd_inverse_multiplier()
{
    uint64_t x = GAME_RND_MULTIPLIER;
    for (int i = 0; i < 6; ++i)
        x *= 2 - GAME_RND_MULTIPLIER * x;
    return x;
}

// Sets the state so that the next draw's high 32 bits are h.
inline void rnd_set_next(uint32_t h)
{
    const uint64_t next = uint64_t(h) << 32 | 0x9E37u;
    game_rnd_seed = (next - GAME_RND_INCREMENT) * rnd_inverse_multiplier();
}

// How many draws lead from state `from` to state `to` (up to limit; -1 if
// not reached).
inline int64_t rnd_draws_between(uint64_t from, uint64_t to, int64_t limit = 10000000)
{
    for (int64_t n = 0; n <= limit; ++n) {
        if (from == to)
            return n;
        from = from * GAME_RND_MULTIPLIER + GAME_RND_INCREMENT;
    }
    return -1;
}

// 64-bit FNV-1a over bytes.
inline uint64_t fnv1a(const void* data, size_t size, uint64_t h = 0xCBF29CE484222325ull)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

// Records every call out of the world code as one line of text; keys are
// taken from the sets below. Installs itself for the lifetime of the object
// and puts the defaults back afterwards.
class HookRecorder {
public:
    HookRecorder()
    {
        current = this;
        WorldHooks h{};
        h.set_status = [](const char* text, float progress) {
            current->calls.push_back("status " + std::string(text) + " " +
                                     std::to_string(progress));
        };
        h.set_viewpoint = [](const float4& p) {
            current->calls.push_back("viewpoint");
            current->viewpoint = p;
        };
        h.terrain_mark_reload = [] { current->calls.push_back("reload"); };
        h.sky_set_sun = [](const float4& d) {
            current->calls.push_back("sun");
            current->sun = d;
        };
        h.camera_forward = []() -> float4 { return {0.0f, -0.5f, 0.75f, 0.0f}; };
        h.key_pressed = [](int vk) {
            for (int k : current->pressed)
                if (k == vk)
                    return true;
            return false;
        };
        h.key_held = [](int vk) {
            for (int k : current->held)
                if (k == vk)
                    return true;
            return false;
        };
        world_set_hooks(h);
    }
    ~HookRecorder()
    {
        world_set_hooks(WorldHooks{});
        current = nullptr;
    }
    HookRecorder(const HookRecorder&) = delete;
    HookRecorder& operator=(const HookRecorder&) = delete;

    std::vector<std::string> calls;
    std::vector<int> pressed, held;
    float4 viewpoint{}, sun{};

    static inline HookRecorder* current = nullptr;
};
