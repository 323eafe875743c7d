/*
 * Runs the network side of a game server: it takes clients through the join, steps the simulation
 * on a fixed schedule and sends delta-compressed snapshots. server_init fills the global server
 * record, server_run repeats server_update, and server_shutdown empties the record again. One
 * update applies changed settings, handles incoming chunks, runs the ticks that are due and
 * flushes the replies. A client moves from CONNECTED through LOADING and READY to INGAME by its
 * own messages, and a map change throws it back to LOADING. The game is reached through a function
 * table that must be registered before server_init.
 */
#include "engine/server/server.h"

#include "base/cmdline.h"

#include "engine/config.h"
#include "engine/console.h"
#include "engine/datafile.h"
#include "engine/packer.h"
#include "engine/storage.h"
#include "engine/server/game_export.h"
#include "engine/server/heartbeat.h"
#include "engine/server/server_config.h"

#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

SERVER server;
// The game above, as the program registered it; server_init refuses to start without it.
static GAMESERVER_EXPORT game;
// The calls through game elsewhere do not test their pointers; they rely on server_init having
// checked this flag first.
static int game_registered = 0;

// 64 << 20 is 67108864 bytes. read_map_file treats a longer file like one it cannot read.
enum { MAP_MAX_FILE_SIZE = 64 << 20 };

// Working buffers of the snapshot path; one snapshot is built and sent at a time.
alignas(4) static unsigned char snap_buffer[SNAPSHOT_MAX_SIZE];
// Aligned to 4 because send_snapshot reads the delta back as an array of ints.
alignas(4) static unsigned char delta_buffer[SNAPSHOT_MAX_DELTA_SIZE];
// Holds exactly the largest number of parts, so a compression that fits in here never yields more
// than SERVER_SNAP_MAX_PARTS.
static unsigned char compressed_buffer[SERVER_SNAP_MAX_PARTS * SERVER_SNAP_PART_SIZE];

// Multiplies first, so fractions of a second survive the integer division.
static int64_t clock_ms(int64_t ticks) { return ticks * 1000 / sys_time_freq(); }

static int valid_client(int client_id) { return client_id >= 0 && client_id < SERVER_MAX_CLIENTS; }

// ---- sending ----

static int send_data(int client_id, const void *data, int size, int msg_flags) {
    // Dummies and bots have a slot but no connection. Refusing them here lets callers loop over
    // the clients without testing for them.
    if (!valid_client(client_id) || server.clients[client_id].dummy || !server.net)
        return -1;
    NET_CHUNK chunk = {};
    chunk.client_id = client_id;
    chunk.flags =
        ((msg_flags & MSG_VITAL) ? SEND_FLAG_VITAL : 0) | ((msg_flags & MSG_FLUSH) ? SEND_FLAG_FLUSH : 0);
    chunk.data = data;
    chunk.data_size = size;
    return netserver_send(server.net, &chunk);
}

// A negative client_id sends to the clients that are in the game; those still joining get nothing.
// The broadcast returns 0 whatever the single sends return, so a caller that must know the outcome
// has to address one client.
int server_send_msg(int client_id, const MSG_PACKER *packer, int flags) {
    // A packer that ran into an error holds an incomplete message, which must not go out.
    if (packer->error)
        return -1;
    const unsigned char *data = msgpacker_data(packer);
    int size = msgpacker_size(packer);
    if (client_id >= 0)
        return send_data(client_id, data, size, flags);
    for (int i = 0; i < SERVER_MAX_CLIENTS; i++)
        if (server.clients[i].state == SERVER_CLIENT_INGAME)
            send_data(i, data, size, flags);
    return 0;
}

static void send_rcon_line(int client_id, const char *line) {
    MSG_PACKER packer;
    msg_begin_system(&packer, SYSMSG_RCON_LINE);
    msgpacker_add_string(&packer, line, 512);
    server_send_msg(client_id, &packer, MSG_VITAL);
}

static void send_rcon_auth_status(int client_id, int authed) {
    MSG_PACKER packer;
    msg_begin_system(&packer, SYSMSG_RCON_AUTH_STATUS);
    msgpacker_add_int(&packer, authed);
    server_send_msg(client_id, &packer, MSG_VITAL);
}

static void send_map_change(int client_id) {
    MSG_PACKER packer;
    msg_begin_system(&packer, SYSMSG_MAP_CHANGE);
    msgpacker_add_string(&packer, server.map_name, 0);
    msgpacker_add_int(&packer, (int)server.map_crc);
    // Remembers the connection's sequence number after this send, for knows_current_map to compare
    // with later acknowledgements. A failed send leaves the earlier number in place.
    if (server_send_msg(client_id, &packer, MSG_VITAL | MSG_FLUSH) == 0 && server.net)
        server.clients[client_id].map_change_sequence = server.net->slots[client_id].conn.sequence;
}

// A SYSMSG_READY or map data request sent before the client saw our last map change is about
// the map before it: the packet carrying it does not acknowledge the map change yet.
static int knows_current_map(const SERVER_CLIENT *client) {
    // -1 means no map change was recorded for this client, so there is nothing to wait for.
    if (!server.net || client->map_change_sequence < 0)
        return 1;
    // Reads the acknowledgement from the packet the endpoint is working on, so this is meaningful
    // only while a chunk of that client is being handled. If the map change left as sequence 12, a
    // request in a packet that acknowledges 11 still speaks of the old map.
    return net_seq_is_old(client->map_change_sequence, server.net->reader.packet.ack);
}

// ---- clients ----

static void reset_inputs(SERVER_CLIENT *client) {
    // Tick 0 is a valid tick, so an unused entry needs -1; zeroed memory alone would look like an
    // input for tick 0.
    for (SERVER_INPUT &input : client->inputs)
        input.tick = -1;
    client->input_next = 0;
}

// Returns a slot to EMPTY. The snapshots are purged first, because the memset wipes the record
// that leads to them. The storage must therefore have been initialised before the first call,
// which server_register_commands does.
static void reset_client(int client_id) {
    SERVER_CLIENT *client = &server.clients[client_id];
    snapshot_storage_purge_all(&client->snapshots);
    memset(client, 0, sizeof(*client));
    snapshot_storage_init(&client->snapshots);
    // 0 would be a valid tick or sequence number, so "none" has to be written after the memset.
    client->last_acked_snapshot = -1;
    client->map_change_sequence = -1;
    reset_inputs(client);
}

// An id out of range reads as EMPTY, so callers that test for EMPTY need no range check of their
// own.
int server_client_state(int client_id) {
    return valid_client(client_id) ? server.clients[client_id].state : SERVER_CLIENT_EMPTY;
}

int server_client_ingame(int client_id) { return server_client_state(client_id) == SERVER_CLIENT_INGAME; }

int server_client_is_dummy(int client_id) {
    return valid_client(client_id) && server.clients[client_id].dummy;
}

int server_client_is_bot(int client_id) { return valid_client(client_id) && server.clients[client_id].bot; }

const char *server_client_name(int client_id) {
    if (server_client_state(client_id) == SERVER_CLIENT_EMPTY)
        return "";
    return server.clients[client_id].name;
}

// Counts the dbg_dummies players but not the bots: bots sit inside the network slots, and counting
// them here would add them twice in server_max_players.
int server_nonhuman_players() {
    int count = 0;
    for (const SERVER_CLIENT &c : server.clients)
        if (c.state != SERVER_CLIENT_EMPTY && c.dummy && !c.bot)
            count++;
    return count;
}

int server_max_players() { return server.network_slots + server_nonhuman_players(); }

int server_client_latency(int client_id) {
    return valid_client(client_id) ? server.clients[client_id].latency : 0;
}

// Cuts at a byte limit without leaving half a UTF-8 sequence behind.
static void cut_utf8(char *text, int max_bytes) {
    int length = (int)strlen(text);
    if (length <= max_bytes)
        return;
    // text[cut] is the first byte to go. If it is a continuation byte (binary 10xxxxxx), its
    // character began earlier, so the cut moves back to that lead byte. For the bytes 61 c3 a9 and
    // a limit of 2, it moves from a9 to c3 and leaves just 61.
    int cut = max_bytes;
    while (cut > 0 && ((unsigned char)text[cut] & 0xc0) == 0x80)
        cut--;
    text[cut] = 0;
}

static int name_taken(int client_id, const char *name) {
    for (int i = 0; i < SERVER_MAX_CLIENTS; i++)
        if (i != client_id && server.clients[i].state != SERVER_CLIENT_EMPTY &&
            strcmp(server.clients[i].name, name) == 0)
            return 1;
    return 0;
}

// Cleans, trims, cuts and then makes the name unique among the occupied slots. The slot must
// already be out of EMPTY, so callers set the state first; otherwise nothing happens.
void server_set_client_name(int client_id, const char *name) {
    if (server_client_state(client_id) == SERVER_CLIENT_EMPTY)
        return;
    char clean[256];
    sys_str_copy(clean, name, sizeof(clean));
    sys_str_sanitize_strong(clean);
    char *start = clean;
    while (*start == ' ')
        start++;
    int end = (int)strlen(start);
    while (end > 0 && start[end - 1] == ' ')
        start[--end] = 0;
    if (!start[0])
        start = (char *)"nameless pib";
    cut_utf8(start, SERVER_MAX_NAME - 1);

    // Eight spare bytes hold the longest prefix, "(99)", in front of a name of full length, before
    // the result is cut again.
    char unique[SERVER_MAX_NAME + 8];
    sys_str_copy(unique, start, sizeof(unique));
    // The number goes in front, so cutting shortens the name and not the number. With "bob" taken
    // the next one becomes "(1)bob", then "(2)bob". Each round starts again from the plain name,
    // so prefixes do not pile up.
    for (int n = 1; name_taken(client_id, unique) && n < 100; n++) {
        sys_str_format(unique, sizeof(unique), "(%d)%s", n, start);
        cut_utf8(unique, SERVER_MAX_NAME - 1);
    }
    sys_str_copy(server.clients[client_id].name, unique, SERVER_MAX_NAME);
}

