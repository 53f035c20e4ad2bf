// The object kinds: ground contact, the player's control, shots, pick-ups,
// turrets and the showcase placed by "-objects".
#include <cmath>

#include "game/world/gameRnd.h"
#include "game/world/worldDriver.h"
#include "gameobj_test_util.h"

namespace {

constexpr float STEP = 0.05f;

float length3(const float4& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

float4 minus(const float4& a, const float4& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}

// ------------------------------------------------------------ ground

TEST_F(GameObjects, SlideMoveKeepsTheLengthAndBendsUpOverGround)
{
    enum Outcome { UNOBSTRUCTED, CLIMBED, STUCK };
    struct Case {
        const char* name;
        float (*ground)(float x, float z);
        float4 move;
        Outcome outcome;
    } cases[] = {
        {"flat", [](float, float) { return 0.0f; }, {3.0f, 0.0f, 4.0f, 0.0f}, UNOBSTRUCTED},
        {"ramp", [](float x, float) { return x > 0.0f ? 0.5f * x : 0.0f; },
         {2.0f, 0.0f, 0.0f, 0.0f}, CLIMBED},
        // A wall from x = 0 on, far higher than the move is long: every try
        // stays in it, so the tenth is kept.
        {"wall", [](float x, float) { return x >= 1.0f ? 1000.0f : 0.0f; },
         {4.0f, 0.0f, 0.0f, 0.0f}, STUCK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shape_ground(c.ground);
        init();
        // Standing on the ground at the origin (at the wall's foot, the
        // footprint already reaches into it).
        local_player->data.player.position = {0.0f, 0.5f, 0.0f, 1.0f};
        const float4 start = local_player->data.player.position;
        GAMEOBJ_CALL(local_player, slideMove, c.move);
        const float4 end = local_player->data.player.position;
        EXPECT_NEAR(length3(minus(end, start)), length3(c.move), 1e-5f);
        EXPECT_EQ(GAMEOBJ_CALL(local_player, touchingGround), c.outcome == STUCK);
        if (c.outcome == UNOBSTRUCTED) {
            EXPECT_EQ(end.x, start.x + c.move.x);
            EXPECT_EQ(end.y, start.y);
            EXPECT_EQ(end.z, start.z + c.move.z);
        } else {
            EXPECT_GT(end.y, start.y);
            EXPECT_LT(end.x - start.x, c.move.x);
        }
        if (c.outcome == STUCK) { // bent almost straight up
            EXPECT_LT(end.x - start.x, 0.1f);
        }
    }
}

TEST_F(GameObjects, SnapToGroundLiftsAndLowers)
{
    flat_ground(2.0f);
    GameObj* o = allocObject();
    makeSpellPickup(o, {5.0f, 10.0f, 5.0f, 1.0f}, 1); // pick-ups are not placed
    EXPECT_EQ(o->data.pickup.position.y, 10.0f);
    EXPECT_FLOAT_EQ(GAMEOBJ_CALL(o, groundPush), -7.0f);
    GAMEOBJ_CALL(o, snapToGround);
    EXPECT_EQ(o->data.pickup.position.y, 3.0f);
    o->data.pickup.position.y = -4.0f;
    EXPECT_TRUE(GAMEOBJ_CALL(o, touchingGround));
    GAMEOBJ_CALL(o, snapToGround);
    EXPECT_EQ(o->data.pickup.position.y, 3.0f);
}

// ------------------------------------------------------------ player control

TEST_F(GameObjects, UpdateControlMovesWritesBackAndThrowsOnAClick)
{
    init();
    CameraBasis camera = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}};
    float4 move = {1.0f, 0.0f, 0.0f, 0.0f};
    GAMEOBJ_CALL(gameobj::local_player, updateControl, move, STEP, 5.55f * STEP, camera, 0);
    const Player& p = local_player->data.player;
    EXPECT_EQ(p.position.x, 1.0f);
    EXPECT_EQ(move.x, 1.0f);
    EXPECT_EQ(move.y, 0.0f);
    EXPECT_FLOAT_EQ(p.velocity.x, 20.0f);
    EXPECT_EQ(count_kind(KIND_FIREBALL), 0);

    key_edges[VK_LBUTTON] = 1; // went down since the previous step
    move = {0.0f, 0.0f, 0.0f, 0.0f};
    GAMEOBJ_CALL(gameobj::local_player, updateControl, move, STEP, 0.0f, camera, 1);
    EXPECT_EQ(p.velocity.x, 0.0f);
    ASSERT_EQ(count_kind(KIND_FIREBALL), 1);
    const Fireball& f = game_objs[1].data.fireball;
    EXPECT_EQ(f.owner, local_player);
    EXPECT_EQ(f.position.x, p.position.x);
    EXPECT_EQ(f.position.y, p.position.y);
    EXPECT_EQ(f.velocity.x, 0.0f);
    EXPECT_EQ(f.velocity.z, 25.0f);
    EXPECT_EQ(f.time_left, 20.0f);
}

TEST_F(GameObjects, UpdateControlRefusesAStepOfZero)
{
    EXPECT_EXIT(
        {
            init();
            CameraBasis camera = {};
            float4 move = {};
            GAMEOBJ_CALL(gameobj::local_player, updateControl, move, 0.0f, 0.0f, camera, 0);
        },
        ::testing::ExitedWithCode(100), "failed ASSERT\\(\\(dt\\) > \\(0\\)\\)");
}

// ------------------------------------------------------------ shots

TEST_F(GameObjects, AShotFiredDownIsFreedOnTheGroundAndStillHitsWhatIsThere)
{
    struct Case {
        int32_t kind;
        float start_y; // two steps above y = 0.1 (fireballs 1.25, bolts 1.1 a step)
        float health_after;
        size_t explosions;
    } cases[] = {{KIND_FIREBALL, 2.6f, 9.0f, 1}, {KIND_BOLT, 2.3f, 10.0f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        clear();
        record_hooks();
        // A dummy lying in a hollow beside the impact: in reach only at the
        // position where the shot meets the ground.
        GameObj* dummy = allocObject();
        makeTargetDummy(dummy, {1.0f, 0.0f, 0.0f, 1.0f});
        dummy->data.dummy.position.y = -0.4f;
        GameObj* shot = allocObject();
        const float4 from = {0.0f, c.start_y, 0.0f, 1.0f}, to = {0.0f, 0.0f, 0.0f, 1.0f};
        if (c.kind == KIND_FIREBALL)
            makeFireball(shot, nullptr, from, to);
        else
            makeBolt(shot, nullptr, from, to);

        updateAll(STEP); // above the ground, out of reach
        ASSERT_EQ(shot->kind, c.kind);
        EXPECT_EQ(dummy->data.dummy.health, 10.0f);
        updateAll(STEP); // y = 0.1: its sphere reaches into the ground
        EXPECT_EQ(shot->kind, KIND_FREE);
        EXPECT_EQ(dummy->data.dummy.health, c.health_after);
        EXPECT_EQ(recorded.explosions.size(), c.explosions);
    }
}

TEST_F(GameObjects, AFireballNeverDamagesItsOwner)
{
    GameObj* owner = allocObject();
    makeTurret(owner, {0.0f, 0.0f, 0.0f, 1.0f});
    GameObj* shot = allocObject();
    makeFireball(shot, owner, {0.0f, 1.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 0.0f, 1.0f});
    updateAll(STEP); // at x = 1.25, touching the owner only
    EXPECT_EQ(shot->kind, KIND_FIREBALL);
    EXPECT_EQ(owner->data.turret.health, 10.0f);

    // Next step it overlaps the owner and a dummy: only the dummy is hit.
    GameObj* victim = allocObject();
    makeTargetDummy(victim, {3.0f, 0.0f, 0.0f, 1.0f});
    owner->data.turret.position.x = 2.5f;
    owner->data.turret.cooldown = 100.0f; // keep it from shooting
    updateAll(STEP);
    EXPECT_EQ(shot->kind, KIND_FREE);
    EXPECT_EQ(victim->data.dummy.health, 9.0f);
    EXPECT_EQ(owner->data.turret.health, 10.0f);
}

TEST_F(GameObjects, AShotThatTouchesNothingRunsOutOfTime)
{
    // Fireballs live 20 s, bolts 500/22 s; in single-precision steps of
    // 0.05 s the step that brings the time to zero or below is the 401st
    // and the 455th.
    struct Case {
        int32_t kind;
        int last_step;
    } cases[] = {{KIND_FIREBALL, 401}, {KIND_BOLT, 455}};
    flat_ground(-1000.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        clear();
        GameObj* shot = allocObject();
        if (c.kind == KIND_FIREBALL)
            makeFireball(shot, nullptr, {0, 0, 0, 1}, {1, 0, 0, 1});
        else
            makeBolt(shot, nullptr, {0, 0, 0, 1}, {1, 0, 0, 1});
        int steps = 0;
        while (shot->kind != KIND_FREE && steps < 1000) {
            updateAll(STEP);
            ++steps;
        }
        EXPECT_EQ(steps, c.last_step);
        EXPECT_TRUE(recorded.explosions.empty());
    }
}

// ------------------------------------------------------------ turret

TEST_F(GameObjects, ATurretShootsTheNearestPlayerAtOnceThenEveryReload)
{
    GameObj* turret = allocObject();
    makeTurret(turret, {0.0f, 0.0f, 0.0f, 1.0f});
    const Turret& t = turret->data.turret;
    for (int i = 0; i < 100; ++i)
        updateAll(STEP);
    EXPECT_EQ(count_kind(KIND_FIREBALL), 0);
    EXPECT_EQ(t.cooldown, 0.0f); // never reset without a target

    // Far enough that no shot arrives during the test.
    GameObj* player = allocObject();
    makePlayer(player, {0.0f, 0.0f, 300.0f, 1.0f});
    updateAll(STEP);
    ASSERT_EQ(count_kind(KIND_FIREBALL), 1);
    EXPECT_EQ(t.cooldown, t.reload_time);
    const Fireball& f = game_objs[2].data.fireball;
    EXPECT_EQ(f.owner, turret);
    EXPECT_NEAR(length3(f.velocity), 25.0f, 1e-4f);
    EXPECT_NEAR(f.velocity.z, 25.0f, 1e-3f);

    // 2 s of cooldown in steps of 0.05 s: 2 − 40 × 0.05 stays a trifle above
    // zero in single precision, so each next shot comes on the 41st step.
    for (int shot = 2; shot <= 4; ++shot) {
        for (int i = 1; i < 41; ++i)
            updateAll(STEP);
        EXPECT_EQ(count_kind(KIND_FIREBALL), shot - 1) << "early shot " << shot;
        updateAll(STEP);
        EXPECT_EQ(count_kind(KIND_FIREBALL), shot) << "shot " << shot;
    }
}

// ------------------------------------------------------------ spell pick-up

TEST_F(GameObjects, APickupTouchedByTwoPlayersGivesItsSpellOnce)
{
    GameObj* dummy = allocObject(); // not a player: never takes it
    makeTargetDummy(dummy, {0.0f, 0.0f, 0.5f, 1.0f});
    GameObj* a = allocObject();
    makePlayer(a, {0.5f, 0.0f, 0.0f, 1.0f});
    GameObj* b = allocObject();
    makePlayer(b, {-0.5f, 0.0f, 0.0f, 1.0f});
    GameObj* pickup = allocObject();
    makeSpellPickup(pickup, {0.0f, 1.0f, 0.0f, 1.0f}, 7);

    updateAll(STEP);
    ASSERT_EQ(recorded.spells.size(), 1u);
    EXPECT_EQ(recorded.spells[0].first, a);
    EXPECT_EQ(recorded.spells[0].second, 7);
    EXPECT_EQ(pickup->kind, KIND_FREE);
    EXPECT_TRUE(pickup->data.pickup.used);
    // Touching a used pick-up gives nothing.
    _vtable[KIND_SPELL_PICKUP].touchedBy(pickup, b);
    EXPECT_EQ(recorded.spells.size(), 1u);

    GameObj* fresh = allocObject();
    makeSpellPickup(fresh, {40.0f, 1.0f, 40.0f, 1.0f}, 3);
    GAMEOBJ_CALL(fresh, touchedBy, b);
    ASSERT_EQ(recorded.spells.size(), 2u);
    EXPECT_EQ(recorded.spells[1].first, b);
    EXPECT_EQ(fresh->kind, KIND_FREE);
}

// ------------------------------------------------------------ showcase

// On a hilly slope and on the world that "-seed 42" builds.
TEST_F(GameObjects, TheShowcaseStandsOnTheGroundAndItsShotsNeverFillTheTable)
{
    for (bool generated : {false, true}) {
        SCOPED_TRACE(generated ? "generated world" : "hills");
        if (generated) {
            game_rnd_seed = 42;
            ASSERT_TRUE(build_world());
        } else {
            shape_ground([](float x, float z) {
                return 2.0f * std::sin(0.3f * x) * std::cos(0.2f * z) + 0.05f * z;
            });
        }
        init();
        placeShowcase(local_player->data.player.position);
        EXPECT_EQ(count_kind(KIND_TARGET_DUMMY), 3);
        EXPECT_EQ(count_kind(KIND_TURRET), 1);
        EXPECT_EQ(count_kind(KIND_SPELL_PICKUP), 1);
        for (const GameObj& o : game_objs) {
            if (o.kind == KIND_FREE)
                continue;
            const GameObj* g = &o;
            EXPECT_NEAR(GAMEOBJ_CALL(g, groundPush), 0.0f, 1e-4f) << "kind " << o.kind;
            EXPECT_GT(GAMEOBJ_CALL(g, getPos).z, g == local_player ? -1.0f : 20.0f);
        }
        // 60 s: a shot every 41 steps, each ending on the player (or on the
        // ground, a target or when its time is up), so that at most 20 s of
        // shots fly at once.
        const Turret& turret = game_objs[4].data.turret;
        ASSERT_EQ(game_objs[4].kind, KIND_TURRET);
        int most = 0, fired = 0;
        float last_cooldown = 0.0f;
        for (int i = 0; i < 1200; ++i) {
            updateAll(STEP);
            fired += turret.cooldown > last_cooldown;
            last_cooldown = turret.cooldown;
            most = std::max(most, count_kind(KIND_FIREBALL));
        }
        EXPECT_EQ(fired, 30);
        EXPECT_GE(most, 1);
        EXPECT_LE(most, 10);
        // The turret stands where its shots reach the player: all have hit
        // but perhaps the last, still in flight.
        const float hits = 100.0f - local_player->data.player.health;
        EXPECT_GE(hits, float(fired - 1));
        EXPECT_LE(hits, float(fired));
    }
}

} // namespace
