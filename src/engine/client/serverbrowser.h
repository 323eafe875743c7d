// Server browser: finds game servers and keeps what each one reported about itself.
//
// Three sources feed one entry set: the lists of up to four master servers (Internet), a
// broadcast on the local network (LAN) and the favourites. Each new entry is asked for its info
// with "gief", at most `b_max_requests` at a time; an answer, or a second without one, lets the
// next one be asked. The menus read a filtered and sorted view that is rebuilt only when a
// filter or sort setting changed or an answer arrived.
// Everything that arrives comes from anyone: counts are clamped, strings copied with their
// bounds, entries capped, senders checked, and addresses that cannot be a server (0.0.0.0,
// broadcast, multicast, port 0) are never asked.
// Limits: SRVBROWSE_MAX_ENTRIES entries per listing, SRVBROWSE_MAX_FAVORITES favourites,
// MASTERS_MAX masters, SERVER_MAX_PLAYERS player records per server. Main thread only, except
// the master host lookups, which run on the engine's job worker.
#pragma once
#include "base/system.h"
#include "engine/master_protocol.h"

enum {
    SERVER_MAX_PLAYERS = 16,
    SERVER_LATENCY_UNKNOWN = 999,   // not measured (yet); also the largest latency stored
    SERVER_FLAG_PASSWORD = 1,
};

// Bits of SERVER_INFO::quicksearch_hit.
enum { QUICKSEARCH_NAME = 1, QUICKSEARCH_PLAYER = 2, QUICKSEARCH_MAP = 4 };

struct SERVER_PLAYER {
    char name[48];
    int score;
};

struct SERVER_INFO {
    int sorted_index;   // position in the sorted view
    int server_index;   // position in the entry array
    NET_ADDRESS address;
    int quicksearch_hit;
    int progression;          // percent; negative when not reported
    int max_players;          // 0..999
    int num_players;          // as reported, 0..999: shown and filtered, never an index
    int num_player_records;   // players[] in use, 0..SERVER_MAX_PLAYERS: iterate this one
    int flags;
    int favorite;
    int latency;   // milliseconds, 0..999; SERVER_LATENCY_UNKNOWN until measured
    char game_type[16];
    char name[64];
    char map[32];
    char version[32];
    char address_text[24];                       // "%d.%d.%d.%d:%d"
    SERVER_PLAYER players[SERVER_MAX_PLAYERS];   // highest score first
};

// Browse types, the argument of srvbrowse_refresh.
enum { SRVBROWSE_INTERNET = 0, SRVBROWSE_LAN = 1, SRVBROWSE_FAVORITES = 2 };

// Values of `b_sort`; any other value leaves the filtered order unsorted.
enum {
    SRVBROWSE_SORT_NAME = 0,
    SRVBROWSE_SORT_PING = 1,
    SRVBROWSE_SORT_MAP = 2,
    SRVBROWSE_SORT_GAMETYPE = 3,
    SRVBROWSE_SORT_PROGRESSION = 4,
    SRVBROWSE_SORT_NUMPLAYERS = 5,
};

// What srvbrowse_set is fed.
enum {
    SRVBROWSE_SET_MASTER_ADD = 0,   // a record of a master's "list"
    SRVBROWSE_SET_FAV_ADD = 1,      // a favourite, when the favourites tab is listed
    SRVBROWSE_SET_TOKEN = 2,        // an "inf2" answer
    SRVBROWSE_SET_INFO = 3,         // an "info" answer
};

enum {
    SRVBROWSE_MAX_ENTRIES = 8192,
    SRVBROWSE_MAX_FAVORITES = 256,
    SRVBROWSE_LAN_PORTS = 8,   // the broadcast goes to b_lan_port .. b_lan_port + 7
    // "inf2" answers create LAN entries only this long after the broadcast.
    SRVBROWSE_LAN_WINDOW_SECONDS = 5,
    MASTERS_MAX = 4,
    MASTERS_DEFAULT_PORT = MASTER_PORT,
};

// ---- listing ----

