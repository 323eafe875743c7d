/*
 * Plays a game client against a server for tests and records what comes back.
 * scripted_client_connect starts the connection, and repeated scripted_client_update calls carry
 * the client through its phases: once online it sends its info, a map change leads to a check or
 * download of the map, and the ready-to-enter message makes it enter, after which snapshots are
 * taken in. on_chunk sorts received messages to handlers, which leave lists and counters in the
 * client record for a test to read between updates.
 */
#include "testkit/scripted_client.h"

#include "engine/packer.h"
#include "game/entities.h"
#include "game/mapitems.h"
#include "testkit/map_writer.h"
#include "engine/server/server.h"

#include <zlib.h>

#include <cstring>

static unsigned crc_of(const std::vector<unsigned char> &bytes) {
    return (unsigned)crc32(0L, bytes.data(), (uInt)bytes.size());
}

// Gives an empty vector for a missing, empty or partly read file, so a caller gets either the
// whole content or none.
static std::vector<unsigned char> read_file(const std::string &path) {
    std::vector<unsigned char> bytes;
    SYS_FILE file = sys_file_open(path.c_str(), FILE_READ);
    if (!file)
        return bytes;
    long length = sys_file_length(file);
    if (length > 0) {
        bytes.resize((size_t)length);
        if (sys_file_read(file, bytes.data(), (unsigned)length) != (unsigned)length)
            bytes.clear();
    }
    sys_file_close(file);
    return bytes;
}

static int send_packer(SCRIPTED_CLIENT *client, const MSG_PACKER *packer, int flags) {
    if (packer->error)
        return -1;
    return scripted_client_send_raw(client, msgpacker_data(packer), msgpacker_size(packer), flags);
}

// The bytes go out with no check of the message inside, so a test can send broken ones.
int scripted_client_send_raw(SCRIPTED_CLIENT *client, const void *data, int size, int flags) {
    if (!client->net)
        return -1;
    NET_CHUNK chunk = {};
    chunk.client_id = 0;
    chunk.flags = flags;
    chunk.data = data;
    chunk.data_size = size;
    return netclient_send(client->net, &chunk);
}

int scripted_client_send_system(SCRIPTED_CLIENT *client, int id, int flags) {
    MSG_PACKER packer;
    msg_begin_system(&packer, id);
    return send_packer(client, &packer, flags);
}

// Queued as vital without a flush; a caller that wants it out at once follows with
// scripted_client_flush, as send_ready does.
int scripted_client_send_game(SCRIPTED_CLIENT *client, int type, const void *record) {
    MSG_PACKER packer;
    if (protocol_pack_message(&packer, type, record) != 0)
        return -1;
    return send_packer(client, &packer, SEND_FLAG_VITAL);
}

void scripted_client_flush(SCRIPTED_CLIENT *client) {
    if (client->net)
        netclient_flush(client->net);
}

// Binds to loopback on any free port. When the connect step fails, `net` stays open, so
// scripted_client_close is still needed. The phase changes just on success, and CONNECTING is what
// later makes the update send the info.
int scripted_client_connect(SCRIPTED_CLIENT *client, int port) {
    NET_ADDRESS bind = {};
    bind.type = NET_ADDR_IPV4;
    bind.ip[0] = 127;
    bind.ip[3] = 1;
    client->net = netclient_open(bind);
    if (!client->net)
        return -1;
    snapshot_storage_init(&client->storage);
    NET_ADDRESS to = bind;
    to.port = (unsigned short)port;
    if (netclient_connect(client->net, &to) != 0)
        return -1;
    client->phase = SCRIPTED_CONNECTING;
    return 0;
}

// Disconnects before the socket goes. Clearing `net` makes later sends return -1 and later updates
// do nothing.
void scripted_client_close(SCRIPTED_CLIENT *client) {
    if (client->net) {
        netclient_disconnect(client->net, nullptr);
        netclient_close(client->net);
        client->net = nullptr;
    }
    snapshot_storage_purge_all(&client->storage);
    client->phase = SCRIPTED_OFFLINE;
}

