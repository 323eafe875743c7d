/*
 * Exercises the base layer's calls directly: addresses, text, logging, memory accounting, the
 * clock, jobs, files, UDP and profiling scopes. Counters are compared with a copy taken earlier in
 * the same test, so activity before that copy does not matter. The callbacks are plain functions
 * and leave their results in file-level variables, which the log and listing tests clear before
 * each call they check. The fake clock works the other way round: the test sets the variable and
 * the callback hands it to the code under test.
 */
#include "base/system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

TEST(Address, ParsesText) {
    struct {
        const char *text;
        int result;
        int type;
        unsigned char ip[4];
        int port;
    } cases[] = {
        {"1.2.3.4", 0, 1, {1, 2, 3, 4}, 0},
        {"1.2.3.4:8303", 0, 1, {1, 2, 3, 4}, 8303},
        {"1.2.3", -1, 0, {0, 0, 0, 0}, 0},
        {"1.2.3.256", -1, 0, {0, 0, 0, 0}, 0},
        {"1.2.3.4:65536", -1, 0, {0, 0, 0, 0}, 0},
        {"1.2.3.4xyz", 0, 1, {1, 2, 3, 4}, 0},
        {"[::1]:8303", 0, 0, {0, 0, 0, 0}, 0},
        // Digits that would wrap a 32-bit accumulator into range must still fail.
        {"1.2.3.4294967297", -1, 0, {0, 0, 0, 0}, 0},
        {"1.2.3.4:18446744073709559599", -1, 0, {0, 0, 0, 0}, 0},
        {"1.2.3.-4", -1, 0, {0, 0, 0, 0}, 0},
        {"", -1, 0, {0, 0, 0, 0}, 0},
    };
    for (auto &c : cases) {
        NET_ADDRESS a;
        // The nonzero fill exposes fields the parser forgets to set: an untouched byte would read
        // 0x55 instead of passing as 0.
        memset(&a, 0x55, sizeof(a));
        EXPECT_EQ(sys_addr_from_str(&a, c.text), c.result) << c.text;
        // After a refusal only the return value matters; the contents of the address are left
        // unchecked.
        if (c.result != 0)
            continue;
        EXPECT_EQ(a.type, c.type) << c.text;
        EXPECT_EQ(memcmp(a.ip, c.ip, 4), 0) << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
        // An IPv4 address uses 4 of the 16 bytes. The rest must be cleared too, or the fill from
        // above would show here.
        for (int i = 4; i < 16; i++)
            EXPECT_EQ(a.ip[i], 0) << c.text;
    }
}

TEST(Address, FormatsAndCompares) {
    NET_ADDRESS a;
    ASSERT_EQ(sys_addr_from_str(&a, "1.2.3.4:8303"), 0);
    char text[64];
    sys_addr_format(&a, text, sizeof(text));
    EXPECT_STREQ(text, "1.2.3.4:8303");

    NET_ADDRESS zero;
    memset(&zero, 0, sizeof(zero));
    sys_addr_format(&zero, text, sizeof(text));
    EXPECT_STREQ(text, "unknown type 0");

    NET_ADDRESS b;
    sys_addr_from_str(&b, "1.2.3.4:8303");
    EXPECT_EQ(sys_addr_compare(&a, &b), 0);
    b.port = 8304;
    EXPECT_NE(sys_addr_compare(&a, &b), 0);

    char tiny[4];
    sys_addr_format(&a, tiny, sizeof(tiny));
    EXPECT_STREQ(tiny, "1.2");
}

