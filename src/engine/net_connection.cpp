#include "engine/network.h"

#include "engine/config.h"
#include "engine/ringbuffer.h"
#include <cstdint>
#include <cstring>

enum {
    MAX_CHUNK_HEADER_SIZE = 5,   // room kept free in a packet for the next chunk's header
    CLOSE_REASON_MAX = 127,
};

static const char *const REASON_TIMEOUT = "timeout";
static const char *const REASON_NOT_ACKED = "too weak connection (not acked for 10 seconds)";
static const char *const REASON_OUT_OF_BUFFER = "too weak connection (out of buffer)";

int net_seq_is_old(int seq, int ack) {
    int bottom = ack - NET_MAX_SEQUENCE / 2;
    if (bottom < 0)
        return seq <= ack || seq >= bottom + NET_MAX_SEQUENCE;
    return seq >= bottom && seq <= ack;
}

static void construct_clear(NET_PACKET *construct) {
    construct->flags = 0;
    construct->ack = 0;
    construct->num_chunks = 0;
    construct->data_size = 0;
    construct->secret_begin = construct->secret_end = 0;
}

void conn_reset(NET_CONNECTION *conn) {
    conn->sequence = 0;
    conn->ack = 0;
    conn->state = CONN_OFFLINE;
    conn->remote_closed = 0;
    conn->last_update_time = conn->last_recv_time = conn->last_send_time = 0;
    conn->last_resend_all_time = INT64_MIN / 2;
    conn->resend_requested = 0;
    conn->round_trip = 0;
    conn->gap_since = 0;
    for (int &sequence : conn->held_sequence)
        sequence = -1;
    sys_zero_bytes(&conn->peer, sizeof(conn->peer));
    conn->resend = ringbuf_init(conn->resend_memory, sizeof(conn->resend_memory), 0);
    construct_clear(&conn->construct);
}

void conn_init(NET_CONNECTION *conn, NET_SOCKET sock, int role) {
    conn_reset(conn);
    conn->error[0] = 0;
    conn->socket = sock;
    conn->role = role;
}

int conn_state(const NET_CONNECTION *conn) { return conn->state; }
const char *conn_error(const NET_CONNECTION *conn) { return conn->error; }
void conn_error_reset(NET_CONNECTION *conn) { conn->error[0] = 0; }

static void set_error(NET_CONNECTION *conn, const char *text) {
    // The caller may pass the connection's own text back (the endpoint does on a failure).
    if (text != conn->error)
        sys_str_copy(conn->error, text ? text : "", sizeof(conn->error));
}

static void fail(NET_CONNECTION *conn, const char *reason) {
    conn->state = CONN_ERROR;
    set_error(conn, reason);
}

static void send_control(NET_CONNECTION *conn, int control, const void *extra, int extra_size) {
    conn->last_send_time = sys_time_get();
    net_control_send(conn->socket, &conn->peer, conn->ack, control, extra, extra_size);
}

int conn_connect(NET_CONNECTION *conn, const NET_ADDRESS *address) {
    if (conn->state != CONN_OFFLINE)
        return -1;
    conn_reset(conn);
    conn->peer = *address;
    conn->error[0] = 0;
    conn->state = CONN_CONNECTING;
    send_control(conn, CTRL_CONNECT, nullptr, 0);
    return 0;
}

void conn_disconnect(NET_CONNECTION *conn, const char *reason) {
    if (conn->state == CONN_OFFLINE)
        return;
    if (!conn->remote_closed) {
        // What was said last ("say bye; quit") goes out before the close, not with the reset.
        if (conn->state == CONN_ONLINE)
            conn_flush(conn);
        char text[NET_ERROR_SIZE];
        sys_str_copy(text, reason ? reason : "", sizeof(text));
        if (reason)
            send_control(conn, CTRL_CLOSE, text, (int)strlen(text) + 1);
        else
            send_control(conn, CTRL_CLOSE, nullptr, 0);
        set_error(conn, reason);
    }
    conn_reset(conn);
}

