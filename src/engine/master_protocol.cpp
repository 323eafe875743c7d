/*
 * Builds a server's heartbeat in the caller's buffer; port 8303 (0x206f) becomes bytes 6f 20.
 */
#include "engine/master_protocol.h"

#include <cstring>

int master_heartbeat_packet(unsigned char *out, int port) {
    memcpy(out, MASTER_HEADER_HEARTBEAT, MASTER_HEADER_SIZE);
    out[8] = (unsigned char)(port & 0xff);
    out[9] = (unsigned char)((port >> 8) & 0xff);
    return MASTER_HEARTBEAT_SIZE;
}
