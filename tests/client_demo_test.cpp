// Demos through the client: recording a match against the scripted server with the console
// commands, playing it back through client_update, and the faults a shared demo can bring.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "engine/client/client.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/demo.h"
#include "engine/packer.h"
#include "engine/storage.h"
#include "game/client/components/chat.h"
#include "game/client/components/motd.h"
#include "game/client/gameclient.h"
#include "game/protocol.h"
#include "support/client_harness.h"
#include "support/child_process.h"
#include "support/deadline.h"
#include "support/demo_maker.h"
#include "engine/client/client_config.h"

namespace {

// Runs recorded matches through the whole client and checks that playback gives back what was seen
// live. A match is recorded from a scripted server or a real server process, and each frame's
// previous and current snapshots are flattened into an ITEMS value and stored under the client's
// current tick. The demo is then played, and each frame looks up its tick in that map and
// compares. Other cases build demo bytes by hand to check opening messages, bad content and
// playback errors. The engine and game client are shared by the whole process, so the fixture
// gives each test a fresh user directory and ends connection and recording afterwards.
typedef std::vector<std::vector<int>> ITEMS;   // per item: type, id, then its data words

// The vectors are compared with plain equality, so the order of items counts as well as their
// content.
ITEMS snap_items(int which) {
    ITEMS items;
    for (int i = 0; i < client_snap_num_items(which); i++) {
        SNAP_ITEM_INFO info;
        const int *data = (const int *)client_snap_get_item(which, i, &info);
        std::vector<int> item = {info.type, info.id};
        // data_size is in bytes while the vector holds ints, hence the division: an item of 12
        // bytes adds 3 words and ends up as 5 ints with its type and id.
        item.insert(item.end(), data, data + info.data_size / 4);
        items.push_back(item);
    }
    return items;
}

bool chat_shows(const std::string &text) {
    for (const CHAT_LINE &line : game_client.chat->lines)
        if (line.time != 0 && std::string(line.text).find(text) != std::string::npos)
            return true;
    return false;
}

// The demo player's listeners are plain functions without a context argument, so on_message finds
// its target here. It points at a local of recorded_messages and is valid only while that call
// runs.
std::vector<BYTES> *messages_seen;
void on_snapshot(const void *, int) {}
void on_message(void *data, int size) {
    messages_seen->push_back(BYTES((unsigned char *)data, (unsigned char *)data + size));
}

class ClientDemo : public ::testing::Test {
protected:
    void SetUp() override {
        harness.game = gameclient_export();
        harness.start();
        // The engine starts once per process; every test gets its own user directory.
        user = harness.user_dir + "/Pindrel";
        // The user directory comes first because the three folders made below lie inside it.
        sys_make_dir(user.c_str());
        storage_set_user_dir(user.c_str());
        sys_make_dir((user + "/maps").c_str());
        sys_make_dir((user + "/demos").c_str());
        sys_make_dir((user + "/downloadedmaps").c_str());
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // server that did not open.
        ASSERT_EQ(server.open(), 0);
        server.map_crc = harness.write_map("maps/testmap.map", 64);
    }
    // Runs after a failed ASSERT too, so a test that stopped halfway leaves no connection or
    // recording to the next one in this process.
    void TearDown() override {
        client_disconnect();
        demorec_record_stop();
    }
    bool exists(const std::string &relative) {
        SYS_FILE file = sys_file_open((user + "/" + relative).c_str(), FILE_READ);
        if (file)
            sys_file_close(file);
        return file != nullptr;
    }
    // Records `ticks` world ticks while online; the client's view of each tick, by tick.
    // Plays the running demo to its end; every tick that was seen live must show the same
    // previous and current snapshots. Returns how many ticks were compared.
    int play_back_and_compare(TEST_SERVER &peer, const std::map<int, std::pair<ITEMS, ITEMS>> &seen) {
        int compared = 0;
        // The end of a demo pauses the player, which is the normal way out. The limit of 1000
        // frames keeps a demo that never pauses from hanging the test.
        for (int frame = 0; frame < 1000 && !client_demoplayer_info()->paused; frame++) {
            harness.frame(peer);
            auto it = seen.find(client_current_tick());
            // Live frames need not have landed on each tick that playback shows, and an early tick
            // may have had no previous snapshot yet; neither can be compared. A tick that stays
            // current over several frames is compared and counted each time, so callers check a
            // lower bound, not an exact number.
            if (it == seen.end() || it->second.first.empty())
                continue;
            EXPECT_EQ(snap_items(SNAP_PREV), it->second.first) << "tick " << client_current_tick();
            EXPECT_EQ(snap_items(SNAP_CURRENT), it->second.second) << "tick " << client_current_tick();
            compared++;
        }
        return compared;
    }
    // tick is the next world tick to send and is moved on for the caller, so that later ticks
    // follow without a gap. If the client stays on one tick for two frames, the later view
    // replaces the earlier one.
    std::map<int, std::pair<ITEMS, ITEMS>> record_match(int ticks, int *tick) {
        std::map<int, std::pair<ITEMS, ITEMS>> seen;
        console_run_line("record match");
        EXPECT_TRUE(demorec_is_recording());
        for (int i = 0; i < ticks; i++) {
            server.send_world_tick((*tick)++);
            // True for i = 5, 15, 25 and so on, so 300 ticks give 30 chats and 30 sounds, the
            // counts the playback test expects.
            if (i % 10 == 5) {
                server.send_game_message(MSGTYPE_SV_CHAT);
                // What the sounds component does with the sounds it plays itself.
                MSG_PACKER packer;
                msg_begin(&packer, MSGTYPE_SV_SOUNDGLOBAL);
                msgpacker_add_int(&packer, i % 20);
                // With these two flags the message goes into the demo but not to the server; the
                // test checks both halves.
                client_send_msg(&packer, MSG_RECORD | MSG_NOSEND);
            }
            // The frame runs after the sends, so the client can take in this tick before its
            // snapshots are stored.
            harness.frame(server);
            seen[client_current_tick()] = {snap_items(SNAP_PREV), snap_items(SNAP_CURRENT)};
        }
        return seen;
    }
    // Drives the demo player directly, without the client, so the messages arrive as recorded and
    // not as the game handled them. The path is the full one, and a demo that fails to open or
    // start gives an empty list.
    std::vector<BYTES> recorded_messages(const std::string &path) {
        std::vector<BYTES> messages;
        // Set before the player starts, because messages ahead of the first tick can be delivered
        // right away.
        messages_seen = &messages;
        demoplayer_set_listener(on_snapshot, on_message);
        if (demoplayer_play(path.c_str()) == 0 && demoplayer_start() == 0)
            while (demoplayer_is_playing() && !demoplayer_info()->paused) {
                // The harness clock moves only when told to, so each round has to advance it or
                // playback would stand still.
                CLIENT_HARNESS::advance_ms(100);
                demoplayer_update();
            }
        demoplayer_stop();
        return messages;
    }
    CLIENT_HARNESS harness;
    TEST_SERVER server;
    std::string user;
};

TEST_F(ClientDemo, RecordNeedsAnOnlineClient) {
    // No frame runs after this, so the client cannot get further than connecting before the record
    // command.
    client_connect(server.address().c_str());
    console_run_line("record early");
    EXPECT_EQ(harness.count_log("record: not connected yet"), 1);
    EXPECT_FALSE(demorec_is_recording());
    EXPECT_FALSE(exists("demos/early.demo"));
}

TEST_F(ClientDemo, MatchRecordedOnlinePlaysBackTheSameSnapshotsAtEachTick) {
    int tick = 10;
    ASSERT_TRUE(harness.join_online(server, &tick));
    std::map<int, std::pair<ITEMS, ITEMS>> seen = record_match(300, &tick);
    console_run_line("stoprecord");
    EXPECT_FALSE(demorec_is_recording());
    EXPECT_EQ(server.count(MSGTYPE_SV_SOUNDGLOBAL, 0), 0) << "recorded, never sent";
    client_disconnect();

    ASSERT_EQ(client_play_demo("demos/match.demo"), 0);
    EXPECT_EQ(client_connection_state(), CLIENT_DEMO);
    // Once for joining the server and once more for the demo, which loads its map again.
    EXPECT_EQ(harness.count_log("loaded map 'maps/testmap.map'"), 2);
    int compared = play_back_and_compare(server, seen);
    EXPECT_GT(compared, 250);
    EXPECT_EQ(client_connection_state(), CLIENT_DEMO) << "the end pauses";

    // Seeking through the client lands on the same snapshots too, backwards and forwards.
    for (float fraction : {0.5f, 0.2f, 0.8f}) {
        // No frame runs between the seek and the comparison, so the seek itself must have put both
        // snapshots in place.
        ASSERT_EQ(client_demoplayer_set_position(fraction), 0);
        auto it = seen.find(client_current_tick());
        ASSERT_NE(it, seen.end());
        EXPECT_EQ(snap_items(SNAP_CURRENT), it->second.second) << fraction;
        EXPECT_EQ(snap_items(SNAP_PREV), it->second.first) << fraction;
    }
    client_disconnect();
    EXPECT_EQ(client_connection_state(), CLIENT_OFFLINE);
    EXPECT_FALSE(demoplayer_is_playing());

    // Game messages as received plus the sounds recorded without sending.
    int chats = 0, sounds = 0;
    for (const BYTES &m : recorded_messages(user + "/demos/match.demo")) {
        int system = 0;
        BYTES copy = m;
        MSG_UNPACKER unpacker;
        int id = msg_read_begin(&unpacker, copy.data(), (int)copy.size(), &system);
        // An id has a meaning only together with the system flag, so both are tested; each
        // comparison adds 0 or 1.
        chats += !system && id == MSGTYPE_SV_CHAT;
        sounds += !system && id == MSGTYPE_SV_SOUNDGLOBAL;
    }
    EXPECT_EQ(chats, 30);
    EXPECT_EQ(sounds, 30);
}

// Our own server with dummies running about, in real time: what the client saw live at each
// tick is what playback shows at that tick.
TEST_F(ClientDemo, MatchAgainstOurServerPlaysBackItemForItem) {
    CHILD_PROCESS ours;
    std::string bin = PINDREL_BINARY_DIR;
    ASSERT_EQ(ours.start(bin + "/pindrel-server",
                         {"-d", PINDREL_DATA_DIR, "sv_port 0", "sv_bindaddr 127.0.0.1", "dbg_dummies 6"},
                         harness.scratch / "server.log", harness.scratch.path),
              0);
    // Port 0 lets the operating system choose a free port, so the real number has to be read from
    // the server's output.
    int port = ours.wait_for_number("listening on port ", 60);
    ASSERT_GT(port, 0) << ours.output();
    // Never opened; it is here only because the harness frame and the comparison take a scripted
    // server.
    TEST_SERVER none;
    auto real_frame = [&] {
        harness.frame(none);
        // The server process runs on real time, so the frames must too: 20 ms each, which makes
        // the 150 recorded frames at least 3 seconds of play.
        usleep(20000);
    };
    client_connect(("127.0.0.1:" + std::to_string(port)).c_str());
    for (DEADLINE deadline(60); client_connection_state() != CLIENT_ONLINE && !deadline.passed();)
        real_frame();
    ASSERT_EQ(client_connection_state(), CLIENT_ONLINE);
    console_run_line("record ours");
    std::map<int, std::pair<ITEMS, ITEMS>> seen;
    for (int i = 0; i < 150; i++) {
        real_frame();
        seen[client_current_tick()] = {snap_items(SNAP_PREV), snap_items(SNAP_CURRENT)};
    }
    console_run_line("stoprecord");
    client_disconnect();

    // Joining may have logged the same map, so the log is emptied to count only the load done for
    // the demo.
    CLIENT_HARNESS::log_lines().clear();
    ASSERT_EQ(client_play_demo("demos/ours.demo"), 0);
    EXPECT_EQ(harness.count_log("loaded map 'downloadedmaps/dm1_"), 1) << "the map the client downloaded";
    // Live frames and playback frames fall on ticks independently here, so far fewer matches are
    // asked for than in the scripted test.
    int compared = play_back_and_compare(none, seen);
    EXPECT_GT(compared, 50);
}

// Another recorder's demo may open with messages before its first tick marker.
TEST_F(ClientDemo, DemoOpeningWithAMessagePlaysFromItsStartAndTheGameGetsIt) {
    DEMO_BYTES d;
    d.chunk(DEMO_CHUNK_MESSAGE, demo_game_message(MSGTYPE_SV_MOTD, {}, "welcome to the final"));
    d.chunk(DEMO_CHUNK_MESSAGE, demo_game_message(MSGTYPE_SV_CHAT, {0, -1}, "good luck"));
    d.snapshot(40, 2);
    // Twenty markers of one tick each lead from tick 40 to tick 60, where playback must stop.
    for (int i = 0; i < 20; i++)
        d.marker_diff(1, false);
    demo_write_file(user + "/demos/opening.demo", d.bytes);
    // The game client outlives each test, so the old text is cleared; what is found below can only
    // come from the demo.
    game_client.motd->text[0] = 0;
    ASSERT_EQ(client_play_demo("demos/opening.demo"), 0) << client_error_string();
    EXPECT_EQ(client_connection_state(), CLIENT_DEMO);
    // No frame has run yet, so the opening messages must be delivered within client_play_demo
    // itself.
    EXPECT_STREQ(game_client.motd->text, "welcome to the final");
    EXPECT_TRUE(game_client.motd->is_active());
    EXPECT_TRUE(chat_shows("good luck"));
    EXPECT_EQ(client_demoplayer_info()->first_tick, 40);
    EXPECT_EQ(client_previous_tick(), 40) << "playback starts at the first tick";
    ASSERT_TRUE(harness.run_until(
        server, [] { return client_demoplayer_info()->paused != 0; }, 200));
    EXPECT_EQ(client_current_tick(), 60) << "and plays to the end";
}

// Between "record" and the next snapshot the server may say anything (a new message of the day,
// chat): the demo keeps it ahead of its first tick.
TEST_F(ClientDemo, MessagesBeforeTheFirstRecordedSnapshotAreInTheDemo) {
    int tick = 10;
    ASSERT_TRUE(harness.join_online(server, &tick));
    // Whoever types the name, the file stays in the demos folder.
    for (const char *name : {"../escape", "../../escape", "/tmp/escape", "sub/escape", ".escape"}) {
        SCOPED_TRACE(name);
        console_run_line((std::string("record \"") + name + "\"").c_str());
        EXPECT_FALSE(demorec_is_recording());
    }
    EXPECT_EQ(harness.count_log("a demo name is a plain file name"), 5);
    // From the demos folder, "../escape" would have landed here.
    EXPECT_FALSE(exists("escape.demo"));
    EXPECT_FALSE(exists("demos/.escape.demo"));

    // If that tick were still waiting, its snapshot could be recorded first and the messages below
    // would no longer come before the first tick.
    harness.frame(server);   // the world tick join_online sent last
    console_run_line("record opening");
    ASSERT_TRUE(demorec_is_recording());
    BYTES motd = demo_game_message(MSGTYPE_SV_MOTD, {}, "tonight: the final");
    BYTES chat = demo_game_message(MSGTYPE_SV_CHAT, {0, -1}, "recording starts");
    server.send(motd.data(), (int)motd.size(), 1);
    server.send(chat.data(), (int)chat.size(), 1);
    // No world tick is sent while this waits, so both messages reach the recorder with no snapshot
    // in between.
    ASSERT_TRUE(harness.run_until(
        server, [] { return std::string(game_client.motd->text) == "tonight: the final"; }, 20));
    for (int i = 0; i < 30; i++) {
        server.send_world_tick(tick++);
        harness.frame(server);
    }
    console_run_line("stoprecord");
    client_disconnect();

    std::vector<DEMO_CHUNK_INFO> chunks = demo_parse(demo_read_file(user + "/demos/opening.demo"));
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_TRUE(!chunks[0].tick && chunks[0].type == DEMO_CHUNK_MESSAGE);
    EXPECT_TRUE(!chunks[1].tick && chunks[1].type == DEMO_CHUNK_MESSAGE);
    // The first snapshot has no earlier one to build on, so its marker must be a key one.
    EXPECT_TRUE(chunks[2].tick && chunks[2].key);

    game_client.motd->text[0] = 0;
    ASSERT_EQ(client_play_demo("demos/opening.demo"), 0) << client_error_string();
    EXPECT_STREQ(game_client.motd->text, "tonight: the final");
    EXPECT_TRUE(chat_shows("recording starts"));
}

TEST_F(ClientDemo, NoPasswordEverReachesADemo) {
    int tick = 10;
    ASSERT_TRUE(harness.join_online(server, &tick));
    console_run_line("record secrets");
    // Both secrets are used while the recording runs, and the 20 ticks after them give the
    // recorder time to write whatever it would keep.
    sys_str_copy(client_config.password, "server-secret-1", sizeof(client_config.password));
    client_send_info();
    client_rcon_auth("rcon-secret-2");
    for (int i = 0; i < 20; i++) {
        server.send_world_tick(tick++);
        harness.frame(server);
    }
    // The configuration is shared by the whole process, so the password must not stay set for
    // later tests.
    client_config.password[0] = 0;
    console_run_line("stoprecord");
    std::vector<BYTES> messages = recorded_messages(user + "/demos/secrets.demo");
    BYTES file = demo_read_file(user + "/demos/secrets.demo");
    ASSERT_GT(file.size(), (size_t)DEMO_HEADER_SIZE);
    // Searches the messages as the player unpacks them; chunks are packed in the file, so a search
    // of the raw bytes could miss a secret.
    for (const BYTES &m : messages)
        for (const char *secret : {"server-secret-1", "rcon-secret-2"})
            EXPECT_EQ(std::search(m.begin(), m.end(), secret, secret + strlen(secret)), m.end()) << secret;
    for (const BYTES &m : messages) {
        // Starts as 1 so that a message whose header cannot be read fails the check instead of
        // passing by default.
        int system = 1;
        BYTES copy = m;
        MSG_UNPACKER unpacker;
        msg_read_begin(&unpacker, copy.data(), (int)copy.size(), &system);
        EXPECT_EQ(system, 0) << "no system message is ever recorded";
    }
}

TEST_F(ClientDemo, EveryStateChangeEndsTheRecording) {
    int tick = 10;
    ASSERT_TRUE(harness.join_online(server, &tick));
    console_run_line("record one");
    ASSERT_TRUE(demorec_is_recording());
    // Same map and same crc, yet the client goes through loading again, and that alone must end
    // the recording.
    server.send_map_change("testmap", server.map_crc);   // a new map: loading again
    ASSERT_TRUE(harness.run_until(
        server, [] { return !demorec_is_recording(); }, 50));
    // The condition also sends a world tick each time it is asked, since the client needs
    // snapshots to get online again.
    ASSERT_TRUE(harness.run_until(server, [&] {
        server.send_world_tick(tick++);
        return client_connection_state() == CLIENT_ONLINE;
    }));
    console_run_line("record two");
    ASSERT_TRUE(demorec_is_recording());
    client_disconnect();
    EXPECT_FALSE(demorec_is_recording());
    // One for the map change and one for the disconnect.
    EXPECT_EQ(harness.count_log("Stopped recording"), 2);
}

TEST_F(ClientDemo, SharedDemosWithBadContentAreRefusedOrPlayWithoutTheirMap) {
    auto cut = [](BYTES b, size_t n) {
        b.resize(n);
        return b;
    };
    struct {
        const char *name;
        BYTES file;
        // What client_play_demo returns; it also decides the state checked afterwards, where 0
        // means playing and -1 means offline.
        int result;
        const char *error;   // client_error_string after the attempt
        const char *log;
    } cases[] = {
        {"not a demo", BYTES(300, 'x'), -1, "is not a demo file", ""},
        {"empty", {}, -1, "is not a demo file", ""},
        {"no ticks", DEMO_BYTES().snapshot(3, 1).bytes, -1, "demo contains no ticks", ""},
        {"messages and no tick",
         DEMO_BYTES().chunk(DEMO_CHUNK_MESSAGE, demo_game_message(MSGTYPE_SV_MOTD, {}, "hi")).bytes, -1,
         "demo contains no ticks", ""},
        {"cut before its first tick",
         cut(DEMO_BYTES().chunk(DEMO_CHUNK_MESSAGE, BYTES(200, 7)).snapshot(3, 1).bytes, 160), -1,
         "demo contains no ticks", "is cut off or damaged before its first tick"},
        {"map name leaving the folder",
         DEMO_BYTES("../../settings").snapshot(3, 1).marker_diff(1, false).bytes, 0, "",
         "the demo names no usable map"},
        {"map name without its zero",
         DEMO_BYTES(std::string(64, 'm')).snapshot(3, 1).marker_diff(1, false).bytes, 0, "",
         "playing without a map"},
        {"map the user lacks", DEMO_BYTES("elsewhere").snapshot(3, 1).marker_diff(1, false).bytes, 0, "",
         "map 'downloadedmaps/elsewhere_00000000.map' not found; playing without a map"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        demo_write_file(user + "/demos/shared.demo", c.file);
        CLIENT_HARNESS::log_lines().clear();
        EXPECT_EQ(client_play_demo("demos/shared.demo"), c.result);
        EXPECT_NE(std::string(client_error_string()).find(c.error), std::string::npos)
            << client_error_string();
        if (c.log[0]) {
            EXPECT_EQ(harness.count_log(c.log), 1);
        }
        EXPECT_EQ(client_connection_state(), c.result == 0 ? CLIENT_DEMO : CLIENT_OFFLINE);
        // Each case writes the same file name, so the demo of this one is closed before the next
        // overwrites it.
        client_disconnect();
    }
    // A folder can carry a demo's name; the message must then speak of opening, not of content,
    // and gives the name without its path.
    sys_make_dir((user + "/demos/folder.demo").c_str());
    EXPECT_EQ(client_play_demo("demos/folder.demo"), -1);
    EXPECT_STREQ(client_error_string(), "could not open 'folder.demo'");
}

// The demo list plays whole paths, and demo names can be long: the popup must still say why.
TEST_F(ClientDemo, RefusalOfALongNamedFileKeepsItsReason) {
    std::string name = std::string(100, 'n') + ".demo";
    demo_write_file(user + "/demos/" + name, BYTES(300, 'x'));
    CLIENT_HARNESS::log_lines().clear();
    EXPECT_EQ(client_play_demo((user + "/demos/" + name).c_str()), -1);
    std::string error = client_error_string();
    EXPECT_NE(error.find("is not a demo file"), std::string::npos) << error;
    // The error text may lose the front of a long path, but the end of the name and its closing
    // quote must survive.
    EXPECT_NE(error.find("nnn.demo'"), std::string::npos) << "which file: " << error;
    EXPECT_EQ(harness.count_log("'" + user + "/demos/" + name + "' is not a demo file"), 1)
        << "the log has it all";
}

TEST_F(ClientDemo, PlaybackErrorTakesTheClientOfflineWithItsReason) {
    // The bad chunk comes after ticks 3, 4 and 5, so the demo starts normally and the error
    // appears only during later frames.
    DEMO_BYTES d;
    d.snapshot(3, 1).marker_diff(1, false).marker_diff(1, false).chunk_packed(DEMO_CHUNK_MESSAGE,
                                                                              {0xff, 0xff});
    d.marker_diff(1, false);
    demo_write_file(user + "/demos/broken.demo", d.bytes);
    ASSERT_EQ(client_play_demo("demos/broken.demo"), 0);
    ASSERT_TRUE(harness.run_until(
        server, [] { return client_connection_state() == CLIENT_OFFLINE; }, 50));
    EXPECT_STREQ(client_error_string(), "error during network decompression");
}

}   // namespace
