// Client state machine, connecting and going offline, the network pump, system messages, the map
// check and download, the remote console, ping and the one-shot version check.
#include <cstring>

#include "engine/client/client.h"
#include "engine/client/client_internal.h"
#include "engine/client/serverbrowser.h"
#include "engine/config.h"
#include "engine/datafile.h"
#include "engine/demo.h"
#include "engine/engine.h"
#include "engine/network.h"
#include "engine/packer.h"
#include "engine/storage.h"
#include "engine/client/client_config.h"

namespace {

struct MAPDOWNLOAD {
    SYS_FILE file;
    char filename[256];        // final name, "downloadedmaps/%s_%08x.map"
    char temp_filename[256];   // where the chunks go until the checksum matched
    char name[256];
    unsigned crc;
    int chunk;       // the next chunk to arrive; answers come in the order they were asked
    int requested;   // the next chunk not asked yet
    int totalsize;   // -1 when no download runs
    int amount;
};

struct CONNECTION {
    int state;
    NET_CLIENT *net;
    NET_ADDRESS server_address;
    int rcon_authed;
    int64_t ping_start_time;
    char current_map_name[256];
    unsigned current_map_crc;
    DATAFILE *map;   // the current map, the server's or the demo's; the game indexes it at game_connected
    MAPDOWNLOAD download;
    char latest_version[16];
    char offline_reason[128];    // why we went offline, in a player's words
    char connect_address[512];   // "host:port" being connected to, for the popup and the reasons
    int64_t connect_start;
    SERVER_INFO server_info;
    int64_t server_info_request_time;   // negative: not to be asked

    HOST_LOOKUP version_lookup;
    NET_ADDRESS version_address;
    int version_port;
    int version_step;

