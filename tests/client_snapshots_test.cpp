// Snapshot intake, the steered clocks and the input history, against the scripted server.
#include <gtest/gtest.h>

#include <random>

#include "engine/client/client.h"
#include "engine/console.h"
#include "engine/packer.h"
#include "game/client/gameclient.h"
#include "support/client_harness.h"

namespace {

// Pairs one real client, started by the harness, with a scripted server in the same process. Most
// tests join first, push hand-made messages from the server, run harness frames so that the client
// reads them, and then check the client_* functions or what the server recorded. SetUp starts the
// harness before it opens the server and writes the map, and it hands over the map checksum before
// any test joins. The clock spike test is the exception: it drives its own SMOOTHTIME and never
// joins.
class ClientSnapshots : public ::testing::Test {
protected:
    void SetUp() override {
        harness.game = gameclient_export();
        harness.start();
        ASSERT_EQ(server.open(), 0);
        server.map_crc = harness.write_map("maps/testmap.map", 64);
    }
    // The game sends an input only when a button changed or 40 ms passed; flipping fire makes
    // one go out at every predicted tick, which the tests of the input history rely on.
    void frame_with_input(int ms = 20) {
        // Starting from 0, the calls give 1, 0, 1 and so on, so the first one presses and the next
        // one releases.
        fire ^= 1;
        console_run_line_stroke(fire, "+fire");
        harness.frame(server, ms);
    }
    int fire = 0;
    void frames(int n) {
        for (int i = 0; i < n; i++)
            harness.frame(server);
    }
    // A snapshot whose delta against nothing compresses to `bytes` or more.
    static const SNAPSHOT *big_snapshot(int seed, int words) {
        // The builder and the output buffer are shared by all calls, so a second call overwrites
        // the snapshot an earlier pointer refers to.
        static SNAPSHOT_BUILDER builder;
        static unsigned char out[SNAPSHOT_MAX_SIZE];
        // A fixed seed gives the same words on every run, and random words compress badly, which
        // keeps the packed size both large and repeatable.
        std::mt19937 random((unsigned)seed);
        snapshot_builder_reset(&builder);
        int *data = (int *)snapshot_builder_add_item(&builder, 19, 1, words * 4);   // variable-size type
        for (int i = 0; i < words; i++)
            data[i] = (int)random();
        snapshot_builder_finish(&builder, (SNAPSHOT *)out);
        return (const SNAPSHOT *)out;
    }
    CLIENT_HARNESS harness;
    TEST_SERVER server;
};

TEST_F(ClientSnapshots, PartsArrivingOutOfOrderAreJoinedOnce) {
    ASSERT_TRUE(harness.join(server));
    // 400 random words take about 2000 bytes: three parts.
    const SNAPSHOT *snap = big_snapshot(1, 400);
    static int delta[SNAPSHOT_MAX_DELTA_SIZE / 4];
    static unsigned char packed[SNAP_INCOMING_SIZE];
    // The delta is taken against the empty snapshot, so the client needs no earlier tick to unpack
    // it.
    int delta_size = snapshot_make_delta(snapshot_empty(), snap, delta, (int)sizeof(delta));
    int size = intarray_compress(delta, delta_size, packed, (int)sizeof(packed));
    // These bounds make the fixed part count of 3 true and leave the last part a size between 1
    // and SNAP_PART_SIZE.
    ASSERT_GT(size, 2 * SNAP_PART_SIZE);
    ASSERT_LE(size, 3 * SNAP_PART_SIZE);
    int tick = 50, crc = snapshot_checksum(snap);
    auto send_part = [&](int t, int part) {
        int part_size = part == 2 ? size - 2 * SNAP_PART_SIZE : SNAP_PART_SIZE;
        // The order is tick, distance back to the base tick, part count, part index, checksum and
        // part size. For tick 50 the distance is 51, and 50 - 51 = -1 means no base.
        std::vector<int> fields = {t, t + 1, 3, part, crc, part_size};
        MSG_PACKER packer;
        msgpacker_reset(&packer);
        msgpacker_add_int(&packer, (SYSMSG_SNAP << 1) | 1);
        for (int v : fields)
            msgpacker_add_int(&packer, v);
        msgpacker_add_raw(&packer, packed + part * SNAP_PART_SIZE, part_size);
        server.send(msgpacker_data(&packer), msgpacker_size(&packer), 0);
        harness.frame(server);
    };
    // The short last part goes first, and the gap at part 1 stays open until the end, so nothing
    // may be counted before that part arrives.
    send_part(tick, 2);
    send_part(tick, 0);
    EXPECT_EQ(client_received_snapshots(), 0);
    send_part(tick, 1);
    EXPECT_EQ(client_received_snapshots(), 1);
    EXPECT_EQ(client_ack_snapshot(), tick);
    // A part of an older tick arriving later is ignored; so is a repeat of the same tick.
    send_part(tick - 1, 0);
    send_part(tick - 1, 1);
    send_part(tick - 1, 2);
    send_part(tick, 0);
    send_part(tick, 1);
    send_part(tick, 2);
    // The late parts form a complete set for both ticks, so a count still at 1 shows they were
    // refused, not merely left waiting for more.
    EXPECT_EQ(client_received_snapshots(), 1);
    EXPECT_EQ(client_ack_snapshot(), tick);
}

TEST_F(ClientSnapshots, EmptySnapshotRepeatsItsBaseWithoutChecksum) {
    int tick = 10;
    ASSERT_TRUE(harness.join_online(server, &tick));
    frames(3);
    int base_tick = client_ack_snapshot();
    int before = client_received_snapshots();
    // The distance 1 names the base: (base_tick + 1) - 1 = base_tick. No checksum or item data
    // goes along.
    server.send_system(SYSMSG_SNAP_EMPTY, {base_tick + 1, 1}, 0);
    frames(1);
    EXPECT_EQ(client_received_snapshots(), before + 1);
    EXPECT_EQ(client_ack_snapshot(), base_tick + 1);
    // Once the clock reaches it, the new tick holds exactly the base's items.
    for (int i = 0; i < 20 && client_current_tick() != base_tick + 1; i++)
        frames(1);
    ASSERT_EQ(client_current_tick(), base_tick + 1);
    ASSERT_EQ(client_snap_num_items(SNAP_CURRENT), 2);
    const int *player = (const int *)client_snap_find_item(SNAP_CURRENT, 9, 0);
    ASSERT_NE(player, nullptr);
    // Word 5 carries the world tick, so the copied item must still show base_tick although it now
    // belongs to base_tick + 1.
    EXPECT_EQ(player[5], base_tick) << "the world tick the base was sent for";
}

TEST_F(ClientSnapshots, ElevenChecksumFailuresAskForAFullSnapshot) {
    int tick = 10;
    ASSERT_TRUE(harness.join_online(server, &tick));
    for (int i = 0; i < 10; i++) {
        server.send_world_tick(tick++);
        harness.frame(server);
    }
    // A real tick must have been acknowledged first, or the -1 expected at the end would prove
    // nothing.
    ASSERT_GE(server.last_acked_tick(), 0);
    const SNAPSHOT *snap = big_snapshot(2, 10);
    for (int i = 0; i < 10; i++) {
        server.send_snapshot(tick++, snap, -1, 1);
        frame_with_input(0);
    }
    EXPECT_EQ(client_crc_errors(), 10);
    EXPECT_NE(server.last_acked_tick(), -1);
    // The tenth failure still left the acknowledged tick alone; this eleventh one sets it to -1
    // and starts the error count again from 0.
    server.send_snapshot(tick++, snap, -1, 1);
    frame_with_input(0);
    EXPECT_EQ(client_crc_errors(), 0);
    EXPECT_EQ(server.last_acked_tick(), -1);
}

TEST_F(ClientSnapshots, SpikesAreIgnoredUntilTheyRepeat) {
    SMOOTHTIME clock = {};
    GRAPH graph;
    graph_init(&graph, -150, 150);
    st_init(&clock, 1000);
    // Each late sample, with -60 as its time left, adds 5 to the counter: 5, 10, 15. Only the
    // third moves the clock's target.
    struct {
        int spike_counter;
        int retargeted;
    } expected[] = {{5, 0}, {10, 0}, {15, 1}};
    int64_t target = 1000;
    for (auto &e : expected) {
        // The target jumps on every round, to 101000, 201000 and 301000, so equality below can
        // only mean that this very update adopted it.
        target += 100000;
        st_update(&clock, &graph, target, -60, 0);
        EXPECT_EQ(clock.spike_counter, e.spike_counter);
        EXPECT_EQ(clock.target == target, e.retargeted == 1) << e.spike_counter;
    }
    // In-time samples pay the counter back one at a time.
    st_update(&clock, &graph, target, 5, 0);
    // One sample that came in time takes off 1: 15 - 1 = 14.
    EXPECT_EQ(clock.spike_counter, 14);
}

TEST_F(ClientSnapshots, FreezeResetsThePredictionClock) {
    int tick = 10;
    ASSERT_TRUE(harness.join_online(server, &tick));
    for (int i = 0; i < 10; i++) {
        server.send_world_tick(tick++);
        harness.frame(server);
    }
    // Earlier lines are dropped so that the count covers only the jump. The four seconds then pass
    // without a client update in between.
    harness.log_lines().clear();
    CLIENT_HARNESS::advance_ms(4000);
    harness.frame(server);
    EXPECT_EQ(harness.count_log("prediction time reset!"), 1);
}

TEST_F(ClientSnapshots, InputForTickFallsBackToEmptyEntriesThenNone) {
    int tick = 10;
    ASSERT_TRUE(harness.join_online(server, &tick));
    for (int i = 0; i < 5; i++) {
        server.send_world_tick(tick++);
        frame_with_input();
    }
    EXPECT_NE(client_input_for_tick(0), nullptr);   // an empty entry still holds tick -1
    // With the 5 frames above this makes 225 inputs, enough to overwrite the last empty entry, so
    // nothing at or before tick 0 remains.
    for (int i = 0; i < 220; i++) {
        server.send_world_tick(tick++);
        frame_with_input();
    }
    EXPECT_EQ(client_input_for_tick(0), nullptr);
    EXPECT_NE(client_input_for_tick(client_predicted_tick()), nullptr);
}

TEST_F(ClientSnapshots, SnapshotAccessStaysInsideTheItems) {
    int tick = 10;
    ASSERT_TRUE(harness.join_online(server, &tick));
    for (int i = 0; i < 5; i++) {
        server.send_world_tick(tick++);
        harness.frame(server);
    }
    ASSERT_EQ(client_snap_num_items(SNAP_CURRENT), 2);
    SNAP_ITEM_INFO info;
    EXPECT_NE(client_snap_get_item(SNAP_CURRENT, 1, &info), nullptr);
    EXPECT_EQ(info.type, 9);
    // The size is in bytes: six words of 4 bytes each.
    EXPECT_EQ(info.data_size, 24);
    // With two items the valid indices are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(client_snap_get_item(SNAP_CURRENT, 2, &info), nullptr);
    EXPECT_EQ(client_snap_get_item(SNAP_CURRENT, -1, &info), nullptr);
    client_snap_invalidate_item(SNAP_CURRENT, 7);   // nothing happens
    EXPECT_NE(client_snap_find_item(SNAP_CURRENT, 9, 0), nullptr);
    // Index 1 is the type 9 item read above, so the lookup that just succeeded must now fail.
    client_snap_invalidate_item(SNAP_CURRENT, 1);
    EXPECT_EQ(client_snap_find_item(SNAP_CURRENT, 9, 0), nullptr);
    float intra = client_intra_tick();
    EXPECT_GE(intra, 0.0f);
    EXPECT_LE(intra, 1.0f);
}

// Broken and malicious messages, one after the other, while online: the client stays
// connected and keeps answering.
TEST_F(ClientSnapshots, HostileScriptLeavesTheClientOnline) {
    int tick = 10;
    ASSERT_TRUE(harness.join_online(server, &tick));
    // The fields follow the order of send_part in the first test. In the entry with both extremes,
    // 2147483647 - (-2147483648) does not fit in an int.
    std::vector<std::vector<int>> snaps = {
        {tick + 1, 0, 32, 0, 0, 900},         // more than 31 parts
        {tick + 1, 0, 3, 3, 0, 10},           // part beyond the count
        {tick + 1, 0, 3, -1, 0, 10},          // negative part
        {tick + 1, 0, 0, 0, 0, 10},           // no parts
        {tick + 1, 0, 2, 0, 0, 901},          // a middle part too big
        {tick + 1, 0, 1, 0, 0, -5},           // negative size
        {tick + 1, -1000, 1, 0, 0, 0},        // delta against a future tick
        {tick + 1, 5, 1, 0, 0, 0},            // delta against an unknown tick
        {tick + 1, 2147483647, 1, 0, 0, 0},   // offset overflow
        {2147483647, -2147483647 - 1, 1, 0, 0, 0},
        {tick + 1, 0},   // truncated
    };
    for (auto &fields : snaps) {
        // The declared size is also passed as the payload length, so an oversized part really
        // brings its bytes. Truncated entries and sizes of zero or less bring none.
        int size = fields.size() >= 6 && fields[5] > 0 ? fields[5] : 0;
        server.send_system(SYSMSG_SNAP, fields, 0, size);
    }
    // Here the fields are tick, distance, checksum and size, followed by the delta itself. The
    // distance tick + 3 gives base -1, so these are not turned down for an unknown base.
    std::vector<std::vector<int>> singles = {
        {tick + 2, tick + 3, 12345, 8, 1, 2, 3, 4, 5, 6, 7, 8},   // garbage delta words
        {tick + 2, tick + 3, 0, 4000},                            // size beyond the message
        {tick + 2, tick + 3, 0, 20, 100000, 100000, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (auto &fields : singles)
        server.send_system(SYSMSG_SNAP_SINGLE, fields, 0);
    server.send_system(SYSMSG_INPUT_TIMING, {2147483647, 2147483647}, 0);
    // The lowest int is written as a subtraction because 2147483648 alone does not fit in an int.
    server.send_system(SYSMSG_INPUT_TIMING, {client_predicted_tick(), -2147483647 - 1}, 0);
    server.send_system(SYSMSG_MAP_DATA, {1, -1, 100}, 1);
    server.send_system(SYSMSG_RCON_AUTH_STATUS, {}, 1);
    server.send_system(99, {1, 2, 3}, 1);
    unsigned char empty_message[1] = {0x80};   // a var-int cut off: no message word at all
    server.send(empty_message, 1, 1);
    // Twenty good ticks follow, so the state is checked after the client has had frames to work
    // through the whole script.
    for (int i = 0; i < 20; i++) {
        server.send_world_tick(tick++);
        harness.frame(server);
    }
    EXPECT_EQ(client_connection_state(), CLIENT_ONLINE);
    // Replies are counted before the ping goes out, so only a new one can end the wait, and
    // exactly one is expected.
    int pings = server.count(SYSMSG_PING_REPLY);
    server.send_system(SYSMSG_PING, {}, 0);
    harness.run_until(
        server, [&] { return server.count(SYSMSG_PING_REPLY) > pings; }, 10);
    EXPECT_EQ(server.count(SYSMSG_PING_REPLY), pings + 1);
}

}   // namespace
