// The master server: the list of game servers the browser's Internet tab shows.
//
// A game server announces itself with a heartbeat; the master lists it only after asking the
// announced address for its server info and getting a well-formed answer from exactly that
// address, so nobody can list a server that is not there. Entries whose heartbeats stop are
// dropped after MASTER_EXPIRE_SECONDS. List requests are answered with "list" packets of at
// most MASTER_LIST_PER_PACKET records each, within a byte budget per address.
//
// The heartbeat (ours; the client never sees it), a connectionless payload:
//   ff ff ff ff 'r' 'e' 'g' 's'  port-low port-high
// The port is the game port to list (the game server's sv_external_port, else sv_port); the
// address is the heartbeat's source address. Game servers send one every MASTER_HEARTBEAT_SECONDS.
// Limits: IPv4; MASTER_MAX_SERVERS entries; one master per record, main thread only.
#pragma once
#include "base/system.h"
#include "engine/network.h"
#include "engine/reply_limit.h"

enum {
    MASTER_PORT = 8300,
    MASTER_MAX_SERVERS = 1024,
    MASTER_LIST_PER_PACKET = 172,   // 8 + 172 × 6 = 1040 payload bytes, the sending limit
    MASTER_HEARTBEAT_SECONDS = 15,
    MASTER_EXPIRE_SECONDS = 60,
    MASTER_CHECK_SECONDS = 5,   // a server's info is asked at most this often
    MASTER_LIST_BYTES = 4 * 1060,   // list bytes one address may get per 2 seconds
    MASTER_LIST_TOTAL_BYTES = 1 << 20,
};

struct MASTER_ENTRY {
    NET_ADDRESS address;   // type 0: free
    int listed;   // the address answered our info request
    int64_t last_heartbeat;   // clock values
    int64_t last_check;
};

struct MASTER {
    NET_SOCKET sock;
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

// The heartbeat a game server sends; `out` holds 10 bytes. Returns the size.
int master_heartbeat_packet(unsigned char *out, int port);
