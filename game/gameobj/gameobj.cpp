// The game-object table: allocation, the whole-table passes (update, draw,
// ball collisions, nearest player) and the hooks to the drawing above. The
// kinds and their method table are in objectKinds.cpp.
//
// Every pass is one linear walk over all slots; nothing here allocates.
#include "game/gameobj/gameobj.h"

#include <cfloat>
#include <cstring>

namespace gameobj {

GameObj game_objs[MAX_GAME_OBJS];
GameObj* local_player = nullptr;

// Kind k has bit k; the capability bits are listed with TypeBit.
const uint32_t type_mask[KIND_COUNT] = {
    0x00000, // free slot
    0x7BC82, // player
    0xBB484, // fireball
    0xBB488, // bolt
    0x77790, // spell pick-up
    0x71CA0, // target dummy
    0x73CC0, // turret
};

// ------------------------------------------------------------ hooks

static void no_draw() {}
static void no_box(const float4&, float, uint32_t) {}
static void no_explosion(const float4&, float) {}
static void no_spell(GameObj*, int32_t) {}

static Hooks installed = {no_draw, no_draw, no_box, no_explosion, no_spell};

void set_hooks(const Hooks& h)
{
    installed.draw_begin = h.draw_begin ? h.draw_begin : no_draw;
    installed.draw_end = h.draw_end ? h.draw_end : no_draw;
    installed.solid_box = h.solid_box ? h.solid_box : no_box;
    installed.explosion = h.explosion ? h.explosion : no_explosion;
    installed.spell_added = h.spell_added ? h.spell_added : no_spell;
}

const Hooks& hooks()
{
    return installed;
}

// ------------------------------------------------------------ allocation

void init()
{
    memset(game_objs, 0, sizeof game_objs);
    GameObj* o = allocObject();
    makePlayer(o, {0.0f, 0.0f, 0.0f, 1.0f});
    local_player = o;
}

void clear()
{
    memset(game_objs, 0, sizeof game_objs);
    local_player = nullptr;
}

GameObj* allocObject()
{
    for (GameObj& slot : game_objs)
        if (slot.kind == KIND_FREE)
            return &slot;
    fatal_error("Reached maximum number of game objects!");
}

void freeObject(GameObj* o)
{
    if (!o)
        return;
    // The expression is the assertion's message as the log shows it.
    // clang-format off
    ASSERT(o>=game_objs && o<game_objs+MAX_GAME_OBJS);
    // clang-format on
    o->kind = KIND_FREE;
}

// ------------------------------------------------------------ whole-table passes

void updateAll(float dt)
{
    for (int i = 0; i < MAX_GAME_OBJS; ++i) {
        GameObj* o = &game_objs[i];
        // The kind is read when the slot is reached, so an object freed by
        // an earlier update is skipped and one created later is included.
        if (o->kind != KIND_FREE && isA(o, TYPE_UPDATED))
            GAMEOBJ_CALL(o, update, dt);
    }
}

void drawAll()
{
    installed.draw_begin();
    for (int i = 0; i < MAX_GAME_OBJS; ++i) {
        GameObj* o = &game_objs[i];
        if (o->kind == KIND_FREE || o == local_player || !isA(o, TYPE_DRAWN))
            continue;
        const float4 pos = GAMEOBJ_CALL(o, getPos);
        const float radius = GAMEOBJ_CALL(o, getRadius);
        const uint32_t color = GAMEOBJ_CALL(o, getColor);
        installed.solid_box(pos, radius, color);
    }
    installed.draw_end();
}

int32_t findBallCollisions(CollisionList* list, const GameObj* excluded, const float4& centre,
                           float radius)
{
    ASSERT(list);
    memset(list, 0, sizeof *list);
    int32_t found = 0;
    for (int i = 0; i < MAX_GAME_OBJS && found < CollisionList::CAPACITY; ++i) {
        GameObj* o = &game_objs[i];
        if (o->kind == KIND_FREE || o == excluded || !isA(o, TYPE_BALL_COLLISION))
            continue;
        if (GAMEOBJ_CALL(o, testBallColl, centre, radius))
            list->entries[found++] = o;
    }
    return found;
}

GameObj* findNearest(const float4& point)
{
    GameObj* best = nullptr;
    float best_d2 = FLT_MAX;
    for (int i = 0; i < MAX_GAME_OBJS; ++i) {
        GameObj* o = &game_objs[i];
        if (!isA(o, TYPE_PLAYER))
            continue;
        const float4 p = GAMEOBJ_CALL(o, getPos);
        const float dx = p.x - point.x, dy = p.y - point.y, dz = p.z - point.z;
        const float d2 = dx * dx + dy * dy + dz * dz;
        if (d2 < best_d2) {
            best_d2 = d2;
            best = o;
        }
    }
    return best;
}

} // namespace gameobj
