// Demo files: the format the recorder writes, playback of what was recorded, timing, seeking,
// and every kind of damaged or hostile file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <map>
#include <random>
#include <set>

#include "engine/demo.h"
#include "engine/huffman.h"
#include "engine/packer.h"
#include "engine/snapshot.h"
#include "engine/storage.h"
#include "game/protocol.h"
#include "support/demo_maker.h"
#include "support/scratch_dir.h"

namespace {

// Time moves only through advance_ms, so playback speed does not depend on the machine. It is not
// reset between tests and simply runs on.
int64_t fake_now = 1000000;
int64_t fake_clock() { return fake_now; }
// Widened to 64 bits before the multiplication, and multiplied before dividing so no fraction is
// lost early. At a frequency of 1000000, 20 ms adds 20000.
void advance_ms(int ms) { fake_now += (int64_t)ms * sys_time_freq() / 1000; }

std::vector<std::string> logs;
void capture(const char *line) { logs.push_back(line); }
// Counts lines that contain the text, not occurrences within a line. SetUp clears the log, and
// tests that loop over cases clear it again for each one.
int count_log(const std::string &needle) {
    int n = 0;
    for (const std::string &line : logs)
        n += line.find(needle) != std::string::npos;
    return n;
}

// What one playback delivered, in order. The result stays -1 until both opening and starting have
// succeeded.
struct PLAYED {
    int result = -1;
    std::vector<std::pair<int, BYTES>> snaps;   // current tick, snapshot
    std::vector<std::pair<int, BYTES>> msgs;    // current tick, message bytes as delivered
};
// The player's callbacks take no context argument, so this pointer tells them where to store. It
// must be set before any call that can deliver something, and is cleared afterwards because it
// points at a local variable.
PLAYED *listening;

// Each delivered snapshot has to validate before it is stored, whatever the file was like. The
// tick is read during the callback, so it is the tick the player was in at delivery, and the bytes
// are copied out of the player's buffer.
void on_snapshot(const void *data, int size) {
    ASSERT_EQ(snapshot_validate(data, size), 0);
    listening->snaps.push_back({demoplayer_info()->current_tick,
                                BYTES((const unsigned char *)data, (const unsigned char *)data + size)});
}
void on_message(void *data, int size) {
    listening->msgs.push_back(
        {demoplayer_info()->current_tick, BYTES((unsigned char *)data, (unsigned char *)data + size)});
}

// Message bytes come back padded with zeros to whole words.
BYTES unpadded(BYTES bytes, size_t size) {
    for (size_t i = size; i < bytes.size(); i++)
        EXPECT_EQ(bytes[i], 0) << "padding byte " << i;
    // Only ever shortens. A message that came back too short keeps its length, so the comparison
    // with the original fails instead of being padded into a match.
    bytes.resize(size < bytes.size() ? size : bytes.size());
    return bytes;
}

class Demo : public ::testing::Test {
protected:
    // Clock, log sink and static sizes are installed once for the whole suite, before the first
    // test.
    static void SetUpTestSuite() {
        sys_time_set_source(fake_clock);
        sys_log_add_sink(capture);
        protocol_register_static_sizes();
    }
    void SetUp() override {
        // The recorder is given names such as demos/match.demo relative to the user folder, so
        // this sends them into the scratch folder, where demo_path finds them. The demos folder
        // must exist before a recording starts.
        storage_set_user_dir(scratch.path.c_str());
        sys_make_dir((scratch / "demos").c_str());
        logs.clear();
        demoplayer_set_listener(on_snapshot, on_message);
    }
    // Player and recorder are global, and a failed ASSERT can leave either running. Both are
    // stopped while the scratch folder still exists, since members are destroyed after TearDown.
    void TearDown() override {
        demoplayer_stop();
        demorec_record_stop();
        listening = nullptr;
    }
    std::string demo_path(const std::string &name) { return scratch / ("demos/" + name + ".demo"); }

