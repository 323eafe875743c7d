// The version server: tells a client which version is current.
//
// It answers every version request ("verg") with "vers" and the four version bytes it was
// configured with. The answer (12 bytes) is about as big as the request (8), and each address
// gets a small byte budget, so it cannot amplify a forged flood.
// Limits: IPv4; one server per record, main thread only.
#pragma once
#include "base/system.h"
#include "engine/reply_limit.h"

enum {
    VERSIONSRV_PORT = 8302,
    VERSIONSRV_BYTES = 10 * 18,   // reply bytes per address and second
    VERSIONSRV_TOTAL_BYTES = 1 << 20,
};

struct VERSIONSRV {
    NET_SOCKET sock;
    unsigned char version[4];
    REPLY_LIMIT limit;
};

// Opens the socket (port 0: any free port). 0, or -1 when it cannot be opened (logged).
int versionsrv_open(VERSIONSRV *server, NET_ADDRESS bind_address, const unsigned char version[4]);
void versionsrv_close(VERSIONSRV *server);
int versionsrv_port(const VERSIONSRV *server);
void versionsrv_update(VERSIONSRV *server);
// One connectionless payload (6-byte prefix removed); exposed for fuzzing.
void versionsrv_handle(VERSIONSRV *server, const NET_ADDRESS *from, const void *data, int size);
