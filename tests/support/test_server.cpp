/*
 * Plays a game server over a real loopback socket. pump reads what the client sent, and handle
 * records each readable message before answering the join steps, map requests and pings. Each
 * reply is packed as a message word followed by its fields and leaves through send, which
 * addresses the client that pump saw last. Snapshots go out as deltas against earlier ones kept in
 * sent_, and the tick the client acknowledged decides which base send_world_tick uses.
 */
#include "support/test_server.h"

#include <cstring>

#include "engine/client/client.h"
#include "engine/packer.h"

namespace {

enum { GAME_MSG_SV_READYTOENTER = 8 };

struct PACKED {
    MSG_PACKER packer;
    void begin(int id, int system) {
        msgpacker_reset(&packer);
        // The low bit tells system from game messages: game message 8 becomes 16, system message 8
        // becomes 17.
        msgpacker_add_int(&packer, (id << 1) | (system ? 1 : 0));
    }
};

// Leaves the unpacker just past the message word. The bytes sit in the caller's copy, which must
// live as long as the caller goes on reading fields.
int read_word(MSG_UNPACKER *unpacker, std::vector<unsigned char> &copy,
              const std::vector<unsigned char> &data) {
    copy = data;
    msgunpacker_reset(unpacker, copy.data(), (int)copy.size());
    return msgunpacker_get_int(unpacker);
}

}   // namespace

std::vector<int> TEST_MESSAGE::ints() const {
    MSG_UNPACKER unpacker;
    std::vector<unsigned char> copy;
    read_word(&unpacker, copy, data);
    std::vector<int> out;
    while (msgunpacker_remaining(&unpacker) > 0) {
        int value = msgunpacker_get_int(&unpacker);
        // A field that cannot be read ends the list and is not added.
        if (unpacker.error)
            break;
        out.push_back(value);
    }
    return out;
}

std::vector<std::string> TEST_MESSAGE::strings(int count) const {
    MSG_UNPACKER unpacker;
    std::vector<unsigned char> copy;
    read_word(&unpacker, copy, data);
    std::vector<std::string> out;
    for (int i = 0; i < count; i++)
        out.push_back(msgunpacker_get_string(&unpacker));
    return out;
}

TEST_SERVER::~TEST_SERVER() {
    snapshot_storage_purge_all(&sent_);
    if (server_)
        netserver_close(server_);
}

int TEST_SERVER::open() {
    snapshot_storage_init(&sent_);
    NET_ADDRESS bind;
    sys_zero_bytes(&bind, sizeof(bind));
    sys_addr_from_str(&bind, "127.0.0.1:0");
    server_ = netserver_open(bind, 1);
    return server_ ? 0 : -1;
}

int TEST_SERVER::port() const { return server_ ? netserver_port(server_) : 0; }

std::string TEST_SERVER::address() const { return "127.0.0.1:" + std::to_string(port()); }

int TEST_SERVER::count(int id, int system) const {
    int n = 0;
    for (const TEST_MESSAGE &m : received)
        n += m.id == id && m.system == system;
    return n;
}

// The pointer leads into received and may be invalid once pump appends another message.
const TEST_MESSAGE *TEST_SERVER::last(int id, int system) const {
    for (auto it = received.rbegin(); it != received.rend(); ++it)
        if (it->id == id && it->system == system)
            return &*it;
    return nullptr;
}

int TEST_SERVER::last_acked_tick() const {
    const TEST_MESSAGE *input = last(SYSMSG_INPUT);
    if (!input)
        return -1;
    std::vector<int> fields = input->ints();
    // The first field of an input message is the tick the client acknowledges.
    return fields.empty() ? -1 : fields[0];
}

void TEST_SERVER::pump() {
    if (!server_)
        return;
    netserver_update(server_);
    NET_CHUNK chunk;
    while (netserver_recv(server_, &chunk)) {
        if (chunk.client_id < 0)
            continue;
        // Set before handle, whose replies go to this slot.
        client_id = chunk.client_id;
        handle(chunk);
    }
    netserver_flush(server_);
}