int conn_flush(NET_CONNECTION *conn) {
    NET_PACKET *construct = &conn->construct;
    if (construct->num_chunks == 0 && construct->flags == 0)
        return 0;
    construct->ack = conn->ack;
    net_packet_send(conn->socket, &conn->peer, construct);
    conn->last_send_time = sys_time_get();
    int sent = construct->num_chunks;
    construct_clear(construct);
    return sent;
}

// Writes one chunk into the packet under construction; a vital chunk that is not a resend is
// also kept until acknowledged. Returns -1 only when the resend buffer ran out.
static int queue_chunk(NET_CONNECTION *conn, int flags, int size, const void *data, int sequence,
                       int secret_offset, int secret_size) {
    NET_PACKET *construct = &conn->construct;
    if (construct->data_size + size + MAX_CHUNK_HEADER_SIZE > NET_MAX_PAYLOAD)
        conn_flush(conn);

    unsigned char *out = construct->data + construct->data_size;
    int header_size = 2;
    out[0] = (unsigned char)(((flags & 3) << 6) | ((size >> 4) & 0x3f));
    out[1] = (unsigned char)(((sequence >> 2) & 0xf0) | (size & 0x0f));
    if (flags & CHUNK_FLAG_VITAL) {
        out[2] = (unsigned char)(sequence & 0xff);
        header_size = 3;
    }
    sys_copy_bytes(out + header_size, data, (size_t)size);

    if (secret_size > 0 && secret_offset >= 0 && secret_offset < size) {
        int begin = construct->data_size + header_size + secret_offset;
        int end = begin + (secret_size < size - secret_offset ? secret_size : size - secret_offset);
        if (construct->secret_begin == construct->secret_end) {
            construct->secret_begin = begin;
            construct->secret_end = end;
        } else {
            // One range per packet: masking the bytes between two secrets as well is harmless.
            construct->secret_begin = begin < construct->secret_begin ? begin : construct->secret_begin;
            construct->secret_end = end > construct->secret_end ? end : construct->secret_end;
        }
    }
    construct->num_chunks++;
    construct->data_size += header_size + size;

    if ((flags & CHUNK_FLAG_VITAL) && !(flags & CHUNK_FLAG_RESEND)) {
        RESEND_ENTRY *entry =
            (RESEND_ENTRY *)ringbuf_allocate(conn->resend, (int)sizeof(RESEND_ENTRY) + size);
        if (!entry) {
            conn_disconnect(conn, REASON_OUT_OF_BUFFER);
            return -1;
        }
        int64_t now = sys_time_get();
        entry->flags = flags;
        entry->data_size = size;
        entry->data = (unsigned char *)(entry + 1);
        entry->sequence = sequence;
        entry->first_send_time = entry->last_send_time = now;
        entry->secret_offset = secret_offset;
        entry->secret_size = secret_size;
        sys_copy_bytes(entry->data, data, (size_t)size);
    }
    return 0;
}

int conn_queue_chunk(NET_CONNECTION *conn, int flags, int size, const void *data, int secret_offset,
                     int secret_size) {
    if (size < 0 || size > NET_MAX_CHUNKSIZE) {
        sys_log("conn", "chunk too big for header");
        return -1;
    }
    flags &= CHUNK_FLAG_VITAL;
    if (flags & CHUNK_FLAG_VITAL)
        conn->sequence = (unsigned short)((conn->sequence + 1) % NET_MAX_SEQUENCE);
    // A non-vital chunk carries no sequence; its header bits stay zero.
    int sequence = (flags & CHUNK_FLAG_VITAL) ? conn->sequence : 0;
    return queue_chunk(conn, flags, size, data, sequence, secret_offset, secret_size);
}

static void resend_entry(NET_CONNECTION *conn, RESEND_ENTRY *entry) {
    queue_chunk(conn, entry->flags | CHUNK_FLAG_RESEND, entry->data_size, entry->data, entry->sequence,
                entry->secret_offset, entry->secret_size);
    entry->last_send_time = sys_time_get();
}

