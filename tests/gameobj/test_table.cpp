// The object table: start-up, allocation, the whole-table passes and the
// dispatch rules.
#include "gameobj_test_util.h"

namespace {

TEST_F(GameObjects, InitPutsThePlayerInSlotZeroOnTheHighestGroundUnderIt)
{
    // A slope rising toward +x and +z: the highest point under the player's
    // 1 × 1 footprint is its far corner (0.5, 0.5), at 0.25 + 0.125.
    shape_ground([](float x, float z) { return 0.5f * x + 0.25f * z; });
    init();
    ASSERT_EQ(local_player, &game_objs[0]);
    EXPECT_EQ(game_objs[0].kind, KIND_PLAYER);
    const Player& p = game_objs[0].data.player;
    EXPECT_EQ(p.position.x, 0.0f);
    EXPECT_EQ(p.position.z, 0.0f);
    EXPECT_EQ(p.position.w, 1.0f);
    // The player's y is the highest ground under it plus its 0.5 radius, so groundPush is 0 and it
    // is not counted as touching the ground.
    EXPECT_FLOAT_EQ(p.position.y, 0.375f + 0.5f);
    EXPECT_FLOAT_EQ(GAMEOBJ_CALL(local_player, groundPush), 0.0f);
    EXPECT_FALSE(GAMEOBJ_CALL(local_player, touchingGround));
    EXPECT_EQ(p.color, 0xFFFFFFFFu);
    EXPECT_EQ(p.radius, 0.5f);
    EXPECT_TRUE(GAMEOBJ_CALL(local_player, isAlive));
    EXPECT_EQ(GAMEOBJ_CALL(local_player, healthFraction), 1.0f);
    for (int i = 1; i < MAX_GAME_OBJS; ++i)
        ASSERT_EQ(game_objs[i].kind, KIND_FREE) << "slot " << i;

    // clear frees every slot and resets local_player to null.
    clear();
    EXPECT_EQ(local_player, nullptr);
    EXPECT_EQ(count_kind(KIND_FREE), MAX_GAME_OBJS);
}

TEST_F(GameObjects, TheTwoThousandFirstAllocationIsFatal)
{
    // The player holds slot 0 and dummies fill every other slot, so the last allocObject finds
    // none. The process exits with code 100, and the pattern needs "table full" before the
    // message, which pins the exit on that call.
    EXPECT_EXIT(
        {
            init();
            for (int i = 1; i < MAX_GAME_OBJS; ++i)
                makeTargetDummy(allocObject(), {float(i % 50), 0.0f, float(i / 50), 1.0f});
            fprintf(stderr, "table full\n");
            allocObject();
        },
        ::testing::ExitedWithCode(100),
        "table full\n(.|\n)*Reached maximum number of game objects!");
}

TEST_F(GameObjects, AFreedSlotIsHandedOutFirst)
{
    init();
    GameObj* made[5];
    for (GameObj*& o : made)
        makeTargetDummy(o = allocObject(), {0.0f, 0.0f, 0.0f, 1.0f});
    // Slot 0 is the player, so the five dummies take slots 1 to 5.
    EXPECT_EQ(slot_of(made[4]), 5);
    freeObject(made[3]);
    freeObject(made[1]);
    freeObject(nullptr); // ignored
    // Freed slots come back lowest first, whatever the order of freeing: slot 2 (made[1]) before
    // slot 4 (made[3]).
    EXPECT_EQ(allocObject(), made[1]);
    makeTargetDummy(made[1], {0.0f, 0.0f, 0.0f, 1.0f});
    EXPECT_EQ(allocObject(), made[3]);
    // A freed record keeps its data for the method that freed it.
    EXPECT_EQ(made[3]->data.dummy.radius, 1.0f);
}

TEST_F(GameObjects, FreeingAPointerOutsideTheTableIsFatal)
{
    // A static record lies outside game_objs, so freeing it fails the range assert.
    static GameObj outside;
    EXPECT_EXIT(freeObject(&outside), ::testing::ExitedWithCode(100),
                "failed ASSERT\\(o>=game_objs && o<game_objs\\+MAX_GAME_OBJS\\)");
}

TEST_F(GameObjects, BallQueryReturnsTheFirstFourInTableOrderWithoutTheExcludedOne)
{
    // Six dummies on one spot: slot 2 is the one asking.
    GameObj* d[6];
    for (GameObj*& o : d)
        makeTargetDummy(o = allocObject(), {10.0f, 0.0f, 10.0f, 1.0f});
    // One far away, between them in the table, never found.
    makeTargetDummy(allocObject(), {50.0f, 0.0f, 50.0f, 1.0f});
    freeObject(d[4]);
    // The freed slot is reused by a far dummy, so d[4] keeps its place in table order but no
    // longer matches.
    makeTargetDummy(d[4] = allocObject(), {50.0f, 0.0f, 50.0f, 1.0f}); // reused slot, far away

    CollisionList list;
    list.entries[0] = list.entries[1] = &game_objs[1999]; // stale content is cleared
    // Without init, d[0] to d[5] occupy slots 0 to 5. Excluding d[2] and the moved d[4] leaves
    // four near dummies, taken in table order.
    EXPECT_EQ(findBallCollisions(&list, d[2], {10.0f, 1.0f, 10.0f, 1.0f}, 0.5f), 4);
    GameObj* expected[] = {d[0], d[1], d[3], d[5]};
    for (GameObj* e : expected) {
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list.take(), e);
    }
    EXPECT_TRUE(list.empty());

