/*
 * Turns packets into UDP datagrams and back, and can record both directions in two binary logs.
 * Sending encodes the packet, logs it if a log is open, then hands the datagram to the socket;
 * control messages are built as small packets and take the same path. Receiving reads datagrams
 * until one parses, and parsing fills the caller's packet and logs it. The log handles and the
 * secret finder are file-wide state, so opening, closing or changing them affects every socket.
 */
#include "engine/network.h"
#include "engine/config.h"
#include "engine/huffman.h"
#include "engine/storage.h"

enum {
    // Kinds stored in each log record. Sent traffic is logged payload first and received traffic
    // datagram first, so a reader has to go by the kind and not by position.
    LOG_KIND_DATAGRAM = 0,
    LOG_KIND_PAYLOAD = 1,
    MAX_COMPRESSED_SIZE = 1052,
};

static SYS_FILE log_sent = nullptr;
static SYS_FILE log_recv = nullptr;

// A record is two 32-bit numbers, kind then size, followed by the bytes. They are written low byte
// first whatever the machine's byte order: kind 1 with size 300 gives 01 00 00 00 2c 01 00 00. The
// flush after each record hands it on before the next one starts.
static void log_record(SYS_FILE file, int kind, const void *data, int size) {
    unsigned char head[8];
    unsigned values[2] = {(unsigned)kind, (unsigned)size};
    for (int i = 0; i < 8; i++)
        head[i] = (unsigned char)(values[i / 4] >> (8 * (i % 4)));
    sys_file_write(file, head, sizeof(head));
    sys_file_write(file, data, (unsigned)size);
    sys_file_flush(file);
}

// Writes header and payload into `out` (NET_PACKETHEADER_SIZE + MAX_COMPRESSED_SIZE bytes),
// compressed only when that is smaller. Returns the datagram size.
static int packet_encode(const NET_PACKET *packet, const unsigned char *payload, unsigned char *out) {
    int flags = packet->flags;
    int size = net_compress(payload, packet->data_size, out + NET_PACKETHEADER_SIZE, MAX_COMPRESSED_SIZE);
    // A failed, empty or no smaller result falls back to the raw bytes: 100 bytes that compress to
    // 100 go out raw.
    if (size > 0 && size < packet->data_size) {
        flags |= PACKET_FLAG_COMPRESSED;
    } else {
        size = packet->data_size;
        sys_copy_bytes(out + NET_PACKETHEADER_SIZE, payload, (size_t)size);
        // A received packet being encoded again for the log may still carry the flag, which would
        // make a reader decompress raw bytes.
        flags &= ~PACKET_FLAG_COMPRESSED;
    }
    // Four bits of flags share the first byte with the top four of a 12-bit ack. Flags 1 and ack
    // 0x2ab give 0x12, 0xab; higher ack bits are dropped. net_packet_parse undoes this.
    out[0] = (unsigned char)(((flags << 4) & 0xf0) | ((packet->ack >> 8) & 0x0f));
    out[1] = (unsigned char)(packet->ack & 0xff);
    out[2] = (unsigned char)packet->num_chunks;
    return NET_PACKETHEADER_SIZE + size;
}

void net_packet_send(NET_SOCKET sock, const NET_ADDRESS *address, const NET_PACKET *packet) {
    sys_assert(packet->data_size >= 0 && packet->data_size <= NET_MAX_PAYLOAD, "packet payload too big");
    unsigned char datagram[NET_PACKETHEADER_SIZE + MAX_COMPRESSED_SIZE];
    int size = packet_encode(packet, packet->data, datagram);

    if (log_sent) {
        // The log gets the packet as it would have gone out with its passwords masked, so the
        // compressed copy cannot be decoded back to them either.
        int begin = packet->secret_begin < 0 ? 0 : packet->secret_begin;
        // The range is half open and clamped to the payload. With 10 bytes of data, -3 to 5 masks
        // bytes 0 to 4, and an equal begin and end means no secret.
        int end = packet->secret_end > packet->data_size ? packet->data_size : packet->secret_end;
        if (begin < end) {
            unsigned char masked[NET_MAX_PAYLOAD];
            unsigned char masked_datagram[NET_PACKETHEADER_SIZE + MAX_COMPRESSED_SIZE];
            sys_copy_bytes(masked, packet->data, (size_t)packet->data_size);
            for (int i = begin; i < end; i++)
                masked[i] = '*';
            log_record(log_sent, LOG_KIND_PAYLOAD, masked, packet->data_size);
            log_record(log_sent, LOG_KIND_DATAGRAM, masked_datagram,
                       packet_encode(packet, masked, masked_datagram));
        } else {
            log_record(log_sent, LOG_KIND_PAYLOAD, packet->data, packet->data_size);
            log_record(log_sent, LOG_KIND_DATAGRAM, datagram, size);
        }
    }
    // The peer gets the datagram encoded from the real payload; masking works on copies only.
    sys_udp_send(sock, address, datagram, size);
}

