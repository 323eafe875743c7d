// Joining the server: handshake, refusals, map download, the enter sequence, snapshots, the
// phase rules for hostile messages, server info replies and map changes.
#include "support/server_fixture.h"

#include "engine/packer.h"
#include "engine/server/server_config.h"

#include <zlib.h>

#include <cstring>

TEST_F(ServerFixture, JoinWithDownloadGetsTuningThenSnapshots) {
    SCRIPTED_CLIENT *c = join("downloader", false);
    EXPECT_GT(c->download_chunks, 0);
    EXPECT_TRUE(c->map_ok);
    EXPECT_EQ(c->map_name, "arena");
    EXPECT_EQ(c->readytoenter_count, 1);
    EXPECT_EQ(c->tunings, 1);
    EXPECT_TRUE(c->tuning == TUNE_SET());
    EXPECT_EQ(c->vote_clears, 1);

    int cid = scripted_client_local_id(c);
    ASSERT_GE(cid, 0);
    EXPECT_NE(scripted_client_find(c, OBJTYPE_GAME, 0), nullptr);
    const OBJ_CLIENT_INFO *info = (const OBJ_CLIENT_INFO *)scripted_client_find(c, OBJTYPE_CLIENT_INFO, cid);
    ASSERT_NE(info, nullptr);
    char name[32];
    protocol_ints_to_str(info->name, 6, name);
    EXPECT_STREQ(name, "downloader");

    // With acks flowing the stream stays delta-coded, ordered and intact.
    EXPECT_TRUE(run_until([&] {
        send_idle_input(c);
        return c->received > 60;
    }));
    EXPECT_EQ(c->crc_errors, 0);
    EXPECT_EQ(c->ticks_out_of_order, 0);
    const OBJ_CHARACTER *ch = (const OBJ_CHARACTER *)scripted_client_find(c, OBJTYPE_CHARACTER, cid);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch->core.tick, c->latest_tick);
    EXPECT_EQ(ch->health, 10);
}

TEST_F(ServerFixture, LocalMapWithTheRightCrcSkipsTheDownload) {
    SCRIPTED_CLIENT *c = join("local");
    EXPECT_EQ(c->download_chunks, 0);
    EXPECT_EQ(c->readytoenter_count, 1);
}

TEST_F(ServerFixture, RefusalsGiveClearReasons) {
    sys_str_copy(server_config.sv_password, "sesame", sizeof(server_config.sv_password));
    struct {
        const char *what;
        const char *version;
        const char *password;
        const char *reason_has;
    } cases[] = {
        {"wrong version", "0.4 deadbeef", "sesame", "Wrong version"},
        {"wrong password", GAME_NETVERSION, "guess", "password"},
        {"no password", GAME_NETVERSION, "", "password"},
    };
    for (auto &k : cases) {
        SCRIPTED_CLIENT *c = add_client(k.what);
        c->version = k.version;
        c->password = k.password;
        EXPECT_TRUE(run_until([c] { return c->phase == SCRIPTED_OFFLINE; })) << k.what;
        EXPECT_NE(c->close_reason.find(k.reason_has), std::string::npos) << k.what << ": " << c->close_reason;
        if (strcmp(k.reason_has, "password") != 0) {
            EXPECT_EQ(c->close_reason.find("password"), std::string::npos) << k.what;
        }
    }
    SCRIPTED_CLIENT *ok = add_client("right password");
    ok->password = "sesame";
    EXPECT_TRUE(run_until([ok] { return ok->received >= 2; }));
}

class SmallServer : public ServerFixture {
    void configure() override { server_config.sv_max_clients = 1; }
};

