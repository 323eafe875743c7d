// The dedicated server's engine: client slots, the join sequence, per-client snapshots, inputs
// and their timing, pings, the remote console, bans and the answers to server info requests.
//
// The one design idea: the server is a fixed 50-tick loop around the very engine modules the
// client links (endpoint and connection, packer, snapshot delta and storage), so both ends speak
// through one implementation; everything the game decides sits behind the table of
// game_export.h, and the game reaches the engine only through the functions below.
// A client walks EMPTY -> CONNECTED (endpoint online) -> LOADING (info checked, map announced)
// -> READY (map loaded; waits for cl_startinfo) -> INGAME (entered; gets snapshots). Every
// message is checked against that phase; anything early, late or malformed is ignored.
// Limits: one server per process (its records are process-wide, like the client's); IPv4 only;
// main thread only. The loop sleeps in slices of a millisecond while clients are connected, so
// map chunks and inputs are answered promptly without a socket wait in the platform layer.
#pragma once
#include "base/system.h"
#include "engine/network.h"
#include "engine/packer.h"
#include "engine/snapshot.h"
#include "engine/system_messages.h"
#include "engine/reply_limit.h"

struct DATAFILE;

enum {
    SERVER_MAX_CLIENTS = NET_MAX_CLIENTS,
    SERVER_TICK_SPEED = 50,
    SERVER_MAP_CHUNK_SIZE = 1000,   // a map data message stays inside one 1023-byte chunk
    SERVER_SNAP_PART_SIZE = 900,
    SERVER_SNAP_MAX_PARTS = 31,    // the client joins parts in a 32-bit mask
    SERVER_MAX_INPUTS = 200,       // per client, newest replace oldest
    SERVER_INPUT_WORDS = 10,       // the game's input record, checked where the game registers
    SERVER_MAX_INPUT_SIZE = 512,   // bytes a client may announce for one input
    // Snapshots kept per client for delta bases: a client in the menus acks once a second.
    SERVER_SNAP_KEEP_TICKS = 3 * SERVER_TICK_SPEED,
    SERVER_MAX_BANS = 64,
    SERVER_JOIN_TIMEOUT_SECONDS = 30,
    SERVER_RCON_MAX_FAILURES = 3,
    SERVER_RCON_BAN_SECONDS = 300,
    SERVER_MAX_NAME = 24,   // 23 characters survive the snapshot's string-in-integers
    SERVER_MAX_MAP_NAME = 32,
    // Info reply bytes per address and second (one full reply and a small one), and for all
    // addresses together.
    SERVER_INFO_BYTES = 1100,
    SERVER_INFO_TOTAL_BYTES = 128 * 1024,
};

enum {
    SERVER_CLIENT_EMPTY = 0,
    SERVER_CLIENT_CONNECTED,   // the endpoint accepted it; SYSMSG_INFO expected
    SERVER_CLIENT_LOADING,     // map announced; map data requests allowed
    SERVER_CLIENT_READY,       // map loaded; cl_startinfo answered with sv_readytoenter once
    SERVER_CLIENT_INGAME,
};

struct SERVER_INPUT {
    int tick;   // the predicted tick it was sent for; -1 for an empty entry
    int data[SERVER_INPUT_WORDS];
};

struct SERVER_CLIENT {
    int state;
    int dummy;   // a server-side player (dbg_dummies): no connection, inputs from the game
    int bot;     // a dummy that plays (sv_bots)
    int readytoenter_sent;
    int map_change_sequence;   // our vital sequence number of the last SYSMSG_MAP_CHANGE, -1 none
    int got_input;             // the first input after entering proves the client is online
    int64_t join_progress;     // clock value of the last step of the join
    char name[SERVER_MAX_NAME];
    NET_ADDRESS address;       // kept for the leave line: the endpoint forgets it first
    int last_acked_snapshot;   // -1: no usable base
    int latency;               // milliseconds, smoothed
    SNAPSHOT_STORAGE snapshots;
    SERVER_INPUT inputs[SERVER_MAX_INPUTS];
    int input_next;
    int rcon_authed;
    int64_t snapshot_bytes;   // compressed snapshot data sent, for the load tools
};

struct SERVER_RCON_FAILURE {
    NET_ADDRESS address;   // type 0: free; the port is ignored
    int count;
    int64_t last;   // wall-clock seconds of the last failure
};

