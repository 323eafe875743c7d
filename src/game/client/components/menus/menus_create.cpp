// The "Create" page and the server it hosts. The page's choices but the password are saved with
// the client's settings; the server's output is read every frame, so its log never fills the pipe
// and stalls it.
#include "game/client/components/menus/menus_create.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/serverbrowser.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/storage.h"
#include "game/client/components/menus/menus.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"
#include "engine/client/client_config.h"
#include "game/client/game_config.h"

namespace {

// Turns the choices of the Create page into a child server process and joins the client to it.
// host_start checks the settings, builds the command line and spawns the process; host_update,
// called each frame, reads its output until take_line finds the port and connects. The shared
// `host` record goes from HOST_IDLE to HOST_STARTING to HOST_JOINED, or to HOST_FAILED with a
// message for the popup, and host_stop brings it back to idle. menus_render_create edits the
// single settings record in place and copies it to the saved settings at the end of each frame.
const char *const gametype_names[HOST_NUM_GAMETYPES] = {"dm", "tdm", "ctf"};
const char *const gametype_labels[HOST_NUM_GAMETYPES] = {"DM", "TDM", "CTF"};
const char *const skill_labels[3] = {"Easy", "Normal", "Hard"};
const char server_name[] = "pindrel-server";

HOST_SETTINGS settings;
bool settings_ready = false;   // read from the settings once a run
bool maps_listed = false;

// The state of the one hosted server. `address` and `port` are filled when the server reports that
// it listens; `password` is kept from the start, because joining happens frames later. `partial`
// carries an unfinished line from one read to the next.
struct HOST {
    int state = HOST_IDLE;
    SYS_PROCESS process = {-1, -1, 0, 0};
    int port = 0;
    int64_t started = 0;
    char address[64] = "";
    char password[64] = "";
    char partial[512] = "";   // the line being read
    int partial_length = 0;
    char last_line[256] = "";   // the newest complete line, without the log prefix
    char message[320] = "";
} host;

// The cached result of the search for the server program. A `program_checked` of 0 means that the
// next call has to search again.
char program[1024];
bool program_found = false;
int64_t program_checked = 0;

struct MAP_NAME {
    char name[32];
};
MAP_NAME maps[HOST_MAX_MAPS];
int num_maps = 0;

// The server's own rule for a map name: a plain file name, no spaces, shorter than 32.
bool map_name_ok(const char *name) {
    // The length limit is the size of settings.map, which leaves room for the terminator. Names
    // that pass here also fit MAP_NAME, so copying them does not cut them.
    return storage_is_safe_name(name) && strlen(name) < sizeof(settings.map) && !strchr(name, ' ');
}

// Bytes below 32 and 127: the server would show or compare them as something else.
const char *control_in(const char *text) {
    // The cast matters where char is signed: bytes from 128 up, as in UTF-8 letters, would be
    // negative there and count as control characters.
    for (const char *p = text; *p; p++)
        if ((unsigned char)*p < 32 || *p == 127)
            return p;
    return nullptr;
}

// The log line's message: what follows "[time][system]: ".
const char *log_message(const char *line) {
    // "[time][server]: listening on port 8303" gives "listening on port 8303". The first "]: " is
    // the one that counts, so a later one inside the message does not shorten it. A line without
    // the prefix is returned whole.
    const char *end = line[0] == '[' ? strstr(line, "]: ") : nullptr;
    return end ? end + 3 : line;
}

// Ends the process before the state changes. From then on host_update does nothing, and the
// message stays for the popup until host_stop clears it.
void fail(const char *text) {
    sys_process_end(&host.process);
    host.state = HOST_FAILED;
    sys_str_copy(host.message, text, sizeof(host.message));
    game_client.menus->popup = POPUP_HOST_FAILED;
}

void take_line(const char *line) {
    const char *text = log_message(line);
    if (!text[0])
        return;
    // Kept for each non-empty line, whatever the state, because host_update shows the newest one
    // when the server ends or takes too long to start.
    sys_str_copy(host.last_line, text, sizeof(host.last_line));
    // Only the server's own line counts, matched from its start: a name is never a port.
    static const char listening[] = "listening on port ";
    // Three conditions together make a line count: it opens with a bracket, it has the server's
    // tag, and its message starts with the phrase. They are tested only while starting, so a later
    // line of this kind does not connect again.
    if (host.state == HOST_STARTING && strncmp(line, "[", 1) == 0 && strstr(line, "][server]: ") &&
        strncmp(text, listening, sizeof(listening) - 1) == 0) {
        int port = menus_parse_decimal(text + sizeof(listening) - 1);
        // A port outside 1 to 65535 leaves the state at starting, so a later line can still
        // succeed or the time limit applies.
        if (port <= 0 || port > 65535)
            return;
        host.port = port;
        host.state = HOST_JOINED;
        sys_str_format(host.address, sizeof(host.address), "127.0.0.1:%d", port);
        // The address also goes into the browser's connect box, so the box and the list's
        // selection show the game being joined.
        sys_str_copy(game_config.ui_server_address, host.address, sizeof(game_config.ui_server_address));
        menus_connect_with_password(host.address, host.password);
    }
}

void read_output() {
    char buffer[1024];
    int got;
    // Reads until nothing more is waiting, so one call empties what the server has written so far.
    while ((got = sys_process_read(&host.process, buffer, sizeof(buffer))) > 0) {
        for (int i = 0; i < got; i++) {
            char c = buffer[i];
            // Either character ends a line. "\r\n" therefore gives a second, empty line, which
            // take_line ignores.
            if (c == '\n' || c == '\r') {
                host.partial[host.partial_length] = 0;
                take_line(host.partial);
                // The reset stands here, not in take_line, so the next character begins a new line
                // even when the finished one was ignored.
                host.partial_length = 0;
            } else if (host.partial_length < (int)sizeof(host.partial) - 1) {
                host.partial[host.partial_length++] = c;   // the rest of a long line is cut
            }
        }
    }
}

// The first of the LAN search's ports that is free on every interface now; -1 when none is.
int free_lan_port() {
    for (int i = 0; i < SRVBROWSE_LAN_PORTS; i++) {
        NET_ADDRESS any = {};
        any.type = NET_ADDR_IPV4;
        any.port = (unsigned short)(client_config.b_lan_port + i);
        // Opening a socket on the port is the test; it is closed at once so that the server can
        // bind the port itself.
        NET_SOCKET probe = sys_udp_open(any);
        if (probe >= 0) {
            sys_udp_close(probe);
            return client_config.b_lan_port + i;
        }
    }
    return -1;
}

void add_map(const char *name, int is_dir, void *user) {
    (void)user;
    size_t length = strlen(name);
    // "dm1.map" is 7 characters long and gives "dm1". A length of 4 or less has no room for a name
    // before the ending, and the test comes first so that name + length - 4 never points before
    // the string.
    if (is_dir || length <= 4 || strcmp(name + length - 4, ".map") != 0 || num_maps >= HOST_MAX_MAPS)
        return;
    char base[64];
    if (length - 4 >= sizeof(base))
        return;
    memcpy(base, name, length - 4);
    base[length - 4] = 0;
    if (!map_name_ok(base))
        return;
    // The listing covers the user's and the data directory, and a map present in both should
    // appear once.
    for (int i = 0; i < num_maps; i++)
        if (strcmp(maps[i].name, base) == 0)
            return;
    sys_str_copy(maps[num_maps++].name, base, sizeof(maps[0].name));
}

int add_line(HOST_COMMAND *command, int *count, const char *format, const char *value) {
    if (*count >= HOST_MAX_ARGS)
        return -1;
    // argv points into the command's own storage, so the record must stay in place until the
    // process is spawned; a copy of it would still point to the first one.
    char *out = command->storage[*count];
    int size = (int)sizeof(command->storage[0]);
    // A text that exactly fills the buffer is refused along with longer ones, because at that
    // length a whole text cannot be told from a cut one. The count stays as it was, so argv has no
    // gaps.
    if (sys_str_format(out, size, format, value) >= size - 1)
        return -1;
    command->argv[*count] = out;
    (*count)++;
    return 0;
}

// "name value" with the value as one quoted console argument.
int add_setting(HOST_COMMAND *command, int *count, const char *name, const char *value) {
    char quoted[CONSOLE_MAX_LINE];
    // Quoting is what lets a name with spaces or quotes arrive as one value and not as further
    // console input.
    if (console_quote(quoted, sizeof(quoted), value) < 0)
        return -1;
    char line[CONSOLE_MAX_LINE];
    sys_str_format(line, sizeof(line), "%s %s", name, quoted);
    return add_line(command, count, "%s", line);
}

int add_number(HOST_COMMAND *command, int *count, const char *name, int value) {
    char text[16];
    sys_str_format(text, sizeof(text), "%d", value);
    return add_setting(command, count, name, text);
}

// Until the player names the server, it is named after the player (and follows a new name).
void default_name(char *out, int size) { sys_str_format(out, size, "%s's game", client_config.player_name); }

}   // namespace

