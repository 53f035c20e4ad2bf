// The six object kinds: their constructors, their methods and the method
// table that dispatch reads. Methods common to every kind (position, ground
// contact, collisions) are templates over the kind's record; a kind's own
// methods follow in one section each.
//
// Contents: vector helpers, record access, common methods, health, player,
// fireball and bolt, spell pick-up, turret, the method table, the showcase.
#include <cmath>
#include <initializer_list>

#include "framework/input.h"
#include "game/gameobj/gameobj.h"
#include "game/world/world.h"

namespace gameobj {

namespace {

// ------------------------------------------------------------ vector helpers
// Lengths are over x, y and z; w is carried along.

float4 add(const float4& a, const float4& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}

float4 sub(const float4& a, const float4& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}

float4 scale(const float4& a, float s)
{
    return {a.x * s, a.y * s, a.z * s, a.w * s};
}

float4 divide(const float4& a, float s)
{
    return {a.x / s, a.y / s, a.z / s, a.w / s};
}

float length3(const float4& a)
{
    return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}

// a scaled to length 1; a zero vector stays zero.
float4 normalise(const float4& a)
{
    const float len = length3(a);
    return len > 0.0f ? divide(a, len) : float4{0.0f, 0.0f, 0.0f, 0.0f};
}

// ------------------------------------------------------------ record access

template <class K> K& rec(GameObj* o);
template <> Player& rec<Player>(GameObj* o) { return o->data.player; }
template <> Fireball& rec<Fireball>(GameObj* o) { return o->data.fireball; }
template <> SpellPickup& rec<SpellPickup>(GameObj* o) { return o->data.pickup; }
template <> TargetDummy& rec<TargetDummy>(GameObj* o) { return o->data.dummy; }
template <> Turret& rec<Turret>(GameObj* o) { return o->data.turret; }

template <class K> const K& rec(const GameObj* o)
{
    return rec<K>(const_cast<GameObj*>(o));
}

// ------------------------------------------------------------ common methods

template <class K> void destroy(GameObj* o)
{
    freeObject(o);
}

template <class K> float4 getPos(const GameObj* o)
{
    return rec<K>(o).position;
}

template <class K> uint32_t getColor(const GameObj* o)
{
    return rec<K>(o).color;
}

template <class K> float getRadius(const GameObj* o)
{
    return rec<K>(o).radius;
}

template <class K> bool testBallColl(const GameObj* o, const float4& centre, float radius)
{
    const K& k = rec<K>(o);
    const float dx = k.position.x - centre.x;
    const float dy = k.position.y - centre.y;
    const float dz = k.position.z - centre.z;
    const float reach = k.radius + radius;
    return dx * dx + dy * dy + dz * dz <= reach * reach;
}

// How far the highest ground under the object's footprint (a square of half
// size radius) reaches above the bottom of its sphere; negative when the
// object floats.
template <class K> float groundPush(const GameObj* o)
{
    const K& k = rec<K>(o);
    float4 bottom = k.position;
    bottom.y -= k.radius;
    return terrain_clearance(bottom, k.radius).x;
}

template <class K> bool touchingGround(const GameObj* o)
{
    return groundPush<K>(o) > 0.0f;
}

// Rests the bottom of the sphere on the highest ground under it, lifting or
// lowering the object.
template <class K> void snapToGround(GameObj* o)
{
    const float push = groundPush<K>(o);
    rec<K>(o).position.y += push;
}

// Moves by `move`; where the ground is in the way the step is bent upward by
// the amount it cuts into the ground, keeping its length, up to 10 tries.
// Every try starts from the original position; the last one tried is kept
// even when it still touches the ground.
template <class K> void slideMove(GameObj* o, const float4& move)
{
    K& k = rec<K>(o);
    const float4 start = k.position;
    const float len = length3(move);
    float4 step = move;
    for (int attempt = 0; attempt < 10; ++attempt) {
        k.position = add(start, step);
        const float push = groundPush<K>(o);
        if (push <= 0.0f)
            break;
        step = scale(normalise(add(step, {0.0f, push, 0.0f, 0.0f})), len);
    }
}

template <class K> int32_t findCollisions(GameObj* o, CollisionList* list)
{
    const K& k = rec<K>(o);
    return findBallCollisions(list, o, k.position, k.radius);
}

// ------------------------------------------------------------ health
// Player, target dummy and turret. Health only reports; nothing removes an
// object because of it.

template <class K> float healthFraction(const GameObj* o)
{
    const K& k = rec<K>(o);
    return k.health / k.max_health;
}

template <class K> void addDamage(GameObj* o, float amount)
{
    rec<K>(o).health -= amount;
}

template <class K> bool isDead(const GameObj* o)
{
    return rec<K>(o).health <= 0.0f;
}

template <class K> bool isAlive(const GameObj* o)
{
    return !isDead<K>(o);
}

// ------------------------------------------------------------ player

constexpr float PLAYER_HEALTH = 100.0f;
constexpr float FIREBALL_SPEED = 25.0f;
constexpr float BOLT_SPEED = 22.0f;
constexpr float SHOT_RANGE = 500.0f;

void player_update(GameObj*, float) {}

void player_add_spell(GameObj* o, int32_t spell_id)
{
    hooks().spell_added(o, spell_id);
}

void fire_shot(GameObj* o, int32_t kind, GameObj* owner, const float4& from,
               const float4& direction);

// Moves the player by the requested displacement (already scaled by the
// caller's speed and dash), writes back the displacement made, and throws a
// fireball along the camera's forward axis when the left button went down
// since the previous step.
void player_update_control(GameObj* o, float4& move, float dt, float, const CameraBasis& camera,
                           int32_t)
{
    ASSERT((dt) > (0));
    Player& p = rec<Player>(o);
    const float4 old = p.position;
    slideMove<Player>(o, move);
    move = sub(p.position, old);
    p.velocity = divide(sub(p.position, old), dt);
    if (key_pressed(VK_LBUTTON))
        fire_shot(allocObject(), KIND_FIREBALL, o, p.position, camera.forward);
}

// ------------------------------------------------------------ fireball and bolt

// Fills a shot record flying from `from` along direction at its kind's speed;
// its lifetime covers a range of 500 units.
void fire_shot(GameObj* o, int32_t kind, GameObj* owner, const float4& from,
               const float4& direction)
{
    const bool fireball = kind == KIND_FIREBALL;
    const float speed = fireball ? FIREBALL_SPEED : BOLT_SPEED;
    Fireball& f = o->data.fireball;
    f.position = from;
    f.velocity = scale(normalise(direction), speed);
    f.color = fireball ? 0xFFFFB432u : 0xFFFF00FFu;
    f.radius = 0.25f;
    f.owner = owner;
    f.time_left = SHOT_RANGE / speed;
    o->kind = kind;
}

void fireball_explode(GameObj* o)
{
    const Fireball& f = rec<Fireball>(o);
    hooks().explosion(f.position, f.radius);
    freeObject(o);
}

void bolt_explode(GameObj* o)
{
    freeObject(o);
}

// A fireball damages what it hits, if that can be damaged, and is spent.
void fireball_hit(GameObj* self, GameObj* o)
{
    if (isA(o, TYPE_DAMAGEABLE))
        GAMEOBJ_CALL(o, addDamage, 1.0f);
    freeObject(self);
}

void bolt_hit(GameObj*, GameObj*) {}

// Flies one step: expires, moves, bursts on the ground, then hits whatever
// it overlaps but its owner. The hits still happen in the step in which it
// reached the ground, so a shot into the ground next to a target damages it.
// Its own functions are called directly, not through its (possibly already
// freed) slot's kind.
template <void (*EXPLODE)(GameObj*), void (*HIT)(GameObj*, GameObj*)>
void shot_update(GameObj* o, float dt)
{
    Fireball& f = rec<Fireball>(o);
    f.time_left -= dt;
    if (f.time_left <= 0.0f) {
        freeObject(o);
        return;
    }
    f.position = add(f.position, scale(f.velocity, dt));
    if (groundPush<Fireball>(o) > 0.0f)
        EXPLODE(o);
    CollisionList list;
    findCollisions<Fireball>(o, &list);
    while (!list.empty()) {
        GameObj* target = list.take();
        if (target != f.owner)
            HIT(o, target);
    }
}

// ------------------------------------------------------------ spell pick-up

bool pickup_is_player(const GameObj* candidate)
{
    return isA(candidate, TYPE_PLAYER);
}

void pickup_give_spell(GameObj* o, GameObj* a)
{
    SpellPickup& s = rec<SpellPickup>(o);
    s.used = true;
    GAMEOBJ_CALL(a, addSpell, s.spell_id);
    freeObject(o);
}

void pickup_touched_by(GameObj* o, GameObj* toucher)
{
    if (!rec<SpellPickup>(o).used)
        pickup_give_spell(o, toucher);
}

// Gives the spell to the first player overlapping the pick-up; `used` keeps
// a second player in the same step from receiving it too.
void pickup_check(GameObj* o)
{
    CollisionList list;
    findCollisions<SpellPickup>(o, &list);
    while (!list.empty()) {
        GameObj* other = list.take();
        if (pickup_is_player(other) && !rec<SpellPickup>(o).used)
            pickup_give_spell(o, other);
    }
}

void pickup_update(GameObj* o, float)
{
    if (!rec<SpellPickup>(o).used)
        pickup_check(o);
}

// ------------------------------------------------------------ turret

GameObj* turret_nearest_target(GameObj* o)
{
    return findNearest(rec<Turret>(o).position);
}

// Fires a fireball at the nearest player and starts the reload; with no
// player nothing happens and the turret tries again next step.
void turret_shoot(GameObj* o)
{
    GameObj* t = turret_nearest_target(o);
    if (!t)
        return;
    const float4 target = GAMEOBJ_CALL(t, getPos);
    Turret& k = rec<Turret>(o);
    makeFireball(allocObject(), o, k.position, target);
    k.cooldown = k.reload_time;
}

void turret_update(GameObj* o, float dt)
{
    Turret& k = rec<Turret>(o);
    if (k.cooldown > 0.0f)
        k.cooldown -= dt;
    if (k.cooldown <= 0.0f)
        turret_shoot(o);
}

// ------------------------------------------------------------ method table

// The entries every kind has: destroy, position, colour, radius, ball test,
// ground operations and own collisions. The rest are filled per kind.
template <class K> constexpr VTable common_methods()
{
    VTable t{};
    t.destroy = destroy<K>;
    t.destroy2 = destroy<K>;
    t.getPos = getPos<K>;
    t.touchingGround = touchingGround<K>;
    t.slideMove = slideMove<K>;
    t.snapToGround = snapToGround<K>;
    t.getColor = getColor<K>;
    t.getRadius = getRadius<K>;
    t.testBallColl = testBallColl<K>;
    t.groundPush = groundPush<K>;
    t.findCollisions = findCollisions<K>;
    return t;
}

template <class K> constexpr VTable with_health(VTable t)
{
    t.healthFraction = healthFraction<K>;
    t.addDamage = addDamage<K>;
    t.isDead = isDead<K>;
    t.isAlive = isAlive<K>;
    return t;
}

constexpr VTable player_methods()
{
    VTable t = with_health<Player>(common_methods<Player>());
    t.update = player_update;
    t.updateControl = player_update_control;
    t.addSpell = player_add_spell;
    return t;
}

// Fireballs and bolts differ only in what hitting and exploding do.
template <void (*EXPLODE)(GameObj*), void (*HIT)(GameObj*, GameObj*)>
constexpr VTable shot_methods()
{
    VTable t = common_methods<Fireball>();
    t.update = shot_update<EXPLODE, HIT>;
    t.hit = HIT;
    t.explode = EXPLODE;
    return t;
}

constexpr VTable pickup_methods()
{
    VTable t = common_methods<SpellPickup>();
    t.update = pickup_update;
    t.touchedBy = pickup_touched_by;
    t.pickupCheck = pickup_check;
    t.isPlayer = pickup_is_player;
    t.giveSpell = pickup_give_spell;
    return t;
}

constexpr VTable turret_methods()
{
    VTable t = with_health<Turret>(common_methods<Turret>());
    t.update = turret_update;
    t.nearestTarget = turret_nearest_target;
    t.shoot = turret_shoot;
    return t;
}

} // namespace

// Filled at compile time, so it is complete before any code runs.
constinit const VTable _vtable[KIND_COUNT] = {
    VTable{},
    player_methods(),
    shot_methods<fireball_explode, fireball_hit>(),
    shot_methods<bolt_explode, bolt_hit>(),
    pickup_methods(),
    with_health<TargetDummy>(common_methods<TargetDummy>()),
    turret_methods(),
};

// ------------------------------------------------------------ constructors

void makePlayer(GameObj* o, const float4& position)
{
    Player& p = o->data.player;
    p.position = position;
    // A new player starts alive with full health.
    p.health = p.max_health = PLAYER_HEALTH;
    p.velocity = {0.0f, 0.0f, 0.0f, 0.0f};
    p.color = 0xFFFFFFFFu;
    p.radius = 0.5f;
    o->kind = KIND_PLAYER;
    snapToGround<Player>(o);
}

void makeFireball(GameObj* o, GameObj* owner, const float4& from, const float4& to)
{
    fire_shot(o, KIND_FIREBALL, owner, from, sub(to, from));
}

void makeBolt(GameObj* o, GameObj* owner, const float4& from, const float4& to)
{
    fire_shot(o, KIND_BOLT, owner, from, sub(to, from));
}

void makeSpellPickup(GameObj* o, const float4& position, int32_t spell_id)
{
    SpellPickup& s = o->data.pickup;
    s.position = position;
    s.used = false;
    s.color = 0xFFFF0000u;
    s.radius = 1.0f;
    s.spell_id = spell_id;
    o->kind = KIND_SPELL_PICKUP;
}

// The kinds that stand on the ground with health: the fields they share, then
// the footing. Dummies and turrets start with defined health; nothing
// depends on it.
constexpr float TARGET_HEALTH = 10.0f;

template <class K>
static K& make_standing(GameObj* o, int32_t kind, const float4& position, uint32_t color)
{
    K& k = rec<K>(o);
    k.position = position;
    k.health = k.max_health = TARGET_HEALTH;
    k.color = color;
    k.radius = 1.0f;
    o->kind = kind;
    return k;
}

void makeTargetDummy(GameObj* o, const float4& position)
{
    make_standing<TargetDummy>(o, KIND_TARGET_DUMMY, position, 0xFFFF00FFu);
    snapToGround<TargetDummy>(o);
}

void makeTurret(GameObj* o, const float4& position)
{
    Turret& t = make_standing<Turret>(o, KIND_TURRET, position, 0xFF320000u);
    t.cooldown = 0.0f;
    t.reload_time = 2.0f;
    snapToGround<Turret>(o);
}

// ------------------------------------------------------------ showcase

namespace {

// Whether a fireball flying from `from` toward a player at `to` stays above
// the ground until it reaches the player (sampled every half unit).
bool clear_line_of_fire(const float4& from, const float4& to)
{
    const float shot_radius = 0.25f, player_radius = 0.5f;
    const float4 d = sub(to, from);
    const float reach = length3(d) - (shot_radius + player_radius);
    const int samples = int(reach / 0.5f);
    for (int i = 1; i <= samples; ++i) {
        float4 p = add(from, scale(normalise(d), 0.5f * float(i)));
        p.y -= shot_radius;
        if (terrain_clearance(p, shot_radius).x > 0.0f)
            return false;
    }
    return true;
}

} // namespace

void placeShowcase(const float4& origin)
{
    auto at = [&](float dx, float dz) {
        return float4{origin.x + dx, origin.y, origin.z + dz, 1.0f};
    };
    // The turret goes to the nearest of a few spots 24 to 60 units ahead
    // (far enough to be in view of a camera high above the origin) from
    // which its shots can fly all the way to a player at origin, so that they
    // are seen in flight; without such a spot, 40 units straight ahead.
    float turret_dx = 0.0f, turret_dz = 40.0f;
    bool found = false;
    for (float dz = 24.0f; dz <= 60.0f && !found; dz += 4.0f) {
        for (float dx : {0.0f, -8.0f, 8.0f}) {
            float4 p = at(dx, dz);
            p.y = 0.0f;
            p.y = terrain_clearance(p, 1.0f).x + 1.0f; // resting on the ground
            if (clear_line_of_fire(p, origin)) {
                turret_dx = dx;
                turret_dz = dz;
                found = true;
                break;
            }
        }
    }
    // The others stand beside the line of fire, out of the shots' way.
    auto beside_line = [&](float side, float dz) {
        return at(turret_dx * dz / turret_dz + side, dz);
    };
    makeTargetDummy(allocObject(), beside_line(-6.0f, 28.0f));
    makeTargetDummy(allocObject(), beside_line(6.0f, 32.0f));
    makeTargetDummy(allocObject(), beside_line(-6.0f, 36.0f));
    makeTurret(allocObject(), at(turret_dx, turret_dz));
    // A pick-up has no ground placement of its own: rest it on the ground.
    GameObj* pickup = allocObject();
    makeSpellPickup(pickup, beside_line(4.0f, 24.0f), 1);
    snapToGround<SpellPickup>(pickup);
}

} // namespace gameobj