static void resend_all(NET_CONNECTION *conn) {
    int count = 0, first = 0, last = 0;
    for (void *item = ringbuf_first(conn->resend); item; item = ringbuf_next(conn->resend, item)) {
        RESEND_ENTRY *entry = (RESEND_ENTRY *)item;
        if (count == 0)
            first = entry->sequence;
        last = entry->sequence;
        count++;
        resend_entry(conn, entry);
    }
    if (config.debug)
        sys_log("conn", "resent %d packets (%d to %d)", count, first, last);
}

static void sample_round_trip(NET_CONNECTION *conn, int64_t sample) {
    if (sample < 0)
        return;
    conn->round_trip = conn->round_trip ? conn->round_trip + (sample - conn->round_trip) / 8 : sample;
}

// Drops what the peer confirmed. An ack we never sent (ahead of our sequence, or a stale one
// from more than half the window back) would pop chunks the peer never got: ignore it.
static void acknowledge(NET_CONNECTION *conn, int ack) {
    int behind = (conn->sequence - ack + NET_MAX_SEQUENCE) % NET_MAX_SEQUENCE;
    if (behind >= NET_MAX_SEQUENCE / 2)
        return;
    int64_t sent = -1;
    while (RESEND_ENTRY *entry = (RESEND_ENTRY *)ringbuf_first(conn->resend)) {
        if (!net_seq_is_old(entry->sequence, ack))
            break;
        // A chunk sent more than once says nothing about the round trip.
        sent = entry->last_send_time == entry->first_send_time ? entry->first_send_time : -1;
        ringbuf_pop_first(conn->resend);
    }
    if (sent >= 0)
        sample_round_trip(conn, sys_time_get() - sent);
}

static void read_close_reason(NET_CONNECTION *conn, const NET_PACKET *packet) {
    if (packet->data_size <= 1) {
        sys_str_copy(conn->error, "no reason given", sizeof(conn->error));
        return;
    }
    int limit = packet->data_size - 1 < CLOSE_REASON_MAX ? packet->data_size - 1 : CLOSE_REASON_MAX;
    int length = 0;
    for (; length < limit && packet->data[1 + length]; length++) {
        char c = (char)(packet->data[1 + length] & 0x7f);
        conn->error[length] = c < 32 ? ' ' : c;
    }
    conn->error[length] = 0;
}

static void resend_if_due(NET_CONNECTION *conn, int64_t now) {
    if (!conn->resend_requested || now - conn->last_resend_all_time < sys_time_freq() / 2)
        return;
    conn->resend_requested = 0;
    conn->last_resend_all_time = now;
    resend_all(conn);
}

void conn_open_pending(NET_CONNECTION *conn, const NET_ADDRESS *address) {
    conn_reset(conn);
    conn->state = CONN_PENDING;
    conn->peer = *address;
    conn->last_send_time = conn->last_recv_time = conn->last_update_time = sys_time_get();
}

// A missing chunk is likely only overtaken by the ones held behind it; it counts as lost, and
// the peer is asked for a resend, once it is later than about a round trip (a tenth of a second
// before the first measurement).
static void ask_resend_if_gap_old(NET_CONNECTION *conn, int64_t now) {
    if (!conn->gap_since)
        return;
    int64_t freq = sys_time_freq();
    int64_t wait = conn->round_trip ? conn->round_trip + conn->round_trip / 4 : freq / 10;
    if (wait < freq / 100)
        wait = freq / 100;
    if (now - conn->gap_since < wait)
        return;
    if (config.debug)
        sys_log("conn", "asking for resend %d", (conn->ack + 1) % NET_MAX_SEQUENCE);
    conn->construct.flags |= PACKET_FLAG_RESEND;
    conn->gap_since = now;
}

