// Abuse from the network: forged connect and resend floods get no amplified answer, remote
// console guesses count per address across reconnects, and stalled joins lose their slot.
#include "support/server_fixture.h"
#include "engine/server/server_config.h"

#include <algorithm>
#include <fstream>
#include <iterator>

static NET_ADDRESS server_address(int port) {
    NET_ADDRESS a = {};
    sys_addr_from_str(&a, "127.0.0.1");
    a.port = (unsigned short)port;
    return a;
}

// Bytes waiting on a socket, read and dropped.
static int drain(NET_SOCKET sock) {
    unsigned char buffer[2048];
    NET_ADDRESS from;
    int bytes = 0;
    for (int got; (got = sys_udp_recv(sock, &from, buffer, sizeof(buffer))) > 0;)
        bytes += got;
    return bytes;
}

// A control packet with no ack: CTRL_CONNECT, or a keep-alive asking for a resend.
static const unsigned char connect_packet[] = {PACKET_FLAG_CONTROL << 4, 0, 0, CTRL_CONNECT};
static const unsigned char resend_packet[] = {(PACKET_FLAG_CONTROL | PACKET_FLAG_RESEND) << 4, 0, 0,
                                              CTRL_KEEPALIVE};

TEST_F(ServerFixture, AForgedConnectFloodGetsBackNoMoreThanTwiceWhatItSent) {
    NET_ADDRESS to = server_address(port);
    NET_ADDRESS any = server_address(0);
    NET_SOCKET flooder = sys_udp_open(any);
    const int flood = 200;
    for (int i = 0; i < flood; i++)
        sys_udp_send(flooder, &to, connect_packet, sizeof(connect_packet));
    step();
    int back = drain(flooder);
    EXPECT_GT(back, 0);   // a real client is answered
    EXPECT_LE(back, 2 * flood * (int)sizeof(connect_packet));
    // The pending slot answers connects only: no timed resends toward a forged source.
    for (int i = 0; i < 150; i++)
        step();
    EXPECT_EQ(drain(flooder), 0);

    // Full: refusals are budgeted too.
    server_config.sv_max_clients = 1;
    step();
    NET_SOCKET second = sys_udp_open(any);
    for (int i = 0; i < flood; i++)
        sys_udp_send(second, &to, connect_packet, sizeof(connect_packet));
    step();
    back = drain(second);
    EXPECT_GT(back, 0);
    EXPECT_LE(back, 2 * flood * (int)sizeof(connect_packet));
    sys_udp_close(flooder);
    sys_udp_close(second);
}

TEST_F(ServerFixture, ResendRequestsAreHonouredAtMostTwiceASecond) {
    SCRIPTED_CLIENT *c = join("victim");
    // Vital messages the client has not acknowledged yet: they sit in the resend buffer.
    for (int i = 0; i < 20; i++)
        console_run_line("broadcast a broadcast long enough to weigh something in the resend buffer");
    server_update();
    NET_SOCKET sock = c->net->socket;
    drain(sock);
    NET_ADDRESS to = server_address(port);
    // A forged sender (here: the client's own socket) asks for resends in every packet.
    int resends = 0;
    for (int pass = 0; pass < 50; pass++) {   // one second
        for (int i = 0; i < 20; i++) {
            sys_udp_send(sock, &to, resend_packet, sizeof(resend_packet));
        }
        test_clock_advance_ms(20);
        server_update();
        resends += drain(sock);
    }
    // The whole buffer went out at most twice (plus the 1-second resend of the oldest).
    int buffer_once = 20 * 80;
    EXPECT_LE(resends, 3 * buffer_once + 2000);
    EXPECT_LT(resends, 50 * 20 * buffer_once / 10);   // far from once per request
}

// A source is easy to forge, a connected player's included: info asked in its name stays within
// the budget like anybody's.
TEST_F(ServerFixture, InfoRequestsFromAPlayersAddressAreBudgetedToo) {
    SCRIPTED_CLIENT *c = join("victim");
    NET_SOCKET sock = c->net->socket;
    NET_ADDRESS to = server_address(port);
    static const unsigned char gief[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                         0xff, 0xff, 0xff, 'g',  'i',  'e',  'f'};
    const int flood = 500;
    int info_bytes = 0;
    for (int pass = 0; pass < 10; pass++) {
        for (int i = 0; i < flood / 10; i++)
            sys_udp_send(sock, &to, gief, sizeof(gief));
        server_update();
        unsigned char buffer[2048];
        NET_ADDRESS from;
        for (int got; (got = sys_udp_recv(sock, &from, buffer, sizeof(buffer))) > 0;)
            if (got > 14 && memcmp(buffer + 10, "info", 4) == 0)
                info_bytes += got;
    }
    EXPECT_GT(info_bytes, 0);
    EXPECT_LE(info_bytes, flood * (int)sizeof(gief));
}