// ---- settings and checks ----

HOST_SETTINGS *host_settings() {
    // The flag makes this a read once a run: later calls return the record as the page has edited
    // it. host_shutdown clears the flag, and the next call then reads the saved settings again.
    if (!settings_ready) {
        settings_ready = true;
        memset(&settings, 0, sizeof(settings));
        // The last run's choices. The console clamped the numbers as settings.cfg set them; the
        // record may also have been written directly, so they are clamped again here.
        const GAME_CONFIG &c = game_config;
        if (control_in(c.ui_host_name))
            sys_log("client", "ui_host_name holds a control character; the server is named after the player");
        // A name that is empty or holds a control character is replaced by the default; the log
        // line above is for the second case only.
        if (c.ui_host_name[0] && !control_in(c.ui_host_name))
            sys_str_copy(settings.name, c.ui_host_name, sizeof(settings.name));
        else
            default_name(settings.name, sizeof(settings.name));
        if (map_name_ok(c.ui_host_map)) {
            sys_str_copy(settings.map, c.ui_host_map, sizeof(settings.map));
        } else {
            sys_log("client", "ui_host_map '%s' is no map name, the Create page starts with dm1",
                    c.ui_host_map);
            sys_str_copy(settings.map, "dm1", sizeof(settings.map));
        }
        settings.gametype = clamp(c.ui_host_gametype, 0, HOST_NUM_GAMETYPES - 1);
        settings.score_limit = clamp(c.ui_host_score_limit, 0, 1000);
        settings.time_limit = clamp(c.ui_host_time_limit, 0, 1000);
        settings.bots = clamp(c.ui_host_bots, 0, 15);
        settings.bot_skill = clamp(c.ui_host_bot_skill, 0, 2);
        settings.lan = c.ui_host_lan != 0;
    }
    return &settings;
}