int conn_feed(NET_CONNECTION *conn, NET_PACKET *packet, const NET_ADDRESS *address) {
    // Sequences are below 1024; a larger ack is not from a peer that speaks this protocol.
    if (packet->ack >= NET_MAX_SEQUENCE)
        return 0;
    // Before the accept the peer sends no data on this session: data then is a late packet of an
    // earlier session with the same address, and taking its chunks would shift our sequence.
    if (conn->state == CONN_CONNECTING && !(packet->flags & PACKET_FLAG_CONTROL))
        return 0;
    int64_t now = sys_time_get();
    conn->last_recv_time = now;

    // A resend request replays the whole resend buffer: honoured at most twice a second, so a
    // forged sender cannot make this side an amplifier against its peer. One that comes too
    // soon waits for its turn in conn_update.
    if (packet->flags & PACKET_FLAG_RESEND)
        conn->resend_requested = 1;
    resend_if_due(conn, now);

    if (packet->flags & PACKET_FLAG_CONTROL) {
        if (packet->data_size < 1)
            return 0;
        int control = packet->data[0];
        if (control == CTRL_CLOSE) {
            conn->state = CONN_ERROR;
            conn->remote_closed = 1;
            read_close_reason(conn, packet);
            if (config.debug)
                sys_log("conn", "closed reason='%s'", conn->error);
            return 0;
        }
        if (control == CTRL_CONNECT && conn->role == CONN_ROLE_ACCEPT && conn->state == CONN_OFFLINE) {
            conn_open_pending(conn, address);
            send_control(conn, CTRL_CONNECT_ACCEPT, nullptr, 0);
            if (config.debug)
                sys_log("connection", "got connection, sending connect+accept");
        } else if (control == CTRL_CONNECT && conn->role == CONN_ROLE_ACCEPT && conn->state == CONN_PENDING) {
            // One answer per connect: the client repeats its connect until it hears us.
            send_control(conn, CTRL_CONNECT_ACCEPT, nullptr, 0);
        } else if (control == CTRL_CONNECT_ACCEPT && conn->state == CONN_CONNECTING) {
            sample_round_trip(conn, now - conn->last_send_time);
            send_control(conn, CTRL_ACCEPT, nullptr, 0);
            conn->state = CONN_ONLINE;
            if (config.debug)
                sys_log("connection", "got connect+accept, sending accept. connection online");
        }
    } else if (conn->state == CONN_PENDING) {
        sample_round_trip(conn, now - conn->last_send_time);
        conn->state = CONN_ONLINE;
        if (config.debug)
            sys_log("connection", "connecting online");
    }

    if (conn->state == CONN_ONLINE)
        acknowledge(conn, packet->ack);
    return 1;
}

void conn_update(NET_CONNECTION *conn) {
    if (conn->state == CONN_OFFLINE || conn->state == CONN_ERROR)
        return;
    int64_t now = sys_time_get();
    int64_t freq = sys_time_freq();
    conn->last_update_time = now;

    // The first failure found is the one reported.
    // A pending session has not answered us once: its source may be forged, so it waits less.
    if ((conn->state == CONN_PENDING && now - conn->last_recv_time > NETSERVER_PENDING_SECONDS * freq) ||
        (conn->state == CONN_ONLINE && now - conn->last_recv_time > 10 * freq)) {
        fail(conn, REASON_TIMEOUT);
        return;
    }
    resend_if_due(conn, now);
    ask_resend_if_gap_old(conn, now);
    if (RESEND_ENTRY *oldest = (RESEND_ENTRY *)ringbuf_first(conn->resend)) {
        if (now - oldest->first_send_time > 10 * freq) {
            fail(conn, REASON_NOT_ACKED);
            return;
        }
        if (now - oldest->last_send_time > freq)
            resend_entry(conn, oldest);
    }

    if (conn->state == CONN_ONLINE) {
        if (now - conn->last_send_time > freq / 2) {
            int sent = conn_flush(conn);
            if (sent && config.debug)
                sys_log("connection", "flushed connection due to timeout. %d chunks.", sent);
        }
        if (now - conn->last_send_time > freq)
            send_control(conn, CTRL_KEEPALIVE, nullptr, 0);
    } else if (conn->state == CONN_CONNECTING) {
        if (now - conn->last_send_time > freq / 2)
            send_control(conn, CTRL_CONNECT, nullptr, 0);
    }
}

