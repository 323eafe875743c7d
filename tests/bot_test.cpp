// Bots: the navigation graph on small drawn maps (an air-jump gap, a hook ledge, death pits),
// grenades led onto a moving target, and whole matches of bots on the bundled maps, all on a
// fake clock in this process (the world's ticks, no real time).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/config.h"
#include "engine/console.h"
#include "engine/storage.h"
#include "engine/server/game_export.h"
#include "engine/server/server.h"
#include "game/collision.h"
#include "game/server/bot.h"
#include "game/server/game.h"
#include "game/server/gameworld.h"
#include "testkit/relay.h"
#include "support/scratch_dir.h"
#include "testkit/scripted_client.h"
#include "support/tile_map.h"
#include "game/server/gameserver_config.h"
#include "engine/server/server_config.h"

namespace {

// ---- the graph ----

struct NAV_FIXTURE {
    // The destructor body runs before the members go, so the map is still there while
    // collision_reset() runs.
    TEST_TILE_MAP map;
    NAV_GRAPH graph;
    // The map goes in first, because nav_build() takes no map argument and works on the installed
    // collision data. That data is global, so two fixtures must not be alive at once.
    explicit NAV_FIXTURE(const std::vector<std::string> &rows) {
        test_tile_map_install(&map, rows);
        TUNE_SET tuning;
        nav_build(&graph, &tuning);
    }
    ~NAV_FIXTURE() { collision_reset(); }
    // Row by row: on a map 30 wide, tile (5, 7) is entry 7 * 30 + 5 = 215. A negative value means
    // no node there. The tile must lie inside the map.
    int node(int tx, int ty) const { return graph.node_at[(size_t)(ty * graph.width + tx)]; }
    // The kinds of edge on the cheapest path, or {-1} when there is none.
    std::vector<int> path_kinds(int from, int to) const {
        NAV_PATHS paths;
        // The search from the start node fills `paths`, and nav_path() then reads the edges to one
        // target out of it. A result of 0 edges counts as no path, so the two nodes have to
        // differ.
        nav_search(&graph, from, &paths);
        int edges[256];
        int n = nav_path(&graph, &paths, to, edges, 256);
        if (!n)
            return {-1};
        std::vector<int> kinds;
        for (int i = 0; i < n; i++)
            kinds.push_back(graph.edges[(size_t)edges[i]].kind);
        return kinds;
    }
};

bool contains(const std::vector<int> &v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

TEST(BotNav, CrossesAWideGapOnlyWithTheAirJump) {
    // Ten tiles over a death floor: too far for one jump from rest, not for two.
    NAV_FIXTURE f({
        "##############################",
        "#............................#",
        "#............................#",
        "#............................#",
        "#............................#",
        "#............................#",
        "#............................#",
        "#.........................S..#",
        "########..........############",
        "########xxxxxxxxxx############",
    });
    ASSERT_TRUE(f.graph.built);
    // Both tiles are just above the floor in row 8, one on each side of the gap in columns 8 to
    // 17.
    int from = f.node(5, 7), to = f.node(20, 7);
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    std::vector<int> kinds = f.path_kinds(from, to);
    ASSERT_NE(kinds, std::vector<int>{-1});
    // The solid roof can take a hook, so a hook path is as good an answer as an air jump.
    EXPECT_TRUE(contains(kinds, NAV_AIR_JUMP) || contains(kinds, NAV_HOOK));
    // No single plain jump, walk or fall goes across.
    for (const NAV_EDGE &e : f.graph.edges) {
        // Column 7 is the last floor tile on the left and 18 the first on the right. The test on
        // the kind relies on the plain moves being numbered up to NAV_JUMP, with air jump and hook
        // above it.
        bool across = f.graph.nodes[(size_t)e.from].tx <= 7 && f.graph.nodes[(size_t)e.to].tx >= 18;
        EXPECT_FALSE(across && e.kind <= NAV_JUMP) << "kind " << e.kind;
    }
}

TEST(BotNav, ReachesAHighLedgeByHookAndNotThroughNoHook) {
    // The ledge is 12 tiles up: beyond both jumps; the ceiling above it is hookable or not.
    auto rows = [](char ceiling) {
        std::vector<std::string> r = {"##############################"};
        r.push_back("#" + std::string(14, '.') + std::string(15, ceiling));
        for (int y = 0; y < 3; y++)
            r.push_back("#............................#");
        // The ledge is built from the ceiling's material, so with 'n' its side gives no hold
        // either.
        std::string ledge = "#................." + std::string(12, ceiling);
        for (int y = 0; y < 13; y++)
            r.push_back(ledge);   // the ledge, its top at row 5
        // Reopens row 17, so the ledge fills rows 5 to 16 and the floor in row 18 runs on beneath
        // it.
        r.back() = "#............................#";
        r.push_back("##############################");
        // Row 1 ends with the ceiling material; keep the right wall.
        r[1].back() = '#';
        return r;
    };
    for (char ceiling : {'#', 'n'}) {
        // Lives for one round of the loop, so the collision data is reset before the next map is
        // installed.
        NAV_FIXTURE f(rows(ceiling));
        ASSERT_TRUE(f.graph.built);
        // Tile (5, 17) stands on the floor, and (22, 4) on top of the ledge.
        int floor = f.node(5, 17), ledge = f.node(22, 4);
        ASSERT_GE(floor, 0);
        ASSERT_GE(ledge, 0);
        std::vector<int> kinds = f.path_kinds(floor, ledge);
        if (ceiling == '#')
            EXPECT_TRUE(contains(kinds, NAV_HOOK)) << "no hook path up";
        else
            EXPECT_EQ(kinds, std::vector<int>{-1}) << "a path up without a hookable tile";
    }
}

TEST(BotNav, NoMoveTouchesADeathTile) {
    // A pit three tiles wide is jumped; one twenty wide under a no-hook roof cuts the map in two.
    for (int pit : {3, 20}) {
        // The width is pit + 10: 13 tiles for the small pit, 30 for the large one. The end nodes
        // are then columns 2 and 10, or 2 and 27, each on the solid part beside the pit.
        std::string floor =
            "#" + std::string(4, '#') + std::string((size_t)pit, 'x') + std::string(4, '#') + "#";
        std::string air = "#" + std::string(floor.size() - 2, '.') + "#";
        std::vector<std::string> rows = {std::string(floor.size(), 'n')};
        for (int y = 0; y < 6; y++)
            rows.push_back(air);
        rows.push_back(floor);
        rows.push_back(std::string(floor.size(), '#'));
        NAV_FIXTURE f(rows);
        ASSERT_TRUE(f.graph.built);
        int left = f.node(2, 6), right = f.node((int)floor.size() - 3, 6);
        ASSERT_GE(left, 0);
        ASSERT_GE(right, 0);
        // Compares two truth values, so it demands a path over the small pit as well as none over
        // the large one.
        EXPECT_EQ(f.path_kinds(left, right) == std::vector<int>{-1}, pit == 20) << pit;
        // Replaying every move from rest never comes near death.
        PIB_WORLD world;
        // Runs the real movement code for each edge, so that the graph can't promise a move that
        // the physics would not make.
        for (const NAV_EDGE &e : f.graph.edges) {
            PIB_CORE core;
            core.world = &world;
            core.pos = f.graph.nodes[(size_t)e.from].pos;
            for (int t = 0; t < e.ticks; t++) {
                // The input is cleared on each tick, so nothing stays held from the tick before
                // unless the program sets it again. The aim starts straight up, not at zero
                // length.
                core.input = OBJ_PLAYER_INPUT();
                core.input.aim_y = -1;
                nav_program_input(&e.program, t, &core.input);
                // One full tick in fixed order: new velocity, then movement, then rounding. The
                // rounded result feeds the next tick, so leaving out a step would let the replay
                // drift from the edge.
                pib_tick(&core, true);
                pib_move(&core);
                pib_quantize(&core);
                ASSERT_FALSE(nav_touches_death(core.pos)) << "edge from " << e.from << " kind " << e.kind;
            }
            // After its last tick the move must have ended at the node that the edge names.
            EXPECT_EQ(nav_nearest_node(&f.graph, core.pos, 0), e.to);
        }
    }
}

TEST(BotNav, AHugeMapFallsBackQuickly) {
    // 1000 × 1000 with a floor on every other row: far beyond the node limit.
    std::vector<std::string> rows(1000, std::string(1000, '.'));
    // Rows 1, 3 and so on to 999 make 500 floors of 1000 tiles each.
    for (int y = 1; y < 1000; y += 2)
        rows[(size_t)y] = std::string(1000, '#');
    NAV_FIXTURE f(rows);
    // Giving up leaves an empty graph, not a partial one, and lookups on it answer -1.
    EXPECT_FALSE(f.graph.built);
    EXPECT_TRUE(f.graph.nodes.empty());
    EXPECT_EQ(nav_nearest_node(&f.graph, VEC2(100, 100)), -1);
}

TEST(BotAim, LeadMeetsAMovingTargetOnThePath) {
    // Solved directions put the projectile where the target will be, for every weapon's path.
    TUNE_SET t;
    struct {
        int weapon;
        float curvature, speed;
        VEC2 target, vel;
    } cases[] = {
        {WEAPON_GRENADE, t.grenade_curvature(), t.grenade_speed(), VEC2(500, 0), VEC2(0, -4)},
        {WEAPON_GRENADE, t.grenade_curvature(), t.grenade_speed(), VEC2(300, -100), VEC2(6, 0)},
        {WEAPON_GUN, t.gun_curvature(), t.gun_speed(), VEC2(-700, 50), VEC2(-8, 0)},
    };
    for (auto &c : cases) {
        VEC2 dir;
        // The shooter stands at the origin. bot_lead() returns whether it found a solution and
        // writes the direction to `dir`.
        ASSERT_TRUE(bot_lead(VEC2(), c.target, c.vel, c.weapon, &t, &dir)) << c.weapon << " " << c.target.x;
        float best = 1e9f;
        // The shot starts a little way out from the shooter's centre, along the aim, not at the
        // centre itself.
        VEC2 start = dir * (PIB_PHYS_SIZE * 0.75f);
        for (int tick = 0; tick < 100; tick++) {
            VEC2 shot = projectile_pos(start, dir, c.curvature, c.speed, tick / 50.0f);
            // The target is taken one tick further than the shot. For the first case at tick 9 it
            // has moved ten steps of -4 and is at (500, -40).
            VEC2 at = c.target + c.vel * (float)(tick + 1);
            best = std::min(best, distance(shot, at));
        }
        // The closest approach within 100 ticks, two seconds at 50 ticks per second, decides. It
        // does not matter when it happens.
        EXPECT_LT(best, 12.0f) << c.weapon << " " << c.target.x;
    }
}

// ---- on the server ----

class BotServer : public ::testing::Test {
protected:
    // As a member it lasts until after TearDown(), so a drawn map's directory is still there when
    // the server shuts down.
    SCRATCH_DIR dir;
    // Each test calls this itself, since the map, game type and bot count differ. The order
    // matters: the commands are registered and the defaults loaded, then the settings below
    // replace them, and server_init() comes last. A failed assertion in here leaves just this
    // function, not the test.
    void start(const std::string &map, const std::string &gametype, int bots, int dummies = 0,
               const std::vector<std::string> &rows = {}) {
        test_net_setup();
        test_clock_start();
        config_register_commands();
        config_reset_defaults();
        server_register_game(gameserver_export());
        server_register_commands();
        storage_set_user_dir("");
        // Drawn rows are written as a map file under the scratch directory, which then serves as
        // the data directory. Without rows the bundled maps are used. The "maps" directory has to
        // exist before the file is written.
        if (!rows.empty()) {
            sys_make_dir((dir / "maps").c_str());
            ASSERT_EQ(scripted_write_map(dir / ("maps/" + map + ".map"), rows), 0);
            storage_set_data_dir(dir.path.c_str());
        } else {
            storage_set_data_dir(PINDREL_DATA_DIR);
        }
        sys_str_copy(server_config.sv_map, map.c_str(), sizeof(server_config.sv_map));
        sys_str_copy(gameserver_config.sv_gametype, gametype.c_str(), sizeof(gameserver_config.sv_gametype));
        sys_str_copy(server_config.sv_bindaddr, "127.0.0.1", sizeof(server_config.sv_bindaddr));
        // Port 0 lets the system pick a free port, so runs side by side don't collide. A test that
        // connects asks netserver_port() for the real one.
        server_config.sv_port = 0;
        gameserver_config.sv_warmup = 0;
        gameserver_config.sv_scorelimit = 0;
        gameserver_config.sv_timelimit = 0;
        server_config.sv_max_clients = 16;
        server_config.sv_bots = bots;
        server_config.dbg_dummies = dummies;
        ASSERT_EQ(server_init(), 0);
    }
    // The server goes down while the fake clock is still running, and the clock is stopped after
    // it.
    void TearDown() override {
        server_shutdown("test over");
        test_clock_stop();
    }
    // 20 ms is one tick at 50 ticks per second. The clock moves first, so the update finds a tick
    // due.
    void step() {
        test_clock_advance_ms(20);
        server_update();
    }
};

// Holds what was seen on the tick before, next to the running totals. watch() has to be called
// once after each step, or short changes are missed.
struct MATCH_LOG {
    int kills = 0;
    int longest_still_ticks = 0;
    int scores[MAX_CLIENTS] = {};
    VEC2 anchor[MAX_CLIENTS];
    int anchor_tick[MAX_CLIENTS] = {};
    bool alive[MAX_CLIENTS] = {};
    int captures = 0;

    // After each tick: kills as positive score steps, and how long each living bot stayed
    // within two tiles of one place.
    void watch() {
        for (int i = 0; i < MAX_CLIENTS; i++) {
            const PLAYER &p = game.players[i];
            if (!server_client_is_bot(i))
                continue;
            // A falling score is stored but not counted: going 3, 2, 3 adds one kill.
            if (p.score > scores[i])
                kills += p.score - scores[i];
            scores[i] = p.score;
            bool now = p.character.alive;
            VEC2 pos = p.character.core.pos;
            // Distance is measured from the anchor, not from the last position, so a bot that
            // paces to and fro within 64 units counts as still. At 40 units away the anchor stays;
            // at 70 it moves there and the time starts again.
            if (now && (!alive[i] || distance(pos, anchor[i]) >= 64.0f)) {
                anchor[i] = pos;
                anchor_tick[i] = server.tick;
            }
            // Time spent dead is left out. The first living tick after a death sets a new anchor,
            // so the old place isn't held against the bot.
            if (now)
                longest_still_ticks = std::max(longest_still_ticks, server.tick - anchor_tick[i]);
            // Stored last, because the anchor test above needs the value from the tick before.
            alive[i] = now;
        }
    }
};

TEST_F(BotServer, FourBotsFightOnDm1) {
    start("dm1", "dm", 4);
    int bots = 0;
    for (int i = 0; i < MAX_CLIENTS; i++)
        bots += server_client_is_bot(i);
    ASSERT_EQ(bots, 4);
    MATCH_LOG log;
    // One minute of game time.
    for (int t = 0; t < 60 * SERVER_TICK_SPEED; t++) {
        step();
        log.watch();
    }
    int hooks = 0;
    for (int i = 0; i < MAX_CLIENTS; i++) {
        const BOT_STATS *s = bot_stats(i);
        // A slot without bot statistics gives null and is passed over.
        if (!s)
            continue;
        EXPECT_GE(s->path_tiles, 20) << server_client_name(i);
        EXPECT_GE(s->shots, 20) << server_client_name(i);
        // Hooks are added up over all four, so one bot may do without. Path and shots are required
        // of every bot.
        hooks += s->hooks;
    }
    EXPECT_GE(hooks, 1);
    EXPECT_GE(log.kills, 5);
}

class BotMaps : public BotServer, public ::testing::WithParamInterface<const char *> {};

TEST_P(BotMaps, NoBotStaysStuckForTenSeconds) {
    std::string map = GetParam();
    // rfind() with position 0 tests for a prefix: "ctf1" is played as ctf, "dm1" and "debug_test"
    // as dm.
    start(map, map.rfind("ctf", 0) == 0 ? "ctf" : "dm", 4);
    MATCH_LOG log;
    for (int t = 0; t < 5 * 60 * SERVER_TICK_SPEED; t++) {
        step();
        log.watch();
    }
    // The longest stay of any bot in the whole five minutes counts, so a single bot stuck once is
    // enough to fail.
    EXPECT_LT(log.longest_still_ticks, 10 * SERVER_TICK_SPEED) << map;
    EXPECT_GE(log.kills, 1) << map;
}

// Each map becomes a test of its own, with a fresh fixture and server.
INSTANTIATE_TEST_SUITE_P(Bundled, BotMaps,
                         ::testing::Values("dm1", "dm2", "ctf1", "debug_test", "debug_test2"));

TEST_F(BotServer, CtfBotsCaptureAFlagOnCtf1) {
    start("ctf1", "ctf", 4);
    // Declared outside the loop because its last value is the result: it reaches the limit just
    // when neither team got to 100.
    int ticks = 0;
    for (; ticks < 5 * 60 * SERVER_TICK_SPEED; ticks++) {
        step();
        if (game.team_scores[TEAM_RED] >= 100 || game.team_scores[TEAM_BLUE] >= 100)
            break;
    }
    EXPECT_LT(ticks, 5 * 60 * SERVER_TICK_SPEED)
        << "red " << game.team_scores[0] << " blue " << game.team_scores[1];
}

TEST_F(BotServer, GrenadeLeadHitsATargetMovingAtConstantSpeed) {
    std::vector<std::string> rows = {"########################################"};
    for (int y = 0; y < 18; y++)
        rows.push_back("#......................................#");
    rows.push_back("#..S...................................#");
    rows.push_back("########################################");
    gameserver_config.sv_bot_skill = 2;
    start("range", "dm", 1, 1, rows);
    // One bot and one dummy were asked for; their slots are looked up instead of assumed.
    int bot = -1, target = -1;
    for (int i = 0; i < MAX_CLIENTS; i++) {
        if (server_client_is_bot(i))
            bot = i;
        else if (server_client_is_dummy(i))
            target = i;
    }
    ASSERT_GE(bot, 0);
    ASSERT_GE(target, 0);
    // At 4 units a tick the target covers at most 800 in 200 ticks, from x 300 to 1100, and so
    // stays inside a map 40 tiles of 32 units wide.
    VEC2 track(300.0f, 480.0f), vel(4.0f, 0.0f);
    bool armed = false;
    int hit_tick = -1;
    for (int t = 0; t < 200 && hit_tick < 0; t++) {
        step();
        CHARACTER *b = &game.players[bot].character, *c = &game.players[target].character;
        // Done once, on the first tick that finds the bot alive. With the gun empty and ten
        // grenades in hand, the grenade launcher is the weapon to use.
        if (b->alive && !armed) {
            b->weapons[WEAPON_GUN].ammo = 0;
            b->weapons[WEAPON_GRENADE].got = true;
            b->weapons[WEAPON_GRENADE].ammo = 10;
            armed = true;
        }
        if (!c->alive)
            continue;
        // The damage is looked for before the position is written again.
        if (c->health < 10)
            hit_tick = t;
        // The target flies on a straight line at a constant speed, whatever its input does.
        track += vel;
        // Position and velocity are set together, so the velocity that the bot can read matches
        // how the target really moves.
        c->core.pos = track;
        c->core.vel = vel;
        // Caps health at 10 but leaves a lower value alone, so damage can't be wiped out here.
        c->health = c->health < 10 ? c->health : 10;
    }
    EXPECT_GE(hit_tick, 0) << "the grenades missed";
    // The first grenade or the second does it: the lead is right, not the volume of fire.
    EXPECT_LE(bot_stats(bot)->shots, 2);
}

TEST_F(BotServer, BotsMakeRoomForHumansAndComeBack) {
    start("dm1", "dm", 3);
    // Lowered from 16 on the running server; the step after it lets the server act on the new
    // limit.
    server_config.sv_max_clients = 4;
    step();
    auto count = [] {
        int n = 0;
        for (int i = 0; i < MAX_CLIENTS; i++)
            n += server_client_is_bot(i);
        return n;
    };
    EXPECT_EQ(count(), 3);
    // Two humans in four slots leave room for two bots only; when they leave, three again.
    std::vector<SCRIPTED_CLIENT> humans(2);
    for (SCRIPTED_CLIENT &h : humans) {
        h.name = "human";
        // scripted_client_connect() uses the port that the system picked for this server.
        ASSERT_EQ(scripted_client_connect(&h, netserver_port(server.net)), 0);
    }
    // Server and clients share one thread, so they take turns. 200 rounds are four seconds of game
    // time for both joins.
    for (int t = 0; t < 200; t++) {
        step();
        for (SCRIPTED_CLIENT &h : humans)
            scripted_client_update(&h);
    }
    EXPECT_EQ(count(), 2);
    for (SCRIPTED_CLIENT &h : humans)
        scripted_client_close(&h);
    // Two seconds for the server to notice the free slots and bring the third bot back.
    for (int t = 0; t < 100; t++)
        step();
    EXPECT_EQ(count(), 3);
    // With fill, bots and humans make sv_bots players together.
    server_config.sv_bots_fill = 1;
    step();
    // No human is connected at this point, so the bots alone have to make up the three.
    EXPECT_EQ(count(), 3);
}

TEST_F(BotServer, OutOfRangeSettingsAreClampedWithAWarning) {
    start("dm1", "dm", 0);
    // Starts after the server is up, so startup messages can't satisfy the checks below.
    test_log_capture_start();
    console_run_line("sv_bots 40");
    console_run_line("sv_bot_skill -3");
    for (int t = 0; t < 5; t++)
        step();
    // The upper end is one below the 16 client slots set in start(), so 40 becomes 15 and a slot
    // is left over.
    EXPECT_EQ(server_config.sv_bots, 15);
    EXPECT_EQ(gameserver_config.sv_bot_skill, 0);
    EXPECT_TRUE(test_log_contains("sv_bots 40 is out of range (0..15), using 15"));
    EXPECT_TRUE(test_log_contains("sv_bot_skill -3 is out of range (0..2), using 0"));
    int bots = 0;
    for (int i = 0; i < MAX_CLIENTS; i++)
        bots += server_client_is_bot(i);
    // The corrected number is also acted on: all fifteen bots are in after five ticks.
    EXPECT_EQ(bots, 15);
}

TEST_F(BotServer, AMapWithoutSpawnsOrItemsStillRuns) {
    // Two open rows of eight tiles inside walls, played as ctf with no spawn point, flag stand or
    // pickup.
    std::vector<std::string> rows = {"##########", "#........#", "#........#", "##########"};
    start("bare", "ctf", 2, 0, rows);
    for (int t = 0; t < 500; t++)
        step();
    int alive = 0;
    // Adds 1 for a slot that holds a bot which is alive at the end of the ten seconds. Both must
    // be, though the map names no place to spawn.
    for (int i = 0; i < MAX_CLIENTS; i++)
        alive += server_client_is_bot(i) && game.players[i].character.alive;
    EXPECT_EQ(alive, 2);
}

}   // namespace