// map_ok marks the map as accepted, which stops further chunks and keeps the ready-to-enter answer
// from counting as early. The phase stays LOADING until that answer comes.
static void send_ready(SCRIPTED_CLIENT *client) {
    client->map_ok = true;
    scripted_client_send_system(client, SYSMSG_READY, SEND_FLAG_VITAL | SEND_FLAG_FLUSH);
    GAMEMSG_CL_STARTINFO info = {client->name.c_str(), "default", 0, 65408, 65408};
    scripted_client_send_game(client, MSGTYPE_CL_STARTINFO, &info);
    scripted_client_flush(client);
}

static void request_chunk(SCRIPTED_CLIENT *client, int chunk) {
    MSG_PACKER packer;
    msg_begin_system(&packer, SYSMSG_REQUEST_MAP_DATA);
    msgpacker_add_int(&packer, chunk);
    send_packer(client, &packer, SEND_FLAG_VITAL | SEND_FLAG_FLUSH);
}

// Starts loading afresh, also in mid-game: leaving the ENTERED phase makes on_chunk ignore
// snapshots until the client enters again. A local map with the right CRC saves the download;
// otherwise chunk 0 is requested.
static void on_map_change(SCRIPTED_CLIENT *client, MSG_UNPACKER *u) {
    const char *name = msgunpacker_get_string(u);
    int crc = msgunpacker_get_int(u);
    if (u->error)
        return;
    client->map_name = name;
    client->map_crc = (unsigned)crc;
    client->map_ok = false;
    client->download.clear();
    client->download_chunks = 0;
    client->phase = SCRIPTED_LOADING;
    if (!client->local_map.empty() && crc_of(read_file(client->local_map)) == client->map_crc) {
        send_ready(client);
        return;
    }
    request_chunk(client, 0);
}

// The download has one request open at a time. Each chunk is appended and the next is requested by
// the number received so far, so after chunk 0 the count is 1 and chunk 1 is asked for.
static void on_map_data(SCRIPTED_CLIENT *client, MSG_UNPACKER *u) {
    int last = msgunpacker_get_int(u);
    int total = msgunpacker_get_int(u);
    int size = msgunpacker_get_int(u);
    const unsigned char *data = msgunpacker_get_raw(u, size);
    // A chunk that comes after the map was accepted is ignored. The error test must precede any
    // use of `data`, because `size` is just what the message claims.
    if (u->error || size < 1 || total < 1 || client->map_ok)
        return;
    client->download.insert(client->download.end(), data, data + size);
    client->download_chunks++;
    if (!last) {
        request_chunk(client, client->download_chunks);
        return;
    }
    // On a mismatch no ready message goes out, so the client stays in LOADING with the reason
    // recorded.
    if (crc_of(client->download) == client->map_crc)
        send_ready(client);
    else
        client->close_reason = "downloaded map differs";
}

