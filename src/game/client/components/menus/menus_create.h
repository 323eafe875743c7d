// Hosting a game from the menus: the settings of the "Create" page, the checks that keep the
// server from refusing or cutting them, and the one server program the client runs as its child.
//
// The server is our own program, found beside the client or on the PATH, started from an
// argument vector (each setting one console line with its text quoted, so no name, password or
// map can become a command of its own). A game visible on the LAN binds every interface on the
// first free port the LAN search asks (b_lan_port and the seven after it); one that is not binds
// loopback on a port the system picks. The client joins once the server logged the port it
// listens on, stops the server when it leaves that game or ends, and the system ends the server
// when the client dies.
// Limits: one hosted server at a time, up to 256 maps listed; main thread only.
#pragma once
#include "base/process.h"
#include "game/client/ui.h"

enum { HOST_DM, HOST_TDM, HOST_CTF, HOST_NUM_GAMETYPES };
enum { HOST_IDLE, HOST_STARTING, HOST_JOINED, HOST_FAILED };
enum {
    HOST_MAX_NAME = 63,       // bytes the server info carries
    HOST_MAX_PASSWORD = 30,   // bytes the server keeps of sv_password
    HOST_MAX_MAPS = 256,
    HOST_MAX_ARGS = 24,
    HOST_LISTEN_SECONDS = 20,   // a server that has not listened by then is given up
};

struct HOST_SETTINGS {
    char name[128];   // longer than the server takes, so a long name is refused, not cut
    char map[32];
    int gametype;      // HOST_DM ..
    int score_limit;   // 0..1000, 0: none
    int time_limit;    // minutes, 0..1000, 0: none
    int bots;          // 0..15
    int bot_skill;     // 0 easy, 1 normal, 2 hard
    char password[64];
    int lan;   // 1: others on the LAN see and join it; 0: this machine only
};

// The server's command line: texts are kept in `storage`, `argv` points into it.
struct HOST_COMMAND {
    char storage[HOST_MAX_ARGS][600];
    const char *argv[HOST_MAX_ARGS + 1];
};

// The page's settings: on first use in a run, the last run's (checked; a bad one logged and
// replaced by its default).
HOST_SETTINGS *host_settings();
// Into the saved settings (ui_host_*), all but the password; a name after the player saves as "".
void host_keep_settings(const HOST_SETTINGS *settings);
const char *host_gametype_name(int gametype);   // "dm", "tdm", "ctf"
// 0 when the server takes `settings` as they are; otherwise -1 and the reason in `error`.
int host_check(const HOST_SETTINGS *settings, char *error, int size);
// `program` and one console line per setting; `port` 0 lets the system choose. 0, or -1 when a
// text would not fit.
int host_build_command(const HOST_SETTINGS *settings, const char *program, int port, HOST_COMMAND *command);
// The server program, looked up again at most once a second; null when there is none.
const char *host_server_program();

// The maps of the data directory and of the user's "maps", by name, each once.
void host_list_maps();
int host_num_maps();
const char *host_map(int index);

// Checks and starts the server: 0, or -1 with the reason in host_message().
int host_start(const HOST_SETTINGS *settings);
// Every frame: reads the server's output, joins once it listens, gives up on a server that
// ended or never listened (HOST_FAILED, its last log line in host_message()).
void host_update();
// Stops the server (if any) and forgets the failure.
void host_stop();
// The client ends: host_stop, and the next run reads the settings and lists the maps again.
void host_shutdown();
// The client left the game it hosted: the server goes too.
void host_left_game();
int host_state();
int host_port();   // once listening
const char *host_message();
int host_pid();   // -1 without a server

void menus_render_create(const UI_RECT *rect);
