// The table through which the server engine calls the game server above it.
//
// The engine never names a game symbol: the program hands it this table before server_init, so
// the engine's library links without the game's, and a test of the engine can hand it stand-ins.
// Every entry must be set: registering a table with an empty one fails, naming the entry,
// instead of a null call later.
#pragma once

struct DATAFILE;
struct MSG_UNPACKER;

struct GAMESERVER_EXPORT {
    void (*register_commands)();   // once, before the command line
    void (*init)();                // at each server_init, before any client
    // `map` is the server's new current map: build what the game needs from it; 0, or -1 when
    // it cannot be played (no game layer). map_unload forgets that before the map closes.
    int (*map_load)(DATAFILE *map);
    void (*map_unload)();
    void (*map_start)();           // a new map is current and loaded: spawns, new round
    void (*tick)();                // simulates server.tick with the inputs handed over just before
    void (*snap)(int client_id);   // items of the snapshot for that receiving client
    void (*snap_done)();           // a snapshot round went out: its events are consumed
    // A game message whose word was read by msg_read_begin; its fields are read from `u`. 0 when
    // handled, -1 when dropped. Before entering only cl_startinfo reaches it (the engine filters
    // by phase).
    int (*message)(int client_id, int msg_id, MSG_UNPACKER *u);
    // The join: the game message that makes a loaded client ready, and the answer that lets it
    // enter (0 when sent).
    int (*is_start_info)(int msg_id);
    int (*send_ready_to_enter)(int client_id);
    void (*client_enter)(int client_id);
    void (*client_online)(int client_id);   // first input after entering: the MOTD
    // Also for clients that never entered; their look and player records are cleared.
    void (*client_drop)(int client_id, const char *reason);
    // The input in force for the tick about to be simulated (null: none received yet), and the
    // input of a server-side player (a bot, or a dbg_dummies walker) for that tick; both are
    // SERVER_INPUT_WORDS words.
    void (*client_input)(int client_id, const int *input);
    void (*dummy_input)(int client_id, int *input);

    int (*client_score)(int client_id);
    const char *(*client_team_name)(int client_id);   // "red", "blue", "game", "spectators"
    int (*progression)();                             // percent, -1 when not reported
    const char *(*gametype)();                        // as the info reply shows it
};

// Copies the table: 0, or -1 and a log line naming the first empty entry (nothing is kept).
int server_register_game(const GAMESERVER_EXPORT *exports);