// The page's choices into the settings saved with the others; the password stays with the run,
// as the client's own server password does.
void host_keep_settings(const HOST_SETTINGS *s) {
    GAME_CONFIG &c = game_config;
    char name[sizeof(settings.name)];
    default_name(name, sizeof(name));
    // A name equal to the default is saved as empty. "abc's game" for the player abc is thus not
    // fixed, and after a change of the player's name the next run starts with the new one.
    sys_str_copy(c.ui_host_name, strcmp(s->name, name) == 0 ? "" : s->name, sizeof(c.ui_host_name));
    sys_str_copy(c.ui_host_map, s->map, sizeof(c.ui_host_map));
    c.ui_host_gametype = s->gametype;
    c.ui_host_score_limit = s->score_limit;
    c.ui_host_time_limit = s->time_limit;
    c.ui_host_bots = s->bots;
    c.ui_host_bot_skill = s->bot_skill;
    c.ui_host_lan = s->lan;
}

const char *host_gametype_name(int gametype) {
    // An index outside the table gives "dm", so the result can go into the command line without a
    // check for null.
    return gametype >= 0 && gametype < HOST_NUM_GAMETYPES ? gametype_names[gametype] : "dm";
}

// Returns 0 and empties `error`, or returns -1 with the first problem found. The page calls it
// each frame for its notice, and host_start calls it again before it starts anything.
int host_check(const HOST_SETTINGS *s, char *error, int size) {
    const char *p = s->name;
    // Spaces alone do not make a name; the loop is only for this test, and the name keeps its
    // leading spaces.
    while (*p == ' ')
        p++;
    if (!*p) {
        sys_str_copy(error, "The server needs a name.", size);
        return -1;
    }
    if (strlen(s->name) > HOST_MAX_NAME) {
        sys_str_format(error, size, "The name is %d characters long; the server takes at most %d.",
                       (int)strlen(s->name), HOST_MAX_NAME);
        return -1;
    }
    if (control_in(s->name)) {
        sys_str_copy(error, "The name holds a control character.", size);
        return -1;
    }
    if (strlen(s->password) > HOST_MAX_PASSWORD) {
        sys_str_format(error, size, "The password is %d characters long; the server takes at most %d.",
                       (int)strlen(s->password), HOST_MAX_PASSWORD);
        return -1;
    }
    if (control_in(s->password)) {
        sys_str_copy(error, "The password holds a control character.", size);
        return -1;
    }
    if (!map_name_ok(s->map)) {
        sys_str_copy(error, "Choose a map.", size);
        return -1;
    }
    if (s->gametype < 0 || s->gametype >= HOST_NUM_GAMETYPES || s->score_limit < 0 || s->score_limit > 1000 ||
        s->time_limit < 0 || s->time_limit > 1000 || s->bots < 0 || s->bots > 15 || s->bot_skill < 0 ||
        s->bot_skill > 2) {
        sys_str_copy(error, "A setting is out of its range.", size);
        return -1;
    }
    if (size > 0)
        error[0] = 0;
    return 0;
}

