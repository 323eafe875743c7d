// The network stack: datagrams, reliable connections and the two endpoints that own them.
//
// Four layers, each a thin function set over a fixed-size record:
//   packets     one UDP datagram <-> NET_PACKET (3-byte header, optional Huffman payload),
//               connectionless datagrams, control packets, the debugging packet logs;
//   connection  NET_CONNECTION: handshake, chunk packing, 10-bit vital sequences, a resend
//               ring buffer inside the record, acks, keep-alives, timeouts, close reasons;
//   client      NET_CLIENT: one socket, one connecting NET_CONNECTION, connectionless traffic;
//   server      NET_SERVER: one socket, up to 16 accepting NET_CONNECTIONs keyed by peer address.
// The one design idea: both endpoints run the very same connection code; the only difference
// is the role given to conn_init, which decides whether CTRL_CONNECT may open a connection.
// Time comes from sys_time_get, so tests drive every timer with sys_time_set_source.
// Limits: IPv4 only (the platform's sockets); no cookie in the handshake, so the peer-address
// check is the only protection against spoofed packets; main thread only, no locks.
#pragma once
#include "base/system.h"
#include "engine/reply_limit.h"

// ---- packets ----

enum {
    NET_MAX_PACKETSIZE = 1056,   // a datagram on the wire, header included
    NET_MAX_PAYLOAD = 1040,      // decoded payload of one packet
    NET_PACKETHEADER_SIZE = 3,
    NET_CONNLESS_HEADER_SIZE = 6,
    NET_MAX_CHUNKSIZE = 1023,   // what the 10-bit size field of a chunk header can describe
    NET_MAX_SEQUENCE = 1024,
};

enum {
    PACKET_FLAG_CONTROL = 1,
    PACKET_FLAG_CONNLESS = 2,
    PACKET_FLAG_RESEND = 4,
    PACKET_FLAG_COMPRESSED = 8,
};

enum {
    CTRL_KEEPALIVE = 0,
    CTRL_CONNECT = 1,
    CTRL_CONNECT_ACCEPT = 2,
    CTRL_ACCEPT = 3,
    CTRL_CLOSE = 4,
};

struct NET_PACKET {
    int flags;
    int ack;   // 0..4095 as read from the wire; the connection refuses 1024 and above
    int num_chunks;
    int data_size;
    // Byte range [secret_begin, secret_end) of the payload that the sent log shows as '*'
    // (passwords); empty when equal. Never affects what goes on the wire.
    int secret_begin;
    int secret_end;
    // A decoded connected payload holds at most NET_MAX_PAYLOAD bytes; a connectionless one
    // may hold up to NET_MAX_PACKETSIZE - 6.
    unsigned char data[NET_MAX_PACKETSIZE];
};

// Encodes and sends one connected packet; a failed send is lost like a dropped datagram.
void net_packet_send(NET_SOCKET sock, const NET_ADDRESS *address, const NET_PACKET *packet);
// Sends six 0xff bytes and the data (size <= NET_MAX_PAYLOAD, else nothing is sent).
void net_packet_send_connless(NET_SOCKET sock, const NET_ADDRESS *address, const void *data, int size);
// Decodes one received datagram: 0 on success, -1 for a datagram to drop. A connectionless
// packet's payload is copied too, so `packet` never points into `datagram`.
int net_packet_parse(const unsigned char *datagram, int size, NET_PACKET *packet);
// A control packet: flags PACKET_FLAG_CONTROL, no chunks, payload = code + extra bytes.
void net_control_send(NET_SOCKET sock, const NET_ADDRESS *address, int ack, int control, const void *extra,
                      int extra_size);

// Packet logs for debugging. Either path may be null. Both files are kind/size/bytes records
// (32-bit little endian); passwords marked by the sender are masked in the copies logged.
void net_log_open(const char *sent_path, const char *recv_path);
// What `dbg_lognetwork` runs: "network_sent.dat" and "network_recv.dat" in the user directory.
// Returns 0 when both opened.
int net_log_start();
void net_log_close();
// The receive log masks what the finder marks in a decoded connected packet: bytes
// [*begin, *end) of its payload (equal: nothing). The sending side marks its own secrets.
typedef void (*NET_RECV_SECRETS)(const NET_PACKET *packet, int *begin, int *end);
void net_log_set_recv_secrets(NET_RECV_SECRETS finder);

