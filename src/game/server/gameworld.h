// The game on the server: players, their characters and weapons, pickups, flags, chat, votes
// and the rules of deathmatch, team deathmatch and capture the flag.
//
// The one design idea: every living pib is a PIB_CORE in one PIB_WORLD stepped by the shared
// physics in client-id order (all pib_tick, then all pib_move and pib_quantize), exactly the
// steps the client predicts with, so a client's own pib agrees with the server to the bit.
// Everything that happens in a tick and must be seen once (spawns, deaths, sounds) is queued as
// an event and put into the next snapshot round only, each with the set of clients to receive it.
// Weapons act between the two halves of the physics, so a push or a dash moves with that tick.
// The engine drives it through the table of the hooks below (gameserver_export.cpp); the game
// reaches the engine through server.h.
// Limits: MAX_EVENTS events per snapshot round (further ones are dropped) and the fixed pools of
// game.h; a game type other than "dm", "tdm" and "ctf" plays deathmatch under its own name.
#pragma once
#include "game/gamecore.h"
#include "game/protocol.h"

// ---- hooks called by the engine, through the table below ----

struct GAMESERVER_EXPORT;
const GAMESERVER_EXPORT *gameserver_export();   // for server_register_game

void gameserver_register_commands();   // once, before the command line
void gameserver_map_start();           // a new map is current (collision built): spawns, new round
void gameserver_tick();                // simulates server.tick with the inputs handed over just before
void gameserver_snap(int client_id);   // items of the snapshot for that receiving client
void gameserver_snap_done();           // a snapshot round went out: its events are consumed
// A game message whose word was read from `u`, its fields still to read; 0 when handled, -1
// when dropped. Before entering only cl_startinfo reaches it (the engine filters by phase).
int gameserver_message(int client_id, int msg_id, MSG_UNPACKER *u);
void gameserver_client_enter(int client_id);
void gameserver_client_online(int client_id);   // first input after entering: the MOTD
// Also for clients that never entered; their look and player records are cleared.
void gameserver_client_drop(int client_id, const char *reason);
// The input in force for the tick about to be simulated (null: none received yet).
void gameserver_client_input(int client_id, const OBJ_PLAYER_INPUT *input);
// The input of a server-side player (a bot, or a dbg_dummies walker) for the tick about to be
// simulated.
void gameserver_dummy_input(int client_id, OBJ_PLAYER_INPUT *input);

int gameserver_client_score(int client_id);
const char *gameserver_client_team_name(int client_id);   // "red", "blue", "game", "spectators"
int gameserver_progression();                             // percent, -1 when not reported
const char *gameserver_gametype();                        // as the info reply shows it
const TUNE_SET *gameserver_tuning();

// For tests: the character of a client (null while dead or absent).
const PIB_CORE *gameserver_character_core(int client_id);
int gameserver_player_team(int client_id);   // TEAM_SPECTATORS when absent
// Characters, projectiles, pickups and events far outside a client's view are left out of its
// snapshots (on by default); the load tool measures the difference.
void gameserver_set_view_clipping(int on);
