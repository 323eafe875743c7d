// The master and version servers on loopback: registration with verification, the browser's
// list and info path, expiry, and no amplified answers to forged sources.
#include "support/server_fixture.h"

#include <fstream>

#include "engine/server/heartbeat.h"
#include "services/master.h"
#include "services/version_server.h"
#include "engine/server/server_config.h"

static const unsigned char reqt[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                     0xff, 0xff, 0xff, 'r',  'e',  'q',  't'};
static const unsigned char gief[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                     0xff, 0xff, 0xff, 'g',  'i',  'e',  'f'};
static const unsigned char verg[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                     0xff, 0xff, 0xff, 'v',  'e',  'r',  'g'};

static NET_ADDRESS loopback(int port) {
    NET_ADDRESS a = {};
    sys_addr_from_str(&a, "127.0.0.1");
    a.port = (unsigned short)port;
    return a;
}

// A browser's socket: sends raw datagrams and collects what comes back.
struct PROBE {
    NET_SOCKET sock = sys_udp_open(loopback(0));
    ~PROBE() { sys_udp_close(sock); }
    void send(int port, const unsigned char *data, int size) {
        NET_ADDRESS to = loopback(port);
        sys_udp_send(sock, &to, data, size);
    }
    std::vector<std::vector<unsigned char>> receive() {
        std::vector<std::vector<unsigned char>> got;
        unsigned char buffer[2048];
        NET_ADDRESS from;
        for (int size; (size = sys_udp_recv(sock, &from, buffer, sizeof(buffer))) > 0;)
            got.emplace_back(buffer, buffer + size);
        return got;
    }
};

// The (address, port) records of the "list" packets among `packets`.
static std::vector<std::pair<std::string, int>>
list_records(const std::vector<std::vector<unsigned char>> &packets) {
    std::vector<std::pair<std::string, int>> records;
    for (const auto &p : packets) {
        if (p.size() < 14 || memcmp(p.data() + 10, "list", 4) != 0)
            continue;
        for (size_t at = 14; at + 6 <= p.size(); at += 6) {
            char ip[32];
            sys_str_format(ip, sizeof(ip), "%d.%d.%d.%d", p[at], p[at + 1], p[at + 2], p[at + 3]);
            records.emplace_back(ip, p[at + 4] | (p[at + 5] << 8));
        }
    }
    return records;
}

// A well-formed "inf2" payload (no connectionless prefix) carrying `token`.
static std::string info_answer(int token) {
    static const char fields[] = "0\0x\0m\0DM\0"
                                 "0\0"
                                 "0\0"
                                 "0\0"
                                 "8";   // version ... max players
    std::string info("\xff\xff\xff\xff"
                     "inf2",
                     8);
    info += std::to_string(token);
    info += '\0';
    info.append(fields, sizeof(fields));
    return info;
}

class MasterFixture : public ServerFixture {
protected:
    MASTER master;

    void configure() override {
        ASSERT_EQ(master_open(&master, loopback(0)), 0);
        std::ofstream(dir / "masters.cfg") << "localhost 127.0.0.1:" << master_port(&master) << "\n";
        sys_str_copy(server_config.sv_name, "Loopback Arena", sizeof(server_config.sv_name));
    }

    void TearDown() override {
        ServerFixture::TearDown();
        master_close(&master);
    }

    void pass(int ms = 20) {
        step(ms);
        master_update(&master);
    }

    std::vector<std::vector<unsigned char>> ask(PROBE &probe, int port, const unsigned char *request,
                                                int size) {
        probe.send(port, request, size);
        for (int i = 0; i < 3; i++)
            pass();
        return probe.receive();
    }
};

// The client writes 0.0.0.0 for a master it could not look up; a server reading that list looks
// the name up instead of sending its heartbeats to 0.0.0.0.
class UnknownAddressMaster : public MasterFixture {
protected:
    void configure() override {
        MasterFixture::configure();
        std::ofstream(dir / "masters.cfg") << "localhost 0.0.0.0:" << master_port(&master) << "\n";
    }
};