// The endpoint reports the close back through on_del_client.
static int drop_client(int client_id, const char *reason) {
    return server.net ? netserver_drop(server.net, client_id, reason) : -1;
}

// Null for a bad id, a dummy or a bot, and before the endpoint is open. The pointer belongs to the
// endpoint, so code that may drop the client copies the address first.
static const NET_ADDRESS *client_address(int client_id) {
    if (!server.net || !valid_client(client_id) || server.clients[client_id].dummy)
        return nullptr;
    return netserver_client_address(server.net, client_id);
}

// Returns -1 for an empty slot. Bots carry the dummy flag as well, so they are refused here too;
// update_bots removes them.
int server_kick(int client_id, const char *reason) {
    if (server_client_state(client_id) == SERVER_CLIENT_EMPTY)
        return -1;
    if (server.clients[client_id].dummy)
        return -1;   // dummies leave through dbg_dummies
    sys_log("server", "kicked cid=%d name='%s': %s", client_id, server.clients[client_id].name, reason);
    return drop_client(client_id, reason);
}

// Counts connections in any phase of the join, but neither dummies nor bots. update_bots uses it
// to leave room for people, and server_run to choose how long to sleep.
static int count_connected() {
    int count = 0;
    for (const SERVER_CLIENT &c : server.clients)
        if (c.state != SERVER_CLIENT_EMPTY && !c.dummy)
            count++;
    return count;
}

// ---- endpoint callbacks ----

static void on_new_client(int client_id, void *user) {
    if (!valid_client(client_id))
        return;
    // The endpoint knows nothing of bots: one in the slot it chose makes room.
    if (server.clients[client_id].bot)
        game.client_drop(client_id, "");
    reset_client(client_id);
    server.clients[client_id].state = SERVER_CLIENT_CONNECTED;
    // Starts the clock that drop_stalled_joins checks; without it the zeroed value would look like
    // a join that stalled long ago.
    server.clients[client_id].join_progress = sys_time_get();
    // Keeps a copy in the client record, because on_del_client logs the address while the
    // connection is going away.
    if (client_address(client_id))
        server.clients[client_id].address = *client_address(client_id);
    // Every forged connect opens a pending slot: only a join that gets somewhere is logged.
    if (config.debug) {
        char address[64] = "";
        if (client_address(client_id))
            sys_addr_format(client_address(client_id), address, sizeof(address));
        sys_log("server", "client connected. cid=%d addr=%s", client_id, address);
    }
}

static void on_del_client(int client_id, const char *reason, void *user) {
    if (!valid_client(client_id) || server.clients[client_id].state == SERVER_CLIENT_EMPTY)
        return;
    // LOADING is reached only after the version and password checks, so a connection that fails
    // them is not logged as a player leaving.
    if (server.clients[client_id].state >= SERVER_CLIENT_LOADING) {
        char address[64];
        sys_addr_format(&server.clients[client_id].address, address, sizeof(address));
        sys_log("server", "player left. cid=%d name='%s' addr=%s reason='%s'", client_id,
                server.clients[client_id].name, address, reason);
    } else if (config.debug) {
        sys_log("server", "client dropped. cid=%d reason='%s'", client_id, reason);
    }
    // The game hears of it before the reset, while the name and state of the slot can still be
    // read.
    game.client_drop(client_id, reason);
    reset_client(client_id);
}

static int address_matches(const NET_ADDRESS *a, const NET_ADDRESS *b) {
    return a->type == b->type && memcmp(a->ip, b->ip, sizeof(a->ip)) == 0;
}

// Clearing an entry sets its address type to 0, which marks it free. An expires of 0 means for
// good, so it has to be ruled out before the comparison with now.
static void expire_bans() {
    int64_t now = sys_timestamp();
    for (SERVER_BAN &ban : server.bans)
        if (ban.address.type && ban.expires && ban.expires <= now)
            memset(&ban, 0, sizeof(ban));
}

static void ban_reason(const SERVER_BAN *ban, char *reason, int size) {
    if (!ban->expires) {
        sys_str_copy(reason, "You have been banned", size);
        return;
    }
    // Adding 59 rounds up to whole minutes: 61 seconds left read as 2 minutes, 300 as 5, and a ban
    // in its last second still says 1 minute.
    int64_t minutes = (ban->expires - sys_timestamp() + 59) / 60;
    sys_str_format(reason, size, "You have been banned for %d minute%s", (int)minutes,
                   minutes == 1 ? "" : "s");
}

// Asked by the endpoint about a new address: 0 lets it in, -1 refuses it with the text in reason.
// Expired bans go first, so one that has just ended no longer counts.
static int on_check_client(const NET_ADDRESS *address, char *reason, int reason_size, void *user) {
    expire_bans();
    for (const SERVER_BAN &ban : server.bans) {
        if (ban.address.type && address_matches(&ban.address, address)) {
            ban_reason(&ban, reason, reason_size);
            // A banned host retries every half second: one line a minute is enough.
            static int64_t last_logged;
            if (sys_timestamp() - last_logged >= 60) {
                last_logged = sys_timestamp();
                char text[64];
                sys_addr_format(address, text, sizeof(text));
                sys_log("server", "join refused. addr=%s reason='banned'", text);
            }
            return -1;
        }
    }
    return 0;
}

// Bans are per host: the address without a port.
static void format_host(const NET_ADDRESS *address, char *buffer, int size) {
    sys_str_format(buffer, size, "%d.%d.%d.%d", address->ip[0], address->ip[1], address->ip[2],
                   address->ip[3]);
}

static int bans_loaded;   // until then (server.cfg runs first) saving would lose the last run's
static int expired_bans_skipped;

// Every change rewrites "bans.cfg" in the user directory as console lines with absolute ends,
// so a restart keeps them; a temp file and a rename, so a crash never leaves half a list.
static void save_bans() {
    if (!bans_loaded || !storage_user_dir()[0])
        return;
    char path[STORAGE_MAX_PATH], temp[STORAGE_MAX_PATH];
    if (!storage_user_path("bans.cfg", path, sizeof(path)) ||
        !storage_user_path("bans.cfg.tmp", temp, sizeof(temp)))
        return;
    SYS_FILE file = sys_file_open(temp, FILE_WRITE);
    // One flag gathers open, write and sync failures, so the file is closed on each path and the
    // decision is taken once, at the rename.
    int failed = !file;
    for (int i = 0; file && i < SERVER_MAX_BANS; i++) {
        const SERVER_BAN *ban = &server.bans[i];
        if (!ban->address.type)
            continue;
        char address[64], line[128];
        format_host(&ban->address, address, sizeof(address));
        int length =
            sys_str_format(line, sizeof(line), "ban_until %s %lld\n", address, (long long)ban->expires);
        if (sys_file_write(file, line, (unsigned)length) != (unsigned)length)
            failed = 1;
    }
    // Syncing before the rename matters: otherwise the new name could reach the disk before the
    // data, and a crash would leave an empty or partial list.
    if (file && sys_file_sync(file) != 0)
        failed = 1;
    if (file)
        sys_file_close(file);
    // On failure the previous bans.cfg is untouched and just the temp file goes.
    if (failed || sys_file_rename(temp, path) != 0) {
        sys_file_delete(temp);
        sys_log("server", "failed to save the bans to '%s'", path);
    }
}

// Adds or renews a ban and drops each connected client of that host. seconds of 0 or less bans for
// good. The entry comes from the host's existing ban, else a free place, else one that gives way,
// so a host has at most one entry.
int server_ban_address(const NET_ADDRESS *address, int seconds, const char *reason) {
    expire_bans();
    SERVER_BAN *slot = nullptr;
    for (SERVER_BAN &ban : server.bans)
        if (ban.address.type && address_matches(&ban.address, address))
            slot = &ban;
    for (int i = 0; !slot && i < SERVER_MAX_BANS; i++)
        if (!server.bans[i].address.type)
            slot = &server.bans[i];
    // A full list still bans: the entry closest to its end makes room (bans for good last).
    for (int i = 0; !slot && i < SERVER_MAX_BANS; i++) {
        SERVER_BAN *ban = &server.bans[i];
        // Permanent bans are passed over. With ends at 500, 300 and never, the entry ending at 300
        // is replaced.
        if (ban->expires && (!slot || !slot->expires || ban->expires < slot->expires))
            slot = ban;
    }
    // Reached when all the bans are permanent: the first entry gives way, so the new ban still
    // takes hold.
    if (!slot)
        slot = &server.bans[0];
    slot->address = *address;
    slot->address.port = 0;
    slot->expires = seconds > 0 ? sys_timestamp() + seconds : 0;
    // Saved after the end time is set and before the clients are dropped.
    save_bans();
    char text[128], host[64];
    ban_reason(slot, text, sizeof(text));
    if (reason && reason[0])
        sys_str_format(text + strlen(text), (int)(sizeof(text) - strlen(text)), " (%s)", reason);
    format_host(address, host, sizeof(host));
    sys_log("server", "banned %s: %s", host, text);
    // Goes on after the first match, because several clients can share one host. Dummies have no
    // address and are passed over.
    for (int i = 0; i < SERVER_MAX_CLIENTS; i++) {
        const NET_ADDRESS *from = client_address(i);
        if (from && address_matches(from, address))
            drop_client(i, text);
    }
    return 0;
}

int server_ban_client(int client_id, int seconds, const char *reason) {
    const NET_ADDRESS *address = client_address(client_id);
    if (!address)
        return -1;
    // Dropping the client ends its connection, so the endpoint's own address must not be used for
    // the comparisons that follow.
    NET_ADDRESS copy = *address;
    return server_ban_address(&copy, seconds, reason);
}

// ---- secrets ----