    // Opens and starts, then plays in frames of `ms` until the end pauses or playback stops.
    PLAYED play(const std::string &path, int ms = 20, int max_frames = 200000) {
        // A refused file skips the start and the loop, leaving -1. After a normal end the player
        // is paused with the demo still loaded, so callers can go on to read its info and header
        // or seek in it.
        PLAYED played;
        listening = &played;
        played.result = demoplayer_play(path.c_str());
        if (played.result == 0)
            played.result = demoplayer_start();
        for (int i = 0; i < max_frames && demoplayer_is_playing() && !demoplayer_info()->paused; i++) {
            advance_ms(ms);
            demoplayer_update();
        }
        listening = nullptr;
        return played;
    }
    SCRATCH_DIR scratch;
};

// The snapshots a recording of ticks first..first+count-1 must give back, by tick.
std::map<int, BYTES> world(int first, int count, int players) {
    // Ticks without a gap: world(100, 600, 8) covers 100 to 699.
    std::map<int, BYTES> out;
    for (int tick = first; tick < first + count; tick++)
        out[tick] = demo_world_snapshot(tick, players);
    return out;
}

TEST_F(Demo, RecordedWorldPlaysBackSnapshotForSnapshotAndMessageForMessage) {
    // Ticks 100 to 699 with 8 players, and messages at ticks divisible by 7. The bytes of the
    // recorded messages come back for comparison.
    std::vector<BYTES> messages = demo_record_world("demos/match.demo", 100, 600, 8, 7);
    ASSERT_FALSE(messages.empty());
    PLAYED played = play(demo_path("match"));
    ASSERT_EQ(played.result, 0);
    EXPECT_EQ(demoplayer_info()->first_tick, 100);
    EXPECT_EQ(demoplayer_info()->last_tick, 699);
    EXPECT_EQ(count_log("end of file"), 1);

    std::map<int, BYTES> expected = world(100, 600, 8);
    ASSERT_EQ(played.snaps.size(), expected.size()) << "one snapshot per tick";
    int previous = -1;
    for (auto &[tick, snap] : played.snaps) {
        EXPECT_GT(tick, previous);
        previous = tick;
        // Checked before the lookup below, because operator[] would quietly insert an empty
        // snapshot for an unknown tick.
        ASSERT_TRUE(expected.count(tick)) << tick;
        EXPECT_EQ(snap, expected[tick]) << "tick " << tick;
    }
    ASSERT_EQ(played.msgs.size(), messages.size());
    for (size_t i = 0; i < messages.size(); i++) {
        EXPECT_EQ(unpadded(played.msgs[i].second, messages[i].size()), messages[i]) << i;
        EXPECT_EQ(played.msgs[i].first % 7, 0) << "a message plays in the tick it was recorded in";
    }
    EXPECT_EQ(std::string(demoplayer_header()->map_name), "testmap");
    EXPECT_EQ(demoplayer_header()->map_crc, 0x12345678u);
    EXPECT_EQ(std::string(demoplayer_header()->type), "client");
}

// What a client receives between starting to record and its first snapshot opens the demo.
TEST_F(Demo, ChunksBeforeTheFirstTickPlayAsPlaybackStarts) {
    BYTES motd = demo_game_message(MSGTYPE_SV_MOTD, {}, "welcome");
    BYTES chat = demo_game_message(MSGTYPE_SV_CHAT, {0, -1}, "before the first snapshot");
    ASSERT_EQ(demorec_record_start("demos/lead.demo", "v", "testmap", 0, "client"), 0);
    // No snapshot has been recorded yet, so both messages go into the file ahead of the first tick
    // marker.
    demorec_record_message(motd.data(), (int)motd.size());
    demorec_record_message(chat.data(), (int)chat.size());
    for (int tick = 100; tick < 160; tick++) {
        BYTES snap = demo_world_snapshot(tick, 2);
        demorec_record_snapshot(tick, snap.data(), (int)snap.size());
    }
    demorec_record_stop();
    std::vector<DEMO_CHUNK_INFO> chunks = demo_parse(demo_read_file(demo_path("lead")));
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_TRUE(!chunks[0].tick && chunks[0].type == DEMO_CHUNK_MESSAGE);
    EXPECT_TRUE(!chunks[1].tick && chunks[1].type == DEMO_CHUNK_MESSAGE);
    EXPECT_TRUE(chunks[2].tick && chunks[2].key && chunks[2].value == 100);

    PLAYED played = play(demo_path("lead"));
    ASSERT_EQ(played.result, 0);
    EXPECT_EQ(demoplayer_info()->first_tick, 100);
    EXPECT_EQ(demoplayer_info()->last_tick, 159);
    ASSERT_EQ(played.msgs.size(), 2u);
    // The current tick is -1 until the first marker is played, which is how a listener can tell
    // these messages apart.
    EXPECT_EQ(played.msgs[0].first, -1) << "delivered before the first tick";
    EXPECT_EQ(unpadded(played.msgs[0].second, motd.size()), motd);
    EXPECT_EQ(unpadded(played.msgs[1].second, chat.size()), chat);
    ASSERT_EQ(played.snaps.size(), 60u);
    EXPECT_EQ(played.snaps.front(), std::make_pair(100, demo_world_snapshot(100, 2)));
    // Seeking to the start goes to the first key snapshot: the opening messages came once.
    listening = &played;
    played.msgs.clear();
    ASSERT_EQ(demoplayer_set_position(0), 0);
    EXPECT_TRUE(played.msgs.empty());
    listening = nullptr;

    // A full snapshot before the first marker has no tick of its own: the first tick shows it.
    demo_write_file(demo_path("lead"), DEMO_BYTES()
                                           .chunk(DEMO_CHUNK_MESSAGE, chat)
                                           .chunk(DEMO_CHUNK_SNAPSHOT, demo_world_snapshot(5, 1))
                                           .marker(5, false)
                                           .marker_diff(1, false)
                                           .bytes);
    // The file was overwritten and is opened while the earlier demo is still loaded, so
    // demoplayer_play has to replace what it had. Tick 6 has no data of its own and still gets a
    // snapshot.
    played = play(demo_path("lead"));
    ASSERT_EQ(played.result, 0);
    ASSERT_EQ(played.msgs.size(), 1u);
    EXPECT_EQ(played.msgs[0].first, -1);
    ASSERT_EQ(played.snaps.size(), 2u);
    EXPECT_EQ(played.snaps[0], std::make_pair(5, demo_world_snapshot(5, 1)));
    EXPECT_EQ(played.snaps[1].first, 6);
}

TEST_F(Demo, TickMarkersTakeTheShortFormOnlyForSmallSteps) {
    ASSERT_EQ(demorec_record_start("demos/ticks.demo", "v", "m", 0, "client"), 0);
    BYTES snap = demo_world_snapshot(1, 1);   // the same scene at every tick: empty deltas
    // The steps are 1, 64 and 1. A step of 64 is already too large for the one-byte marker, so
    // tick 165 is written in full, as a 5-byte marker, without being a key.
    for (int tick : {100, 101, 165, 166})
        demorec_record_snapshot(tick, snap.data(), (int)snap.size());
    demorec_record_stop();
    std::vector<DEMO_CHUNK_INFO> chunks = demo_parse(demo_read_file(demo_path("ticks")));
    // Four markers and the key snapshot's data; a delta without changes writes no chunk. For short
    // markers demo_parse gives the tick reached, not the step.
    ASSERT_EQ(chunks.size(), 5u);
    EXPECT_TRUE(chunks[0].tick && chunks[0].key && chunks[0].header_size == 5 && chunks[0].value == 100);
    EXPECT_FALSE(chunks[1].tick);
    EXPECT_EQ(chunks[1].type, DEMO_CHUNK_SNAPSHOT);
    EXPECT_TRUE(chunks[2].tick && !chunks[2].key && chunks[2].header_size == 1 && chunks[2].value == 101);
    EXPECT_TRUE(chunks[3].tick && !chunks[3].key && chunks[3].header_size == 5 && chunks[3].value == 165);
    EXPECT_TRUE(chunks[4].tick && chunks[4].header_size == 1 && chunks[4].value == 166);
}

// A server deltas against the tick the client acknowledged, the recorder against the tick before:
// the same items can then come back in another order. Playback must give the bytes received.
TEST_F(Demo, ItemOrderComesBackAsRecorded) {
    // Writes the id into the item's first int too, so items differ in content as well as in key.
    // Builder and buffer are shared between calls, hence the reset at the start and the copy that
    // is returned.
    auto snap = [](std::vector<int> ids) {
        static SNAPSHOT_BUILDER builder;
        alignas(4) static unsigned char out[SNAPSHOT_MAX_SIZE];
        snapshot_builder_reset(&builder);
        for (int id : ids)
            ((int *)snapshot_builder_add_item(&builder, OBJTYPE_SOUNDWORLD, id, sizeof(OBJ_SOUND)))[0] = id;
        int size = snapshot_builder_finish(&builder, (SNAPSHOT *)out);
        return BYTES(out, out + size);
    };
    // Tick 2 holds the same two items as tick 1 in reverse order, so comparing items by key alone
    // would find no change. Later ticks replace an item in front, append one, and move the last to
    // the front.
    std::vector<BYTES> ticks = {snap({1, 2}), snap({2, 1}), snap({3, 1}), snap({3, 1, 4}), snap({4, 3, 1})};
    ASSERT_EQ(demorec_record_start("demos/order.demo", "v", "m", 0, "client"), 0);
    for (size_t i = 0; i < ticks.size(); i++)
        demorec_record_snapshot((int)i + 1, ticks[i].data(), (int)ticks[i].size());
    demorec_record_stop();
    PLAYED played = play(demo_path("order"));
    ASSERT_EQ(played.snaps.size(), ticks.size());
    for (size_t i = 0; i < ticks.size(); i++)
        EXPECT_EQ(played.snaps[i].second, ticks[i]) << "tick " << i + 1;
}

TEST_F(Demo, StaticSceneWritesOneMarkerBytePerTickBetweenKeySnapshots) {
    ASSERT_EQ(demorec_record_start("demos/static.demo", "v", "m", 0, "client"), 0);
    BYTES snap = demo_world_snapshot(1, 4);
    for (int tick = 0; tick < 600; tick++)
        demorec_record_snapshot(tick, snap.data(), (int)snap.size());
    demorec_record_stop();
    std::vector<DEMO_CHUNK_INFO> chunks = demo_parse(demo_read_file(demo_path("static")));
    int keys = 0, data = 0, short_markers = 0;
    // Sums booleans: 600 ticks give 3 full key markers and 597 one-byte ones. A key falls due 251
    // ticks after the last, and the next, at 753, lies beyond tick 599.
    for (const DEMO_CHUNK_INFO &c : chunks) {
        keys += c.tick && c.key;
        data += !c.tick;
        short_markers += c.tick && c.header_size == 1;
    }
    EXPECT_EQ(keys, 3) << "ticks 0, 251 and 502";
    EXPECT_EQ(data, 3) << "only the key snapshots, no deltas";
    EXPECT_EQ(short_markers, 597);
    PLAYED played = play(demo_path("static"));
    EXPECT_EQ(played.snaps.size(), 600u) << "an empty delta still gives its tick a snapshot";
}

TEST_F(Demo, ChunkSizesUseTheirThreeHeaderForms) {
    ASSERT_EQ(demorec_record_start("demos/sizes.demo", "v", "m", 0, "client"), 0);
    BYTES snap = demo_world_snapshot(1, 1);
    demorec_record_snapshot(1, snap.data(), (int)snap.size());
    // A fixed seed keeps the file the same on each run. Random bytes compress badly, so the
    // growing lengths, 1 to 690, push payloads through all three header forms.
    std::mt19937 random(3);
    std::vector<BYTES> messages;
    for (int length = 1; length < 700; length += 13) {
        BYTES m((size_t)length);
        for (unsigned char &b : m)
            b = (unsigned char)random();
        messages.push_back(m);
        demorec_record_message(m.data(), (int)m.size());
    }
    // A second tick is needed, because the player refuses a demo that has only one.
    demorec_record_snapshot(2, snap.data(), (int)snap.size());
    demorec_record_stop();

    std::set<int> forms;
    for (const DEMO_CHUNK_INFO &c : demo_parse(demo_read_file(demo_path("sizes")))) {
        if (c.tick)
            continue;
        // The bounds apply to the stored payload, not to the message before packing: below 30 the
        // size fits in the first header byte, below 256 it takes one more byte, and beyond that
        // two.
        int expected = c.value < 30 ? 1 : c.value < 256 ? 2 : 3;
        EXPECT_EQ(c.header_size, expected) << "payload of " << c.value << " bytes";
        forms.insert(c.header_size);
    }
    EXPECT_EQ(forms.size(), 3u);
    PLAYED played = play(demo_path("sizes"));
    ASSERT_EQ(played.msgs.size(), messages.size());
    for (size_t i = 0; i < messages.size(); i++)
        EXPECT_EQ(unpadded(played.msgs[i].second, messages[i].size()), messages[i]) << i;
}

TEST_F(Demo, OversizedSnapshotIsLeftOutAndTheNextOneIsAKeySnapshot) {
    // Random words pack to about 75000 bytes and compress to more than one chunk can say; words
    // of 2^27 pack to 5 bytes each, past what the player unpacks, yet compress to 48000.
    struct {
        const char *name;
        unsigned seed;   // 0: every word 2^27
    } cases[] = {{"random words", 5}, {"large words", 0}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        ASSERT_EQ(demorec_record_start("demos/big.demo", "v", "m", 0, "client"), 0);
        std::map<int, BYTES> expected = world(1, 4, 2);
        static SNAPSHOT_BUILDER builder;
        alignas(4) static unsigned char big[SNAPSHOT_MAX_SIZE];
        snapshot_builder_reset(&builder);
        // 64000 bytes, or 16000 words. At 5 bytes each the large words pack to 80000.
        int *words = (int *)snapshot_builder_add_item(&builder, 40, 1, 64000);
        std::mt19937 random(c.seed);
        for (int i = 0; i < 16000; i++)
            words[i] = c.seed ? (int)random() : 1 << 27;
        int big_size = snapshot_builder_finish(&builder, (SNAPSHOT *)big);
        // The raw snapshot is within the payload limit, so it is its packed form that gets it
        // rejected.
        ASSERT_LE(big_size, DEMO_MAX_PAYLOAD);
        demorec_record_snapshot(1, expected[1].data(), (int)expected[1].size());
        demorec_record_snapshot(2, big, big_size);
        demorec_record_snapshot(3, expected[3].data(), (int)expected[3].size());
        demorec_record_snapshot(4, expected[4].data(), (int)expected[4].size());
        // Dropping one snapshot costs one log line and does not end the recording.
        EXPECT_EQ(count_log("demo chunk too large"), 1);
        EXPECT_TRUE(demorec_is_recording());
        demorec_record_stop();

        std::vector<DEMO_CHUNK_INFO> chunks = demo_parse(demo_read_file(demo_path("big")));
        int key_ticks = 0;
        // Tick 3 cannot be stored as a delta, since the player never received tick 2's snapshot;
        // it has to be a key like tick 1.
        for (const DEMO_CHUNK_INFO &chunk : chunks)
            key_ticks += chunk.tick && chunk.key && (chunk.value == 1 || chunk.value == 3);
        EXPECT_EQ(key_ticks, 2);
        PLAYED played = play(demo_path("big"));
        EXPECT_STREQ(demoplayer_error(), "");
        ASSERT_EQ(played.snaps.size(), 4u);
        EXPECT_EQ(played.snaps[1].first, 2);
        EXPECT_EQ(played.snaps[1].second, expected[1]) << "tick 2 repeats what the player had";
        EXPECT_EQ(played.snaps[2].second, expected[3]);
        EXPECT_EQ(played.snaps[3].second, expected[4]);
    }
}

TEST_F(Demo, FullDiskStopsTheRecordingWithAMessage) {
    // Opening /dev/full works on Linux but each write to it fails as if the disk were full. The
    // link puts it under the name the recorder will open.
    if (!sys_dir_exists("/dev") || symlink("/dev/full", demo_path("full").c_str()) != 0)
        GTEST_SKIP() << "no /dev/full here";
    ASSERT_EQ(demorec_record_start("demos/full.demo", "v", "m", 0, "client"), 0);
    // Starting has to succeed, and the loop leaves open at which tick the failure shows. The log
    // must mention it once, however many ticks follow.
    for (int tick = 0; tick < 2000 && demorec_is_recording(); tick++) {
        BYTES snap = demo_world_snapshot(tick, 16);
        demorec_record_snapshot(tick, snap.data(), (int)snap.size());
    }
    EXPECT_FALSE(demorec_is_recording());
    EXPECT_EQ(count_log("demo write failed"), 1);
}

TEST_F(Demo, FileCutAtEveryLengthPlaysUpToItsLastCompleteTick) {
    std::vector<BYTES> messages = demo_record_world("demos/cut.demo", 10, 40, 2, 3);
    BYTES full = demo_read_file(demo_path("cut"));
    std::vector<DEMO_CHUNK_INFO> chunks = demo_parse(full);
    std::map<int, BYTES> expected = world(10, 40, 2);
    std::string path = demo_path("cut_copy");
    for (size_t length = 0; length <= full.size(); length++) {
        demo_write_file(path, BYTES(full.begin(), full.begin() + (long)length));
        // Ticks whose every chunk lies inside the cut file; a cut between two chunks of a tick
        // cannot be told from a clean end, so that tick may play as well.
        int complete = 0;
        // True when the cut falls exactly at the start of a chunk or at the end of the file, so
        // the remaining bytes look like a well-formed demo.
        bool boundary = length == full.size();
        for (size_t i = 0; i < chunks.size(); i++) {
            if (chunks[i].offset == (long)length)
                boundary = true;
            // A later marker starting at or before the cut proves that the tick before it is
            // whole. The first chunk is skipped because no tick precedes it. The last tick has no
            // marker after it and is added for the uncut file: 39 markers plus 1 make 40.
            if (chunks[i].tick && i > 0 && chunks[i].offset <= (long)length)
                complete++;
        }
        if (length == full.size())
            complete++;
        PLAYED played = play(path);
        // A demo needs two ticks. With fewer whole ones and a cut inside a chunk, the file has to
        // be refused; on a boundary either outcome is allowed, as the last tick may count.
        if (complete < 2 && !boundary) {
            EXPECT_EQ(played.result, -1) << length;
            continue;
        }
        if (played.result != 0) {
            EXPECT_LT(complete, 2) << length;
            continue;
        }
        EXPECT_GE((int)played.snaps.size(), complete) << length;
        // Outside a boundary both bounds meet, and the number of snapshots must be exact.
        EXPECT_LE((int)played.snaps.size(), complete + (boundary ? 1 : 0)) << length;
        // That extra tick may lack its delta and repeat the tick before it.
        for (int i = 0; i < complete && i < (int)played.snaps.size(); i++)
            EXPECT_EQ(played.snaps[(size_t)i].second, expected[played.snaps[(size_t)i].first])
                << "cut at " << length << ", tick " << played.snaps[(size_t)i].first;
        ASSERT_LE(played.msgs.size(), messages.size());
        // The delivered messages must be a prefix of the recorded ones, with none skipped or
        // altered.
        for (size_t i = 0; i < played.msgs.size(); i++)
            EXPECT_EQ(unpadded(played.msgs[i].second, messages[i].size()), messages[i]) << length;
        EXPECT_FALSE(demoplayer_is_playing() && !demoplayer_info()->paused) << length;
    }
}

// What plain playback holds once its previous tick is `tick`: the snapshots of the previous and
// the current tick.
TEST_F(Demo, SeekingLandsOnTheStatePlainPlaybackReaches) {
    // Ticks 1000 to 2199, a span of 1199 that the seek target below is computed from.
    demo_record_world("demos/seek.demo", 1000, 1200, 4, 11);
    std::map<int, BYTES> expected = world(1000, 1200, 4);
    PLAYED played;
    listening = &played;
    ASSERT_EQ(demoplayer_play(demo_path("seek").c_str()), 0);
    ASSERT_EQ(demoplayer_start(), 0);
    for (float fraction : {0.9f, 0.1f, 0.5f, 0.0f, 0.995f, 0.3f, 0.3f, 0.75f}) {
        played.snaps.clear();
        ASSERT_EQ(demoplayer_set_position(fraction), 0) << fraction;
        demoplayer_unpause();   // the end of the file paused it
        // A seek aims 5 ticks early. For 0.5 that is 1000 + 599 - 5 = 1594, with 1595 as the
        // current tick. For 0.0 the result would be 995, so it is held at the first tick.
        int wanted = 1000 + (int)(fraction * 1199) - 5;
        int prev = demoplayer_previous_tick(), cur = demoplayer_info()->current_tick;
        EXPECT_EQ(prev, std::max(wanted, 1000)) << fraction;
        EXPECT_EQ(cur, prev + 1) << fraction;
        ASSERT_GE(played.snaps.size(), 2u);
        // Seeking replays from a key snapshot, so the list can begin with earlier ticks. Only the
        // last two are the state it lands on: the previous tick and the current one.
        EXPECT_EQ(played.snaps[played.snaps.size() - 2], std::make_pair(prev, expected[prev])) << fraction;
        EXPECT_EQ(played.snaps.back(), std::make_pair(cur, expected[cur])) << fraction;
        EXPECT_LE(played.snaps.size(), 260u) << "at most the ticks since the nearest key snapshot";
        // And playing on from there stays exact.
        played.snaps.clear();
        // Thirty frames of one tick each. After the seek to 0.995, which lands on 2188, this runs
        // past tick 2199 and pauses, so the next round has to unpause.
        for (int i = 0; i < 30; i++) {
            advance_ms(20);
            demoplayer_update();
        }
        ASSERT_FALSE(played.snaps.empty());
        for (auto &[tick, snap] : played.snaps)
            EXPECT_EQ(snap, expected[tick]) << fraction << " tick " << tick;
    }
    int before = demoplayer_info()->current_tick;
    // Positions run from 0 up to but not including 1. A refused seek, NAN included, must leave the
    // current tick where it was.
    EXPECT_EQ(demoplayer_set_position(1.0f), -1);
    EXPECT_EQ(demoplayer_set_position(-0.1f), -1);
    EXPECT_EQ(demoplayer_set_position(NAN), -1);
    EXPECT_EQ(demoplayer_info()->current_tick, before);
    listening = nullptr;
}

TEST_F(Demo, SpeedScalesPlayingTimeAndPauseStopsIt) {
    demo_record_world("demos/ten.demo", 0, 501, 1, 0);   // 10 seconds
    struct {
        float speed;
        // The playing time in hundredths of a second, which is also the number of 10 ms frames: 10
        // seconds at speed 2 take 500.
        int seconds_x100;
    } cases[] = {{1, 1000}, {2, 500}, {8, 125}, {0.5f, 2000}};
    PLAYED played;
    listening = &played;
    for (auto &c : cases) {
        ASSERT_EQ(demoplayer_play(demo_path("ten").c_str()), 0);
        ASSERT_EQ(demoplayer_start(), 0);
        demoplayer_set_speed(c.speed);
        int frames = 0;
        while (!demoplayer_info()->paused && frames < 10000) {
            advance_ms(10);
            demoplayer_update();
            frames++;
        }
        // The end comes when the last tick is entered, one tick before the span is over.
        EXPECT_NEAR(frames, c.seconds_x100 - 2 / c.speed, 1) << "speed " << c.speed;
    }
    // Reaching the end paused the demo without unloading it, so seeking back works, but it stays
    // paused until told otherwise.
    ASSERT_EQ(demoplayer_set_position(0.5f), 0);
    demoplayer_unpause();
    for (int i = 0; i < 10; i++) {
        advance_ms(10);
        demoplayer_update();
    }
    demoplayer_pause();
    int tick = demoplayer_info()->current_tick;
    float intra = demoplayer_intra_tick();
    // A full second of clock time passes while paused; neither the tick nor the position within it
    // may move.
    for (int i = 0; i < 100; i++) {
        advance_ms(10);
        demoplayer_update();
    }
    EXPECT_EQ(demoplayer_info()->current_tick, tick);
    EXPECT_EQ(demoplayer_intra_tick(), intra);
    // Nothing makes time run backwards or stand still by speed.
    for (float bad : {0.0f, -1.0f, NAN, INFINITY}) {
        // Refused values leave the speed of the last case, 0.5, in place, whereas a finite speed
        // that is too large is brought down to 1000.
        demoplayer_set_speed(bad);
        EXPECT_EQ(demoplayer_info()->speed, 0.5f) << bad;
    }
    demoplayer_set_speed(1e9f);
    EXPECT_EQ(demoplayer_info()->speed, 1000.0f);
    listening = nullptr;
}

TEST_F(Demo, DamagedFilesAreRefusedStoppedOrSkippedWithAClearMessage) {
    // Compresses the bytes as they are, without packing them into var-ints first. A faulty var-int
    // stream thus gets through decompression and fails in the stage after it.
    auto compressed = [](const BYTES &packed) {
        BYTES c(70000);
        c.resize((size_t)net_compress(packed.data(), (int)packed.size(), c.data(), (int)c.size()));
        return c;
    };
    // Adds raw bytes behind a well-formed demo, for chunk headers that promise more than follows.
    // The demo is taken by value, so the caller's copy is untouched.
    auto append = [](DEMO_BYTES d, const BYTES &raw) {
        d.bytes.insert(d.bytes.end(), raw.begin(), raw.end());
        return d.bytes;
    };
    auto cut = [](BYTES b, size_t n) {
        b.resize(n);
        return b;
    };
    // Ticks 100 (a key snapshot), 101 and 102.
    auto three = [] { return DEMO_BYTES().snapshot(100, 1).marker_diff(1, false).marker_diff(1, false); };
    BYTES cut_varint = {0x80};
    BYTES one_byte_varints(60000, 0);   // 240000 bytes of ints
    BYTES bad_delta = {0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0, 0, 0, 0, 0};
    BYTES not_a_snapshot = {1, 0, 0, 0, 9, 0, 0, 0};
    // Damage is met in four ways. A file without two usable ticks is refused. A broken chunk
    // structure ends the demo at the last good tick, where it pauses. A payload that cannot be
    // unpacked stops playback when its tick comes: tick 102's bad payload leaves the 2 snapshots
    // of 100 and 101. A snapshot or delta that unpacks but is unusable is skipped, and its tick
    // repeats the one before, or shows nothing if there was none.
    struct CASE {
        const char *name;
        BYTES file;
        int play_result;       // of demoplayer_play and demoplayer_start
        const char *message;   // logged
        int snapshots;         // delivered before the end or the stop
        bool stops;            // playback ends (rather than pausing at the end)
    } cases[] = {
        {"empty file", {}, -1, "is not a demo file", 0, true},
        {"short header", cut(DEMO_BYTES().bytes, 100), -1, "is not a demo file", 0, true},
        {"format version 2", DEMO_BYTES("m", 2).snapshot(1, 1).marker(2, false).bytes, -1,
         "is not a demo file", 0, true},
        {"header only", DEMO_BYTES().bytes, -1, "demo contains no ticks", 0, true},
        {"one tick", DEMO_BYTES().snapshot(5, 1).bytes, -1, "demo contains no ticks", 0, true},
        {"repeated tick", three().marker(102, false).marker(103, false).bytes, 0, "damaged after tick 102", 3,
         false},
        {"tick running backwards", three().marker(50, true).bytes, 0, "damaged after tick 102", 3, false},
        {"tick past 2^31", three().marker(-1, false).marker_diff(1, false).bytes, 0, "damaged after tick 102",
         3, false},
        {"step past 2^31",
         DEMO_BYTES().snapshot(0x7fffffc0, 1).marker(0x7ffffffe, false).marker_diff(2, false).bytes, 0,
         "damaged after tick 2147483646", 2, false},
        {"diff marker first", DEMO_BYTES().marker_diff(3, true).marker_diff(1, false).bytes, -1,
         "demo contains no ticks", 0, true},
        {"data before the first tick",
         DEMO_BYTES().chunk(DEMO_CHUNK_MESSAGE, {1, 2}).snapshot(1, 1).marker(2, false).bytes, 0, "", 2,
         false},
        {"messages and no tick",
         DEMO_BYTES().chunk(DEMO_CHUNK_MESSAGE, {1, 2}).chunk(DEMO_CHUNK_MESSAGE, {3}).bytes, -1,
         "demo contains no ticks", 0, true},
        {"cut inside data before the first tick", append(DEMO_BYTES(), {0x5e, 40, 1, 2}), -1,
         "demo contains no ticks", 0, true},
        {"size past the end", append(three(), {0x5f, 0xff, 0xff, 1, 2}), 0, "damaged after tick 101", 2,
         false},
        {"size field cut off", append(three(), {0x5f, 0xff}), 0, "damaged after tick 101", 2, false},
        {"tick field cut off", append(three(), {0x80, 0, 0}), 0, "damaged after tick 102", 3, false},
        {"chunk type 0", three().chunk_packed(0, {1, 2, 3}).marker_diff(1, false).bytes, 0,
         "damaged after tick 101", 2, false},
        {"payload that does not decode",
         three().chunk_packed(DEMO_CHUNK_MESSAGE, {0xff, 0xff}).marker_diff(1, false).bytes, 0,
         "error during network decompression", 2, true},
        {"var-int cut off",
         three().chunk_packed(DEMO_CHUNK_MESSAGE, compressed(cut_varint)).marker_diff(1, false).bytes, 0,
         "error during intpack decompression", 2, true},
        {"var-ints overflow the area",
         three().chunk_packed(DEMO_CHUNK_MESSAGE, compressed(one_byte_varints)).marker_diff(1, false).bytes,
         0, "error during intpack decompression", 2, true},
        {"snapshot that does not validate",
         three().chunk(DEMO_CHUNK_SNAPSHOT, not_a_snapshot).marker_diff(1, false).bytes, 0,
         "invalid snapshot, skipped", 4, false},
        {"delta before any snapshot",
         DEMO_BYTES()
             .marker(7, true)
             .chunk(DEMO_CHUNK_DELTA, BYTES(12, 0))
             .marker_diff(1, false)
             .marker_diff(1, false)
             .snapshot(20, 1)
             .marker_diff(1, false)
             .bytes,
         0, "delta without a snapshot before it", 2, false},
        {"delta that does not apply", three().chunk(DEMO_CHUNK_DELTA, bad_delta).marker_diff(1, false).bytes,
         0, "error duing unpacking of delta", 4, false},
    };
    for (CASE &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a message logged by an earlier case could satisfy a later one.
        logs.clear();
        std::string path = demo_path("damaged");
        demo_write_file(path, c.file);
        PLAYED played = play(path);
        EXPECT_EQ(played.result, c.play_result);
        if (c.message[0]) {
            EXPECT_GE(count_log(c.message), 1);
        }
        EXPECT_EQ((int)played.snaps.size(), c.snapshots);
        // Stopping on an error ends playback, while reaching the end only pauses it and still
        // counts as playing.
        EXPECT_EQ(!demoplayer_is_playing(), c.stops);
        if (c.stops) {
            // The error text must still be readable after playback has ended, so it is checked
            // before demoplayer_stop.
            EXPECT_NE(std::string(demoplayer_error()).find(c.message), std::string::npos)
                << demoplayer_error();
        }
        demoplayer_stop();
    }
}

TEST_F(Demo, KeySnapshotIndexStopsGrowingAtItsCap) {
    // A file of nothing but key markers: one key snapshot per tick, past the cap.
    DEMO_BYTES d;
    d.snapshot(0, 1);
    // Ten key ticks more than the index can hold. The first comes from the snapshot at tick 0, the
    // rest from bare 5-byte markers.
    int ticks = DEMO_MAX_KEYFRAMES + 10;
    d.bytes.reserve(d.bytes.size() + (size_t)ticks * 5);
    for (int tick = 1; tick < ticks; tick++)
        d.marker(tick, true);
    demo_write_file(demo_path("keys"), d.bytes);
    PLAYED played;
    listening = &played;
    ASSERT_EQ(demoplayer_play(demo_path("keys").c_str()), 0);
    EXPECT_EQ(demoplayer_info()->last_tick, ticks - 1) << "the ticks are all indexed";
    EXPECT_EQ(count_log("too many key snapshots; seeking ends at tick 1048576"), 1);
    ASSERT_EQ(demoplayer_start(), 0);
    // The middle of the demo lies well below the cap, so seeking there works as usual, again
    // landing 5 ticks before the target.
    EXPECT_EQ(demoplayer_set_position(0.5f), 0);
    EXPECT_EQ(demoplayer_previous_tick(), (ticks - 1) / 2 - 5);
}

TEST_F(Demo, HeaderTextsWithoutZeroBytesAreTerminated) {
    // The map name fills its 64 bytes, and the loops below do the same for the version text (bytes
    // 8 to 71) and the type (140 to 147). With no zero left inside the fields, the comparisons
    // would read on into whatever follows unless the player adds a terminator.
    DEMO_BYTES d(std::string(64, 'A'));
    for (int i = 8; i < 72; i++)
        d.bytes[(size_t)i] = 'V';
    for (int i = 140; i < 148; i++)
        d.bytes[(size_t)i] = 'T';
    d.snapshot(1, 1).marker_diff(1, false);
    demo_write_file(demo_path("texts"), d.bytes);
    ASSERT_EQ(demoplayer_play(demo_path("texts").c_str()), 0);
    EXPECT_EQ(std::string(demoplayer_header()->map_name), std::string(64, 'A'));
    EXPECT_EQ(std::string(demoplayer_header()->net_version), std::string(64, 'V'));
    EXPECT_EQ(std::string(demoplayer_header()->type), std::string(8, 'T'));
}

}   // namespace