    int64_t stress_last_attempt;
};

CONNECTION session = {CLIENT_OFFLINE};

const unsigned char VERSION_REQUEST[8] = {0xff, 0xff, 0xff, 0xff, 'v', 'e', 'r', 'g'};
const unsigned char VERSION_REPLY[8] = {0xff, 0xff, 0xff, 0xff, 'v', 'e', 'r', 's'};
const unsigned char OUR_VERSION[4] = {0, 0, 5, 1};

void send_system(int id, int flags) {
    MSG_PACKER packer;
    msg_begin_system(&packer, id);
    client_send_msg(&packer, flags);
}

// Over a slow link one chunk per round trip crawls, so this many requests stay outstanding.
enum { MAPDOWNLOAD_WINDOW = 8 };

void request_map_chunk() {
    MAPDOWNLOAD &dl = session.download;
    MSG_PACKER packer;
    msg_begin_system(&packer, SYSMSG_REQUEST_MAP_DATA);
    msgpacker_add_int(&packer, dl.requested);
    client_send_msg(&packer, MSG_VITAL | MSG_FLUSH);
    if (config.debug)
        sys_log("client/network", "requested chunk %d", dl.requested);
    dl.requested++;
}

void user_path(const char *name, char *buffer, int size) {
    if (!storage_user_path(name, buffer, size))
        buffer[0] = 0;
}

// Ends a running download; an unfinished file never keeps a name a later join would trust.
void mapdownload_end() {
    MAPDOWNLOAD &dl = session.download;
    if (dl.file) {
        sys_file_close(dl.file);
        char path[1024];
        user_path(dl.temp_filename, path, sizeof(path));
        sys_file_delete(path);
    }
    dl.file = nullptr;
    dl.chunk = 0;
    dl.requested = 0;
    dl.crc = 0;
    dl.totalsize = -1;
    dl.amount = 0;
}

void map_loaded_ok() {
    sys_log("client/network", "loading done");
    client_send_ready();
    client_game.connected();
}

void mapdownload_start(const char *name, unsigned crc) {
    MAPDOWNLOAD &dl = session.download;
    sys_str_format(dl.filename, sizeof(dl.filename), "downloadedmaps/%s_%08x.map", name, crc);
    sys_str_format(dl.temp_filename, sizeof(dl.temp_filename), "%s.tmp", dl.filename);
    sys_log("client/network", "starting to download map to '%s'", dl.filename);
    dl.chunk = 0;
    dl.requested = 0;
    sys_str_copy(dl.name, name, sizeof(dl.name));
    dl.file = storage_open(dl.temp_filename, FILE_WRITE);
    dl.crc = crc;
    dl.totalsize = -1;
    dl.amount = 0;
    if (!dl.file) {
        client_go_offline("could not create map file");
        return;
    }
    for (int i = 0; i < MAPDOWNLOAD_WINDOW; i++)
        request_map_chunk();
}

void mapdownload_fail(const char *reason) {
    mapdownload_end();
    client_go_offline(reason);
}

void mapdownload_finish() {
    MAPDOWNLOAD &dl = session.download;
    sys_log("client/network", "download complete, loading map");
    sys_file_close(dl.file);
    dl.file = nullptr;

    char temp_path[1024], final_path[1024];
    user_path(dl.temp_filename, temp_path, sizeof(temp_path));
    user_path(dl.filename, final_path, sizeof(final_path));
    unsigned crc = datafile_crc(temp_path);
    if (crc != dl.crc) {
        char error[128];
        sys_str_format(error, sizeof(error), "map differs from the server. %08x != %08x", crc, dl.crc);
        sys_file_delete(temp_path);
        mapdownload_end();
        client_go_offline(error);
        return;
    }
    if (sys_file_rename(temp_path, final_path) != 0) {
        sys_file_delete(temp_path);
        mapdownload_end();
        client_go_offline("could not store map file");
        return;
    }

    char name[256], filename[256];
    sys_str_copy(name, dl.name, sizeof(name));
    sys_str_copy(filename, dl.filename, sizeof(filename));
    unsigned wanted = dl.crc;
    mapdownload_end();
    const char *error = client_load_map_file(name, filename, wanted);
    if (error)
        client_go_offline(error);
    else
        map_loaded_ok();
}

void on_map_change(MSG_UNPACKER *u) {
    char name[256];
    sys_str_copy(name, msgunpacker_get_string(u), sizeof(name));
    unsigned crc = (unsigned)msgunpacker_get_int(u);
    if (u->error)
        return;

    mapdownload_end();   // a new map change ends any running download
    // The name becomes part of a path we write to.
    if (!storage_is_safe_name(name)) {
        client_go_offline("strange character in map name");
        return;
    }
    if (client_load_map_search(name, crc) == nullptr)
        map_loaded_ok();
    else
        mapdownload_start(name, crc);
}

void on_map_data(MSG_UNPACKER *u) {
    int last = msgunpacker_get_int(u);
    int total = msgunpacker_get_int(u);
    int size = msgunpacker_get_int(u);
    const void *data = size > 0 ? msgunpacker_get_raw(u, size) : nullptr;
    MAPDOWNLOAD &dl = session.download;
    if (u->error || size < 1 || total < 1 || !dl.file || !data)
        return;

    if (total > MAPDOWNLOAD_MAX_SIZE || (dl.totalsize >= 0 && total != dl.totalsize) ||
        (int64_t)dl.amount + size > total) {
        mapdownload_fail("map download too large");
        return;
    }
    if (sys_file_write(dl.file, data, (unsigned)size) != (unsigned)size) {
        mapdownload_fail("could not write map file");
        return;
    }
    dl.totalsize = total;
    dl.amount += size;

    if (last) {
        if (dl.amount != dl.totalsize) {
            mapdownload_fail("map download incomplete");
            return;
        }
        mapdownload_finish();
    } else {
        dl.chunk++;
        // Chunks past the end are never asked: the ones in flight already cover it.
        if ((int64_t)dl.requested * size < total)
            request_map_chunk();
    }
}

void handle_connless(const NET_CHUNK *chunk) {
    if (session.version_address.type == NET_ADDR_IPV4 &&
        sys_addr_compare(&chunk->address, &session.version_address) == 0) {
        char latest[16];
        int result = client_version_reply_parse(chunk->data, chunk->data_size, latest, sizeof(latest));
        if (result >= 0) {
            if (result == 1)
                sys_str_copy(session.latest_version, latest, sizeof(session.latest_version));
            return;
        }
    }
    int joined = session.state == CLIENT_LOADING || session.state == CLIENT_ONLINE;
    SERVER_INFO info;
    if (srvbrowse_process_packet(&chunk->address, chunk->data, chunk->data_size,
                                 joined ? &session.server_address : nullptr, &info)) {
        session.server_info = info;
        session.server_info_request_time = -1;
    }
}

void handle_system_message(int id, MSG_UNPACKER *u) {
    switch (id) {
    case SYSMSG_MAP_CHANGE:
        on_map_change(u);
        break;
    case SYSMSG_MAP_DATA:
        on_map_data(u);
        break;
    case SYSMSG_PING:
        send_system(SYSMSG_PING_REPLY, 0);
        break;
    case SYSMSG_PING_REPLY:
        sys_log("client/network", "latency %.2f",
                (double)(sys_time_get() - session.ping_start_time) * 1000.0 / (double)sys_time_freq());
        break;
    case SYSMSG_RCON_AUTH_STATUS: {
        int authed = msgunpacker_get_int(u);
        if (!u->error)
            session.rcon_authed = authed;
        break;
    }
    case SYSMSG_RCON_LINE: {
        char line[512];
        sys_str_copy(line, msgunpacker_get_string(u), sizeof(line));
        if (!u->error)
            client_game.rcon_line(line);
        break;
    }
    case SYSMSG_SNAP:
    case SYSMSG_SNAP_EMPTY:
    case SYSMSG_SNAP_SINGLE:
        client_handle_snapshot_message(id, u);
        break;
    case SYSMSG_INPUT_TIMING:
        client_handle_input_timing(u);
        break;
    default:
        break;   // unknown ids are ignored
    }
}

// Port text behind the colon: decimal digits only, 0..65535.
int parse_port(const char *text, int *port) {
    if (!*text)
        return -1;
    int value = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9')
            return -1;
        value = value * 10 + (*p - '0');
        if (value > 65535)
            return -1;
    }
    *port = value;
    return 0;
}

