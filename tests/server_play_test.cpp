// Playing on the server: prediction agreement to the bit, two clients seeing each other, chat,
// the remote console, dummies, deaths and map-driven spawns.
#include "support/server_fixture.h"
#include "game/server/gameserver_config.h"
#include "engine/server/server_config.h"

#include <fstream>

#include <cmath>
#include <map>

// The 30-second walk, jump and hook sequence: input for a tick.
static OBJ_PLAYER_INPUT scripted_input(int n) {
    // The result depends on n alone, so each run plays the same sequence. Fields not set below
    // stay zero.
    OBJ_PLAYER_INPUT input = {};
    input.player_state = PLAYERSTATE_PLAYING;
    // Left for n 0 to 89, standing for 90 to 179, right for 180 to 269, then over again. Jump
    // repeats every 37 ticks and hook every 110, so the three keep meeting in new combinations.
    input.direction = (n / 90) % 3 - 1;
    input.jump_held = n % 37 < 9;
    input.hook_held = n % 110 >= 40 && n % 110 < 80;
    float angle = (float)n * 0.05f;
    // The aim circles with radius 200 around a point 120 above the pib, so aim_y runs from about
    // -320 to 80. One turn takes about 126 ticks.
    input.aim_x = (int)(cosf(angle) * 200.0f);
    input.aim_y = (int)(sinf(angle) * 200.0f) - 120;
    // A zero vector has no direction, so it is never sent as an aim.
    if (input.aim_x == 0 && input.aim_y == 0)
        input.aim_y = 1;
    return input;
}

TEST_F(ServerFixture, OwnSimulationAgreesWithEveryServerCharacterToTheBit) {
    SCRIPTED_CLIENT *c = join("predictor");
    int cid = scripted_client_local_id(c);
    ASSERT_GE(cid, 0);

    // Keyed by the tick the input was sent for, so the replay below can find the one in force at a
    // given tick.
    std::map<int, OBJ_PLAYER_INPUT> sent;   // predicted tick -> input
    PIB_WORLD world;
    // Uses the client's tuning, so the replay works from the values a real client would predict
    // with.
    world.tuning = c->tuning;
    PIB_CORE core;
    core.world = &world;
    world.cores[cid] = &core;
    bool have = false;
    int sim_tick = 0, seen_tick = -1, compared = 0, mismatches = 0, first_tick = server.tick;

    // 50 ticks make a second: 1500 are the 30 seconds, and the 30000 of the soak run are ten
    // minutes.
    const int ticks = getenv("PINDREL_SERVER_SOAK") ? 30000 : 1500;   // 30 seconds
    while (server.tick < first_tick + ticks) {
        // Sent two ticks ahead, so the input is there before the server simulates that tick. If
        // the server tick did not move since the last round, it has already been sent.
        int pred = server.tick + 2;
        if (!sent.count(pred)) {
            sent[pred] = scripted_input(pred - first_tick);
            scripted_client_send_input(c, pred, sent[pred]);
        }
        step();
        // Not each step brings a new snapshot, and comparing the same one twice would inflate the
        // count.
        if (c->latest_tick == seen_tick)
            continue;
        seen_tick = c->latest_tick;
        const OBJ_CHARACTER *ch = (const OBJ_CHARACTER *)scripted_client_find(c, OBJTYPE_CHARACTER, cid);
        if (!ch)
            continue;
        // The first snapshot with the character just seeds the local core. From then on the core
        // runs on inputs alone and is compared from the next snapshot.
        if (!have) {
            pib_from_net(&core, &ch->core);
            sim_tick = ch->core.tick;
            have = true;
            continue;
        }
        // Catches up tick by tick: after a snapshot with core tick 100, one with 102 replays 101
        // and 102.
        for (int t = sim_tick + 1; t <= ch->core.tick; t++) {
            // upper_bound finds the first input later than t, so the one before it is the newest
            // not later than t. With inputs for 5 and 7, tick 6 uses the one for 5. With none that
            // early, an empty input is used.
            auto it = sent.upper_bound(t);
            core.input = it == sent.begin() ? OBJ_PLAYER_INPUT() : std::prev(it)->second;
            pib_tick(&core, true);
            pib_move(&core);
            // Rounds after each tick and not just before the comparison, so the next tick starts
            // from the rounded state. Fractions kept here would slowly pull the two simulations
            // apart.
            pib_quantize(&core);
        }
        sim_tick = ch->core.tick;
        // Zeroed first because memcmp below looks at the whole struct, and a field left unset
        // would count as a misprediction.
        OBJ_CHARACTER_CORE mine = {};
        pib_to_net(&core, &mine);
        mine.tick = sim_tick;
        compared++;
        if (memcmp(&mine, &ch->core, sizeof(mine)) != 0) {
            // The first mismatch is reported with its positions; later ones are just counted, so
            // one fault does not flood the output.
            if (mismatches++ == 0)
                ADD_FAILURE() << "first misprediction at tick " << sim_tick << ": x " << mine.x << " vs "
                              << ch->core.x << ", y " << mine.y << " vs " << ch->core.y;
            // Takes over the server's state, so a later mismatch is a new disagreement and not the
            // tail of this one.
            pib_from_net(&core, &ch->core);
        }
    }
    // A snapshot about every second tick gives some 750 comparisons in 1500 ticks, less 10 for the
    // start. Without this check a run that compared nothing would pass.
    EXPECT_GT(compared, ticks / 2 - 10);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(c->crc_errors, 0);
}

