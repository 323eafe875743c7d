// Program entry, frame loop, the client's console commands, graphs and the debug overlay.
#include "engine/client/client.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/client/client_internal.h"
#include "engine/client/game_export.h"
#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/client/prefetch.h"
#include "engine/client/serverbrowser.h"
#include "engine/client/sound.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/demo.h"
#include "engine/engine.h"
#include "engine/snapshot.h"
#include "engine/storage.h"
#include "engine/client/client_config.h"

namespace {

const char DEBUG_FONT[] = "debug_font.png";

// A negative or huge dbg_hitch must not hang the client.
enum { HITCH_MAX_MS = 10000 };
// Offline menus without input this long are drawn at the inactive rate.
enum { IDLE_AFTER_MS = 3000 };
enum { DISPLAY_RATE_DEFAULT = 60, DISPLAY_RATE_MIN = 20, DISPLAY_RATE_MAX = 1000 };

struct LOOP {
    float frame_time;
    float frame_time_low;
    float frame_time_high;
    int frames;
    int64_t report_time;
    int64_t report_interval;
    int64_t local_start_time;
    int64_t launch_time;   // when client_start began: start-up's phases are logged from it
    int first_frame_shown;
    int window_must_refocus;
    char connect_request[256];
    int connect_requested;   // also for an empty address, which is refused in its frame
    GRAPH fps_graph;
    int debug_font;
    int running;
    int start_editor;   // --editor: the first frame is the editor's
    int starting;       // client_start runs the command line and the start-up files

    // Debug overlay: the network totals of the last two takes, one second apart.
    int64_t net_take_time;
    NET_STATS net_prev;
    NET_STATS net_cur;
    float average_frame_time;