TEST_F(UnknownAddressMaster, IsNeverSentHeartbeats) {
    // The name goes to a lookup (which cannot run without the engine's workers here), so no
    // master has a known address and nothing is sent to 0.0.0.0.
    pass();
    EXPECT_EQ(heartbeat_master_count(), 0);
}

TEST_F(MasterFixture, TheBrowserFindsARegisteredServerAndLosesItWhenItStops) {
    pass();
    EXPECT_EQ(heartbeat_master_count(), 1);
    SCRIPTED_CLIENT *player = join("player");
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(run_until([&] {
        master_update(&master);
        return master_listed_count(&master) == 1;
    }));

    PROBE browser;
    auto records = list_records(ask(browser, master_port(&master), reqt, sizeof(reqt)));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].first, "127.0.0.1");
    EXPECT_EQ(records[0].second, port);

    auto info = ask(browser, records[0].second, gief, sizeof(gief));
    ASSERT_EQ(info.size(), 1u);
    ASSERT_GT(info[0].size(), 14u);
    EXPECT_EQ(memcmp(info[0].data() + 10, "info", 4), 0);
    std::vector<std::string> fields;
    for (size_t at = 14; at < info[0].size();) {
        const char *s = (const char *)info[0].data() + at;
        fields.emplace_back(s, strnlen(s, info[0].size() - at));
        at += fields.back().size() + 1;
    }
    ASSERT_GE(fields.size(), 10u);
    EXPECT_EQ(fields[1], "Loopback Arena");
    EXPECT_EQ(fields[2], "arena");
    EXPECT_EQ(fields[3], "DM");
    EXPECT_EQ(fields[6], "1");   // players
    EXPECT_EQ(fields[8], "player");

    // Stopped: no more heartbeats, and the entry goes within the expiry.
    scripted_client_close(player);
    server_shutdown("stopped");
    for (int t = 0; t <= MASTER_EXPIRE_SECONDS + 1; t++) {
        test_clock_advance_ms(1000);
        master_update(&master);
    }
    EXPECT_EQ(master_listed_count(&master), 0);
    EXPECT_TRUE(list_records(ask(browser, master_port(&master), reqt, sizeof(reqt))).empty());
    ASSERT_EQ(server_init(), 0);   // for the fixture's own shutdown
}

