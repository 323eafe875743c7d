/*
 * Gives network tests a clock they move by hand, a record of log lines, loopback sockets and a
 * relay that disturbs traffic in a repeatable way. relay_pump takes datagrams from the socket into
 * a queue sorted by due time and sends those that are due, so traffic moves only while a test
 * keeps pumping. Due times come from sys_time_get, so under the test clock they are reached
 * through test_clock_advance_ms. The clock and the log record are shared by the whole process.
 */
#include "testkit/relay.h"
#include "engine/huffman.h"
#include "engine/network.h"

#include <algorithm>
#include <cstring>

void test_net_setup() {
    static bool done = false;
    if (!done) {
        sys_net_init();
        net_compression_init();
    }
    done = true;
}

static int64_t clock_now = 0;
static int64_t fake_time() { return clock_now; }

void test_clock_start() {
    clock_now = 1000 * sys_time_freq();   // well away from 0, which the connection reads as "never"
    sys_time_set_source(fake_time);
}

void test_clock_advance_ms(int64_t ms) { clock_now += ms * sys_time_freq() / 1000; }
void test_clock_stop() { sys_time_set_source(nullptr); }

static std::vector<std::string> log_lines;
static bool log_sink_added = false;

static void log_sink(const char *line) { log_lines.emplace_back(line); }

void test_log_capture_start() {
    // A second registration would record each line twice, so the sink is added once and stays;
    // later calls just empty the list.
    if (!log_sink_added)
        sys_log_add_sink(log_sink);
    log_sink_added = true;
    log_lines.clear();
}

std::vector<std::string> test_log_lines() { return log_lines; }

bool test_log_contains(const std::string &text) {
    for (const std::string &line : log_lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

NET_ADDRESS test_loopback(int port) {
    NET_ADDRESS address;
    memset(&address, 0, sizeof(address));
    address.type = NET_ADDR_IPV4;
    address.ip[0] = 127;
    address.ip[3] = 1;
    address.port = (unsigned short)port;
    return address;
}

TEST_UDP_PAIR::TEST_UDP_PAIR() {
    test_net_setup();
    a = sys_udp_open(test_loopback(0));
    b = sys_udp_open(test_loopback(0));
    to_a = test_loopback(sys_udp_port(a));
    to_b = test_loopback(sys_udp_port(b));
}

TEST_UDP_PAIR::~TEST_UDP_PAIR() {
    sys_udp_close(a);
    sys_udp_close(b);
}

// A timeout and an empty datagram both come back as an empty vector.
std::vector<unsigned char> TEST_UDP_PAIR::receive() {
    unsigned char buffer[NET_MAX_PACKETSIZE + 1];
    NET_ADDRESS from;
    for (int tries = 0; tries < 1000; tries++) {
        int size = sys_udp_recv(b, &from, buffer, sizeof(buffer));
        if (size >= 0)
            return std::vector<unsigned char>(buffer, buffer + size);
        sys_sleep(1);
    }
    return std::vector<unsigned char>();
}

std::vector<NET_PACKET> TEST_UDP_PAIR::drain() {
    std::vector<NET_PACKET> packets;
    unsigned char buffer[NET_MAX_PACKETSIZE + 1];
    NET_ADDRESS from;
    int size;
    while ((size = sys_udp_recv(b, &from, buffer, sizeof(buffer))) >= 0) {
        NET_PACKET packet;
        // Datagrams that do not parse are skipped silently, so the result can be shorter than what
        // arrived.
        if (net_packet_parse(buffer, size, &packet) == 0)
            packets.push_back(packet);
    }
    return packets;
}

// xorshift64*: small, seeded, the same sequence on every machine.
static double relay_random(RELAY *relay) {
    relay->rng ^= relay->rng >> 12;
    relay->rng ^= relay->rng << 25;
    relay->rng ^= relay->rng >> 27;
    // The top 53 bits divided by 2^53 give a value from 0 up to but not including 1, so a share of
    // 0 never hits and a share of 1 hits each time.
    return (double)((relay->rng * 2685821657736338717ULL) >> 11) / 9007199254740992.0;
}

int relay_open(RELAY *relay, int server_port, const RELAY_CONFIG &config) {
    relay->socket = sys_udp_open(test_loopback(0));
    relay->server = test_loopback(server_port);
    memset(&relay->client, 0, sizeof(relay->client));
    relay->config = config;
    // The 32-bit seed changes just the low half, so the state cannot become 0, where xorshift
    // would stay stuck.
    relay->rng = 0x9e3779b97f4a7c15ULL ^ config.seed;
    relay->queue.clear();
    return relay->socket >= 0 ? 0 : -1;
}

int relay_port(const RELAY *relay) { return sys_udp_port(relay->socket); }
void relay_set_loss(RELAY *relay, double loss) { relay->config.loss = loss; }

static void relay_schedule(RELAY *relay, const unsigned char *data, int size, int to_server) {
    int64_t freq = sys_time_freq();
    // With fixed_delay_ms 20, delay_ms 50 and a draw of 0.5 the wait is 20 + 25 = 45 ms; a
    // reordered datagram waits reorder_delay_ms on top.
    int64_t delay_ms = relay->config.fixed_delay_ms + (int64_t)(relay_random(relay) * relay->config.delay_ms);
    if (relay_random(relay) < relay->config.reorder)
        delay_ms += relay->config.reorder_delay_ms;
    RELAY_DATAGRAM datagram;
    datagram.due = sys_time_get() + delay_ms * freq / 1000;
    datagram.to_server = to_server;
    datagram.data.assign(data, data + size);
    // upper_bound puts a datagram behind those with the same due time, so equal due times keep
    // their order of arrival.
    auto at = std::upper_bound(relay->queue.begin(), relay->queue.end(), datagram.due,
                               [](int64_t due, const RELAY_DATAGRAM &d) { return due < d.due; });
    relay->queue.insert(at, std::move(datagram));
}

void relay_pump(RELAY *relay) {
    unsigned char buffer[2048];
    NET_ADDRESS from;
    int size;
    while ((size = sys_udp_recv(relay->socket, &from, buffer, sizeof(buffer))) >= 0) {
        // Whatever does not come from the server counts as the client's and sets the return
        // address.
        int to_server = sys_addr_compare(&from, &relay->server) != 0;
        if (to_server)
            relay->client = from;
        // The draws follow a fixed order: loss, delay, reorder, then duplicate. Changing it
        // changes what a given seed produces.
        if (relay_random(relay) < relay->config.loss) {
            relay->dropped++;
            continue;
        }
        relay_schedule(relay, buffer, size, to_server);
        if (relay_random(relay) < relay->config.duplicate)
            relay_schedule(relay, buffer, size, to_server);
    }
    // Sending comes after receiving, so a datagram with no wait leaves in the same call.
    int64_t now = sys_time_get();
    while (!relay->queue.empty() && relay->queue.front().due <= now) {
        RELAY_DATAGRAM &d = relay->queue.front();
        const NET_ADDRESS *to = d.to_server ? &relay->server : &relay->client;
        // Until a client has sent something its address has type 0, and datagrams from the server
        // have nowhere to go.
        if (to->type != 0)
            sys_udp_send(relay->socket, to, d.data.data(), (int)d.data.size());
        relay->passed++;
        relay->queue.pop_front();
    }
}

void relay_close(RELAY *relay) {
    if (relay->socket >= 0)
        sys_udp_close(relay->socket);
    relay->socket = -1;
    relay->queue.clear();
}
