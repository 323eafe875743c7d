// What the three client engine modules (loop, connection, snapshots) share and the game does not
// see: the endpoint, the margin graphs, the registered game and editor tables, and the resets one
// module asks of another.
#pragma once
#include "engine/client/client.h"
#include "engine/client/game_export.h"

struct NET_CLIENT;

// Connection module.
int client_network_open();   // 0, or -1 when no socket could be opened
NET_CLIENT *client_net();
void client_stress_step();
void client_server_info_step();   // asks the joined server for its info until it answers   // reconnects while dbg_stress is set and the client is offline

// Snapshot module.
extern GRAPH client_graph_prediction;
extern GRAPH client_graph_gametime;
void client_margin_graphs_reset();     // -150..150 at each connect
void client_snapshots_clear_parts();   // loop start
void client_snapshots_forget();        // going offline
void client_snapshots_map_loaded();    // a map was loaded
void client_snapshots_reset();         // entering the game
struct MSG_UNPACKER;
// Both read the message's fields from `u`, its word already read.
void client_handle_snapshot_message(int msg_id, MSG_UNPACKER *u);   // SNAP, SNAP_EMPTY, SNAP_SINGLE
void client_handle_input_timing(MSG_UNPACKER *u);
void client_snapshots_demo_begin();   // demo playback starts: two cleared holders, no storage
void client_snapshots_demo_snapshot(const void *data, int size);   // the player's listener
void client_snapshots_demo_clock();                                // ticks and fractions from the player
// When client_update must run next so that the input of the next predicted tick goes out on
// time: at most a tick after `now` (also before the clocks run, to keep the connection pumped).
int64_t client_next_input_time(int64_t now);

// Loop module. The tables are copies of the registered ones; client_start refuses to run without them.
extern GAME_EXPORT client_game;
extern EDITOR_EXPORT client_editor;
void client_set_local_start_time(int64_t now);