// The endpoint's and the server's own texts, as a player reads them; the log keeps the originals.
const char *player_reason(const char *raw) {
    static const struct {
        const char *raw, *told;
    } texts[] = {
        {"timeout", "the server stopped answering (timeout)"},
        {"Server shutdown", "the server shut down"},
        {"no reason given", "the server closed the connection"},
        {"too weak connection (not acked for 10 seconds)",
         "the server stopped answering (nothing confirmed for 10 seconds)"},
        {"too weak connection (out of buffer)", "the connection was too weak (too much left unconfirmed)"},
        {"reconnected", "you joined this server again from another connection"},
    };
    if (!raw[0])   // a close with an empty text: a player must still see that something ended
        return texts[2].told;
    for (const auto &t : texts)
        if (strcmp(raw, t.raw) == 0)
            return t.told;
    return raw;
}

// Connecting has failed before the endpoint was involved: through the connecting state, so the
// game and the menus learn of it as of any other failed connection.
void connect_refused(const char *format) {
    char reason[sizeof(session.offline_reason)];
    sys_str_format(reason, sizeof(reason), format, session.connect_address);
    sys_log("client", "%s", reason);
    client_set_state(CLIENT_CONNECTING);
    client_go_offline(reason);
}

}   // namespace

// ---- endpoint ----

int client_network_open() {
    NET_ADDRESS bind_address;
    sys_zero_bytes(&bind_address, sizeof(bind_address));
    bind_address.type = NET_ADDR_IPV4;
    session.net = netclient_open(bind_address);
    return session.net ? 0 : -1;
}

NET_CLIENT *client_net() { return session.net; }

// ---- state ----

int client_connection_state() { return session.state; }

