// The game client against the scripted server: what a hostile snapshot or message can and cannot
// reach, the per-client records, tuning and server kinds, and the prediction error check.
#include <gtest/gtest.h>

#include <functional>

#include "engine/client/client.h"
#include "engine/config.h"
#include "engine/packer.h"
#include "game/client/gameclient.h"
#include "support/client_harness.h"

namespace {

// One snapshot built item by item.
class WORLD {
public:
    WORLD() { snapshot_builder_reset(&builder_); }
    // Value-initialises the item inside the builder, so fields that a test leaves alone have their
    // defaults. The caller fills in the rest through the pointer before finish().
    template <class T> T *add(int type, int id) {
        T *item = (T *)snapshot_builder_add_item(&builder_, type, id, (int)sizeof(T));
        *item = T();
        return item;
    }
    // The item id and the cid are separate, so a test can pair a valid one with an impossible one:
    // item 1 with cid 40, or item 300 with cid 0.
    OBJ_PLAYER_INFO *player(int id, int cid, int team, int local) {
        OBJ_PLAYER_INFO *p = add<OBJ_PLAYER_INFO>(OBJTYPE_PLAYER_INFO, id);
        p->cid = cid;
        p->team = team;
        p->local = local;
        return p;
    }
    OBJ_CHARACTER *character(int id, int x, int y) {
        OBJ_CHARACTER *c = add<OBJ_CHARACTER>(OBJTYPE_CHARACTER, id);
        c->core.x = x;
        c->core.y = y;
        c->health = 10;
        return c;
    }
    OBJ_CLIENT_INFO *client(int id, const char *name, const char *skin) {
        OBJ_CLIENT_INFO *c = add<OBJ_CLIENT_INFO>(OBJTYPE_CLIENT_INFO, id);
        protocol_str_to_ints(c->name, 6, name);
        protocol_str_to_ints(c->skin, 6, skin);
        return c;
    }
    // The result points into out_ and lives no longer than this WORLD, so a test must keep the
    // WORLD in scope while play() sends it.
    const SNAPSHOT *finish() {
        snapshot_builder_finish(&builder_, (SNAPSHOT *)out_);
        return (const SNAPSHOT *)out_;
    }

private:
    SNAPSHOT_BUILDER builder_;
    unsigned char out_[SNAPSHOT_MAX_SIZE];
};

// Each test starts with a client already joined to a scripted server, feeds it snapshots through
// play() or messages through send_game(), and reads the outcome from game_client.
class GameClient : public ::testing::Test {
protected:
    void SetUp() override {
        harness.game = gameclient_export();
        harness.start();
        ASSERT_EQ(server.open(), 0);
        server.map_crc = harness.write_map("maps/testmap.map", 64);
        ASSERT_TRUE(harness.join_online(server, &tick));
    }
    // The world for `ticks` ticks, one frame each: the game sees it as current and previous.
    void play(const SNAPSHOT *snap, int ticks = 4, int ms = 20) {
        for (int i = 0; i < ticks; i++) {
            server.send_snapshot(tick++, snap, -1);
            harness.frame(server, ms);
        }
    }
    void send_game(int id, const std::vector<int> &ints) {
        MSG_PACKER packer;
        msgpacker_reset(&packer);
        msgpacker_add_int(&packer, id << 1);
        for (int value : ints)
            msgpacker_add_int(&packer, value);
        server.send(msgpacker_data(&packer), msgpacker_size(&packer), 1);
        // The frame takes 0 ms, so the message is handled without moving the clock; the test of
        // the log limit needs its thirty sends to fall within one second.
        harness.frame(server, 0);
    }
    CLIENT_HARNESS harness;
    TEST_SERVER server;
    int tick = 10;
};

// Each case adds one bad item to a world that is otherwise valid, with client 0 as the local
// player. The good items must keep working. Client ids run from 0 to 15, so 16 is the first one
// out of range.
TEST_F(GameClient, HostileIdsAndTeamsNeverReachTheTables) {
    struct CASE {
        const char *name;
        std::function<void(WORLD &)> build;
        // Read as yes or no: 1 means the refusal counter must rise, 0 that it must stand still.
        int rejected;
        std::function<void()> check;
    } cases[] = {
        {"player cid 40", [](WORLD &w) { w.player(1, 40, 0, 0); }, 1,
         [] { EXPECT_EQ(game_client.snap.team_counts[0], 1); }},
        {"player team 7", [](WORLD &w) { w.player(1, 1, 7, 0); }, 1,
         [] {
             EXPECT_EQ(game_client.snap.player_items[1], nullptr);
             EXPECT_EQ(game_client.snap.team_counts[1], 0);
         }},
        {"player team -2", [](WORLD &w) { w.player(1, 1, -2, 0); }, 1,
         [] { EXPECT_EQ(game_client.snap.player_items[1], nullptr); }},
        {"client info id 16", [](WORLD &w) { w.client(16, "far", "default"); }, 1,
         [] { EXPECT_EQ(game_client.snap.client_count, 1); }},
        {"character id 20", [](WORLD &w) { w.character(20, 5, 5); }, 1,
         [] { EXPECT_TRUE(game_client.snap.character_states[0].active); }},
        {"world sound 39", [](WORLD &w) { w.add<OBJ_SOUND>(OBJTYPE_SOUNDWORLD, 0)->soundid = 39; }, 1, [] {}},
        {"world sound -1", [](WORLD &w) { w.add<OBJ_SOUND>(OBJTYPE_SOUNDWORLD, 0)->soundid = -1; }, 1, [] {}},
        {"death of cid 16", [](WORLD &w) { w.add<OBJ_DEATH>(OBJTYPE_DEATH, 0)->cid = 16; }, 0, [] {}},
    };
    for (CASE &c : cases) {
        WORLD world;
        world.player(0, 0, 0, 1);
        world.client(0, "me", "default");
        world.character(0, 100, 100);
        c.build(world);
        const SNAPSHOT *snap = world.finish();
        play(snap);   // until the last case's world is gone
        // Read after the first four ticks, so a rise comes from this case's item and not from the
        // previous case's snapshot.
        int before = game_client.rejected_items;
        play(snap, 2);
        EXPECT_EQ(game_client.snap.my_client_id, 0) << c.name;
        EXPECT_EQ((game_client.rejected_items - before) > 0, c.rejected > 0) << c.name;
        c.check();
    }
}

TEST_F(GameClient, LocalFlagOnAnImpossibleIdMeansSpectating) {
    WORLD world;
    // The cid of 0 is valid and the local flag is set; it is the item id of 300 that rules the
    // item out and leaves the client without a player of its own.
    world.player(300, 0, 0, 1);
    play(world.finish());
    EXPECT_EQ(game_client.snap.my_client_id, -1);
    EXPECT_TRUE(game_client.snap.spectating);
    EXPECT_EQ(game_client.snap.my_player_info, nullptr);
}

TEST_F(GameClient, SlotsFlagsAndSpectators) {
    WORLD world;
    world.player(2, 2, TEAM_SPECTATORS, 1);
    world.client(2, "watcher", "x_ninja");
    world.client(3, "other", "a_b");
    // Client 4 sends its info without a player item. client_count still reaches 3, so it counts
    // client infos and not players, of which there are two.
    world.client(4, "third", "coala");
    world.player(3, 3, 1, 0);
    OBJ_FLAG *first = world.add<OBJ_FLAG>(OBJTYPE_FLAG, 0);
    first->team = 0;
    OBJ_FLAG *second = world.add<OBJ_FLAG>(OBJTYPE_FLAG, 2);
    second->team = 1;
    play(world.finish());
    EXPECT_EQ(game_client.snap.my_client_id, 2);
    EXPECT_TRUE(game_client.snap.spectating);
    EXPECT_STREQ(game_client.clients[2].name, "watcher");
    EXPECT_STREQ(game_client.clients[2].skin_string, "default");
    EXPECT_STREQ(game_client.clients[3].skin_string, "default");
    EXPECT_STREQ(game_client.clients[4].skin_string, "coala");
    EXPECT_EQ(game_client.clients[3].team, 1);
    EXPECT_EQ(game_client.snap.team_counts[1], 1);
    EXPECT_EQ(game_client.snap.client_count, 3);
    ASSERT_NE(game_client.snap.flags[0], nullptr);
    EXPECT_EQ(game_client.snap.flags[0]->team, 1);   // ids 0 and 2 share a slot; the later wins
    EXPECT_EQ(game_client.snap.flags[1], nullptr);

    WORLD nobody;
    nobody.player(3, 3, 1, 0);
    play(nobody.finish());
    EXPECT_EQ(game_client.snap.my_client_id, -1);
    EXPECT_TRUE(game_client.snap.spectating);
}

TEST_F(GameClient, TuningIsReplacedWholeOrNotAtAll) {
    const TUNE_SET defaults;
    std::vector<int> values(defaults.values, defaults.values + NUM_TUNES);
    values[TUNE_INDEX_gravity] = 0;
    // 2 is planted as a marker: it stays after the short message and gives way to 0 after the full
    // one.
    game_client.server_kind = 2;
    // One value short. The changed gravity is among those that do arrive, so a tuning still at its
    // defaults shows that nothing was applied.
    send_game(MSGTYPE_SV_TUNEPARAMS, std::vector<int>(values.begin(), values.end() - 1));
    EXPECT_EQ(game_client.server_kind, 2);
    EXPECT_TRUE(game_client.tuning == TUNE_SET());
    send_game(MSGTYPE_SV_TUNEPARAMS, values);
    EXPECT_EQ(game_client.server_kind, 0);
    EXPECT_EQ(game_client.tuning.values[TUNE_INDEX_gravity], 0);
    EXPECT_EQ(game_client.tuning.values[TUNE_INDEX_hook_length], values[TUNE_INDEX_hook_length]);
}

TEST_F(GameClient, ServerKindFollowsGameTypeAndTuning) {
    TUNE_SET standard, changed;
    changed.values[TUNE_INDEX_gravity] = 1;
    struct {
        const char *type;
        const TUNE_SET *tuning;
        int current, kind;
    } cases[] = {
        {"DM", &standard, 2, 0}, {"TDM", &changed, 0, 2}, {"CTF", &standard, 1, 0}, {"dm", &standard, 0, 1},
        {"MOD", &changed, 0, 1}, {"0.5", &changed, 2, 2}, {"", &changed, 1, 1},
    };
    // DM, TDM and CTF give 0 with default tuning and 2 with changed tuning; MOD gives 1, and so
    // does lower-case dm. In these five rows the current kind differs from the expected one, so
    // just handing it back would fail.
    for (auto &c : cases)
        EXPECT_EQ(game_server_kind(c.type, c.tuning, c.current), c.kind) << c.type;
}

TEST_F(GameClient, EmoticonStampsTheTickItArrived) {
    send_game(MSGTYPE_SV_EMOTICON, {3, 7});
    EXPECT_EQ(game_client.clients[3].emoticon, 7);
    EXPECT_EQ(game_client.clients[3].emoticon_tick, client_current_tick());
    int before = harness.count_log("dropped weird message");
    send_game(MSGTYPE_SV_EMOTICON, {16, 7});
    EXPECT_EQ(harness.count_log("dropped weird message"), before + 1);
}

TEST_F(GameClient, WeirdMessagesAreLoggedAtMostTenASecond) {
    for (int i = 0; i < 30; i++)
        send_game(MSGTYPE_SV_EMOTICON, {99, 1});
    EXPECT_EQ(harness.count_log("dropped weird message"), 10);
    // Thirty drops within one second gave 10 lines and held back 20. Once the second is over, the
    // next drop reports those 20 and logs itself, which makes 11.
    harness.advance_ms(1100);
    send_game(MSGTYPE_SV_EMOTICON, {99, 1});
    EXPECT_EQ(harness.count_log("suppressed 20 lines"), 1);
    EXPECT_EQ(harness.count_log("dropped weird message"), 11);
}

TEST_F(GameClient, RconLinesAreSanitised) {
    // The escape and bell characters each turn into one space, while the printable rest of the
    // sequence, [31m, stays as plain text.
    server.send_rcon_line("red\x1b[31m\x07text");
    harness.run_until(
        server, [&] { return game_client.counts.rcon_lines > 0; }, 50);
    EXPECT_STREQ(game_client.counts.last_rcon_line, "red [31m text");
}

// With no gravity a resting pib predicts the same spot from every snapshot: nothing is logged
// until the server puts it somewhere the prediction did not expect.
TEST_F(GameClient, PredictionErrorOnlyWhenTheServerDisagrees) {
    const TUNE_SET defaults;
    std::vector<int> values(defaults.values, defaults.values + NUM_TUNES);
    values[TUNE_INDEX_gravity] = 0;
    send_game(MSGTYPE_SV_TUNEPARAMS, values);
    // Frames of a quarter tick, so that some predictions come with a new snapshot while the
    // predicted tick stays; the first ones report inputs as late, which moves prediction ahead.
    auto run = [&](int x, bool late) {
        WORLD world;
        world.player(0, 0, 0, 1);
        world.character(0, x, 320);
        const TEST_MESSAGE *input = server.last(SYSMSG_INPUT);
        if (late && input)
            server.send_system(SYSMSG_INPUT_TIMING, {input->ints()[1], -30}, 0);
        server.send_snapshot(tick++, world.finish(), -1);
        for (int i = 0; i < 4; i++)
            harness.frame(server, 5);
    };
    for (int i = 0; i < 10; i++)
        run(320, true);
    ASSERT_GT(client_predicted_tick(), client_current_tick() + 1);
    config.debug = 1;
    int predictions = game_client.counts.predictions;
    for (int i = 0; i < 30; i++)
        run(320, false);
    // More than 30 predictions for 30 snapshots means that prediction kept running, so the absence
    // of errors is not just the absence of predictions.
    EXPECT_GT(game_client.counts.predictions, predictions + 30);
    EXPECT_EQ(harness.count_log("prediction error"), 0);

    // The character moves 10 units a tick, from 330 up to 420, with no velocity to explain it, so
    // predictions made from the snapshots before miss.
    for (int i = 1; i <= 10; i++)
        run(320 + 10 * i, false);
    config.debug = 0;
    EXPECT_GE(harness.count_log("prediction error"), 1);
    EXPECT_GE(harness.count_log("\t1 3"), 1);   // field 1 is x
    EXPECT_EQ(harness.count_log("\t2 "), 0);    // y never changed
}

// However far the predicted tick runs ahead, one prediction covers at most 150 ticks.
TEST_F(GameClient, PredictionIsCappedAtThreeSecondsOfTicks) {
    SNAP_STATE &snap = game_client.snap;
    snap = SNAP_STATE();
    snap.my_client_id = 0;
    snap.character_states[0].active = true;
    snap.character_states[0].cur.core.y = 100;
    struct {
        int current, predicted;
        int effects_tick;
    } cases[] = {{10, INT_MAX, INT_MAX},
                 {INT_MAX, INT_MAX, INT_MAX},
                 {-5, 3, INT_MAX},
                 {INT_MIN, INT_MIN + 3, INT_MAX}};
    // The order of the rows matters: the first takes effects_tick to INT_MAX, and the later ones
    // must not pull it back, even where the predicted tick is only 3. That is why it is lowered by
    // hand afterwards.
    for (auto &c : cases) {
        game_client.predict_ticks(c.current, c.predicted);
        EXPECT_EQ(game_client.effects_tick, c.effects_tick) << c.current;
    }
    game_client.effects_tick = -1;
    game_client.predict_ticks(0, 1000);
    EXPECT_EQ(game_client.effects_tick, 1000);
    // 150 ticks of falling from rest, not 1000.
    EXPECT_LT(game_client.predicted_now.pos.y, 100 + 150 * 0.5f * 151);
}

}   // namespace