int host_build_command(const HOST_SETTINGS *s, const char *server, int port, HOST_COMMAND *command) {
    int n = 0;
    // The failures are collected with |= and looked at once at the end. A line that did not fit is
    // left out of argv, so the list is still well formed, but the -1 tells the caller not to use
    // it.
    int bad = add_line(command, &n, "%s", server);
    // "-d" and the directory are two arguments, so that the server reads the same data directory
    // as the client. An empty directory leaves both out.
    if (storage_data_dir()[0]) {
        bad |= add_line(command, &n, "%s", "-d");
        bad |= add_line(command, &n, "%s", storage_data_dir());
    }
    bad |= add_setting(command, &n, "sv_name", s->name);
    bad |= add_setting(command, &n, "sv_map", s->map);
    bad |= add_setting(command, &n, "sv_gametype", host_gametype_name(s->gametype));
    bad |= add_number(command, &n, "sv_scorelimit", s->score_limit);
    bad |= add_number(command, &n, "sv_timelimit", s->time_limit);
    bad |= add_number(command, &n, "sv_max_clients", 16);
    bad |= add_number(command, &n, "sv_bots", s->bots);
    bad |= add_number(command, &n, "sv_bot_skill", s->bot_skill);
    bad |= add_setting(command, &n, "sv_password", s->password);
    // Loopback only, unless the LAN is to see it; never listed by the master servers.
    bad |= add_setting(command, &n, "sv_bindaddr", s->lan ? "" : "127.0.0.1");
    bad |= add_number(command, &n, "sv_port", port);
    bad |= add_number(command, &n, "sv_register", 0);
    // The list ends with a null pointer, as spawning a process needs. n can reach HOST_MAX_ARGS,
    // so argv has to have one slot more than that.
    command->argv[n] = nullptr;
    return bad ? -1 : 0;
}

// The page asks in each frame, so the search is repeated at most about once a second, and a
// program installed meanwhile is still noticed. The result points to a shared buffer that the next
// search overwrites.
const char *host_server_program() {
    int64_t now = sys_time_get();
    if (program_checked == 0 || now - program_checked > sys_time_freq()) {
        program_checked = now;
        program_found = sys_process_find(server_name, program, sizeof(program)) == 0;
    }
    return program_found ? program : nullptr;
}

// ---- maps ----