// Collects the parts of one tick, rebuilds the snapshot from a base plus a delta and stores it.
// The three message kinds differ in their header: a multi-part one carries part count and number,
// a single one leaves those out, and an empty one has neither checksum nor data.
static void on_snapshot(SCRIPTED_CLIENT *client, int id, MSG_UNPACKER *u) {
    int tick = msgunpacker_get_int(u);
    int offset = msgunpacker_get_int(u);
    int num_parts = 1, part = 0, crc = 0, size = 0;
    if (id == SYSMSG_SNAP) {
        num_parts = msgunpacker_get_int(u);
        part = msgunpacker_get_int(u);
    }
    if (id != SYSMSG_SNAP_EMPTY) {
        crc = msgunpacker_get_int(u);
        size = msgunpacker_get_int(u);
    }
    const unsigned char *data = size > 0 ? msgunpacker_get_raw(u, size) : nullptr;
    // These ranges bound the copy below: part and size together decide where it writes in the
    // parts buffer.
    if (u->error || num_parts < 1 || num_parts > SERVER_SNAP_MAX_PARTS || part < 0 || part >= num_parts ||
        size < 0 || size > SERVER_SNAP_PART_SIZE)
        return;
    // One tick is collected at a time. A part of an older tick is dropped, and a part of a newer
    // one abandons what was gathered: with tick 50 half complete, a part of tick 52 starts over.
    if (tick < client->recv_tick)
        return;
    if (tick > client->recv_tick) {
        client->parts_mask = 0;
        client->recv_tick = tick;
    }
    if (size)
        memcpy(client->parts.data() + part * SERVER_SNAP_PART_SIZE, data, (size_t)size);
    client->parts_mask |= 1u << part;
    // The parts before the last are taken as full, so the last one's size settles the total: three
    // parts ending in 200 bytes make 2 × SERVER_SNAP_PART_SIZE + 200.
    if (part == num_parts - 1)
        client->parts_last_size = size;
    // Three parts are complete at mask 7, binary 111, in whatever order they came.
    if (client->parts_mask != (1u << num_parts) - 1)
        return;
    client->parts_mask = 0;
    int total = (num_parts - 1) * SERVER_SNAP_PART_SIZE + client->parts_last_size;
    if (num_parts > 1)
        client->multi_part_snaps++;

    // The offset counts back to the base tick: tick 120 with offset 20 builds on 100, while offset
    // 121 gives -1 and means the empty snapshot.
    int delta_tick = tick - offset;
    const SNAPSHOT *base = snapshot_empty();
    if (delta_tick >= 0) {
        SNAPSHOT *stored = nullptr;
        if (snapshot_storage_get(&client->storage, delta_tick, nullptr, &stored, nullptr) < 0) {
            // Without its base the delta is useless. The next input carries this -1 in place of a
            // snapshot tick.
            client->ack = -1;
            return;
        }
        base = stored;
    }
    // This buffer and `result` below are static and shared by every client in the process, so two
    // threads must not come here at once.
    static std::vector<int> delta(SNAPSHOT_MAX_DELTA_SIZE / 4 + 16);
    // With no data the empty delta is applied, and the result repeats the base.
    const void *delta_data = snapshot_empty_delta();
    int delta_size = SNAPSHOT_EMPTY_DELTA_SIZE;
    if (total > 0) {
        delta_size = intarray_decompress(client->parts.data(), total, delta.data(), (int)(delta.size() * 4));
        if (delta_size < 0)
            return;
        delta_data = delta.data();
    }
    static std::vector<unsigned char> result(SNAPSHOT_MAX_SIZE);
    int snap_size = snapshot_apply_delta(base, (SNAPSHOT *)result.data(), delta_data, delta_size);
    if (snap_size < 0)
        return;
    if (id != SYSMSG_SNAP_EMPTY && snapshot_checksum((const SNAPSHOT *)result.data()) != crc) {
        client->crc_errors++;
        return;
    }
    if (tick <= client->latest_tick)
        client->ticks_out_of_order++;
    // The base is kept because later deltas may build on it until the server has seen the new ack.
    // With base 100 and latest 110, ticks from 100 on stay; with the empty base, those from 110
    // on.
    int keep = delta_tick >= 0 && delta_tick < client->latest_tick ? delta_tick : client->latest_tick;
    snapshot_storage_purge_before(&client->storage, keep);
    snapshot_storage_add(&client->storage, tick, sys_time_get(), snap_size, result.data(), 0);
    client->latest_tick = tick;
    // Set after storing, so the tick reported to the server can be looked up as a base.
    client->ack = tick;
    client->received++;
}

