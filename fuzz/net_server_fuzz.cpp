// Datagrams from three peers (each a byte picking the peer and a wait in 40 ms steps, a byte of
// length, then the bytes) sent to a server endpoint with two slots, its timers running: nothing
// crashes or hangs, every open slot was announced exactly once and every close reported once, no
// more slots open than allowed, no two slots share an address, and every chunk handed up names an
// open slot and lies inside the endpoint's packet or, for one that waited for its turn, inside
// that slot's held memory.
#include "engine/huffman.h"
#include "engine/network.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

enum { NUM_PEERS = 3, MAX_CLIENTS = 2 };

static NET_SERVER *server;
static NET_SOCKET peers[NUM_PEERS];
static NET_ADDRESS server_address;
static int open_slots[NET_MAX_CLIENTS];
static int64_t now;
static int64_t fake_time() { return now; }

static void on_new(int id, void *) {
    if (id < 0 || id >= MAX_CLIENTS || open_slots[id])
        abort();
    open_slots[id] = 1;
}

static void on_del(int id, const char *reason, void *) {
    if (id < 0 || id >= NET_MAX_CLIENTS || !open_slots[id] || !reason)
        abort();
    open_slots[id] = 0;
}

static void drain_peers() {
    unsigned char buffer[NET_MAX_PACKETSIZE + 1];
    NET_ADDRESS from;
    for (NET_SOCKET peer : peers)
        while (sys_udp_recv(peer, &from, buffer, sizeof(buffer)) >= 0) {
        }
}

static void check() {
    int open = 0;
    for (int i = 0; i < NET_MAX_CLIENTS; i++) {
        int state = netserver_client_state(server, i);
        if ((state != CONN_OFFLINE) != (open_slots[i] != 0))
            abort();
        open += state != CONN_OFFLINE;
        for (int j = 0; j < i; j++)
            if (state != CONN_OFFLINE && netserver_client_state(server, j) != CONN_OFFLINE &&
                sys_addr_compare(netserver_client_address(server, i), netserver_client_address(server, j)) ==
                    0)
                abort();
    }
    if (open > MAX_CLIENTS)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!server) {
        net_compression_init();
        NET_ADDRESS loopback;
        memset(&loopback, 0, sizeof(loopback));
        loopback.type = NET_ADDR_IPV4;
        loopback.ip[0] = 127;
        loopback.ip[3] = 1;
        for (NET_SOCKET &peer : peers)
            peer = sys_udp_open(loopback);
        server = netserver_open(loopback, MAX_CLIENTS);
        if (!server)
            abort();
        server_address = loopback;
        server_address.port = (unsigned short)netserver_port(server);
        netserver_set_callbacks(server, on_new, on_del, nullptr, nullptr);
    }
    // Every input starts on the same clock (setting the source also forgets the last reading).
    now = 1000 * sys_time_freq();
    sys_time_set_source(fake_time);
    size_t pos = 0;
    while (pos + 2 <= size) {
        int peer = data[pos] % NUM_PEERS;
        int wait_ms = (data[pos] / NUM_PEERS) * 40;
        size_t length = data[pos + 1];
        pos += 2;
        if (length > size - pos)
            length = size - pos;
        sys_udp_send(peers[peer], &server_address, data + pos, (int)length);
        pos += length;

        NET_CHUNK chunk;
        while (netserver_recv(server, &chunk)) {
            const unsigned char *p = (const unsigned char *)chunk.data;
            auto inside = [&](const unsigned char *begin, size_t bytes) {
                return chunk.data_size >= 0 && p >= begin && p + chunk.data_size <= begin + bytes;
            };
            if (chunk.client_id != -1 &&
                (chunk.client_id < 0 || chunk.client_id >= NET_MAX_CLIENTS || !open_slots[chunk.client_id]))
                abort();
            // A chunk that came ahead of its turn waited in its slot's connection.
            const unsigned char *held =
                chunk.client_id >= 0 ? &server->slots[chunk.client_id].conn.held_data[0][0] : nullptr;
            if (!inside(server->reader.packet.data, sizeof(server->reader.packet.data)) &&
                !(held && inside(held, sizeof(server->slots[0].conn.held_data))))
                abort();
        }
        now += wait_ms * sys_time_freq() / 1000;
        netserver_update(server);
        netserver_flush(server);
        check();
        drain_peers();
    }
    for (int i = 0; i < NET_MAX_CLIENTS; i++)
        if (open_slots[i])
            netserver_drop(server, i, "fuzz run over");
    check();
    drain_peers();
    return 0;
}