// Oversized or negative sizes are dropped silently. The payload goes out uncompressed behind a
// prefix of 0xff bytes, whose set flag bits include the connectionless one, and it is not logged.
void net_packet_send_connless(NET_SOCKET sock, const NET_ADDRESS *address, const void *data, int size) {
    if (size < 0 || size > NET_MAX_PAYLOAD)
        return;
    unsigned char datagram[NET_CONNLESS_HEADER_SIZE + NET_MAX_PAYLOAD];
    for (int i = 0; i < NET_CONNLESS_HEADER_SIZE; i++)
        datagram[i] = 0xff;
    sys_copy_bytes(datagram + NET_CONNLESS_HEADER_SIZE, data, (size_t)size);
    sys_udp_send(sock, address, datagram, NET_CONNLESS_HEADER_SIZE + size);
}

static NET_RECV_SECRETS recv_secrets = nullptr;

// The finder is called only while the receive log is open, and null turns masking of received
// packets off.
void net_log_set_recv_secrets(NET_RECV_SECRETS finder) { recv_secrets = finder; }

// Like the sending side: with a secret inside, the log gets the masked payload and the datagram
// it would have been, so neither holds the password.
static void log_received(const NET_PACKET *packet, const unsigned char *datagram, int size) {
    // Both stay 0 when no finder runs or it reports nothing, which selects the unmasked branch.
    // Connectionless packets always end there, as packet_encode would give them the wrong header.
    int begin = 0, end = 0;
    if (recv_secrets && !(packet->flags & PACKET_FLAG_CONNLESS))
        recv_secrets(packet, &begin, &end);
    begin = begin < 0 ? 0 : begin;
    end = end > packet->data_size ? packet->data_size : end;
    if (begin >= end) {
        log_record(log_recv, LOG_KIND_DATAGRAM, datagram, size);
        log_record(log_recv, LOG_KIND_PAYLOAD, packet->data, packet->data_size);
        return;
    }
    unsigned char masked[NET_MAX_PAYLOAD];
    unsigned char masked_datagram[NET_PACKETHEADER_SIZE + MAX_COMPRESSED_SIZE];
    sys_copy_bytes(masked, packet->data, (size_t)packet->data_size);
    for (int i = begin; i < end; i++)
        masked[i] = '*';
    log_record(log_recv, LOG_KIND_DATAGRAM, masked_datagram, packet_encode(packet, masked, masked_datagram));
    log_record(log_recv, LOG_KIND_PAYLOAD, masked, packet->data_size);
}

// Returns 0 with the packet filled, or -1, after which its fields may be partly overwritten and
// must not be used.
int net_packet_parse(const unsigned char *datagram, int size, NET_PACKET *packet) {
    if (size < NET_PACKETHEADER_SIZE || size > NET_MAX_PACKETSIZE) {
        sys_log("", "packet too small, %d", size);
        return -1;
    }
    packet->flags = datagram[0] >> 4;
    packet->ack = ((datagram[0] & 0x0f) << 8) | datagram[1];
    packet->num_chunks = datagram[2];
    // The wire format carries no secret range, so values left from an earlier use of this packet
    // are cleared.
    packet->secret_begin = packet->secret_end = 0;

    if (packet->flags & PACKET_FLAG_CONNLESS) {
        // Only the flag is looked at; the other five bytes of the prefix may be anything.
        if (size < NET_CONNLESS_HEADER_SIZE) {
            sys_log("", "packet too small, %d", size);
            return -1;
        }
        packet->flags = PACKET_FLAG_CONNLESS;
        packet->ack = 0;
        packet->num_chunks = 0;
        packet->data_size = size - NET_CONNLESS_HEADER_SIZE;
        sys_copy_bytes(packet->data, datagram + NET_CONNLESS_HEADER_SIZE, (size_t)packet->data_size);
    } else if (packet->flags & PACKET_FLAG_COMPRESSED) {
        packet->data_size = net_decompress(datagram + NET_PACKETHEADER_SIZE, size - NET_PACKETHEADER_SIZE,
                                           packet->data, NET_MAX_PAYLOAD);
    } else {
        packet->data_size = size - NET_PACKETHEADER_SIZE;
        // An oversized raw payload is marked -1 before any copy, so it shares the failure path
        // below with a failed decompression.
        if (packet->data_size > NET_MAX_PAYLOAD)
            packet->data_size = -1;
        else
            sys_copy_bytes(packet->data, datagram + NET_PACKETHEADER_SIZE, (size_t)packet->data_size);
    }

    if (packet->data_size < 0) {
        // There is no decoded payload to record, so only the datagram is logged.
        if (log_recv)
            log_record(log_recv, LOG_KIND_DATAGRAM, datagram, size);
        if (config.debug)
            sys_log("network", "error during packet decoding");
        return -1;
    }
    if (log_recv)
        log_received(packet, datagram, size);
    return 0;
}