void TEST_SERVER::handle(const NET_CHUNK &chunk) {
    TEST_MESSAGE message;
    message.data.assign((const unsigned char *)chunk.data,
                        (const unsigned char *)chunk.data + chunk.data_size);
    MSG_UNPACKER unpacker;
    std::vector<unsigned char> copy;
    int word = read_word(&unpacker, copy, message.data);
    if (unpacker.error)
        return;
    message.id = word >> 1;
    message.system = word & 1;
    // Recorded before the switch, so game messages and system messages without a reply can be
    // counted too.
    received.push_back(message);
    if (!message.system)
        return;

    std::vector<int> fields = message.ints();
    switch (message.id) {
    case SYSMSG_INFO:
        send_map_change(map_name, map_crc);
        break;
    case SYSMSG_REQUEST_MAP_DATA: {
        int chunk_index = fields.empty() ? 0 : fields[0];
        int offset = chunk_index * chunk_size;
        int total = (int)map_data.size();
        // Requests outside the map get no answer. With 2500 bytes and chunks of 1000, chunk 2
        // starts at 2000, holds 500 bytes and is marked last; chunk 3 is ignored.
        if (offset < 0 || offset >= total)
            break;
        int size = total - offset < chunk_size ? total - offset : chunk_size;
        send_map_data(offset + size == total, total, map_data.data() + offset, size);
        break;
    }
    case SYSMSG_READY:
        send_game_message(GAME_MSG_SV_READYTOENTER);
        break;
    case SYSMSG_ENTER_GAME:
        client_entered = 1;
        break;
    case SYSMSG_PING:
        if (answer_ping)
            send_system(SYSMSG_PING_REPLY, {}, 0);
        break;
    default:
        break;
    }
}

// Returns -1 until open has succeeded and pump has heard from a client.
int TEST_SERVER::send(const void *data, int size, int vital) {
    if (!server_ || client_id < 0)
        return -1;
    NET_CHUNK chunk;
    sys_zero_bytes(&chunk, sizeof(chunk));
    chunk.client_id = client_id;
    chunk.flags = (vital ? SEND_FLAG_VITAL : 0) | SEND_FLAG_FLUSH;
    chunk.data = data;
    chunk.data_size = size;
    int result = netserver_send(server_, &chunk);
    netserver_flush(server_);
    return result;
}

void TEST_SERVER::send_system(int id, const std::vector<int> &ints, int vital, int raw_zeros) {
    PACKED p;
    p.begin(id, 1);
    for (int value : ints)
        msgpacker_add_int(&p.packer, value);
    std::vector<unsigned char> zeros((size_t)raw_zeros + 1, 0);
    if (raw_zeros > 0)
        msgpacker_add_raw(&p.packer, zeros.data(), raw_zeros);
    send(msgpacker_data(&p.packer), msgpacker_size(&p.packer), vital);
}

void TEST_SERVER::send_map_change(const std::string &name, unsigned crc) {
    PACKED p;
    p.begin(SYSMSG_MAP_CHANGE, 1);
    msgpacker_add_string(&p.packer, name.c_str(), 0);
    msgpacker_add_int(&p.packer, (int)crc);
    send(msgpacker_data(&p.packer), msgpacker_size(&p.packer), 1);
}

void TEST_SERVER::send_map_data(int last_chunk, int total, const void *data, int size) {
    PACKED p;
    p.begin(SYSMSG_MAP_DATA, 1);
    msgpacker_add_int(&p.packer, last_chunk);
    msgpacker_add_int(&p.packer, total);
    msgpacker_add_int(&p.packer, size);
    msgpacker_add_raw(&p.packer, data, size);
    send(msgpacker_data(&p.packer), msgpacker_size(&p.packer), 1);
}

void TEST_SERVER::send_rcon_line(const std::string &line) {
    PACKED p;
    p.begin(SYSMSG_RCON_LINE, 1);
    msgpacker_add_string(&p.packer, line.c_str(), 512);
    send(msgpacker_data(&p.packer), msgpacker_size(&p.packer), 1);
}

void TEST_SERVER::send_game_message(int id) {
    PACKED p;
    p.begin(id, 0);
    send(msgpacker_data(&p.packer), msgpacker_size(&p.packer), 1);
}