void host_list_maps() {
    // add_map appends to the list, so it has to be empty before the directories are read again.
    num_maps = 0;
    storage_list_dir(STORAGE_USER | STORAGE_DATA, "maps", add_map, nullptr);
    // Byte order, so capital letters come before small ones. The order of the directories does not
    // show in the list.
    std::sort(maps, maps + num_maps,
              [](const MAP_NAME &a, const MAP_NAME &b) { return strcmp(a.name, b.name) < 0; });
    HOST_SETTINGS *s = host_settings();
    bool listed = false;
    for (int i = 0; i < num_maps; i++)
        listed |= strcmp(maps[i].name, s->map) == 0;
    // A saved map that no longer exists gives way to the first one in the list. With no maps at
    // all the name is left as it is.
    if (!listed && num_maps > 0)
        sys_str_copy(s->map, maps[0].name, sizeof(s->map));
}

int host_num_maps() { return num_maps; }
const char *host_map(int index) { return index >= 0 && index < num_maps ? maps[index].name : nullptr; }

// ---- the server ----

int host_start(const HOST_SETTINGS *s) {
    // Comes first: a server that is already running is ended before another starts, and the old
    // message is cleared so that one set below is from this attempt. A refused start therefore
    // also ends the old server.
    host_stop();
    char error[200];
    if (host_check(s, error, sizeof(error)) != 0) {
        sys_str_copy(host.message, error, sizeof(host.message));
        return -1;
    }
    // Forces a new search, since the cached path can be up to a second old.
    program_checked = 0;
    const char *server = host_server_program();
    if (!server) {
        sys_str_format(host.message, sizeof(host.message),
                       "No server program: %s is neither beside this program nor on the PATH.", server_name);
        return -1;
    }
    // Without the LAN the port stays 0, and the one to join is whatever the server reports in its
    // output. For the LAN it must be one of the ports that the LAN search asks.
    int port = 0;
    if (s->lan) {
        port = free_lan_port();
        if (port < 0) {
            sys_str_format(host.message, sizeof(host.message), "The LAN ports %d to %d are all taken.",
                           client_config.b_lan_port, client_config.b_lan_port + SRVBROWSE_LAN_PORTS - 1);
            return -1;
        }
    }
    HOST_COMMAND command;
    if (host_build_command(s, server, port, &command) != 0) {
        sys_str_copy(host.message, "The server's command line would not fit.", sizeof(host.message));
        return -1;
    }
    // `host.process` is filled here, and on failure the state is still idle, so the page shows the
    // message in its notice.
    if (sys_process_spawn(&host.process, command.argv, 1) != 0) {
        sys_str_format(host.message, sizeof(host.message), "%s could not be started.", server);
        return -1;
    }
    sys_log("client", "hosting: started %s (pid %d)", server, host.process.pid);
    // The state is set last, after the process exists, because host_update polls the process as
    // soon as it sees this state.
    host.state = HOST_STARTING;
    host.started = sys_time_get();
    sys_str_copy(host.password, s->password, sizeof(host.password));
    game_client.menus->popup = POPUP_HOST_STARTING;
    return 0;
}

void host_update() {
    if (host.state != HOST_STARTING && host.state != HOST_JOINED)
        return;
    // Reading goes on after the join as well, since a server whose output nobody reads would block
    // once the pipe is full. It may also move the state to joined, so the state is tested again
    // below.
    read_output();
    if (host.state == HOST_STARTING) {
        char text[320];
        if (!sys_process_running(&host.process)) {
            // The server can write its last words between the read above and its end. This second
            // read gets them, and a final line without a line break is taken from `partial`; it is
            // often the reason for the failure.
            read_output();
            if (host.partial_length > 0) {
                host.partial[host.partial_length] = 0;
                take_line(host.partial);
                host.partial_length = 0;
            }
            sys_str_copy(text, host.last_line[0] ? host.last_line : "The server ended without a word.",
                         sizeof(text));
            fail(text);
        } else if (sys_time_get() - host.started > sys_time_freq() * HOST_LISTEN_SECONDS) {
            sys_str_format(text, sizeof(text), "The server did not listen within %d seconds. %s",
                           HOST_LISTEN_SECONDS, host.last_line);
            fail(text);
        }
        return;
    }
    // Playing somewhere else is leaving our game too.
    int state = client_connection_state();
    // Being offline does not stop the server here. What does is a connection, or an attempt at
    // one, to an address other than our own.
    if (state != CLIENT_OFFLINE && strcmp(client_connect_address(), host.address) != 0)
        host_left_game();
}