static void on_game_message(SCRIPTED_CLIENT *client, int id, MSG_UNPACKER *u) {
    if (id == MSGTYPE_SV_TUNEPARAMS) {
        if (tune_read_message(u, &client->tuning) == 0)
            client->tunings++;
        return;
    }
    const void *record = protocol_read_message(u, id);
    if (!record)
        return;
    switch (id) {
    // Entering clears the stored snapshots and the tick marks; otherwise lower ticks after a map
    // change would be dropped as old. A message that comes before the map was accepted is counted
    // as early but still answered.
    case MSGTYPE_SV_READYTOENTER:
        client->readytoenter_count++;
        if (!client->map_ok)
            client->readytoenter_early++;
        scripted_client_send_system(client, SYSMSG_ENTER_GAME, SEND_FLAG_VITAL | SEND_FLAG_FLUSH);
        snapshot_storage_purge_all(&client->storage);
        client->received = 0;
        client->recv_tick = 0;
        client->parts_mask = 0;
        client->latest_tick = -1;
        client->phase = SCRIPTED_ENTERED;
        break;
    case MSGTYPE_SV_CHAT: {
        const GAMEMSG_SV_CHAT *msg = (const GAMEMSG_SV_CHAT *)record;
        client->chat.push_back({msg->team, msg->cid, msg->message});
        break;
    }
    case MSGTYPE_SV_MOTD:
        client->motd.push_back(((const GAMEMSG_SV_MOTD *)record)->message);
        break;
    case MSGTYPE_SV_BROADCAST:
        client->broadcasts.push_back(((const GAMEMSG_SV_BROADCAST *)record)->message);
        break;
    case MSGTYPE_SV_VOTE_CLEAROPTIONS:
        client->vote_clears++;
        client->vote_options.clear();
        break;
    case MSGTYPE_SV_VOTE_OPTION:
        client->vote_options.push_back(((const GAMEMSG_SV_VOTE_OPTION *)record)->command);
        break;
    case MSGTYPE_SV_VOTE_SET: {
        const GAMEMSG_SV_VOTE_SET *msg = (const GAMEMSG_SV_VOTE_SET *)record;
        client->vote_sets.push_back({msg->timeout, msg->description, msg->command});
        break;
    }
    case MSGTYPE_SV_VOTE_STATUS:
        client->vote_status = *(const GAMEMSG_SV_VOTE_STATUS *)record;
        client->vote_statuses++;
        break;
    case MSGTYPE_SV_KILLMSG:
        client->killmsgs.push_back(*(const GAMEMSG_SV_KILLMSG *)record);
        break;
    case MSGTYPE_SV_SOUNDGLOBAL:
        client->sound_globals.push_back(((const GAMEMSG_SV_SOUNDGLOBAL *)record)->soundid);
        break;
    case MSGTYPE_SV_WEAPONPICKUP:
        client->weapon_pickups.push_back(((const GAMEMSG_SV_WEAPONPICKUP *)record)->weapon);
        break;
    case MSGTYPE_SV_EMOTICON:
        client->emoticons++;
        break;
    default:
        break;
    }
}