void client_set_state(int state) {
    int old = session.state;
    if (config.debug)
        sys_log("client", "state change. last=%d current=%d", old, state);
    session.state = state;
    if (old == state)
        return;
    // A demo never spans two maps or two connections, whatever the game does on the change.
    demorec_record_stop();
    client_game.state_change(state, old);
}

void client_connect(const char *address_text) {
    client_disconnect();
    session.offline_reason[0] = 0;
    sys_log("client", "connecting to '%s'", address_text);

    char host[512];
    sys_str_copy(host, address_text, sizeof(host));
    sys_str_copy(session.connect_address, address_text, sizeof(session.connect_address));
    if (!host[strspn(host, " \t")]) {
        connect_refused("no server address given");
        return;
    }
    int port = CLIENT_DEFAULT_PORT;
    char *colon = strchr(host, ':');
    if (colon) {
        *colon = 0;
        if (parse_port(colon + 1, &port) != 0) {
            connect_refused("could not resolve %s");
            return;
        }
    }

    NET_ADDRESS address;
    sys_zero_bytes(&address, sizeof(address));
    // No silent fallback to the loopback address: that would hand our name and password to
    // whatever listens locally.
    if (!host[0] || sys_host_lookup(host, &address) != 0 || address.type != NET_ADDR_IPV4) {
        connect_refused("could not resolve %s");
        return;
    }
    sys_str_format(session.connect_address, sizeof(session.connect_address), "%s:%d", host, port);

    session.rcon_authed = 0;
    address.port = (unsigned short)port;
    session.server_address = address;
    if (session.net)
        netclient_connect(session.net, &address);
    session.connect_start = sys_time_get();
    client_set_state(CLIENT_CONNECTING);
    client_margin_graphs_reset();
}

void client_go_offline(const char *reason) {
    demoplayer_stop();
    session.rcon_authed = 0;
    if (reason)
        sys_str_copy(session.offline_reason, reason, sizeof(session.offline_reason));
    if (session.net)
        netclient_disconnect(session.net, reason);
    client_set_state(CLIENT_OFFLINE);   // the game lets go of the map here
    datafile_close(session.map);
    session.map = nullptr;
    mapdownload_end();
    sys_zero_bytes(&session.server_info, sizeof(session.server_info));
    session.server_info_request_time = 0;
    sys_zero_bytes(&session.server_address, sizeof(session.server_address));
    client_snapshots_forget();
}

void client_disconnect() { client_go_offline(nullptr); }

const char *client_connect_address() { return session.connect_address; }

const char *client_error_string() {
    if (session.offline_reason[0])
        return session.offline_reason;
    return session.net ? netclient_error(session.net) : "";
}

// ---- pump and dispatch ----

void client_pump_network() {
    if (!session.net)
        return;
    netclient_update(session.net);

    // Quitting is final: an endpoint that is offline (as it is before any connect) must not
    // turn it back into offline and keep the loop running.
    if (session.state != CLIENT_DEMO && session.state != CLIENT_QUITTING) {
        if (session.state != CLIENT_OFFLINE && netclient_state(session.net) == 0) {
            char raw[sizeof(session.offline_reason)];
            sys_str_copy(raw, netclient_error(session.net), sizeof(raw));
            sys_log("client", "offline error='%s'", raw);
            client_go_offline(player_reason(raw));
        }
        // The endpoint keeps asking for as long as it is let: nothing that answers in 20 s will.
        if (session.state == CLIENT_CONNECTING && netclient_state(session.net) == NETCLIENT_CONNECTING &&
            sys_time_get() - session.connect_start > CLIENT_CONNECT_TIMEOUT * sys_time_freq()) {
            char reason[sizeof(session.offline_reason)];
            sys_str_format(reason, sizeof(reason), "no answer from %s", session.connect_address);
            sys_log("client", "offline error='%s'", reason);
            client_go_offline(reason);
        }
        if (session.state == CLIENT_CONNECTING && netclient_state(session.net) == 2) {
            sys_log("client", "connected, sending info");
            client_set_state(CLIENT_LOADING);
            client_send_info();
        }
    }

    NET_CHUNK chunk;
    while (session.net && netclient_recv(session.net, &chunk))
        client_handle_packet(&chunk);
}