int server_secret_equal(const char *given, const char *secret) {
    // Every byte of both fixed-size windows is compared, so the time does not tell where the
    // first difference lies or how long the secret is.
    enum { WINDOW = 256 };
    // Zeroed, so the comparison below reads defined bytes past the end of the shorter string.
    unsigned char a[WINDOW] = {}, b[WINDOW] = {};
    size_t given_length = strnlen(given, WINDOW);
    size_t secret_length = strnlen(secret, WINDOW);
    memcpy(a, given, given_length);
    memcpy(b, secret, secret_length);
    unsigned diff = given_length == secret_length ? 0u : 1u;
    // Text of 256 bytes or more fails even when both sides agree, because bytes beyond the window
    // are not compared.
    if (given_length >= WINDOW || secret_length >= WINDOW)
        diff = 1;
    for (int i = 0; i < WINDOW; i++)
        diff |= (unsigned)(a[i] ^ b[i]);
    return diff == 0;
}

// ---- map ----

static int map_name_ok(const char *name) {
    // The name becomes part of "maps/%s.map", so it has to be a plain file name. The length limit
    // lets it fit server.map_name whole, with its terminator.
    return storage_is_safe_name(name) && strlen(name) < SERVER_MAX_MAP_NAME && !strchr(name, ' ');
}

int server_map_available(const char *name) {
    if (!map_name_ok(name))
        return 0;
    char path[STORAGE_MAX_PATH], reason[STORAGE_MAX_PATH + 128];
    sys_str_format(path, sizeof(path), "maps/%s.map", name);
    return storage_check_read(path, reason, sizeof(reason)) == 0;
}

// Returns the whole file in memory the caller must release with sys_free. A missing, empty,
// oversized or shortly read file gives null and a size of 0.
static unsigned char *read_map_file(const char *path, int *size) {
    SYS_FILE file = storage_open(path, FILE_READ);
    if (!file)
        return nullptr;
    long length = sys_file_length(file);
    unsigned char *data = nullptr;
    if (length > 0 && length <= MAP_MAX_FILE_SIZE)
        data = (unsigned char *)sys_alloc_here((size_t)length);
    if (data && sys_file_read(file, data, (unsigned)length) != (unsigned)length) {
        sys_free(data);
        data = nullptr;
    }
    sys_file_close(file);
    *size = data ? (int)length : 0;
    return data;
}

// Makes `name` the current map: the bytes served to clients, the datafile and the collision.
static int load_map(const char *name) {
    if (!map_name_ok(name)) {
        sys_log("server", "refusing map name '%s': not a plain file name of at most %d characters", name,
                SERVER_MAX_MAP_NAME - 1);
        return -1;
    }
    char path[STORAGE_MAX_PATH];
    sys_str_format(path, sizeof(path), "maps/%s.map", name);
    int size = 0;
    unsigned char *data = read_map_file(path, &size);
    if (!data) {
        sys_log("server", "failed to load map '%s'", path);
        return -1;
    }
    // The file is opened a second time: data keeps the raw bytes that clients download, while the
    // datafile is the form the game reads. Both must succeed before the running map is touched.
    DATAFILE *df = datafile_open_file(storage_open(path, FILE_READ), path);
    if (!df) {
        sys_log("server", "failed to open map '%s'", path);
        sys_free(data);
        return -1;
    }
    // The game lets go of the old map before the datafile under it is closed.
    game.map_unload();
    datafile_close(server.map);
    server.map = df;
    if (game.map_load(server.map) != 0) {
        sys_log("server", "map '%s' has no game layer", path);
        sys_free(data);
        // Back to the map that was running, so the world stays playable; from its file, as the
        // collision map converted its tiles in place.
        game.map_unload();
        datafile_close(server.map);
        server.map = nullptr;
        // During server_init the name is empty, so there is no earlier map to return to and the
        // start fails.
        if (server.map_name[0]) {
            char old_path[STORAGE_MAX_PATH];
            sys_str_format(old_path, sizeof(old_path), "maps/%s.map", server.map_name);
            server.map = datafile_open_file(storage_open(old_path, FILE_READ), old_path);
            game.map_load(server.map);
        }
        return -1;
    }
    // The old bytes are released only now. In the failure paths above, map_data, map_size and
    // map_crc still describe the old map, so downloads of it can go on.
    sys_free(server.map_data);
    server.map_data = data;
    server.map_size = size;
    // Computed over the file's bytes as they are sent, so it describes the same data the client
    // receives.
    server.map_crc = (unsigned)crc32(0L, data, (uInt)size);
    sys_str_copy(server.map_name, name, sizeof(server.map_name));
    sys_log("server", "map '%s' loaded, crc=%08x size=%d", name, server.map_crc, size);
    // Comes last, when the map, its name and its bytes all belong together.
    game.map_start();
    return 0;
}

// Switches map for everybody who is past the join checks. On success and on failure sv_map is set
// to the map that is really running: update_settings compares the two on each pass, and a bad name
// left there would be tried again every time.
int server_change_map(const char *name) {
    if (load_map(name) != 0) {
        sys_str_copy(server_config.sv_map, server.map_name, sizeof(server_config.sv_map));
        return -1;
    }
    sys_str_copy(server_config.sv_map, server.map_name, sizeof(server_config.sv_map));
    for (int i = 0; i < SERVER_MAX_CLIENTS; i++) {
        SERVER_CLIENT *client = &server.clients[i];
        // Dummies and bots have nothing to download, so they enter the new map at once and stay
        // INGAME.
        if (client->dummy) {
            game.client_enter(i);
            continue;
        }
        // A client that is merely connected has not been told of a map yet; handle_info will send
        // it the current one.
        if (client->state < SERVER_CLIENT_LOADING)
            continue;
        // Snapshots stop until the client enters the new map; its bases are of the old one.
        client->state = SERVER_CLIENT_LOADING;
        client->join_progress = sys_time_get();
        client->readytoenter_sent = 0;
        client->got_input = 0;
        // Tick numbers run on across a map change, so an old acknowledgement would otherwise still
        // name a snapshot of the old map as base.
        client->last_acked_snapshot = -1;
        snapshot_storage_purge_all(&client->snapshots);
        reset_inputs(client);
        send_map_change(i);
    }
    return 0;
}

static void send_map_data(int client_id, int chunk) {
    // Checked before the multiplication, so a huge chunk number cannot overflow. The -1 keeps an
    // exact multiple from gaining an empty chunk: with a chunk size of 1000, a map of 2000 bytes
    // ends at chunk 1 and one of 2001 at chunk 2.
    if (server.map_size <= 0 || chunk < 0 || chunk > (server.map_size - 1) / SERVER_MAP_CHUNK_SIZE)
        return;
    int offset = chunk * SERVER_MAP_CHUNK_SIZE;
    int size =
        server.map_size - offset < SERVER_MAP_CHUNK_SIZE ? server.map_size - offset : SERVER_MAP_CHUNK_SIZE;
    MSG_PACKER packer;
    msg_begin_system(&packer, SYSMSG_MAP_DATA);
    // 1 marks the last chunk. For 2500 bytes in chunks of 1000, chunk 2 starts at 2000, carries
    // 500 and gets the flag.
    msgpacker_add_int(&packer, offset + size >= server.map_size ? 1 : 0);
    msgpacker_add_int(&packer, server.map_size);
    msgpacker_add_int(&packer, size);
    msgpacker_add_raw(&packer, server.map_data + offset, size);
    server_send_msg(client_id, &packer, MSG_VITAL | MSG_FLUSH);
    if (config.debug)
        sys_log("server", "sending chunk %d with size %d", chunk, size);
}

// ---- inputs ----

const SERVER_INPUT *server_input_for_tick(const SERVER_CLIENT *client, int tick) {
    // Picks the newest input that is not later than the tick. The entries are in order of arrival,
    // not of tick, so the whole ring is searched: with inputs for 10, 15 and 12, tick 14 uses 12.
    // An input stays in force until a newer one applies; null means none has arrived.
    const SERVER_INPUT *best = nullptr;
    for (const SERVER_INPUT &input : client->inputs)
        if (input.tick >= 0 && input.tick <= tick && (!best || input.tick > best->tick))
            best = &input;
    return best;
}

// Works from the tick number instead of adding up periods, so rounding does not build up. At 50
// ticks a second and a clock of 1000000, tick 3 starts 60000 after start_time.
int64_t server_tick_start_time(int tick) {
    return server.start_time + (int64_t)tick * sys_time_freq() / SERVER_TICK_SPEED;
}

// Reads the acknowledged snapshot, the tick the input is meant for and its words. It updates the
// delta base and the latency, answers with the timing, and stores the input in the ring for
// run_tick.
static void handle_input(int client_id, SERVER_CLIENT *client, MSG_UNPACKER *u) {
    int ack = msgunpacker_get_int(u);
    int pred_tick = msgunpacker_get_int(u);
    int size = msgunpacker_get_int(u);
    // size counts bytes of whole ints, so anything that is not a multiple of 4 is refused, and the
    // limit bounds the loop below.
    if (u->error || size < 0 || size > SERVER_MAX_INPUT_SIZE || size % 4 != 0)
        return;
    int words[SERVER_INPUT_WORDS] = {};
    for (int i = 0; i < size / 4; i++) {
        int value = msgunpacker_get_int(u);
        // Surplus words are read and dropped, and missing ones stay 0, so a message of another
        // length still gives a full set of words.
        if (i < SERVER_INPUT_WORDS)
            words[i] = value;
    }
    // The state is tested here, so an input still under way when a map change puts the client back
    // to LOADING has no effect.
    if (u->error || client->state != SERVER_CLIENT_INGAME)
        return;

    int64_t now = sys_time_get();
    // Inputs can arrive out of order: an older ack would name a base the client may have purged.
    if (ack < 0) {
        // The client says it holds no snapshot, so the next one is built against the empty base.
        client->last_acked_snapshot = -1;
    } else if (ack > client->last_acked_snapshot || client->last_acked_snapshot < 0) {
        int64_t sent_time;
        // An acknowledgement counts only if that snapshot is still stored, so a made-up or long
        // gone tick never becomes the base.
        if (snapshot_storage_get(&client->snapshots, ack, &sent_time, nullptr, nullptr) >= 0) {
            client->last_acked_snapshot = ack;
            int rtt = (int)clock_ms(now - sent_time);
            // Moves a quarter of the way to each new sample: 40 followed by a round trip of 80
            // gives (120 + 80) / 4 = 50. The first sample is taken as it is, so the average does
            // not have to climb from 0.
            client->latency = client->latency ? (client->latency * 3 + rtt) / 4 : rtt;
        }
    }

    // A hostile tick far from now must not overflow the timing arithmetic.
    int timing_tick = pred_tick;
    if (timing_tick > server.tick + 1000000)
        timing_tick = server.tick + 1000000;
    if (timing_tick < server.tick - 1000000)
        timing_tick = server.tick - 1000000;
    // Milliseconds between now and the start of that tick: positive when the input came early,
    // negative when late. The reply carries the tick as sent, not the limited one, so the client
    // can match it.
    int64_t time_left = clock_ms(server_tick_start_time(timing_tick) - now);
    MSG_PACKER packer;
    msg_begin_system(&packer, SYSMSG_INPUT_TIMING);
    msgpacker_add_int(&packer, pred_tick);
    msgpacker_add_int(&packer, (int)time_left);
    server_send_msg(client_id, &packer, 0);

    // The ring overwrites the entry written longest ago, whatever its tick. A negative tick is
    // stored as -1, which marks the entry unused.
    SERVER_INPUT *slot = &client->inputs[client->input_next];
    client->input_next = (client->input_next + 1) % SERVER_MAX_INPUTS;
    slot->tick = pred_tick < 0 ? -1 : pred_tick;
    memcpy(slot->data, words, sizeof(slot->data));

    // Entering the game and changing the map both clear got_input, so the game is told once for
    // each time the client enters.
    if (!client->got_input) {
        client->got_input = 1;
        sys_log("server", "player is online. cid=%d", client_id);
        game.client_online(client_id);
    }
}