TEST(Text, CopyFormatFindSanitize) {
    char buf[4];
    sys_str_copy(buf, "abcdef", sizeof(buf));
    EXPECT_STREQ(buf, "abc");

    // A terminator written at index size - 1 would land on guard[0], and one written at index 0 on
    // guard[1]. Both must survive.
    char guard[3] = {'x', 'y', 'z'};
    sys_str_copy(guard + 1, "abc", 0);   // size 0 must not write before the buffer
    sys_str_format(guard + 1, 0, "%s", "abc");
    EXPECT_EQ(guard[0], 'x');
    EXPECT_EQ(guard[1], 'y');

    char out[8];
    // The full text "42-abcdefgh" has 11 characters. The result is the 7 that were stored, unlike
    // snprintf, which would return 11.
    EXPECT_EQ(sys_str_format(out, sizeof(out), "%d-%s", 42, "abcdefgh"), 7);
    EXPECT_STREQ(out, "42-abcd");

    const char *hay = "Hello World";
    // The match is returned as a pointer into the searched text: "World" starts at index 6.
    EXPECT_EQ(sys_str_find_nocase(hay, "WORLD"), hay + 6);
    EXPECT_EQ(sys_str_find_nocase("", "a"), nullptr);
    EXPECT_EQ(sys_str_comp_nocase("AbC", "aBc"), 0);

    // The expected text fits clearing the top bit: 0xc3 becomes 0x43 'C' and 0xa9 becomes 0x29
    // ')'. The control byte and the tab turn into spaces.
    char strong[] = "a\x01\xc3\xa9\tb";
    sys_str_sanitize_strong(strong);
    EXPECT_STREQ(strong, "a C) b");
    // The milder variant replaces 0x01 but keeps carriage return, newline and tab.
    char soft[] = "a\x01\r\n\tb";
    sys_str_sanitize(soft);
    EXPECT_STREQ(soft, "a \r\n\tb");
}

static std::vector<std::string> captured;
// Stores a copy of the text, so the checks do not depend on how long the logger keeps the line.
static void capture_sink(const char *line) { captured.push_back(line); }

TEST(Log, PrefixLongLinesAndEverySink) {
    static bool added = false;
    if (!added) {
        // The same function is registered twice on purpose: each registration gets its own call,
        // so one logged line is captured twice.
        sys_log_add_sink(capture_sink);
        sys_log_add_sink(capture_sink);
        added = true;
    }
    captured.clear();
    sys_log("test", "%s", "hello");
    ASSERT_EQ(captured.size(), 2u);
    // The time varies, so only the length is compared: 21 characters of bracketed stamp plus 13
    // for "[test]: hello" make 34.
    EXPECT_EQ(captured[0].size(), strlen("[2026-12-26 07:45:12][test]: hello"));
    EXPECT_EQ(captured[0].substr(21), "[test]: hello");
    // A readable UTC time, not hex seconds.
    const std::string stamp = captured[0].substr(1, 19), shape = "0000-00-00 00:00:00";
    // A '0' in the shape stands for any digit; every other character must match exactly.
    for (size_t i = 0; i < shape.size(); i++)
        EXPECT_TRUE(shape[i] == '0' ? isdigit((unsigned char)stamp[i]) != 0 : stamp[i] == shape[i]) << stamp;

    captured.clear();
    std::string big(5000, 'x');
    sys_log("test", "%s", big.c_str());
    ASSERT_EQ(captured.size(), 2u);
    // The limit covers the prefix as well: 29 characters of stamp and tag leave room for 4066 of
    // the 5000 x's.
    EXPECT_EQ(captured[0].size(), 4095u);
    EXPECT_EQ(captured[1], captured[0]);
}

TEST(Memory, AccountsAndDetectsBrokenGuard) {
    MEMORY_STATS before = *sys_memory_stats();
    char *a = (char *)sys_alloc_here(100);
    char *b = (char *)sys_alloc_here(7);
    ASSERT_TRUE(a && b);
    // Only the requested bytes count, 100 + 7, without any bookkeeping or guard space.
    EXPECT_EQ(sys_memory_stats()->allocated, before.allocated + 107);
    EXPECT_EQ(sys_memory_stats()->active_allocations, before.active_allocations + 2);
    EXPECT_EQ(sys_memory_stats()->total_allocations, before.total_allocations + 2);

    captured.clear();
    // The sink may already be registered by the log test. Extra copies do no harm, because the
    // search below needs just one matching line.
    sys_log_add_sink(capture_sink);
    b[7] = 0;   // overwrites the guard
    char expected[64];
    // Formatted before the free, while the pointer's value may still be used.
    snprintf(expected, sizeof(expected), "!! %p", (void *)b);
    sys_free(b);
    bool seen = false;
    for (auto &line : captured)
        seen |= line.find(expected) != std::string::npos && line.find("[mem]") != std::string::npos;
    EXPECT_TRUE(seen);
    sys_free(a);
    sys_free(nullptr);
    EXPECT_EQ(sys_memory_stats()->allocated, before.allocated);
    EXPECT_EQ(sys_memory_stats()->active_allocations, before.active_allocations);
    // Frees lower the two figures above but not this one, which counts allocations ever made.
    EXPECT_EQ(sys_memory_stats()->total_allocations, before.total_allocations + 2);

    // A size no caller could mean is refused, not wrapped into a tiny block.
    EXPECT_EQ(sys_alloc_here((size_t)-8), nullptr);
}