TEST_F(ServerFixture, TwoClientsSeeEachOtherMoveAndChat) {
    SCRIPTED_CLIENT *a = join("alice");
    SCRIPTED_CLIENT *b = join("bob");
    int ida = scripted_client_local_id(a), idb = scripted_client_local_id(b);
    ASSERT_NE(ida, idb);

    // Alice runs right; Bob sees her character move.
    OBJ_PLAYER_INPUT run = {};
    run.direction = 1;
    run.aim_x = 100;
    run.player_state = PLAYERSTATE_PLAYING;
    // The condition also does the work of the loop: it sends input for both clients each time it
    // is asked, then checks whether Bob's snapshot holds Alice's character.
    ASSERT_TRUE(run_until([&] {
        scripted_client_send_input(a, server.tick + 2, run);
        send_idle_input(b);
        return scripted_client_find(b, OBJTYPE_CHARACTER, ida) != nullptr;
    }));
    int start_x = ((const OBJ_CHARACTER *)scripted_client_find(b, OBJTYPE_CHARACTER, ida))->core.x;
    for (int i = 0; i < 50; i++) {
        scripted_client_send_input(a, server.tick + 2, run);
        send_idle_input(b);
        step();
    }
    // Looked up again, because the steps in between brought new snapshots and the old pointer may
    // no longer hold.
    const OBJ_CHARACTER *seen = (const OBJ_CHARACTER *)scripted_client_find(b, OBJTYPE_CHARACTER, ida);
    ASSERT_NE(seen, nullptr);
    EXPECT_GT(seen->core.x, start_x + 32);
    EXPECT_NE(scripted_client_find(a, OBJTYPE_CHARACTER, idb), nullptr);
    EXPECT_NE(scripted_client_find(a, OBJTYPE_PLAYER_INFO, idb), nullptr);

    // A chat line reaches both, the sender included; spam protection holds back the next one.
    a->chat.clear();
    b->chat.clear();
    GAMEMSG_CL_SAY say = {0, "hello bob"};
    scripted_client_send_game(a, MSGTYPE_CL_SAY, &say);
    scripted_client_flush(a);
    GAMEMSG_CL_SAY again = {0, "spam"};
    scripted_client_send_game(a, MSGTYPE_CL_SAY, &again);
    scripted_client_flush(a);
    // The held back line cannot be waited for, so ten steps give it time to arrive if it was
    // relayed after all.
    for (int i = 0; i < 10; i++)
        step();
    ASSERT_EQ(b->chat.size(), 1u);
    EXPECT_EQ(b->chat[0].cid, ida);
    EXPECT_EQ(b->chat[0].team, 0);
    EXPECT_EQ(b->chat[0].text, "hello bob");
    ASSERT_EQ(a->chat.size(), 1u);

    // Emoticons are relayed to everyone; colour changes apply every time.
    GAMEMSG_CL_EMOTICON emoticon = {EMOTICON_HEARTS};
    scripted_client_send_game(a, MSGTYPE_CL_EMOTICON, &emoticon);
    scripted_client_flush(a);
    for (int n = 0; n < 3; n++) {
        // Each round has a different body colour, 1000 to 1002, so a change that was dropped
        // leaves the old value and fails the check.
        GAMEMSG_CL_CHANGEINFO look = {"alice", "default", 1, 1000 + n, 2000};
        scripted_client_send_game(a, MSGTYPE_CL_CHANGEINFO, &look);
        scripted_client_flush(a);
        for (int i = 0; i < 10; i++) {
            send_idle_input(b);
            step();
        }
        const OBJ_CLIENT_INFO *info =
            (const OBJ_CLIENT_INFO *)scripted_client_find(b, OBJTYPE_CLIENT_INFO, ida);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->color_body, 1000 + n);
    }
    // Counted after the three rounds of colour changes, so an emoticon relayed twice would show
    // here.
    EXPECT_EQ(b->emoticons, 1);
    EXPECT_EQ(a->emoticons, 1);

    // Leaving is told to the others.
    b->chat.clear();
    scripted_client_close(a);
    EXPECT_TRUE(run_until([&] { return !b->chat.empty(); }));
    EXPECT_NE(b->chat[0].text.find("has left"), std::string::npos);
    // The id -1 marks a line from the server itself and not from a player.
    EXPECT_EQ(b->chat[0].cid, -1);
}

