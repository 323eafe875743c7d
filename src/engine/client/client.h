// The client engine: program entry and frame loop, the connection to one game server with its
// system messages, and the snapshot intake with the two steered clocks.
//
// Everything is process-wide: one loop, one endpoint with one connection, one snapshot storage.
// The loop is split into start, frame and stop so that tests can drive frames one at a time
// against a scripted server with a fake clock; `client_run` is nothing more than that loop.
// The game and the editor are reached only through the tables of game_export.h.
// Limits: one connection; snapshots of at most 31 parts of 900 bytes; input of 128 words.
#pragma once
#include <cstdint>

#include "base/cmdline.h"
#include "base/system.h"
#include "engine/system_messages.h"

struct NET_CHUNK;
struct SERVER_INFO;
struct DEMO_PLAYBACK_INFO;

// ---- client states and message flags ----

enum {
    CLIENT_OFFLINE = 0,
    CLIENT_CONNECTING = 1,
    CLIENT_LOADING = 2,
    CLIENT_ONLINE = 3,
    CLIENT_DEMO = 4,
    CLIENT_QUITTING = 5,
};

#define CLIENT_NET_VERSION PINDREL_NET_VERSION
#define CLIENT_VERSION PINDREL_VERSION
enum { CLIENT_TICK_SPEED = 50, CLIENT_DEFAULT_PORT = 8303, CLIENT_VERSION_PORT = 8302 };
// Seconds without an answer to the connect packets after which connecting gives up.
enum { CLIENT_CONNECT_TIMEOUT = 20 };
enum { SNAP_PART_SIZE = 900, SNAP_MAX_PARTS = 31, SNAP_INCOMING_SIZE = 65536 };
enum { INPUT_HISTORY_SIZE = 200, INPUT_MAX_WORDS = 128 };
// A download never grows past this, whatever the server announces.
enum { MAPDOWNLOAD_MAX_SIZE = 64 * 1024 * 1024 };

// ---- graphs ----

enum { GRAPH_SIZE = 128 };

struct GRAPH {
    float min, max;
    float values[GRAPH_SIZE];
    float colors[GRAPH_SIZE][3];
    int index;   // slot of the newest value
};

void graph_init(GRAPH *graph, float min, float max);   // keeps the stored values
void graph_add(GRAPH *graph, float value, float r, float g, float b);
void graph_scale_max(GRAPH *graph);
void graph_scale_min(GRAPH *graph);
// Oldest value at the left; a flat range draws on the bottom line.
void graph_render(const GRAPH *graph, float x, float y, float w, float h, const char *description);

// ---- entry and loop ----

// 0 in every case, also without a display; 1 when no game or editor table was registered.
int client_main(int argc, char **argv);
// client_main in pieces: engine start-up, commands, command line and settings; the loop; saving.
// client_start is -1 with a log line when a table is missing, and then starts nothing.
int client_start(int argc, char **argv);
void client_run();
void client_save_settings();

// The loop in pieces. client_loop_start returns -1 when graphics cannot start (nothing else is
// started then); client_frame returns 1 once the loop must end.
int client_loop_start();
int client_frame();
void client_loop_stop();

void client_render();
void client_debug_render();
// One direction of the overlay's traffic line: a quiet second shows as 1 packet of 42 bytes
// overhead, so the averages never divide by zero.
void client_format_traffic(char *out, int size, const char *label, unsigned packets, unsigned bytes);
float client_frame_time();
float client_local_time();   // seconds since the loop started (or the client went online)

// The frame limiter holds frames to cl_refresh_rate (0: the display's rate), and to
// cl_refresh_rate_inactive while the window is unfocused or minimised or the offline menus sit
// idle; it sleeps, never spins. The display's reported rate as the limiter takes it: 60 when the
// report is 0 or makes no sense.
int client_display_rate(int reported);
// How the loop waits: until sys_time_get reaches `until` or, with `wake_on_event`, until the
// window system queues an event. Returns 1 when an event ended the wait. Tests pass one that
// drives their fake clock; null restores the real one.
typedef int (*CLIENT_WAIT)(int64_t until, int wake_on_event);
void client_set_wait(CLIENT_WAIT wait);

// ---- connection (states, system messages, map download) ----

