// The whole join through the seeded lossy relay: 10 % loss, duplication and reordering both
// ways. A 100 KiB map must arrive intact, and the client must then stay online for a minute of
// (fake) time. PINDREL_RELAY_SECONDS shortens or lengthens the online part.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/client/client.h"
#include "game/client/gameclient.h"
#include "support/client_harness.h"
#include "testkit/relay.h"

namespace {

TEST(ClientRelay, MapDownloadsIntactAndTheClientStaysOnline) {
    CLIENT_HARNESS harness;
    harness.game = gameclient_export();
    harness.start();
    TEST_SERVER server;
    ASSERT_EQ(server.open(), 0);
    std::vector<unsigned char> bytes;
    server.map_crc = harness.write_map("source.map", 100 * 1024, &bytes);
    ASSERT_GT(bytes.size(), 100u * 1024);
    server.map_data = bytes;

    RELAY relay;
    RELAY_CONFIG config = {0.10, 0.10, 0.10, 5, 40, 1234};
    ASSERT_EQ(relay_open(&relay, server.port(), config), 0);
    auto frame = [&] {
        CLIENT_HARNESS::advance_ms(20);
        relay_pump(&relay);
        server.pump();
        relay_pump(&relay);
        client_update();
        relay_pump(&relay);
        server.pump();
    };

    client_connect(("127.0.0.1:" + std::to_string(relay_port(&relay))).c_str());
    for (int i = 0; i < 30000 && !server.client_entered; i++)
        frame();
    ASSERT_TRUE(server.client_entered) << client_error_string();

    char name[256];
    sys_str_format(name, sizeof(name), "/Pindrel/downloadedmaps/testmap_%08x.map", server.map_crc);
    SYS_FILE file = sys_file_open((harness.user_dir + name).c_str(), FILE_READ);
    ASSERT_NE(file, nullptr);
    std::vector<unsigned char> stored(bytes.size() + 1);
    unsigned got = sys_file_read(file, stored.data(), (unsigned)stored.size());
    sys_file_close(file);
    stored.resize(got);
    EXPECT_EQ(stored, bytes);

    const char *seconds_text = getenv("PINDREL_RELAY_SECONDS");
    int seconds = seconds_text ? atoi(seconds_text) : 60;
    int tick = 1;
    for (int i = 0; i < 200 && client_connection_state() != CLIENT_ONLINE; i++) {
        server.send_world_tick(tick++);
        frame();
    }
    ASSERT_EQ(client_connection_state(), CLIENT_ONLINE);
    int first_ack = server.last_acked_tick();
    for (int i = 0; i < seconds * 50; i++) {
        server.send_world_tick(tick++);
        frame();
        ASSERT_EQ(client_connection_state(), CLIENT_ONLINE) << "frame " << i << ": " << client_error_string();
    }
    EXPECT_GT(server.last_acked_tick(), first_ack + seconds * 40);
    EXPECT_GT(relay.dropped, 0);
    relay_close(&relay);
}

// Every datagram waits 60 ms each way. One chunk per round trip would take 450 x 120 ms, nearly a
// minute; with eight requests outstanding the map is there in a few seconds.
TEST(ClientRelay, LargeMapOverASlowLinkArrivesInSeconds) {
    CLIENT_HARNESS harness;
    harness.game = gameclient_export();
    harness.start();
    TEST_SERVER server;
    ASSERT_EQ(server.open(), 0);
    std::vector<unsigned char> bytes;
    server.map_crc = harness.write_map("source.map", 450 * 1024, &bytes);
    server.map_data = bytes;

    RELAY relay;
    RELAY_CONFIG config = {0, 0, 0, 0, 0, 1, 60};
    ASSERT_EQ(relay_open(&relay, server.port(), config), 0);
    client_connect(("127.0.0.1:" + std::to_string(relay_port(&relay))).c_str());
    int64_t start = CLIENT_HARNESS::now();
    int ms = 0;
    for (; ms < 30000 && !server.client_entered; ms += 5) {
        CLIENT_HARNESS::advance_ms(5);
        relay_pump(&relay);
        server.pump();
        relay_pump(&relay);
        client_update();
        relay_pump(&relay);
    }
    ASSERT_TRUE(server.client_entered) << client_error_string();
    double seconds = (double)(CLIENT_HARNESS::now() - start) / (double)sys_time_freq();
    EXPECT_LT(seconds, 10.0);
    printf("450 KiB map in %.2f s over a link of 60 ms each way\n", seconds);
    relay_close(&relay);
}

}   // namespace