// ---- remote console ----

// Failed logins count per address, not per connection: reconnecting must not reset the count.
static SERVER_RCON_FAILURE *rcon_failures_of(const NET_ADDRESS *address) {
    // Returns the host's failure record and never null: the existing one, else a free entry, else
    // the one whose last failure is oldest. A claimed entry starts with a count of 0. Records
    // older than SERVER_RCON_BAN_SECONDS are cleared on the way, so old mistakes do not add up
    // with new ones.
    int64_t now = sys_timestamp();
    SERVER_RCON_FAILURE *oldest = &server.rcon_failures[0];
    for (SERVER_RCON_FAILURE &f : server.rcon_failures) {
        if (f.address.type && now - f.last > SERVER_RCON_BAN_SECONDS)
            memset(&f, 0, sizeof(f));
        if (f.address.type && address_matches(&f.address, address))
            return &f;
    }
    for (SERVER_RCON_FAILURE &f : server.rcon_failures) {
        if (!f.address.type) {
            oldest = &f;
            break;
        }
        if (f.last < oldest->last)
            oldest = &f;
    }
    memset(oldest, 0, sizeof(*oldest));
    oldest->address = *address;
    oldest->last = now;
    return oldest;
}

// Checks a login for the remote console. A success clears the host's failures and unlocks
// rcon_command for this connection; a failure is counted, answered and, at the limit, turned into
// a ban that also drops the client.
static void rcon_auth(int client_id, SERVER_CLIENT *client, MSG_UNPACKER *u) {
    msgunpacker_get_string(u);   // user name, unused
    const char *password = msgunpacker_get_string(u);
    if (u->error)
        return;
    // An empty password switches the console off. This must come before the comparison, which
    // would accept an empty guess.
    if (!server_config.sv_rcon_password[0]) {
        send_rcon_line(client_id, "The remote console is disabled on this server");
        return;
    }
    // A second login on the same connection is ignored, so it can neither count as a failure nor
    // change anything.
    if (client->rcon_authed)
        return;
    const NET_ADDRESS *address = client_address(client_id);
    if (!address)
        return;
    SERVER_RCON_FAILURE *failures = rcon_failures_of(address);
    if (server_secret_equal(password, server_config.sv_rcon_password)) {
        client->rcon_authed = 1;
        memset(failures, 0, sizeof(*failures));
        send_rcon_auth_status(client_id, 1);
        send_rcon_line(client_id, "Authentication successful. Remote console access granted.");
        sys_log("server", "cid=%d authenticated for the remote console", client_id);
        return;
    }
    failures->count++;
    failures->last = sys_timestamp();
    sys_log("server", "cid=%d failed remote console authentication (%d of %d)", client_id, failures->count,
            SERVER_RCON_MAX_FAILURES);
    send_rcon_auth_status(client_id, 0);
    send_rcon_line(client_id, "Wrong password");
    if (failures->count >= SERVER_RCON_MAX_FAILURES) {
        // The ban below drops this client, and address points into the endpoint's record of it, so
        // a copy is passed on.
        NET_ADDRESS banned = *address;
        // Starts again from 0, so the first wrong password after the ban ends does not lead
        // straight to another.
        memset(failures, 0, sizeof(*failures));
        server_ban_address(&banned, SERVER_RCON_BAN_SECONDS, "too many remote console logins");
    }
}

// Anywhere in the line: one line can hold several commands.
static int is_secret_command(const char *line) {
    static const char *const secrets[] = {"sv_rcon_password", "sv_password"};
    for (const char *secret : secrets)
        if (strstr(line, secret))
            return 1;
    return 0;
}

static void rcon_command(int client_id, SERVER_CLIENT *client, MSG_UNPACKER *u) {
    const char *line = msgunpacker_get_string(u);
    if (u->error || !client->rcon_authed)
        return;
    // A line that sets a password is logged without its argument.
    sys_log("server", "cid=%d rcon='%s'", client_id, is_secret_command(line) ? "(password setting)" : line);
    char copy[CONSOLE_MAX_LINE + 1];
    sys_str_copy(copy, line, sizeof(copy));
    // While this is set, console output also goes to that client and con_exec accepts only plain
    // file names. It must return to -1 afterwards, or later output of the server would go to the
    // client too.
    server.rcon_client = client_id;
    console_run_line(copy);
    server.rcon_client = -1;
}

// ---- messages from clients ----

static void handle_info(int client_id, SERVER_CLIENT *client, MSG_UNPACKER *u) {
    // First message of a join: checks version and password, names the client and sends it the map.
    // A refusal drops the connection with a reason. On success the client is LOADING, and its
    // requests for map data are answered.
    const char *version = msgunpacker_get_string(u);
    char version_copy[64];
    sys_str_copy(version_copy, version, sizeof(version_copy));
    const char *name = msgunpacker_get_string(u);
    char name_copy[128];
    sys_str_copy(name_copy, name, sizeof(name_copy));
    msgunpacker_get_string(u);   // clan, unused
    const char *password = msgunpacker_get_string(u);
    // Accepted once per connection: when the client is past CONNECTED, a repeated message can
    // neither rename it nor restart the join.
    if (u->error || client->state != SERVER_CLIENT_CONNECTED)
        return;
    char address[64] = "";
    if (client_address(client_id))
        sys_addr_format(client_address(client_id), address, sizeof(address));
    sys_str_sanitize_strong(name_copy);
    if (strcmp(version_copy, PINDREL_NET_VERSION) != 0) {
        char reason[128];
        sys_str_format(reason, sizeof(reason), "Wrong version. Server is running '%s'", PINDREL_NET_VERSION);
        sys_log("server", "join refused. name='%s' addr=%s reason='wrong version'", name_copy, address);
        drop_client(client_id, reason);
        return;
    }
    // An empty sv_password means the server is open, and whatever password was sent is ignored.
    if (server_config.sv_password[0] && !server_secret_equal(password, server_config.sv_password)) {
        sys_log("server", "join refused. name='%s' addr=%s reason='wrong password'", name_copy, address);
        drop_client(client_id, "Wrong password");
        return;
    }
    // The slot is already CONNECTED, which server_set_client_name requires. It also cleans the
    // name and makes it unique, so the log line below prints the stored name.
    server_set_client_name(client_id, name_copy);
    sys_log("server", "player joins. cid=%d name='%s' addr=%s", client_id, client->name, address);
    client->state = SERVER_CLIENT_LOADING;
    client->join_progress = sys_time_get();
    send_map_change(client_id);
}

// Each step of the join tests the state it needs and ignores the message otherwise, without
// dropping the client. After a map change, messages about the old map can still be under way and
// must not move the state on.
static void handle_system_message(int client_id, SERVER_CLIENT *client, int id, MSG_UNPACKER *u) {
    switch (id) {
    case SYSMSG_INFO:
        handle_info(client_id, client, u);
        break;
    case SYSMSG_REQUEST_MAP_DATA: {
        int chunk = msgunpacker_get_int(u);
        if (!u->error && client->state == SERVER_CLIENT_LOADING && knows_current_map(client)) {
            client->join_progress = sys_time_get();
            send_map_data(client_id, chunk);
        }
        break;
    }
    case SYSMSG_READY:
        if (client->state == SERVER_CLIENT_LOADING && knows_current_map(client)) {
            client->state = SERVER_CLIENT_READY;
            client->join_progress = sys_time_get();
            // Opens the way for one answer to the next start message, see handle_game_message.
            client->readytoenter_sent = 0;
            if (config.debug)
                sys_log("server", "player is ready. cid=%d", client_id);
        }
        break;
    case SYSMSG_ENTER_GAME:
        // The state alone is not enough: the client must also have been sent the ready answer,
        // which shows that the game accepted its start message.
        if (client->state == SERVER_CLIENT_READY && client->readytoenter_sent) {
            client->state = SERVER_CLIENT_INGAME;
            client->join_progress = sys_time_get();
            client->got_input = 0;
            // Starts with no base and an empty input ring, so the first snapshot in the game is a
            // full one.
            client->last_acked_snapshot = -1;
            snapshot_storage_purge_all(&client->snapshots);
            reset_inputs(client);
            sys_log("server", "player has entered the game. cid=%d name='%s'", client_id, client->name);
            game.client_enter(client_id);
        }
        break;
    case SYSMSG_INPUT:
        handle_input(client_id, client, u);
        break;
    case SYSMSG_RCON_AUTH:
        rcon_auth(client_id, client, u);
        break;
    case SYSMSG_RCON_CMD:
        rcon_command(client_id, client, u);
        break;
    case SYSMSG_PING: {
        // Leaves with the flush at the end of this pass: a packet full of pings gets one
        // packet of replies, not a datagram each.
        MSG_PACKER packer;
        msg_begin_system(&packer, SYSMSG_PING_REPLY);
        server_send_msg(client_id, &packer, 0);
        break;
    }
    default:
        break;   // replies and unknown ids: nothing to do
    }
}

