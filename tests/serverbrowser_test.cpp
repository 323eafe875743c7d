// The server browser against scripted peers on loopback: masters that answer the list, servers
// that answer info requests, LAN servers that answer the search; and the reply parsers, the
// filters, the sorting, the favourites and "masters.cfg" on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/client.h"
#include "engine/client/client_internal.h"
#include "engine/client/serverbrowser.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/network.h"
#include "engine/storage.h"
#include "support/client_harness.h"
#include "support/deadline.h"
#include "testkit/relay.h"
#include "engine/client/client_config.h"

namespace {

// The four 0xff bytes are given with an explicit length, and the letters follow them, so a header
// is eight bytes. PEER::count() compares exactly that many.
std::string header(const char *letters) { return std::string("\xff\xff\xff\xff", 4) + letters; }

// Zero-terminated text fields, as servers write them.
std::string fields(const std::vector<std::string> &values) {
    // Each value gets its own terminator, the last one included, so {"a", "b"} becomes four bytes.
    // A reply that ends without its last field is therefore short, not merely unterminated.
    std::string out;
    for (const std::string &v : values)
        out += v + std::string(1, '\0');
    return out;
}

std::vector<std::string> info_fields(const std::string &name, const std::string &map, int players,
                                     int max_players, const std::string &game_type = "DM") {
    // The tests change fields by position: index 6 is the player count and index 7 the maximum.
    // Keep this order when adding a field, or InfoRepliesAreBoundedAndClamped overwrites the wrong
    // ones.
    std::vector<std::string> f = {
        "0.5 b67d1f1a1eea234e",     name, map, game_type, "0", "50", std::to_string(players),
        std::to_string(max_players)};
    // Scores rise with the index: player0 has 0, player1 has 3, player7 has 21. A parser that puts
    // the best score first must therefore reverse the order in which the names were sent.
    for (int i = 0; i < players; i++) {
        f.push_back("player" + std::to_string(i));
        f.push_back(std::to_string(i * 3));
    }
    return f;
}

// One loopback socket that reads and writes connectionless packets and answers with a script.
struct PEER {
    // The peer owns this socket and closes it in the destructor. A copied PEER would close it
    // twice, so peers are locals or sit in a unique_ptr and are passed by pointer or reference.
    NET_SOCKET socket = -1;
    NET_ADDRESS address{};
    std::vector<std::string> received;   // payloads, header included
    // Left unset for a silent peer: pump() still records what arrives but sends nothing back.
    std::function<void(PEER &, const NET_ADDRESS &, const std::string &)> answer;