TEST_F(SmallServer, FullServerRefusesAndReconnectReplacesTheConnection) {
    SCRIPTED_CLIENT *first = join("first");
    SCRIPTED_CLIENT *second = add_client("second");
    EXPECT_TRUE(run_until([second] { return second->phase == SCRIPTED_OFFLINE; }));
    EXPECT_NE(second->close_reason.find("full"), std::string::npos) << second->close_reason;

    // The same endpoint connecting again, its close lost on the way, replaces the old session
    // in the same slot.
    first->net->conn.remote_closed = 1;
    netclient_disconnect(first->net, nullptr);
    NET_ADDRESS to = test_loopback(port);
    netclient_connect(first->net, &to);
    first->phase = SCRIPTED_CONNECTING;
    first->received = 0;
    EXPECT_TRUE(run_until([first] { return first->phase == SCRIPTED_ENTERED && first->received >= 2; }, 150));
}

// A connect given again at once, while the first is still loading (the server's answer to its
// info still on the way): its close and the new connect reach the server together. The new
// session is served at once, not after the connect is repeated, and no late packet of the old
// one is taken for the new one's. Early in the first session (within a second) and later.
TEST_F(ServerFixture, ConnectAgainWhileLoadingIsServedAtOnce) {
    for (int wait_ms : {0, 1500}) {
        SCRIPTED_CLIENT *c = add_client("again" + std::to_string(wait_ms));
        EXPECT_TRUE(run_until([c] { return c->phase == SCRIPTED_LOADING; })) << wait_ms;
        test_clock_advance_ms(wait_ms);
        netclient_disconnect(c->net, nullptr);
        NET_ADDRESS to = test_loopback(port);
        netclient_connect(c->net, &to);
        c->phase = SCRIPTED_CONNECTING;
        c->received = 0;
        // Well under the half second after which a connect is repeated.
        EXPECT_TRUE(run_until([c] { return c->phase == SCRIPTED_ENTERED; }, 15)) << wait_ms;
        EXPECT_TRUE(run_until([c] { return c->received >= 2; })) << wait_ms;
    }
}

TEST_F(ServerFixture, MessagesOutOfPhaseAreIgnored) {
    SCRIPTED_CLIENT *c = add_client("early");
    ASSERT_TRUE(run_until([c] { return c->phase == SCRIPTED_LOADING; }));
    // An input before entering gets no timing; a second info changes nothing.
    OBJ_PLAYER_INPUT input = {};
    scripted_client_send_input(c, 100, input);
    MSG_PACKER packer;
    msgpacker_reset(&packer);
    msgpacker_add_int(&packer, (SYSMSG_INFO << 1) | 1);
    msgpacker_add_string(&packer, GAME_NETVERSION, 0);
    msgpacker_add_string(&packer, "renamed", 0);
    msgpacker_add_string(&packer, "", 0);
    msgpacker_add_string(&packer, "", 0);
    scripted_client_send_raw(c, msgpacker_data(&packer), msgpacker_size(&packer),
                             SEND_FLAG_VITAL | SEND_FLAG_FLUSH);
    ASSERT_TRUE(run_until([c] { return c->received >= 2; }));
    EXPECT_EQ(c->timings, 0);
    int cid = scripted_client_local_id(c);
    EXPECT_STREQ(server_client_name(cid), "early");

    // Map requests after ready, bad chunk numbers and malformed inputs: no answer, no harm.
    struct {
        const char *what;
        std::vector<int> ints;
    } hostile[] = {
        {"map request after ready", {(SYSMSG_REQUEST_MAP_DATA << 1) | 1, 0}},
        {"negative input size", {(SYSMSG_INPUT << 1) | 1, -1, 5, -4}},
        {"oversized input", {(SYSMSG_INPUT << 1) | 1, -1, 5, 516}},
        {"unaligned input", {(SYSMSG_INPUT << 1) | 1, -1, 5, 6, 1, 2}},
        {"cut input", {(SYSMSG_INPUT << 1) | 1, -1, 5, 40, 1}},
        {"unknown system id", {(60 << 1) | 1, 1, 2, 3}},
        {"unknown game id", {(99 << 1), 1}},
        {"start info again", {(MSGTYPE_CL_STARTINFO << 1)}},
    };
    int chunks_before = c->download_chunks;
    for (auto &h : hostile) {
        msgpacker_reset(&packer);
        for (int v : h.ints)
            msgpacker_add_int(&packer, v);
        scripted_client_send_raw(c, msgpacker_data(&packer), msgpacker_size(&packer),
                                 SEND_FLAG_VITAL | SEND_FLAG_FLUSH);
        step();
        EXPECT_EQ(c->timings, 0) << h.what;
        EXPECT_EQ(c->readytoenter_count, 1) << h.what;
        EXPECT_EQ(c->phase, SCRIPTED_ENTERED) << h.what;
    }
    EXPECT_EQ(c->download_chunks, chunks_before);
    // Still served.
    int before = c->received;
    EXPECT_TRUE(run_until([&] { return c->received > before + 5; }));
}