void client_handle_packet(const NET_CHUNK *chunk) {
    if (chunk->client_id == -1) {
        handle_connless(chunk);
        return;
    }
    int system = 0;
    // Received chunks point into the endpoint's own (writable) buffer; strings are sanitised there.
    MSG_UNPACKER unpacker;
    int id = msg_read_begin(&unpacker, (void *)chunk->data, chunk->data_size, &system);
    if (unpacker.error)   // an empty chunk has no message word at all
        return;
    if (system) {
        handle_system_message(id, &unpacker);
    } else {
        demorec_record_message(chunk->data, chunk->data_size);
        client_game.message(id, &unpacker);
    }
}

// `secret_tail`: bytes of a password that end the message just before its last terminator;
// the packet log masks them.
static int send_packed(const MSG_PACKER *packer, int flags, int secret_tail) {
    if (packer->error)
        return -1;
    const unsigned char *data = msgpacker_data(packer);
    int size = msgpacker_size(packer);
    NET_CHUNK chunk;
    sys_zero_bytes(&chunk, sizeof(chunk));
    chunk.client_id = 0;
    chunk.data = data;
    chunk.data_size = size;
    if (flags & MSG_VITAL)
        chunk.flags |= SEND_FLAG_VITAL;
    if (flags & MSG_FLUSH)
        chunk.flags |= SEND_FLAG_FLUSH;
    if (secret_tail > 0 && secret_tail < size) {
        chunk.secret_offset = size - 1 - secret_tail;
        chunk.secret_size = secret_tail;
    }
    if (flags & MSG_RECORD)
        demorec_record_message(data, size);
    if (!(flags & MSG_NOSEND) && session.net)
        netclient_send(session.net, &chunk);
    return 0;
}

int client_send_msg(const MSG_PACKER *packer, int flags) { return send_packed(packer, flags, 0); }

void client_send_info() {
    // Carries the server password: never log any of these fields.
    MSG_PACKER packer;
    msg_begin_system(&packer, SYSMSG_INFO);
    msgpacker_add_string(&packer, CLIENT_NET_VERSION, 128);
    msgpacker_add_string(&packer, client_config.player_name, 128);
    msgpacker_add_string(&packer, client_config.clan_name, 128);
    msgpacker_add_string(&packer, client_config.password, 128);
    int length = (int)strlen(client_config.password);
    send_packed(&packer, MSG_VITAL | MSG_FLUSH, length < 128 ? length : 128);
}

void client_send_ready() { send_system(SYSMSG_READY, MSG_VITAL | MSG_FLUSH); }

void client_enter_game() {
    if (session.state == CLIENT_DEMO)   // a recorded "ready to enter" must not reset playback
        return;
    send_system(SYSMSG_ENTER_GAME, MSG_VITAL | MSG_FLUSH);
    client_snapshots_reset();
}

// ---- demos ----

static void demo_message(void *data, int size) {
    int system = 0;
    MSG_UNPACKER unpacker;
    int id = msg_read_begin(&unpacker, data, size, &system);
    if (!unpacker.error && !system)
        client_game.message(id, &unpacker);
}

int client_play_demo(const char *filename) {
    client_disconnect();
    session.offline_reason[0] = 0;
    if (session.net)
        netclient_error_reset(session.net);
    demoplayer_set_listener(client_snapshots_demo_snapshot, demo_message);
    if (demoplayer_play(filename) != 0) {
        sys_str_copy(session.offline_reason, demoplayer_error(), sizeof(session.offline_reason));
        return -1;
    }
    // The name comes from the file: it becomes part of a path only when it is a plain name.
    const DEMO_HEADER *header = demoplayer_header();
    if (!storage_is_safe_name(header->map_name))
        sys_log("demorec/playback", "the demo names no usable map; playing without a map");
    else if (const char *error = client_load_map_search(header->map_name, header->map_crc))
        sys_log("demorec/playback", "%s; playing without a map", error);
    client_game.connected();
    client_snapshots_demo_begin();
    client_set_state(CLIENT_DEMO);
    if (demoplayer_start() != 0) {
        client_go_offline(demoplayer_error());
        return -1;
    }
    client_snapshots_demo_clock();
    return 0;
}

