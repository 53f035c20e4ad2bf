// The game-object table: every object of the game lives in one fixed,
// statically allocated table of plain records, 64 bytes of kind data and a
// kind id per slot. Behaviour is reached through a per-kind table of method
// pointers (_vtable) and per-kind type bits (type_mask); there is no heap
// allocation and no language-level class hierarchy.
//
// Contents:
//   limits, kinds and type bits
//   the kind records (the layout of the 64-byte data area)
//   the slot, the collision list, the camera basis and the method table
//   dispatch (GAMEOBJ_CALL) and type tests
//   the table and its whole-table passes
//   kind constructors
//   hooks: the table's calls out to the drawing and effect code above it
//
// What it does not do: objects are never removed because of their health,
// and nothing moves objects but their own update and the player's control.
#pragma once
#include <cstddef>
#include <cstdint>

#include "framework/float4.h"
#include "framework/log.h"

namespace gameobj {

// ------------------------------------------------------------ limits, kinds and type bits

constexpr int MAX_GAME_OBJS = 2000;
constexpr int KIND_DATA_SIZE = 64;

enum Kind : int32_t {
    KIND_FREE = 0, // a free slot
    KIND_PLAYER = 1,
    KIND_FIREBALL = 2,
    KIND_BOLT = 3,
    KIND_SPELL_PICKUP = 4,
    KIND_TARGET_DUMMY = 5,
    KIND_TURRET = 6,
    KIND_COUNT = 7,
};

// Bit t of type_mask[k] set: kind k is of type t. Bits 1-6 are the kinds
// themselves; these are the shared capabilities the table passes test.
enum TypeBit : int {
    TYPE_PLAYER = 1,         // target of nearest searches and of pick-ups
    TYPE_BALL_COLLISION = 7, // answers testBallColl
    TYPE_DAMAGEABLE = 11,    // answers addDamage
    TYPE_UPDATED = 13,       // update runs every step
    TYPE_DRAWN = 17,         // drawn as a cube (getPos, getRadius, getColor)
};

extern const uint32_t type_mask[KIND_COUNT];

// ------------------------------------------------------------ kind records

struct GameObj;

// Every record begins with its position (x, y, z, w), y up, as one 16-byte
// vector; other vectors are 16-byte aligned as well.
struct Player {
    alignas(16) float4 position;
    float health, max_health;
    alignas(16) float4 velocity; // displacement of the last control step / dt
    uint32_t color;              // 0xAARRGGBB
    float radius;
};

// Fireballs and bolts share one layout.
struct Fireball {
    alignas(16) float4 position;
    alignas(16) float4 velocity;
    uint32_t color;
    float radius;
    GameObj* owner;  // never hit by its own shot; only compared, never read
    float time_left; // seconds until the shot expires
};
using Bolt = Fireball;

struct SpellPickup {
    alignas(16) float4 position;
    bool used; // set once the spell was given, so it is given only once
    uint32_t color;
    float radius;
    int32_t spell_id;
};

struct TargetDummy {
    alignas(16) float4 position;
    float health, max_health;
    uint32_t color;
    float radius;
};

struct Turret {
    alignas(16) float4 position;
    float health, max_health;
    uint32_t color;
    float radius;
    float cooldown;    // seconds until the next shot may be fired
    float reload_time; // seconds between shots
};

// ------------------------------------------------------------ slot, list, camera, methods

// One table slot: the kind data, then the kind id (KIND_FREE = free slot).
struct GameObj {
    union Data {
        Player player;
        Fireball fireball; // kinds 2 and 3
        SpellPickup pickup;
        TargetDummy dummy;
        Turret turret;
        unsigned char bytes[KIND_DATA_SIZE];
    } data;
    int32_t kind;
};

static_assert(sizeof(Player) <= KIND_DATA_SIZE, "Player exceeds the kind data area");
static_assert(sizeof(Fireball) <= KIND_DATA_SIZE, "Fireball exceeds the kind data area");
static_assert(sizeof(SpellPickup) <= KIND_DATA_SIZE, "SpellPickup exceeds the kind data area");
static_assert(sizeof(TargetDummy) <= KIND_DATA_SIZE, "TargetDummy exceeds the kind data area");
static_assert(sizeof(Turret) <= KIND_DATA_SIZE, "Turret exceeds the kind data area");
static_assert(sizeof(GameObj::Data) == KIND_DATA_SIZE && alignof(GameObj::Data) == 16,
              "the kind data area is 64 bytes, 16-byte aligned");
static_assert(offsetof(GameObj, kind) == KIND_DATA_SIZE, "the kind id follows the kind data");

// Up to four objects found by a ball query, filled from the front; the rest
// are null. Read it with take() until empty().
struct CollisionList {
    static constexpr int CAPACITY = 4;
    GameObj* entries[CAPACITY];
    int next; // entries already taken from the front