    PEER() {
        // The network setup comes before the first socket is opened. Port 0 lets the system pick a
        // free one, so the real port has to be read back from the socket before the address can be
        // handed out.
        test_net_setup();
        socket = sys_udp_open(test_loopback(0));
        address = test_loopback(sys_udp_port(socket));
    }
    ~PEER() { sys_udp_close(socket); }
    int port() const { return address.port; }
    // The payload starts with its own header(); the six-byte prefix that pump() strips from
    // incoming packets is not part of it.
    void send(const NET_ADDRESS &to, const std::string &payload) {
        net_packet_send_connless(socket, &to, payload.data(), (int)payload.size());
    }
    void pump() {
        unsigned char buffer[2048];
        NET_ADDRESS from;
        int size;
        // Drains everything that is waiting and stops at a negative result. An empty datagram has
        // size 0, so it does not end the loop; the length check below skips it.
        while ((size = sys_udp_recv(socket, &from, buffer, sizeof(buffer))) >= 0) {
            // The length is tested first so that memcmp never looks at bytes this packet did not
            // fill. On the wire a request is six 0xff bytes, then the four of header(), then the
            // letters.
            if (size < 6 || memcmp(buffer, "\xff\xff\xff\xff\xff\xff", 6) != 0)
                continue;
            std::string payload((const char *)buffer + 6, (size_t)size - 6);
            // Recorded before the answer runs, so count() sees a request whether or not the script
            // knows it.
            received.push_back(payload);
            if (answer)
                answer(*this, from, payload);
        }
    }
    int count(const char *letters) const {
        // Only the first eight bytes are compared, so a "gie2" counts although a token byte
        // follows it. A payload shorter than that never matches.
        int n = 0;
        for (const std::string &p : received)
            n += p.compare(0, 8, header(letters)) == 0;
        return n;
    }
};

// A game server that answers "gief" with "info" and "gie2" with "inf2".
std::unique_ptr<PEER> game_server(const std::string &name, const std::string &map, int players,
                                  int max_players) {
    std::unique_ptr<PEER> peer(new PEER);
    std::vector<std::string> f = info_fields(name, map, players, max_players);
    // The fields are captured by value because the script outlives this function. "gief" must
    // match in full, while "gie2" must have exactly one more byte, the token.
    peer->answer = [f](PEER &self, const NET_ADDRESS &from, const std::string &p) {
        if (p == header("gief")) {
            self.send(from, header("info") + fields(f));
        } else if (p.size() == 9 && p.compare(0, 8, header("gie2")) == 0) {
            std::vector<std::string> with_token = f;
            // The token arrives as a raw byte and goes back as decimal text in front of the other
            // fields: byte 0xc8 becomes "200". Without the unsigned cast it could come out as
            // "-56" where char is signed.
            with_token.insert(with_token.begin(), std::to_string((unsigned char)p[8]));
            self.send(from, header("inf2") + fields(with_token));
        }
    };
    return peer;
}

std::string list_record(const NET_ADDRESS &a) {
    // Six bytes: the address, then the port with its low byte first. Port 8303 is 0x206f and is
    // written as 0x6f, 0x20. The initializer list keeps zero bytes, which a C string would cut at.
    return std::string({(char)a.ip[0], (char)a.ip[1], (char)a.ip[2], (char)a.ip[3], (char)(a.port & 0xff),
                        (char)(a.port >> 8)});
}

NET_ADDRESS addr(const char *text) {
    NET_ADDRESS a;
    // Zeroed first so that no byte is left undefined for a later comparison. The result of the
    // parse is not checked, so callers pass well-formed text.
    sys_zero_bytes(&a, sizeof(a));
    sys_addr_from_str(&a, text);
    return a;
}

class ServerBrowser : public ::testing::Test {
protected:
    // Client settings are global and outlive a test, so each one starts from known filters.
    // FiltersAndSortKeys also calls this by hand between its cases and relies on the fed server
    // list surviving the call.
    void SetUp() override {
        harness.start();
        client_config.b_filter_pure = 0;
        client_config.b_filter_pure_map = 0;
        client_config.b_filter_compatversion = 1;
        client_config.b_filter_ping = 999;
        client_config.b_filter_full = 0;
        client_config.b_filter_empty = 0;
        client_config.b_filter_string[0] = 0;
        client_config.b_filter_gametype[0] = 0;
        client_config.b_sort = 0;
        client_config.b_sort_order = 0;
        client_config.b_max_requests = 10;
        // Index 0 is enough because a removal moves the later favourites down by one.
        while (srvbrowse_num_favorites() > 0)
            srvbrowse_remove_favorite(srvbrowse_favorite(0));
    }
    void frame(std::vector<PEER *> peers, int ms = 20) {
        // The clock moves before the client runs. Requests sent by client_update() are read and
        // answered by the second pump, and the client sees those answers in the next frame, so a
        // scripted server normally measures about one frame of latency.
        CLIENT_HARNESS::advance_ms(ms);
        for (PEER *p : peers)
            p->pump();
        client_update();
        for (PEER *p : peers)
            p->pump();
    }
    // Searches the unfiltered list by full address, port included, so entries hidden by a filter
    // are found too.
    const SERVER_INFO *find(const NET_ADDRESS &a) {
        for (int i = 0; i < srvbrowse_num(); i++)
            if (sys_addr_compare(&srvbrowse_get(i)->address, &a) == 0)
                return srvbrowse_get(i);
        return nullptr;
    }
    // Lists one silent peer per info, asks them all, and answers for each after its latency.
    void feed(const std::vector<SERVER_INFO> &infos) {
        // The order matters: refresh empties the list, the additions create placeholders, and the
        // update sends the requests while the clock still stands at zero elapsed. With
        // b_max_requests at 10 and a single update, keep to ten infos or fewer, or some are not
        // asked before the clock moves.
        srvbrowse_refresh(SRVBROWSE_INTERNET);
        feed_peers.clear();
        for (size_t i = 0; i < infos.size(); i++) {
            feed_peers.emplace_back(new PEER);
            srvbrowse_set(&feed_peers.back()->address, SRVBROWSE_SET_MASTER_ADD, -1, nullptr);
        }
        srvbrowse_update();
        std::vector<size_t> order;
        for (size_t i = 0; i < infos.size(); i++)
            order.push_back(i);
        // The clock only goes forward, so answers are delivered from the lowest latency up.
        // Latencies 50, 999, 999, 20, 999 give the order 3, 0, 1, 2, 4 and steps of 20, 30, 949, 0
        // and 0 ms. The stable sort keeps equal latencies in the order they were passed.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return infos[a].latency < infos[b].latency; });
        int elapsed = 0;
        for (size_t i : order) {
            CLIENT_HARNESS::advance_ms(infos[i].latency - elapsed);
            elapsed = infos[i].latency;
            // Delivered to the peer's address by the original index, so the entry order in the
            // browser stays that of the infos, not that of the answers.
            srvbrowse_set(&feed_peers[i]->address, SRVBROWSE_SET_INFO, -1, &infos[i]);
        }
        srvbrowse_update();
    }
    // Kept as a member so the sockets stay open for the whole test: the addresses in the list
    // remain real ones and their ports are not handed to another peer.
    std::vector<std::unique_ptr<PEER>> feed_peers;
    CLIENT_HARNESS harness;
};

SERVER_INFO make_info(const char *name, int latency, int players = 1, int max_players = 8,
                      const char *map = "dm1", const char *game_type = "DM") {
    SERVER_INFO info;
    // Everything not set below stays zero, the address and the player names included. feed()
    // supplies the address separately.
    sys_zero_bytes(&info, sizeof(info));
    sys_str_copy(info.name, name, sizeof(info.name));
    sys_str_copy(info.map, map, sizeof(info.map));
    sys_str_copy(info.game_type, game_type, sizeof(info.game_type));
    // The client's own network version, so the entry passes b_filter_compatversion unless a test
    // overwrites it.
    sys_str_copy(info.version, CLIENT_NET_VERSION, sizeof(info.version));
    info.latency = latency;
    info.num_players = players;
    // The count a server claims may exceed the records that fit, so the two are kept apart and
    // only the records are capped.
    info.num_player_records = players < SERVER_MAX_PLAYERS ? players : SERVER_MAX_PLAYERS;
    info.max_players = max_players;
    return info;
}

std::vector<std::string> sorted_names() {
    // Copies the names, so the result stays valid after the next srvbrowse_update() rebuilds the
    // sorted list.
    std::vector<std::string> names;
    for (int i = 0; i < srvbrowse_sorted_num(); i++)
        names.push_back(srvbrowse_sorted_get(i)->name);
    return names;
}

// ---- parsers ----

TEST(ServerBrowserParse, InfoRepliesAreBoundedAndClamped) {
    // Claims 20 players of 16: the count is kept at 20 and only the number of records is capped at
    // 16.
    std::vector<std::string> many = info_fields("many", "dm1", 20, 16);
    std::vector<std::string> huge = info_fields("huge", "m", 16, 8, "0");
    // Too large for an int, and clamped to 999 instead of wrapping; the maximum of -5 becomes 0.
    // The 16 players present are enough although 999 are claimed, because no more records than
    // that are read.
    huge[6] = "99999999999999";
    huge[7] = "-5";
    // A negative player count is taken as 0, so no records are read and the reply is still
    // accepted.
    std::vector<std::string> negative = {"v", "neg", "m", "2", "0", "-1", "-7", "8"};
    std::vector<std::string> cut = info_fields("cut", "dm1", 3, 8);
    cut.pop_back();   // the last score is missing
    // Longer than the name field, and mixed with a newline, a tab and a carriage return, to check
    // both the cutting and the replacement of control characters.
    std::string long_name(300, 'n');
    std::vector<std::string> long_fields = {"v", long_name + "\n", "m\tap", "CTF", "1", "10", "1",
                                            "8", "a\rb",           "4"};
    struct {
        std::string body;
        // When this is 0 the reply must be refused as a whole, and the remaining expected values
        // are not looked at.
        int ok;
        int num_players, records, max_players;
        const char *game_type;
    } cases[] = {
        {fields(many), 1, 20, 16, 16, "DM"},      {fields(huge), 1, 999, 16, 0, "0"},
        {fields(negative), 1, 0, 0, 8, "2"},      {fields(cut), 0, 0, 0, 0, ""},
        {fields({"v", "name"}), 0, 0, 0, 0, ""},  {"", 0, 0, 0, 0, ""},
        {fields(long_fields), 1, 1, 1, 8, "CTF"},
    };
    for (auto &c : cases) {
        SERVER_INFO info;
        // The third argument before the info is 0 here, meaning the body has no token in front, so
        // the first field is read as the version.
        int token = -1;
        int result = srvbrowse_parse_info(c.body.data(), (int)c.body.size(), 0, &token, &info);
        ASSERT_EQ(result == 0, c.ok == 1) << c.body.substr(0, 40);
        if (!c.ok)
            continue;
        EXPECT_EQ(info.num_players, c.num_players) << info.name;
        EXPECT_EQ(info.num_player_records, c.records) << info.name;
        EXPECT_EQ(info.max_players, c.max_players) << info.name;
        EXPECT_STREQ(info.game_type, c.game_type) << info.name;
        // The parser has no request time to measure against, so it reports the latency as unknown.
        EXPECT_EQ(info.latency, SERVER_LATENCY_UNKNOWN);
    }
    // Cut to the field, one line each, players highest score first.
    SERVER_INFO info;
    std::string body = fields(long_fields);
    ASSERT_EQ(srvbrowse_parse_info(body.data(), (int)body.size(), 0, nullptr, &info), 0);
    EXPECT_EQ(strlen(info.name), sizeof(info.name) - 1);
    // The tab in "m\tap" becomes a space, as does the carriage return in the player's name, so
    // neither can break a line in the list.
    EXPECT_STREQ(info.map, "m ap");
    EXPECT_STREQ(info.players[0].name, "a b");
    body = fields(many);
    ASSERT_EQ(srvbrowse_parse_info(body.data(), (int)body.size(), 0, nullptr, &info), 0);
    // Records are capped before they are sorted. player16 to player19 have higher scores but come
    // after the sixteenth record, so player15 with 45 points leads and player0 with 0 ends up
    // last.
    EXPECT_STREQ(info.players[0].name, "player15");
    EXPECT_EQ(info.players[15].score, 0);

    std::vector<std::string> with_token = info_fields("t", "dm1", 0, 8);
    // The token is one more text field at the front and shifts all the others. The flag passed
    // below must agree with that, or "77" would be read as the version.
    with_token.insert(with_token.begin(), "77");
    body = fields(with_token);
    int token = -1;
    ASSERT_EQ(srvbrowse_parse_info(body.data(), (int)body.size(), 1, &token, &info), 0);
    EXPECT_EQ(token, 77);
    EXPECT_STREQ(info.name, "t");
}

TEST(ServerBrowserParse, ListRecordsAndUnusableAddresses) {
    NET_ADDRESS a = addr("10.0.0.1:8303"), b = addr("10.0.0.2:1"), c = addr("192.168.1.9:65535");
    // Three records take 18 bytes and "tail" adds four, too few for a fourth record, so the rest
    // is dropped and the result is 3.
    std::string body = list_record(a) + list_record(b) + list_record(c) + "tail";
    NET_ADDRESS out[8];
    ASSERT_EQ(srvbrowse_parse_list(body.data(), (int)body.size(), out, 8), 3);
    EXPECT_EQ(sys_addr_compare(&out[0], &a), 0);
    EXPECT_EQ(sys_addr_compare(&out[2], &c), 0);
    // The return value counts the records in the body, not those stored. A caller has to limit it
    // to its own array size before reading the array.
    EXPECT_EQ(srvbrowse_parse_list(body.data(), (int)body.size(), out, 1), 3);   // writes only one

    struct {
        const char *text;
        int unusable;
    } cases[] = {{"0.0.0.0:8303", 1},   {"255.255.255.255:8303", 1}, {"224.0.0.1:8303", 1},
                 {"239.9.9.9:8303", 1}, {"10.0.0.1:0", 1},           {"10.0.0.1:8303", 0},
                 {"223.255.0.1:80", 0}, {"127.0.0.1:1", 0}};
    for (auto &c2 : cases) {
        NET_ADDRESS x = addr(c2.text);
        EXPECT_EQ(srvbrowse_address_unusable(&x), c2.unusable) << c2.text;
    }
    NET_ADDRESS none;
    sys_zero_bytes(&none, sizeof(none));
    EXPECT_EQ(srvbrowse_address_unusable(&none), 1);
}

TEST(ServerBrowserParse, MasterLines) {
    // The size decides two cases: 127 letters and the terminator just fit, and 128 letters are
    // refused, not cut, since a shortened host name would be a different host.
    char host[128];
    NET_ADDRESS a;
    struct {
        std::string line;
        int ok;
        const char *host;
        int port;
    } cases[] = {
        {"master1.example.invalid 1.2.3.4", 1, "master1.example.invalid", 8300},
        {"  localhost\t127.0.0.1:34567  \r", 1, "localhost", 34567},
        {"m 0.0.0.0", 1, "m", 8300},
        {"m 1.2.3", 0, "", 0},
        {"m 1.2.3.256", 0, "", 0},
        {"m 1.2.3.4 extra", 0, "", 0},
        {"m 1.2.3.4444", 0, "", 0},
        {"m 1.2.3.4:0", 0, "", 0},
        {"m 1.2.3.4:70000", 0, "", 0},
        {"m 1.2.3.4:", 0, "", 0},
        {"m 1.2.3.4:80x", 0, "", 0},
        {std::string(127, 'h') + " 1.2.3.4", 1, nullptr, 8300},
        {std::string(128, 'h') + " 1.2.3.4", 0, "", 0},
        {std::string(5000, 'h') + " 1.2.3.4", 0, "", 0},
        {"", 0, "", 0},
    };
    for (auto &c : cases) {
        int result = masters_parse_line(c.line.c_str(), host, sizeof(host), &a);
        ASSERT_EQ(result == 0, c.ok == 1) << c.line.substr(0, 40);
        if (!c.ok)
            continue;
        // The 127-letter case gives no expected host, so only its success and its port are
        // checked.
        if (c.host) {
            EXPECT_STREQ(host, c.host);
        }
        EXPECT_EQ(a.port, c.port) << c.line;
    }
}

// After the eight header bytes come four version bytes, of which the last three form the text: 0,
// 0, 5, 2 gives "0.5.2". The result is 1 for a newer version, 0 for an equal or older one and -1
// for a short or foreign reply. 1.0.0 counts as newer than 0.5.x because the leading part decides
// before the later ones.
TEST(ServerBrowserParse, VersionNoticeOnlyForANewerVersion) {
    struct {
        std::vector<unsigned char> reply;
        int result;
        const char *latest;
    } cases[] = {
        {{0xff, 0xff, 0xff, 0xff, 'v', 'e', 'r', 's', 0, 0, 5, 1}, 0, ""},
        {{0xff, 0xff, 0xff, 0xff, 'v', 'e', 'r', 's', 0, 0, 5, 0}, 0, ""},
        {{0xff, 0xff, 0xff, 0xff, 'v', 'e', 'r', 's', 0, 0, 4, 9}, 0, ""},
        {{0xff, 0xff, 0xff, 0xff, 'v', 'e', 'r', 's', 0, 0, 5, 2}, 1, "0.5.2"},
        {{0xff, 0xff, 0xff, 0xff, 'v', 'e', 'r', 's', 0, 1, 0, 0}, 1, "1.0.0"},
        {{0xff, 0xff, 0xff, 0xff, 'v', 'e', 'r', 's', 0, 0, 5}, -1, ""},
        {{0xff, 0xff, 0xff, 0xff, 'v', 'e', 'r', 'x', 0, 0, 5, 2}, -1, ""},
    };
    for (auto &c : cases) {
        // Starts empty so the check below also shows that nothing is written unless the version is
        // newer.
        char latest[16] = "";
        EXPECT_EQ(client_version_reply_parse(c.reply.data(), (int)c.reply.size(), latest, sizeof(latest)),
                  c.result);
        EXPECT_STREQ(latest, c.latest);
    }
}

// ---- listing against scripted peers ----

// The only test that runs the master lookups: they happen once per process.
TEST_F(ServerBrowser, InternetListFromTwoMastersAndCachedMasterAddresses) {
    PEER master_a, master_b, stranger;
    auto s1 = game_server("alpha", "dm1", 2, 8);
    auto s2 = game_server("beta", "ctf2", 8, 8);
    auto s3 = game_server("gamma", "dm6", 0, 16);
    NET_ADDRESS junk[] = {addr("0.0.0.0:8303"), addr("255.255.255.255:8303"), addr("224.1.2.3:8303"),
                          addr("10.1.1.1:0")};
    // s1 appears twice here, and s2 is in both masters' lists. The browser must merge these into
    // one entry each and ask each server once; the junk addresses must not become entries.
    std::string list_a = list_record(s1->address) + list_record(s2->address) + list_record(s1->address);
    for (const NET_ADDRESS &j : junk)
        list_a += list_record(j);
    std::string list_b = list_record(s2->address) + list_record(s3->address) + "tail";
    master_a.answer = [&](PEER &self, const NET_ADDRESS &from, const std::string &p) {
        if (p == header("reqt"))
            self.send(from, header("list") + list_a);
    };
    master_b.answer = [&](PEER &self, const NET_ADDRESS &from, const std::string &p) {
        if (p == header("reqt"))
            self.send(from, header("list") + list_b);
    };

    // Four lines are usable and fill the limit, so the fifth is skipped. The first has a host that
    // resolves but no known address; the second has a name under .invalid, which is reserved never
    // to resolve, but a working address. The malformed lines between them must take up no slot,
    // and the empty one is not reported.
    std::string cfg = "127.0.0.1 0.0.0.0:" + std::to_string(master_a.port()) + "\n" +
                      "not-resolvable.invalid 127.0.0.1:" + std::to_string(master_b.port()) + "\n" +
                      "bad line\n" + std::string(400, 'x') + " 1.2.3.4\n" + "\r\n" +
                      "another.invalid 0.0.0.0\nfourth.invalid 0.0.0.0\nfifth.invalid 10.0.0.3\n";
    scratch_write(std::string(storage_user_dir()) + "/masters.cfg", cfg);
    // Defaults first, then the file. The lookups started by masters_refresh() work on what these
    // two calls leave behind.
    masters_init_defaults();
    masters_load();
    EXPECT_EQ(harness.count_log("couldn't parse master server 'bad line'"), 1);
    EXPECT_EQ(harness.count_log("couldn't parse master server 'xxx"), 1);
    EXPECT_EQ(harness.count_log("skipped master server 'fifth.invalid 10.0.0.3' due to limit of 4"), 1);

    // The list is asked for before any lookup has run, so the refresh has to stay pending until
    // the masters' addresses are settled.
    srvbrowse_refresh(SRVBROWSE_INTERNET);
    EXPECT_TRUE(srvbrowse_refreshing_masters());
    masters_refresh();
    std::vector<PEER *> peers = {&master_a, &master_b, &stranger, s1.get(), s2.get(), s3.get()};
    // Lookups finish in real time while frame() moves only the fake clock, hence the sleep and a
    // deadline in real seconds. The assertion after the loop tells a finished lookup from a
    // deadline that passed.
    for (DEADLINE deadline(30); srvbrowse_refreshing_masters() && !deadline.passed();) {
        sys_sleep(2);
        frame(peers);
    }
    ASSERT_FALSE(srvbrowse_refreshing_masters());
    // The lookup that failed keeps the address the file gave, and the file keeps it too.
    EXPECT_EQ(masters_get(1)->address.ip[0], 127);
    EXPECT_EQ(masters_get(1)->address.port, master_b.port());
    std::string saved = scratch_read(std::string(storage_user_dir()) + "/masters.cfg");
    EXPECT_NE(saved.find("not-resolvable.invalid 127.0.0.1:" + std::to_string(master_b.port()) + "\n"),
              std::string::npos)
        << saved;
    // The lookup filled in the address and kept the port from the file.
    EXPECT_NE(saved.find("127.0.0.1 127.0.0.1:" + std::to_string(master_a.port()) + "\n"), std::string::npos)
        << saved;
    EXPECT_NE(saved.find("another.invalid 0.0.0.0\n"), std::string::npos) << saved;

    // A list from anyone but a master is not taken.
    NET_ADDRESS client_address = test_loopback(netclient_port(client_net()));
    stranger.send(client_address, header("list") + list_record(addr("10.9.9.9:8303")));

    // 400 ms on the fake clock, enough for the list requests, the lists, the info requests and
    // their answers to pass one after another.
    for (int i = 0; i < 20; i++)
        frame(peers);
    EXPECT_EQ(master_a.count("reqt"), 1);
    EXPECT_EQ(master_b.count("reqt"), 1);
    ASSERT_EQ(srvbrowse_num(), 3);
    EXPECT_EQ(s1->count("gief"), 1);
    EXPECT_EQ(s2->count("gief"), 1);
    const SERVER_INFO *beta = find(s2->address);
    ASSERT_NE(beta, nullptr);
    EXPECT_STREQ(beta->name, "beta");
    EXPECT_STREQ(beta->map, "ctf2");
    EXPECT_EQ(beta->num_players, 8);
    // Among eight players the last one sent has the best score, 21, so it comes first.
    EXPECT_STREQ(beta->players[0].name, "player7");
    EXPECT_GE(beta->latency, 0);
    EXPECT_LE(beta->latency, 60);   // one or two 20 ms frames of the fake clock

    // beta is full with 8 of 8 and drops out. gamma stays although it is empty, since that is a
    // different filter. All this happens with the version filter on, so the version in
    // info_fields() must pass it.
    client_config.b_filter_full = 1;
    srvbrowse_update();
    EXPECT_EQ(sorted_names(), (std::vector<std::string>{"alpha", "gamma"}));
    client_config.b_filter_full = 0;
}

TEST_F(ServerBrowser, RequestsArePacedAndUnansweredOnesTimeOut) {
    // The peers are held by pointer so the addresses stored in the second vector stay valid while
    // this one grows.
    std::vector<std::unique_ptr<PEER>> silent;
    std::vector<PEER *> peers;
    srvbrowse_refresh(SRVBROWSE_INTERNET);
    for (int i = 0; i < 25; i++) {
        silent.emplace_back(new PEER);
        peers.push_back(silent.back().get());
        srvbrowse_set(&silent.back()->address, SRVBROWSE_SET_MASTER_ADD, -1, nullptr);
    }
    auto asked = [&] {
        int n = 0;
        for (PEER *p : peers)
            n += p->count("gief");
        return n;
    };
    // The first frame uses up all ten request slots set by b_max_requests. They stay taken until
    // an answer or a timeout frees them, and nobody answers here.
    frame(peers);
    EXPECT_EQ(asked(), 10);
    for (int i = 0; i < 40; i++)   // 0.8 s: nothing timed out yet
        frame(peers);
    EXPECT_EQ(asked(), 10);
    // Brings the total to 61 frames, a bit over 1.2 s. The first ten requests have expired by now
    // and the next ten went out, but those have not yet expired in turn.
    for (int i = 0; i < 20; i++)
        frame(peers);
    EXPECT_EQ(asked(), 20);
    // Another 1.2 s frees the second ten, and the five that are left are asked.
    for (int i = 0; i < 60; i++)
        frame(peers);
    EXPECT_EQ(asked(), 25);
    for (int i = 0; i < 60; i++)
        frame(peers);
    EXPECT_EQ(asked(), 25);   // never asked twice
    for (PEER *p : peers)
        EXPECT_EQ(p->count("gief"), 1);
    // A timeout does not remove the entry: it keeps the name it was given when added and an
    // unknown latency. The cast is needed because char may be signed, and then the byte would
    // compare as negative.
    const SERVER_INFO *placeholder = srvbrowse_get(0);
    EXPECT_EQ(placeholder->latency, SERVER_LATENCY_UNKNOWN);
    EXPECT_EQ((unsigned char)placeholder->name[0], 0xad);
}

TEST_F(ServerBrowser, LanSearchAnswersWithTheTokenAndNothingElse) {
    auto lan = game_server("lan party", "dm2", 3, 12);
    PEER spoofer;
    // Replaces the broadcast address with loopback, so the search is a single packet that reaches
    // only the scripted server.
    sys_str_copy(client_config.b_lan_address, "127.0.0.1", sizeof(client_config.b_lan_address));
    client_config.b_lan_port = lan->port();
    std::vector<PEER *> peers = {lan.get(), &spoofer};
    srvbrowse_refresh(SRVBROWSE_LAN);
    for (int i = 0; i < 5; i++)
        frame(peers);
    EXPECT_EQ(lan->count("gie2"), 1);
    ASSERT_EQ(srvbrowse_num(), 1);
    const SERVER_INFO *info = srvbrowse_get(0);
    EXPECT_STREQ(info->name, "lan party");
    EXPECT_EQ(info->num_players, 3);
    EXPECT_LE(info->latency, 60);
    EXPECT_EQ(lan->count("gief"), 0);   // a LAN answer needs no second question

    NET_ADDRESS client_address = test_loopback(netclient_port(client_net()));
    std::vector<std::string> f = info_fields("fake", "dm1", 0, 8);
    std::vector<std::string> stale = f, fresh = f;
    // The token of the last refresh: sent before, and only so would it match, so find it.
    std::string gie2 = lan->received.back();
    int token = (unsigned char)gie2[8];
    // Adding 255 and keeping one byte is a step back with wrap-around: 7 becomes 6, and 0 becomes
    // 255. The value is still a well-formed token, only not the current one.
    stale.insert(stale.begin(), std::to_string((token + 255) & 0xff));
    fresh.insert(fresh.begin(), std::to_string(token));
    spoofer.send(client_address, header("inf2") + fields(stale));
    frame(peers);
    EXPECT_EQ(srvbrowse_num(), 1);   // stale token
    for (int i = 0; i < 300; i++)    // six seconds after the broadcast
        frame(peers);
    // The token is right this time, so only the age of the search can be the reason for refusing
    // it.
    spoofer.send(client_address, header("inf2") + fields(fresh));
    frame(peers);
    EXPECT_EQ(srvbrowse_num(), 1);   // too late to be an answer to the search
    spoofer.send(client_address, header("info") + fields(f));
    frame(peers);
    EXPECT_EQ(srvbrowse_num(), 1);   // a plain answer from an unknown address

    // While browsing the Internet an "inf2" creates nothing either.
    srvbrowse_refresh(SRVBROWSE_INTERNET);
    // One step on from the LAN token, wrapped to a byte so 255 becomes 0; the reply is thus not
    // just the old answer again. The list must stay empty, as the refresh has cleared it.
    fresh[0] = std::to_string((token + 1) & 0xff);
    spoofer.send(client_address, header("inf2") + fields(fresh));
    frame(peers);
    EXPECT_EQ(srvbrowse_num(), 0);
    // SetUp() does not reset the two LAN settings, so they are put back here for the tests that
    // follow.
    sys_str_copy(client_config.b_lan_address, "255.255.255.255", sizeof(client_config.b_lan_address));
    client_config.b_lan_port = 8303;
}

// The fourth argument is the address of the server the client has joined. When the sender matches
// it, the info goes to the last argument and the call returns 1; otherwise the packet is handled
// as a browser answer and the call returns 0.
TEST_F(ServerBrowser, JoinedServerAnswerIsKeptOutOfTheList) {
    srvbrowse_refresh(SRVBROWSE_INTERNET);
    NET_ADDRESS joined = addr("127.0.0.1:4242"), other = addr("127.0.0.1:4243");
    srvbrowse_set(&joined, SRVBROWSE_SET_MASTER_ADD, -1, nullptr);
    std::string reply = header("info") + fields(info_fields("current one", "dm7", 1, 8));
    SERVER_INFO parsed;
    EXPECT_EQ(srvbrowse_process_packet(&joined, reply.data(), (int)reply.size(), &joined, &parsed), 1);
    EXPECT_STREQ(parsed.name, "current one");
    EXPECT_STREQ(parsed.address_text, "127.0.0.1:4242");
    EXPECT_EQ((unsigned char)srvbrowse_get(0)->name[0], 0xad);   // the list entry is untouched
    // The same packet from the same sender, but with another server joined, now fills the list
    // entry. The two calls differ only in the fourth argument.
    EXPECT_EQ(srvbrowse_process_packet(&joined, reply.data(), (int)reply.size(), &other, &parsed), 0);
    EXPECT_STREQ(srvbrowse_get(0)->name, "current one");
}

// ---- filters, sorting, favourites ----

TEST_F(ServerBrowser, FiltersAndSortKeys) {
    // Differs from the others in each way a filter looks at: no players, a map outside the
    // standard set, the game type "0" and another version. Each filter that should drop it can
    // then be seen to do so.
    SERVER_INFO odd = make_info("odd", 999, 0, 8, "mymap", "0");
    sys_str_copy(odd.version, "0.4 old", sizeof(odd.version));
    feed({make_info("charlie", 50, 8, 8, "dm2"), make_info("alpha", 999, 1, 8, "ctf1", "CTF"),
          make_info("bravo", 999, 3, 16, "dm1", "TDM"), make_info("delta", 20, 2, 8, "dm9"), odd});
    // Entry 0 is charlie, the first one passed to feed(), though delta answered earlier. Its 50 ms
    // equals the time the fake clock had moved when it was answered.
    EXPECT_EQ(srvbrowse_get(0)->latency, 50);
    // With the version filter on, the odd server would be missing from each sorted list below.
    client_config.b_filter_compatversion = 0;
    // In the map cases ctf1 comes before dm1, dm2, dm9 and mymap. By game type, "0" sorts as "DM",
    // so odd ties with charlie and delta and follows them in entry order. An unknown key such as
    // 99 leaves the entry order as it is.
    struct {
        int sort, order;
        std::vector<std::string> names;
    } sorts[] = {
        {SRVBROWSE_SORT_NAME, 0, {"alpha", "bravo", "charlie", "delta", "odd"}},
        // Equal pings keep the entry order; reversed, the highest ping comes first.
        {SRVBROWSE_SORT_PING, 0, {"delta", "charlie", "alpha", "bravo", "odd"}},
        {SRVBROWSE_SORT_PING, 1, {"odd", "bravo", "alpha", "charlie", "delta"}},
        {SRVBROWSE_SORT_MAP, 0, {"alpha", "bravo", "charlie", "delta", "odd"}},
        {SRVBROWSE_SORT_GAMETYPE, 0, {"alpha", "charlie", "delta", "odd", "bravo"}},
        {SRVBROWSE_SORT_NUMPLAYERS, 0, {"odd", "alpha", "delta", "bravo", "charlie"}},
        {99, 0, {"charlie", "alpha", "bravo", "delta", "odd"}},
    };
    for (auto &s : sorts) {
        client_config.b_sort = s.sort;
        client_config.b_sort_order = s.order;
        srvbrowse_update();
        EXPECT_EQ(sorted_names(), s.names) << s.sort << " " << s.order;
    }
    client_config.b_sort = SRVBROWSE_SORT_NAME;
    client_config.b_sort_order = 0;

    // Each case turns on one filter over the five fed servers. A ping limit of 60 keeps 50 and 20
    // and drops the three at 999. The text filters ignore case, so "tdm" finds TDM and "CTF1"
    // finds ctf1. "player" finds nothing, as make_info() leaves the player names empty.
    struct {
        std::function<void()> set;
        std::vector<std::string> names;
    } filters[] = {
        {[] { client_config.b_filter_full = 1; }, {"alpha", "bravo", "delta", "odd"}},
        {[] { client_config.b_filter_empty = 1; }, {"alpha", "bravo", "charlie", "delta"}},
        {[] { client_config.b_filter_ping = 60; }, {"charlie", "delta"}},
        {[] { client_config.b_filter_pure = 1; }, {"alpha", "bravo", "charlie", "delta", "odd"}},
        {[] { client_config.b_filter_pure_map = 1; }, {"alpha", "bravo", "charlie", "delta"}},
        {[] { client_config.b_filter_compatversion = 1; }, {"alpha", "bravo", "charlie", "delta"}},
        {[] {
             sys_str_copy(client_config.b_filter_gametype, "tdm", sizeof(client_config.b_filter_gametype));
         },
         {"bravo"}},
        {[] { sys_str_copy(client_config.b_filter_string, "CTF1", sizeof(client_config.b_filter_string)); },
         {"alpha"}},
        {[] { sys_str_copy(client_config.b_filter_string, "player", sizeof(client_config.b_filter_string)); },
         {}},
    };
    for (auto &f : filters) {
        // Clears what the previous case set but leaves the servers in place. It also turns the
        // version filter back on, so that has to be switched off again before the case applies its
        // own setting.
        SetUp();
        client_config.b_filter_compatversion = 0;
        f.set();
        srvbrowse_update();
        EXPECT_EQ(sorted_names(), f.names) << (f.names.empty() ? "" : f.names[0]);
    }
    // The game type "0" is listed and filtered as "DM".
    SetUp();
    client_config.b_filter_compatversion = 0;
    // The game type filter matches part of the text: "dm" also finds bravo's TDM. Only alpha with
    // CTF drops out.
    sys_str_copy(client_config.b_filter_gametype, "dm", sizeof(client_config.b_filter_gametype));
    srvbrowse_update();
    EXPECT_EQ(sorted_names(), (std::vector<std::string>{"bravo", "charlie", "delta", "odd"}));
    // Works together with the game type filter still set above. "MyMa" is just the start of mymap
    // in another case, and quicksearch_hit tells which field it was found in.
    sys_str_copy(client_config.b_filter_string, "MyMa", sizeof(client_config.b_filter_string));
    srvbrowse_update();
    ASSERT_EQ(srvbrowse_sorted_num(), 1);
    EXPECT_EQ(srvbrowse_sorted_get(0)->quicksearch_hit, QUICKSEARCH_MAP);
    EXPECT_STREQ(srvbrowse_sorted_get(0)->game_type, "DM");
    // One entry is left, so index 1 is already past the end; that and a negative index give a null
    // pointer.
    EXPECT_EQ(srvbrowse_sorted_get(1), nullptr);
    EXPECT_EQ(srvbrowse_sorted_get(-1), nullptr);
}

TEST_F(ServerBrowser, FavouritesKeepTheirOrderAndAreSaved) {
    NET_ADDRESS a = addr("10.0.0.1:8303"), b = addr("10.0.0.2:8303"), c = addr("10.0.0.3:8304");
    srvbrowse_add_favorite(&a);
    srvbrowse_add_favorite(&b);
    srvbrowse_add_favorite(&c);
    // The second adding of b changes nothing, so the count stays at three and b keeps its place.
    // After a is removed, the order is b, c.
    srvbrowse_add_favorite(&b);
    EXPECT_EQ(srvbrowse_num_favorites(), 3);
    srvbrowse_remove_favorite(&a);
    ASSERT_EQ(srvbrowse_num_favorites(), 2);
    EXPECT_EQ(sys_addr_compare(srvbrowse_favorite(0), &b), 0);
    EXPECT_EQ(sys_addr_compare(srvbrowse_favorite(1), &c), 0);

    // Addresses that are no server never become favourites.
    harness.log_lines().clear();
    // An IPv6 address, an all-zero address, port 0 and plain text: each is refused with its own
    // log line, which is why four are counted below.
    const char *bad[] = {"add_favorite [::1]:8303", "add_favorite 0.0.0.0:8303", "add_favorite 10.0.0.9:0",
                         "add_favorite nonsense"};
    for (const char *line : bad)
        console_run_line(line);
    EXPECT_EQ(srvbrowse_num_favorites(), 2);
    EXPECT_EQ(harness.count_log("invalid address"), 4);
    // a comes back at the end, not in its old place, so the order is now b, c, a. The check of the
    // saved file relies on this.
    console_run_line("add_favorite 10.0.0.1:8303");
    EXPECT_EQ(srvbrowse_num_favorites(), 3);
    EXPECT_EQ(harness.count_log("added fav, 10.0.0.1:8303"), 1);

    for (int i = 0; i < 300; i++) {
        NET_ADDRESS x =
            addr(("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + ":8303").c_str());
        srvbrowse_add_favorite(&x);
    }
    EXPECT_EQ(srvbrowse_num_favorites(), SRVBROWSE_MAX_FAVORITES);

    srvbrowse_refresh(SRVBROWSE_FAVORITES);
    EXPECT_EQ(srvbrowse_num(), SRVBROWSE_MAX_FAVORITES);
    // Entries follow the order of the favourites, so entry 0 is b. Removing b clears the mark on
    // the entry but leaves the entry in the list.
    EXPECT_EQ(srvbrowse_get(0)->favorite, 1);
    srvbrowse_remove_favorite(&b);
    EXPECT_EQ(srvbrowse_get(0)->favorite, 0);

    client_save_settings();
    std::string saved = scratch_read(std::string(storage_user_dir()) + "/settings.cfg");
    // b was removed last and must be gone from the file, while c still comes before a, so the
    // order survives saving.
    EXPECT_EQ(saved.find("add_favorite 10.0.0.2:8303"), std::string::npos);
    size_t first = saved.find("add_favorite 10.0.0.3:8304");
    size_t second = saved.find("add_favorite 10.0.0.1:8303");
    EXPECT_NE(first, std::string::npos) << saved;
    EXPECT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
}

TEST_F(ServerBrowser, EntriesAreCapped) {
    client_config.b_max_requests = 0;   // nothing is sent to these addresses
    srvbrowse_refresh(SRVBROWSE_INTERNET);
    for (int i = 0; i < SRVBROWSE_MAX_ENTRIES + 100; i++) {
        // The text is only a start for a usable IPv4 address; the index then replaces the last
        // three numbers, so 300 gives 10.0.1.44. No two addresses are alike, so the cap is reached
        // and not hidden by merged duplicates.
        NET_ADDRESS x = addr("10.0.0.1:1");
        x.ip[1] = (unsigned char)(i >> 16);
        x.ip[2] = (unsigned char)(i >> 8);
        x.ip[3] = (unsigned char)i;
        x.port = 8303;
        srvbrowse_set(&x, SRVBROWSE_SET_MASTER_ADD, -1, nullptr);
    }
    // The last 100 additions are ignored, and the entries already there stay.
    EXPECT_EQ(srvbrowse_num(), SRVBROWSE_MAX_ENTRIES);
    srvbrowse_update();
    EXPECT_EQ(srvbrowse_sorted_num(), 0);   // none answered: every placeholder has latency 999
    // Turning off this one filter brings all entries back, so it is the version filter that hides
    // servers that have not answered. The ping limit of 999 lets them through.
    client_config.b_filter_compatversion = 0;
    srvbrowse_update();
    EXPECT_EQ(srvbrowse_sorted_num(), SRVBROWSE_MAX_ENTRIES);
    // Empties the full list so that it is not left over for the next test.
    srvbrowse_refresh(SRVBROWSE_INTERNET);
}

// The version check asks the server named by cl_version_server (with its port, here) once; only
// a newer version becomes the notice.
TEST_F(ServerBrowser, VersionCheckAsksTheConfiguredServerOnce) {
    PEER version_server;
    // Four raw version bytes follow the header. The initializer list is needed because two of them
    // are zero and would end a C string at once.
    version_server.answer = [](PEER &self, const NET_ADDRESS &from, const std::string &p) {
        if (p == header("verg"))
            self.send(from, header("vers") + std::string({0, 0, 5, 7}));
    };
    sys_str_format(client_config.cl_version_server, sizeof(client_config.cl_version_server), "127.0.0.1:%d",
                   version_server.port());
    // Runs in real time with a short sleep, and stops when the request has arrived. The answer has
    // been sent by then, but the client may not have read it yet.
    for (DEADLINE deadline(30); version_server.count("verg") == 0 && !deadline.passed();) {
        client_version_check_step();
        sys_sleep(1);
        frame({&version_server});
    }
    // Ten more frames give the client time to read the answer, and would also show a second
    // request if one were sent.
    for (int i = 0; i < 10; i++) {
        client_version_check_step();
        frame({&version_server});
    }
    EXPECT_EQ(version_server.count("verg"), 1);
    EXPECT_STREQ(client_latest_version(), "0.5.7");
    // This setting is global and not touched by SetUp(), so the test clears it itself; otherwise
    // the next one would still point at a closed port.
    client_config.cl_version_server[0] = 0;
}

}   // namespace