void client_record(const char *name) {
    if (session.state != CLIENT_ONLINE) {
        sys_log("demorec/record", "client is not online");
        return;
    }
    // A plain name keeps the file inside the demos folder, whoever typed the line.
    if (!storage_is_safe_name(name)) {
        sys_log("demorec/record", "a demo name is a plain file name, without folders");
        return;
    }
    char filename[512];
    sys_str_format(filename, sizeof(filename), "demos/%s.demo", name);
    demorec_record_start(filename, CLIENT_NET_VERSION, session.current_map_name, session.current_map_crc,
                         "client");
}

int client_demoplayer_set_position(float fraction) {
    if (session.state != CLIENT_DEMO || demoplayer_set_position(fraction) != 0)
        return -1;
    client_snapshots_demo_clock();
    return 0;
}

const DEMO_PLAYBACK_INFO *client_demoplayer_info() { return demoplayer_info(); }
void client_demoplayer_set_speed(float speed) { demoplayer_set_speed(speed); }

void client_demoplayer_set_pause(int paused) {
    if (paused)
        demoplayer_pause();
    else
        demoplayer_unpause();
}

// ---- remote console and ping ----

void client_rcon(const char *command) {
    MSG_PACKER packer;
    msg_begin_system(&packer, SYSMSG_RCON_CMD);
    msgpacker_add_string(&packer, command, 256);
    client_send_msg(&packer, MSG_VITAL);
}

void client_rcon_auth(const char *password) {
    char secret[32];
    sys_str_copy(secret, password, sizeof(secret));
    MSG_PACKER packer;
    msg_begin_system(&packer, SYSMSG_RCON_AUTH);
    msgpacker_add_string(&packer, "", 32);
    msgpacker_add_string(&packer, secret, 32);
    send_packed(&packer, MSG_VITAL, (int)strlen(secret));
    volatile char *wipe = secret;
    for (unsigned i = 0; i < sizeof(secret); i++)
        wipe[i] = 0;
}

int client_rcon_authed() { return session.rcon_authed; }

int client_connection_problems() { return session.net ? netclient_got_problems(session.net) : 0; }

void client_ping() {
    send_system(SYSMSG_PING, 0);
    session.ping_start_time = sys_time_get();
}

// ---- maps ----

const char *client_load_map_search(const char *name, unsigned crc) {
    sys_log("client", "loading map, map=%s wanted crc=%08x", name, crc);
    client_set_state(CLIENT_LOADING);
    char filename[512];
    sys_str_format(filename, sizeof(filename), "maps/%s.map", name);
    const char *error = client_load_map_file(name, filename, crc);
    if (!error)
        return nullptr;
    sys_str_format(filename, sizeof(filename), "downloadedmaps/%s_%08x.map", name, crc);
    return client_load_map_file(name, filename, crc);
}

const char *client_load_map_file(const char *name, const char *filename, unsigned crc) {
    static char error[128];
    client_set_state(CLIENT_LOADING);

    char path[1024];
    storage_find_path(path, sizeof(path), filename, FILE_READ);
    DATAFILE *df = path[0] ? datafile_open(path) : nullptr;
    if (!df) {
        sys_str_format(error, sizeof(error), "map '%s' not found", filename);
        return error;
    }
    unsigned file_crc = datafile_crc(path);
    if (file_crc != crc) {
        datafile_close(df);
        sys_str_format(error, sizeof(error), "map differs from the server. %08x != %08x", file_crc, crc);
        return error;
    }
    sys_log("client", "loaded map '%s'", filename);
    client_snapshots_map_loaded();
    datafile_close(session.map);   // the game let go of it when the state became CLIENT_LOADING
    session.map = df;
    sys_str_copy(session.current_map_name, name, sizeof(session.current_map_name));
    session.current_map_crc = crc;
    return nullptr;
}