// Forgets every entry and starts listing `type`: Internet asks the masters (once their
// addresses are known), LAN broadcasts "gie2" to `b_lan_address`, favourites lists them.
void srvbrowse_refresh(int type);
int srvbrowse_type();   // the type of the last refresh
// Once per frame, after the network was read: the master list request, paced info requests,
// and a new filtered and sorted view when the settings changed.
void srvbrowse_update();
// Feeds one discovery or answer (SRVBROWSE_SET_*); `info` is null for the two kinds of add.
void srvbrowse_set(const NET_ADDRESS *address, int kind, int token, const SERVER_INFO *info);
// One connectionless packet the endpoint received. Returns 1 when it was a server's info
// answer from `current_server` (which may be null): then `info` holds it and the browser keeps
// out of it; 0 otherwise.
int srvbrowse_process_packet(const NET_ADDRESS *sender, const void *data, int size,
                             const NET_ADDRESS *current_server, SERVER_INFO *info);
// Sends "gief" to one server.
void srvbrowse_request_info(const NET_ADDRESS *address);

int srvbrowse_num();                                  // entries
int srvbrowse_sorted_num();                           // entries passing the filters
const SERVER_INFO *srvbrowse_sorted_get(int index);   // null when out of range
const SERVER_INFO *srvbrowse_get(int index);          // in entry order; null when out of range
int srvbrowse_refreshing_masters();                   // non-zero until every master lookup has finished
// Non-zero while a refresh is still asking: masters looked up, the list or server info awaited.
int srvbrowse_busy();

// Addresses that can never be a game server: not IPv4, 0.0.0.0, 255.255.255.255, multicast
// (224.0.0.0/4), or port 0. Nothing is ever sent to them.
int srvbrowse_address_unusable(const NET_ADDRESS *address);

// ---- favourites (saved with the settings) ----

int srvbrowse_is_favorite(const NET_ADDRESS *address);
// Ignored for an unusable address, a known favourite, or when the list is full.
void srvbrowse_add_favorite(const NET_ADDRESS *address);
void srvbrowse_remove_favorite(const NET_ADDRESS *address);   // later ones keep their order
int srvbrowse_num_favorites();
const NET_ADDRESS *srvbrowse_favorite(int index);   // null when out of range
// "add_favorite %s" per favourite into the open "settings.cfg" (config_write_line).
void srvbrowse_save_favorites();
// Registers the console command "add_favorite".
void srvbrowse_register_commands();

// ---- reply parsers (the wire formats; pure, for the browser and its tests) ----

// The fields of "info" (with_token 0) or "inf2" (with_token 1) after the 8-byte header, into
// `info` (zeroed first; the address fields are left to the caller). Players are sorted by score.
// 0, or -1 when a field is missing.
int srvbrowse_parse_info(const void *data, int size, int with_token, int *token, SERVER_INFO *info);
// The whole 6-byte records of a "list" packet's body: writes at most `capacity` addresses,
// returns how many records there were.
int srvbrowse_parse_list(const void *data, int size, NET_ADDRESS *addresses, int capacity);

// ---- master servers and "masters.cfg" ----

struct MASTER_SERVER {
    char hostname[128];
    NET_ADDRESS address;   // 0.0.0.0 while unknown; the port is the file's or MASTERS_DEFAULT_PORT
};

void masters_init_defaults();   // the default host names, addresses unknown
// Reads "masters.cfg" (user directory, then the data directory); a missing file keeps the
// defaults. Lines that do not parse are logged and skipped.
void masters_load();
void masters_refresh();   // starts the lookups once per run
void masters_update();    // each frame; writes "masters.cfg" once every lookup has finished
int masters_save();       // through a temporary file; 0, or -1 (the old file stays)
const MASTER_SERVER *masters_get(int index);   // null outside 0..MASTERS_MAX-1
// One "masters.cfg" line, "host a.b.c.d" or "host a.b.c.d:port": 0 with the host name and the
// address (port MASTERS_DEFAULT_PORT when none is given), or -1.
int masters_parse_line(const char *line, char *hostname, int hostname_size, NET_ADDRESS *address);
