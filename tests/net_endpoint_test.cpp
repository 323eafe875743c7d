/*
 * Drives a real client and server over loopback sockets on a test clock, checking connect,
 * delivery, refusal, close and timeout from both ends. Most tests start with connect(), which
 * leaves slot 0 online, one "new" event recorded and at_server empty. They then queue chunks with
 * the send helpers and call pump(), which advances time and lets each end read its socket.
 * Received chunks and server callbacks pile up in the fixture's vectors, so later expectations
 * count from what connect() left behind. Tests that need silence or exact timing bypass pump() or
 * hold the server still.
 */
#include "engine/network.h"
#include "testkit/relay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// Owns a copy of the chunk's bytes, built with an explicit size so that zero bytes inside the data
// survive.
struct RECEIVED {
    int client_id;
    int flags;
    NET_ADDRESS address;
    std::string data;
};

// One server callback, in the order it fired; reason stays empty for "new".
struct EVENT {
    std::string what;   // "new" or "del"
    int client_id;
    std::string reason;
};

// A client endpoint and a server endpoint on loopback, pumped on the test clock.
struct Endpoints : ::testing::Test {
    NET_SERVER *server = nullptr;
    NET_CLIENT *client = nullptr;
    std::vector<RECEIVED> at_client, at_server;
    std::vector<EVENT> events;
    // While this is empty on_check admits everyone; set it to have the server turn away new
    // clients with that text.
    std::string refuse_reason;

    static void on_new(int id, void *user) { ((Endpoints *)user)->events.push_back({"new", id, ""}); }
    static void on_del(int id, const char *reason, void *user) {
        ((Endpoints *)user)->events.push_back({"del", id, reason});
    }
    // Returns 0 to admit the address. To refuse, it writes the reason into the server's buffer,
    // bounded by size, and returns -1; the refused client later shows that text as its error.
    static int on_check(const NET_ADDRESS *address, char *reason, int size, void *user) {
        Endpoints *self = (Endpoints *)user;
        if (self->refuse_reason.empty())
            return 0;
        sys_str_copy(reason, self->refuse_reason.c_str(), size);
        return -1;
    }

    void SetUp() override {
        test_net_setup();
        test_clock_start();
        test_log_capture_start();
        // Port 0 lets the system pick a free port, so server_address() has to ask the server which
        // one it got. The 4 is the number of client slots.
        server = netserver_open(test_loopback(0), 4);
        ASSERT_NE(server, nullptr);
        // The fixture itself is the user pointer, which the static callbacks cast back to reach
        // the vectors.
        netserver_set_callbacks(server, on_new, on_del, on_check, this);
        client = open_client();
    }
    void TearDown() override {
        netclient_close(client);
        netserver_close(server);
        test_clock_stop();
    }
    NET_CLIENT *open_client() {
        NET_CLIENT *c = netclient_open(test_loopback(0));
        EXPECT_NE(c, nullptr);
        return c;
    }
    NET_ADDRESS server_address() const { return test_loopback(netserver_port(server)); }