static void handle_game_message(int client_id, SERVER_CLIENT *client, int id, MSG_UNPACKER *u) {
    // In the game, a late start message is ignored and the rest goes to the game.
    if (client->state == SERVER_CLIENT_INGAME) {
        if (!game.is_start_info(id))
            game.message(client_id, id, u);
        return;
    }
    // sv_readytoenter answers the first cl_startinfo after each SYSMSG_READY, and only that.
    if (client->state != SERVER_CLIENT_READY || client->readytoenter_sent || !game.is_start_info(id))
        return;
    // A message the game drops, or an answer that could not be sent, leaves readytoenter_sent at
    // 0, so the client can try again.
    if (game.message(client_id, id, u) != 0)
        return;
    if (game.send_ready_to_enter(client_id) == 0)
        client->readytoenter_sent = 1;
}

// Entry point for one message of a connected client: checks the slot and size, copies the data,
// and sends it to the system or game handler. The size limit equals the size of the local buffer,
// so the copy cannot run over.
void server_handle_chunk(int client_id, const void *data, int size) {
    if (!valid_client(client_id) || size <= 0 || size > NET_MAX_PAYLOAD)
        return;
    SERVER_CLIENT *client = &server.clients[client_id];
    if (client->state == SERVER_CLIENT_EMPTY || client->dummy)
        return;
    // Strings are sanitised in place; the endpoint's buffer is not ours to change.
    unsigned char buffer[NET_MAX_PAYLOAD];
    memcpy(buffer, data, (size_t)size);
    int system = 0;
    MSG_UNPACKER unpacker;
    int id = msg_read_begin(&unpacker, buffer, size, &system);
    if (id < 0)
        return;
    if (system)
        handle_system_message(client_id, client, id, &unpacker);
    else
        handle_game_message(client_id, client, id, &unpacker);
}

// ---- server info ----

static const unsigned char info_magic[4] = {0xff, 0xff, 0xff, 0xff};

// Builds the answer to an info request and sends it if the byte budget allows. A token of 0 or
// more selects the "inf2" form and is sent back as decimal text; -1 selects "info" without it.
// Numbers travel as strings, and their order is the wire format, so fields cannot be moved.
static void send_info(const NET_ADDRESS *address, int token) {
    MSG_PACKER packer;
    msgpacker_reset(&packer);
    msgpacker_add_raw(&packer, info_magic, 4);
    msgpacker_add_raw(&packer, token >= 0 ? "inf2" : "info", 4);
    char number[16];
    if (token >= 0) {
        sys_str_format(number, sizeof(number), "%d", token);
        msgpacker_add_string(&packer, number, 0);
    }
    msgpacker_add_string(&packer, PINDREL_VERSION, 31);
    msgpacker_add_string(&packer, server_config.sv_name, 63);
    msgpacker_add_string(&packer, server.map_name, 31);
    msgpacker_add_string(&packer, game.gametype(), 15);
    msgpacker_add_string(&packer, server_config.sv_password[0] ? "1" : "0", 0);
    sys_str_format(number, sizeof(number), "%d", game.progression());
    msgpacker_add_string(&packer, number, 0);
    // Uses the same test as the list below, so the count matches the number of entries that
    // follow. Dummies and bots are in the game and count as players.
    int players = 0;
    for (const SERVER_CLIENT &c : server.clients)
        if (c.state >= SERVER_CLIENT_LOADING)
            players++;
    sys_str_format(number, sizeof(number), "%d", players);
    msgpacker_add_string(&packer, number, 0);
    sys_str_format(number, sizeof(number), "%d", server_max_players());
    msgpacker_add_string(&packer, number, 0);
    for (int i = 0; i < SERVER_MAX_CLIENTS; i++) {
        if (server.clients[i].state < SERVER_CLIENT_LOADING)
            continue;
        msgpacker_add_string(&packer, server.clients[i].name, 0);
        sys_str_format(number, sizeof(number), "%d", game.client_score(i));
        msgpacker_add_string(&packer, number, 0);
    }
    // Tested before the budget, so a reply that cannot be sent does not use any of it.
    if (packer.error || !server.net)
        return;
    // A reply is bigger than the request: never a free amplifier for forged senders.
    int wire_size = msgpacker_size(&packer) + NET_CONNLESS_HEADER_SIZE;
    // Players too: a source address proves nothing, and theirs are the ones worth forging.
    if (!replylimit_take(&server.info_limit, address, wire_size))
        return;
    NET_CHUNK chunk = {};
    chunk.client_id = -1;
    chunk.address = *address;
    chunk.flags = SEND_FLAG_CONNLESS;
    chunk.data = msgpacker_data(&packer);
    chunk.data_size = msgpacker_size(&packer);
    netserver_send(server.net, &chunk);
}

void server_handle_connless(const NET_ADDRESS *address, const void *data, int size) {
    const unsigned char *bytes = (const unsigned char *)data;
    if (!address || size < 8 || memcmp(bytes, info_magic, 4) != 0)
        return;
    int token;
    // The older request is 8 bytes, magic and word. The newer one adds a single token byte, so a
    // token lies between 0 and 255 and cannot be taken for the -1 that stands for "none".
    if (size == 8 && memcmp(bytes + 4, "gief", 4) == 0)
        token = -1;
    else if (size == 9 && memcmp(bytes + 4, "gie2", 4) == 0)
        token = bytes[8];
    else
        return;   // nothing else is asked of a game server
    send_info(address, token);
}

// ---- snapshots ----

void *server_snap_new_item(int type, int id, int size) {
    // Useful only while game.snap runs for a client: send_snapshot resets the builder before that
    // call and finishes the snapshot after it.
    return snapshot_builder_try_add_item(&server.builder, type, id, size);
}

// Builds one client's view of the current tick, stores it and sends it as a difference to the last
// snapshot the client acknowledged. The messages are not vital: when one is lost, the next is
// again built on an acknowledged base, so nothing has to be sent twice.
static void send_snapshot(int client_id, SERVER_CLIENT *client) {
    snapshot_builder_reset(&server.builder);
    game.snap(client_id);
    SNAPSHOT *snap = (SNAPSHOT *)snap_buffer;
    int snap_size = snapshot_builder_finish(&server.builder, snap);
    // Covers the complete snapshot and not the delta, so it checks the result of applying the
    // delta.
    int crc = snapshot_checksum(snap);
    int tick = server.tick;

    // Keeps the acknowledged snapshot, which is the next base, and limits how far back the storage
    // reaches. With a limit of 100 at tick 1000, an acknowledgement of 990 purges before 990, and
    // one of 700 purges before 900.
    int keep_from = tick - SERVER_SNAP_KEEP_TICKS;
    if (client->last_acked_snapshot > keep_from)
        keep_from = client->last_acked_snapshot;
    snapshot_storage_purge_before(&client->snapshots, keep_from);

    const SNAPSHOT *base = snapshot_empty();
    int delta_tick = -1;
    SNAPSHOT *stored = nullptr;
    // If the client has not acknowledged anything for so long that its base was purged, the lookup
    // fails and a full snapshot goes out.
    if (client->last_acked_snapshot >= 0 &&
        snapshot_storage_get(&client->snapshots, client->last_acked_snapshot, nullptr, &stored, nullptr) >=
            0) {
        base = stored;
        delta_tick = client->last_acked_snapshot;
    }
    // Stored before it is sent, because handle_input accepts an acknowledgement only for a
    // snapshot it finds in the storage.
    if (snapshot_storage_add(&client->snapshots, tick, sys_time_get(), snap_size, snap, 0) != 0)
        return;   // out of memory: skip this tick rather than name a base we do not hold

    int delta_size = snapshot_make_delta(base, snap, delta_buffer, sizeof(delta_buffer));
    // A delta that does not fit the buffer is tried once more against the empty snapshot. If that
    // fails too, this client gets nothing for this tick.
    if (delta_size < 0 && delta_tick >= 0) {
        base = snapshot_empty();
        delta_tick = -1;
        delta_size = snapshot_make_delta(base, snap, delta_buffer, sizeof(delta_buffer));
    }
    if (delta_size < 0)
        return;
    // The receiver finds the base as tick minus this offset. At tick 500 with base 490 it is 10;
    // for a full snapshot it is 501, which leads to -1, the mark for no base.
    int delta_offset = delta_tick < 0 ? tick + 1 : tick - delta_tick;

    MSG_PACKER packer;
    // Nothing changed since the base, so a short message naming the two ticks is enough.
    if (delta_size == 0) {
        msg_begin_system(&packer, SYSMSG_SNAP_EMPTY);
        msgpacker_add_int(&packer, tick);
        msgpacker_add_int(&packer, delta_offset);
        server_send_msg(client_id, &packer, 0);
        return;
    }
    int compressed = intarray_compress((const int *)delta_buffer, delta_size, compressed_buffer,
                                       sizeof(compressed_buffer));
    if (compressed < 0) {
        sys_log("server", "snapshot for cid=%d too large, skipped", client_id);
        return;
    }
    client->snapshot_bytes += compressed;
    // Rounds up: with parts of 900 bytes, 1800 bytes make 2 parts and 1801 make 3.
    int parts = (compressed + SERVER_SNAP_PART_SIZE - 1) / SERVER_SNAP_PART_SIZE;
    if (parts <= 1) {
        msg_begin_system(&packer, SYSMSG_SNAP_SINGLE);
        msgpacker_add_int(&packer, tick);
        msgpacker_add_int(&packer, delta_offset);
        msgpacker_add_int(&packer, crc);
        msgpacker_add_int(&packer, compressed);
        msgpacker_add_raw(&packer, compressed_buffer, compressed);
        server_send_msg(client_id, &packer, 0);
        return;
    }
    // Each part repeats the tick, the number of parts and the checksum, so it can be placed
    // without relying on the order of arrival. All parts but the last have the full size.
    for (int part = 0; part < parts; part++) {
        int offset = part * SERVER_SNAP_PART_SIZE;
        int part_size =
            compressed - offset < SERVER_SNAP_PART_SIZE ? compressed - offset : SERVER_SNAP_PART_SIZE;
        msg_begin_system(&packer, SYSMSG_SNAP);
        msgpacker_add_int(&packer, tick);
        msgpacker_add_int(&packer, delta_offset);
        msgpacker_add_int(&packer, parts);
        msgpacker_add_int(&packer, part);
        msgpacker_add_int(&packer, crc);
        msgpacker_add_int(&packer, part_size);
        msgpacker_add_raw(&packer, compressed_buffer + offset, part_size);
        server_send_msg(client_id, &packer, 0);
    }
}

