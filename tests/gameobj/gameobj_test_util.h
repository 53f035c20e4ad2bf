// Helpers of the game-object tests: shaping the terrain under the objects,
// a fixture that starts every test from an empty table with the default
// hooks, and a recorder for the table's calls out.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/input.h"
#include "game/gameobj/gameobj.h"
#include "game/world/world.h"

using namespace gameobj;

// Every cell at height h.
inline void flat_ground(float h)
{
    for (float& v : heights)
        v = h;
}

// Heights from f(sx, sz), where sx and sz are the cell's column and row taken
// as signed around 0 (128..255 become -128..-1), so that the ground is smooth
// across the seam of the torus at the origin.
template <class F> void shape_ground(F f)
{
    for (int z = 0; z < HMAP_SIZE; ++z)
        for (int x = 0; x < HMAP_SIZE; ++x) {
            const int sx = x < 128 ? x : x - 256;
            const int sz = z < 128 ? z : z - 256;
            heights[cell_index(x, z)] = f(float(sx), float(sz));
        }
}

// What the table asked of the layers above it.
struct Recorded {
    struct Box {
        float4 centre;
        float half_size;
        uint32_t color;
    };
    int begins = 0, ends = 0;
    std::vector<Box> boxes;
    std::vector<float4> explosions;
    std::vector<std::pair<GameObj*, int32_t>> spells;
};
inline Recorded recorded;

inline void record_hooks()
{
    recorded = Recorded();
    Hooks h{};
    h.draw_begin = [] { ++recorded.begins; };
    h.draw_end = [] { ++recorded.ends; };
    h.solid_box = [](const float4& c, float half, uint32_t color) {
        recorded.boxes.push_back({c, half, color});
    };
    h.explosion = [](const float4& c, float) { recorded.explosions.push_back(c); };
    h.spell_added = [](GameObj* p, int32_t id) { recorded.spells.push_back({p, id}); };
    set_hooks(h);
}

class GameObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        flat_ground(0.0f);
        clear();
        record_hooks();
        memset(key_edges, 0, sizeof key_edges);
    }
    void TearDown() override
    {
        clear();
        set_hooks(Hooks{});
    }
};

inline int count_kind(int32_t kind)
{
    int n = 0;
    for (const GameObj& o : game_objs)
        n += o.kind == kind;
    return n;
}

inline int slot_of(const GameObj* o)
{
    return int(o - game_objs);
}
