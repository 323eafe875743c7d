// Stand-in for the game client (see standin_game.h). Deliberately minimal: no drawing, no
// prediction, no validation beyond what the engine needs to stay connected.
#include "game/client/standin_game.h"

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/game_hooks.h"
#include "engine/config.h"
#include "engine/packer.h"
#include "game/protocol.h"

// Plain global counters that start at zero; the hooks below add to them, and nothing in this file
// resets them.
STANDIN_GAME_STATS standin_game_stats;

void game_register_commands() {}
void game_init() { protocol_register_static_sizes(); }
void game_render() {}
void game_save_config() {}
void game_shutdown() {}

void game_state_change(int new_state, int old_state) {
    standin_game_stats.state_changes++;
    standin_game_stats.last_state = new_state;
}

void game_connected() {
    standin_game_stats.connected++;
    GAMEMSG_CL_STARTINFO info = {config.player_name, config.player_skin, config.player_use_custom_color,
                                 config.player_color_body, config.player_color_feet};
    // A return of 0 means the message was packed. On any other result nothing is sent, and this
    // hook does not try again.
    if (protocol_pack_message(MSGTYPE_CL_STARTINFO, &info, MSG_VITAL) == 0)
        client_send_message();
}

void game_message(int id) {
    standin_game_stats.messages++;
    standin_game_stats.last_message = id;
    if (id == MSGTYPE_SV_READYTOENTER)
        client_enter_game();
}

void game_rcon_line(const char *text) {
    standin_game_stats.rcon_lines++;
    // Bounded by the 256-byte field and overwritten by each new line, so only the latest line can
    // be read back while rcon_lines counts them all.
    sys_str_copy(standin_game_stats.last_rcon_line, text, sizeof(standin_game_stats.last_rcon_line));
}

void game_new_snapshot() { standin_game_stats.new_snapshots++; }
void game_predict() { standin_game_stats.predictions++; }

int game_snap_input(int *data) {
    standin_game_stats.inputs++;
    OBJ_PLAYER_INPUT input;
    // Clears the whole struct first, so that everything but player_state goes out as zero rather
    // than as leftover stack bytes.
    sys_zero_bytes(&input, sizeof(input));
    input.player_state = PLAYERSTATE_PLAYING;
    // The caller's array must have room for sizeof(input) bytes; the size returned below is in
    // bytes, not in ints.
    sys_copy_bytes(data, &input, sizeof(input));
    return (int)sizeof(input);
}

const char *game_item_name(int type) { return protocol_object_name(type); }
