// The master server: the list of game servers the browser's Internet tab shows.
//
// A game server announces itself with a heartbeat; the master answers with an info request that
// carries a token made from a secret and the announced address ("gie2"), and lists the server
// only when an "inf2" with that token comes back from exactly that address. UDP sources are easy
// to forge, so the address alone proves nothing; the token proves the answer read our question.
// Nothing is stored for an announcement until it is answered, so forged heartbeats cannot fill
// the table. Entries whose heartbeats stop are dropped after MASTER_EXPIRE_SECONDS. List
// requests are answered with "list" packets of at most MASTER_LIST_PER_PACKET records each,
// within a byte budget per address.
// The packets are in engine/master_protocol.h; a heartbeat lists the game server's sv_external_port,
// else its sv_port. Game servers send one every MASTER_HEARTBEAT_SECONDS.
// Limits: IPv4; MASTER_MAX_SERVERS entries; one master per record, main thread only. The token
// is one byte (the request's format), so a forger who cannot read the request still lists an
// address with about one guess in 256.
#pragma once
#include "base/system.h"
#include "engine/master_protocol.h"
#include "engine/network.h"
#include "engine/reply_limit.h"

enum {
    MASTER_MAX_SERVERS = 1024,
    MASTER_LIST_PER_PACKET = 172,   // 8 + 172 × 6 = 1040 payload bytes, the sending limit
    MASTER_EXPIRE_SECONDS = 60,
    MASTER_LIST_BYTES = 4 * 1060,   // list bytes one address may get per 2 seconds
    MASTER_LIST_TOTAL_BYTES = 1 << 20,
};

struct MASTER_ENTRY {
    NET_ADDRESS address;   // type 0: free
    int64_t last_heartbeat;   // clock value
};

struct MASTER {
    NET_SOCKET sock;
    uint64_t secret;   // keys the info request tokens
    MASTER_ENTRY entries[MASTER_MAX_SERVERS];
    REPLY_LIMIT list_limit;
};

// Opens the socket (port 0: any free port). 0, or -1 when it cannot be opened (logged).
int master_open(MASTER *master, NET_ADDRESS bind_address);
void master_close(MASTER *master);
int master_port(const MASTER *master);
// Everything that arrived, then expiry.
void master_update(MASTER *master);
// One connectionless payload (6-byte prefix removed) from `from`; exposed for fuzzing.
void master_handle(MASTER *master, const NET_ADDRESS *from, const void *data, int size);
int master_listed_count(const MASTER *master);
// The token the master's info request to `address` carries; exposed for tests.
int master_token(const MASTER *master, const NET_ADDRESS *address);