TEST_F(ServerFixture, RemoteConsoleGuessesCountPerAddressAcrossReconnects) {
    sys_str_copy(server_config.sv_rcon_password, "right one", sizeof(server_config.sv_rcon_password));
    SCRIPTED_CLIENT *first = join("guesser");
    for (int i = 0; i < SERVER_RCON_MAX_FAILURES - 1; i++)
        scripted_client_rcon_auth(first, "wrong");
    run_until([&] { return first->rcon_lines.size() >= (size_t)(SERVER_RCON_MAX_FAILURES - 1); }, 100);
    EXPECT_TRUE(first->close_reason.empty());
    scripted_client_close(first);
    for (int i = 0; i < 10; i++)
        step();
    // A new connection from the same host starts with the count it left with.
    SCRIPTED_CLIENT *again = join("guesser");
    scripted_client_rcon_auth(again, "still wrong");
    ASSERT_TRUE(run_until([&] { return !again->close_reason.empty(); }, 100));
    EXPECT_NE(again->close_reason.find("banned"), std::string::npos) << again->close_reason;
    EXPECT_EQ(again->close_reason.find("password"), std::string::npos) << again->close_reason;
}

TEST_F(ServerFixture, AJoinThatMakesNoProgressLosesItsSlot) {
    NET_CLIENT *stuck = netclient_open(server_address(0));
    ASSERT_NE(stuck, nullptr);
    NET_ADDRESS to = server_address(port);
    netclient_connect(stuck, &to);
    // Online and pinging once a second, but never sending its info.
    int steps = 0;
    for (; steps < 40 * 50 && netclient_state(stuck) != NETCLIENT_OFFLINE; steps++) {
        step();
        netclient_update(stuck);
        if (steps % 50 == 0 && netclient_state(stuck) == NETCLIENT_ONLINE) {
            unsigned char ping = SYSMSG_PING << 1 | 1;
            NET_CHUNK chunk = {};
            chunk.data = &ping;
            chunk.data_size = 1;
            netclient_send(stuck, &chunk);
        }
        NET_CHUNK chunk;
        while (netclient_recv(stuck, &chunk)) {
        }
        netclient_flush(stuck);
    }
    EXPECT_EQ(netclient_state(stuck), NETCLIENT_OFFLINE);
    EXPECT_GE(steps, SERVER_JOIN_TIMEOUT_SECONDS * 50 - 10);
    EXPECT_NE(std::string(netclient_error(stuck)).find("joining"), std::string::npos)
        << netclient_error(stuck);
    netclient_close(stuck);
    // A client that joins normally is not affected, however long it then plays.
    SCRIPTED_CLIENT *c = join("player");
    for (int i = 0; i < 40 * 50; i++) {
        send_idle_input(c);
        step();
    }
    EXPECT_TRUE(c->close_reason.empty());
}

