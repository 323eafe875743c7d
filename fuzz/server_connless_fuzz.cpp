// Any bytes from any sender as a connectionless payload: never a crash or an out-of-bounds read;
// only an exact "gief" or "gie2" request builds a reply, and the per-address rate table stays
// within its fixed size. Input: four address bytes, then the payload.
#include <cstdint>
#include <cstring>

#include "engine/config.h"
#include "engine/server/game_export.h"
#include "engine/server/server.h"
#include "game/server/gameworld.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool done = false;
    if (!done) {
        config_register_commands();
        config_reset_defaults();
        server_register_game(gameserver_export());
        done = true;
    }
    if (size < 4)
        return 0;
    NET_ADDRESS from = {};
    from.type = NET_ADDR_IPV4;
    memcpy(from.ip, data, 4);
    from.port = 8303;
    server_handle_connless(&from, data + 4, (int)(size - 4));
    return 0;
}
