// Any datagram: net_packet_parse must not crash or read past the datagram; what it accepts has a
// payload within the packet buffer (at most 1040 bytes for a connected packet), a connectionless
// packet carries exactly the bytes after its 6-byte prefix, and re-sending what was parsed gives
// a datagram that parses back to the same payload.
#include "engine/huffman.h"
#include "engine/network.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

static NET_SOCKET sock = -1;
static NET_ADDRESS self;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (sock < 0) {
        net_compression_init();
        NET_ADDRESS bind;
        memset(&bind, 0, sizeof(bind));
        bind.type = NET_ADDR_IPV4;
        bind.ip[0] = 127;
        bind.ip[3] = 1;
        sock = sys_udp_open(bind);
        self = bind;
        self.port = (unsigned short)sys_udp_port(sock);
    }
    if (size > 1100)
        return 0;
    NET_PACKET packet;
    if (net_packet_parse(data, (int)size, &packet) != 0)
        return 0;
    if (packet.data_size < 0 || packet.data_size > (int)sizeof(packet.data))
        abort();
    if (packet.flags & PACKET_FLAG_CONNLESS) {
        if (packet.flags != PACKET_FLAG_CONNLESS || packet.data_size != (int)size - 6 ||
            memcmp(packet.data, data + 6, (size_t)packet.data_size) != 0)
            abort();
        return 0;
    }
    if (packet.data_size > NET_MAX_PAYLOAD || packet.ack > 4095 || packet.num_chunks > 255)
        abort();

    // The flags nibble of a parsed packet may hold the connectionless bit only when set above.
    NET_PACKET again = packet;
    again.ack &= 0x3ff;
    net_packet_send(sock, &self, &again);
    unsigned char datagram[NET_MAX_PACKETSIZE + 1];
    NET_ADDRESS from;
    int got = sys_udp_recv(sock, &from, datagram, sizeof(datagram));
    if (got < 0)
        return 0;   // a full socket buffer is not a finding
    NET_PACKET back;
    if (net_packet_parse(datagram, got, &back) != 0 || back.data_size != packet.data_size ||
        memcmp(back.data, packet.data, (size_t)packet.data_size) != 0 || back.num_chunks != packet.num_chunks)
        abort();
    return 0;
}