    // Reads until netclient_recv has nothing left. A null vector discards the chunks, but the
    // reading still matters because it also takes in handshake and close packets.
    static void drain_client(NET_CLIENT *c, std::vector<RECEIVED> *into) {
        NET_CHUNK chunk;
        while (netclient_recv(c, &chunk))
            if (into)
                into->push_back({chunk.client_id, chunk.flags, chunk.address,
                                 std::string((const char *)chunk.data, (size_t)chunk.data_size)});
    }
    // Each round moves the clock, then runs the client, then the server. What the server sends in
    // one round is therefore read by the client in the next, which is why a handshake needs
    // several. The default is 4 rounds of 10 ms, 40 ms in all. With run_server false the server
    // neither reads nor sends, so the client hears silence.
    void pump(int rounds = 4, int step_ms = 10, bool run_server = true) {
        for (int i = 0; i < rounds; i++) {
            test_clock_advance_ms(step_ms);
            netclient_update(client);
            drain_client(client, &at_client);
            if (!run_server)
                continue;
            netserver_update(server);
            NET_CHUNK chunk;
            while (netserver_recv(server, &chunk))
                at_server.push_back({chunk.client_id, chunk.flags, chunk.address,
                                     std::string((const char *)chunk.data, (size_t)chunk.data_size)});
        }
    }
    // Returns netclient_send's result, 0 when accepted and -1 when refused. Without
    // SEND_FLAG_FLUSH an accepted chunk may still be waiting in the client's queue.
    int send_to_server(const std::string &text, int flags) {
        NET_CHUNK chunk;
        memset(&chunk, 0, sizeof(chunk));
        chunk.flags = flags;
        chunk.data = text.data();
        chunk.data_size = (int)text.size();
        chunk.address = server_address();
        return netclient_send(client, &chunk);
    }
    int send_to_client(int id, const std::string &text, int flags) {
        NET_CHUNK chunk;
        memset(&chunk, 0, sizeof(chunk));
        chunk.client_id = id;
        chunk.flags = flags;
        chunk.data = text.data();
        chunk.data_size = (int)text.size();
        // A connected chunk finds its target through client_id; a connectionless one belongs to no
        // slot and needs the address spelled out.
        if (flags & SEND_FLAG_CONNLESS)
            chunk.address = test_loopback(netclient_port(client));
        return netserver_send(server, &chunk);
    }
    // Connects and sends the first chunk, which brings the server's side online as well.
    void connect() {
        NET_ADDRESS address = server_address();
        ASSERT_EQ(netclient_connect(client, &address), 0);
        pump();
        ASSERT_EQ(netclient_state(client), NETCLIENT_ONLINE);
        send_to_server("info", SEND_FLAG_VITAL | SEND_FLAG_FLUSH);
        pump();
        ASSERT_EQ(netserver_client_state(server, 0), CONN_ONLINE);
        ASSERT_FALSE(at_server.empty());
        EXPECT_EQ(at_server.back().data, "info");
        at_server.clear();
    }
    // Compares flags for equality, not as a mask. Received vital chunks carry no vital flag, so 0
    // selects vital and plain chunks alike, in arrival order.
    std::vector<std::string> texts(const std::vector<RECEIVED> &list, int flags) {
        std::vector<std::string> out;
        for (const RECEIVED &r : list)
            if (r.flags == flags)
                out.push_back(r.data);
        return out;
    }
};

TEST_F(Endpoints, RoundTripOnLoopback) {
    connect();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].what, "new");
    EXPECT_EQ(events[0].client_id, 0);

    send_to_server("vital up", SEND_FLAG_VITAL);
    send_to_server("plain up", 0);
    // The hex escape ends at 'g', which is no hex digit, so this is four 0xff bytes and four
    // letters.
    send_to_server("\xff\xff\xff\xffgie2", SEND_FLAG_CONNLESS);
    send_to_client(0, "vital down", SEND_FLAG_VITAL);
    send_to_client(0, "plain down", SEND_FLAG_FLUSH);
    send_to_client(-1, "\xff\xff\xff\xffinf2", SEND_FLAG_CONNLESS);
    pump(60);   // the half-second flush carries the client's queued chunks

    EXPECT_EQ(texts(at_server, 0), (std::vector<std::string>{"vital up", "plain up"}));
    EXPECT_EQ(texts(at_server, SEND_FLAG_CONNLESS), (std::vector<std::string>{"\xff\xff\xff\xffgie2"}));
    EXPECT_EQ(texts(at_client, 0), (std::vector<std::string>{"vital down", "plain down"}));
    EXPECT_EQ(texts(at_client, SEND_FLAG_CONNLESS), (std::vector<std::string>{"\xff\xff\xff\xffinf2"}));
    // Connectionless data carries client_id -1 because it belongs to no slot, even when it comes
    // from a connected peer.
    for (const RECEIVED &r : at_server)
        EXPECT_EQ(r.client_id, r.flags == SEND_FLAG_CONNLESS ? -1 : 0);
    for (const RECEIVED &r : at_client)
        EXPECT_EQ(r.client_id, r.flags == SEND_FLAG_CONNLESS ? -1 : 0);
    EXPECT_EQ(netclient_state(client), NETCLIENT_ONLINE);

    // The server closes with a reason; the client shows it and goes offline.
    EXPECT_EQ(netserver_drop(server, 0, "kicked by the test"), 0);
    // The callback has run and the slot is free as soon as netserver_drop returns; only the client
    // needs the pump, to read the close.
    EXPECT_EQ(events.back().what, "del");
    EXPECT_EQ(events.back().reason, "kicked by the test");
    EXPECT_EQ(netserver_client_state(server, 0), CONN_OFFLINE);
    pump(2);
    EXPECT_EQ(netclient_state(client), NETCLIENT_OFFLINE);
    EXPECT_STREQ(netclient_error(client), "kicked by the test");
    EXPECT_TRUE(test_log_contains("disconnected. reason=\"kicked by the test\""));
}

TEST_F(Endpoints, ClientCloseReachesTheServer) {
    connect();
    netclient_disconnect(client, "bye for now");
    pump(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].what, "del");
    EXPECT_EQ(events[1].reason, "bye for now");
    EXPECT_EQ(netserver_client_address(server, 0), nullptr);
}

