// Joining a scripted server over loopback: info, map check and download, ready, online, ping,
// remote console, and the map-name and download faults a hostile server can cause.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/client/client.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/storage.h"
#include "game/client/components/menus/menus.h"
#include "game/client/gameclient.h"
#include "support/child_process.h"
#include "support/client_harness.h"
#include "support/deadline.h"
#include "engine/client/client_config.h"
#include "game/client/game_config.h"

namespace {

// Opens the file for reading and closes it again at once. The handle is only compared with null
// after the close, never used. A file that is there but cannot be opened for reading counts as
// missing.
bool file_exists(const std::string &path) {
    SYS_FILE file = sys_file_open(path.c_str(), FILE_READ);
    if (file)
        sys_file_close(file);
    return file != nullptr;
}

// Each test gets its own harness and its own scripted server, since gtest builds the fixture anew
// for every test. The client's state is global (client_config, game_client, config), so a test
// that changes a setting which could matter to later ones puts it back itself.
class ClientConnection : public ::testing::Test {
protected:
    void SetUp() override {
        // The harness is given the real game client's hooks before it starts, which is what lets
        // the tests read game_client.counts and the menus' popup.
        harness.game = gameclient_export();
        harness.start();
        ASSERT_EQ(server.open(), 0);
    }
    CLIENT_HARNESS harness;
    TEST_SERVER server;
};

// The server announces the checksum of the very file written into the maps folder, so the client
// finds a match and goes to ready without asking for any map data.
TEST_F(ClientConnection, MapInMapsFolderIsReadyAtOnce) {
    server.map_crc = harness.write_map("maps/testmap.map", 64);
    ASSERT_NE(server.map_crc, 0u);
    sys_str_copy(client_config.player_name, "Tester", sizeof(client_config.player_name));

    ASSERT_TRUE(harness.join(server));
    const TEST_MESSAGE *info = server.last(SYSMSG_INFO);
    ASSERT_NE(info, nullptr);
    std::vector<std::string> fields = info->strings(4);
    EXPECT_EQ(fields[0], "0.5 b67d1f1a1eea234e");
    EXPECT_EQ(fields[1], "Tester");
    EXPECT_EQ(server.count(SYSMSG_READY), 1);
    EXPECT_EQ(server.count(SYSMSG_REQUEST_MAP_DATA), 0);
    EXPECT_EQ(game_client.counts.connected, 1);
    EXPECT_STREQ(client_current_map_name(), "testmap");
}

TEST_F(ClientConnection, MissingMapIsDownloadedOnceAndFoundOnRejoin) {
    // A checksum with a leading zero digit shows the zero padding of the stored name.
    std::vector<unsigned char> bytes;
    // Tries file sizes until the checksum is below 0x10000000, which is when its first of eight
    // hex digits is 0. About one checksum in sixteen is that small, so 400 sizes are plenty. On
    // leaving the loop, bytes and server.map_crc belong to the same size.
    for (int size = 5000; size < 5400; size++) {
        server.map_crc = harness.write_map("source.map", size, &bytes);
        if (server.map_crc < 0x10000000u)
            break;
    }
    ASSERT_LT(server.map_crc, 0x10000000u);
    server.map_data = bytes;
    server.chunk_size = 1000;
    ASSERT_TRUE(harness.join(server));
    // Eight requests stay outstanding; every chunk is asked once, none twice.
    int chunks = (int)(bytes.size() + 999) / 1000;
    std::vector<int> asked;
    // Collected in the order received, so comparing the whole list also catches a repeated,
    // skipped or swapped request, which a plain count would not.
    for (const TEST_MESSAGE &m : server.received)
        if (m.system && m.id == SYSMSG_REQUEST_MAP_DATA)
            asked.push_back(m.ints().at(0));
    std::vector<int> expected;
    // Sizes from 5000 to 5399 make 5 or 6 chunks of 1000 bytes, so the maximum is 8 and the
    // expected list is 0 to 7. The client asks for its full set of eight at the start, before it
    // can know that the map ends sooner.
    for (int i = 0; i < std::max(chunks, 8); i++)
        expected.push_back(i);
    EXPECT_EQ(asked, expected);
    EXPECT_EQ(server.count(SYSMSG_READY), 1);

    char name[256];
    // The stored name carries the announced checksum padded to eight digits: 0x0abc1234 gives
    // testmap_0abc1234.map, not testmap_abc1234.map.
    sys_str_format(name, sizeof(name), "downloadedmaps/testmap_%08x.map", server.map_crc);
    EXPECT_TRUE(file_exists(harness.user_dir + "/Pindrel/" + name)) << name;
    EXPECT_FALSE(file_exists(harness.user_dir + "/Pindrel/" + name + ".tmp"));

    client_disconnect();
    // A fresh server starts its message counts at zero. It gets the checksum but no map data, so
    // the join can only succeed from the file the first download left behind.
    TEST_SERVER again;
    ASSERT_EQ(again.open(), 0);
    again.map_crc = server.map_crc;
    ASSERT_TRUE(harness.join(again));
    EXPECT_EQ(again.count(SYSMSG_REQUEST_MAP_DATA), 0);
    EXPECT_EQ(again.count(SYSMSG_READY), 1);
}

TEST_F(ClientConnection, WrongDownloadLeavesNoTrustedFile) {
    std::vector<unsigned char> bytes;
    unsigned crc = harness.write_map("source.map", 3000, &bytes);
    // Flipping one bit guarantees a checksum that differs from the real one, whatever the real one
    // is.
    server.map_crc = crc ^ 1;   // the server lies about the checksum
    server.map_data = bytes;
    // Connects directly instead of through join, because this connection is meant to fail before
    // the client is ready.
    client_connect(server.address().c_str());
    harness.run_until(server, [&] { return client_connection_state() == CLIENT_OFFLINE; });
    EXPECT_EQ(client_connection_state(), CLIENT_OFFLINE);
    EXPECT_NE(std::string(client_error_string()).find("map differs from the server"), std::string::npos)
        << client_error_string();
    char name[256];
    // The name is built from the announced checksum, not the true one: that is where a later join
    // to the same server would look, so a file left there would be taken for the right map.
    sys_str_format(name, sizeof(name), "/Pindrel/downloadedmaps/testmap_%08x.map", crc ^ 1);
    EXPECT_FALSE(file_exists(harness.user_dir + name));
    EXPECT_FALSE(file_exists(harness.user_dir + name + ".tmp"));
}

TEST_F(ClientConnection, StrangeMapNamesDisconnect) {
    // The last name is made of ordinary letters only, so it is refused for its length, yet with
    // the same message as the others.
    const std::string names[] = {"a/b", "a\\b", "", ".hidden", "c:x", "..", std::string(128, 'm')};
    for (const std::string &name : names) {
        // A new server for each name keeps the count of map requests below to this name alone.
        TEST_SERVER hostile;
        ASSERT_EQ(hostile.open(), 0);
        hostile.map_name = name;
        client_connect(hostile.address().c_str());
        // The result of the wait is ignored; if it runs out, the expectations below fail and say
        // which name was at fault.
        harness.run_until(
            hostile, [&] { return client_connection_state() == CLIENT_OFFLINE; }, 100);
        EXPECT_EQ(client_connection_state(), CLIENT_OFFLINE) << name;
        EXPECT_STREQ(client_error_string(), "strange character in map name") << name;
        EXPECT_EQ(hostile.count(SYSMSG_REQUEST_MAP_DATA), 0) << name;
    }
}

TEST_F(ClientConnection, MapDataBeyondTheAnnouncedTotalEndsTheDownload) {
    std::vector<unsigned char> bytes(20000, 7);
    // No file with this checksum exists, so the client has to start a download. The value need not
    // fit the data, because the download never gets far enough to be checked.
    server.map_crc = 0x1234;
    server.map_data = bytes;
    client_connect(server.address().c_str());
    ASSERT_TRUE(harness.run_until(server, [&] { return server.count(SYSMSG_REQUEST_MAP_DATA) > 0; }));
    // With its data gone the server leaves later requests unanswered, so the download stays partly
    // done and the next chunk is the one sent by hand.
    server.map_data.clear();   // the first requests were answered; we send the rest by hand
    harness.frame(server);     // their chunks (total 20000) have been taken
    ASSERT_EQ(client_connection_state(), CLIENT_LOADING);
    // 8000 of 20000 bytes fits eight outstanding requests of 1000 bytes each.
    EXPECT_EQ(client_mapdownload_amount(), 8000);
    std::vector<unsigned char> chunk(900, 1);
    // The 8000 bytes held plus these 900 make 8900, still under the 20000 announced first but over
    // the new total of 1500. The refusal therefore depends on the total in the latest chunk.
    server.send_map_data(0, 1500, chunk.data(), 900);   // the total changed
    harness.run_until(
        server, [&] { return client_connection_state() == CLIENT_OFFLINE; }, 50);
    EXPECT_EQ(client_connection_state(), CLIENT_OFFLINE);
    EXPECT_STREQ(client_error_string(), "map download too large");
}

TEST_F(ClientConnection, MapDataWithoutDownloadChangesNothing) {
    server.map_crc = harness.write_map("maps/testmap.map", 64);
    ASSERT_TRUE(harness.join(server));
    unsigned char chunk[100] = {0};
    // The chunk holds 100 bytes of a total of 100, so it looks like a whole download. If the
    // client took it, the amount would change or a second ready would go out.
    server.send_map_data(1, 100, chunk, 100);
    for (int i = 0; i < 5; i++)
        harness.frame(server);
    EXPECT_EQ(client_mapdownload_amount(), 0);
    // A total of -1 means that no download has been started; the map was found on disk.
    EXPECT_EQ(client_mapdownload_totalsize(), -1);
    EXPECT_EQ(server.count(SYSMSG_READY), 1);
    EXPECT_NE(client_connection_state(), CLIENT_OFFLINE);
}

TEST_F(ClientConnection, OnlineAfterSecondSnapshotAndInputsAckTheServer) {
    server.map_crc = harness.write_map("maps/testmap.map", 64);
    ASSERT_TRUE(harness.join(server));
    int tick = 100;
    server.send_world_tick(tick++);
    harness.frame(server);
    EXPECT_EQ(client_connection_state(), CLIENT_LOADING);
    server.send_world_tick(tick++);
    harness.frame(server);
    EXPECT_EQ(client_connection_state(), CLIENT_ONLINE);

    // Two snapshots went out as ticks 100 and 101, and fifty more follow, so the newest one sent
    // is 151 and tick ends at 152.
    for (int i = 0; i < 50; i++) {
        server.send_world_tick(tick++);
        harness.frame(server);
    }
    ASSERT_GT(server.count(SYSMSG_INPUT), 10);
    int acked = server.last_acked_tick();
    // With tick at 152 the acknowledged tick must be 149, 150 or 151: the client may lag by up to
    // two snapshots but can never acknowledge one that was not sent.
    EXPECT_GE(acked, tick - 3);
    EXPECT_LT(acked, tick);
    std::vector<int> input = server.last(SYSMSG_INPUT)->ints();
    ASSERT_GE(input.size(), 3u);
    // The size is in bytes: 40 bytes are ten ints of four bytes, which agrees with the message
    // length of 3 + 10 checked next.
    EXPECT_EQ(input[2], 40);   // an idle player's input record
    EXPECT_EQ((int)input.size(), 3 + 10);
    EXPECT_GT(game_client.counts.new_snapshots, 10);
}

TEST_F(ClientConnection, PingLogsOneLatencyLine) {
    server.map_crc = harness.write_map("maps/testmap.map", 64);
    ASSERT_TRUE(harness.join(server));
    // Cleared so that only lines logged after the ping are counted.
    harness.log_lines().clear();
    console_run_line("ping");
    harness.run_until(
        server, [&] { return harness.count_log("latency ") > 0; }, 150);
    // The wait above ends at the first latency line; these extra frames give a second one the
    // chance to show up before the count.
    for (int i = 0; i < 5; i++)
        harness.frame(server);
    EXPECT_EQ(harness.count_log("[client/network]: latency "), 1);
}

TEST_F(ClientConnection, RemoteConsoleReachesTheHooks) {
    server.map_crc = harness.write_map("maps/testmap.map", 64);
    ASSERT_TRUE(harness.join(server));
    console_run_line("rcon_auth secret");
    // Sent without waiting for the server to accept the password: the client passes the command
    // on, and the server decides.
    console_run_line("rcon status");
    // Waiting for the later of the two messages is enough, since the login was sent before it.
    harness.run_until(
        server, [&] { return server.count(SYSMSG_RCON_CMD) > 0; }, 150);
    const TEST_MESSAGE *auth = server.last(SYSMSG_RCON_AUTH);
    ASSERT_NE(auth, nullptr);
    std::vector<std::string> fields = auth->strings(2);
    EXPECT_EQ(fields[0], "");
    EXPECT_EQ(fields[1], "secret");
    EXPECT_EQ(server.last(SYSMSG_RCON_CMD)->strings(1)[0], "status");
    // The password must reach the server but never the log.
    EXPECT_EQ(harness.count_log("secret"), 0);

    server.send_system(SYSMSG_RCON_AUTH_STATUS, {1});
    server.send_rcon_line("hello from the server");
    harness.run_until(
        server, [&] { return game_client.counts.rcon_lines > 0; }, 150);
    EXPECT_EQ(client_rcon_authed(), 1);
    EXPECT_STREQ(game_client.counts.last_rcon_line, "hello from the server");
}

TEST_F(ClientConnection, AddressTexts) {
    // Without a port the client uses 8303. Ports from 0 to 65535 are accepted; 65536, negative
    // numbers, overflowing numbers and trailing letters are refused, and the port is never cut or
    // wrapped to fit.
    struct {
        const char *text;
        int port;                       // expected port, -1: refused at once with "could not resolve TEXT"
        const char *shown;              // the address the popup names
        const char *reason = nullptr;   // the refusal, when not "could not resolve TEXT"
    } cases[] = {
        {"127.0.0.1", 8303, "127.0.0.1:8303"},
        {"127.0.0.1:0", 0, "127.0.0.1:0"},
        {"localhost:8400", 8400, "localhost:8400"},
        {"127.0.0.1:65535", 65535, "127.0.0.1:65535"},
        {"127.0.0.1:65536", -1, "127.0.0.1:65536"},
        {"127.0.0.1:-1", -1, "127.0.0.1:-1"},
        {"127.0.0.1:99999999999999999999", -1, "127.0.0.1:99999999999999999999"},
        {"127.0.0.1:12ab", -1, "127.0.0.1:12ab"},
        {"not..a..host:abc", -1, "not..a..host:abc"},
        {"host.pindrel.invalid:8303", -1, "host.pindrel.invalid:8303"},
        {"", -1, "", "no server address given"},
        {" \t ", -1, " \t ", "no server address given"},
    };
    // A different address sits in the menu's own field, so a popup or error that took its text
    // from there instead of from the connect call would show it and fail.
    sys_str_copy(game_config.ui_server_address, "browser.pindrel.invalid:8303",
                 sizeof(game_config.ui_server_address));
    for (auto &c : cases) {
        client_connect(c.text);
        // The address is kept as typed even when it is refused, apart from the default port being
        // added to one that lacks it.
        EXPECT_STREQ(client_connect_address(), c.shown) << c.text;
        if (c.port >= 0) {
            EXPECT_EQ(client_connection_state(), CLIENT_CONNECTING) << c.text;
            EXPECT_EQ(client_server_address()->port, c.port) << c.text;
            EXPECT_EQ(game_client.menus->popup, POPUP_CONNECTING) << c.text;
        } else {
            EXPECT_EQ(client_connection_state(), CLIENT_OFFLINE) << c.text;
            EXPECT_EQ(client_error_string(),
                      c.reason ? c.reason : std::string("could not resolve ") + c.text);
            EXPECT_EQ(game_client.menus->popup, POPUP_DISCONNECTED) << c.text;
        }
        // Returns to offline so that the next case does not start from this one's connection.
        client_disconnect();
    }
    // The setting is global and outlives the fixture, so it is emptied again.
    game_config.ui_server_address[0] = 0;
}

// Nothing listens on the port: the connect packets go unanswered until the client gives up.
TEST_F(ClientConnection, UnansweredConnectGivesUpAfterTwentySeconds) {
    int port = unused_loopback_port();
    ASSERT_GT(port, 0);
    std::string address = "127.0.0.1:" + std::to_string(port);
    client_connect(address.c_str());
    int ms = 0;
    // Time here is simulated: each round moves the clock by 100 ms, and ms counts what has passed.
    // The 30000 limit only keeps the loop from running on if the client never gives up.
    for (; ms < 30000 && client_connection_state() == CLIENT_CONNECTING; ms += 100) {
        CLIENT_HARNESS::advance_ms(100);
        client_update();
    }
    EXPECT_EQ(client_connection_state(), CLIENT_OFFLINE);
    // In steps of 100 the two bounds leave 20100 or 20200: the client waits the full twenty
    // seconds and then stops within two steps.
    EXPECT_GT(ms, 20000);
    EXPECT_LE(ms, 20200);
    EXPECT_EQ(client_error_string(), "no answer from " + address);
    EXPECT_EQ(harness.count_log("offline error='no answer from " + address + "'"), 1);
    EXPECT_EQ(game_client.menus->popup, POPUP_DISCONNECTED);
}

// The popup tells a player what happened; the log keeps what the connection said.
TEST_F(ClientConnection, ServerReasonsAreToldInPlainWords) {
    server.map_crc = harness.write_map("maps/testmap.map", 64);
    // The first two reasons are reworded for the player; the others already read well and are
    // shown unchanged. The log keeps the sent text in every case.
    struct {
        const char *sent, *logged, *shown;
    } cases[] = {
        {"Server shutdown", "Server shutdown", "the server shut down"},
        {"", "", "the server closed the connection"},
        {"Wrong password", "Wrong password", "Wrong password"},
        {"You have been banned for 5 minutes", "You have been banned for 5 minutes",
         "You have been banned for 5 minutes"},
    };
    for (auto &c : cases) {
        ASSERT_TRUE(harness.join(server)) << c.sent;
        // Cleared after the join, so the count of one offline line belongs to this drop alone.
        harness.log_lines().clear();
        server.drop(c.sent);
        harness.run_until(
            server, [] { return client_connection_state() == CLIENT_OFFLINE; }, 100);
        EXPECT_EQ(client_connection_state(), CLIENT_OFFLINE) << c.sent;
        EXPECT_STREQ(client_error_string(), c.shown) << c.sent;
        EXPECT_EQ(harness.count_log(std::string("offline error='") + c.logged + "'"), 1) << c.sent;
        // The same server serves the next case, so the mark left by this join is removed before
        // the client joins again.
        server.client_entered = 0;
    }
}

TEST_F(ClientConnection, StateChangesAreLoggedOnlyUnderDebug) {
    config.debug = 0;
    client_connect(server.address().c_str());
    client_disconnect();
    EXPECT_EQ(harness.count_log("state change"), 0);
    config.debug = 1;
    client_connect(server.address().c_str());
    client_disconnect();
    config.debug = 0;
    // This is the step from offline to connecting that client_connect makes. The disconnect may
    // log changes of its own, with other numbers.
    EXPECT_GE(harness.count_log("state change. last=0 current=1"), 1);
}

TEST_F(ClientConnection, OnlyTwelveByteRepliesFromTheVersionServerCount) {
    sys_str_copy(client_config.cl_version_server, "127.0.0.1", sizeof(client_config.cl_version_server));
    // The lookup takes real time on another thread, so this waits on a real deadline and keeps
    // calling the check until something about the version is logged.
    for (DEADLINE deadline(30); harness.count_log("version") == 0 && !deadline.passed();) {
        client_version_check_step();
        sys_sleep(2);   // the lookup runs on the engine's worker thread
    }
    NET_ADDRESS version_server, other;
    sys_addr_from_str(&version_server, "127.0.0.1:8302");
    sys_addr_from_str(&other, "127.0.0.1:8303");
    // Thirteen bytes, one more than a valid reply, so that the too long case still reads inside
    // the array. Every case sends these same bytes; only the sender and the size differ.
    unsigned char reply[13] = {0xff, 0xff, 0xff, 0xff, 'v', 'e', 'r', 's', 0, 0, 6, 2, 0};
    struct {
        const NET_ADDRESS *from;
        int size;
        // Used as the expected number of log lines: 1 for a reply that is accepted, 0 for one that
        // is ignored.
        int counted;
    } cases[] = {
        {&other, 12, 0}, {&version_server, 13, 0}, {&version_server, 11, 0}, {&version_server, 12, 1}};
    for (auto &c : cases) {
        harness.log_lines().clear();
        NET_CHUNK chunk;
        sys_zero_bytes(&chunk, sizeof(chunk));
        chunk.client_id = -1;
        chunk.address = *c.from;
        chunk.flags = SEND_FLAG_CONNLESS;
        chunk.data = reply;
        chunk.data_size = c.size;
        // Handed straight to the packet handler, which allows any sender address without a real
        // socket behind it.
        client_handle_packet(&chunk);
        EXPECT_EQ(harness.count_log("version does NOT match (0.6.2)"), c.counted) << c.size;
    }
    EXPECT_STREQ(client_latest_version(), "0.6.2");
}

TEST_F(ClientConnection, SilentServerEndsInTimeoutWithItsReason) {
    server.map_crc = harness.write_map("maps/testmap.map", 64);
    ASSERT_TRUE(harness.join(server));
    harness.log_lines().clear();
    // At most 100 steps of 200 ms, twenty simulated seconds, twice the ten seconds named in one of
    // the two reasons.
    for (int i = 0; i < 100 && client_connection_state() != CLIENT_OFFLINE; i++) {
        CLIENT_HARNESS::advance_ms(200);   // the server is never pumped again
        client_update();
    }
    EXPECT_EQ(client_connection_state(), CLIENT_OFFLINE);
    // Whichever of the connection's two silence checks fires first, a player reads the same.
    std::string shown = client_error_string();
    // rfind with position 0 can only match at the start, so this tests for a prefix and leaves the
    // rest of the text open.
    EXPECT_EQ(shown.rfind("the server stopped answering (", 0), 0u) << shown;
    // The sum must be exactly one: one of the two checks ended the connection, and the other did
    // not report it again.
    EXPECT_EQ(harness.count_log("offline error='timeout'") +
                  harness.count_log("offline error='too weak connection (not acked for 10 seconds)'"),
              1);
}

}   // namespace