TEST_F(ServerFixture, RemoteConsoleNeedsThePasswordAndBansGuessers) {
    // Capturing starts before the password is set, so the check at the end covers the logins and
    // the console use.
    test_log_capture_start();
    SCRIPTED_CLIENT *admin = join("admin");
    // Disabled while no password is set.
    scripted_client_rcon_auth(admin, "");
    // A refusal still has to be answered with a line; silence would leave the admin guessing.
    EXPECT_TRUE(run_until([&] { return !admin->rcon_lines.empty(); }));
    EXPECT_EQ(admin->rcon_authed, 0);

    sys_str_copy(server_config.sv_rcon_password, "hunter2", sizeof(server_config.sv_rcon_password));
    scripted_client_rcon(admin, "status");   // not authed: ignored
    scripted_client_rcon_auth(admin, "hunter2");
    EXPECT_TRUE(run_until([&] { return admin->rcon_authed == 1; }));
    admin->rcon_lines.clear();
    scripted_client_rcon(admin, "status");
    // The answer to status comes as several lines, so this waits for the one naming the admin.
    EXPECT_TRUE(run_until([&] {
        for (auto &line : admin->rcon_lines)
            if (line.find("name='admin'") != std::string::npos)
                return true;
        return false;
    }));
    // The password is never shown back.
    admin->rcon_lines.clear();
    // A setting's name without a value asks for its current value, which is where the password
    // could leak.
    scripted_client_rcon(admin, "sv_rcon_password");
    EXPECT_TRUE(run_until([&] { return !admin->rcon_lines.empty(); }));
    for (auto &line : admin->rcon_lines)
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;

    SCRIPTED_CLIENT *guesser = join("guesser");
    // Three wrong guesses are enough for the ban. The steps between them let the server handle
    // each on its own.
    for (const char *guess : {"a", "b", "c"}) {
        scripted_client_rcon_auth(guesser, guess);
        for (int i = 0; i < 5; i++)
            step();
    }
    EXPECT_EQ(guesser->rcon_authed, 0);
    EXPECT_TRUE(run_until([&] { return guesser->phase == SCRIPTED_OFFLINE; }));
    EXPECT_NE(guesser->close_reason.find("banned"), std::string::npos) << guesser->close_reason;
    EXPECT_EQ(guesser->close_reason.find("password"), std::string::npos) << guesser->close_reason;

    // The address is refused on its next connect.
    SCRIPTED_CLIENT *again = add_client("again");
    EXPECT_TRUE(run_until([&] { return again->phase == SCRIPTED_OFFLINE; }));
    EXPECT_NE(again->close_reason.find("banned"), std::string::npos);

    for (auto &line : test_log_lines())
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    // The clients here share this address, so the ban is lifted rather than left behind.
    console_run_line("unban 127.0.0.1");
}