static void on_chunk(SCRIPTED_CLIENT *client, const NET_CHUNK *chunk) {
    // Handlers read from a private copy that ends with this call, so a pointer into it must not be
    // kept.
    std::vector<unsigned char> buffer((const unsigned char *)chunk->data,
                                      (const unsigned char *)chunk->data + chunk->data_size);
    int system = 0;
    MSG_UNPACKER unpacker, *u = &unpacker;
    int id = msg_read_begin(u, buffer.data(), (int)buffer.size(), &system);
    if (id < 0)
        return;
    if (!system) {
        on_game_message(client, id, u);
        return;
    }
    switch (id) {
    case SYSMSG_MAP_CHANGE:
        on_map_change(client, u);
        break;
    case SYSMSG_MAP_DATA:
        on_map_data(client, u);
        break;
    case SYSMSG_SNAP:
    case SYSMSG_SNAP_EMPTY:
    case SYSMSG_SNAP_SINGLE:
        // Snapshots that come before entering are ignored, since entering clears the storage they
        // would go into.
        if (client->phase == SCRIPTED_ENTERED)
            on_snapshot(client, id, u);
        break;
    case SYSMSG_INPUT_TIMING: {
        int tick = msgunpacker_get_int(u);
        int left = msgunpacker_get_int(u);
        // Fields are read into locals first, so a truncated message changes nothing in the record.
        if (!u->error) {
            client->timing_tick = tick;
            client->timing_left = left;
            client->timings++;
        }
        break;
    }
    case SYSMSG_RCON_AUTH_STATUS: {
        int authed = msgunpacker_get_int(u);
        if (!u->error)
            client->rcon_authed = authed;
        break;
    }
    case SYSMSG_RCON_LINE: {
        const char *line = msgunpacker_get_string(u);
        if (!u->error)
            client->rcon_lines.push_back(line);
        break;
    }
    case SYSMSG_PING:
        scripted_client_send_system(client, SYSMSG_PING_REPLY, 0);
        break;
    case SYSMSG_PING_REPLY:
        client->ping_replies++;
        break;
    default:
        break;
    }
}

void scripted_client_update(SCRIPTED_CLIENT *client) {
    if (!client->net)
        return;
    netclient_update(client->net);
    int state = netclient_state(client->net);
    // The phase moves on at once, so the info is sent a single time per connection.
    if (client->phase == SCRIPTED_CONNECTING && state == NETCLIENT_ONLINE) {
        client->phase = SCRIPTED_LOADING;
        MSG_PACKER packer;
        msg_begin_system(&packer, SYSMSG_INFO);
        msgpacker_add_string(&packer, client->version.c_str(), 128);
        msgpacker_add_string(&packer, client->name.c_str(), 128);
        msgpacker_add_string(&packer, "", 128);
        msgpacker_add_string(&packer, client->password.c_str(), 128);
        send_packer(client, &packer, SEND_FLAG_VITAL | SEND_FLAG_FLUSH);
    }
    NET_CHUNK chunk;
    // Messages are taken in before the offline tests below, so those received ahead of a
    // disconnect are still recorded.
    while (client->net && netclient_recv(client->net, &chunk))
        if (chunk.client_id >= 0)
            on_chunk(client, &chunk);
    if (client->phase != SCRIPTED_OFFLINE && client->phase != SCRIPTED_CONNECTING &&
        netclient_state(client->net) == NETCLIENT_OFFLINE) {
        client->close_reason = netclient_error(client->net);
        client->phase = SCRIPTED_OFFLINE;
    }
    if (client->phase == SCRIPTED_CONNECTING && netclient_state(client->net) == NETCLIENT_OFFLINE) {
        client->close_reason = netclient_error(client->net);
        client->phase = SCRIPTED_OFFLINE;
    }
}

// `size` is in bytes and is followed by size / 4 words. Words beyond the record go out as 0, and a
// smaller size cuts it short: 8 sends the first two words. The message also carries the current
// ack. It is not vital, so a lost one is not repeated.
int scripted_client_send_input(SCRIPTED_CLIENT *client, int pred_tick, const OBJ_PLAYER_INPUT &input,
                               int size) {
    MSG_PACKER packer;
    msg_begin_system(&packer, SYSMSG_INPUT);
    msgpacker_add_int(&packer, client->ack);
    msgpacker_add_int(&packer, pred_tick);
    msgpacker_add_int(&packer, size);
    const int *words = (const int *)&input;
    for (int i = 0; i < size / 4; i++)
        msgpacker_add_int(&packer, i < (int)(sizeof(input) / 4) ? words[i] : 0);
    return send_packer(client, &packer, SEND_FLAG_FLUSH);
}