static int64_t fake_now;
static int64_t fake_counter() { return fake_now; }

TEST(Clock, NeverGoesBackwards) {
    sys_time_set_source(fake_counter);
    fake_now = 1000;
    EXPECT_EQ(sys_time_get(), 1000);
    // The source steps back from 1000 to 400; the clock must hold 1000 until the source passes it
    // again.
    fake_now = 400;
    EXPECT_EQ(sys_time_get(), 1000);
    fake_now = 1500;
    EXPECT_EQ(sys_time_get(), 1500);
    sys_time_set_source(nullptr);

    int64_t prev = sys_time_get();
    for (int i = 0; i < 1000; i++) {
        int64_t now = sys_time_get();
        // Equal neighbours are allowed, since two quick reads can fall on the same tick.
        EXPECT_GE(now, prev);
        prev = now;
    }
    EXPECT_GT(sys_time_freq(), 0);
}

// The atomic index gives each job its own slot. There are two slots, so no more than two jobs may
// record here.
struct ORDER_LOG {
    std::atomic<int> next{0};
    int order[2];
};
static ORDER_LOG order_log;
// The pointer argument carries a small number, not an address. Adding 7 makes the results 8 and 9,
// distinct from the arguments.
static int record_job(void *user) {
    order_log.order[order_log.next++] = (int)(intptr_t)user;
    return 7 + (int)(intptr_t)user;
}