TEST_F(ServerFixture, DummiesPopulateTheMapAndBigSnapshotsSplit) {
    SCRIPTED_CLIENT *c = join("watcher");
    server_config.sv_max_clients = 16;   // dummies take slots inside the limit
    // Fifteen dummies and the watcher make exactly the sixteen characters waited for below.
    server_config.dbg_dummies = 15;
    int cid = scripted_client_local_id(c);
    c->ack = -1;
    EXPECT_TRUE(run_until([&] {
        int seen = 0;
        for (int i = 0; i < MAX_CLIENTS; i++)
            if (scripted_client_find(c, OBJTYPE_CHARACTER, i))
                seen++;
        return seen == 16;
    }));
    EXPECT_EQ(cid, 0);   // dummies take the ids above the network slots
    // With the watcher at id 0, id 15 is a dummy. The position is remembered to see later whether
    // it moves by itself.
    int x0 = ((const OBJ_CHARACTER *)scripted_client_find(c, OBJTYPE_CHARACTER, 15))->core.x;
    int y0 = ((const OBJ_CHARACTER *)scripted_client_find(c, OBJTYPE_CHARACTER, 15))->core.y;
    // A full snapshot of sixteen pibs needs several parts.
    c->ack = -1;
    send_idle_input(c);
    // Leaves the loop at the first snapshot that came in more than one part.
    EXPECT_TRUE(run_until([&] { return c->multi_part_snaps > 0; }));
    for (int i = 0; i < 100; i++) {
        send_idle_input(c);
        step();
    }
    const OBJ_CHARACTER *d = (const OBJ_CHARACTER *)scripted_client_find(c, OBJTYPE_CHARACTER, 15);
    ASSERT_NE(d, nullptr);
    // A change on either axis counts, as a dummy may have moved sideways or just fallen.
    EXPECT_TRUE(d->core.x != x0 || d->core.y != y0);
    EXPECT_EQ(c->crc_errors, 0);

    server_config.dbg_dummies = 0;
    EXPECT_TRUE(run_until([&] { return scripted_client_find(c, OBJTYPE_CLIENT_INFO, 15) == nullptr; }));
}

// In the map text S is the spawn, # is wall and x is a death tile. The x row closes the whole
// floor under the spawn, so a pib that does nothing still dies.
TEST_F(ServerFixture, DeathTilesKillAndSpectatorsHaveNoCharacter) {
    ASSERT_EQ(scripted_write_map(dir / "maps/pit.map",
                                 {"##########", "#S.......#", "#........#", "#xxxxxxxx#", "##########"}),
              0);
    // The map changes before the client joins, so it enters straight into the pit.
    console_run_line("change_map pit");
    SCRIPTED_CLIENT *c = join("faller");
    int cid = scripted_client_local_id(c);
    // Falling into the death tiles kills; the death is seen once and the pib comes back.
    int deaths = 0, respawned = 0;
    bool was_alive = false;
    // Counts a respawn when the character is there now, was not at the last look, and a death has
    // been seen. The last condition keeps the very first spawn from counting.
    EXPECT_TRUE(run_until([&] {
        send_idle_input(c);
        const SNAPSHOT *snap = scripted_client_snapshot(c);
        // There may be no snapshot yet, hence the null check in the loop condition.
        for (int i = 0; snap && i < snap->num_items; i++)
            if (snapshot_item_type(snapshot_item(snap, i)) == OBJTYPE_DEATH)
                deaths++;
        bool alive = scripted_client_find(c, OBJTYPE_CHARACTER, cid) != nullptr;
        if (alive && !was_alive && deaths > 0)
            respawned++;
        was_alive = alive;
        return respawned > 0;
    }));
    // One snapshot can be looked at more than once, so the count may exceed the real deaths and
    // just the lower bound is checked.
    EXPECT_GE(deaths, 1);
    EXPECT_LT(gameserver_client_score(cid), 0);

    // Joining the spectators removes the character.
    GAMEMSG_CL_SETTEAM team = {TEAM_SPECTATORS};
    scripted_client_send_game(c, MSGTYPE_CL_SETTEAM, &team);
    scripted_client_flush(c);
    // Both must hold in the same snapshot: the player is listed as a spectator and the character
    // is gone.
    EXPECT_TRUE(run_until([&] {
        send_idle_input(c);
        const OBJ_PLAYER_INFO *p = (const OBJ_PLAYER_INFO *)scripted_client_find(c, OBJTYPE_PLAYER_INFO, cid);
        return p && p->team == TEAM_SPECTATORS && !scripted_client_find(c, OBJTYPE_CHARACTER, cid);
    }));
}

