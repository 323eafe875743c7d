/*
 * Checks the movement core: tuning storage, small maths helpers, jumping, hooking, pushing,
 * rounding and the net form. The physics tests mostly place pibs in a SIM, which ties a tile map,
 * a world and its cores together, and set their input. They then call pib_tick alone to see what
 * one step decides, or SIM::tick to tick, move and quantise everybody. The last test replays a
 * scripted run of two pibs and compares it line by line with a stored trajectory.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/collision.h"
#include "game/gamecore.h"
#include "support/tile_map.h"

namespace {

// 40 × 12 tiles: a floor on row 10 (y 320), walls on both sides, a wall column at tile 20 and a
// no-hook column at tile 30, both reaching down to the floor.
const std::vector<std::string> arena = {
    "########################################", "#......................................#",
    "#......................................#", "#......................................#",
    "#.............................n........#", "#...................#.........n........#",
    "#...................#.........n........#", "#...................#.........n........#",
    "#...................#.........n........#", "#...................#.........n........#",
    "########################################", "########################################",
};
const float floor_y = 305.0f;   // where a pib rests on row 10

// world.cores holds pointers into this object's own cores array, and the map is installed by
// address, so a SIM has to stay where it was built: a copy's world would still point at the first
// one's cores.
struct SIM {
    TEST_TILE_MAP map;
    PIB_WORLD world;
    PIB_CORE cores[MAX_CLIENTS];

    explicit SIM(const std::vector<std::string> &rows = arena) { test_tile_map_install(&map, rows); }
    PIB_CORE *add(int cid, VEC2 pos) {
        cores[cid] = PIB_CORE();
        cores[cid].world = &world;
        cores[cid].pos = pos;
        cores[cid].hook_point = pos;
        world.cores[cid] = &cores[cid];
        return &cores[cid];
    }
    // The caller's order: every core ticks, then every core moves and is quantised.
    void tick() {
        // Ticking everybody before anybody moves means that pushes and hook pulls are worked out
        // from the positions of one moment; moving inside the same loop would give later slots a
        // different view from earlier ones.
        for (PIB_CORE *core : world.cores)
            if (core)
                pib_tick(core, true);
        for (PIB_CORE *core : world.cores)
            if (core) {
                pib_move(core);
                // Rounding to the net form after the move keeps the simulated state equal to what
                // can be rebuilt from a snapshot.
                pib_quantize(core);
            }
    }
};

OBJ_PLAYER_INPUT aim(int x, int y) {
    OBJ_PLAYER_INPUT input = {};
    input.aim_x = x;
    input.aim_y = y;
    return input;
}

TEST(Tuning, DefaultsAreTheStoredForms) {
    // The values as a player knows them; stored in float they must give the integer table that
    // servers send, or a standard server would look modified.
    const float values[] = {10.0f,   100.0f / 50.0f, 0.5f,  13.2f,   12.0f, 250.0f / 50.0f, 1.5f,
                            0.95f,   380.0f,         80.0f, 3.0f,    15.0f, 0.5f,           550.0f,
                            2000.0f, 1.4f,           1.25f, 2200.0f, 2.0f,  1.25f,          2750.0f,
                            0.8f,    0.2f,           7.0f,  1000.0f, 2.0f,  800.0f,         150.0f,
                            1.0f,    0.0f,           5.0f,  1.0f,    1.0f};
    const int stored[] = {1000, 200, 50,     1320,   1200,  500,   150,    95,  38000, 8000,   300,
                          1500, 50,  55000,  200000, 140,   125,   220000, 200, 125,   275000, 80,
                          20,   700, 100000, 200,    80000, 15000, 100,    0,   500,   100,    100};
    ASSERT_EQ(tune_count(), 33);
    TUNE_SET defaults;
    TUNE_SET built;
    // Two ways must lead to the same integers: the built-in defaults and tune_store, which keeps
    // hundredths, so 13.2 becomes 1320 and 0.95 becomes 95.
    for (int i = 0; i < 33; i++) {
        EXPECT_EQ(defaults.values[i], stored[i]) << tune_name(i);
        ASSERT_TRUE(tune_store(&built, i, values[i]));
    }
    EXPECT_TRUE(built == defaults);
    EXPECT_EQ(sizeof(TUNE_SET), 33 * sizeof(int));
    EXPECT_STREQ(tune_name(0), "ground_control_speed");
    EXPECT_STREQ(tune_name(32), "player_hooking");
    EXPECT_EQ(tune_name(33), nullptr);
}

TEST(Tuning, StoreTruncatesAndRejectsUnknown) {
    TUNE_SET t;
    // 10.005 × 100 is 1000.5, and the fraction is cut off towards zero on both sides: -10.005
    // gives -1000, where rounding down would give -1001.
    ASSERT_TRUE(tune_store(&t, 0, 10.005f));
    EXPECT_EQ(t.values[0], 1000);
    ASSERT_TRUE(tune_store(&t, 0, -10.005f));
    EXPECT_EQ(t.values[0], -1000);
    // Beyond the int range or NaN: saturated, never undefined.
    ASSERT_TRUE(tune_store(&t, 1, 1e30f));
    EXPECT_EQ(t.values[1], INT_MAX);
    ASSERT_TRUE(tune_store(&t, 1, NAN));
    EXPECT_EQ(t.values[1], 0);

    // Taken before four refused stores, two with a bad index and two with a name that is off by
    // one letter or by case, which must leave the set as it was.
    TUNE_SET before = t;
    EXPECT_FALSE(tune_store(&t, -1, 1.0f));
    EXPECT_FALSE(tune_store(&t, 33, 1.0f));
    EXPECT_FALSE(tune_store_named(&t, "gravityy", 1.0f));
    EXPECT_FALSE(tune_store_named(&t, "Gravity", 1.0f));
    EXPECT_TRUE(t == before);

    float value = 0;
    ASSERT_TRUE(tune_store_named(&t, "gravity", 0.25f));
    ASSERT_TRUE(tune_load_named(&t, "gravity", &value));
    EXPECT_EQ(value, 0.25f);
    EXPECT_EQ(t.gravity(), 0.25f);
    EXPECT_FALSE(tune_load(&t, 33, &value));
}

TEST(Helpers, ClampedAddAndSpeedRamp) {
    // The range limits what the modifier may reach, not what is there already: 9 + 2 stops at 10,
    // 12 + 2 stays 12 and is not pulled back, and 12 - 2 may still come down to 10.
    struct {
        float min, max, current, modifier, expected;
    } adds[] = {
        {-10, 10, 0, 2, 2},   {-10, 10, 9, 2, 10},    {-10, 10, 12, 2, 12},   // already beyond: kept
        {-10, 10, 0, -2, -2}, {-10, 10, -9, -2, -10}, {-10, 10, -12, -2, -12}, {-10, 10, 12, -2, 10},
    };
    for (auto &c : adds)
        EXPECT_EQ(clamped_add(c.min, c.max, c.current, c.modifier), c.expected)
            << c.current << " " << c.modifier;

    EXPECT_EQ(speed_ramp(550.0f, 550.0f, 2000.0f, 1.4f), 1.0f);
    EXPECT_EQ(speed_ramp(100.0f, 550.0f, 2000.0f, 1.4f), 1.0f);
    // (2550 - 550) / 2000 is 1, so the factor is the curvature to the power of -1, about 0.714.
    // Speeds at or below the start of 550 are left alone.
    EXPECT_EQ(speed_ramp(2550.0f, 550.0f, 2000.0f, 1.4f), 1.0f / 1.4f);
    // Tuning that would divide by zero or take a root of a negative number ramps nothing.
    EXPECT_EQ(speed_ramp(5000.0f, 550.0f, 0.0f, 1.4f), 1.0f);
    EXPECT_EQ(speed_ramp(5000.0f, 550.0f, 2000.0f, -1.0f), 1.0f);
    EXPECT_EQ(speed_ramp(5000.0f, 550.0f, 2000.0f, 0.0f), 1.0f);
    EXPECT_EQ(speed_ramp(NAN, 550.0f, 2000.0f, 1.4f), 1.0f);
    EXPECT_EQ(speed_ramp(1e30f, 0.0f, 1.0f, 1.4f), 1.0f);   // the ramp would reach 0

    // Speed 2200 for 0.5 seconds covers 1100 units along the direction. The curvature then adds
    // 1.25 / 10000 × 1100 × 1100 = 151.25 to y, so the point is 1110, -928.75.
    VEC2 p = projectile_pos(VEC2(10, 20), VEC2(1, -1), 1.25f, 2200.0f, 0.5f);
    EXPECT_FLOAT_EQ(p.x, 10.0f + 1100.0f);
    EXPECT_FLOAT_EQ(p.y, 20.0f - 1100.0f + 1.25f / 10000.0f * 1100.0f * 1100.0f);
}

TEST(Physics, GroundJumpOnlyOncePerPress) {
    SIM sim;
    PIB_CORE *pib = sim.add(0, VEC2(200, 200));
    for (int i = 0; i < 40; i++)
        sim.tick();
    ASSERT_EQ(pib->pos.y, floor_y);

    pib->input.jump_held = 1;
    int jumps = 0;
    for (int i = 0; i < 100; i++) {   // long enough to land again with the key still held
        sim.tick();
        if (i == 0) {
            EXPECT_EQ(pib->tick_events, PIB_EVENT_GROUND_JUMP);
            EXPECT_EQ(pib->jumped, JUMPED_HELD);
        }
        jumps += (pib->tick_events & (PIB_EVENT_GROUND_JUMP | PIB_EVENT_AIR_JUMP)) != 0;
    }
    EXPECT_EQ(jumps, 1);
    EXPECT_EQ(pib->pos.y, floor_y);

    pib->input.jump_held = 0;
    sim.tick();
    EXPECT_EQ(pib->jumped, 0);
    pib->input.jump_held = 1;
    // pib_tick alone, without the rounding of a full tick: -13.2 is not a multiple of 1/256, so
    // after sim.tick() the exact comparison below would fail.
    pib_tick(pib, true);
    EXPECT_EQ(pib->tick_events, PIB_EVENT_GROUND_JUMP);
    EXPECT_EQ(pib->vel.y, -13.2f);
}

TEST(Physics, AirJumpOnceUntilGrounded) {
    SIM sim;
    // Well above the floor, and the calls below are pib_tick without a move, so the pib never
    // lands and its air jump is not given back.
    PIB_CORE *pib = sim.add(0, VEC2(200, 100));
    pib->input.jump_held = 1;
    pib_tick(pib, true);
    EXPECT_EQ(pib->tick_events, PIB_EVENT_AIR_JUMP);
    EXPECT_EQ(pib->jumped, JUMPED_HELD | JUMPED_AIR_USED);
    EXPECT_EQ(pib->vel.y, -12.0f);

    pib->input.jump_held = 0;
    pib_tick(pib, true);
    EXPECT_EQ(pib->jumped, JUMPED_AIR_USED);
    pib->input.jump_held = 1;
    // A fresh press with the air jump spent gives no event. Two ticks of gravity have brought -12
    // to -11; a second jump would have set it back to -12.
    pib_tick(pib, true);
    EXPECT_EQ(pib->tick_events, 0);
    EXPECT_EQ(pib->vel.y, -11.0f);   // only gravity
}

TEST(Physics, HookGrabsWallInThePressTick) {
    // Hook 42 units out, 80 more in the tick: a wall face 100 units away is reached at once.
    struct {
        int column;
        int flags_event;
        int state;
    } cases[] = {
        {20, PIB_EVENT_HOOK_ATTACH_GROUND, HOOK_GRABBED},
        {30, PIB_EVENT_HOOK_HIT_NOHOOK, HOOK_RETRACT_START},
    };
    for (auto &c : cases) {
        SIM sim;
        PIB_CORE *pib = sim.add(0, VEC2(32.0f * c.column - 100.0f, 200));
        pib->input = aim(100, 0);
        pib->input.hook_held = 1;
        pib_tick(pib, true);
        EXPECT_EQ(pib->tick_events, PIB_EVENT_HOOK_LAUNCH | c.flags_event) << c.column;
        EXPECT_EQ(pib->hook_state, c.state) << c.column;
        EXPECT_NEAR(pib->hook_point.x, 32.0f * c.column - 0.5f, 1.0f) << c.column;
        if (c.state == HOOK_RETRACT_START) {
            int states[3], events[3];
            // Retracting advances one state a tick: middle, end, retracted. The retract event
            // comes with the last step, and the step before it has none.
            for (int i = 0; i < 3; i++) {
                pib_tick(pib, true);
                states[i] = pib->hook_state;
                events[i] = pib->tick_events;
            }
            EXPECT_EQ(states[0], HOOK_RETRACT_MIDDLE);
            EXPECT_EQ(states[1], HOOK_RETRACT_END);
            EXPECT_EQ(states[2], HOOK_RETRACTED);
            EXPECT_EQ(events[1], 0);
            EXPECT_EQ(events[2], PIB_EVENT_HOOK_RETRACT);
            pib_tick(pib, true);   // held on: a retracted hook does not fire again
            EXPECT_EQ(pib->hook_state, HOOK_RETRACTED);
        } else {
            VEC2 before = pib->vel;
            pib_tick(pib, true);   // more than 46 units away: the hook pulls
            EXPECT_GT(pib->vel.x, before.x);
        }
    }
}

TEST(Physics, HookClampedToItsLength) {
    SIM sim;
    PIB_CORE *pib = sim.add(0, VEC2(100, 200));
    pib->input = aim(100, 0);
    pib->input.hook_held = 1;
    int retract_tick = -1;
    VEC2 last_point;
    for (int i = 0; i < 6 && retract_tick < 0; i++) {
        // Saved before each tick because the overshooting tick must leave the hook where the
        // fourth one put it, 42 + 4 × 80 = 362 units out, neither at 442 nor cut to 380.
        last_point = pib->hook_point;
        pib_tick(pib, true);
        if (pib->hook_state == HOOK_RETRACT_START)
            retract_tick = i;
    }
    // 42 + 80k passes 380 in the fifth tick; the hook stays where it was and retracts.
    EXPECT_EQ(retract_tick, 4);
    EXPECT_EQ(pib->hook_point, last_point);
    EXPECT_LE(distance(pib->hook_point, pib->pos), 380.0f);
    EXPECT_EQ(pib->tick_events, 0);
}

TEST(Physics, HookedPibReleasedAfterSixtyTicks) {
    SIM sim;
    PIB_CORE *a = sim.add(0, VEC2(200, floor_y));
    PIB_CORE *b = sim.add(1, VEC2(300, floor_y));
    a->input = aim(100, 0);
    a->input.hook_held = 1;
    sim.tick();
    EXPECT_EQ(a->tick_events, PIB_EVENT_HOOK_LAUNCH | PIB_EVENT_HOOK_ATTACH_PLAYER);
    EXPECT_EQ(a->hooked_player, 1);
    EXPECT_EQ(a->hook_state, HOOK_GRABBED);
    EXPECT_LT(b->vel.x, 0.0f);   // dragged toward the hook's owner

    int released = -1;
    // The grab happened in the tick before the loop, so i counts the ticks since then. The limit
    // of 80 leaves room past the expected 60, and a hook that never lets go shows up as released
    // still being -1.
    for (int i = 1; i < 80 && released < 0; i++) {
        sim.tick();
        if (a->hooked_player == -1)
            released = i;
    }
    EXPECT_EQ(released, 60);
    EXPECT_EQ(a->hook_state, HOOK_RETRACTED);
    EXPECT_EQ(a->hook_point, a->pos);

    a->input.hook_held = 0;
    pib_tick(a, true);
    EXPECT_EQ(a->hook_state, HOOK_IDLE);
}

TEST(Physics, HookedSlotThatEmptiesLetsGo) {
    SIM sim;
    PIB_CORE *a = sim.add(0, VEC2(200, floor_y));
    sim.add(1, VEC2(300, floor_y));
    a->input = aim(100, 0);
    a->input.hook_held = 1;
    sim.tick();
    ASSERT_EQ(a->hooked_player, 1);
    // The core still exists in the SIM, but the world's slot is empty, as when a player leaves
    // while hooked. The next tick has to look at the slot before using it.
    sim.world.cores[1] = nullptr;
    pib_tick(a, true);
    EXPECT_EQ(a->hooked_player, -1);
    EXPECT_EQ(a->hook_state, HOOK_RETRACTED);
}

TEST(Physics, PushingNeedsMoreThanOneUnit) {
    struct {
        float other_x;
        bool pushed;
    } cases[] = {{101.0f, false}, {134.9f, true}, {135.0f, false}};
    // A pib with no neighbour picks up the velocity that gravity alone gives, and comparing with
    // it singles out the push.
    SIM solo;
    PIB_CORE *alone = solo.add(0, VEC2(100, 100));
    pib_tick(alone, true);
    // The neighbour is 1, 34.9 and 35 units away. A push needs a distance above 1 and below 35, so
    // the first and last rows sit exactly on the two limits and must do nothing.
    for (auto &c : cases) {
        SIM sim;
        PIB_CORE *a = sim.add(0, VEC2(100, 100));
        sim.add(1, VEC2(c.other_x, 100));
        pib_tick(a, true);
        EXPECT_EQ(a->vel != alone->vel, c.pushed) << c.other_x;
        if (c.pushed) {
            EXPECT_LT(a->vel.x, 0.0f) << c.other_x;
        }
    }
    // Without player collision nobody pushes.
    SIM off;
    tune_store_named(&off.world.tuning, "player_collision", 0.0f);
    PIB_CORE *a = off.add(0, VEC2(100, 100));
    off.add(1, VEC2(120, 100));
    pib_tick(a, true);
    EXPECT_EQ(a->vel, alone->vel);
}

TEST(Physics, WalkingAndFriction) {
    SIM sim;
    PIB_CORE *pib = sim.add(0, VEC2(200, floor_y));
    pib->input.direction = 1;
    pib->input.aim_x = 1;
    for (int i = 0; i < 20; i++)
        sim.tick();
    EXPECT_EQ(pib->vel.x, 10.0f);   // ground_control_speed
    EXPECT_EQ(pib->direction, 1);
    pib->input.direction = 0;
    sim.tick();
    EXPECT_EQ(pib->vel.x, 5.0f);   // ground_friction 0.5
    // Without input the last direction keeps acting.
    pib->direction = -1;
    // With false the input is left out and the direction set by hand counts: 5 less 2 units of
    // ground acceleration is 3, and no friction is applied.
    pib_tick(pib, false);
    EXPECT_EQ(pib->vel.x, 3.0f);
}

TEST(Physics, AimAngle) {
    struct {
        int x, y, angle;
    } cases[] = {
        {1, 0, 0},
        {0, 1, (int)(atanf(1.0f) * 256.0f)},
        {0, -5, (int)(atanf(-5.0f) * 256.0f)},
        {-1, 0, (int)(3.1415927f * 256.0f)},
        {1, 1, (int)(atanf(1.0f) * 256.0f)},
    };
    // Angles are in 1/256 radian, cut to an int. Aiming left adds pi, so (-1, 0) gives 804. With x
    // 0 the expected value is atan(y), as if x were 1, so (0, 1) and (1, 1) both give 201.
    for (auto &c : cases) {
        SIM sim;
        PIB_CORE *pib = sim.add(0, VEC2(200, 200));
        pib->input = aim(c.x, c.y);
        pib_tick(pib, true);
        EXPECT_EQ(pib->angle, c.angle) << c.x << "," << c.y;
    }
}

// Velocities go out in steps of 1/256. 0.001953125 is half a step and goes to 1, its negative to
// -1, and a quarter step goes to 0; 1.5 is 384 steps.
TEST(Physics, QuantizeRoundsHalvesAwayFromZero) {
    struct {
        float value;
        int net;
    } cases[] = {
        {-0.001953125f, -1}, {0.001953125f, 1}, {0.0009765625f, 0}, {-0.0009765625f, 0}, {1.5f, 384},
    };
    for (auto &c : cases) {
        PIB_CORE core;
        core.vel = VEC2(c.value, 0.0f);
        OBJ_CHARACTER_CORE net = {};
        pib_to_net(&core, &net);
        EXPECT_EQ(net.vel_x, c.net) << c.value;
        // Rounding in place and the net form have to agree: the rounded velocity must be the net
        // value divided by 256, or two sides that simulate from the same record would drift apart.
        pib_quantize(&core);
        EXPECT_EQ(core.vel.x, (float)c.net / 256.0f) << c.value;
    }
    PIB_CORE core;
    core.pos = VEC2(-2.5f, 2.5f);
    pib_quantize(&core);
    EXPECT_EQ(core.pos, VEC2(-3.0f, 3.0f));
}

TEST(Physics, NetFormRoundTripAndHostileValues) {
    OBJ_CHARACTER_CORE in = {77, 100, -200, 300, -400, 123, -1, 3, 5, HOOK_GRABBED, 9, 50, 60, 256, -256};
    PIB_CORE core;
    pib_from_net(&core, &in);
    OBJ_CHARACTER_CORE out = {};
    // pib_to_net leaves the tick to its caller, so it is set here for the byte comparison to
    // match.
    out.tick = 77;
    pib_to_net(&core, &out);
    EXPECT_EQ(memcmp(&in, &out, sizeof(in)), 0);

    // hooked_player indexes the world's slots: anything but a client id means nobody.
    for (int hooked : {99, -7, 16, INT_MIN}) {
        in.hooked_player = hooked;
        pib_from_net(&core, &in);
        EXPECT_EQ(core.hooked_player, -1) << hooked;
    }
    // Positions beyond the int range saturate instead of being undefined.
    core.pos = VEC2(3e9f, NAN);
    core.vel = VEC2(-1e30f, 0);
    pib_to_net(&core, &out);
    EXPECT_EQ(out.x, INT_MAX);
    EXPECT_EQ(out.y, 0);
    EXPECT_EQ(out.vel_x, INT_MIN);
}

TEST(Physics, HostileStateAndTuningStayBounded) {
    SIM sim;
    PIB_CORE *pib = sim.add(0, VEC2(200, 200));
    PIB_CORE *other = sim.add(1, VEC2(200, 200));   // same spot: zero-length directions
    TUNE_SET &t = sim.world.tuning;
    // 2e7 is stored as 2000000000, still inside the int range, so the extreme length and speed
    // reach the hook code without being saturated first.
    tune_store_named(&t, "hook_length", 2e7f);
    tune_store_named(&t, "hook_fire_speed", 2e7f);
    tune_store_named(&t, "velramp_curvature", 0.5f);   // a ramp above 1
    tune_store_named(&t, "velramp_range", 1.0f);
    pib->input = aim(0, 0);
    pib->input.hook_held = 1;
    pib->hook_tick = INT_MAX;
    other->vel = VEC2(5000.0f, -5000.0f);
    for (int i = 0; i < 20; i++)
        sim.tick();
    for (PIB_CORE *core : {pib, other}) {
        EXPECT_TRUE(std::isfinite(core->pos.x) && std::isfinite(core->pos.y));
        EXPECT_TRUE(std::isfinite(core->vel.x) && std::isfinite(core->vel.y));
        EXPECT_GE(core->pos.x, 0.0f);   // never through the walls
        EXPECT_LE(core->pos.x, 40.0f * 32.0f);
    }
    // A grabbed hook's counter at the int limit saturates.
    pib->hook_state = HOOK_GRABBED;
    pib->hooked_player = -1;
    pib->hook_tick = INT_MAX;
    pib_tick(pib, true);
    EXPECT_EQ(pib->hook_tick, INT_MAX);
}

TEST(Physics, EvolveMatchesTickingAlone) {
    // Nothing is added to this SIM; it is here for the map that its constructor installs, which
    // both runs collide with.
    SIM sim;
    OBJ_CHARACTER_CORE start = {};
    start.tick = 100;
    start.x = 200;
    start.y = 100;
    start.vel_x = 3 * 256;
    start.direction = 1;
    start.hooked_player = -1;

    OBJ_CHARACTER_CORE evolved = start;
    pib_evolve(&evolved, 130);
    EXPECT_EQ(evolved.tick, 130);

    PIB_WORLD world;   // default tuning, nobody else
    PIB_CORE core;
    core.world = &world;
    pib_from_net(&core, &start);
    // The same 30 ticks by hand, from 100 to 130, with the rounding after each move. Rounding just
    // once at the end could build up a difference, and the byte comparison would show it.
    for (int i = 0; i < 30; i++) {
        pib_tick(&core, false);
        pib_move(&core);
        pib_quantize(&core);
    }
    OBJ_CHARACTER_CORE expected = {};
    expected.tick = 130;
    pib_to_net(&core, &expected);
    EXPECT_EQ(memcmp(&evolved, &expected, sizeof(expected)), 0);

    // A hostile tick would cost billions of steps: the record is only restamped.
    struct {
        int tick, target, expected_tick;
        bool moved;
    } gaps[] = {
        {1, 2000000000, 2000000000, false},
        {-2000000000, 100, 100, false},
        {150, 100, 150, false},
        {100, 100 + PIB_EVOLVE_MAX_TICKS, 100 + PIB_EVOLVE_MAX_TICKS, true},
    };
    for (auto &g : gaps) {
        OBJ_CHARACTER_CORE r = start;
        r.tick = g.tick;
        pib_evolve(&r, g.target);
        EXPECT_EQ(r.tick, g.expected_tick) << g.tick << " " << g.target;
        // The start is in mid-air, so even one simulated tick changes y, and an unchanged y means
        // that no step was run. A gap of exactly PIB_EVOLVE_MAX_TICKS is still simulated, while a
        // target in the past leaves the tick at 150.
        EXPECT_EQ(r.y != start.y, g.moved) << g.tick << " " << g.target;
    }
}

// ---- golden trajectory ----

// 40 × 24 tiles: a floor with a ledge, a no-hook strip in the ceiling, a pillar, and a deep pit
// on the right to fall through the speed ramp.
const std::vector<std::string> golden_map = {
    "########################################", "#......................................#",
    "#......................................#", "#......................................#",
    "#......................................#", "#......................................#",
    "#......................................#", "#......................................#",
    "#.nnnnnnnnnnn..........................#", "#.................................#....#",
    "#.................................#....#", "#.................................#....#",
    "#..............#######............#....#", "#......................................#",
    "#......................................#", "#......................................#",
    "#......................................#", "#......................................#",
    "##########################.............#", "#.........................#............#",
    "#.........................#............#", "#.........................#............#",
    "#.........................#............#", "########################################",
};

// A step has no start of its own: it begins where the previous step of the same cid ends, so for
// one cid the steps must stand in rising order of until.
struct SCRIPT_STEP {
    int until;   // the step applies to ticks below this one
    int cid;
    int direction, aim_x, aim_y, jump, hook;
};

// Pib 0 walks, jumps, air-jumps, hooks the ceiling, the no-hook strip and pib 1, then runs off
// the ledge into the pit and swings there; pib 1 mostly stands, jumps and walks a little.
const SCRIPT_STEP golden_script[] = {
    {30, 0, 0, 100, 0, 0, 0},    {35, 0, 1, 100, 0, 0, 0},    {40, 0, 0, 100, 0, 0, 0},
    {43, 0, 0, 100, 0, 1, 0},    {50, 0, 0, 100, 0, 0, 0},    {53, 0, 0, 100, 0, 1, 0},
    {110, 0, 0, 100, 0, 0, 0},   {180, 0, 0, 100, 0, 0, 1},   {185, 0, 0, 100, 0, 0, 0},
    {215, 0, 0, 0, -100, 0, 1},  {220, 0, 0, 0, -100, 0, 0},  {260, 0, 0, 100, -60, 0, 1},
    {330, 0, 1, 100, 0, 0, 0},   {333, 0, 1, 100, 0, 1, 0},   {345, 0, 1, 100, 0, 0, 0},
    {348, 0, 1, 100, 0, 1, 0},   {420, 0, 1, 100, 0, 0, 0},   {480, 0, 0, -100, -100, 0, 1},
    {490, 0, -1, -100, 0, 0, 0}, {500, 0, -1, -100, 0, 1, 0}, {540, 0, -1, -100, 0, 0, 0},
    {600, 0, 0, 100, 100, 0, 1}, {620, 0, 0, 100, 0, 0, 0},   {200, 1, 0, -100, 0, 0, 0},
    {205, 1, 0, -100, 0, 1, 0},  {260, 1, 0, -100, 0, 0, 0},  {280, 1, -1, -100, 0, 0, 0},
    {620, 1, 0, -100, 0, 0, 0},
};
const int golden_ticks = 620;

// Takes the first step of this cid whose until lies above the tick. For pib 0, tick 29 still
// matches the first row and tick 30 the second, which starts walking. At tick 620 nothing matches
// and the input is all zero.
OBJ_PLAYER_INPUT script_input(int cid, int tick) {
    OBJ_PLAYER_INPUT input = {};
    for (const SCRIPT_STEP &s : golden_script)
        if (s.cid == cid && tick < s.until) {
            input.direction = s.direction;
            input.aim_x = s.aim_x;
            input.aim_y = s.aim_y;
            input.jump_held = s.jump;
            input.hook_held = s.hook;
            break;
        }
    return input;
}

// Gives one line per tick and pib in the net form, whose integers can be compared as text.
// events_seen collects the event bits of the whole run and top_speed its highest speed, so that
// the test can tell whether the script still covers what it should.
std::string golden_run(int *events_seen, float *top_speed) {
    SIM sim(golden_map);
    sim.add(0, VEC2(96, 540));
    sim.add(1, VEC2(400, 540));
    std::string out = "# tick cid x y vel_x vel_y angle direction jumped hooked_player hook_state hook_tick"
                      " hook_x hook_y hook_dir_x hook_dir_y events\n";
    *events_seen = 0;
    *top_speed = 0;
    for (int tick = 1; tick <= golden_ticks; tick++) {
        for (int cid = 0; cid < 2; cid++)
            sim.cores[cid].input = script_input(cid, tick);
        sim.tick();
        for (int cid = 0; cid < 2; cid++) {
            const PIB_CORE &core = sim.cores[cid];
            OBJ_CHARACTER_CORE n = {};
            n.tick = tick;
            pib_to_net(&core, &n);
            char line[256];
            snprintf(line, sizeof(line), "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d\n", n.tick, cid,
                     n.x, n.y, n.vel_x, n.vel_y, n.angle, n.direction, n.jumped, n.hooked_player,
                     n.hook_state, n.hook_tick, n.hook_x, n.hook_y, n.hook_dir_x, n.hook_dir_y,
                     core.tick_events);
            out += line;
            *events_seen |= core.tick_events;
            // Velocity is in units a tick; 50 ticks a second turn it into units a second, the
            // measure in which the speed ramp's start of 550 is given.
            if (length(core.vel) * 50.0f > *top_speed)
                *top_speed = length(core.vel) * 50.0f;
        }
    }
    return out;
}

TEST(Physics, GoldenTrajectory) {
    // The 127 expected below is the lowest seven bits all set, so each of those events has to
    // occur at least once in the run.
    int events = 0;
    float top_speed = 0;
    std::string run = golden_run(&events, &top_speed);
    // The script must keep exercising every part of the step list.
    EXPECT_EQ(events, 127) << "events seen: " << events;
    EXPECT_GT(top_speed, 550.0f * 1.5f) << "the fall must reach the speed ramp";

    // Worked out by hand from the step list, so a regenerated file cannot drift unnoticed: gravity
    // 0.5 a tick, positions rounded half away from zero after each move, the hook resting at the
    // position before the move, and pib 1 aiming left: (atan(0) + 3.1415927) × 256 = 804.
    const char *by_hand[] = {
        "1 0 96 541 0 128 0 0 0 -1 0 0 96 540 0 0 0",  "1 1 400 541 0 128 804 0 0 -1 0 0 400 540 0 0 0",
        "2 0 96 542 0 256 0 0 0 -1 0 0 96 541 0 0 0",  "3 0 96 544 0 384 0 0 0 -1 0 0 96 542 0 0 0",
        "30 0 98 561 512 0 0 1 0 -1 0 0 96 561 0 0 0",   // resting on row 18, two units of walking
    };
    // The newlines on both ends tie the match to a whole line; without them a row for tick 1 could
    // match the tail of one for tick 11. As an example of the rows, tick 3 moves 1.5 from 542 to
    // 543.5, which rounds to 544.
    for (const char *line : by_hand)
        EXPECT_NE(run.find(std::string("\n") + line + "\n"), std::string::npos) << line;

    std::string path = std::string(PINDREL_SOURCE_DIR) + "/tests/data/golden_trajectory.txt";
    const char *update = getenv("PINDREL_UPDATE_GOLDEN");
    // With the variable set, the file is rewritten and then read back, so the comparison that
    // follows has nothing to find; the rows worked out by hand are what still guards such a run.
    if (update && *update) {
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        fwrite(run.data(), 1, run.size(), f);
        fclose(f);
    }
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path << " (regenerate with PINDREL_UPDATE_GOLDEN=1)";
    std::string expected;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof(buf), f)) > 0)
        expected.append(buf, got);
    fclose(f);

    // Report the first differing line, which names the tick and the pib.
    size_t a = 0, b = 0;
    int line = 1;
    while (a < run.size() && b < expected.size()) {
        size_t ea = run.find('\n', a), eb = expected.find('\n', b);
        std::string la = run.substr(a, ea - a), lb = expected.substr(b, eb - b);
        ASSERT_EQ(la, lb) << "first difference at line " << line;
        a = ea + 1;
        b = eb + 1;
        line++;
    }
    // The loop stops at the end of the shorter text, so missing or extra lines at the end show up
    // here.
    EXPECT_EQ(run.size(), expected.size());
}

}   // namespace