struct SERVER_BAN {
    NET_ADDRESS address;   // the port is ignored
    int64_t expires;       // wall-clock seconds; 0 never
};

struct SERVER {
    NET_SERVER *net;
    int tick;             // the last tick simulated; starts at 0, the first simulated tick is 1
    int64_t start_time;   // clock value at which tick 0 started
    int running;
    int network_slots;
    int num_dummies;
    SERVER_CLIENT clients[SERVER_MAX_CLIENTS];
    SERVER_BAN bans[SERVER_MAX_BANS];
    SERVER_RCON_FAILURE rcon_failures[SERVER_MAX_BANS];
    REPLY_LIMIT info_limit;   // info replies to addresses that are not connected clients
    char rcon_password[32];   // the one clients authenticated with; a change logs everyone out
    char map_name[SERVER_MAX_MAP_NAME];
    unsigned map_crc;
    DATAFILE *map;             // the running map; the game's layer index and collision refer into it
    unsigned char *map_data;   // the whole file, served in chunks
    int map_size;
    int rcon_client;   // whose remote console line is running, -1 none
    SNAPSHOT_BUILDER builder;
};

extern SERVER server;

// ---- lifecycle ----

// After engine_start and the command line: registers the server commands (before the
// command line so it can use them), then server_init opens the socket and loads sv_map.
void server_register_commands();
// 0, or -1 when the socket cannot be opened or the map cannot be loaded (logged).
int server_init();
// Drops every client with the reason, closes the socket and unloads the map.
void server_shutdown(const char *reason);
// The fixed-rate loop until the shutdown command or SIGINT/SIGTERM (once caught): 0.
int server_run();
// One pass without sleeping: network in, due ticks with their snapshots, timers, flush.
void server_update();
int64_t server_tick_start_time(int tick);

// Loads "maps/<name>.map" and moves every client to it (the join sequence runs again from the
// map change). 0, or -1 when the name is unsafe or the map cannot be used (nothing changes).
int server_change_map(const char *name);

// ---- for the game ----

// 1 when `name` is a safe map name and "maps/<name>.map" can be read.
int server_map_available(const char *name);

int server_client_state(int client_id);   // SERVER_CLIENT_EMPTY outside 0..15
int server_client_ingame(int client_id);
int server_client_is_dummy(int client_id);
int server_client_is_bot(int client_id);         // bots are dummies too: no connection
const char *server_client_name(int client_id);   // "" for an empty slot
// Sanitises, cuts to 23 bytes, replaces an empty name and makes it unique among the clients.
void server_set_client_name(int client_id, const char *name);
int server_client_latency(int client_id);
// sv_max_clients: network slots plus server-side players, what the info reply shows.
int server_max_players();
// Players the server runs itself outside the network slots (dummies): they take slots inside
// sv_max_clients. Bots are not counted: they sit inside the network slots and give way to
// joining players.
int server_nonhuman_players();
// Sends a packed message to a connected client, or with -1 to every client that is in the game,
// honouring MSG_VITAL and MSG_FLUSH in `flags`; -1 (nothing sent) when it failed to pack.
int server_send_msg(int client_id, const MSG_PACKER *packer, int flags);
int server_kick(int client_id, const char *reason);
// Adds an item to the snapshot being built; null when it does not fit (the item is left out).
void *server_snap_new_item(int type, int id, int size);

// ---- handlers, exposed for tests and fuzzing ----

// One connected chunk from a client slot: a system message or a game message for the game.
void server_handle_chunk(int client_id, const void *data, int size);
// One connectionless payload (the 6-byte prefix already removed) from `address`.
void server_handle_connless(const NET_ADDRESS *address, const void *data, int size);
// The input in force at `tick`: the newest received with a predicted tick at or below it.
const SERVER_INPUT *server_input_for_tick(const SERVER_CLIENT *client, int tick);
// Bans the address (port ignored) for `seconds` (0: for good) and drops its clients. A full
// ban list gives up the entry that ends soonest.
int server_ban_address(const NET_ADDRESS *address, int seconds, const char *reason);
// The same for the address of a connected client; -1 for an empty slot or a dummy.
int server_ban_client(int client_id, int seconds, const char *reason);
// Constant-time comparison of two texts of at most 255 bytes: 1 when equal.
int server_secret_equal(const char *given, const char *secret);