TEST_F(ServerFixture, MapChunksOutOfRangeAreIgnored) {
    SCRIPTED_CLIENT *c = add_client("chunks", false);
    ASSERT_TRUE(run_until([c] { return c->download_chunks > 0; }));
    // Asking for chunks past the end or below zero while loading yields nothing.
    for (int chunk : {-1, 1 << 20, INT_MAX}) {
        MSG_PACKER packer;
        msgpacker_reset(&packer);
        msgpacker_add_int(&packer, (SYSMSG_REQUEST_MAP_DATA << 1) | 1);
        msgpacker_add_int(&packer, chunk);
        scripted_client_send_raw(c, msgpacker_data(&packer), msgpacker_size(&packer),
                                 SEND_FLAG_VITAL | SEND_FLAG_FLUSH);
    }
    EXPECT_TRUE(run_until([c] { return c->received >= 2; }));
    EXPECT_TRUE(c->map_ok);
}

TEST_F(ServerFixture, InputsGetTimingAndPingsGetReplies) {
    SCRIPTED_CLIENT *c = join("timed");
    OBJ_PLAYER_INPUT input = {};
    struct {
        int ahead;   // ticks beyond the last simulated one
        bool early;
    } cases[] = {{5, true}, {-5, false}};
    for (auto &k : cases) {
        int tick = server.tick + k.ahead;
        int before = c->timings;
        scripted_client_send_input(c, tick, input);
        ASSERT_TRUE(run_until([&] { return c->timings > before; }));
        EXPECT_EQ(c->timing_tick, tick);
        if (k.early) {
            EXPECT_GT(c->timing_left, 0);
        } else {
            EXPECT_LT(c->timing_left, 0);
        }
    }
    scripted_client_send_system(c, SYSMSG_PING, SEND_FLAG_FLUSH);
    EXPECT_TRUE(run_until([c] { return c->ping_replies == 1; }));
}

TEST(ServerInput, InputInForceIsTheNewestAtOrBeforeTheTick) {
    SERVER_CLIENT client = {};
    for (SERVER_INPUT &i : client.inputs)
        i.tick = -1;
    int ticks[] = {10, 14, 12, 20};   // arrival order differs from tick order
    for (int n = 0; n < 4; n++) {
        client.inputs[n].tick = ticks[n];
        client.inputs[n].data[0] = ticks[n];
    }
    struct {
        int tick;
        int expected;   // -1: none
    } cases[] = {{9, -1}, {10, 10}, {11, 10}, {12, 12}, {13, 12}, {19, 14}, {500, 20}};
    for (auto &k : cases) {
        const SERVER_INPUT *in = server_input_for_tick(&client, k.tick);
        if (k.expected < 0) {
            EXPECT_EQ(in, nullptr) << k.tick;
        } else {
            EXPECT_TRUE(in && in->data[0] == k.expected) << k.tick;
        }
    }
}

TEST(ServerSecrets, ComparisonIsExact) {
    struct {
        const char *given, *secret;
        int equal;
    } cases[] = {{"abc", "abc", 1},  {"abc", "abd", 0}, {"ab", "abc", 0},
                 {"abcd", "abc", 0}, {"", "", 1},       {"", "x", 0}};
    for (auto &k : cases)
        EXPECT_EQ(server_secret_equal(k.given, k.secret), k.equal) << k.given << " vs " << k.secret;
}