// ---- chunks ----

enum {
    SEND_FLAG_VITAL = 1,
    SEND_FLAG_CONNLESS = 2,
    SEND_FLAG_FLUSH = 4,
};

enum {
    CHUNK_FLAG_VITAL = 1,
    CHUNK_FLAG_RESEND = 2,
};

// The unit between the network layers and their users.
struct NET_CHUNK {
    int client_id;         // connection slot (0 on the client), -1 for connectionless data
    NET_ADDRESS address;   // sender when received, destination of a connectionless send
    int flags;             // SEND_FLAG_* when sending; 0 or SEND_FLAG_CONNLESS when received
    int data_size;
    const void *data;   // received chunks point into the endpoint: valid until the next receive
    // Sending only: bytes [secret_offset, secret_offset + secret_size) of data are a password,
    // masked in the packet log. Zero-filled chunks mark nothing.
    int secret_offset;
    int secret_size;
};

// ---- connection ----

enum {
    CONN_OFFLINE = 0,
    CONN_CONNECTING = 1,
    CONN_PENDING = 2,
    CONN_ONLINE = 3,
    CONN_ERROR = 4,
};

// The connecting side ignores CTRL_CONNECT, so no stranger can turn it into a pending
// connection with itself; only the accepting side opens connections on it.
enum {
    CONN_ROLE_CONNECT = 0,
    CONN_ROLE_ACCEPT = 1,
};

enum {
    NET_RESEND_BUFFER_SIZE = 16384,
    NET_ERROR_SIZE = 256,
    // Vital chunks that arrive this far ahead of their turn at most are held until the gap
    // fills; a divisor of NET_MAX_SEQUENCE, so a chunk's slot is its sequence modulo this.
    NET_HOLD_CHUNKS = 16,
};

struct RINGBUFFER;

struct RESEND_ENTRY {
    int flags;
    int data_size;
    unsigned char *data;   // the bytes right after this header in the resend buffer
    int sequence;
    int64_t last_send_time;
    int64_t first_send_time;
    int secret_offset;   // password bytes to mask when a resend is logged
    int secret_size;
};

struct NET_CONNECTION {
    unsigned short sequence;   // last vital chunk queued
    unsigned short ack;        // last vital chunk received in order
    int state;
    int remote_closed;
    int role;
    RINGBUFFER *resend;   // lives in resend_memory
    int64_t last_update_time;
    int64_t last_recv_time;
    int64_t last_send_time;
    int64_t last_resend_all_time;   // the peer's last honoured resend request
    int resend_requested;           // a request waits for its turn
    char error[NET_ERROR_SIZE];
    NET_PACKET construct;   // the packet being filled
    NET_ADDRESS peer;
    NET_SOCKET socket;
    int64_t round_trip;                   // smoothed, platform ticks; 0 until measured
    int64_t gap_since;                    // when vital chunks began waiting for a missing one; 0: no gap
    int held_sequence[NET_HOLD_CHUNKS];   // -1 for a free slot
    int held_size[NET_HOLD_CHUNKS];
    alignas(8) unsigned char resend_memory[NET_RESEND_BUFFER_SIZE];   // what sys_alloc guarantees
    unsigned char held_data[NET_HOLD_CHUNKS][NET_MAX_CHUNKSIZE];
};

// Resets the connection, clears the error text and binds it to the socket.
void conn_init(NET_CONNECTION *conn, NET_SOCKET sock, int role);
// Back to CONN_OFFLINE with an empty resend buffer; the error text survives.
void conn_reset(NET_CONNECTION *conn);
// Only from CONN_OFFLINE (else -1): starts the handshake with `address`.
int conn_connect(NET_CONNECTION *conn, const NET_ADDRESS *address);
// Sends CTRL_CLOSE with the reason (unless the peer closed) and resets. Null: no reason.
void conn_disconnect(NET_CONNECTION *conn, const char *reason);
// flags: CHUNK_FLAG_VITAL or 0. Returns 0, or -1 for a chunk larger than NET_MAX_CHUNKSIZE
// (refused: its size would not fit the header). The secret range only marks log masking.
int conn_queue_chunk(NET_CONNECTION *conn, int flags, int size, const void *data, int secret_offset = 0,
                     int secret_size = 0);
