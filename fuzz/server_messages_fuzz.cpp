// Any bytes as chunks from clients in every phase of the join (connected, loading, ready before
// and after sv_readytoenter, in game): the system- and game-message handlers never crash or read
// out of bounds, every client stays in a known phase, and the world can still tick and be
// snapshotted afterwards. Input: records of [client 0..4][length][length bytes].
#include <cstdint>
#include <cstring>

#include "engine/config.h"
#include "game/protocol.h"
#include "game/server/gameworld.h"
#include "engine/server/game_export.h"
#include "engine/server/server.h"

static void setup_once() {
    static bool done = false;
    if (done)
        return;
    done = true;
    config_register_commands();
    config_reset_defaults();
    server_register_game(gameserver_export());
    server_register_commands();
    protocol_register_static_sizes();
    server.map_size = 2500;
    server.map_data = (unsigned char *)sys_alloc_here((size_t)server.map_size);
    memset(server.map_data, 0x5a, (size_t)server.map_size);
    sys_str_copy(server.map_name, "fuzz", sizeof(server.map_name));
}

static void reset_clients() {
    static const int phases[5] = {SERVER_CLIENT_CONNECTED, SERVER_CLIENT_LOADING, SERVER_CLIENT_READY,
                                  SERVER_CLIENT_READY, SERVER_CLIENT_INGAME};
    for (int i = 0; i < MAX_CLIENTS; i++) {
        gameserver_client_drop(i, "");
        SERVER_CLIENT *c = &server.clients[i];
        memset(c, 0, sizeof(*c));
        snapshot_storage_init(&c->snapshots);
        c->last_acked_snapshot = -1;
        for (SERVER_INPUT &input : c->inputs)
            input.tick = -1;
        if (i < 5) {
            c->state = phases[i];
            sys_str_format(c->name, sizeof(c->name), "client %d", i);
        }
    }
    server.clients[3].readytoenter_sent = 1;
    server.tick = 100;
    gameserver_map_start();
    gameserver_client_enter(4);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setup_once();
    reset_clients();
    size_t pos = 0;
    while (pos + 2 <= size) {
        int client_id = data[pos] % 5;
        int length = data[pos + 1];
        pos += 2;
        if ((size_t)length > size - pos)
            length = (int)(size - pos);
        server_handle_chunk(client_id, data + pos, length);
        pos += (size_t)length;
        server.tick++;
        for (int i = 0; i < MAX_CLIENTS; i++)
            if (server.clients[i].state == SERVER_CLIENT_INGAME)
                gameserver_client_input(i, (const OBJ_PLAYER_INPUT *)server.clients[i].inputs[0].data);
        gameserver_tick();
    }
    for (int i = 0; i < MAX_CLIENTS; i++) {
        int state = server.clients[i].state;
        if (state < SERVER_CLIENT_EMPTY || state > SERVER_CLIENT_INGAME)
            __builtin_trap();
    }
    snapshot_builder_reset(&server.builder);
    gameserver_snap(4);
    gameserver_snap_done();
    return 0;
}