    bool empty() const { return next >= CAPACITY || !entries[next]; }
    GameObj* take()
    {
        ASSERT(!empty());
        return entries[next++];
    }
};

// The camera's basis of the current step: right, up and forward axes and
// the position.
struct CameraBasis {
    float4 right, up, forward, position;
};

// The methods of one kind, in slot order. A null entry: the kind does not
// have the method. Kind-internal slots take the object first.
struct VTable {
    void (*destroy)(GameObj* o);                                   // 0
    void (*destroy2)(GameObj* o);                                  // 1, same as 0
    float4 (*getPos)(const GameObj* o);                            // 2
    float (*healthFraction)(const GameObj* o);                     // 3
    void (*addDamage)(GameObj* o, float amount);                   // 4
    bool (*isDead)(const GameObj* o);                              // 5
    bool (*isAlive)(const GameObj* o);                             // 6
    void (*update)(GameObj* o, float dt);                          // 7
    bool (*touchingGround)(const GameObj* o);                      // 8
    void (*slideMove)(GameObj* o, const float4& move);             // 9
    void (*snapToGround)(GameObj* o);                              // 10
    uint32_t (*getColor)(const GameObj* o);                        // 11
    float (*getRadius)(const GameObj* o);                          // 12
    bool (*testBallColl)(const GameObj* o, const float4& centre, float radius); // 13
    float (*groundPush)(const GameObj* o);                         // 14
    int32_t (*findCollisions)(GameObj* o, CollisionList* list);    // 15
    void (*updateControl)(GameObj* o, float4& move, float dt, float speed,
                          const CameraBasis& camera, int32_t dash); // 16
    void (*addSpell)(GameObj* o, int32_t spell_id);                // 17
    void (*hit)(GameObj* o, GameObj* target);                      // 18
    void (*explode)(GameObj* o);                                   // 19
    void (*touchedBy)(GameObj* o, GameObj* toucher);               // 20
    void (*pickupCheck)(GameObj* o);                               // 21
    bool (*isPlayer)(const GameObj* candidate);                    // 22
    void (*giveSpell)(GameObj* o, GameObj* receiver);              // 23
    GameObj* (*nearestTarget)(GameObj* o);                         // 24
    void (*shoot)(GameObj* o);                                     // 25
};
static_assert(sizeof(VTable) == 26 * sizeof(void (*)()), "26 method slots");

// Indexed by kind id; entry 0 (free slot) is all null.
extern const VTable _vtable[KIND_COUNT];

// ------------------------------------------------------------ dispatch and type tests

// The kind id of o; 0 for null (and for a slot whose id is out of range, so
// a damaged slot can never index past the method table).
inline int32_t _objrefId(const GameObj* o)
{
    if (!o)
        return 0;
    const uint32_t k = uint32_t(o->kind);
    return k < uint32_t(KIND_COUNT) ? int32_t(k) : 0;
}

// Whether o's kind has type bit t. A null object has no bits.
inline bool isA(const GameObj* o, int t)
{
    return t >= 0 && t < 32 && ((type_mask[_objrefId(o)] >> t) & 1u) != 0;
}

} // namespace gameobj