TEST_F(MasterFixture, AHeartbeatForAnAddressThatDoesNotAnswerIsNeverListed) {
    PROBE impostor;   // claims a game server at its own address, but answers nothing
    unsigned char beat[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    master_heartbeat_packet(beat + 6, sys_udp_port(impostor.sock));
    for (int i = 0; i < 5; i++) {
        impostor.send(master_port(&master), beat, sizeof(beat));
        pass(1000);
    }
    // It was asked for its info, and nothing more came of it.
    auto asked = impostor.receive();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(memcmp(asked[0].data() + 10, "gie2", 4), 0);
    for (const auto &p : asked)
        EXPECT_LE(p.size(), sizeof(beat));   // never more than the heartbeat itself
    PROBE browser;
    for (const auto &r : list_records(ask(browser, master_port(&master), reqt, sizeof(reqt))))
        EXPECT_NE(r.second, sys_udp_port(impostor.sock));
    // Even the right token for the impostor's address lists nothing when it comes from another port.
    NET_ADDRESS claimed = loopback(sys_udp_port(impostor.sock));
    std::string info = std::string(6, '\xff') + info_answer(master_token(&master, &claimed));
    browser.send(master_port(&master), (const unsigned char *)info.data(), (int)info.size());
    pass();
    EXPECT_EQ(master_listed_count(&master), 1);   // the real game server only
}

// UDP sources are easy to forge: an answer from the announced address proves nothing unless it
// carries what only a reader of the master's question could know.
TEST_F(MasterFixture, ForgedAnswersFromTheAnnouncedAddressListNothing) {
    NET_ADDRESS fake = loopback(1);   // nothing listens there
    fake.ip[3] = 77;
    unsigned char beat[10];
    master_heartbeat_packet(beat, 1);
    master_handle(&master, &fake, beat, sizeof(beat));
    // The old answer without a token, and one with a token the master never makes.
    std::string info = info_answer(0);
    info.replace(4, 4, "info");
    info.erase(8, 2);
    master_handle(&master, &fake, info.data(), (int)info.size());
    std::string wrong = info_answer(256);
    master_handle(&master, &fake, wrong.data(), (int)wrong.size());
    EXPECT_EQ(master_listed_count(&master), 0);
}

// Announcements cost the master nothing until answered, so a flood of forged ones cannot keep
// a real server out.
TEST_F(MasterFixture, AFloodOfForgedHeartbeatsLeavesRoomForARealServer) {
    ASSERT_TRUE(run_until([&] {
        for (int i = 0; i < MASTER_MAX_SERVERS; i++) {
            NET_ADDRESS fake = loopback(1);
            fake.ip[2] = (unsigned char)(1 + i / 250);
            fake.ip[3] = (unsigned char)(1 + i % 250);
            unsigned char beat[10];
            master_heartbeat_packet(beat, 1);
            master_handle(&master, &fake, beat, sizeof(beat));
        }
        master_update(&master);
        return master_listed_count(&master) == 1;
    }));
}

TEST_F(MasterFixture, ForgedFloodsGetNoAmplifiedAnswerFromAnyServer) {
    VERSIONSRV version;
    const unsigned char bytes[4] = {0, 0, 5, 1};
    ASSERT_EQ(versionsrv_open(&version, loopback(0), bytes), 0);
    // Enough servers listed that one answer spans several packets.
    for (int i = 0; i < 400; i++) {
        NET_ADDRESS fake = loopback(20000 + i);
        fake.ip[3] = (unsigned char)(1 + i % 200);
        unsigned char beat[10];
        master_heartbeat_packet(beat, 8303);
        master_handle(&master, &fake, beat, sizeof(beat));
        fake.port = 8303;
        // The answer a real server there would give, token and all.
        std::string info = info_answer(master_token(&master, &fake));
        master_handle(&master, &fake, info.data(), (int)info.size());
    }
    // And its answer to the second probe.
    test_clock_advance_ms(MASTER_SECOND_PROBE_SECONDS * 1000);
    master_update(&master);
    for (int i = 0; i < 200; i++) {
        NET_ADDRESS fake = loopback(8303);
        fake.ip[3] = (unsigned char)(1 + i);
        std::string info = info_answer(master_token(&master, &fake));
        master_handle(&master, &fake, info.data(), (int)info.size());
    }
    ASSERT_GE(master_listed_count(&master), 200);

    struct TARGET {
        int port;
        const unsigned char *request;
        int size;
    } targets[] = {{master_port(&master), reqt, (int)sizeof(reqt)},
                   {port, gief, (int)sizeof(gief)},
                   {versionsrv_port(&version), verg, (int)sizeof(verg)}};
    for (const TARGET &t : targets) {
        PROBE victim;   // the forged source: everything it gets, it never asked for
        const int flood = 500;
        for (int i = 0; i < flood; i++)
            victim.send(t.port, t.request, t.size);
        int back = 0, packets = 0;
        for (int i = 0; i < 5; i++) {
            pass();
            versionsrv_update(&version);
            for (const auto &p : victim.receive()) {
                back += (int)p.size();
                packets++;
            }
        }
        EXPECT_GT(packets, 0) << t.port;   // a real asker is still answered
        EXPECT_LE(back, flood * t.size) << t.port;
    }
    // The version server's answer itself.
    PROBE client;
    client.send(versionsrv_port(&version), verg, sizeof(verg));
    test_clock_advance_ms(1100);
    versionsrv_update(&version);
    auto reply = client.receive();
    ASSERT_EQ(reply.size(), 1u);
    ASSERT_EQ(reply[0].size(), 18u);
    EXPECT_EQ(memcmp(reply[0].data() + 10, "vers", 4), 0);
    EXPECT_EQ(reply[0][14], 0);
    EXPECT_EQ(reply[0][15], 0);
    EXPECT_EQ(reply[0][16], 5);
    EXPECT_EQ(reply[0][17], 1);
    versionsrv_close(&version);
}

// A forger that cannot read the probes answers with every token: the first wrong one ends the
// probe and the address waits, so its one guess per back-off never makes two right in a row.
TEST_F(MasterFixture, BlindTokenBruteForceNeverLists) {
    NET_ADDRESS fake = loopback(1);
    fake.ip[3] = 77;
    unsigned char beat[10];
    master_heartbeat_packet(beat, 1);
    for (int second = 0; second < 600; second++) {
        master_handle(&master, &fake, beat, sizeof(beat));
        for (int token = 0; token < 256; token++) {
            std::string info = info_answer(token);
            master_handle(&master, &fake, info.data(), (int)info.size());
        }
        test_clock_advance_ms(1000);
        master_update(&master);
        ASSERT_EQ(master_listed_count(&master), 0) << second;
    }
}

// Sockets on another loopback address answer every probe rightly, as real servers would: that
// address gets its 64 entries and no more, and a real server elsewhere still registers.
TEST_F(MasterFixture, OneAddressCannotStuffTheTable) {
    NET_ADDRESS stuffer = loopback(0);
    stuffer.ip[3] = 2;
    std::vector<NET_SOCKET> socks;
    for (int i = 0; i < 100; i++) {
        NET_SOCKET sock = sys_udp_open(stuffer);
        ASSERT_GE(sock, 0);
        socks.push_back(sock);
    }
    NET_ADDRESS to = loopback(master_port(&master));
    auto stuff = [&] {
        for (NET_SOCKET sock : socks) {
            unsigned char beat[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
            master_heartbeat_packet(beat + 6, sys_udp_port(sock));
            sys_udp_send(sock, &to, beat, sizeof(beat));
            unsigned char got[2048];
            NET_ADDRESS from;
            for (int size; (size = sys_udp_recv(sock, &from, got, sizeof(got))) > 0;) {
                if (size != 15 || memcmp(got + 10, "gie2", 4) != 0)
                    continue;
                std::string info = std::string(6, '\xff') + info_answer(got[14]);
                sys_udp_send(sock, &to, info.data(), (int)info.size());
            }
        }
    };
    auto count_of = [&](int last_byte) {
        int n = 0;
        for (const MASTER_ENTRY &e : master.entries)
            n += e.address.type && e.listed && e.address.ip[3] == last_byte;
        return n;
    };
    EXPECT_TRUE(run_until(
        [&] {
            stuff();
            master_update(&master);
            return count_of(1) == 1 && count_of(2) == master.per_address;
        },
        1000));
    for (int i = 0; i < 200; i++) {
        stuff();
        pass();
    }
    EXPECT_EQ(count_of(2), MASTER_PER_ADDRESS);
    EXPECT_EQ(count_of(1), 1);
    for (NET_SOCKET sock : socks)
        sys_udp_close(sock);
}

TEST_F(MasterFixture, AFullTablesListArrivesWhole) {
    for (int i = 0; i < MASTER_MAX_SERVERS; i++) {
        MASTER_ENTRY *e = &master.entries[i];
        e->address = loopback(10000 + i);
        e->address.ip[2] = (unsigned char)(i / 256);
        e->listed = 1;
        e->last_confirmed = e->since = sys_time_get();
    }
    PROBE browser;
    EXPECT_EQ(list_records(ask(browser, master_port(&master), reqt, sizeof(reqt))).size(),
              (size_t)MASTER_MAX_SERVERS);
    // Asked again at once: nothing rather than a part; two seconds later the whole list again.
    EXPECT_TRUE(list_records(ask(browser, master_port(&master), reqt, sizeof(reqt))).empty());
    test_clock_advance_ms(2000);
    EXPECT_EQ(list_records(ask(browser, master_port(&master), reqt, sizeof(reqt))).size(),
              (size_t)MASTER_MAX_SERVERS);
}