// ---- the tick ----

static void run_tick() {
    // Advanced first, so the inputs chosen below and the simulation belong to the new tick.
    server.tick++;
    for (int i = 0; i < SERVER_MAX_CLIENTS; i++) {
        SERVER_CLIENT *client = &server.clients[i];
        if (client->state != SERVER_CLIENT_INGAME)
            continue;
        // Dummies and bots have no input ring; the game makes their input and gets it back through
        // the same call as a player's.
        if (client->dummy) {
            int input[SERVER_INPUT_WORDS] = {};
            game.dummy_input(i, input);
            game.client_input(i, input);
            continue;
        }
        const SERVER_INPUT *input = server_input_for_tick(client, server.tick);
        game.client_input(i, input ? input->data : nullptr);
    }
    game.tick();

    // Without sv_high_bandwidth snapshots go out on even ticks only. snap_done belongs inside this
    // branch: events of an odd tick have not been sent yet and must last until the next round.
    if (server_config.sv_high_bandwidth || server.tick % 2 == 0) {
        for (int i = 0; i < SERVER_MAX_CLIENTS; i++)
            if (server.clients[i].state == SERVER_CLIENT_INGAME && !server.clients[i].dummy)
                send_snapshot(i, &server.clients[i]);
        game.snap_done();
    }
}

// Bots live inside the network slots, at the highest free ids (the endpoint fills from the
// lowest): as many as sv_bots asks, fewer when humans need the room; with sv_bots_fill the bots
// and the humans together make sv_bots players.
static void update_bots() {
    // Works out how many bots there should be, then removes or adds the difference. With 8 network
    // slots, sv_bots 6 and 4 humans, filling gives 6 - 4 = 2 bots; otherwise it is the smaller of
    // 6 and the 4 free slots.
    int humans = count_connected();
    int wanted = server_config.sv_bots < server.network_slots ? server_config.sv_bots : server.network_slots;
    wanted = server_config.sv_bots_fill
                 ? wanted - humans
                 : (wanted < server.network_slots - humans ? wanted : server.network_slots - humans);
    if (wanted < 0)
        wanted = 0;
    int bots = 0;
    for (const SERVER_CLIENT &c : server.clients)
        bots += c.bot;
    // Removes from the lowest id up, which frees the ids the endpoint fills first.
    for (int id = 0; id < SERVER_MAX_CLIENTS && bots > wanted; id++) {
        if (server.clients[id].bot) {
            game.client_drop(id, "");
            reset_client(id);
            bots--;
        }
    }
    // Starts below the dummies, which hold the highest ids, and passes over occupied slots.
    for (int id = SERVER_MAX_CLIENTS - 1 - server.num_dummies; id >= 0 && bots < wanted; id--) {
        if (server.clients[id].state != SERVER_CLIENT_EMPTY)
            continue;
        reset_client(id);
        server.clients[id].state = SERVER_CLIENT_INGAME;
        server.clients[id].dummy = 1;
        server.clients[id].bot = 1;
        // Called after the state and both flags are set, so the game already sees the slot as a
        // bot in the game.
        game.client_enter(id);
        bots++;
    }
}

static void update_slots() {
    // Server-side players sit inside sv_max_clients, leaving at least one slot to join.
    int limit = server_config.sv_max_clients < 1                    ? 1
                : server_config.sv_max_clients > SERVER_MAX_CLIENTS ? SERVER_MAX_CLIENTS
                                                                    : server_config.sv_max_clients;
    int dummies = server_config.dbg_dummies < 0           ? 0
                  : server_config.dbg_dummies > limit - 1 ? limit - 1
                                                          : server_config.dbg_dummies;
    // network_slots plus the dummies present equals the limit last applied, so this one comparison
    // notices a changed sv_max_clients.
    if (dummies == server.num_dummies && limit == server_max_players())
        return;
    // All dummies are removed and made anew instead of adding the difference, so their ids and
    // numbers stay in one row from the top.
    for (int i = 0; i < SERVER_MAX_CLIENTS; i++) {
        if (server.clients[i].dummy && !server.clients[i].bot) {
            game.client_drop(i, "");
            reset_client(i);
        }
    }
    server.num_dummies = dummies;
    for (int n = 0; n < dummies; n++) {
        int id = SERVER_MAX_CLIENTS - 1 - n;
        if (server.clients[id].bot) {
            game.client_drop(id, "");
            reset_client(id);
        }
        // A human in this slot stays, and there is one dummy fewer than asked.
        if (server.clients[id].state != SERVER_CLIENT_EMPTY)
            continue;
        reset_client(id);
        server.clients[id].state = SERVER_CLIENT_INGAME;
        server.clients[id].dummy = 1;
        char name[SERVER_MAX_NAME];
        sys_str_format(name, sizeof(name), "dummy %d", n + 1);
        server_set_client_name(id, name);
        game.client_enter(id);
    }
    // Subtracts the dummies really placed, not the number asked for, so a slot kept by a human is
    // still counted. With a limit of 8 and dbg_dummies 10, 7 dummies are placed and 1 network slot
    // is left.
    server.network_slots = limit - server_nonhuman_players();
    netserver_set_max_clients(server.net, server.network_slots);
}

// Compares the settings with what is in force and applies the differences. The slots come first,
// because update_bots relies on network_slots and num_dummies.
static void update_settings() {
    update_slots();
    update_bots();
    if (server_config.sv_map_reload) {
        // Cleared before the reload, so one request gives one attempt even if it fails.
        server_config.sv_map_reload = 0;
        char name[SERVER_MAX_MAP_NAME];
        sys_str_copy(name, server.map_name, sizeof(name));
        server_change_map(name);
    } else if (strcmp(server_config.sv_map, server.map_name) != 0) {
        // server_change_map writes to sv_map, so it must not be given that buffer as its argument.
        char name[sizeof(server_config.sv_map)];
        sys_str_copy(name, server_config.sv_map, sizeof(name));
        server_change_map(name);
    }
    // A new password ends the remote console sessions opened with the old one; those clients have
    // to log in again.
    if (strcmp(server_config.sv_rcon_password, server.rcon_password) != 0) {
        for (SERVER_CLIENT &c : server.clients)
            c.rcon_authed = 0;
        sys_str_copy(server.rcon_password, server_config.sv_rcon_password, sizeof(server.rcon_password));
    }
}

// A join that makes no progress (no map chunk asked, no ready, no enter) for this long ends:
// such a client holds a slot while sending only keep-alives. A download that keeps asking for
// chunks never stalls, however long it takes.
static void drop_stalled_joins() {
    int64_t now = sys_time_get();
    for (int i = 0; i < SERVER_MAX_CLIENTS; i++) {
        const SERVER_CLIENT *c = &server.clients[i];
        // Clients in the game are not subject to this limit, and dummies do not join over the
        // network.
        if (c->dummy || c->state == SERVER_CLIENT_EMPTY || c->state == SERVER_CLIENT_INGAME)
            continue;
        if (now - c->join_progress > sys_time_freq() * SERVER_JOIN_TIMEOUT_SECONDS)
            drop_client(i, "Timeout while joining (no progress for 30 seconds)");
    }
}

// One pass of the server. Reading comes before the ticks, so inputs that have just arrived can
// still be used by them, and the flush comes last, so it sends what the whole pass has queued.
void server_update() {
    if (!server.net)
        return;
    // Settings changed by the last pass (console, rcon) apply before anything new is read.
    update_settings();
    NET_CHUNK chunk;
    // The endpoint reads a bounded number of datagrams per pass: a flood delays no tick.
    while (netserver_recv(server.net, &chunk)) {
        if (chunk.client_id < 0)
            server_handle_connless(&chunk.address, chunk.data, chunk.data_size);
        else
            server_handle_chunk(chunk.client_id, chunk.data, chunk.data_size);
    }

    int64_t now = sys_time_get();
    // After a stall longer than a second the schedule moves on instead of racing to catch up.
    if (now - server_tick_start_time(server.tick + 1) > sys_time_freq()) {
        sys_log("server", "stalled, skipping the schedule ahead to tick %d", server.tick + 1);
        // Sets start_time so that the current tick begins now and the next is due one period
        // later. server.tick is unchanged, so tick numbers stay without gaps for inputs and
        // snapshots.
        server.start_time = now - (int64_t)server.tick * sys_time_freq() / SERVER_TICK_SPEED;
    }
    // now is not read again, so ticks that fall due while this loop runs wait for the next pass.
    // running is tested because a shutdown command may have been read above.
    while (server.running && now >= server_tick_start_time(server.tick + 1))
        run_tick();

    drop_stalled_joins();
    heartbeat_update(server.net);
    netserver_update(server.net);
    netserver_flush(server.net);
}

// ---- console ----

static int is_log_line(const char *text) {
    // sys_log lines start with "[YYYY-MM-DD HH:MM:SS][": they reach us as a sink and are on
    // standard output already.
    static const char shape[] = "[0000-00-00 00:00:00][";
    for (int i = 0; shape[i]; i++) {
        // A '0' in the shape stands for any digit and other characters must match exactly. Shorter
        // text ends the loop at its terminator, which matches nothing in the shape, so nothing is
        // read beyond it.
        if (shape[i] == '0' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != shape[i])
            return 0;
    }
    return 1;
}