const char *client_current_map_name() { return session.current_map_name; }
unsigned client_current_map_crc() { return session.current_map_crc; }
DATAFILE *client_map() { return session.map; }
int client_mapdownload_amount() { return session.download.amount; }
int client_mapdownload_totalsize() { return session.download.totalsize; }
const NET_ADDRESS *client_server_address() { return &session.server_address; }

void client_server_info(SERVER_INFO *out) { *out = session.server_info; }

void client_server_info_request() {
    sys_zero_bytes(&session.server_info, sizeof(session.server_info));
    session.server_info_request_time = 0;
}

void client_server_info_step() {
    if (session.state != CLIENT_LOADING && session.state != CLIENT_ONLINE)
        return;
    int64_t now = sys_time_get();
    if (session.server_info_request_time < 0 || session.server_info_request_time > now)
        return;
    srvbrowse_request_info(&session.server_address);
    session.server_info_request_time = now + 2 * sys_time_freq();
}

// ---- version check and stress ----

void client_version_check_step() {
    if (session.version_step == 0) {
        // An empty name turns the check off (tests and offline machines).
        session.version_step = client_config.cl_version_server[0] ? 1 : 2;
        if (session.version_step != 1)
            return;
        // "host" or "host:port"; the standard port otherwise.
        char host[sizeof(client_config.cl_version_server)];
        sys_str_copy(host, client_config.cl_version_server, sizeof(host));
        session.version_port = CLIENT_VERSION_PORT;
        if (char *colon = strrchr(host, ':')) {
            *colon = 0;
            if (parse_port(colon + 1, &session.version_port) != 0 || session.version_port == 0) {
                sys_log("client/version", "invalid version server '%s'", client_config.cl_version_server);
                session.version_step = 2;
                return;
            }
        }
        engine_host_lookup(&session.version_lookup, host);
    } else if (session.version_step == 1) {
        if (sys_job_status(&session.version_lookup.job) != JOB_DONE)
            return;
        session.version_step = 2;
        // A failed lookup must not send anything: 0.0.0.0 reaches the local host on some systems.
        if (engine_host_lookup_result(&session.version_lookup) != HOST_LOOKUP_OK) {
            sys_log("client/version", "could not find the address of the version server");
            return;
        }
        session.version_address = session.version_lookup.address;
        session.version_address.port = (unsigned short)session.version_port;
        NET_CHUNK chunk;
        sys_zero_bytes(&chunk, sizeof(chunk));
        chunk.client_id = -1;
        chunk.address = session.version_address;
        chunk.flags = SEND_FLAG_CONNLESS;
        chunk.data = VERSION_REQUEST;
        chunk.data_size = sizeof(VERSION_REQUEST);
        if (session.net)
            netclient_send(session.net, &chunk);
    }
}

const char *client_latest_version() { return session.latest_version; }

int client_version_reply_parse(const void *data, int size, char *latest, int latest_size) {
    if (size != 12 || memcmp(data, VERSION_REPLY, 8) != 0)
        return -1;
    const unsigned char *v = (const unsigned char *)data + 8;
    int order = memcmp(v, OUR_VERSION, 4);
    sys_log("client/version", "version does %s (%d.%d.%d)", order == 0 ? "match" : "NOT match", v[1], v[2],
            v[3]);
    // An older release on the version server is no reason to tell anyone to "upgrade".
    if (order <= 0)
        return 0;
    sys_str_format(latest, latest_size, "%d.%d.%d", v[1], v[2], v[3]);
    return 1;
}

void client_stress_step() {
    if (!config.dbg_stress || session.state != CLIENT_OFFLINE)
        return;
    int64_t now = sys_time_get();
    if (now - session.stress_last_attempt > sys_time_freq() * 2) {
        session.stress_last_attempt = now;
        sys_log("stress", "reconnecting!");
        client_connect(client_config.dbg_stress_server);
    }
}