    // Touching counts, w is ignored; farther than the two radii does not.
    EXPECT_EQ(findBallCollisions(&list, nullptr, {10.0f, 3.5f, 10.0f, 99.0f}, 1.5f), 4);
    EXPECT_EQ(findBallCollisions(&list, nullptr, {10.0f, 3.5f, 10.0f, 1.0f}, 1.49f), 0);
    EXPECT_TRUE(list.empty());
    // A query that finds nothing still clears the list's earlier entries.
    EXPECT_EQ(list.entries[0], nullptr);
}

TEST_F(GameObjects, BallQueryMisuseIsFatal)
{
    // A null list fails its assert, and so does take on an empty list.
    EXPECT_EXIT(findBallCollisions(nullptr, nullptr, {0, 0, 0, 1}, 1.0f),
                ::testing::ExitedWithCode(100), "failed ASSERT\\(list\\)");
    EXPECT_EXIT(
        {
            CollisionList list;
            findBallCollisions(&list, nullptr, {0, 0, 0, 1}, 1.0f);
            list.take();
        },
        ::testing::ExitedWithCode(100), "failed ASSERT\\(!empty\\(\\)\\)");
}

TEST_F(GameObjects, NearestPlayerTiesGoToTheLowerSlotAndNoneGivesNull)
{
    // An empty table gives null, and a dummy is not a player.
    EXPECT_EQ(findNearest({0, 0, 0, 1}), nullptr);
    makeTargetDummy(allocObject(), {1.0f, 0.0f, 0.0f, 1.0f}); // not a player
    EXPECT_EQ(findNearest({0, 0, 0, 1}), nullptr);
    GameObj* far = allocObject();
    makePlayer(far, {-30.0f, 0.0f, 0.0f, 1.0f});
    GameObj* a = allocObject();
    makePlayer(a, {5.0f, 0.0f, 0.0f, 1.0f});
    GameObj* b = allocObject();
    makePlayer(b, {-5.0f, 0.0f, 0.0f, 1.0f});
    const float4 between = {0.0f, 0.5f, 0.0f, 1.0f};
    // a and b are both 5 away; a sits in the lower slot, so it wins. After a is freed, b is
    // nearest. From x = -20, far is 10 away and b is 15.
    EXPECT_EQ(findNearest(between), a);
    freeObject(a);
    EXPECT_EQ(findNearest(between), b);
    EXPECT_EQ(findNearest({-20.0f, 0.5f, 0.0f, 1.0f}), far);
}

