// Stand-in for the game client (see standin_game.h). Deliberately minimal: no drawing, no
// prediction, no validation beyond what the engine needs to stay connected.
#include "game/client/standin_game.h"

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/game_hooks.h"
#include "engine/config.h"
#include "engine/packer.h"
#include "engine/snapshot.h"

STANDIN_GAME_STATS standin_game_stats;

namespace {

struct OBJECT_TYPE {
    const char *name;
    int size;
};

const OBJECT_TYPE object_types[] = {
    {"invalid", 0},        {"player_input", 40}, {"projectile", 24},  {"laser", 20},
    {"pickup", 16},        {"flag", 16},         {"game", 48},        {"character_core", 60},
    {"character", 88},     {"player_info", 24},  {"client_info", 60}, {"common", 8},
    {"explosion", 8},      {"spawn", 8},         {"hammerhit", 8},    {"death", 12},
    {"soundglobal", 12},   {"soundworld", 12},   {"damageind", 12},
};
const int num_object_types = sizeof(object_types) / sizeof(object_types[0]);

enum { MSG_SV_READYTOENTER = 8, MSG_CL_STARTINFO = 17 };
enum { PLAYER_STATE_PLAYING = 1, INPUT_WORD_PLAYER_STATE = 6, INPUT_SIZE = 40 };

}  // namespace

void game_register_commands() {}

void game_init() {
    for (int type = 0; type < num_object_types; type++)
        snapshot_set_static_size(type, object_types[type].size);
}

void game_render() {}
void game_save_config() {}
void game_shutdown() {}

void game_state_change(int new_state, int old_state) {
    standin_game_stats.state_changes++;
    standin_game_stats.last_state = new_state;
}

void game_connected() {
    standin_game_stats.connected++;
    msg_begin(MSG_CL_STARTINFO, MSG_VITAL);
    msg_add_string(config.player_name, -1);
    msg_add_string(config.player_skin, -1);
    msg_add_int(config.player_use_custom_color);
    msg_add_int(config.player_color_body);
    msg_add_int(config.player_color_feet);
    msg_finish();
    client_send_message();
}

void game_message(int id) {
    standin_game_stats.messages++;
    standin_game_stats.last_message = id;
    if (id == MSG_SV_READYTOENTER)
        client_enter_game();
}

void game_rcon_line(const char *text) {
    standin_game_stats.rcon_lines++;
    sys_str_copy(standin_game_stats.last_rcon_line, text, sizeof(standin_game_stats.last_rcon_line));
}

void game_new_snapshot() { standin_game_stats.new_snapshots++; }
void game_predict() { standin_game_stats.predictions++; }

int game_snap_input(int *data) {
    standin_game_stats.inputs++;
    for (int i = 0; i < INPUT_SIZE / 4; i++)
        data[i] = 0;
    data[INPUT_WORD_PLAYER_STATE] = PLAYER_STATE_PLAYING;
    return INPUT_SIZE;
}

const char *game_item_name(int type) {
    if (type < 0 || type >= num_object_types)
        return "(out of range)";
    return object_types[type].name;
}