// Two limits apply. Data of 1040 bytes fails the payload check, which comes first and so names the
// log line even though the chunk header could not hold that size either. Sizes 1024 to 1039 pass
// it but fail the header check. Connectionless data has no chunk header, so 1039 still goes
// through there.
TEST_F(Endpoints, RefusesChunksThatCannotTravel) {
    connect();
    std::string data(1040, 'x');
    struct {
        int size, flags, result;
        const char *log;
    } cases[] = {
        {1023, SEND_FLAG_VITAL, 0, nullptr},
        {1024, SEND_FLAG_VITAL, -1, "chunk too big for header"},
        {1039, 0, -1, "chunk too big for header"},
        {1040, 0, -1, "chunk payload too big. 1040. dropping chunk"},
        {1039, SEND_FLAG_CONNLESS, 0, nullptr},
        {1040, SEND_FLAG_CONNLESS, -1, "chunk payload too big. 1040. dropping chunk"},
    };
    for (auto &c : cases) {
        // Restarted for each row, since neighbouring rows expect the same message and an earlier
        // one must not satisfy a later check.
        test_log_capture_start();
        EXPECT_EQ(send_to_server(data.substr(0, (size_t)c.size), c.flags), c.result) << c.size;
        if (c.log) {
            EXPECT_TRUE(test_log_contains(c.log)) << c.size;
        }
    }
    // 600 ms is enough to flush the 1023-byte chunk, which was queued without a flush flag. A
    // refused chunk costs nothing but itself: the connection stays online.
    pump(60);
    EXPECT_EQ(texts(at_server, 0).size(), 1u);
    EXPECT_EQ(texts(at_server, SEND_FLAG_CONNLESS).size(), 1u);
    EXPECT_EQ(netclient_state(client), NETCLIENT_ONLINE);
}

TEST_F(Endpoints, IgnoresConnectedPacketsFromStrangers) {
    connect();
    pump(1);
    int64_t heard = client->conn.last_recv_time;
    TEST_UDP_PAIR stranger;
    NET_PACKET packet;
    memset(&packet, 0, sizeof(packet));
    packet.num_chunks = 1;
    packet.data_size = 3;
    memcpy(packet.data, "\x00\x01z", 3);
    // Moves the clock away from the recorded time; otherwise a packet that wrongly refreshed
    // last_recv_time would write the same value and go unnoticed.
    test_clock_advance_ms(100);
    NET_ADDRESS to_client = test_loopback(netclient_port(client));
    net_packet_send(stranger.a, &to_client, &packet);
    NET_PACKET close;
    memset(&close, 0, sizeof(close));
    close.flags = PACKET_FLAG_CONTROL;
    close.data_size = 1;
    close.data[0] = CTRL_CLOSE;
    net_packet_send(stranger.a, &to_client, &close);
    // Drains directly rather than through pump(), so the server sends nothing that could refresh
    // last_recv_time legitimately.
    drain_client(client, &at_client);
    EXPECT_TRUE(at_client.empty());
    EXPECT_EQ(client->conn.last_recv_time, heard);
    EXPECT_EQ(netclient_state(client), NETCLIENT_ONLINE);

    // Connectionless data from anyone is handed up, and leaves the connection alone too.
    net_packet_send_connless(stranger.a, &to_client, "\xff\xff\xff\xffinf2", 8);
    drain_client(client, &at_client);
    ASSERT_EQ(at_client.size(), 1u);
    EXPECT_EQ(at_client[0].client_id, -1);
    EXPECT_EQ(at_client[0].flags, SEND_FLAG_CONNLESS);
    EXPECT_EQ(sys_addr_compare(&at_client[0].address, &stranger.to_a), 0);
    EXPECT_EQ(client->conn.last_recv_time, heard);
}

// Datagrams too long for any packet are dropped, and what queued up behind them is still read
// in the same receive.
TEST_F(Endpoints, OverLongDatagramsDoNotHoldBackTheServer) {
    connect();
    pump(1);
    at_client.clear();
    TEST_UDP_PAIR stranger;
    NET_ADDRESS to_client = test_loopback(netclient_port(client));
    std::vector<unsigned char> junk(1500, 0xff);
    for (int i = 0; i < 5; i++)
        sys_udp_send(stranger.a, &to_client, junk.data(), (int)junk.size());
    // Flushed at once, so the chunk sits behind the five junk datagrams before the client reads
    // anything. The drain stops at the first empty result, so a receive that gave up on junk would
    // miss it.
    send_to_client(0, "behind the junk", SEND_FLAG_VITAL | SEND_FLAG_FLUSH);
    drain_client(client, &at_client);
    EXPECT_EQ(texts(at_client, 0), (std::vector<std::string>{"behind the junk"}));
}