void TEST_SERVER::send_snapshot(int tick, const SNAPSHOT *snap, int delta_tick, int crc_offset) {
    // The static buffers are shared by all calls, so this must not run on two threads at once.
    static int delta[SNAPSHOT_MAX_DELTA_SIZE / 4];
    static unsigned char packed[SNAP_INCOMING_SIZE];
    SNAPSHOT *base = nullptr;
    // A base that is not stored counts as none, so the delta is then made against the empty
    // snapshot.
    if (delta_tick < 0 || snapshot_storage_get(&sent_, delta_tick, nullptr, &base, nullptr) < 0) {
        delta_tick = -1;
        base = nullptr;
    }
    int delta_size = snapshot_make_delta(base ? base : snapshot_empty(), snap, delta, (int)sizeof(delta));
    // Covers the whole snapshot rather than the delta, so the client can check the result after
    // applying it.
    int crc = snapshot_checksum(snap) + crc_offset;
    // Tells the client the base as a distance: tick 50 on base 48 gives 2, and with no base 50 -
    // (-1) gives 51.
    int offset = tick - delta_tick;
    // Kept under its tick so that a later call can name it as delta_tick.
    snapshot_storage_add(&sent_, tick, 0, snapshot_size(snap), snap, 0);

    // Nothing changed since the base; this message carries no checksum, so crc_offset has no
    // effect here.
    if (delta_size == 0) {
        send_system(SYSMSG_SNAP_EMPTY, {tick, offset}, 0);
        return;
    }
    int size = intarray_compress(delta, delta_size, packed, (int)sizeof(packed));
    if (size < 0)
        return;
    // Rounds up: one byte more than two full parts gives three, the last holding that single byte.
    int num_parts = (size + SNAP_PART_SIZE - 1) / SNAP_PART_SIZE;
    for (int part = 0; part < num_parts; part++) {
        int part_size = part == num_parts - 1 ? size - part * SNAP_PART_SIZE : SNAP_PART_SIZE;
        PACKED p;
        if (num_parts == 1) {
            p.begin(SYSMSG_SNAP_SINGLE, 1);
            msgpacker_add_int(&p.packer, tick);
            msgpacker_add_int(&p.packer, offset);
        } else {
            // A split snapshot also carries the part count and index, so that the client can put
            // the parts together.
            p.begin(SYSMSG_SNAP, 1);
            msgpacker_add_int(&p.packer, tick);
            msgpacker_add_int(&p.packer, offset);
            msgpacker_add_int(&p.packer, num_parts);
            msgpacker_add_int(&p.packer, part);
        }
        msgpacker_add_int(&p.packer, crc);
        msgpacker_add_int(&p.packer, part_size);
        msgpacker_add_raw(&p.packer, packed + part * SNAP_PART_SIZE, part_size);
        send(msgpacker_data(&p.packer), msgpacker_size(&p.packer), 0);
    }
}

void TEST_SERVER::send_world_tick(int tick) {
    static SNAPSHOT_BUILDER builder;
    static unsigned char snap[SNAPSHOT_MAX_SIZE];
    snapshot_builder_reset(&builder);
    int *game = (int *)snapshot_builder_add_item(&builder, 6, 0, 48);   // the game object
    game[1] = 1;
    int *player = (int *)snapshot_builder_add_item(&builder, 9, 0, 24);   // player info
    player[0] = 1;
    // The tick in the data makes snapshots of different ticks differ, so their delta is not empty.
    player[5] = tick;
    snapshot_builder_finish(&builder, (SNAPSHOT *)snap);
    // Before the client's first input this passes -1, which gives a delta against the empty
    // snapshot.
    send_snapshot(tick, (const SNAPSHOT *)snap, last_acked_tick());
    // Keep only what the client may still name as a base.
    int acked = last_acked_tick();
    if (acked > 0)
        snapshot_storage_purge_before(&sent_, acked);
}

void TEST_SERVER::drop(const char *reason) {
    if (server_ && client_id >= 0)
        netserver_drop(server_, client_id, reason);
}