int client_connection_state();
void client_set_state(int state);
// Connects to "host" or "host:port". A text that does not parse or resolve ends offline at once
// with "could not resolve TEXT"; a server that does not answer, after CLIENT_CONNECT_TIMEOUT
// seconds with "no answer from HOST:PORT".
void client_connect(const char *address_text);
// The address of the last connect: "host:port" once it resolved, the text as given before.
const char *client_connect_address();
void client_go_offline(const char *reason);   // reason may be null
void client_disconnect();
void client_pump_network();
void client_handle_packet(const NET_CHUNK *chunk);
struct MSG_PACKER;
// Sends a packed message with its MSG_* flags (MSG_RECORD also writes it into the demo being
// recorded, MSG_NOSEND keeps it off the wire); -1 (nothing sent) when it failed to pack.
int client_send_msg(const MSG_PACKER *packer, int flags);
void client_send_info();
void client_send_ready();
void client_enter_game();
void client_rcon(const char *command);
void client_rcon_auth(const char *password);
int client_rcon_authed();
int client_connection_problems();   // non-zero while the server has not been heard for a while
void client_ping();
// Both return null on success or an error text.
const char *client_load_map_search(const char *name, unsigned crc);
const char *client_load_map_file(const char *name, const char *filename, unsigned crc);
void client_version_check_step();
const char *client_latest_version();   // empty until a newer version was reported
// A version server's reply: -1 when it is not one (wrong size or header); 1 when it names a
// version newer than ours, which then goes into `latest` as "%d.%d.%d"; 0 otherwise.
int client_version_reply_parse(const void *data, int size, char *latest, int latest_size);
// Why the client went offline, in a player's words (the log has the endpoint's own text).
const char *client_error_string();
int client_mapdownload_amount();
int client_mapdownload_totalsize();
const NET_ADDRESS *client_server_address();
// The info the connected server last reported (all zero until it answered); asked for every
// 2 seconds while loading or online until an answer arrives.
void client_server_info(SERVER_INFO *out);
void client_server_info_request();   // forgets it, so it is asked for again
const char *client_current_map_name();
unsigned client_current_map_crc();
// The current map (the server's or the demo's), null when none; the connection owns it. It is
// closed only after the state became CLIENT_LOADING or CLIENT_OFFLINE, so the game lets go of it
// on that state change.
struct DATAFILE;
DATAFILE *client_map();

// ---- demos ----

// Goes offline, then plays `filename` (storage search) through the game client; 0, or -1 with
// the reason in client_error_string. A map the demo names but we lack plays without a map.
int client_play_demo(const char *filename);
// Records "demos/NAME.demo" while online; every state change ends the recording. What goes in:
// each snapshot that passed its checksum, each received game message, and each sent message
// flagged MSG_RECORD (with MSG_NOSEND as well it is recorded only).
void client_record(const char *name);
// For the player bar; set_position seeks (0..1, 1 excluded): 0, or -1 when nothing changed.
const DEMO_PLAYBACK_INFO *client_demoplayer_info();
int client_demoplayer_set_position(float fraction);
void client_demoplayer_set_speed(float speed);
void client_demoplayer_set_pause(int paused);

// ---- snapshots, clocks and input ----

enum { SNAP_CURRENT = 0, SNAP_PREV = 1 };

struct SNAP_ITEM_INFO {
    int type;
    int id;
    int data_size;   // bytes
};

// A clock that runs at real speed and slides towards a moving target; steered by margins.
struct SMOOTHTIME {
    int64_t snap;      // counter value of the last retarget
    int64_t current;   // clock value at `snap`
    int64_t target;    // where the clock is heading, as of `snap`
    GRAPH graph;       // blending factor
    int spike_counter;
    float adjust_speed[2];   // 0: ahead of target (slowing), 1: behind (catching up)
};

void st_init(SMOOTHTIME *clock, int64_t value);
int64_t st_get(SMOOTHTIME *clock, int64_t now);
void st_update_target(SMOOTHTIME *clock, int64_t target);
// `margin`: milliseconds the data arrived ahead of its use; negative when late.
void st_update(SMOOTHTIME *clock, GRAPH *graph, int64_t target, int margin, int adjust_index);

void client_update();

int client_current_tick();
int client_previous_tick();
int client_predicted_tick();
float client_intra_tick();        // 0..1 between the previous and the current snapshot
float client_intra_pred_tick();   // 0..1 towards the predicted tick
float client_tick_time();
int client_tick_speed();
const int *client_input_for_tick(int tick);   // null when every sent input is newer

int client_snap_num_items(int snapid);
const void *client_snap_get_item(int snapid, int index, SNAP_ITEM_INFO *info);   // null outside
const void *client_snap_find_item(int snapid, int type, int id);
void client_snap_invalidate_item(int snapid, int index);

// Clocks and counters the debug overlay and tests read.
int64_t client_game_time();
int64_t client_predicted_time();
float client_prediction_adjust_speed();
int client_ack_snapshot();
int client_received_snapshots();
int client_crc_errors();
const SMOOTHTIME *client_game_clock();
const SMOOTHTIME *client_prediction_clock();