// Calls method of obj's kind: GAMEOBJ_CALL(o, addDamage, 1.0f). A missing
// method is a fatal assertion whose text names the variable and the method,
// e.g. "gameobj::_vtable[gameobj::_objrefId(o)].update".
#define GAMEOBJ_CALL(obj, method, ...)                                                     \
    ((gameobj::_vtable[gameobj::_objrefId(obj)].method)                                   \
         ? (void)0                                                                         \
         : fatal_error("%s(%d): failed ASSERT(%s)", __FILE__, __LINE__,                   \
                       "gameobj::_vtable[gameobj::_objrefId(" #obj ")]." #method),         \
     gameobj::_vtable[gameobj::_objrefId(obj)].method((obj)__VA_OPT__(, ) __VA_ARGS__))

namespace gameobj {

// ------------------------------------------------------------ the table

extern GameObj game_objs[MAX_GAME_OBJS];
extern GameObj* local_player; // the locally controlled player, or null

// Zeroes the table and creates the player at (0, 0, 0, 1), resting on the
// ground: call once the world exists.
void init();
// Zeroes the table; no player.
void clear();

// The first free slot in table order, for the caller to fill (the kind
// constructors below do). A full table is a fatal error.
GameObj* allocObject();
// Frees o's slot (null is ignored). The data stays as it was, so a method
// that frees its own object may read its fields until it returns.
void freeObject(GameObj* o);

// Updates every object whose kind is updated, in table order. Objects freed
// during the walk are skipped; objects created after the current slot are
// updated in the same walk.
void updateAll(float dt);
// Draws every drawable object but the local player as a solid cube.
void drawAll();
// Fills list with up to 4 objects, in table order, whose ball overlaps the
// ball (centre, radius), never excluded. Returns how many were found.
int32_t findBallCollisions(CollisionList* list, const GameObj* excluded, const float4& centre,
                           float radius);
// The player-type object nearest to point (x, y, z); ties keep the earlier
// slot. Null when there is none.
GameObj* findNearest(const float4& point);

// ------------------------------------------------------------ kind constructors

// Each sets the slot's kind and fills its record. Kinds that stand on the
// ground are placed on the highest ground under their footprint.
void makePlayer(GameObj* o, const float4& position);
// Shots fly from `from` toward `to` (no motion when they are equal).
void makeFireball(GameObj* o, GameObj* owner, const float4& from, const float4& to);
void makeBolt(GameObj* o, GameObj* owner, const float4& from, const float4& to);
void makeSpellPickup(GameObj* o, const float4& position, int32_t spell_id);
void makeTargetDummy(GameObj* o, const float4& position);
void makeTurret(GameObj* o, const float4& position);

// For looking at and trying the kinds: places three target dummies, a turret
// and a spell pick-up on the ground 24 to 60 units in front of (along +z
// from) origin, the player's position. The turret takes a spot from which
// its shots can reach the player where there is one; the others stand
// beside its line of fire.
void placeShowcase(const float4& origin);

// ------------------------------------------------------------ hooks

// The table's calls out to the layers above it. Every entry defaults to
// doing nothing, so the table runs unchanged in tools and tests; the program
// installs the debug drawing at start-up.
struct Hooks {
    // Bracket the cubes of one drawAll.
    void (*draw_begin)();
    void (*draw_end)();
    // An axis-aligned solid cube centred on centre, half size half_size,
    // in the colour 0xAARRGGBB.
    void (*solid_box)(const float4& centre, float half_size, uint32_t color);
    // A fireball burst at centre (an effect only; the object is freed anyway).
    void (*explosion)(const float4& centre, float radius);
    // A player received a spell (players keep no spells themselves).
    void (*spell_added)(GameObj* player, int32_t spell_id);
};

// Installs hooks; null entries get the do-nothing defaults.
void set_hooks(const Hooks& hooks);
const Hooks& hooks();

} // namespace gameobj
