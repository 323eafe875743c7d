// The master server: the list of game servers the browser's Internet tab shows.
//
// A game server announces itself with a heartbeat; the master answers with an info request that
// carries a one-byte token ("gie2") and lists the server only after two answers ("inf2") from
// exactly that address carried the right tokens of two probes (a blind guess is then 1 in 65,536).
// Tokens are made from a secret, the address, the probe's stage and a 16-second round, so a
// probe costs no memory; a wrong answer ends the probe and the address is heard again only after
// a back-off (10 s, doubling up to 10 minutes), so a forger gets one guess per back-off. Listed
// servers stay listed only while later probes are answered; heartbeats alone keep nothing alive.
// One IP address may hold at most `per_address` entries (64). A list request gets the whole
// list in "list" packets of at most MASTER_LIST_PER_PACKET records, or nothing when the address
// had one within 2 s. The master logs a full table, an address at its cap and a summary a minute.
// The packets are in engine/master_protocol.h; a heartbeat lists the game server's sv_external_port,
// else its sv_port. Game servers send one every MASTER_HEARTBEAT_SECONDS.
// Limits: IPv4; MASTER_MAX_SERVERS entries (candidates waiting for their second answer
// included), MASTER_MAX_BACKOFFS addresses in back-off (the one ending first gives way); one
// master per record, main thread only.
#pragma once
#include "base/system.h"
#include "engine/master_protocol.h"
#include "engine/network.h"
#include "engine/reply_limit.h"

enum {
    MASTER_MAX_SERVERS = 1024,
    MASTER_LIST_PER_PACKET = 172,   // 8 + 172 × 6 = 1040 payload bytes, the sending limit
    MASTER_EXPIRE_SECONDS = 60,
    // One whole list per address and 2 seconds: the largest list with its packet headers.
    MASTER_LIST_BYTES = ((MASTER_MAX_SERVERS + MASTER_LIST_PER_PACKET - 1) / MASTER_LIST_PER_PACKET) *
                            (NET_CONNLESS_HEADER_SIZE + 8) +
                        MASTER_MAX_SERVERS * 6,
    MASTER_LIST_TOTAL_BYTES = 1 << 20,
    MASTER_PER_ADDRESS = 64,
    MASTER_ROUND_SECONDS = 16,
    MASTER_SECOND_PROBE_SECONDS = 2,   // after the first answer
    MASTER_CANDIDATE_SECONDS = 10,     // to answer the second probe
    MASTER_BACKOFF_SECONDS = 10,
    MASTER_BACKOFF_MAX_SECONDS = 600,
    MASTER_MAX_BACKOFFS = 1024,
    MASTER_SUMMARY_SECONDS = 60,
};

struct MASTER_ENTRY {
    NET_ADDRESS address;   // type 0: free
    int listed;            // 0: a candidate that answered one probe
    int second_probe_sent;
    int64_t since;            // clock value it became a candidate
    int64_t last_confirmed;   // clock value of the last right answer
};

struct MASTER_BACKOFF {
    NET_ADDRESS address;   // type 0: free
    int64_t until;         // clock value
    int seconds;           // the next back-off
};

struct MASTER {
    NET_SOCKET sock;
    uint64_t secret;   // keys the info request tokens
    int per_address;   // entries one IP address may hold
    MASTER_ENTRY entries[MASTER_MAX_SERVERS];
    MASTER_BACKOFF backoffs[MASTER_MAX_BACKOFFS];
    REPLY_LIMIT list_limit;
    // For the log: what happened since the last summary.
    int64_t last_summary;
    int probes, refused, wrong, full_logged;
};

// An empty master without a socket (for master_handle alone); master_open calls it.
void master_init(MASTER *master);
// Opens the socket (port 0: any free port). 0, or -1 when it cannot be opened (logged).
// `per_address` may be changed after it.
int master_open(MASTER *master, NET_ADDRESS bind_address);
void master_close(MASTER *master);
int master_port(const MASTER *master);
// Everything that arrived, then expiry.
void master_update(MASTER *master);
// One connectionless payload (6-byte prefix removed) from `from`; exposed for fuzzing.
void master_handle(MASTER *master, const NET_ADDRESS *from, const void *data, int size);
int master_listed_count(const MASTER *master);
// The token the master's next info request to `address` carries now; exposed for tests.
int master_token(const MASTER *master, const NET_ADDRESS *address);
