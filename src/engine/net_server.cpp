#include "engine/network.h"
#include <cerrno>
#include <cstring>

static const char *const REASON_FULL = "this server is full";
static const char *const REASON_RECONNECT = "reconnected";
static const char *const REASON_GAVE_WAY = "gave way to a new connect before answering";

static int clamp_clients(int max_clients) {
    return max_clients < 1 ? 1 : max_clients > NET_MAX_CLIENTS ? NET_MAX_CLIENTS : max_clients;
}

NET_SERVER *netserver_open(NET_ADDRESS bind_address, int max_clients) {
    NET_SERVER *server = (NET_SERVER *)sys_alloc_here(sizeof(NET_SERVER));
    if (!server)
        return nullptr;
    sys_zero_bytes(server, sizeof(*server));
    server->socket = sys_udp_open(bind_address);
    if (server->socket < 0) {
        int error = errno;   // the bind's reason, for the caller's message
        sys_free(server);
        errno = error;
        return nullptr;
    }
    server->max_clients = clamp_clients(max_clients);
    replylimit_init(&server->refusals, NETSERVER_REFUSAL_BYTES, NETSERVER_REFUSAL_TOTAL_BYTES, 1000);
    for (NET_SERVER_SLOT &slot : server->slots)
        conn_init(&slot.conn, server->socket, CONN_ROLE_ACCEPT);
    return server;
}

void netserver_close(NET_SERVER *server) {
    if (!server)
        return;
    sys_udp_close(server->socket);
    sys_free(server);
}

void netserver_set_callbacks(NET_SERVER *server, NETSERVER_NEW_CLIENT new_client,
                             NETSERVER_DEL_CLIENT del_client, NETSERVER_CHECK_CLIENT check_client,
                             void *user) {
    server->new_client = new_client;
    server->del_client = del_client;
    server->check_client = check_client;
    server->user = user;
}

void netserver_set_max_clients(NET_SERVER *server, int max_clients) {
    // Clients already in slots above the new limit stay until they leave.
    server->max_clients = clamp_clients(max_clients);
}

static void report_closed(NET_SERVER *server, int client_id, const char *reason) {
    if (server->del_client)
        server->del_client(client_id, reason ? reason : "", server->user);
}

void netserver_update(NET_SERVER *server) {
    server->datagrams = 0;
    for (int i = 0; i < NET_MAX_CLIENTS; i++) {
        NET_CONNECTION *conn = &server->slots[i].conn;
        conn_update(conn);
        if (conn->state == CONN_ERROR) {
            conn_disconnect(conn, conn->error);
            report_closed(server, i, conn->error);
        }
    }
}

static int find_slot(const NET_SERVER *server, const NET_ADDRESS *address) {
    for (int i = 0; i < NET_MAX_CLIENTS; i++)
        if (server->slots[i].conn.state != CONN_OFFLINE &&
            sys_addr_compare(&server->slots[i].conn.peer, address) == 0)
            return i;
    return -1;
}

// Budgeted: a refusal is bigger than the connect that caused it, and its source may be forged.
static void refuse(NET_SERVER *server, const NET_ADDRESS *address, const char *reason) {
    int size = NET_PACKETHEADER_SIZE + 1 + (int)strlen(reason) + 1;
    if (!replylimit_take(&server->refusals, address, size))
        return;
    net_control_send(server->socket, address, 0, CTRL_CLOSE, reason, (int)strlen(reason) + 1);
}

static int same_host(const NET_ADDRESS *a, const NET_ADDRESS *b) {
    return a->type == b->type && memcmp(a->ip, b->ip, sizeof(a->ip)) == 0;
}

// A free slot, else the oldest pending one (which gives way: its peer never answered), else -1.
static int take_slot(NET_SERVER *server) {
    int oldest = -1;
    for (int i = 0; i < server->max_clients; i++) {
        const NET_SERVER_SLOT *s = &server->slots[i];
        if (s->conn.state == CONN_OFFLINE)
            return i;
        if (s->conn.state == CONN_PENDING && (oldest < 0 || s->open_time < server->slots[oldest].open_time))
            oldest = i;
    }
    if (oldest >= 0) {
        conn_reset(&server->slots[oldest].conn);
        report_closed(server, oldest, REASON_GAVE_WAY);
    }
    return oldest;
}

// A CTRL_CONNECT (or, with `answered`, the first data of a peer we accepted before) from an
// address without a slot: open one, or say why not.
static void accept_client(NET_SERVER *server, NET_PACKET *packet, const NET_ADDRESS *from, int slot,
                          int answered) {
    if (slot < 0 && !answered) {
        // Spoofed connects from one source cannot push everyone else's pending slots out.
        int pending = 0;
        for (const NET_SERVER_SLOT &s : server->slots)
            if (s.conn.state == CONN_PENDING && same_host(&s.conn.peer, from))
                pending++;
        if (pending >= NETSERVER_PENDING_PER_ADDRESS)
            return;
    }
    if (slot < 0)
        slot = take_slot(server);
    if (slot < 0) {
        if (!answered)
            refuse(server, from, REASON_FULL);
        return;
    }
    if (server->check_client) {
        char reason[NET_ERROR_SIZE] = "";
        if (server->check_client(from, reason, sizeof(reason), server->user) != 0) {
            reason[sizeof(reason) - 1] = 0;
            refuse(server, from, reason);
            return;
        }
    }
    NET_CONNECTION *conn = &server->slots[slot].conn;
    if (answered)
        conn_open_pending(conn, from);
    else
        conn_feed(conn, packet, from);
    if (conn->state == CONN_PENDING) {
        conn->error[0] = 0;
        server->slots[slot].open_time = sys_time_get();
        if (server->new_client)
            server->new_client(slot, server->user);
    }
}