TEST_F(ServerFixture, MotdAfterTheFirstInputBroadcastsAndUniqueNames) {
    sys_str_copy(gameserver_config.sv_motd, "welcome", sizeof(gameserver_config.sv_motd));
    SCRIPTED_CLIENT *a = join("twin");
    EXPECT_TRUE(a->motd.empty());   // not before the client is online: its reset would hide it
    send_idle_input(a);
    EXPECT_TRUE(run_until([&] { return !a->motd.empty(); }));
    EXPECT_EQ(a->motd[0], "welcome");
    // Changing the setting is enough; the server notices the new text and sends it to a client
    // that already got the old one.
    sys_str_copy(gameserver_config.sv_motd, "new rules", sizeof(gameserver_config.sv_motd));
    EXPECT_TRUE(run_until([&] { return a->motd.size() == 2; }));
    EXPECT_EQ(a->motd[1], "new rules");

    // The same name, and one with control bytes and padding, come out distinct and clean.
    SCRIPTED_CLIENT *b = join("twin");
    // The escape ends at the n, which is no hex digit, so the name holds the single byte 1. That
    // byte becomes a space and the padding is cut, which gives "bad name".
    SCRIPTED_CLIENT *c = join("  bad\x01name  ");
    EXPECT_STREQ(server_client_name(scripted_client_local_id(a)), "twin");
    EXPECT_STREQ(server_client_name(scripted_client_local_id(b)), "(1)twin");
    EXPECT_STREQ(server_client_name(scripted_client_local_id(c)), "bad name");

    console_run_line("broadcast hello all");
    EXPECT_TRUE(run_until([&] { return !b->broadcasts.empty() && !c->broadcasts.empty(); }));
    EXPECT_EQ(b->broadcasts[0], "hello all");
}

TEST_F(ServerFixture, TimeLimitEndsTheRoundAndRotatesTheMap) {
    ASSERT_EQ(scripted_write_map(dir / "maps/second.map", {"##########", "#S.......#", "##########"}), 0);
    gameserver_config.sv_timelimit = 1;
    sys_str_copy(gameserver_config.sv_maprotation, "arena second", sizeof(gameserver_config.sv_maprotation));
    SCRIPTED_CLIENT *c = join("rotator", false);
    bool saw_game_over = false;
    // The 80 seconds of ticks have to cover the round, the game-over phase and loading the next
    // map.
    EXPECT_TRUE(run_until(
        [&] {
            send_idle_input(c);
            const OBJ_GAME *g = (const OBJ_GAME *)scripted_client_find(c, OBJTYPE_GAME, 0);
            // Remembered in a flag because game_over is gone again once the new map runs.
            if (g && g->game_over)
                saw_game_over = true;
            return c->map_name == "second" && c->received >= 2;
        },
        80 * SERVER_TICK_SPEED));
    EXPECT_TRUE(saw_game_over);
    EXPECT_STREQ(server.map_name, "second");
}

TEST_F(ServerFixture, ChangedRemoteConsolePasswordLogsEveryoneOut) {
    sys_str_copy(server_config.sv_rcon_password, "first", sizeof(server_config.sv_rcon_password));
    SCRIPTED_CLIENT *admin = join("admin");
    scripted_client_rcon_auth(admin, "first");
    ASSERT_TRUE(run_until([&] { return admin->rcon_authed == 1; }));
    scripted_client_rcon(admin, "sv_rcon_password second");
    for (int i = 0; i < 5; i++)
        step();
    EXPECT_STREQ(server_config.sv_rcon_password, "second");
    // Drops the answer to the password change itself, so a line that turns up from here on would
    // be an answer to status.
    admin->rcon_lines.clear();
    scripted_client_rcon(admin, "status");
    for (int i = 0; i < 10; i++)
        step();
    EXPECT_TRUE(admin->rcon_lines.empty());
}

// Sends a snapshot each tick, where the other tests count on about one in two.
class HighBandwidthServer : public ServerFixture {
    void configure() override { server_config.sv_high_bandwidth = 1; }
};

