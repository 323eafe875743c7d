// The game server's table for the server engine: the hooks of gameworld.h, the game's side of
// the join, and building the collision of a new map.
#include "engine/packer.h"
#include "engine/server/game_export.h"
#include "engine/server/server.h"
#include "game/collision.h"
#include "game/server/gameworld.h"

// Equal sizes are what let client_input() and dummy_input() below cast between the engine's int
// words and OBJ_PLAYER_INPUT.
static_assert(sizeof(OBJ_PLAYER_INPUT) == SERVER_INPUT_WORDS * 4, "the engine keeps inputs of this size");
static_assert((int)MAX_CLIENTS == (int)SERVER_MAX_CLIENTS, "one slot per client on both sides");

namespace {

void init() { protocol_register_static_sizes(); }
int is_start_info(int msg_id) { return msg_id == MSGTYPE_CL_STARTINFO; }

// The message is packed without a record (nullptr); a packing failure returns -1 and sends
// nothing.
int send_ready_to_enter(int client_id) {
    MSG_PACKER packer;
    if (protocol_pack_message(&packer, MSGTYPE_SV_READYTOENTER, nullptr) != 0)
        return -1;
    return server_send_msg(client_id, &packer, MSG_VITAL | MSG_FLUSH);
}

// The layer index comes first because collision_build() gets no map argument; if the index fails,
// the short circuit skips collision and the result is -1.
int map_load(DATAFILE *map) { return layer_index_build(map) != 0 || collision_build() != 0 ? -1 : 0; }

void client_input(int client_id, const int *input) {
    gameserver_client_input(client_id, (const OBJ_PLAYER_INPUT *)input);
}

void dummy_input(int client_id, int *input) { gameserver_dummy_input(client_id, (OBJ_PLAYER_INPUT *)input); }

// The initialiser is positional, so this order must match the fields of GAMESERVER_EXPORT; two
// neighbours of the same type could be swapped without a compile error.
const GAMESERVER_EXPORT exports = {
    gameserver_register_commands,
    init,
    map_load,
    layer_index_reset,
    gameserver_map_start,
    gameserver_tick,
    gameserver_snap,
    gameserver_snap_done,
    gameserver_message,
    is_start_info,
    send_ready_to_enter,
    gameserver_client_enter,
    gameserver_client_online,
    gameserver_client_drop,
    client_input,
    dummy_input,
    gameserver_client_score,
    gameserver_client_team_name,
    gameserver_progression,
    gameserver_gametype,
};

}   // namespace

const GAMESERVER_EXPORT *gameserver_export() { return &exports; }