// Sends the packet under construction if it holds chunks or flags; returns the chunks sent.
int conn_flush(NET_CONNECTION *conn);
// Handles one received packet from `address`; 1 when its chunks are to be read.
int conn_feed(NET_CONNECTION *conn, NET_PACKET *packet, const NET_ADDRESS *address);
// Accepting side: a session with `address` in the pending state, as a CTRL_CONNECT opens one
// but without answering (for a peer that was answered before and is already talking).
void conn_open_pending(NET_CONNECTION *conn, const NET_ADDRESS *address);
// Timers: resends, keep-alives, timeouts. Once per frame.
void conn_update(NET_CONNECTION *conn);
int conn_state(const NET_CONNECTION *conn);
const char *conn_error(const NET_CONNECTION *conn);
void conn_error_reset(NET_CONNECTION *conn);

// True when `seq` is at or behind `ack` in the 512-wide window below it (a duplicate).
int net_seq_is_old(int seq, int ack);

// Takes a received packet apart into chunks; vital chunks are delivered strictly in sequence
// when a connection is attached. One that comes ahead of its turn is held by the connection
// and delivered once the gap before it fills; only a gap that outlives about a round trip
// asks the peer for a resend, so a datagram overtaken on the way costs no resend.
struct NET_CHUNK_READER {
    NET_ADDRESS address;
    NET_CONNECTION *conn;
    int current_chunk;
    int offset;   // where the next chunk header starts in packet.data
    int client_id;
    int valid;
    NET_PACKET packet;
};

void chunk_reader_start(NET_CHUNK_READER *reader, const NET_ADDRESS *address, NET_CONNECTION *conn,
                        int client_id);
// 1 with the next chunk in `chunk`; 0 (and the reader invalid) when none remains or the
// packet turned out malformed.
int chunk_reader_fetch(NET_CHUNK_READER *reader, NET_CHUNK *chunk);
// One chunk header at `in` with `left` bytes to the payload's end: its size in bytes (2, or 3
// for a vital chunk), or -1 when the header or the chunk's data would pass the end.
int net_chunk_header_parse(const unsigned char *in, int left, int *flags, int *size, int *sequence);

// ---- what both endpoints share ----

enum { NET_RECV_JUNK_LIMIT = 1024 };

// Receives datagrams until one decodes into `packet` (1, source in `from`); 0 when nothing is
// waiting or NET_RECV_JUNK_LIMIT datagrams in a row did not decode. `buffer` holds one datagram
// plus a byte, so an over-long one is seen as such.
int net_recv_packet(NET_SOCKET sock, unsigned char *buffer, int buffer_size, NET_PACKET *packet,
                    NET_ADDRESS *from);
// A received connectionless packet as a chunk (client id -1, SEND_FLAG_CONNLESS).
void net_connless_chunk(const NET_PACKET *packet, const NET_ADDRESS *from, NET_CHUNK *chunk);
// The size rule of both endpoints: a chunk of NET_MAX_PAYLOAD bytes or more is refused with
// "chunk payload too big. %d. dropping chunk" under `system`. 0 when the size is fine.
int net_check_chunk_size(const NET_CHUNK *chunk, const char *system);

// ---- client endpoint ----

struct NET_CLIENT {
    NET_SOCKET socket;
    NET_CHUNK_READER reader;
    unsigned char recv_buffer[NET_MAX_PACKETSIZE + 1];   // one more: an over-long datagram shows
    NET_CONNECTION conn;
};

enum {
    NETCLIENT_OFFLINE = 0,
    NETCLIENT_CONNECTING = 1,
    NETCLIENT_ONLINE = 2,
};

// Null when the socket cannot be opened. Port 0 lets the system choose.
NET_CLIENT *netclient_open(NET_ADDRESS bind_address);
void netclient_close(NET_CLIENT *client);   // for tests and tools; the game keeps its one
int netclient_connect(NET_CLIENT *client, const NET_ADDRESS *address);
void netclient_disconnect(NET_CLIENT *client, const char *reason);
void netclient_update(NET_CLIENT *client);
// 1 with the next chunk or connectionless datagram; 0 when nothing more has arrived.
int netclient_recv(NET_CLIENT *client, NET_CHUNK *chunk);
// 0 when queued or sent, -1 when refused (too big).
int netclient_send(NET_CLIENT *client, NET_CHUNK *chunk);
int netclient_flush(NET_CLIENT *client);
int netclient_state(const NET_CLIENT *client);
// 1 after more than a second without any packet from the server.
int netclient_got_problems(const NET_CLIENT *client);
const char *netclient_error(const NET_CLIENT *client);
void netclient_error_reset(NET_CLIENT *client);
int netclient_port(const NET_CLIENT *client);   // the bound port, useful after binding port 0