static void console_output_callback(const char *text, void *user) {
    // sys_log below leads back into this callback, which is also a log sink. The flag ends that
    // second call at once; without it one line would repeat without end.
    static int busy;
    if (busy)
        return;
    busy = 1;
    if (server.rcon_client >= 0)
        send_rcon_line(server.rcon_client, text);
    if (!is_log_line(text))
        sys_log("console", "%s", text);
    busy = 0;
}

static void con_status(const CONSOLE_RESULT *result, void *user) {
    for (int i = 0; i < SERVER_MAX_CLIENTS; i++) {
        const SERVER_CLIENT *c = &server.clients[i];
        if (c->state == SERVER_CLIENT_EMPTY)
            continue;
        char address[64] = "dummy";
        if (client_address(i))
            sys_addr_format(client_address(i), address, sizeof(address));
        if (c->state == SERVER_CLIENT_INGAME)
            console_print("id=%d name='%s' score=%d team=%s ping=%d addr=%s%s", i, c->name,
                          game.client_score(i), game.client_team_name(i), c->latency, address,
                          c->rcon_authed ? " admin" : "");
        else
            console_print("id=%d addr=%s connecting", i, address);
    }
}

static void con_kick(const CONSOLE_RESULT *result, void *user) {
    int id = console_arg_int(result, 0);
    if (server_kick(id, "Kicked by console") != 0)
        console_print("invalid client id to kick");
}

// Tells a client id from an address: one or two digits count as an id, anything else is left to
// the address parser. Whether such a client exists is for the caller to check.
static int parse_client_id(const char *text, int *id) {
    if (!text[0] || strlen(text) > 2)
        return 0;
    for (const char *p = text; *p; p++)
        if (*p < '0' || *p > '9')
            return 0;
    *id = console_str_to_int(text);
    return 1;
}

static void con_ban(const CONSOLE_RESULT *result, void *user) {
    const char *target = console_arg_str(result, 0);
    // Without a second argument a ban lasts 5 minutes; 0 or a negative number makes it permanent.
    // The cap of 525600 minutes is 365 days, or 31536000 seconds, which still fits an int.
    int minutes = console_arg_count(result) > 1 ? console_arg_int(result, 1) : 5;
    if (minutes < 0)
        minutes = 0;
    if (minutes > 525600)
        minutes = 525600;
    NET_ADDRESS address = {};
    int id;
    if (parse_client_id(target, &id)) {
        if (!client_address(id)) {
            console_print("invalid client id to ban");
            return;
        }
        // A copy, because the ban drops this client while the address is still being compared.
        address = *client_address(id);
    } else if (sys_addr_from_str(&address, target) != 0 || address.type != NET_ADDR_IPV4) {
        console_print("invalid network address to ban");
        return;
    }
    server_ban_address(&address, minutes * 60, "");   // logs it, which the console shows
}

static void con_unban(const CONSOLE_RESULT *result, void *user) {
    NET_ADDRESS address = {};
    if (sys_addr_from_str(&address, console_arg_str(result, 0)) != 0 || address.type != NET_ADDR_IPV4) {
        console_print("invalid network address to unban");
        return;
    }
    for (SERVER_BAN &ban : server.bans) {
        // Stops at the first match, since server_ban_address keeps one entry per host.
        if (ban.address.type && address_matches(&ban.address, &address)) {
            memset(&ban, 0, sizeof(ban));
            save_bans();
            sys_log("server", "unbanned %s", console_arg_str(result, 0));
            console_print("unbanned %s", console_arg_str(result, 0));
            return;
        }
    }
    console_print("%s is not banned", console_arg_str(result, 0));
}

static void con_bans(const CONSOLE_RESULT *result, void *user) {
    // Clears ended bans first, so the list and its count show only those in force.
    expire_bans();
    int count = 0;
    for (const SERVER_BAN &ban : server.bans) {
        if (!ban.address.type)
            continue;
        char text[64];
        format_host(&ban.address, text, sizeof(text));
        if (ban.expires)
            console_print("#%d %s for %d minutes more", count, text,
                          (int)((ban.expires - sys_timestamp() + 59) / 60));
        else
            console_print("#%d %s for good", count, text);
        count++;
    }
    console_print("%d ban%s", count, count == 1 ? "" : "s");
}

// The form bans.cfg holds: an address and the ban's end in seconds since the epoch (0: never).
static void con_ban_until(const CONSOLE_RESULT *result, void *user) {
    NET_ADDRESS address = {};
    const char *end_text = console_arg_str(result, 1);
    char *end = nullptr;
    // end shows how far the number reached. The test below needs at least one digit and nothing
    // after it, so "12x" and an empty text are refused.
    long long expires = strtoll(end_text, &end, 10);
    if (sys_addr_from_str(&address, console_arg_str(result, 0)) != 0 || address.type != NET_ADDR_IPV4 ||
        !end || *end || end == end_text || expires < 0) {
        console_print("ban_until: expected an IPv4 address and an end time in seconds (0: never)");
        return;
    }
    // An entry that ran out while the server was down is counted for the message in load_bans and
    // not added.
    if (expires && expires <= sys_timestamp()) {
        expired_bans_skipped++;
        return;
    }
    // Turned into a duration, because server_ban_address expects one, and capped to fit its int.
    // The loop below then puts the exact end back, so neither the cap nor the passing clock shifts
    // it.
    int64_t seconds = expires ? expires - sys_timestamp() : 0;
    server_ban_address(&address, (int)(seconds > INT_MAX ? INT_MAX : seconds), "");
    for (SERVER_BAN &ban : server.bans)
        if (ban.address.type && address_matches(&ban.address, &address))
            ban.expires = expires;   // exactly as written, not rounded through "seconds from now"
}

// Just clears the flag: the loops in server_update and server_run see it and end, and the caller
// of server_run still has to call server_shutdown.
static void con_shutdown(const CONSOLE_RESULT *result, void *user) { server.running = 0; }

static void con_change_map(const CONSOLE_RESULT *result, void *user) {
    server_change_map(console_arg_str(result, 0));
}

// Password variables are set like any other but never show their value.
static const char *const secret_variables[] = {"sv_rcon_password", "sv_password"};
// The console's own exec handler and its argument, saved by server_register_commands so that
// con_exec can pass accepted calls on.
static CONSOLE_CALLBACK exec_callback;
static void *exec_user;

static void con_secret_variable(const CONSOLE_RESULT *result, void *user) {
    if (console_arg_count(result) == 0) {
        console_print("Value: (hidden)");
        return;
    }
    // With an argument the ordinary handler does the work; user is still the variable's own table
    // entry, which it needs.
    config_str_command(result, user);
}

static void con_exec(const CONSOLE_RESULT *result, void *user) {
    // Remote administrators run the server's own files by plain name, never an arbitrary path.
    if (server.rcon_client >= 0 && !storage_is_safe_name(console_arg_str(result, 0))) {
        console_print("exec: only plain file names are allowed from the remote console");
        return;
    }
    exec_callback(result, exec_user);
}

static CONSOLE_COMMAND server_commands[] = {
    {"status", "", CMD_SERVER, con_status, nullptr, "List players", nullptr},
    {"kick", "i", CMD_SERVER, con_kick, nullptr, "Kick player with specified id", nullptr},
    {"ban", "s?i", CMD_SERVER, con_ban, nullptr, "Ban player with ip/id for x minutes", nullptr},
    {"unban", "s", CMD_SERVER, con_unban, nullptr, "Unban ip", nullptr},
    {"bans", "", CMD_SERVER, con_bans, nullptr, "Show banlist", nullptr},
    {"ban_until", "ss", CMD_SERVER, con_ban_until, nullptr,
     "Ban ip until a time (seconds since 1970, 0 never)", nullptr},
    {"shutdown", "", CMD_SERVER, con_shutdown, nullptr, "Shut down", nullptr},
    {"change_map", "r", CMD_SERVER, con_change_map, nullptr, "Change map", nullptr},
};

// Prepares what must exist before config files and the command line run: the console commands, an
// empty ban list and the snapshot storages that reset_client later purges. It comes before
// server_init, which keeps the bans added in between.
void server_register_commands() {
    server.rcon_client = -1;
    memset(server.bans, 0, sizeof(server.bans));   // bans from server.cfg hold from here on
    bans_loaded = 0;
    for (int i = 0; i < SERVER_MAX_CLIENTS; i++)
        snapshot_storage_init(&server.clients[i].snapshots);
    console_set_output(console_output_callback, nullptr);
    for (CONSOLE_COMMAND &command : server_commands)
        console_add_command(&command);
    // The variable keeps its own table entry as `user`; only the printing changes.
    for (const char *name : secret_variables) {
        CONSOLE_COMMAND *command = console_find_command(name);
        // Wraps the handler only where it is the ordinary one, so a second call changes nothing.
        if (command && command->callback == config_str_command)
            command->callback = con_secret_variable;
    }
    CONSOLE_COMMAND *exec = console_find_command("exec");
    // Without this test a second call would save con_exec as its own successor, and exec would
    // call itself without end.
    if (exec && exec->callback != con_exec) {
        exec_callback = exec->callback;
        exec_user = exec->user;
        exec->callback = con_exec;
    }
    if (game_registered)   // else server_init refuses to start and says why
        game.register_commands();
}

// ---- lifecycle ----