TEST(Jobs, RunInOrderAndPublishResult) {
    static JOB_POOL pool;
    sys_jobs_init(&pool, 1);
    JOB a, b;
    sys_jobs_add(&pool, &a, record_job, (void *)(intptr_t)1);
    sys_jobs_add(&pool, &b, record_job, (void *)(intptr_t)2);
    auto start = std::chrono::steady_clock::now();
    // Waiting for b is enough, because jobs run in the order added. The 5-second limit turns a
    // stuck pool into a failure instead of a hang.
    while (sys_job_status(&b) != JOB_DONE &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(sys_job_status(&a), JOB_DONE);
    ASSERT_EQ(sys_job_status(&b), JOB_DONE);
    EXPECT_EQ(order_log.order[0], 1);
    EXPECT_EQ(order_log.order[1], 2);
    EXPECT_EQ(a.result, 8);
    EXPECT_EQ(b.result, 9);
}

static std::vector<std::string> listed;
static void list_entry(const char *name, int is_dir, void *user) { listed.push_back(name); }

TEST(Files, DirectoryListingSkipsDotNames) {
    std::string pattern = testing::TempDir() + "pindrel_dirXXXXXX";
    // mkdtemp replaces the six X's in place, so it needs a writable, terminated buffer rather than
    // the string's constant text.
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back(0);
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    std::string base = dir.data();
    for (const char *name : {".hidden", "plain.txt"}) {
        SYS_FILE f = sys_file_open((base + "/" + name).c_str(), FILE_WRITE);
        ASSERT_NE(f, nullptr);
        sys_file_write(f, "abc", 3);
        sys_file_close(f);
    }
    listed.clear();
    sys_dir_list(base.c_str(), list_entry, nullptr);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], "plain.txt");

    SYS_FILE f = sys_file_open((base + "/plain.txt").c_str(), FILE_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(sys_file_length(f), 3);
    char got[4] = {};
    // Asks for one byte more than the file holds. The short count is returned, and the zeroed
    // fourth byte terminates the text for the comparison below.
    EXPECT_EQ(sys_file_read(f, got, 4), 3u);
    EXPECT_STREQ(got, "abc");
    sys_file_close(f);
    EXPECT_EQ(sys_file_open(base.c_str(), FILE_READ), nullptr);   // a directory is not a file
    EXPECT_EQ(sys_file_open((base + "/plain.txt").c_str(), 3), nullptr);

    EXPECT_EQ(sys_make_dir((base + "/sub").c_str()), 0);
    // Creating a directory that already exists counts as success.
    EXPECT_EQ(sys_make_dir((base + "/sub").c_str()), 0);
    EXPECT_EQ(sys_dir_exists((base + "/sub").c_str()), 1);
    EXPECT_EQ(sys_dir_exists((base + "/none").c_str()), 0);
    listed.clear();
    sys_dir_list((base + "/none").c_str(), list_entry, nullptr);
    EXPECT_TRUE(listed.empty());
    std::string cmd = "rm -rf '" + base + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST(Files, StoragePathFollowsEnvironment) {
    // Copied into strings because the environment changes below. Unset and empty are both saved as
    // "", and such a variable ends up unset.
    std::string saved_appdata = getenv("APPDATA") ? getenv("APPDATA") : "";
    std::string saved_xdg = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
    char buf[256];
    setenv("APPDATA", "/a", 1);
    ASSERT_EQ(sys_storage_path("Pindrel", buf, sizeof(buf)), 0);
    // The name keeps its capital under APPDATA; the other two locations use it in lower case.
    EXPECT_STREQ(buf, "/a/Pindrel");
    unsetenv("APPDATA");
    setenv("XDG_DATA_HOME", "/x", 1);
    ASSERT_EQ(sys_storage_path("Pindrel", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "/x/pindrel");
    unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(sys_storage_path("Pindrel", buf, sizeof(buf)), 0);
    // The part before this depends on the machine's home directory, so only the tail is checked.
    EXPECT_NE(strstr(buf, "/.local/share/pindrel"), nullptr);
    strcpy(buf, "untouched");
    EXPECT_EQ(sys_storage_path("Pindrel", buf, 8), -1);   // would not fit: refuse, do not cut
    EXPECT_STREQ(buf, "untouched");
    if (!saved_appdata.empty())
        setenv("APPDATA", saved_appdata.c_str(), 1);
    if (!saved_xdg.empty())
        setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
}

TEST(Udp, LoopbackRoundTripAndRefusals) {
    NET_ADDRESS bind;
    // Port 0 lets the system pick a free port, so parallel runs do not collide; the real one is
    // asked for below.
    sys_addr_from_str(&bind, "127.0.0.1:0");
    NET_SOCKET a = sys_udp_open(bind);
    NET_SOCKET b = sys_udp_open(bind);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    NET_ADDRESS to;
    sys_addr_from_str(&to, "127.0.0.1");
    to.port = (unsigned short)sys_udp_port(b);
    ASSERT_GT(to.port, 0);

    unsigned char out[1500];
    for (int i = 0; i < 1500; i++)
        out[i] = (unsigned char)i;
    NET_STATS stats = *sys_net_stats();
    EXPECT_EQ(sys_udp_send(a, &to, out, 100), 100);
    EXPECT_EQ(sys_udp_send(a, &to, out, 1500), 1500);
    NET_ADDRESS none;
    memset(&none, 0, sizeof(none));
    EXPECT_EQ(sys_udp_send(a, &none, out, 10), -1);   // type 0 never goes out

    unsigned char in[1400];
    NET_ADDRESS from;
    int got = -1;
    // Receiving returns -1 at once when nothing is waiting, so this polls up to 100 times, 2 ms
    // apart.
    for (int tries = 0; tries < 100 && got < 0; tries++) {
        got = sys_udp_recv(b, &from, in, sizeof(in));
        if (got < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(got, 100);
    EXPECT_EQ(memcmp(in, out, 100), 0);
    EXPECT_EQ(from.type, 1);
    EXPECT_EQ(from.ip[0], 127);
    // The 1500-byte datagram does not fit 1400 bytes: dropped whole, never cut.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(sys_udp_recv(b, &from, in, sizeof(in)), -1);
    // Two reads, so that both the oversized datagram and the empty queue behind it are covered.
    EXPECT_EQ(sys_udp_recv(b, &from, in, sizeof(in)), -1);
    // The refused send is not counted as sent, nor the dropped datagram as received.
    EXPECT_EQ(sys_net_stats()->sent_packets, stats.sent_packets + 2);
    EXPECT_EQ(sys_net_stats()->recv_packets, stats.recv_packets + 1);
    sys_udp_close(a);
    sys_udp_close(b);
}

TEST(Perf, ScopesNestAndAccumulate) {
    static PERF_SCOPE root = {"root"}, child = {"child"};
    perf_next_frame();
    perf_begin(&root);
    perf_begin(&child);
    perf_end();
    // The second run of the same scope adds to its total, which therefore cannot be below its
    // longest single run.
    perf_begin(&child);
    perf_end();
    perf_end();
    EXPECT_EQ(root.first_child, &child);
    EXPECT_EQ(child.parent, &root);
    EXPECT_GE(child.total, child.biggest);
    EXPECT_GE(root.total, child.total);
    perf_end();   // no current scope: nothing happens
    perf_dump(&root);
}
