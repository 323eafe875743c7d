// Any bytes from any sender as a connectionless payload to the version server: only an exact
// version request is answered. The server has no socket, so nothing leaves the process.
// Input: four address bytes, then the payload.
#include <cstdint>
#include <cstring>

#include "services/version_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static VERSIONSRV server;
    memset(&server, 0, sizeof(server));
    server.sock = -1;
    replylimit_init(&server.limit, VERSIONSRV_BYTES, VERSIONSRV_TOTAL_BYTES, 1000);
    if (size < 4)
        return 0;
    NET_ADDRESS from = {};
    from.type = NET_ADDR_IPV4;
    memcpy(from.ip, data, 4);
    from.port = 8302;
    versionsrv_handle(&server, &from, data + 4, (int)(size - 4));
    return 0;
}