// For the receive log (dbg_lognetwork): the join and remote console passwords, each from its
// start to the end of its message, as the sending side masks them.
static void find_recv_secrets(const NET_PACKET *packet, int *begin, int *end) {
    *begin = *end = 0;
    int offset = 0;
    for (int n = 0; n < packet->num_chunks; n++) {
        int flags, size, sequence;
        int header = net_chunk_header_parse(packet->data + offset, packet->data_size - offset, &flags, &size,
                                            &sequence);
        // Behind a header that cannot be parsed the next chunk cannot be found, so the range found
        // so far stands.
        if (header < 0)
            return;
        unsigned char copy[NET_MAX_PAYLOAD];   // the reader sanitises strings in place
        memcpy(copy, packet->data + offset + header, (size_t)size);
        MSG_UNPACKER unpacker;
        msgunpacker_reset(&unpacker, copy, size);
        int word = msgunpacker_get_int(&unpacker);
        // The word holds the message id shifted left by one, with the lowest bit set for system
        // messages. The number is how many strings come before the password: version, name and
        // clan for a join, the user name for a login. -1 marks other messages.
        int before = word == (SYSMSG_INFO << 1 | 1) ? 3 : word == (SYSMSG_RCON_AUTH << 1 | 1) ? 1 : -1;
        for (int i = 0; i < before; i++)
            msgunpacker_get_string(&unpacker);
        if (before >= 0 && !unpacker.error) {
            // The caller takes a single range, so it grows to span all secrets of the packet.
            // Secrets at 20 to 30 and 50 to 60 give 20 to 60, which masks what lies between as
            // well.
            int from = offset + header + (int)(unpacker.current - unpacker.start),
                to = offset + header + size;
            *begin = *begin < *end && *begin < from ? *begin : from;
            *end = to;
        }
        offset += header + size;
    }
}

// Bans of the last run, after those of server.cfg; the merged list is written back.
// -1 when the file is there but unreadable: starting without the bans would let them all in.
static int load_bans() {
    char path[STORAGE_MAX_PATH];
    if (!storage_user_dir()[0] || !storage_user_path("bans.cfg", path, sizeof(path)))
        return 0;
    char reason[8];
    // The branch for a missing file: there is nothing to read, and the bans of server.cfg are
    // written as the first list.
    if (sys_file_check_readable(path, reason, sizeof(reason)) == 1) {
        bans_loaded = 1;
        save_bans();
        return 0;
    }
    expired_bans_skipped = 0;
    // The lines of the file run as ban_until commands. bans_loaded is still 0 here, so the bans
    // they add do not rewrite the file while it is being read.
    if (console_run_file(path) == -2)
        return -1;
    int count = 0;
    for (const SERVER_BAN &ban : server.bans)
        count += ban.address.type != 0;
    sys_log("server", "%d ban%s in force after reading bans.cfg (%d expired dropped)", count,
            count == 1 ? "" : "s", expired_bans_skipped);
    bans_loaded = 1;
    save_bans();
    return 0;
}

// ---- the game's table ----

int server_register_game(const GAMESERVER_EXPORT *e) {
    // One row per entry of the table. A new member of GAMESERVER_EXPORT needs a row here too, or
    // an empty one would pass unnoticed.
    const struct {
        const char *name;
        bool set;
    } entries[] = {
        {"register_commands", e->register_commands != nullptr},
        {"init", e->init != nullptr},
        {"map_load", e->map_load != nullptr},
        {"map_unload", e->map_unload != nullptr},
        {"map_start", e->map_start != nullptr},
        {"tick", e->tick != nullptr},
        {"snap", e->snap != nullptr},
        {"snap_done", e->snap_done != nullptr},
        {"message", e->message != nullptr},
        {"is_start_info", e->is_start_info != nullptr},
        {"send_ready_to_enter", e->send_ready_to_enter != nullptr},
        {"client_enter", e->client_enter != nullptr},
        {"client_online", e->client_online != nullptr},
        {"client_drop", e->client_drop != nullptr},
        {"client_input", e->client_input != nullptr},
        {"dummy_input", e->dummy_input != nullptr},
        {"client_score", e->client_score != nullptr},
        {"client_team_name", e->client_team_name != nullptr},
        {"progression", e->progression != nullptr},
        {"gametype", e->gametype != nullptr},
    };
    for (const auto &entry : entries) {
        if (!entry.set) {
            sys_log("server", "GAMESERVER_EXPORT: the entry '%s' is empty", entry.name);
            return -1;
        }
    }
    // Copied after all entries have passed, so a refused table leaves an earlier one in force. The
    // caller's own table is not needed afterwards.
    game = *e;
    game_registered = 1;
    return 0;
}

// Starts the server: 0, or -1 with the socket closed again if it was open. The checks that need no
// socket come first, then the socket, then the map, and the slots are filled last, when there is a
// world to enter.
int server_init() {
    if (!game_registered) {
        sys_log("server", "no game registered: the program must hand its table over before starting");
        return -1;
    }
    game.init();
    for (int i = 0; i < SERVER_MAX_CLIENTS; i++)
        reset_client(i);
    server.rcon_client = -1;
    server.num_dummies = 0;
    // Read before the socket opens, so no banned host gets in ahead of its ban.
    if (load_bans() != 0)
        return -1;
    memset(server.rcon_failures, 0, sizeof(server.rcon_failures));
    replylimit_init(&server.info_limit, SERVER_INFO_BYTES, SERVER_INFO_TOTAL_BYTES, 1000);

    // A port that wraps would listen somewhere the operator never said.
    if (server_config.sv_port < 0 || server_config.sv_port > 65535) {
        sys_log("server", "sv_port %d is out of range (1..65535, or 0 for any free port)",
                server_config.sv_port);
        return -1;
    }
    if (server_config.sv_external_port < 0 || server_config.sv_external_port > 65535) {
        sys_log("server", "sv_external_port %d is out of range (1..65535, or 0 for sv_port)",
                server_config.sv_external_port);
        return -1;
    }
    NET_ADDRESS bind_address = {};
    if (server_config.sv_bindaddr[0] && strchr(server_config.sv_bindaddr, ':')) {
        sys_log("server", "cannot bind to '%s': address family not supported (this server speaks IPv4 only)",
                server_config.sv_bindaddr);
        return -1;
    }
    if (server_config.sv_bindaddr[0] && sys_host_lookup(server_config.sv_bindaddr, &bind_address) != 0) {
        sys_log("server", "failed to resolve the bind address '%s'", server_config.sv_bindaddr);
        return -1;
    }
    // Set after the lookup, which writes to the same record. With no sv_bindaddr the ip stays all
    // zeros.
    bind_address.type = NET_ADDR_IPV4;
    bind_address.port = (unsigned short)server_config.sv_port;
    int slots = server_config.sv_max_clients;
    server.net = netserver_open(bind_address, slots);
    if (!server.net) {
        // Read at once, because a later library call could change errno.
        int error = errno;
        if (error == EADDRINUSE)
            sys_log("server", "cannot listen: port %d is already in use", server_config.sv_port);
        else if (error == EADDRNOTAVAIL)
            sys_log("server", "cannot listen: address '%s' is not on this machine",
                    server_config.sv_bindaddr);
        else
            sys_log("server", "cannot listen on '%s' port %d: %s", server_config.sv_bindaddr,
                    server_config.sv_port, strerror(error));
        return -1;
    }
    server.network_slots = slots;
    netserver_set_callbacks(server.net, on_new_client, on_del_client, on_check_client, nullptr);
    heartbeat_init();
    net_log_set_recv_secrets(find_recv_secrets);

    char name[sizeof(server_config.sv_map)];
    sys_str_copy(name, server_config.sv_map, sizeof(name));
    // Tells load_map that there is no earlier map, so a failure does not try to return to one.
    server.map_name[0] = 0;
    server.tick = 0;   // before the map starts the game, which takes its round start from it
    if (load_map(name) != 0) {
        netserver_close(server.net);
        server.net = nullptr;
        return -1;
    }
    // Remembered now, so the first update_settings does not take the password for a changed one.
    sys_str_copy(server.rcon_password, server_config.sv_rcon_password, sizeof(server.rcon_password));
    server.tick = 0;
    // Taken after the map is loaded, so the loading time does not count as ticks that are already
    // due.
    server.start_time = sys_time_get();
    server.running = 1;
    update_slots();
    update_bots();
    sys_log("server", "server name is '%s'", server_config.sv_name);
    sys_log("server", "listening on port %d", netserver_port(server.net));
    return 0;
}

// Ends the connections with the given reason, then releases the map and its bytes. The clients go
// first, while the game still has its map, and the record is left in a state from which
// server_init can start again.
void server_shutdown(const char *reason) {
    if (server.net) {
        for (int i = 0; i < SERVER_MAX_CLIENTS; i++) {
            // A dummy or bot is unknown to the endpoint, so the game is told here. For a real
            // client the drop comes back through on_del_client, which tells the game and resets
            // the slot.
            if (server.clients[i].dummy) {
                game.client_drop(i, "");
                reset_client(i);
            } else if (server.clients[i].state != SERVER_CLIENT_EMPTY) {
                netserver_drop(server.net, i, reason);
            }
        }
        netserver_close(server.net);
        server.net = nullptr;
    }
    for (int i = 0; i < SERVER_MAX_CLIENTS; i++)
        reset_client(i);
    game.map_unload();
    datafile_close(server.map);
    server.map = nullptr;
    sys_free(server.map_data);
    server.map_data = nullptr;
    server.map_size = 0;
    server.map_name[0] = 0;
    server.running = 0;
}

// Repeats server_update until a shutdown command or a quit signal, sleeping in between. It returns
// 0 in either case and leaves the cleaning up to the caller.
int server_run() {
    while (server.running && !sys_quit_signalled()) {
        if (sys_reload_signalled()) {
            sys_log("server", "SIGHUP: re-reading server.cfg");
            // The new values are only stored here; update_settings puts them into force in the
            // next pass.
            console_run_file("server.cfg");
        }
        server_update();
        // Tested again after the update, so a shutdown does not first wait out a sleep.
        if (!server.running || sys_quit_signalled())
            break;
        int64_t wait = server_tick_start_time(server.tick + 1) - sys_time_get();
        // Rounds up to whole milliseconds: with a clock of 1000000, 1500 ticks of it become 2 ms.
        // Rounding down would wake the loop just before the tick and make it spin. A tick that is
        // overdue gives 0 or less, and then there is no sleep.
        int64_t ms = (wait * 1000 + sys_time_freq() - 1) / sys_time_freq();
        // With clients connected, wake every millisecond to answer map chunks and inputs
        // promptly; an idle server sleeps until its next tick.
        if (count_connected() > 0 && ms > 1)
            ms = 1;
        if (ms > 0)
            sys_sleep((int)ms);
    }
    return 0;
}
