// Any datagram, read as chunks by an online connection: the reader must stop on its own, never
// deliver more chunks than the header counts, and every chunk it delivers lies inside the payload
// or, for one that came ahead of its turn and waited, inside the connection's held memory.
// Vital chunks move the connection's ack only one step at a time.
#include "engine/huffman.h"
#include "engine/network.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

static NET_CONNECTION conn;
static NET_ADDRESS peer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        net_compression_init();
        memset(&peer, 0, sizeof(peer));
        peer.type = NET_ADDR_IPV4;
        peer.ip[0] = 127;
        peer.ip[3] = 1;
        peer.port = 9;   // never sent to: the connection below has no socket
        ready = true;
    }
    if (size < 2 || size > 1100)
        return 0;
    conn_init(&conn, -1, CONN_ROLE_CONNECT);
    conn.state = CONN_ONLINE;
    conn.peer = peer;
    conn.ack = (unsigned short)(((data[0] << 8) | data[1]) % NET_MAX_SEQUENCE);

    NET_CHUNK_READER reader;
    if (net_packet_parse(data + 2, (int)size - 2, &reader.packet) != 0)
        return 0;
    if (reader.packet.flags & PACKET_FLAG_CONNLESS)
        return 0;
    chunk_reader_start(&reader, &peer, &conn, 0);
    NET_CHUNK chunk;
    int delivered = 0;
    int ack = conn.ack;
    while (chunk_reader_fetch(&reader, &chunk)) {
        delivered++;
        const unsigned char *p = (const unsigned char *)chunk.data;
        auto inside = [&](const unsigned char *begin, int bytes) {
            return p >= begin && p + chunk.data_size <= begin + bytes;
        };
        if (delivered > reader.packet.num_chunks || chunk.data_size < 0 ||
            !(inside(reader.packet.data, reader.packet.data_size) ||
              inside(&conn.held_data[0][0], (int)sizeof(conn.held_data))))
            abort();
        if (conn.ack != ack && conn.ack != (ack + 1) % NET_MAX_SEQUENCE)
            abort();
        ack = conn.ack;
    }
    if (reader.valid)
        abort();
    return 0;
}