// The outcome arrives as a separate message and shows in rcon_authed after a later update.
void scripted_client_rcon_auth(SCRIPTED_CLIENT *client, const char *password) {
    MSG_PACKER packer;
    msg_begin_system(&packer, SYSMSG_RCON_AUTH);
    msgpacker_add_string(&packer, "", 32);
    msgpacker_add_string(&packer, password, 32);
    send_packer(client, &packer, SEND_FLAG_VITAL | SEND_FLAG_FLUSH);
}

void scripted_client_rcon(SCRIPTED_CLIENT *client, const char *command) {
    MSG_PACKER packer;
    msg_begin_system(&packer, SYSMSG_RCON_CMD);
    msgpacker_add_string(&packer, command, 256);
    send_packer(client, &packer, SEND_FLAG_VITAL | SEND_FLAG_FLUSH);
}

// Returns the newest stored snapshot, or null when none is stored. The storage owns it and a later
// update may purge it, so fetch the pointer again after each update.
const SNAPSHOT *scripted_client_snapshot(const SCRIPTED_CLIENT *client) {
    return client->storage.last ? client->storage.last->snap : nullptr;
}

const void *scripted_client_find(const SCRIPTED_CLIENT *client, int type, int id) {
    const SNAPSHOT *snap = scripted_client_snapshot(client);
    if (!snap)
        return nullptr;
    int index = snapshot_find_item(snap, snapshot_key(type, id));
    return index < 0 ? nullptr : snapshot_item_data(snapshot_item(snap, index));
}

int scripted_client_local_id(const SCRIPTED_CLIENT *client) {
    const SNAPSHOT *snap = scripted_client_snapshot(client);
    for (int i = 0; snap && i < snap->num_items; i++) {
        const SNAPSHOT_ITEM *item = snapshot_item(snap, i);
        if (snapshot_item_type(item) == OBJTYPE_PLAYER_INFO &&
            ((const OBJ_PLAYER_INFO *)snapshot_item_data(item))->local)
            return snapshot_item_id(item);
    }
    return -1;
}

// Case matters: 'r' is a red spawn but 'R' a red flag stand, 'g' a shotgun but 'G' a grenade
// weapon. Characters not listed, such as a space or a dot, give 0.
static int scripted_map_tile(char c) {
    switch (c) {
    case '#':
        return 1;
    case 'x':
        return 2;
    case 'n':
        return 3;
    case 'S':
        return ENTITY_SPAWN;
    case 'r':
        return ENTITY_SPAWN_RED;
    case 'b':
        return ENTITY_SPAWN_BLUE;
    case 'R':
        return ENTITY_FLAGSTAND_RED;
    case 'B':
        return ENTITY_FLAGSTAND_BLUE;
    case 'H':
        return ENTITY_HEALTH_1;
    case 'A':
        return ENTITY_ARMOR_1;
    case 'g':
        return ENTITY_WEAPON_SHOTGUN;
    case 'G':
        return ENTITY_WEAPON_GRENADE;
    case 'L':
        return ENTITY_WEAPON_RIFLE;
    case 'N':
        return ENTITY_POWERUP_NINJA;
    default:
        return 0;
    }
}

// The first row sets the width; longer rows are cut and shorter ones keep default tiles at the
// end. Rows "####" and "#S" give a 4 × 2 map with the spawn at tile 1 × 4 + 1 = 5.
int scripted_write_map(const std::string &path, const std::vector<std::string> &rows) {
    if (rows.empty())
        return -1;
    int width = (int)rows[0].size(), height = (int)rows.size();
    std::vector<TILE> tiles((size_t)(width * height));
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width && x < (int)rows[y].size(); x++) {
            char c = rows[y][x];
            TILE &t = tiles[(size_t)(y * width + x)];
            t = TILE();
            t.index = scripted_map_tile(c);
        }
    }
    TEST_MAP_WRITER writer;
    // The group comes first because `tiles` adds its layer to the latest group.
    writer.group();
    writer.tiles(width, height, tiles, -1, true);
    return writer.write(path);
}