    // The frame limiter: when the next frame is due, how long the last swap blocked, and since
    // when the menus may count as idle (input moves it on too).
    int64_t next_frame;
    int64_t swap_time;
    int64_t idle_since;
    CLIENT_WAIT wait;
};

LOOP loop = {0.0001f, 1.0f, 0.0f};
int game_registered = 0;
int editor_registered = 0;

// Lines that cannot run yet, in the order given: start-up lines until the first frame, and lines
// that need a server behind a connect given before them, until the client is online.
enum { DEFERRED_MAX = 64 };

struct DEFERRED {
    char lines[DEFERRED_MAX][CONSOLE_MAX_LINE + 1];
    int needs_server[DEFERRED_MAX];
    int count;
    int running;   // a kept line is being run: the gate lets it through
};

DEFERRED deferred;

PERF_SCOPE scope_root = {"root"};
PERF_SCOPE scope_inp_update = {"inp_update"};
PERF_SCOPE scope_snd_update = {"snd_update"};
PERF_SCOPE scope_client_update = {"client_update"};
PERF_SCOPE scope_client_render = {"client_render"};
PERF_SCOPE scope_gfx_swap = {"gfx_swap"};

// ---- console commands ----

void con_quit(const CONSOLE_RESULT *result, void *user) {
    // Unsaved editor work is asked about first; the editor quits itself once confirmed.
    if (client_editor.allow_quit())
        client_set_state(CLIENT_QUITTING);
}

void con_connect(const CONSOLE_RESULT *result, void *user) {
    sys_str_copy(loop.connect_request, console_arg_str(result, 0), sizeof(loop.connect_request));
    loop.connect_requested = 1;
}

void con_disconnect(const CONSOLE_RESULT *result, void *user) { client_disconnect(); }
void con_ping(const CONSOLE_RESULT *result, void *user) { client_ping(); }
void con_screenshot(const CONSOLE_RESULT *result, void *user) { gfx_screenshot(); }
void con_rcon(const CONSOLE_RESULT *result, void *user) { client_rcon(console_arg_str(result, 0)); }
void con_rcon_auth(const CONSOLE_RESULT *result, void *user) { client_rcon_auth(console_arg_str(result, 0)); }

void con_play(const CONSOLE_RESULT *result, void *user) {
    if (client_play_demo(console_arg_str(result, 0)) != 0)
        client_game.refused();
}
void con_record(const CONSOLE_RESULT *result, void *user) { client_record(console_arg_str(result, 0)); }
void con_stoprecord(const CONSOLE_RESULT *result, void *user) { demorec_record_stop(); }

void con_server_only(const CONSOLE_RESULT *result, void *user) {
    sys_log("client", "this command is not available on the client");
}

struct COMMAND_DEF {
    const char *name;
    const char *params;
    int flags;
    CONSOLE_CALLBACK callback;
    const char *help;
};

const COMMAND_DEF command_defs[] = {
    {"quit", "", CMD_CLIENT | CMD_NEEDS_FRAME, con_quit, "Quit Pindrel"},
    {"exit", "", CMD_CLIENT | CMD_NEEDS_FRAME, con_quit, "Quit Pindrel"},
    {"connect", "s", CMD_CLIENT, con_connect, "Connect to the specified host/ip"},
    {"disconnect", "", CMD_CLIENT | CMD_NEEDS_FRAME, con_disconnect, "Disconnect from the server"},
    {"ping", "", CMD_CLIENT | CMD_NEEDS_SERVER, con_ping, "Ping the current server"},
    {"screenshot", "", CMD_CLIENT | CMD_NEEDS_FRAME, con_screenshot, "Take a screenshot"},
    {"rcon", "r", CMD_CLIENT | CMD_NEEDS_SERVER, con_rcon, "Send specified command to rcon"},
    {"rcon_auth", "s", CMD_CLIENT | CMD_NEEDS_SERVER, con_rcon_auth, "Authenticate to rcon"},
    {"play", "r", CMD_CLIENT | CMD_NEEDS_FRAME, con_play, "Play the file specified"},
    {"record", "s", CMD_CLIENT | CMD_NEEDS_SERVER, con_record, "Record to the file"},
    {"stoprecord", "", CMD_CLIENT | CMD_NEEDS_FRAME, con_stoprecord, "Stop recording"},
    {"kick", "i", CMD_SERVER, con_server_only, "Kick player with specified id"},
    {"ban", "s?i", CMD_SERVER, con_server_only, "Ban player with ip/id for x minutes"},
    {"unban", "s", CMD_SERVER, con_server_only, "Unban ip"},
    {"bans", "", CMD_SERVER, con_server_only, "Show banlist"},
    {"status", "", CMD_SERVER, con_server_only, "List players"},
    {"shutdown", "", CMD_SERVER, con_server_only, "Shut down"},
};
const int num_commands = sizeof(command_defs) / sizeof(command_defs[0]);
CONSOLE_COMMAND commands[num_commands];

void register_commands() {
    for (int i = 0; i < num_commands; i++) {
        const COMMAND_DEF &def = command_defs[i];
        CONSOLE_COMMAND &cmd = commands[i];
        cmd.name = def.name;
        cmd.params = def.params;
        cmd.flags = def.flags;
        cmd.callback = def.callback;
        cmd.user = (void *)def.name;
        cmd.help = def.help;
        console_add_command(&cmd);
    }
}

// ---- lines that wait ----

int connecting() {
    int state = client_connection_state();
    return loop.connect_requested || state == CLIENT_CONNECTING || state == CLIENT_LOADING;
}

int gate(const CONSOLE_COMMAND *command, const char *segment, void *user) {
    if (deferred.running)
        return 1;
    int needs_server = (command->flags & CMD_NEEDS_SERVER) != 0;
    if (loop.starting || (needs_server && loop.connect_requested)) {
        if (deferred.count == DEFERRED_MAX) {
            sys_log("client", "%s: too many lines waiting, this one is dropped", command->name);
            return 0;
        }
        sys_str_copy(deferred.lines[deferred.count], segment, sizeof(deferred.lines[0]));
        deferred.needs_server[deferred.count] = needs_server;
        deferred.count++;
        return 0;
    }
    int state = client_connection_state();
    if (needs_server && state != CLIENT_LOADING && state != CLIENT_ONLINE) {
        sys_log("client", "%s: %s", command->name,
                state == CLIENT_CONNECTING ? "not connected yet" : "not connected to a server");
        return 0;
    }
    return 1;
}

// Runs the kept lines in their order, up to the first one that waits for a connection still
// coming. Lines for a server that is not coming are dropped, named by their command only (an
// rcon_auth line holds a password).
void run_deferred() {
    int done = 0, dropped = 0;
    char names[256] = "";
    deferred.running = 1;
    for (; done < deferred.count; done++) {
        int state = client_connection_state();
        if (state == CLIENT_QUITTING) {   // a quit given earlier ends the program; nothing after it runs
            done = deferred.count;
            break;
        }
        const char *line = deferred.lines[done];
        if (deferred.needs_server[done] && state != CLIENT_ONLINE) {
            if (connecting())
                break;
            char name[64];
            sys_str_copy(name, line, sizeof(name));
            name[strcspn(name, " \t")] = 0;
            // Each name once: ", rcon," must not be found in ", rcon_auth,".
            char listed[sizeof(names) + 4], entry[sizeof(name) + 4];
            sys_str_format(listed, sizeof(listed), ", %s,", names);
            sys_str_format(entry, sizeof(entry), ", %s,", name);
            size_t used = strlen(names);
            if (!strstr(listed, entry))
                sys_str_format(names + used, (int)(sizeof(names) - used), "%s%s", used ? ", " : "", name);
            dropped++;
            continue;
        }
        console_run_line(line);
    }
    deferred.running = 0;
    deferred.count -= done;
    memmove(deferred.lines, deferred.lines + done, sizeof(deferred.lines[0]) * (size_t)deferred.count);
    memmove(deferred.needs_server, deferred.needs_server + done, sizeof(int) * (size_t)deferred.count);
    if (dropped)
        sys_log("client", "not connected to a server: %d waiting line%s dropped (%s)", dropped,
                dropped == 1 ? "" : "s", names);
}

// A file given by its path, as a file manager passes it, opens as what it is: a demo plays, a
// map opens in the editor. A path is an argument that names a file, or one that ends in ".demo"
// or ".map" and names a folder or has no space (so is no console line); the file's first bytes
// tell its kind, its name when they tell nothing (the refusal then says why). Returns 1 with
// the console line that opens it, or 0.
int file_argument_line(const char *arg, char *line, int size, int *is_map) {
    SYS_FILE file = sys_file_open(arg, FILE_READ);
    unsigned char head[8] = {};
    int got = 0;
    if (file) {
        got = (int)sys_file_read(file, head, sizeof(head));
        sys_file_close(file);
    }
    const char *dot = strrchr(arg, '.');
    int demo_name = dot && sys_str_comp_nocase(dot, ".demo") == 0;
    int map_name = dot && sys_str_comp_nocase(dot, ".map") == 0;
    int exists = file || sys_dir_exists(arg);
    int path = (demo_name || map_name) && (exists || !strchr(arg, ' '));
    if (!path && !file)
        return 0;
    int demo = got == 8 && memcmp(head, "PDDEMO", 7) == 0;
    int map = got >= 4 && (memcmp(head, "DATA", 4) == 0 || memcmp(head, "ATAD", 4) == 0);
    if (!demo && !map) {
        if (!path)
            return 0;   // a file of another kind named like a console line: it is one
        demo = demo_name;
        map = map_name;
    }
    // editor_load reads a name with a "/" where it is, a plain one in maps/.
    char path_text[STORAGE_MAX_PATH], quoted[STORAGE_MAX_PATH + 8];
    if (sys_str_format(path_text, sizeof(path_text), "%s%s", strchr(arg, '/') ? "" : "./", arg) >=
            (int)sizeof(path_text) - 1 ||
        console_quote(quoted, sizeof(quoted), path_text) < 0)
        return 0;
    sys_str_format(line, size, "%s %s", demo ? "play" : "editor_load", quoted);
    *is_map = !demo;
    return 1;
}

// With debug set, where start-up and shut-down spend their time.
void log_phase(const char *phase) {
    if (config.debug)
        sys_log("client", "%s after %.1f ms", phase,
                (double)(sys_time_get() - loop.launch_time) * 1000.0 / (double)sys_time_freq());
}

// ---- frame pieces ----

void handle_focus() {
    if (!gfx_window_active()) {
        if (loop.window_must_refocus == 0)
            inp_mouse_mode_absolute();
        loop.window_must_refocus = 1;
    } else if (client_config.dbg_focus && inp_key_pressed(KEY_ESCAPE)) {
        inp_mouse_mode_absolute();
        loop.window_must_refocus = 1;
    }

    if (loop.window_must_refocus && gfx_window_active()) {
        // Assert the free cursor for a few frames: the window system may still hold the grab.
        if (loop.window_must_refocus < 3) {
            inp_mouse_mode_absolute();
            loop.window_must_refocus++;
        }
        // A click shorter than a frame shows only as press events, never as a held button.
        if (inp_key_pressed(KEY_MOUSE_1) || inp_key_presses(KEY_MOUSE_1)) {
            inp_mouse_mode_relative();
            loop.window_must_refocus = 0;
        }
    }
}

// Returns 1 when Ctrl+Shift+Q asks to leave at once.
int handle_hot_keys() {
    if (!inp_key_pressed(KEY_LCTRL) || !inp_key_pressed(KEY_LSHIFT))
        return 0;
    if (inp_key_pressed('q'))
        return 1;
    if (inp_key_down('d'))
        config.debug ^= 1;
    if (inp_key_down('g'))
        client_config.dbg_graphs ^= 1;
    if (inp_key_down('e')) {
        client_config.cl_editor ^= 1;
        sys_log("client", "editor %s", client_config.cl_editor ? "on" : "off");
        inp_mouse_mode_relative();
    }
    return 0;
}

int clamp_int(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

int real_wait(int64_t until, int wake_on_event) {
    int64_t left = until - sys_time_get();
    if (left <= 0)
        return 0;
    // Rounded up, so the wait never ends before `until` and nothing has to spin for the rest.
    int64_t freq = sys_time_freq();
    int ms = (int)((left * 1000 + freq - 1) / freq);
    if (wake_on_event)
        return inp_wait_event(ms);
    sys_sleep(ms);
    return 0;
}

int menus_idle(int64_t now) {
    if (client_connection_state() != CLIENT_OFFLINE || client_config.cl_editor)
        return 0;
    int64_t last = inp_last_activity() > loop.idle_since ? inp_last_activity() : loop.idle_since;
    return now - last >= IDLE_AFTER_MS * sys_time_freq() / 1000 && !srvbrowse_busy() &&
           client_game.screen_still();
}

// Frames per second the loop holds itself to now; 0 when the swap already holds frames back.
// `wake_on_event`: the wait ends early on an event, which is then drawn at once (the first input
// of idle menus, a hidden window shown again).
int frame_rate_cap(int64_t now, int *wake_on_event) {
    *wake_on_event = 0;
    int inactive = clamp_int(client_config.cl_refresh_rate_inactive, 1, 1000);
    if (gfx_window_minimised()) {
        *wake_on_event = 1;
        return inactive;
    }
    if (!gfx_window_active())
        return inactive;
    if (menus_idle(now)) {
        *wake_on_event = 1;
        return inactive;
    }
    int display = client_display_rate(gfx_display_refresh_rate());
    int rate = clamp_int(client_config.cl_refresh_rate, 0, 1000);
    if (rate == 0)
        rate = display;
    // A swap that blocked for half a refresh is vsync at work: sleeping as well would only
    // make frames miss their refresh.
    int vsync_holds =
        client_config.gfx_vsync && gfx_vsync_enabled() && loop.swap_time * 2 * display >= sys_time_freq();
    return vsync_holds && rate >= display ? 0 : rate;
}

// Sleeps out the rest of the frame. While connected the network is serviced and input sent at
// the game's pace, however few frames are drawn.
void pace_frame() {
    int64_t freq = sys_time_freq();
    int64_t now = sys_time_get();
    int wake_on_event;
    int rate = frame_rate_cap(now, &wake_on_event);
    // Without a window nothing is drawn that needs pacing, unless a test drives the wait.
    if (gfx_null_mode() && loop.wait == real_wait)
        rate = 0;
    if (rate <= 0) {
        loop.next_frame = now;
        return;
    }
    int64_t period = freq / rate;
    // A fixed schedule keeps the average rate exact; a slow frame or a change of rate starts it anew
    // rather than catching up in a burst.
    loop.next_frame += period;
    if (loop.next_frame < now - period)
        loop.next_frame = now;
    else if (loop.next_frame > now + period)
        loop.next_frame = now + period;

    int state = client_connection_state();
    int connected = state == CLIENT_CONNECTING || state == CLIENT_LOADING || state == CLIENT_ONLINE;
    int serviced = 0;   // the network was serviced since the last wait
    while (loop.next_frame > now) {
        int64_t input_due = connected ? client_next_input_time(now) : loop.next_frame;
        // Overdue again right after being serviced can only be a clock in trouble: wait a little.
        if (serviced && input_due <= now)
            input_due = now + freq / 1000;
        int64_t until = input_due < loop.next_frame ? input_due : loop.next_frame;
        if (until > now) {
            int64_t before = now;
            if (loop.wait(until, wake_on_event)) {
                loop.next_frame = sys_time_get();   // an event: draw it at once
                return;
            }
            now = sys_time_get();
            if (now == before)   // a clock that stands still (a test's) must not hold the loop
                return;
            serviced = 0;
        }
        if (connected && now >= input_due) {
            client_update();
            serviced = 1;
            state = client_connection_state();
            connected = state == CLIENT_CONNECTING || state == CLIENT_LOADING || state == CLIENT_ONLINE;
            now = sys_time_get();
        }
    }
}

// A hidden or minimised window is not drawn, but the game and the editor still run their frames
// (the listener follows the camera, effects age), so the first frame shown is current.
int window_unseen() { return gfx_window_minimised() && !gfx_screenshot_pending(); }

void sleeps() {
    if (config.dbg_stress)
        sys_sleep(5);
    else if (client_config.cl_cpu_throttle)
        sys_sleep(1);
    pace_frame();

    if (config.dbg_hitch != 0) {
        if (config.dbg_hitch > 0)
            sys_sleep(config.dbg_hitch < HITCH_MAX_MS ? config.dbg_hitch : HITCH_MAX_MS);
        config.dbg_hitch = 0;
    }
}

// Nothing of the window can be used any more; what the player set must not be lost with it.
void on_window_system_lost(const char *reason) {
    sys_log("client", "quitting: %s", reason);
    client_save_settings();
}

void debug_text(float x, float y, const char *text) { gfx_quads_text(x, y, 16, 1, 1, 1, 1, text); }

}   // namespace

// ---- graphs ----

void graph_init(GRAPH *graph, float min, float max) {
    graph->min = min;
    graph->max = max;
    graph->index = 0;
}

void graph_add(GRAPH *graph, float value, float r, float g, float b) {
    graph->index = (graph->index + 1) % GRAPH_SIZE;
    graph->values[graph->index] = value;
    graph->colors[graph->index][0] = r;
    graph->colors[graph->index][1] = g;
    graph->colors[graph->index][2] = b;
}

void graph_scale_max(GRAPH *graph) {
    graph->max = 0;
    for (float value : graph->values)
        if (value > graph->max)
            graph->max = value;
}

void graph_scale_min(GRAPH *graph) {
    graph->min = graph->max;
    for (float value : graph->values)
        if (value < graph->min)
            graph->min = value;
}

static float graph_level(const GRAPH *graph, int k) {
    float range = graph->max - graph->min;
    if (!(range > 0))
        return 0;
    float v = (graph->values[(graph->index + k) % GRAPH_SIZE] - graph->min) / range;
    if (!(v >= 0))   // also NaN
        return 0;
    return v > 1 ? 1 : v;
}

void graph_render(const GRAPH *graph, float x, float y, float w, float h, const char *description) {
    gfx_texture_set(-1);
    gfx_quads_begin();
    gfx_quads_setcolor(0, 0, 0, 0.75f);
    gfx_quads_draw_topleft(x, y, w, h);
    gfx_quads_end();

    gfx_lines_begin();
    gfx_quads_setcolor(0.95f, 0.95f, 0.95f, 1.0f);
    gfx_lines_draw(x, y + h / 2, x + w, y + h / 2);
    gfx_quads_setcolor(0.5f, 0.5f, 0.5f, 0.75f);
    gfx_lines_draw(x, y + h * 3 / 4, x + w, y + h * 3 / 4);
    gfx_lines_draw(x, y + h / 4, x + w, y + h / 4);
    for (int i = 1; i < GRAPH_SIZE; i++) {
        int a = (graph->index + i - 1) % GRAPH_SIZE;
        int b = (graph->index + i) % GRAPH_SIZE;
        gfx_quads_setcolorvertex(0, graph->colors[a][0], graph->colors[a][1], graph->colors[a][2], 0.75f);
        gfx_quads_setcolorvertex(1, graph->colors[b][0], graph->colors[b][1], graph->colors[b][2], 0.75f);
        gfx_lines_draw(x + w * (i - 1) / GRAPH_SIZE, y + h - h * graph_level(graph, i - 1),
                       x + w * i / GRAPH_SIZE, y + h - h * graph_level(graph, i));
    }
    gfx_lines_end();

    gfx_texture_set(loop.debug_font);
    gfx_quads_text(x + 2, y + h - 16, 16, 1, 1, 1, 1, description);
    char text[32];
    sys_str_format(text, sizeof(text), "%.2f", graph->max);
    gfx_quads_text(x + w - 8 * (float)strlen(text) - 8, y + 2, 16, 1, 1, 1, 1, text);
    sys_str_format(text, sizeof(text), "%.2f", graph->min);
    gfx_quads_text(x + w - 8 * (float)strlen(text) - 8, y + h - 16, 16, 1, 1, 1, 1, text);
}

// ---- clock ----

void client_format_traffic(char *out, int size, const char *label, unsigned packets, unsigned bytes) {
    int shown = packets ? (int)packets : 1;
    int total = (int)packets * 42 + (int)bytes;
    sys_str_format(out, size, "%s: %3d %5d+%4d=%5d (%3d kbps) avg: %5d", label, shown, (int)bytes, 42 * shown,
                   total, total * 8 / 1024, (int)bytes / shown);
}

float client_frame_time() { return loop.frame_time; }

float client_local_time() {
    return (float)((double)(sys_time_get() - loop.local_start_time) / (double)sys_time_freq());
}

void client_set_local_start_time(int64_t now) { loop.local_start_time = now; }

int client_display_rate(int reported) {
    if (reported < DISPLAY_RATE_MIN || reported > DISPLAY_RATE_MAX)
        return DISPLAY_RATE_DEFAULT;
    return reported;
}

void client_set_wait(CLIENT_WAIT wait) { loop.wait = wait ? wait : real_wait; }

// ---- drawing ----

void client_debug_render() {
    if (!config.debug)
        return;

    int64_t pred_margin = client_predicted_time() - client_game_time();
    float width = (float)gfx_screen_width();
    float height = (float)gfx_screen_height();
    gfx_texture_set(loop.debug_font);
    gfx_map_screen(0, 0, width, height);

    int64_t now = sys_time_get();
    if (now - loop.net_take_time > sys_time_freq()) {
        loop.net_take_time = now;
        loop.net_prev = loop.net_cur;
        loop.net_cur = *sys_net_stats();
    }
    loop.average_frame_time = loop.average_frame_time * 0.9f + loop.frame_time * 0.1f;
    int fps = loop.average_frame_time > 0 ? (int)(1.0f / loop.average_frame_time) : 0;

    char text[512];
    const MEMORY_STATS *mem = sys_memory_stats();
    sys_str_format(text, sizeof(text), "ticks: %8d %8d mem %dk %d  gfxmem: %dk  fps: %3d",
                   client_current_tick(), client_predicted_tick(), mem->allocated / 1024,
                   mem->total_allocations, gfx_memory_usage() / 1024, fps);
    debug_text(2, 2, text);

    char send[160], recv[160];
    client_format_traffic(send, sizeof(send), "send", loop.net_cur.sent_packets - loop.net_prev.sent_packets,
                          loop.net_cur.sent_bytes - loop.net_prev.sent_bytes);
    client_format_traffic(recv, sizeof(recv), "recv", loop.net_cur.recv_packets - loop.net_prev.recv_packets,
                          loop.net_cur.recv_bytes - loop.net_prev.recv_bytes);
    sys_str_format(text, sizeof(text), "%s\n%s", send, recv);
    debug_text(2, 14, text);

    int row = 0;
    for (int type = 0; type < 256; type++) {
        int bits = snapshot_stats_bits(type);
        int count = snapshot_stats_records(type);
        if (bits == 0 || count == 0)
            continue;
        sys_str_format(text, sizeof(text), "%4d %20s: %8d %8d %8d", type, client_game.item_name(type),
                       bits / 8, count, bits / count / 8);
        debug_text(2, (float)(100 + 12 * row), text);
        row++;
    }

    sys_str_format(text, sizeof(text), "pred: %d ms  %3.2f",
                   (int)((double)pred_margin * 1000.0 / (double)sys_time_freq()),
                   client_prediction_adjust_speed());
    debug_text(2, 70, text);

    if (client_config.dbg_graphs) {
        float w = width / 4, h = height / 6, spacing = width / 100;
        float x = width - w - spacing;
        graph_scale_max(&loop.fps_graph);
        graph_scale_min(&loop.fps_graph);
        graph_render(&loop.fps_graph, x, 5 * spacing, w, h, "FPS");
        graph_render(&client_graph_prediction, x, 5 * spacing + h + spacing, w, h, "Prediction Margin");
        graph_render(&client_graph_gametime, x, 5 * spacing + 2 * (h + spacing), w, h, "Gametime Margin");
    }
}

void client_render() {
    if (client_config.gfx_clear)
        gfx_clear(1, 1, 0);
    client_game.render();
    client_debug_render();
}

// ---- loop ----

int client_loop_start() {
    if (!game_registered || !editor_registered) {
        sys_log("client", "the loop cannot start: no %s registered", game_registered ? "editor" : "game");
        return -1;
    }
    int64_t now = sys_time_get();
    loop.report_time = now;
    loop.report_interval = sys_time_freq();
    loop.local_start_time = now;
    loop.next_frame = now;
    loop.idle_since = now;
    if (!loop.wait)
        loop.wait = real_wait;
    client_snapshots_clear_parts();

    // What start-up loads is decoded on workers while the window opens (gfx_init starts them);
    // they are joined before the first frame, whichever way start-up ends.
    gfx_prefetch_png(DEBUG_FONT);
    client_editor.prefetch();
    client_game.prefetch();

    gfx_on_window_system_lost(on_window_system_lost);
    log_phase("settings read, the window opens");
    if (gfx_init() != 0) {
        prefetch_stop();
        sys_log("client",
                "graphics could not start, so there is nothing to show; the settings are still saved");
        return -1;
    }
    log_phase("window open");

    masters_refresh();
    client_editor.init();
    snd_init();
    loop.debug_font = gfx_load_texture(DEBUG_FONT, IMG_AUTO, 1);
    log_phase("editor and sound ready");
    client_game.init();
    prefetch_stop();
    log_phase("content loaded");
    sys_log("client", "version %s, network version %s", CLIENT_VERSION, CLIENT_NET_VERSION);
    if (client_network_open() != 0)
        sys_log("client", "could not open the network socket");
    graph_init(&loop.fps_graph, 0, 200);
    client_config.cl_editor = loop.start_editor;
    inp_mouse_mode_relative();
    loop.running = 1;
    return 0;
}

int client_frame() {
    if (!loop.running)   // never started (or stopped): nothing to run, the caller should end
        return 1;
    int64_t frame_start = sys_time_get();
    loop.frames++;
    perf_begin(&scope_root);

    client_version_check_step();
    if (loop.connect_requested) {
        char address[256];
        sys_str_copy(address, loop.connect_request, sizeof(address));
        loop.connect_request[0] = 0;
        loop.connect_requested = 0;
        // A quit given before this frame wins: connecting would replace the quitting state.
        if (client_connection_state() != CLIENT_QUITTING)
            client_connect(address);
    }
    if (deferred.count)
        run_deferred();

    perf_begin(&scope_inp_update);
    inp_update();
    perf_end();
    if (inp_quit_requested()) {   // the window was closed: quit the normal way, settings saved
        inp_clear_quit_request();
        if (client_editor.allow_quit())
            client_set_state(CLIENT_QUITTING);
    }
    perf_begin(&scope_snd_update);
    snd_update();
    perf_end();

    handle_focus();
    if (handle_hot_keys() && client_editor.allow_quit()) {
        perf_end();
        return 1;
    }

    if (client_config.cl_editor) {
        // The editor takes the frame; the connection keeps being serviced.
        client_update();
        int unseen = window_unseen();
        gfx_skip_drawing(unseen);
        client_editor.update();
        gfx_skip_drawing(0);
        if (!unseen)
            gfx_swap();
    } else {
        client_game.input();
        perf_begin(&scope_client_update);
        client_update();
        perf_end();
        if (config.dbg_stress) {
            if (loop.frames % 10 == 0) {
                client_render();
                gfx_swap();
            }
        } else {
            int unseen = window_unseen();
            perf_begin(&scope_client_render);
            gfx_skip_drawing(unseen);
            client_render();
            gfx_skip_drawing(0);
            perf_end();
            if (!unseen) {
                perf_begin(&scope_gfx_swap);
                int64_t swap_start = sys_time_get();
                gfx_swap();
                loop.swap_time = sys_time_get() - swap_start;
                perf_end();
                if (!loop.first_frame_shown) {
                    loop.first_frame_shown = 1;
                    log_phase("first frame shown");
                }
            }
        }
    }
    perf_end();

    if (client_connection_state() == CLIENT_QUITTING)
        return 1;

    sleeps();

    if (loop.report_time < sys_time_get()) {
        if (client_config.dbg_fps_log)
            sys_log("client", "%d frames in the last second", loop.frames);
        loop.frame_time_low = 1.0f;
        loop.frame_time_high = 0.0f;
        loop.frames = 0;
        loop.report_time += loop.report_interval;   // a fixed schedule, not now + one second
        perf_next_frame();
        if (config.dbg_pref)
            perf_dump(&scope_root);
    }

    loop.frame_time = (float)((double)(sys_time_get() - frame_start) / (double)sys_time_freq());
    if (loop.frame_time < 0.000001f)   // a frame inside one counter tick must not graph as 1/0
        loop.frame_time = 0.000001f;
    if (loop.frame_time < loop.frame_time_low)
        loop.frame_time_low = loop.frame_time;
    if (loop.frame_time > loop.frame_time_high)
        loop.frame_time_high = loop.frame_time;
    graph_add(&loop.fps_graph, 1.0f / loop.frame_time, 1, 1, 1);
    return 0;
}

void client_loop_stop() {
    if (!loop.running)
        return;
    log_phase("shutting down");
    snd_shutdown_begin();
    client_game.shutdown();
    client_disconnect();
    gfx_shutdown();
    log_phase("graphics shut down");
    snd_shutdown();
    log_phase("sound shut down");
    loop.running = 0;
}

void client_run() {
    if (client_loop_start() != 0)
        return;
    while (!client_frame()) {
    }
    client_loop_stop();
}

// ---- the tables of the layers above ----

GAME_EXPORT client_game;
EDITOR_EXPORT client_editor;

namespace {

struct ENTRY {
    const char *name;
    bool set;
};

// 0 when every entry is set; otherwise -1 and a log line naming the first empty one.
int check_entries(const char *table, const ENTRY *entries, int count) {
    for (int i = 0; i < count; i++) {
        if (!entries[i].set) {
            sys_log("client", "%s: the entry '%s' is empty", table, entries[i].name);
            return -1;
        }
    }
    return 0;
}

}   // namespace

int client_register_game(const GAME_EXPORT *e) {
    const ENTRY entries[] = {
        {"register_commands", e->register_commands != nullptr},
        {"prefetch", e->prefetch != nullptr},
        {"init", e->init != nullptr},
        {"input", e->input != nullptr},
        {"render", e->render != nullptr},
        {"save_config", e->save_config != nullptr},
        {"shutdown", e->shutdown != nullptr},
        {"state_change", e->state_change != nullptr},
        {"connected", e->connected != nullptr},
        {"message", e->message != nullptr},
        {"rcon_line", e->rcon_line != nullptr},
        {"refused", e->refused != nullptr},
        {"new_snapshot", e->new_snapshot != nullptr},
        {"predict", e->predict != nullptr},
        {"snap_input", e->snap_input != nullptr},
        {"item_name", e->item_name != nullptr},
        {"screen_still", e->screen_still != nullptr},
    };
    if (check_entries("GAME_EXPORT", entries, (int)(sizeof(entries) / sizeof(entries[0]))) != 0)
        return -1;
    client_game = *e;
    game_registered = 1;
    return 0;
}

int client_register_editor(const EDITOR_EXPORT *e) {
    const ENTRY entries[] = {
        {"register_commands", e->register_commands != nullptr},
        {"prefetch", e->prefetch != nullptr},
        {"init", e->init != nullptr},
        {"update", e->update != nullptr},
        {"allow_quit", e->allow_quit != nullptr},
    };
    if (check_entries("EDITOR_EXPORT", entries, (int)(sizeof(entries) / sizeof(entries[0]))) != 0)
        return -1;
    client_editor = *e;
    editor_registered = 1;
    return 0;
}

// ---- entry ----

int client_start(int argc, char **argv) {
    if (!game_registered || !editor_registered) {
        sys_log("client", "no %s registered: the program must hand its tables over before starting",
                game_registered ? "editor" : "game");
        return -1;
    }
    loop.launch_time = sys_time_get();
    loop.first_frame_shown = 0;
    sys_log("client", "starting...");
    loop.start_editor = cmdline_has(argc, (const char *const *)argv, "--editor");
    loop.starting = 1;
    deferred.count = 0;
    engine_start("Pindrel");
    register_commands();
    srvbrowse_register_commands();
    client_game.register_commands();
    client_editor.register_commands();
    console_set_gate(gate, nullptr);

    // Files given by path become the console lines that open them, in their place.
    std::vector<std::string> lines(argv, argv + argc);
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-d") == 0 || strcmp(argv[i], "-f") == 0) {
            i++;
            continue;
        }
        char line[STORAGE_MAX_PATH + 32];
        int is_map = 0;
        if (file_argument_line(argv[i], line, sizeof(line), &is_map)) {
            lines[(size_t)i] = line;
            loop.start_editor |= is_map;
        }
    }
    std::vector<const char *> args;
    for (const std::string &line : lines)
        args.push_back(line.c_str());
    engine_parse_arguments(argc, args.data());
    masters_init_defaults();
    masters_load();
    console_run_file("settings.cfg");
    loop.starting = 0;
    return 0;
}

void client_save_settings() {
    if (config_open_for_save() != 0)
        return;
    config_save();
    srvbrowse_save_favorites();
    client_game.save_config();
    config_close_save();
}

int client_main(int argc, char **argv) {
    if (client_start(argc, argv) != 0)
        return 1;
    client_run();
    client_save_settings();
    log_phase("settings saved");
    return 0;
}
