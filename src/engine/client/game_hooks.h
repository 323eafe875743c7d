// The entry points of the game client, called by the client engine at fixed moments.
//
// The engine never looks inside the game: it calls these and the game calls back through
// client.h. The loop calls register_commands, init, input, render, save_config and shutdown; the
// connection calls state_change, connected, message and rcon_line, and `play` calls refused;
// the snapshot intake calls
// new_snapshot, predict and snap_input.
#pragma once

void game_register_commands();
void game_init();
// The frame's input, before client_update: a press polled in a frame is in the input sent at
// the next tick and in the prediction that frame draws.
void game_input();
void game_render();
void game_save_config();   // writes the game's lines into the open "settings.cfg"
void game_shutdown();

void game_state_change(int new_state, int old_state);
void game_connected();       // the map is loaded and the server was told that the client is ready
struct MSG_UNPACKER;
void game_message(int id, MSG_UNPACKER *u);   // reads its fields from `u`; id is untrusted
void game_rcon_line(const char *text);
void game_refused();   // a file the player asked for was refused; client_error_string says why

void game_new_snapshot();
void game_predict();
int game_snap_input(int *data);   // fills at most 128 words; bytes written, 0 for nothing to send

const char *game_item_name(int type);   // for the debug overlay
// 1 when nothing the game shows moves by itself (no popup waiting on the network, no page
// animation), so the loop may draw the idle menus rarely.
int game_screen_still();

// The map editor (game/editor): it takes the frame while cl_editor is set.
void editor_register_commands();
void editor_init();
void editor_update();
// 1 when the program may quit now; with unsaved map changes the editor takes the frame and
// asks first, and quits by itself once that is confirmed.
int editor_allow_quit();