// Can be called in any state, and leaves the record ready for a new start. The pid is logged
// before the process is ended, while the record still holds it.
void host_stop() {
    if (host.process.pid > 0)
        sys_log("client", "hosting: stopping the server (pid %d)", host.process.pid);
    sys_process_end(&host.process);
    host.state = HOST_IDLE;
    host.port = 0;
    host.address[0] = 0;
    host.partial_length = 0;
    host.last_line[0] = 0;
    host.message[0] = 0;
}

// Clears both flags as well, so that a later run reads the saved settings and lists the maps
// afresh.
void host_shutdown() {
    host_stop();
    settings_ready = false;
    maps_listed = false;
}

void host_left_game() {
    // Only a joined game counts. Leaving some other game while our server is still starting must
    // not end it.
    if (host.state == HOST_JOINED)
        host_stop();
}

int host_state() { return host.state; }
int host_port() { return host.port; }
const char *host_message() { return host.message; }
int host_pid() { return host.process.pid; }

// ---- the page ----

namespace {

// A 20-unit row with its label in a 100-unit column at size 14; `field` gets the rest.
void labelled_row(UI_RECT *area, const char *label, UI_RECT *field) {
    UI_RECT row, text;
    // Takes 25 units off the area and uses the upper 20, so rows drawn one after another have a
    // gap of 5.
    ui_hsplit_top(area, 25, &row, area);
    ui_hsplit_top(&row, 20, &row, nullptr);
    ui_vsplit_left(&row, 110, &text, field);
    ui_do_label_fit(&text, label, 14, -1);
}

// Buttons side by side that pick one of `count` values.
int choice_row(UI_RECT *area, const char *label, const char *const *names, int count, int value) {
    UI_RECT field;
    labelled_row(area, label, &field);
    for (int i = 0; i < count; i++) {
        UI_RECT button;
        ui_vsplit_left(&field, 70, &button, &field);
        ui_vsplit_right(&button, 5, &button, nullptr);
        int corners = CORNER_ALL;
        // The address of the name is the button's id, so each row needs its own array that stays
        // in place. With no click the value comes back unchanged.
        if (ui_do_button(&names[i], names[i], i == value, &button, ui_draw_menu_tab_button, &corners))
            value = i;
    }
    return value;
}

// A number typed in a 50-unit box and read back every frame, within 0..max.
int number_row(UI_RECT *area, const char *label, const char *unit, int *value, int max) {
    UI_RECT field, box;
    labelled_row(area, label, &field);
    ui_vsplit_left(&field, 50, &box, &field);
    // The text is rebuilt from the number in each frame, so it need not last. The number's address
    // is the box's id, which keeps two rows apart though both use a local buffer.
    char text[8];
    sys_str_format(text, sizeof(text), "%d", *value);
    ui_do_edit_box(value, &box, text, sizeof(text), 14, 0);
    int typed = menus_parse_decimal(text);
    *value = typed > max ? max : typed;
    ui_vsplit_left(&field, 5, nullptr, &field);
    ui_do_label_fit(&field, unit, 14, -1);
    return *value;
}

}   // namespace