int netserver_recv(NET_SERVER *server, NET_CHUNK *chunk) {
    for (;;) {
        if (chunk_reader_fetch(&server->reader, chunk))
            return 1;
        NET_ADDRESS from;
        NET_PACKET *packet = &server->reader.packet;
        if (server->datagrams >= NETSERVER_MAX_DATAGRAMS)
            return 0;
        server->datagrams++;
        if (!net_recv_packet(server->socket, server->recv_buffer, sizeof(server->recv_buffer), packet, &from))
            return 0;
        if (packet->flags & PACKET_FLAG_CONNLESS) {
            net_connless_chunk(packet, &from, chunk);
            return 1;
        }
        int slot = find_slot(server, &from);
        int is_connect = (packet->flags & PACKET_FLAG_CONTROL) && packet->data_size >= 1 &&
                         packet->data[0] == CTRL_CONNECT;
        if (is_connect && packet->ack < NET_MAX_SEQUENCE) {
            if (slot < 0) {
                accept_client(server, packet, &from, -1, 0);
                continue;
            }
            // A session its peer has just closed is over whatever its age: the connect that
            // follows the close in the same batch opens the next one at once.
            NET_CONNECTION *conn = &server->slots[slot].conn;
            if (conn->state == CONN_ERROR && conn->remote_closed) {
                conn_disconnect(conn, conn->error);
                report_closed(server, slot, conn->error);
                accept_client(server, packet, &from, -1, 0);
                continue;
            }
            // The client opens one socket per run, so a connect from a known address that is
            // past the handshake means it started over: end the old session, open a new one.
            // A young session only hears late duplicates of its own handshake; a client that
            // really started over keeps asking every half second and is heard after that.
            int64_t age = sys_time_get() - server->slots[slot].open_time;
            if (server->slots[slot].conn.state != CONN_PENDING && age > sys_time_freq()) {
                conn_reset(&server->slots[slot].conn);
                report_closed(server, slot, REASON_RECONNECT);
                accept_client(server, packet, &from, slot, 0);
                continue;
            }
        }
        // Data that acknowledges nothing from an address without a slot: a client we accepted
        // whose pending slot gave way before its answer came. It has proved it reads us.
        if (slot < 0 && !(packet->flags & PACKET_FLAG_CONTROL) && packet->ack == 0) {
            accept_client(server, packet, &from, -1, 1);
            slot = find_slot(server, &from);
        }
        if (slot < 0)
            continue;
        if (conn_feed(&server->slots[slot].conn, packet, &from))
            chunk_reader_start(&server->reader, &from, &server->slots[slot].conn, slot);
    }
}

static NET_CONNECTION *live_slot(NET_SERVER *server, int client_id) {
    if (client_id < 0 || client_id >= NET_MAX_CLIENTS)
        return nullptr;
    NET_CONNECTION *conn = &server->slots[client_id].conn;
    return conn->state == CONN_OFFLINE ? nullptr : conn;
}

int netserver_send(NET_SERVER *server, NET_CHUNK *chunk) {
    if (net_check_chunk_size(chunk, "netserver") != 0)
        return -1;
    if (chunk->flags & SEND_FLAG_CONNLESS) {
        net_packet_send_connless(server->socket, &chunk->address, chunk->data, chunk->data_size);
        return 0;
    }
    NET_CONNECTION *conn = live_slot(server, chunk->client_id);
    if (!conn || conn->state == CONN_ERROR)
        return -1;
    int flags = (chunk->flags & SEND_FLAG_VITAL) ? CHUNK_FLAG_VITAL : 0;
    if (conn_queue_chunk(conn, flags, chunk->data_size, chunk->data, chunk->secret_offset,
                         chunk->secret_size) != 0) {
        // Out of resend buffer closes the connection; the game hears of it like any close.
        if (conn->state == CONN_OFFLINE)
            report_closed(server, chunk->client_id, conn->error);
        return -1;
    }
    if (chunk->flags & SEND_FLAG_FLUSH)
        conn_flush(conn);
    return 0;
}

int netserver_drop(NET_SERVER *server, int client_id, const char *reason) {
    NET_CONNECTION *conn = live_slot(server, client_id);
    if (!conn)
        return -1;
    char text[NET_ERROR_SIZE];
    sys_str_copy(text, reason ? reason : "", sizeof(text));
    conn_disconnect(conn, reason);
    report_closed(server, client_id, text);
    return 0;
}

void netserver_flush(NET_SERVER *server) {
    for (NET_SERVER_SLOT &slot : server->slots)
        if (slot.conn.state != CONN_OFFLINE)
            conn_flush(&slot.conn);
}

int netserver_client_state(const NET_SERVER *server, int client_id) {
    if (client_id < 0 || client_id >= NET_MAX_CLIENTS)
        return CONN_OFFLINE;
    return server->slots[client_id].conn.state;
}

const NET_ADDRESS *netserver_client_address(const NET_SERVER *server, int client_id) {
    if (netserver_client_state(server, client_id) == CONN_OFFLINE)
        return nullptr;
    return &server->slots[client_id].conn.peer;
}

int netserver_port(const NET_SERVER *server) { return sys_udp_port(server->socket); }