// Server info over a plain socket, as the browser asks.
TEST_F(ServerFixture, InfoRequestsAreAnsweredAndRateLimited) {
    join("listed");
    NET_ADDRESS any = test_loopback(0);
    NET_SOCKET sock = sys_udp_open(any);
    ASSERT_GE(sock, 0);
    NET_ADDRESS to = test_loopback(port);
    const unsigned char gie2[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                  0xff, 0xff, 'g',  'i',  'e',  '2',  77};
    unsigned char reply[NET_MAX_PACKETSIZE];
    NET_ADDRESS from;
    auto ask = [&] {
        sys_udp_send(sock, &to, gie2, sizeof(gie2));
        step();
        int size = sys_udp_recv(sock, &from, reply, sizeof(reply));
        EXPECT_GT(size, 14);
        EXPECT_EQ(memcmp(reply + 10, "inf2", 4), 0);
        std::vector<std::string> fields;
        for (int pos = 14; pos < size;) {
            const char *s = (const char *)reply + pos;
            size_t length = strnlen(s, (size_t)(size - pos));
            fields.emplace_back(s, length);
            pos += (int)length + 1;
        }
        return fields;
    };
    std::vector<std::string> fields = ask();
    ASSERT_GE(fields.size(), 11u);
    EXPECT_EQ(fields[0], "77");
    EXPECT_EQ(fields[1], PINDREL_VERSION);
    EXPECT_EQ(fields[2], "unnamed server");
    EXPECT_EQ(fields[3], "arena");
    EXPECT_EQ(fields[4], "DM");
    EXPECT_EQ(fields[5], "0");
    EXPECT_EQ(fields[7], "1");
    EXPECT_EQ(fields[8], "8");
    EXPECT_EQ(fields[9], "listed");
    // Dummies take slots inside the limit: three of them and one player are 4 of 8.
    server_config.dbg_dummies = 3;
    step(1000);
    fields = ask();
    ASSERT_GE(fields.size(), 9u);
    EXPECT_EQ(fields[7], "4");
    EXPECT_EQ(fields[8], "8");
    server_config.dbg_dummies = 0;
    step(1000);

    // A flood from one (maybe forged) address gets back fewer bytes than it sent.
    const unsigned char gief[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                  0xff, 0xff, 0xff, 'g',  'i',  'e',  'f'};
    for (int i = 0; i < 100; i++)
        sys_udp_send(sock, &to, gief, sizeof(gief));
    step(1);
    int replies = 0, bytes = 0;
    for (int got; (got = sys_udp_recv(sock, &from, reply, sizeof(reply))) > 0; bytes += got)
        replies++;
    EXPECT_GT(replies, 0);
    EXPECT_LT(bytes, 100 * (int)sizeof(gief));

    // A second later the address is heard again; a join password shows in the flags.
    sys_str_copy(server_config.sv_password, "secret", sizeof(server_config.sv_password));
    step(1100);
    sys_udp_send(sock, &to, gief, sizeof(gief));
    step();
    int size = sys_udp_recv(sock, &from, reply, sizeof(reply));
    ASSERT_GT(size, 14);
    EXPECT_EQ(memcmp(reply + 10, "info", 4), 0);
    const char *field = (const char *)reply + 14;
    for (int n = 0; n < 4; n++)
        field += strlen(field) + 1;
    EXPECT_STREQ(field, "1");
    sys_udp_close(sock);
}