void menus_render_create(const UI_RECT *rect) {
    // The directories are read when the page is first drawn, not in each frame. Maps added later
    // show up after host_shutdown has cleared the flag.
    if (!maps_listed) {
        maps_listed = true;
        host_list_maps();
    }
    HOST_SETTINGS *s = host_settings();
    rounded_rect_fill(rect, menus_active_tab_color(), CORNER_ALL, 10);
    UI_RECT view, form, list, bottom, notice, button;
    ui_margin(rect, 10, &view);
    ui_hsplit_bottom(&view, 30, &view, &bottom);
    ui_vsplit_right(&view, 220, &form, &list);
    ui_vsplit_right(&form, 20, &form, nullptr);

    // The map list, as the demo list draws its files.
    int selected = -1;
    // The list box works with an index but the settings hold a name, so the name is looked up
    // first and written back after the list is done. -1 means no map is selected.
    for (int i = 0; i < num_maps; i++)
        if (strcmp(maps[i].name, s->map) == 0)
            selected = i;
    static int map_list_id;
    list_box_start(&map_list_id, &list, 17, "Map", num_maps, selected);
    for (int i = 0; i < num_maps; i++) {
        LIST_ITEM item = list_box_next_item(&maps[i]);
        if (item.visible)
            ui_do_label_fit(&item.rect, maps[i].name, 17 * 0.8f, -1);
    }
    selected = list_box_finish();
    // Without a selection the name is kept, so an empty list does not erase the saved map.
    if (selected >= 0 && selected < num_maps)
        sys_str_copy(s->map, maps[selected].name, sizeof(s->map));

    // The settings, one row each.
    UI_RECT field;
    labelled_row(&form, "Server name:", &field);
    ui_do_edit_box(s->name, &field, s->name, sizeof(s->name), 14, 0);
    labelled_row(&form, "Password:", &field);
    ui_do_edit_box(s->password, &field, s->password, sizeof(s->password), 14, 1, "none: anyone may join");
    ui_hsplit_top(&form, 10, nullptr, &form);
    s->gametype = choice_row(&form, "Game type:", gametype_labels, HOST_NUM_GAMETYPES, s->gametype);
    number_row(&form, "Score limit:", "points (0: none)", &s->score_limit, 1000);
    number_row(&form, "Time limit:", "minutes (0: none)", &s->time_limit, 1000);
    ui_hsplit_top(&form, 10, nullptr, &form);
    UI_RECT row;
    ui_hsplit_top(&form, 25, &row, &form);
    ui_hsplit_top(&row, 20, &row, nullptr);
    char bots_text[16];
    sys_str_format(bots_text, sizeof(bots_text), "%d", s->bots);
    float bots = menus_slider_row(&row, &s->bots, "Bots:", 110, s->bots / 15.0f, bots_text);
    // The slider works from 0 to 1. Adding 0.5 rounds to the nearest count: 7 / 15 comes back as
    // about 7, and 7.5 is cut to 7. Cutting alone could turn a 6.9999 into 6.
    s->bots = (int)(bots * 15 + 0.5f);
    s->bot_skill = choice_row(&form, "Bot skill:", skill_labels, 3, s->bot_skill);
    ui_hsplit_top(&form, 10, nullptr, &form);
    menus_checkbox_row(&form, "Visible on the LAN", &s->lan);
    ui_hsplit_top(&form, 5, nullptr, &form);
    ui_do_label_fit(&form,
                    s->lan ? "Players on your LAN find it on their LAN tab and may join."
                           : "Only this computer can join.",
                    12, -1);

    // Start, or why it cannot.
    ui_hsplit_top(&bottom, 5, nullptr, &bottom);
    ui_vsplit_right(&bottom, 120, &notice, &button);
    ui_vmargin(&button, 2, &button);
    char error[200];
    const char *server = host_server_program();
    int bad = host_check(s, error, sizeof(error));
    // One notice, by urgency: a missing program replaces the complaint about the settings, and the
    // message of a failed start appears only when both are in order. host_check left `error` empty
    // if it found nothing.
    if (!server)
        sys_str_format(error, sizeof(error),
                       "No server program: %s is neither beside this program nor on the PATH.", server_name);
    else if (!bad && host.message[0] && host.state == HOST_IDLE)
        sys_str_copy(error, host.message, sizeof(error));
    static int start_id;
    // Refused settings show the button, but it never starts anything.
    if (ui_do_button(&start_id, "Start", server && !bad ? 0 : -1, &button, ui_draw_menu_button, nullptr))
        host_start(s);
    ui_do_label_fit(&notice, error, 14, -1);
    // Done after the widgets, so what is saved includes this frame's edits, whether or not a
    // server was started.
    host_keep_settings(s);
}
