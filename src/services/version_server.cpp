/*
 * Answers a fixed eight-byte request with the configured version over one UDP socket. Each update
 * takes in waiting datagrams, strips the connectionless header and hands the payload to
 * versionsrv_handle, which checks it and charges the sender's reply budget before it sends. An
 * update needs a successful versionsrv_open first, while versionsrv_close may be called twice.
 */
#include "services/version_server.h"

#include <cstring>

#include "engine/network.h"

static const unsigned char request[8] = {0xff, 0xff, 0xff, 0xff, 'v', 'e', 'r', 'g'};

int versionsrv_open(VERSIONSRV *server, NET_ADDRESS bind_address, const unsigned char version[4]) {
    memset(server, 0, sizeof(*server));
    memcpy(server->version, version, 4);
    replylimit_init(&server->limit, VERSIONSRV_BYTES, VERSIONSRV_TOTAL_BYTES, 1000);
    // The type is set here because a bind address left empty on the command line arrives zeroed,
    // with type 0.
    bind_address.type = NET_ADDR_IPV4;
    server->sock = sys_udp_open(bind_address);
    if (server->sock < 0) {
        sys_log("version", "could not open the socket on port %d", bind_address.port);
        return -1;
    }
    sys_log("version", "listening on port %d, version %d.%d.%d.%d", sys_udp_port(server->sock), version[0],
            version[1], version[2], version[3]);
    return 0;
}

void versionsrv_close(VERSIONSRV *server) {
    if (server->sock >= 0)
        sys_udp_close(server->sock);
    server->sock = -1;
}

int versionsrv_port(const VERSIONSRV *server) { return sys_udp_port(server->sock); }

void versionsrv_handle(VERSIONSRV *server, const NET_ADDRESS *from, const void *data, int size) {
    // The exact size is tested first, so memcmp does not read past a short payload.
    if (!from || from->type != NET_ADDR_IPV4 || size != (int)sizeof(request) ||
        memcmp(data, request, sizeof(request)) != 0)
        return;
    unsigned char reply[12] = {0xff, 0xff, 0xff, 0xff, 'v', 'e', 'r', 's'};
    memcpy(reply + 8, server->version, 4);
    // With its header an answer is 12 + 6 = 18 bytes, so the budget of 180 covers ten per address
    // and second. Requests turned away above cost nothing.
    if (!replylimit_take(&server->limit, from, (int)sizeof(reply) + NET_CONNLESS_HEADER_SIZE))
        return;
    net_packet_send_connless(server->sock, from, reply, sizeof(reply));
}

void versionsrv_update(VERSIONSRV *server) {
    unsigned char datagram[NET_MAX_PACKETSIZE];
    NET_ADDRESS from;
    // The bound returns control to the caller after 1,024 datagrams even when more keep arriving.
    for (int n = 0; n < 1024; n++) {
        int size = sys_udp_recv(server->sock, &from, datagram, sizeof(datagram));
        if (size <= 0)
            break;
        if (size < NET_CONNLESS_HEADER_SIZE || !(datagram[0] & (PACKET_FLAG_CONNLESS << 4)))
            continue;
        versionsrv_handle(server, &from, datagram + NET_CONNLESS_HEADER_SIZE,
                          size - NET_CONNLESS_HEADER_SIZE);
    }
}
