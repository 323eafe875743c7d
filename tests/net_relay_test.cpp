#include "engine/network.h"
#include "testkit/relay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// A client and a server talking through the lossy relay, all on the test clock.
struct LossyLink : ::testing::Test {
    NET_SERVER *server = nullptr;
    NET_CLIENT *client = nullptr;
    RELAY relay;
    int64_t elapsed_ms = 0;

    void open(const RELAY_CONFIG &config) {
        test_net_setup();
        test_clock_start();
        server = netserver_open(test_loopback(0), 2);
        ASSERT_NE(server, nullptr);
        ASSERT_EQ(relay_open(&relay, netserver_port(server), config), 0);
        client = netclient_open(test_loopback(0));
        ASSERT_NE(client, nullptr);
        NET_ADDRESS via_relay = test_loopback(relay_port(&relay));
        netclient_connect(client, &via_relay);
    }
    void TearDown() override {
        netclient_close(client);
        netserver_close(server);
        relay_close(&relay);
        test_clock_stop();
    }
    // One 10 ms frame on both ends; received chunks go to the callbacks.
    template <typename ON_CLIENT, typename ON_SERVER> void frame(ON_CLIENT on_client, ON_SERVER on_server) {
        test_clock_advance_ms(10);
        elapsed_ms += 10;
        netclient_update(client);
        netserver_update(server);
        relay_pump(&relay);
        NET_CHUNK chunk;
        while (netclient_recv(client, &chunk))
            on_client(chunk);
        while (netserver_recv(server, &chunk))
            on_server(chunk);
        netclient_flush(client);
        netserver_flush(server);
        relay_pump(&relay);
    }
    void frame() {
        frame([](const NET_CHUNK &) {}, [](const NET_CHUNK &) {});
    }
    // 2000 vital chunks each way through the relay: all arrive, once, in order.
    void send_both_ways(const RELAY_CONFIG &config, int min_dropped) {
        open(config);
        const int total = 2000;
        int sent_up = 0, sent_down = 0, got_up = 0, got_down = 0;
        bool in_order = true;
        auto check = [&](const NET_CHUNK &chunk, int *got) {
            char expected[32];
            sys_str_format(expected, sizeof(expected), "chunk %d", *got);
            if (std::string((const char *)chunk.data, (size_t)chunk.data_size) != expected)
                in_order = false;
            (*got)++;
        };
        // Stay online first: the server's side opens with the client's first chunk.
        while (netclient_state(client) != NETCLIENT_ONLINE && elapsed_ms < 20000)
            frame();
        ASSERT_EQ(netclient_state(client), NETCLIENT_ONLINE);

        // A chunk every other frame each way: 50 a second, far more vital traffic than a game sends.
        // (Resend requests are honoured twice a second, which caps what heavy loss lets through.)
        for (int frames = 0; (got_up < total || got_down < total) && elapsed_ms < 120000 && in_order;
             frames++) {
            if (sent_up < total && frames % 2 == 0)
                send(true, sent_up++);
            if (sent_down < total && frames % 2 == 0 && netserver_client_state(server, 0) == CONN_ONLINE)
                send(false, sent_down++);
            frame([&](const NET_CHUNK &chunk) { check(chunk, &got_down); },
                  [&](const NET_CHUNK &chunk) {
                      if (chunk.client_id == 0)
                          check(chunk, &got_up);
                  });
            ASSERT_EQ(netclient_state(client), NETCLIENT_ONLINE)
                << netclient_error(client) << " at " << elapsed_ms;
            int slot = netserver_client_state(server, 0);
            ASSERT_TRUE(slot == CONN_ONLINE || slot == CONN_PENDING) << slot << " at " << elapsed_ms;
        }
        EXPECT_TRUE(in_order);
        EXPECT_EQ(got_up, total);
        EXPECT_EQ(got_down, total);
        // Nothing more turns up once everything is through: no chunk is delivered twice.
        for (int i = 0; i < 200; i++)
            frame([&](const NET_CHUNK &chunk) { check(chunk, &got_down); },
                  [&](const NET_CHUNK &chunk) { check(chunk, &got_up); });
        EXPECT_EQ(got_up, total);
        EXPECT_EQ(got_down, total);
        EXPECT_GT(relay.dropped, min_dropped) << "the relay did drop";
    }
    void send(bool to_server, int index) {
        char text[32];
        sys_str_format(text, sizeof(text), "chunk %d", index);
        NET_CHUNK chunk;
        memset(&chunk, 0, sizeof(chunk));
        chunk.flags = SEND_FLAG_VITAL;
        chunk.data = text;
        chunk.data_size = (int)strlen(text);
        if (to_server)
            ASSERT_EQ(netclient_send(client, &chunk), 0);
        else
            ASSERT_EQ(netserver_send(server, &chunk), 0);
    }
};

// Heavy loss with some overtaking, and much overtaking with a little loss (chunks ahead of
// their turn wait for the gap). NET_RELAY_SEED picks another run of the relay's generator.
TEST_F(LossyLink, VitalChunksArriveOnceAndInOrder) {
    uint32_t seed = (uint32_t)(getenv("NET_RELAY_SEED") ? atoi(getenv("NET_RELAY_SEED")) : 1234);
    send_both_ways({0.20, 0.05, 0.10, 20, 40, seed}, 500);
}

TEST_F(LossyLink, OvertakenChunksArriveOnceAndInOrder) {
    uint32_t seed = (uint32_t)(getenv("NET_RELAY_SEED") ? atoi(getenv("NET_RELAY_SEED")) : 1234);
    send_both_ways({0.03, 0.05, 0.30, 5, 15, seed, 30}, 50);
}

TEST_F(LossyLink, TotalLossTimesOutAfterTenSeconds) {
    RELAY_CONFIG config = {0.0, 0.0, 0.0, 5, 0, 99};
    open(config);
    while (netserver_client_state(server, 0) != CONN_ONLINE && elapsed_ms < 5000) {
        if (netclient_state(client) == NETCLIENT_ONLINE && elapsed_ms % 100 == 0)
            send(true, 0);
        frame();
    }
    ASSERT_EQ(netserver_client_state(server, 0), CONN_ONLINE);
    for (int i = 0; i < 100; i++)
        frame();   // every chunk acknowledged
    relay_set_loss(&relay, 1.0);
    // Each side gives up ten seconds after the last packet it heard, which came before the cut.
    int64_t freq = sys_time_freq();
    int64_t client_heard = client->conn.last_recv_time;
    int64_t server_heard = server->slots[0].conn.last_recv_time;
    int64_t client_gone = 0, server_gone = 0;
    for (int64_t start = elapsed_ms; (!client_gone || !server_gone) && elapsed_ms - start < 20000;) {
        frame();
        if (!client_gone && netclient_state(client) == NETCLIENT_OFFLINE)
            client_gone = sys_time_get();
        if (!server_gone && netserver_client_state(server, 0) == CONN_OFFLINE)
            server_gone = sys_time_get();
    }
    EXPECT_STREQ(netclient_error(client), "timeout");
    ASSERT_TRUE(client_gone && server_gone);
    EXPECT_GT(client_gone - client_heard, 10 * freq);
    EXPECT_LE(client_gone - client_heard, 10 * freq + freq / 50);
    EXPECT_GT(server_gone - server_heard, 10 * freq);
    EXPECT_LE(server_gone - server_heard, 10 * freq + freq / 50);
}