// ---- server endpoint ----

enum {
    NET_MAX_CLIENTS = 16,
    // Datagrams netserver_recv reads between two netserver_update calls; a flood waits.
    NETSERVER_MAX_DATAGRAMS = 2048,
    // Refusals (full, banned) one address and all addresses together get per second.
    NETSERVER_REFUSAL_BYTES = 2 * 64,
    // A session that has not answered our accept (its source may be forged) is pending: it
    // gives way to a new connect when no slot is free, and ends after this long.
    NETSERVER_PENDING_SECONDS = 3,
    NETSERVER_PENDING_PER_ADDRESS = 2,
    NETSERVER_REFUSAL_TOTAL_BYTES = 200 * 64,
};

// Called when a slot opens (a CTRL_CONNECT was accepted and the slot is pending) and when it
// closes (peer close, timeout, drop, or a restart from the same address, which reports the old
// session closed, reason "reconnected", before the new one opens). The reason is never null.
// A CTRL_CONNECT from a slot's own address restarts it only once the session is older than a
// second: before that it is a late copy of the handshake's own connect, and a client that
// really started over repeats its connect every half second anyway.
typedef void (*NETSERVER_NEW_CLIENT)(int client_id, void *user);
typedef void (*NETSERVER_DEL_CLIENT)(int client_id, const char *reason, void *user);
// Asked before a new address gets a slot: return 0 to accept, or write a close reason and
// return -1 (bans). Optional.
typedef int (*NETSERVER_CHECK_CLIENT)(const NET_ADDRESS *address, char *reason, int reason_size, void *user);

struct NET_SERVER_SLOT {
    NET_CONNECTION conn;
    int64_t open_time;   // when the session's CTRL_CONNECT was accepted
};

struct NET_SERVER {
    NET_SOCKET socket;
    int max_clients;
    NETSERVER_NEW_CLIENT new_client;
    NETSERVER_DEL_CLIENT del_client;
    NETSERVER_CHECK_CLIENT check_client;
    void *user;
    NET_CHUNK_READER reader;
    unsigned char recv_buffer[NET_MAX_PACKETSIZE + 1];
    NET_SERVER_SLOT slots[NET_MAX_CLIENTS];
    REPLY_LIMIT refusals;   // close packets to addresses without a slot
    int datagrams;          // read since the last netserver_update
};

// max_clients is clamped to 1..NET_MAX_CLIENTS. Null when the socket cannot be opened.
NET_SERVER *netserver_open(NET_ADDRESS bind_address, int max_clients);
void netserver_close(NET_SERVER *server);   // sends no close packets; drop clients first
void netserver_set_callbacks(NET_SERVER *server, NETSERVER_NEW_CLIENT new_client,
                             NETSERVER_DEL_CLIENT del_client, NETSERVER_CHECK_CLIENT check_client,
                             void *user);
// Clients in slots above a lowered maximum stay until they leave.
void netserver_set_max_clients(NET_SERVER *server, int max_clients);
// Timers of every slot; slots that failed are closed and reported.
void netserver_update(NET_SERVER *server);
// 1 with the next chunk (client_id = slot) or connectionless datagram (client_id -1); 0 when
// nothing is left or NETSERVER_MAX_DATAGRAMS were read since the last netserver_update.
int netserver_recv(NET_SERVER *server, NET_CHUNK *chunk);
// Connectionless to chunk->address with SEND_FLAG_CONNLESS, else to slot chunk->client_id.
// -1 when refused (too big, no such online or pending slot).
int netserver_send(NET_SERVER *server, NET_CHUNK *chunk);
// Closes a slot with the reason sent to the peer; reported through the del callback.
int netserver_drop(NET_SERVER *server, int client_id, const char *reason);
void netserver_flush(NET_SERVER *server);   // every slot's pending chunks
// CONN_* state of the slot, CONN_OFFLINE for a free or invalid one.
int netserver_client_state(const NET_SERVER *server, int client_id);
const NET_ADDRESS *netserver_client_address(const NET_SERVER *server, int client_id);   // null if free
int netserver_port(const NET_SERVER *server);