TEST_F(ServerFixture, MapChangeRunsTheJoinAgain) {
    ASSERT_EQ(scripted_write_map(dir / "maps/second.map", {"##########", "#S.......#", "##########"}), 0);
    SCRIPTED_CLIENT *c = join("traveller", false);
    int last_tick = c->latest_tick;
    console_run_line("change_map second");
    EXPECT_STREQ(server_config.sv_map, "second");
    EXPECT_TRUE(
        run_until([c] { return c->map_name == "second" && c->readytoenter_count == 2 && c->received >= 2; }));
    EXPECT_GT(c->latest_tick, last_tick);
    EXPECT_EQ(c->crc_errors, 0);

    // Unsafe or missing maps change nothing.
    for (const char *bad : {"../arena", "missing", "a/b"}) {
        console_run_line((std::string("change_map ") + bad).c_str());
        EXPECT_STREQ(server.map_name, "second") << bad;
        EXPECT_STREQ(server_config.sv_map, "second") << bad;
    }
}

TEST_F(ServerFixture, DownloadEndsOnTheChunkThatReachesTheEnd) {
    // What is served is the file's bytes; the client only checks them against the crc.
    for (int size : {1, 999, 1000, 1001, 2000}) {
        sys_free(server.map_data);
        server.map_data = (unsigned char *)sys_alloc_here((size_t)size);
        for (int i = 0; i < size; i++)
            server.map_data[i] = (unsigned char)(i * 7);
        server.map_size = size;
        server.map_crc = (unsigned)crc32(0L, server.map_data, (uInt)size);
        SCRIPTED_CLIENT *c = add_client("size " + std::to_string(size), false);
        EXPECT_TRUE(run_until([c] { return c->map_ok; })) << size;
        EXPECT_EQ(c->download_chunks, (size + SERVER_MAP_CHUNK_SIZE - 1) / SERVER_MAP_CHUNK_SIZE) << size;
        EXPECT_EQ((int)c->download.size(), size);
        scripted_client_close(c);
    }
}

TEST_F(ServerFixture, ReadyForTheMapBeforeAChangeIsIgnored) {
    ASSERT_EQ(scripted_write_map(dir / "maps/second.map", {"##########", "#S.......#", "##########"}), 0);
    SCRIPTED_CLIENT *c = join("racer");
    console_run_line("change_map second");
    // Still on the old map, the client's ready and start info cross the map change on the wire.
    scripted_client_send_system(c, SYSMSG_READY, SEND_FLAG_VITAL | SEND_FLAG_FLUSH);
    GAMEMSG_CL_STARTINFO info = {"racer", "default", 0, 0, 0};
    scripted_client_send_game(c, MSGTYPE_CL_STARTINFO, &info);
    scripted_client_flush(c);
    EXPECT_TRUE(
        run_until([c] { return c->map_name == "second" && c->readytoenter_count >= 2 && c->received >= 2; }));
    for (int i = 0; i < 20; i++)
        step();
    // The first map and the second, nothing for the stale ready, and never before the map.
    EXPECT_EQ(c->readytoenter_count, 2);
    EXPECT_EQ(c->readytoenter_early, 0);
}

// Rows of scattered blocks that compress badly, so the map takes several chunks.
static std::vector<std::string> scattered_rows(unsigned seed) {
    std::vector<std::string> rows(100, std::string(200, '.'));
    for (std::string &row : rows) {
        for (char &c : row) {
            seed = seed * 1103515245u + 12345u;
            c = (seed >> 16) % 4 == 0 ? '#' : '.';
        }
    }
    rows[50][100] = 'S';
    return rows;
}

TEST_F(ServerFixture, MapChangeDuringADownloadServesOnlyTheNewMap) {
    ASSERT_EQ(scripted_write_map(dir / "maps/first.map", scattered_rows(1)), 0);
    ASSERT_EQ(scripted_write_map(dir / "maps/second.map", scattered_rows(2)), 0);
    console_run_line("change_map first");
    ASSERT_GT(server.map_size, 3 * SERVER_MAP_CHUNK_SIZE);
    SCRIPTED_CLIENT *c = add_client("downloader", false);
    ASSERT_TRUE(run_until([c] { return c->download_chunks > 0; }));
    // Its request for the next chunk of the first map is on the way as the map changes.
    console_run_line("change_map second");
    EXPECT_TRUE(run_until([c] { return c->map_name == "second" && c->received >= 2; }));
    EXPECT_TRUE(c->map_ok);
    EXPECT_EQ(c->close_reason, "");
}