TEST_F(Endpoints, ClientTimesOut) {
    connect();
    pump(1);
    EXPECT_EQ(netclient_got_problems(client), 0);
    // One step just past a second without the server is enough to report problems. Nine more
    // seconds bring the silence to at least 10001 ms, where the client gives up.
    pump(1, 1001, false);
    EXPECT_EQ(netclient_got_problems(client), 1);
    pump(9, 1000, false);
    EXPECT_EQ(netclient_state(client), NETCLIENT_OFFLINE);
    EXPECT_STREQ(netclient_error(client), "timeout");
    EXPECT_TRUE(test_log_contains("disconnected. reason=\"timeout\""));
}

TEST_F(Endpoints, ServerFreesSlotsOnTimeout) {
    connect();
    // The client is never run here, so the server hears nothing for 11 seconds. netserver_recv is
    // not called either: the update alone must notice the timeout and free the slot.
    for (int i = 0; i < 11; i++) {
        test_clock_advance_ms(1000);
        netserver_update(server);
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].what, "del");
    EXPECT_EQ(events[1].reason, "timeout");
    EXPECT_EQ(netserver_client_state(server, 0), CONN_OFFLINE);
}

TEST_F(Endpoints, RefusesWhenFullOrBanned) {
    netserver_set_max_clients(server, 1);
    connect();
    NET_CLIENT *second = open_client();
    NET_ADDRESS address = server_address();
    netclient_connect(second, &address);
    // The first client and the server are pumped before the second client reads, so a refusal sent
    // in a round is seen in that same round.
    for (int i = 0; i < 4; i++) {
        pump(1);
        netclient_update(second);
        drain_client(second, nullptr);
    }
    EXPECT_EQ(netclient_state(second), NETCLIENT_OFFLINE);
    EXPECT_STREQ(netclient_error(second), "this server is full");

    refuse_reason = "You are banned";
    // Raising the limit leaves free slots, so this refusal can only come from on_check.
    netserver_set_max_clients(server, 4);
    netclient_connect(second, &address);
    for (int i = 0; i < 4; i++) {
        pump(1);
        netclient_update(second);
        drain_client(second, nullptr);
    }
    EXPECT_STREQ(netclient_error(second), "You are banned");
    EXPECT_EQ(events.size(), 1u) << "no slot opened for the refused";
    netclient_close(second);
}

TEST_F(Endpoints, ConnectFromAnOnlineAddressStartsOver) {
    connect();
    // A late copy of the handshake's own connect changes nothing.
    NET_PACKET connect_packet;
    memset(&connect_packet, 0, sizeof(connect_packet));
    connect_packet.flags = PACKET_FLAG_CONTROL;
    connect_packet.data_size = 1;
    connect_packet.data[0] = CTRL_CONNECT;
    NET_ADDRESS to_server = server_address();
    // Sent through the client's own socket, so the server sees the address it already holds in
    // slot 0.
    net_packet_send(client->socket, &to_server, &connect_packet);
    pump(1);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(netserver_client_state(server, 0), CONN_ONLINE);

    // The client lost its session without a close reaching the server, and connects again.
    pump(100);
    // Wipes the client's side only; the server still believes slot 0 is online.
    conn_reset(&client->conn);
    netclient_connect(client, &to_server);
    pump(4);
    // The old session is closed before the new one opens, and the new one gets slot 0 again.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].what, "del");
    EXPECT_EQ(events[1].reason, "reconnected");
    EXPECT_EQ(events[2].what, "new");
    EXPECT_EQ(events[2].client_id, 0);
    ASSERT_EQ(netclient_state(client), NETCLIENT_ONLINE);
    send_to_server("again", SEND_FLAG_VITAL | SEND_FLAG_FLUSH);
    pump(2);
    EXPECT_EQ(texts(at_server, 0), (std::vector<std::string>{"again"}));
    EXPECT_EQ(netserver_client_state(server, 0), CONN_ONLINE);
}

// Covers an empty slot, numbers outside the four slots on both sides, and a drop of a slot nobody
// holds. The state query answers offline instead of failing.
TEST_F(Endpoints, SendToAFreeSlotFails) {
    EXPECT_EQ(send_to_client(0, "nobody", SEND_FLAG_VITAL), -1);
    EXPECT_EQ(send_to_client(99, "nobody", 0), -1);
    EXPECT_EQ(netserver_drop(server, 3, "nobody"), -1);
    EXPECT_EQ(netserver_client_state(server, -1), CONN_OFFLINE);
}