TEST_F(HighBandwidthServer, SendsASnapshotEveryTick) {
    SCRIPTED_CLIENT *c = join("lan");
    // Joining already brought snapshots, so the test measures from here and not from zero.
    int first = c->latest_tick, received = c->received;
    for (int i = 0; i < 20; i++) {
        send_idle_input(c);
        step();
    }
    // As many snapshots as ticks between the first and the last means that none was skipped.
    EXPECT_EQ(c->received - received, c->latest_tick - first);
    // Of the twenty steps one snapshot may still be on its way, so nineteen are enough.
    EXPECT_GE(c->received - received, 19);
}

TEST_F(ServerFixture, ConsoleKicksBansAndUnbans) {
    SCRIPTED_CLIENT *a = join("kicked");
    console_run_line(("kick " + std::to_string(scripted_client_local_id(a))).c_str());
    EXPECT_TRUE(run_until([&] { return a->phase == SCRIPTED_OFFLINE; }));
    EXPECT_EQ(a->close_reason, "Kicked by console");

    SCRIPTED_CLIENT *b = join("banned");
    console_run_line(("ban " + std::to_string(scripted_client_local_id(b)) + " 10").c_str());
    EXPECT_TRUE(run_until([&] { return b->phase == SCRIPTED_OFFLINE; }));
    EXPECT_NE(b->close_reason.find("banned for 10 minutes"), std::string::npos) << b->close_reason;
    // Another name from the same address, which shows that the ban goes by address and not by
    // player.
    SCRIPTED_CLIENT *c = add_client("refused");
    EXPECT_TRUE(run_until([&] { return c->phase == SCRIPTED_OFFLINE; }));
    EXPECT_NE(c->close_reason.find("banned"), std::string::npos);

    console_run_line("unban 127.0.0.1");
    join("welcome back");
    for (const char *bad : {"ban 15", "ban not-an-address", "kick 99", "unban 1.2.3.4"})
        console_run_line(bad);   // each answers with a line and changes nothing
    // "ban 15" names an empty slot, which has to stay empty.
    EXPECT_EQ(server_client_state(15), SERVER_CLIENT_EMPTY);
}

TEST_F(ServerFixture, TeamChatStaysInTheTeam) {
    SCRIPTED_CLIENT *player = join("player");
    SCRIPTED_CLIENT *watcher = join("watcher");
    GAMEMSG_CL_SETTEAM spectate = {TEAM_SPECTATORS};
    scripted_client_send_game(watcher, MSGTYPE_CL_SETTEAM, &spectate);
    scripted_client_flush(watcher);
    // Waits for the server's own view of the team. A line sent before the change took effect would
    // count as chat of the player's team.
    ASSERT_TRUE(run_until(
        [&] { return gameserver_player_team(scripted_client_local_id(watcher)) == TEAM_SPECTATORS; }));
    player->chat.clear();
    watcher->chat.clear();
    GAMEMSG_CL_SAY team_line = {1, "spectators only"};
    // The first field of the message is 1 for a team line and 0 for one to everybody.
    scripted_client_send_game(watcher, MSGTYPE_CL_SAY, &team_line);
    scripted_client_flush(watcher);
    for (int i = 0; i < 10; i++)
        step();
    ASSERT_EQ(watcher->chat.size(), 1u);
    EXPECT_EQ(watcher->chat[0].team, 1);
    // Nothing can be waited for here, so the ten steps before it give a wrongly sent line time to
    // arrive.
    EXPECT_TRUE(player->chat.empty());
}

TEST_F(ServerFixture, RestartWithWarmupCountsDownThenStartsTheRound) {
    SCRIPTED_CLIENT *c = join("warm");
    console_run_line("restart 2");
    int start = server.tick;
    EXPECT_TRUE(run_until([&] {
        send_idle_input(c);
        const OBJ_GAME *g = (const OBJ_GAME *)scripted_client_find(c, OBJTYPE_GAME, 0);
        return g && g->warmup > 0;
    }));
    EXPECT_TRUE(run_until([&] {
        send_idle_input(c);
        const OBJ_GAME *g = (const OBJ_GAME *)scripted_client_find(c, OBJTYPE_GAME, 0);
        // A warmup of 0 also fits the round before the restart. The start tick rules that one out:
        // it must lie two seconds of ticks or more after the command.
        return g && g->warmup == 0 && g->round_start_tick >= start + 2 * SERVER_TICK_SPEED;
    }));
}

