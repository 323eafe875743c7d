/*
 * Joins one socket and one connection into the client's end of the protocol. Received packets pass
 * through conn_feed to the chunk reader, which netclient_recv empties one chunk per call, while
 * sent chunks gather in the connection's packet until it is flushed. netclient_update has to be
 * called regularly, as it drives timeouts, resends and keepalives.
 */
#include "engine/network.h"

NET_CLIENT *netclient_open(NET_ADDRESS bind_address) {
    NET_CLIENT *client = (NET_CLIENT *)sys_alloc_here(sizeof(NET_CLIENT));
    if (!client)
        return nullptr;
    // The zeroed reader is not valid and has no connection, so the first receive goes straight to
    // the socket.
    sys_zero_bytes(client, sizeof(*client));
    client->socket = sys_udp_open(bind_address);
    if (client->socket < 0) {
        sys_free(client);
        return nullptr;
    }
    conn_init(&client->conn, client->socket, CONN_ROLE_CONNECT);
    return client;
}

void netclient_close(NET_CLIENT *client) {
    if (!client)
        return;
    sys_udp_close(client->socket);
    sys_free(client);
}

int netclient_connect(NET_CLIENT *client, const NET_ADDRESS *address) {
    return conn_connect(&client->conn, address);
}

void netclient_disconnect(NET_CLIENT *client, const char *reason) {
    sys_log("netclient", "disconnected. reason=\"%s\"", reason ? reason : "");
    conn_disconnect(&client->conn, reason);
}

void netclient_update(NET_CLIENT *client) {
    conn_update(&client->conn);
    // Disconnecting resets the state to offline but keeps the error text, so netclient_error can
    // still give the reason.
    if (client->conn.state == CONN_ERROR)
        netclient_disconnect(client, client->conn.error);
}

int netclient_recv(NET_CLIENT *client, NET_CHUNK *chunk) {
    for (;;) {
        // Chunks point into the reader's packet, so it is drained before the next packet
        // overwrites it. Callers must finish with a chunk before asking for another.
        if (chunk_reader_fetch(&client->reader, chunk))
            return 1;
        NET_ADDRESS from;
        if (!net_recv_packet(client->socket, client->recv_buffer, sizeof(client->recv_buffer),
                             &client->reader.packet, &from))
            return 0;
        if (client->reader.packet.flags & PACKET_FLAG_CONNLESS) {
            net_connless_chunk(&client->reader.packet, &from, chunk);
            return 1;
        }
        // Only the server speaks on the connection; the peer is all zero while offline.
        if (sys_addr_compare(&from, &client->conn.peer) != 0)
            continue;
        // A close or an impossible ack returns 0, and the packet's chunks are then never read.
        if (conn_feed(&client->conn, &client->reader.packet, &from))
            chunk_reader_start(&client->reader, &from, &client->conn, 0);
    }
}

int netclient_send(NET_CLIENT *client, NET_CHUNK *chunk) {
    if (net_check_chunk_size(chunk, "netclient") != 0)
        return -1;
    // Connectionless data bypasses the connection and goes out at once, so it needs no session.
    if (chunk->flags & SEND_FLAG_CONNLESS) {
        net_packet_send_connless(client->socket, &chunk->address, chunk->data, chunk->data_size);
        return 0;
    }
    sys_assert(chunk->client_id == 0, "errornous client id");
    int flags = (chunk->flags & SEND_FLAG_VITAL) ? CHUNK_FLAG_VITAL : 0;
    // When the resend buffer is full, the connection has already been closed by the time this
    // fails.
    if (conn_queue_chunk(&client->conn, flags, chunk->data_size, chunk->data, chunk->secret_offset,
                         chunk->secret_size) != 0)
        return -1;
    if (chunk->flags & SEND_FLAG_FLUSH)
        conn_flush(&client->conn);
    return 0;
}

int netclient_flush(NET_CLIENT *client) { return conn_flush(&client->conn); }

int netclient_state(const NET_CLIENT *client) {
    if (client->conn.state == CONN_ONLINE)
        return NETCLIENT_ONLINE;
    if (client->conn.state == CONN_OFFLINE)
        return NETCLIENT_OFFLINE;
    // A failed connection also reads as connecting until the next netclient_update takes it
    // offline.
    return NETCLIENT_CONNECTING;
}

int netclient_got_problems(const NET_CLIENT *client) {
    // True once more than a second has passed since the last packet.
    return sys_time_get() - client->conn.last_recv_time > sys_time_freq() ? 1 : 0;
}

const char *netclient_error(const NET_CLIENT *client) { return client->conn.error; }
void netclient_error_reset(NET_CLIENT *client) { conn_error_reset(&client->conn); }
int netclient_port(const NET_CLIENT *client) { return sys_udp_port(client->socket); }