void chunk_reader_start(NET_CHUNK_READER *reader, const NET_ADDRESS *address, NET_CONNECTION *conn,
                        int client_id) {
    reader->address = *address;
    reader->conn = conn;
    reader->client_id = client_id;
    reader->current_chunk = 0;
    reader->offset = 0;
    reader->valid = 1;
}

int net_chunk_header_parse(const unsigned char *in, int left, int *flags, int *size, int *sequence) {
    if (left < 2)
        return -1;
    *flags = in[0] >> 6;
    *size = ((in[0] & 0x3f) << 4) | (in[1] & 0x0f);
    *sequence = -1;
    int header_size = 2;
    if (*flags & CHUNK_FLAG_VITAL) {
        if (left < 3)
            return -1;
        *sequence = ((in[1] >> 4) << 6) | in[2];
        header_size = 3;
    }
    return *size > left - header_size ? -1 : header_size;
}

// The held chunk whose turn has come, if any: delivered from the connection's own memory.
static int fetch_held(NET_CHUNK_READER *reader, NET_CHUNK *chunk) {
    NET_CONNECTION *conn = reader->conn;
    int expected = (conn->ack + 1) % NET_MAX_SEQUENCE;
    int slot = expected % NET_HOLD_CHUNKS;
    if (conn->held_sequence[slot] != expected)
        return 0;
    conn->held_sequence[slot] = -1;
    conn->ack = (unsigned short)expected;
    conn->gap_since = 0;
    for (int sequence : conn->held_sequence) {
        if (sequence >= 0) {
            conn->gap_since = sys_time_get();   // the next gap starts now
            break;
        }
    }
    chunk->client_id = reader->client_id;
    chunk->address = reader->address;
    chunk->flags = 0;
    chunk->data_size = conn->held_size[slot];
    chunk->data = conn->held_data[slot];
    chunk->secret_offset = chunk->secret_size = 0;
    return 1;
}

// A vital chunk ahead of its turn: kept when it falls inside the hold window, and the gap
// before it is timed either way.
static void hold_chunk(NET_CONNECTION *conn, int sequence, const unsigned char *data, int size) {
    int ahead = (sequence - conn->ack - 1 + NET_MAX_SEQUENCE) % NET_MAX_SEQUENCE;
    if (ahead < NET_HOLD_CHUNKS) {
        int slot = sequence % NET_HOLD_CHUNKS;
        conn->held_sequence[slot] = sequence;
        conn->held_size[slot] = size;
        sys_copy_bytes(conn->held_data[slot], data, (size_t)size);
    }
    if (!conn->gap_since)
        conn->gap_since = sys_time_get();
}

int chunk_reader_fetch(NET_CHUNK_READER *reader, NET_CHUNK *chunk) {
    if (reader->conn && fetch_held(reader, chunk))
        return 1;
    const NET_PACKET *packet = &reader->packet;
    while (reader->valid) {
        int left = packet->data_size - reader->offset;
        // The header is outside data as much as the chunk's bytes: check both before use.
        if (reader->current_chunk >= packet->num_chunks || left < 2) {
            reader->valid = 0;
            break;
        }
        const unsigned char *in = packet->data + reader->offset;
        int flags, size, sequence;
        int header_size = net_chunk_header_parse(in, left, &flags, &size, &sequence);
        if (header_size < 0) {
            reader->valid = 0;
            break;
        }
        reader->offset += header_size + size;
        reader->current_chunk++;

        NET_CONNECTION *conn = reader->conn;
        if (conn && (flags & CHUNK_FLAG_VITAL)) {
            int expected = (conn->ack + 1) % NET_MAX_SEQUENCE;
            if (sequence != expected) {
                if (!net_seq_is_old(sequence, conn->ack))
                    hold_chunk(conn, sequence, in + header_size, size);
                continue;
            }
            conn->ack = (unsigned short)sequence;
        }

        chunk->client_id = reader->client_id;
        chunk->address = reader->address;
        chunk->flags = 0;
        chunk->data_size = size;
        chunk->data = in + header_size;
        chunk->secret_offset = chunk->secret_size = 0;
        return 1;
    }
    return 0;
}