TEST_F(ServerFixture, TeamChangeFloodReachesNobodyElse) {
    SCRIPTED_CLIENT *flooder = join("flooder");
    SCRIPTED_CLIENT *other = join("other");
    other->chat.clear();
    // Two hundred team changes at once: each one announced would fill the other client's
    // resend buffer before it can ack, and drop it.
    for (int n = 0; n < 200; n++) {
        GAMEMSG_CL_SETTEAM team = {n % 2 == 0 ? TEAM_SPECTATORS : TEAM_RED};
        scripted_client_send_game(flooder, MSGTYPE_CL_SETTEAM, &team);
    }
    // The changes go out together, so the server meets them as one burst.
    scripted_client_flush(flooder);
    for (int i = 0; i < 20; i++) {
        // The other client keeps running and acking, so losing it would be down to the flood and
        // not to its silence.
        send_idle_input(other);
        step();
    }
    EXPECT_EQ(other->phase, SCRIPTED_ENTERED) << other->close_reason;
    EXPECT_LE(other->chat.size(), 1u);
    // After a pause the next change goes through.
    for (int i = 0; i < SERVER_TICK_SPEED; i++)
        step();
    int cid = scripted_client_local_id(flooder);
    // Which of the changes took effect is not known, so the team it is not in now is picked;
    // asking for the present one would change nothing.
    GAMEMSG_CL_SETTEAM back = {gameserver_player_team(cid) == TEAM_SPECTATORS ? TEAM_RED : TEAM_SPECTATORS};
    scripted_client_send_game(flooder, MSGTYPE_CL_SETTEAM, &back);
    scripted_client_flush(flooder);
    EXPECT_TRUE(run_until([&] { return gameserver_player_team(cid) == back.team; }));
}

TEST_F(ServerFixture, RemoteConsoleLinesSettingAPasswordAreNotLogged) {
    test_log_capture_start();
    sys_str_copy(server_config.sv_rcon_password, "first", sizeof(server_config.sv_rcon_password));
    SCRIPTED_CLIENT *admin = join("admin");
    struct {
        const char *line;
        const char *secret;
    } cases[] = {
        {"sv_rcon_password zebra1", "zebra1"},
        {"status; sv_rcon_password zebra2", "zebra2"},
        {"echo hi;sv_password zebra3", "zebra3"},
    };
    for (auto &k : cases) {
        // Cleared by hand so that the wait below sees the answer to this login and not the flag of
        // the last round. The password is read afresh: first, then zebra1, then zebra2.
        admin->rcon_authed = 0;
        scripted_client_rcon_auth(admin, server_config.sv_rcon_password);
        ASSERT_TRUE(run_until([&] { return admin->rcon_authed == 1; })) << k.line;
        scripted_client_rcon(admin, k.line);
        for (int i = 0; i < 5; i++)
            step();
        // Shows that the line really ran. Had it been dropped, its absence from the log would
        // prove nothing.
        EXPECT_TRUE(strcmp(server_config.sv_rcon_password, k.secret) == 0 ||
                    strcmp(server_config.sv_password, k.secret) == 0)
            << k.line;
        for (auto &line : test_log_lines())
            EXPECT_EQ(line.find(k.secret), std::string::npos) << line;
    }
}

