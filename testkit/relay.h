// Test support for the network stack: a fake clock, a log catcher and a seeded lossy relay.
//
// The relay sits between a client and a server on loopback. Every datagram it receives is
// dropped, duplicated or held back for a random delay (which reorders) with a seeded generator,
// then passed on once the clock reaches its time, so a run is the same every time.
// Limits: one client per relay (the first address that is not the server's); IPv4 loopback only.
#pragma once
#include "base/system.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// Sockets and the packet coder, once per process.
void test_net_setup();

// Installs a clock for sys_time_get that moves only when told. Removed by test_clock_stop.
void test_clock_start();
void test_clock_advance_ms(int64_t ms);
void test_clock_stop();

// Every log line of the process from now on, for checking what was said.
void test_log_capture_start();
std::vector<std::string> test_log_lines();
bool test_log_contains(const std::string &text);

NET_ADDRESS test_loopback(int port);

struct NET_PACKET;

// Two loopback sockets: what `a` sends to `to_b`, `b` reads back as raw bytes.
struct TEST_UDP_PAIR {
    NET_SOCKET a = -1, b = -1;
    NET_ADDRESS to_a{}, to_b{};
    TEST_UDP_PAIR();
    ~TEST_UDP_PAIR();
    // The next datagram on b (waits up to a second of real time; loopback is immediate).
    std::vector<unsigned char> receive();
    // Everything waiting on b, decoded.
    std::vector<NET_PACKET> drain();
};

struct RELAY_CONFIG {
    double loss;   // 0..1, per datagram and direction
    double duplicate;
    double reorder;         // share held back by an extra delay
    int delay_ms;           // every datagram waits 0..delay_ms
    int reorder_delay_ms;   // the extra wait of a reordered one
    uint32_t seed;
    int fixed_delay_ms;   // added to every datagram's wait: a slow link
};

struct RELAY_DATAGRAM {
    int64_t due;
    int to_server;
    std::vector<unsigned char> data;
};

struct RELAY {
    NET_SOCKET socket = -1;
    NET_ADDRESS server{};
    NET_ADDRESS client{};
    RELAY_CONFIG config{};
    uint64_t rng = 0;
    std::deque<RELAY_DATAGRAM> queue;
    int passed = 0;
    int dropped = 0;
};

int relay_open(RELAY *relay, int server_port, const RELAY_CONFIG &config);
int relay_port(const RELAY *relay);
void relay_set_loss(RELAY *relay, double loss);
// Takes in what arrived and sends on what is due.
void relay_pump(RELAY *relay);
void relay_close(RELAY *relay);