TEST_F(ServerFixture, TheReceiveLogMasksTheJoinAndRemoteConsolePasswords) {
    sys_str_copy(server_config.sv_password, "letmein-join", sizeof(server_config.sv_password));
    sys_str_copy(server_config.sv_rcon_password, "letmein-rcon", sizeof(server_config.sv_rcon_password));
    std::string sent = dir / "sent.dat", recv = dir / "recv.dat";
    net_log_open(sent.c_str(), recv.c_str());
    clients.push_back(std::make_unique<SCRIPTED_CLIENT>());
    SCRIPTED_CLIENT *c = clients.back().get();
    c->password = "letmein-join";
    c->local_map = dir / "maps/arena.map";
    ASSERT_EQ(scripted_client_connect(c, port), 0);
    ASSERT_TRUE(run_until([c] { return c->phase == SCRIPTED_ENTERED; }));
    scripted_client_rcon_auth(c, "letmein-rcon");
    ASSERT_TRUE(run_until([c] { return c->rcon_authed == 1; }, 100));
    net_log_close();
    std::ifstream file(recv, std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_GT(log.size(), 100u);
    EXPECT_EQ(log.find("letmein"), std::string::npos);
}

// Sockets on many loopback addresses stand for forged sources: each sends connects and never
// answers. They cannot keep a real client out, and the players already in are not touched.
TEST_F(ServerFixture, HalfOpenConnectsFromManyAddressesGiveWayToARealClient) {
    SCRIPTED_CLIENT *playing = join("playing");
    std::vector<NET_SOCKET> forged;
    for (int i = 1; i <= 64; i++) {
        NET_ADDRESS a = {};
        std::string text = "127.0.1." + std::to_string(i);
        sys_addr_from_str(&a, text.c_str());
        NET_SOCKET sock = sys_udp_open(a);
        ASSERT_GE(sock, 0) << text;
        forged.push_back(sock);
    }
    NET_ADDRESS to = server_address(port);
    auto flood = [&] {
        for (int round = 0; round < 4; round++)
            for (NET_SOCKET sock : forged)
                sys_udp_send(sock, &to, connect_packet, sizeof(connect_packet));
    };
    // Every slot pending first: the lock-out of before.
    for (int i = 0; i < 10; i++) {
        flood();
        send_idle_input(playing);
        step();
    }
    int pending = 0;
    for (int i = 0; i < NET_MAX_CLIENTS; i++)
        pending += netserver_client_state(server.net, i) == CONN_PENDING;
    EXPECT_EQ(pending, server.network_slots - 1);

    SCRIPTED_CLIENT *c = add_client("newcomer");
    int steps = 0;
    for (; steps < 200 && !(c->phase == SCRIPTED_ENTERED && c->received >= 1); steps++) {
        flood();
        send_idle_input(playing);
        step();
    }
    EXPECT_LE(steps, 50) << "joined after " << steps * 20 << " ms";
    EXPECT_EQ(c->phase, SCRIPTED_ENTERED);
    EXPECT_TRUE(playing->close_reason.empty()) << playing->close_reason;
    // Without more connects the pending slots end after 3 s.
    for (int i = 0; i < 3 * 50 + 10; i++) {
        send_idle_input(playing);
        send_idle_input(c);
        step();
    }
    pending = 0;
    for (int i = 0; i < NET_MAX_CLIENTS; i++)
        pending += netserver_client_state(server.net, i) == CONN_PENDING;
    EXPECT_EQ(pending, 0);
    for (NET_SOCKET sock : forged)
        sys_udp_close(sock);
}

// Bans given before the start (as server.cfg gives them) hold, and every ban lives on in
// bans.cfg across a restart; expired ones are dropped when it is read.
class BansFixture : public ServerFixture {
protected:
    void configure() override {
        storage_set_user_dir(dir.path.c_str());
        std::ofstream(dir / "bans.cfg") << "ban_until 10.0.0.1 " << sys_timestamp() - 5 << "\n"
                                        << "ban_until 10.0.0.2 0\n"
                                        << "ban_until 10.0.0.3 " << sys_timestamp() + 3600 << "\n"
                                        << "ban_until not-an-address 0\n";
        console_run_line("ban 10.0.0.4 10");
    }
    void TearDown() override {
        ServerFixture::TearDown();
        storage_set_user_dir("");
    }
    std::vector<std::string> listed() {
        std::vector<std::string> found;
        for (const SERVER_BAN &ban : server.bans) {
            if (!ban.address.type)
                continue;
            found.push_back(std::to_string(ban.address.ip[0]) + "." + std::to_string(ban.address.ip[1]) +
                            "." + std::to_string(ban.address.ip[2]) + "." +
                            std::to_string(ban.address.ip[3]));
        }
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST_F(BansFixture, BansFromTheConfigurationAndTheLastRunHoldAndSurviveARestart) {
    EXPECT_EQ(listed(), (std::vector<std::string>{"10.0.0.2", "10.0.0.3", "10.0.0.4"}));
    console_run_line("ban 10.0.0.5");
    console_run_line("unban 10.0.0.2");
    std::ifstream in(dir / "bans.cfg");
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find("ban_until 10.0.0.5 "), std::string::npos) << saved;
    EXPECT_EQ(saved.find("10.0.0.2"), std::string::npos) << saved;
    EXPECT_FALSE(sys_dir_exists((dir / "bans.cfg.tmp").c_str()));

    server_shutdown("restart");
    server_register_game(gameserver_export());
    server_register_commands();
    ASSERT_EQ(server_init(), 0);
    EXPECT_EQ(listed(), (std::vector<std::string>{"10.0.0.3", "10.0.0.4", "10.0.0.5"}));
    int64_t end = 0;
    for (const SERVER_BAN &ban : server.bans)
        if (ban.address.ip[3] == 3)
            end = ban.expires;
    EXPECT_GT(end, sys_timestamp() + 3500);   // the absolute end, not a fresh duration
}

// A table with an empty entry is refused by the entry's name and replaces nothing, so the engine
// never calls through a null pointer.
TEST(ServerGameTable, ATableWithAnEmptyEntryIsRefusedByName) {
    static std::vector<std::string> lines;
    sys_log_add_sink([](const char *line) { lines.push_back(line); });
#define EMPTY(FIELD)                                                                                         \
    {                                                                                                        \
#FIELD, [](GAMESERVER_EXPORT & e) { e.FIELD = nullptr; }                                             \
    }
    struct {
        const char *entry;
        void (*clear)(GAMESERVER_EXPORT &);
    } cases[] = {
        EMPTY(register_commands),
        EMPTY(init),
        EMPTY(map_load),
        EMPTY(map_unload),
        EMPTY(map_start),
        EMPTY(tick),
        EMPTY(snap),
        EMPTY(snap_done),
        EMPTY(message),
        EMPTY(is_start_info),
        EMPTY(send_ready_to_enter),
        EMPTY(client_enter),
        EMPTY(client_online),
        EMPTY(client_drop),
        EMPTY(client_input),
        EMPTY(dummy_input),
        EMPTY(client_score),
        EMPTY(client_team_name),
        EMPTY(progression),
        EMPTY(gametype),
    };
#undef EMPTY
    for (auto &c : cases) {
        GAMESERVER_EXPORT table = *gameserver_export();
        c.clear(table);
        lines.clear();
        EXPECT_EQ(server_register_game(&table), -1) << c.entry;
        std::string expected = std::string("GAMESERVER_EXPORT: the entry '") + c.entry + "' is empty";
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string &l) { return l.find(expected) != std::string::npos; }),
                  1)
            << c.entry;
    }
    EXPECT_EQ(server_register_game(gameserver_export()), 0);
}