// A name with no map is left out; a map that fails to load is passed over at the change; with
// nothing else left the round starts again here.
TEST_F(ServerFixture, RotationPassesOverMapsThatCannotBeUsed) {
    ASSERT_EQ(scripted_write_map(dir / "maps/second.map", {"##########", "#S.......#", "##########"}), 0);
    // This file exists, so its name stays in the rotation and it fails when loaded, while
    // "missing" has no file at all.
    std::ofstream(dir / "maps/broken.map") << "not a map";
    struct {
        const char *rotation, *ends_on;
    } cases[] = {
        {"arena missing second", "second"}, {"arena broken second", "second"}, {"arena missing", "arena"}};
    for (const auto &k : cases) {
        // Each case starts from arena, as the one before may have ended on second.
        ASSERT_EQ(server_change_map("arena"), 0);
        // Started anew for each case: a "leaving out" line from the first would fail the second,
        // whose rotation has no missing map.
        test_log_capture_start();
        gameserver_config.sv_timelimit = 1;
        sys_str_copy(gameserver_config.sv_maprotation, k.rotation, sizeof(gameserver_config.sv_maprotation));
        SCRIPTED_CLIENT *c = join(std::string("rotator ") + k.rotation, false);
        bool saw_game_over = false;
        EXPECT_TRUE(run_until(
            [&] {
                send_idle_input(c);
                const OBJ_GAME *g = (const OBJ_GAME *)scripted_client_find(c, OBJTYPE_GAME, 0);
                if (g && g->game_over)
                    saw_game_over = true;
                // The last case ends on the map it began with, so the name alone would fit from
                // the start. A game over must have been seen and a new round be running.
                return saw_game_over && c->map_name == k.ends_on && g && !g->game_over &&
                       c->phase == SCRIPTED_ENTERED;
            },
            80 * SERVER_TICK_SPEED))
            << k.rotation;
        EXPECT_STREQ(server.map_name, k.ends_on) << k.rotation;
        int left_out = 0;
        for (auto &line : test_log_lines())
            left_out += line.find("leaving out 'missing'") != std::string::npos;
        // The notice must appear exactly in the cases that name the missing map.
        EXPECT_EQ(left_out > 0, strstr(k.rotation, "missing") != nullptr) << k.rotation;
        // Leaves and empties the client list, so the next case runs with its own client alone.
        scripted_client_close(c);
        clients.clear();
    }
}

TEST_F(ServerFixture, AClientDroppedDuringAMessageToAllLeavesTheMessageToTheOthers) {
    SCRIPTED_CLIENT *stuck = join("stuck");
    SCRIPTED_CLIENT *other = join("other");
    // The stuck client needs the lower id, so that it is dropped in the middle of a broadcast with
    // the other still to come.
    ASSERT_LT(scripted_client_local_id(stuck), scripted_client_local_id(other));
    other->chat.clear();
    // The stuck client never acks, so long broadcasts soon overflow its resend buffer; the
    // broadcast that does it still reaches the client after it.
    std::string text(900, 'x');
    int sent = 0;
    // Ends when the server frees the slot; the limit of 100 keeps the test from running on if that
    // never happens.
    while (server_client_state(scripted_client_local_id(stuck)) != SERVER_CLIENT_EMPTY && sent < 100) {
        console_run_line(("broadcast " + text + std::to_string(sent)).c_str());
        sent++;
        send_idle_input(other);
        test_clock_advance_ms(20);
        server_update();
        // The clock, the server and this one client are moved by hand. The stuck one is left out,
        // which is what keeps it from acking.
        scripted_client_update(other);
    }
    for (int i = 0; i < 5; i++) {
        send_idle_input(other);
        test_clock_advance_ms(20);
        server_update();
        scripted_client_update(other);
    }
    ASSERT_EQ(other->phase, SCRIPTED_ENTERED);
    // The count includes the broadcast that dropped the stuck client, so losing just that one
    // would fail here.
    EXPECT_EQ((int)other->broadcasts.size(), sent);
    ASSERT_EQ(other->chat.size(), 1u);
    EXPECT_NE(other->chat[0].text.find("has left"), std::string::npos);
    scripted_client_close(stuck);
}

TEST_F(ServerFixture, ChatLinesCannotBreakTheLogOrTheChatIntoLines) {
    test_log_capture_start();
    SCRIPTED_CLIENT *a = join("writer");
    SCRIPTED_CLIENT *b = join("reader");
    b->chat.clear();
    // The text after the line feed imitates the start of a log line. Line feed, carriage return
    // and tab each have to come out as one space.
    GAMEMSG_CL_SAY say = {0, "hi\n[00000000][server]: forged\rline\tend"};
    scripted_client_send_game(a, MSGTYPE_CL_SAY, &say);
    scripted_client_flush(a);
    ASSERT_TRUE(run_until([&] { return !b->chat.empty(); }));
    EXPECT_EQ(b->chat[0].text, "hi [00000000][server]: forged line end");
    int logged = 0;
    for (auto &line : test_log_lines()) {
        if (line.find("forged") == std::string::npos)
            continue;
        logged++;
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    }
    // Makes sure the line was logged at all, as the check in the loop passes by itself when
    // nothing matches.
    EXPECT_EQ(logged, 1);
}
