// A sequence of datagrams from the peer (each a 2-byte length, a wait in 40 ms steps (one byte),
// then the bytes) fed to a connection, connecting or accepting, with its timers running: nothing
// crashes or hangs, the state stays one of the five, the ack stays below 1024, the error text is
// terminated 7-bit text without bytes below 32, and every chunk handed up lies inside its packet or,
// for one that waited for its turn, inside the connection's held memory.
#include "engine/huffman.h"
#include "engine/network.h"
#include "engine/ringbuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

static NET_CONNECTION conn;
static NET_SOCKET sock = -1;
static NET_ADDRESS self;
static int64_t now;
static int64_t fake_time() { return now; }

static void drain() {
    unsigned char buffer[NET_MAX_PACKETSIZE + 1];
    NET_ADDRESS from;
    while (sys_udp_recv(sock, &from, buffer, sizeof(buffer)) >= 0) {
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (sock < 0) {
        net_compression_init();
        memset(&self, 0, sizeof(self));
        self.type = NET_ADDR_IPV4;
        self.ip[0] = 127;
        self.ip[3] = 1;
        sock = sys_udp_open(self);
        self.port = (unsigned short)sys_udp_port(sock);
    }
    if (size < 1)
        return 0;
    // Every input starts on the same clock (setting the source also forgets the last reading).
    now = 1000 * sys_time_freq();
    sys_time_set_source(fake_time);
    int role = data[0] & 1;
    conn_init(&conn, sock, role ? CONN_ROLE_ACCEPT : CONN_ROLE_CONNECT);
    if (!role)
        conn_connect(&conn, &self);   // the connection's peer is its own socket, drained below
    // Some vital chunks in flight, so acks and resend requests have something to work on.
    for (int i = 0; i < (data[0] >> 1 & 7); i++) {
        unsigned char chunk[8] = {(unsigned char)i};
        conn_queue_chunk(&conn, CHUNK_FLAG_VITAL, (int)sizeof(chunk), chunk);
    }

    size_t pos = 1;
    while (pos + 3 <= size) {
        size_t length = (size_t)data[pos] | (size_t)data[pos + 1] << 8;
        int wait_ms = data[pos + 2] * 40;
        pos += 3;
        if (length > size - pos)
            length = size - pos;
        NET_CHUNK_READER reader;
        if (net_packet_parse(data + pos, (int)length, &reader.packet) == 0 &&
            !(reader.packet.flags & PACKET_FLAG_CONNLESS) && conn_feed(&conn, &reader.packet, &self)) {
            chunk_reader_start(&reader, &self, &conn, 0);
            NET_CHUNK chunk;
            int delivered = 0;
            while (chunk_reader_fetch(&reader, &chunk)) {
                const unsigned char *p = (const unsigned char *)chunk.data;
                auto inside = [&](const unsigned char *begin, int bytes) {
                    return chunk.data_size >= 0 && p >= begin && p + chunk.data_size <= begin + bytes;
                };
                // A chunk that came ahead of its turn waited in the connection's held memory.
                if (++delivered > 255 || !(inside(reader.packet.data, reader.packet.data_size) ||
                                           inside(&conn.held_data[0][0], (int)sizeof(conn.held_data))))
                    abort();
            }
        }
        pos += length;
        now += wait_ms * sys_time_freq() / 1000;
        conn_update(&conn);
        if (conn.state == CONN_ERROR)
            conn_disconnect(&conn, conn.error);
        if (conn.state < CONN_OFFLINE || conn.state > CONN_ERROR || conn.ack >= NET_MAX_SEQUENCE ||
            conn.sequence >= NET_MAX_SEQUENCE)
            abort();
        size_t error_length = strnlen(conn.error, sizeof(conn.error));
        if (error_length == sizeof(conn.error))
            abort();
        for (size_t i = 0; i < error_length; i++)
            if ((unsigned char)conn.error[i] < 32 || (unsigned char)conn.error[i] > 127)
                abort();
        drain();
    }
    conn_disconnect(&conn, nullptr);
    drain();
    return 0;
}