TEST_F(GameObjects, DrawAllDrawsEveryObjectButThePlayerAndTheFreed)
{
    init();
    GameObj* dummy = allocObject();
    makeTargetDummy(dummy, {4.0f, 0.0f, 0.0f, 1.0f});
    GameObj* turret = allocObject();
    makeTurret(turret, {-4.0f, 0.0f, 0.0f, 1.0f});
    GameObj* pickup = allocObject();
    makeSpellPickup(pickup, {0.0f, 1.0f, 8.0f, 1.0f}, 7);
    // A bolt whose time runs out in the coming step.
    GameObj* bolt = allocObject();
    makeBolt(bolt, nullptr, {0.0f, 5.0f, -8.0f, 1.0f}, {0.0f, 5.0f, 0.0f, 1.0f});
    // Bolts keep their timer in data.fireball; 0.01 runs out within the 0.05 step.
    bolt->data.fireball.time_left = 0.01f;

    // The turret's cooldown starts at 0, so it fires at the player during this first step.
    updateAll(0.05f); // the turret shoots the player: one fireball more
    ASSERT_EQ(bolt->kind, KIND_FREE);
    ASSERT_EQ(count_kind(KIND_FIREBALL), 1);
    drawAll();
    EXPECT_EQ(recorded.begins, 1);
    EXPECT_EQ(recorded.ends, 1);
    // Neither the player nor the freed bolt is drawn. Four boxes are: the dummy, turret, pick-up
    // and new fireball, in that order. The dummy's box sits 1 above its position, with half size
    // equal to its radius of 1.
    ASSERT_EQ(recorded.boxes.size(), 4u);
    const Recorded::Box& d = recorded.boxes[0];
    EXPECT_EQ(d.centre.x, 4.0f);
    EXPECT_EQ(d.centre.y, 1.0f);
    EXPECT_EQ(d.half_size, 1.0f);
    EXPECT_EQ(d.color, 0xFFFF00FFu);
    EXPECT_EQ(recorded.boxes[1].color, 0xFF320000u);
    EXPECT_EQ(recorded.boxes[2].color, 0xFFFF0000u);
    EXPECT_EQ(recorded.boxes[3].color, 0xFFFFB432u); // the turret's shot
    EXPECT_EQ(recorded.boxes[3].half_size, 0.25f);

    // Without hooks drawing goes nowhere.
    set_hooks(Hooks{});
    // With empty hooks drawAll calls nothing, so the recorder stays at four boxes.
    drawAll();
    EXPECT_EQ(recorded.boxes.size(), 4u);
}

// Type bits promise methods; the table holds them.
TEST_F(GameObjects, EveryPromisedMethodIsThere)
{
    for (int k = 1; k < KIND_COUNT; ++k) {
        const VTable& t = _vtable[k];
        SCOPED_TRACE(k);
        // Every kind sets its own bit in its mask and has every core method. Optional methods are
        // present exactly when the matching type bit is set.
        EXPECT_TRUE((type_mask[k] >> k) & 1);
        EXPECT_TRUE(t.destroy && t.destroy2 && t.getPos && t.getColor && t.getRadius &&
                    t.testBallColl && t.groundPush && t.touchingGround && t.slideMove &&
                    t.snapToGround && t.findCollisions);
        EXPECT_EQ(t.addDamage != nullptr, ((type_mask[k] >> TYPE_DAMAGEABLE) & 1) != 0);
        EXPECT_EQ(t.update != nullptr, ((type_mask[k] >> TYPE_UPDATED) & 1) != 0);
        EXPECT_EQ(t.addSpell != nullptr, ((type_mask[k] >> TYPE_PLAYER) & 1) != 0);
        EXPECT_EQ(t.updateControl != nullptr, k == KIND_PLAYER);
    }
    const VTable& none = _vtable[0];
    // Kind 0, the free slot, has no methods and an empty mask.
    EXPECT_FALSE(none.destroy || none.getPos || none.update || none.shoot);
    EXPECT_EQ(type_mask[0], 0u);
    EXPECT_FALSE(isA(nullptr, TYPE_DRAWN));
    GameObj bad{};
    bad.kind = 99; // never indexes past the table
    // An out-of-range kind maps to id 0, so isA is false for it.
    EXPECT_EQ(_objrefId(&bad), 0);
    EXPECT_FALSE(isA(&bad, TYPE_UPDATED));
}

TEST_F(GameObjects, CallingAMissingMethodIsFatalAndNamesIt)
{
    // A fireball has no addDamage, and the assert text names the missing entry. A null object maps
    // to kind 0, whose getPos is empty.
    EXPECT_EXIT(
        {
            GameObj* o = allocObject();
            makeFireball(o, nullptr, {0, 0, 0, 1}, {1, 0, 0, 1});
            GAMEOBJ_CALL(o, addDamage, 1.0f);
        },
        ::testing::ExitedWithCode(100),
        "failed ASSERT\\(gameobj::_vtable\\[gameobj::_objrefId\\(o\\)\\]\\.addDamage\\)");
    EXPECT_EXIT(
        {
            GameObj* t = nullptr;
            GAMEOBJ_CALL(t, getPos);
        },
        ::testing::ExitedWithCode(100),
        "failed ASSERT\\(gameobj::_vtable\\[gameobj::_objrefId\\(t\\)\\]\\.getPos\\)");
}

} // namespace