void net_control_send(NET_SOCKET sock, const NET_ADDRESS *address, int ack, int control, const void *extra,
                      int extra_size) {
    // The limit is strict because the control byte takes the first place in the payload.
    sys_assert(extra_size >= 0 && extra_size < NET_MAX_PAYLOAD, "control message too big");
    NET_PACKET packet;
    packet.flags = PACKET_FLAG_CONTROL;
    packet.ack = ack;
    packet.num_chunks = 0;
    packet.secret_begin = packet.secret_end = 0;
    packet.data[0] = (unsigned char)control;
    if (extra_size > 0)
        sys_copy_bytes(packet.data + 1, extra, (size_t)extra_size);
    packet.data_size = 1 + extra_size;
    net_packet_send(sock, address, &packet);
}

static SYS_FILE log_open(const char *path, const char *what) {
    // Whole conversations, remote console commands too: for the owner's eyes only.
    SYS_FILE file = sys_file_open(path, FILE_WRITE_PRIVATE);
    if (file)
        sys_log("network", "logging %s packages to '%s'", what, path);
    else
        sys_log("network", "failed to open for logging '%s'", path);
    return file;
}

// A null path leaves that log as it was. Otherwise the old file is closed first, and a failed open
// leaves the handle null, which turns that log off.
void net_log_open(const char *sent_path, const char *recv_path) {
    if (sent_path) {
        if (log_sent)
            sys_file_close(log_sent);
        log_sent = log_open(sent_path, "sent");
    }
    if (recv_path) {
        if (log_recv)
            sys_file_close(log_recv);
        log_recv = log_open(recv_path, "recv");
    }
    if (log_sent || log_recv)
        sys_log("network", "packet logs contain passwords");
}

int net_log_start() {
    char sent[STORAGE_MAX_PATH];
    char recv[STORAGE_MAX_PATH];
    if (!storage_user_path("network_sent.dat", sent, sizeof(sent)) ||
        !storage_user_path("network_recv.dat", recv, sizeof(recv))) {
        sys_log("network", "failed to open for logging '%s'", "network_sent.dat");
        return -1;
    }
    net_log_open(sent, recv);
    // Success needs both logs; on -1 one of them may still be open and recording.
    return log_sent && log_recv ? 0 : -1;
}

void net_log_close() {
    if (log_sent)
        sys_file_close(log_sent);
    if (log_recv)
        sys_file_close(log_recv);
    // Null handles stop further logging and make a second close do nothing.
    log_sent = log_recv = nullptr;
}

// Returns 1 with packet and sender filled, or 0 when the socket yields nothing or the junk limit
// is reached. A 0 therefore doesn't prove the socket is empty.
int net_recv_packet(NET_SOCKET sock, unsigned char *buffer, int buffer_size, NET_PACKET *packet,
                    NET_ADDRESS *from) {
    // A flood of junk must not keep the frame here: after this many it waits for the next call.
    for (int tries = 0; tries < NET_RECV_JUNK_LIMIT; tries++) {
        int size = sys_udp_recv(sock, from, buffer, buffer_size);
        if (size < 0)
            return 0;
        if (net_packet_parse(buffer, size, packet) == 0)
            return 1;
    }
    return 0;
}

void net_connless_chunk(const NET_PACKET *packet, const NET_ADDRESS *from, NET_CHUNK *chunk) {
    chunk->client_id = -1;
    chunk->address = *from;
    chunk->flags = SEND_FLAG_CONNLESS;
    chunk->data_size = packet->data_size;
    // The chunk points into the packet's own buffer, so it is valid only until that packet is
    // reused or goes away.
    chunk->data = packet->data;
    chunk->secret_offset = chunk->secret_size = 0;
}

int net_check_chunk_size(const NET_CHUNK *chunk, const char *system) {
    // Zero bytes pass, but exactly NET_MAX_PAYLOAD is refused, one less than net_packet_send
    // allows for a whole packet.
    if (chunk->data_size < 0 || chunk->data_size >= NET_MAX_PAYLOAD) {
        sys_log(system, "chunk payload too big. %d. dropping chunk", chunk->data_size);
        return -1;
    }
    return 0;
}