TEST_F(ServerFixture, PingsInOnePacketAreAnsweredInOne) {
    RELAY relay;
    ASSERT_EQ(relay_open(&relay, port, RELAY_CONFIG{0, 0, 0, 0, 0, 1}), 0);
    SCRIPTED_CLIENT c;
    c.local_map = dir / "maps/arena.map";
    ASSERT_EQ(scripted_client_connect(&c, relay_port(&relay)), 0);
    auto pass = [&] {
        test_clock_advance_ms(20);
        relay_pump(&relay);
        server_update();
        relay_pump(&relay);
        scripted_client_update(&c);
    };
    for (int i = 0; i < 200 && c.received < 2; i++)
        pass();
    ASSERT_GE(c.received, 2);
    // Every ping is answered, but a packet full of them must not turn into a datagram each.
    for (int i = 0; i < 200; i++)
        scripted_client_send_system(&c, SYSMSG_PING, 0);
    scripted_client_flush(&c);
    relay_pump(&relay);
    int before = relay.passed;
    server_update();
    relay_pump(&relay);
    scripted_client_update(&c);
    EXPECT_EQ(c.ping_replies, 200);
    EXPECT_LE(relay.passed - before, 4);
    scripted_client_close(&c);
    relay_close(&relay);
}

TEST_F(ServerFixture, QuitSignalEndsTheLoopSoClientsAreClosedWithAReason) {
    SCRIPTED_CLIENT *a = join("leaver");
    sys_catch_quit_signals();
    raise(SIGTERM);
    EXPECT_EQ(sys_quit_signalled(), 1);
    EXPECT_EQ(server_run(), 0);   // returns at once instead of ticking on
    server_shutdown("Server shutdown");
    EXPECT_TRUE(run_until([&] { return a->phase == SCRIPTED_OFFLINE; }));
    EXPECT_EQ(a->close_reason, "Server shutdown");
}

// What an admin reads: joins and leaves with name and address, refusals with the reason, kicks
// and bans, and a status line with everything about each player.
TEST_F(ServerFixture, TheLogTellsAnAdminWhoCameWentAndWhy) {
    test_log_capture_start();
    SCRIPTED_CLIENT *a = join("alice");
    std::vector<std::string> status;
    console_set_output(
        [](const char *text, void *user) { ((std::vector<std::string> *)user)->push_back(text); }, &status);
    console_run_line("status");
    server_register_game(gameserver_export());
    server_register_commands();   // the server's own console output again
    ASSERT_EQ(status.size(), 1u);
    EXPECT_NE(status[0].find("name='alice' score=0 team=game ping="), std::string::npos) << status[0];
    EXPECT_NE(status[0].find("addr=127.0.0.1:"), std::string::npos) << status[0];

    sys_str_copy(server_config.sv_password, "secret", sizeof(server_config.sv_password));
    SCRIPTED_CLIENT *b = add_client("bob");
    ASSERT_TRUE(run_until([&] { return !b->close_reason.empty(); }));
    console_run_line("kick 0");
    ASSERT_TRUE(run_until([&] { return !a->close_reason.empty(); }));
    console_run_line("ban 10.9.8.7 3");
    auto logged = [](const std::string &text) {
        for (auto &line : test_log_lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(logged("player joins. cid=0 name='alice' addr=127.0.0.1:"));
    EXPECT_TRUE(logged("join refused. name='bob' addr=127.0.0.1:"));
    EXPECT_TRUE(logged("reason='wrong password'"));
    EXPECT_TRUE(logged("kicked cid=0 name='alice'"));
    EXPECT_TRUE(logged("player left. cid=0 name='alice' addr=127.0.0.1:"));
    EXPECT_TRUE(logged("banned 10.9.8.7: You have been banned for 3 minutes"));
}
