// A scripted game server for the client's tests, on the engine's own server endpoint.
//
// It listens on 127.0.0.1 with a port the system chooses, records every message the client
// sends, and plays the server's side of joining: the map change after the client's info, the
// map chunks on request, "ready to enter" after the client is ready, and, when asked, one
// snapshot per tick as a delta against the tick the client acknowledged last. Tests send
// anything else (broken messages included) through the send helpers.
// Limits: one client; snapshots are single-part unless sent by hand.
#pragma once
#include <string>
#include <vector>

#include "engine/network.h"
#include "engine/snapshot.h"

struct TEST_MESSAGE {
    int id;
    int system;
    std::vector<unsigned char> data;                     // the whole chunk, message word included
    std::vector<int> ints() const;                       // every field read as an int, after the message word
    std::vector<std::string> strings(int count) const;   // the first `count` fields as strings
};

class TEST_SERVER {
public:
    ~TEST_SERVER();
    int open();   // 0, or -1 when no socket could be bound
    int port() const;
    std::string address() const;   // "127.0.0.1:port"
    // Receives everything waiting and answers what the script answers.
    void pump();

    // What the client sent, oldest first.
    std::vector<TEST_MESSAGE> received;
    int count(int id, int system = 1) const;
    const TEST_MESSAGE *last(int id, int system = 1) const;

    // Script.
    std::string map_name = "testmap";
    unsigned map_crc = 0;
    std::vector<unsigned char> map_data;   // served in chunks of `chunk_size`
    int chunk_size = 1000;
    int answer_ping = 1;
    int client_id = -1;       // the connected slot, -1 before
    int client_entered = 0;   // SYSMSG_ENTER_GAME seen

    // Sending.
    int send(const void *data, int size, int vital);
    // The ints as var-ints, then `raw_zeros` zero bytes (room for a raw block the ints announce).
    void send_system(int id, const std::vector<int> &ints, int vital = 1, int raw_zeros = 0);
    void send_map_change(const std::string &name, unsigned crc);
    void send_map_data(int last, int total, const void *data, int size);
    void send_rcon_line(const std::string &line);
    void send_game_message(int id);
    // A snapshot `snap` for `tick` against the stored snapshot of `delta_tick` (-1: none), as
    // SYSMSG_SNAP_SINGLE or in parts when it is larger; crc_offset spoils the checksum.
    void send_snapshot(int tick, const SNAPSHOT *snap, int delta_tick, int crc_offset = 0);
    // One tick of the world: a small snapshot with the tick in it, against the acked base.
    void send_world_tick(int tick);

    int last_acked_tick() const;   // from the client's latest SYSMSG_INPUT, -1 before
    // Closes the client's connection with `reason`, as a server that drops it does.
    void drop(const char *reason);

private:
    void handle(const NET_CHUNK &chunk);
    NET_SERVER *server_ = nullptr;
    SNAPSHOT_STORAGE sent_{};   // what we sent, by tick, as delta bases
};
