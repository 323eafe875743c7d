// A scripted game client for server tests, built on the engine modules the real client uses.
//
// It walks the join sequence by itself (info, the map from a local file or downloaded, ready and
// start info, enter), takes snapshots apart with the shared delta code, acks them in its inputs
// and keeps what the server said (chat, rcon lines, close reason, input timing) for the test.
// It has no clocks of its own: the test says which tick each input is for.
// Limits: IPv4 loopback; one connection per record; all of it on the main thread.
#pragma once
#include <string>
#include <vector>

#include "engine/network.h"
#include "engine/snapshot.h"
#include "game/gamecore.h"
#include "game/protocol.h"

enum {
    SCRIPTED_OFFLINE,
    SCRIPTED_CONNECTING,
    SCRIPTED_LOADING,   // info sent; map change, download, ready and start info
    SCRIPTED_ENTERED,   // sv_readytoenter answered with SYSMSG_ENTER_GAME
};

struct SCRIPTED_CHAT {
    int team;
    int cid;
    std::string text;
};

struct SCRIPTED_VOTE_SET {
    int timeout;
    std::string description, command;
};

struct SCRIPTED_CLIENT {
    NET_CLIENT *net = nullptr;
    int phase = SCRIPTED_OFFLINE;
    std::string name = "scripted";
    std::string password;
    std::string version = GAME_NETVERSION;
    // A map file to check the server's crc against; empty: always download.
    std::string local_map;

    std::string map_name;
    unsigned map_crc = 0;
    std::vector<unsigned char> download;
    int download_chunks = 0;
    bool map_ok = false;
    int readytoenter_count = 0;
    int readytoenter_early = 0;   // arrived while the current map was not loaded yet

    SNAPSHOT_STORAGE storage{};
    std::vector<unsigned char> parts = std::vector<unsigned char>(65536);
    unsigned parts_mask = 0;
    int parts_last_size = 0;
    int recv_tick = 0;
    int ack = -1;
    int latest_tick = -1;
    int received = 0;
    int crc_errors = 0;
    int ticks_out_of_order = 0;   // a snapshot tick not above the previous one
    int multi_part_snaps = 0;

    int timing_tick = -1;
    int timing_left = 0;
    int timings = 0;
    int ping_replies = 0;

    TUNE_SET tuning;
    int tunings = 0;
    int vote_clears = 0;
    std::vector<SCRIPTED_CHAT> chat;
    std::vector<std::string> motd;
    std::vector<std::string> broadcasts;
    std::vector<std::string> rcon_lines;
    int rcon_authed = 0;
    int emoticons = 0;
    std::vector<GAMEMSG_SV_KILLMSG> killmsgs;
    std::vector<int> sound_globals;
    std::vector<int> weapon_pickups;
    std::vector<std::string> vote_options;   // since the last clear
    std::vector<SCRIPTED_VOTE_SET> vote_sets;
    GAMEMSG_SV_VOTE_STATUS vote_status = {};
    int vote_statuses = 0;   // how many arrived
    std::string close_reason;
};

// Opens a socket on an ephemeral loopback port and connects to 127.0.0.1:port. 0 or -1.
int scripted_client_connect(SCRIPTED_CLIENT *client, int port);
void scripted_client_close(SCRIPTED_CLIENT *client);
// Endpoint timers, then everything that arrived; answers the join steps as they come.
void scripted_client_update(SCRIPTED_CLIENT *client);

// SYSMSG_INPUT for `pred_tick` with the current ack (flushed, not vital). `size` lets a test
// announce a different input size in bytes.
int scripted_client_send_input(SCRIPTED_CLIENT *client, int pred_tick, const OBJ_PLAYER_INPUT &input,
                               int size = 40);
// A raw message: packer bytes starting with the message word.
int scripted_client_send_raw(SCRIPTED_CLIENT *client, const void *data, int size, int flags);
int scripted_client_send_game(SCRIPTED_CLIENT *client, int type, const void *record);
int scripted_client_send_system(SCRIPTED_CLIENT *client, int id, int flags);   // a message without fields
void scripted_client_rcon_auth(SCRIPTED_CLIENT *client, const char *password);
void scripted_client_rcon(SCRIPTED_CLIENT *client, const char *command);
void scripted_client_flush(SCRIPTED_CLIENT *client);

// The newest complete snapshot, null before the first.
const SNAPSHOT *scripted_client_snapshot(const SCRIPTED_CLIENT *client);
// An item of the newest snapshot, null when absent.
const void *scripted_client_find(const SCRIPTED_CLIENT *client, int type, int id);
// The client id of the player_info flagged local, -1 without one.
int scripted_client_local_id(const SCRIPTED_CLIENT *client);

// Writes a one-layer map from text rows ('#' solid, 'x' death, 'n' no-hook, 'S' a spawn point,
// 'r'/'b' red and blue spawns, 'R'/'B' red and blue flag stands, 'H' health, 'A' armour,
// 'g' shotgun, 'G' grenade launcher, 'L' rifle, 'N' ninja, anything else empty) to `path` with
// the datafile writer. 0 or -1.
int scripted_write_map(const std::string &path, const std::vector<std::string> &rows);
