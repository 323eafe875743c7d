// Any bytes from any sender as connectionless payloads to the master server: heartbeats, list
// requests, info answers and junk. Never a crash or an out-of-bounds read, never more entries
// than the table holds. The master has no socket (its requests go nowhere), so
// nothing leaves the process. Input: records of [4 address bytes][2 port bytes][length][bytes].
#include <cstdint>
#include <cstring>

#include "services/master.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static MASTER master;
    master_init(&master);
    size_t pos = 0;
    while (pos + 7 <= size) {
        NET_ADDRESS from = {};
        from.type = NET_ADDR_IPV4;
        memcpy(from.ip, data + pos, 4);
        from.port = (unsigned short)(data[pos + 4] | (data[pos + 5] << 8));
        size_t length = data[pos + 6];
        pos += 7;
        if (length > size - pos)
            length = size - pos;
        master_handle(&master, &from, data + pos, (int)length);
        pos += length;
    }
    if (master_listed_count(&master) > MASTER_MAX_SERVERS)
        __builtin_trap();
    return 0;
}
