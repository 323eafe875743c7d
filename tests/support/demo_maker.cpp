/*
 * Produces demo data from a world that is a pure function of tick and player count, so a test can
 * compute again what a recording should hold. One path feeds that world to the engine's recorder;
 * the other appends markers and chunks to a byte vector behind a hand-made header. The parser
 * walks the same chunk layout that the byte writer emits, without unpacking the payloads. The
 * builder methods return the object itself, so calls can be chained in file order.
 */
#include "support/demo_maker.h"

#include <cstring>

#include "base/system.h"
#include "engine/demo.h"
#include "engine/huffman.h"
#include "engine/packer.h"
#include "engine/snapshot.h"
#include "game/protocol.h"

namespace {

// Reserves an item the size of T and hands it back as plain words for the caller to fill.
template <class T> int *add(SNAPSHOT_BUILDER *builder, int type, int id) {
    return (int *)snapshot_builder_add_item(builder, type, id, (int)sizeof(T));
}

BYTES message_bytes(int tick) {
    return demo_game_message(MSGTYPE_SV_CHAT, {0, tick % 16}, "message at tick " + std::to_string(tick));
}

}   // namespace

BYTES demo_game_message(int type, const std::vector<int> &ints, const std::string &text) {
    MSG_PACKER packer;
    msgpacker_reset(&packer);
    // The type sits above a low bit left at 0: type 3 is packed as 6.
    msgpacker_add_int(&packer, type << 1);
    for (int value : ints)
        msgpacker_add_int(&packer, value);
    msgpacker_add_string(&packer, text.c_str(), 0);
    return BYTES(msgpacker_data(&packer), msgpacker_data(&packer) + msgpacker_size(&packer));
}

BYTES demo_world_snapshot(int tick, int players) {
    // Builder and buffer are shared by all calls, so two threads must not build at once; the
    // result is copied out before returning. The alignment lets the bytes be used as a snapshot of
    // ints.
    static SNAPSHOT_BUILDER builder;
    alignas(4) static unsigned char out[SNAPSHOT_MAX_SIZE];
    snapshot_builder_reset(&builder);
    int *game = add<OBJ_GAME>(&builder, OBJTYPE_GAME, 0);
    game[0] = 1000;   // round start tick
    for (int i = 0; i < players; i++) {
        int *ch = add<OBJ_CHARACTER>(&builder, OBJTYPE_CHARACTER, i);
        // The first three words move each tick, the later ones more slowly, so deltas between
        // snapshots vary. For player 1 at tick 100, word 2 is 100 * 2 + 14 = 214 and word 4 is
        // (100 / 5) ^ 1 = 21.
        for (int w = 0; w < (int)(sizeof(OBJ_CHARACTER) / 4); w++)
            ch[w] = (w < 3 ? tick * (i + 1) + w * 7 : (tick / (w + 1)) ^ i);
        int *info = add<OBJ_PLAYER_INFO>(&builder, OBJTYPE_PLAYER_INFO, i);
        info[0] = 1;
        info[1] = i;
        info[2] = tick / 50;
    }
    // Ticks 40 to 59 hold projectile 1, 60 to 79 none, and 80 starts projectile 2.
    if (tick % 40 < 20) {
        int *p = add<OBJ_PROJECTILE>(&builder, OBJTYPE_PROJECTILE, tick / 40);
        p[0] = tick;
        p[1] = -tick;
    }
    int size = snapshot_builder_finish(&builder, (SNAPSHOT *)out);
    return BYTES(out, out + size);
}

std::vector<BYTES> demo_record_world(const std::string &filename, int first, int count, int players,
                                     int message_every) {
    std::vector<BYTES> messages;
    if (demorec_record_start(filename.c_str(), "0.5 b67d1f1a1eea234e", "testmap", 0x12345678u, "client") != 0)
        return messages;
    for (int tick = first; tick < first + count; tick++) {
        BYTES snap = demo_world_snapshot(tick, players);
        demorec_record_snapshot(tick, snap.data(), (int)snap.size());
        // The first test also guards the modulo against zero. Due ticks are multiples of the
        // absolute tick: first 5, count 10, every 5 gives messages at 5 and 10.
        if (message_every > 0 && tick % message_every == 0) {
            messages.push_back(message_bytes(tick));
            demorec_record_message(messages.back().data(), (int)messages.back().size());
        }
    }
    demorec_record_stop();
    return messages;
}

DEMO_BYTES::DEMO_BYTES(const std::string &map, int version) {
    // Fields not written below stay zero, which also ends the shorter strings. A map name of 64
    // bytes or more fills its field without a terminator.
    bytes.assign(DEMO_HEADER_SIZE, 0);
    memcpy(bytes.data(), "PDDEMO", 6);
    bytes[7] = (unsigned char)version;
    memcpy(bytes.data() + 8, "0.5 b67d1f1a1eea234e", 20);
    memcpy(bytes.data() + 72, map.data(), map.size() < 64 ? map.size() : 64);
    memcpy(bytes.data() + 140, "client", 6);
}

// Six low bits of zero announce that the tick follows in four bytes, highest first: key tick 300
// becomes C0 00 00 01 2C.
DEMO_BYTES &DEMO_BYTES::marker(int tick, bool key) {
    unsigned t = (unsigned)tick;
    bytes.insert(bytes.end(), {(unsigned char)(0x80 | (key ? 0x40 : 0)), (unsigned char)(t >> 24),
                               (unsigned char)(t >> 16), (unsigned char)(t >> 8), (unsigned char)t});
    return *this;
}

// Needs a diff from 1 to 63. A diff of 0 or 64 leaves the low six bits zero, which reads as the
// absolute form.
DEMO_BYTES &DEMO_BYTES::marker_diff(int diff, bool key) {
    bytes.push_back((unsigned char)(0x80 | (key ? 0x40 : 0) | (diff & 0x3f)));
    return *this;
}

DEMO_BYTES &DEMO_BYTES::chunk(int type, const BYTES &raw) {
    BYTES padded = raw;
    // The packer works on whole ints, so 5 bytes are padded with zeros to 8.
    padded.resize((raw.size() + 3) / 4 * 4, 0);
    // A packed int takes up to five bytes; 8 padded bytes are two ints and get 15 bytes of room.
    BYTES packed(padded.size() / 4 * 5 + 5);
    int n =
        intarray_compress((const int *)padded.data(), (int)padded.size(), packed.data(), (int)packed.size());
    BYTES compressed(70000);
    int c = net_compress(packed.data(), n, compressed.data(), (int)compressed.size());
    // A failed compression leaves an empty payload, and the chunk is still written, with size 0.
    compressed.resize(c > 0 ? (size_t)c : 0);
    return chunk_packed(type, compressed);
}

// Sizes below 30 fit in the first byte; 30 and 31 there mean that one or two size bytes follow,
// low byte first. Type 1 with 300 bytes starts 3F 2C 01. The type must stay within 0 to 3, since
// the top bit marks a tick marker, and the size within 65535.
DEMO_BYTES &DEMO_BYTES::chunk_packed(int type, const BYTES &compressed) {
    int size = (int)compressed.size();
    if (size < 30) {
        bytes.push_back((unsigned char)(type << 5 | size));
    } else if (size < 256) {
        bytes.push_back((unsigned char)(type << 5 | 30));
        bytes.push_back((unsigned char)size);
    } else {
        bytes.push_back((unsigned char)(type << 5 | 31));
        bytes.push_back((unsigned char)(size & 0xff));
        bytes.push_back((unsigned char)(size >> 8));
    }
    bytes.insert(bytes.end(), compressed.begin(), compressed.end());
    return *this;
}

DEMO_BYTES &DEMO_BYTES::snapshot(int tick, int players) {
    marker(tick, true);
    return chunk(DEMO_CHUNK_SNAPSHOT, demo_world_snapshot(tick, players));
}

std::vector<DEMO_CHUNK_INFO> demo_parse(const BYTES &file) {
    std::vector<DEMO_CHUNK_INFO> out;
    size_t pos = DEMO_HEADER_SIZE;
    int last_tick = -1;
    while (pos < file.size()) {
        DEMO_CHUNK_INFO c = {(long)pos, 1, false, false, 0, 0};
        unsigned char b = file[pos];
        if (b & 0x80) {
            c.tick = true;
            c.key = (b & 0x40) != 0;
            if ((b & 0x3f) == 0) {
                if (pos + 5 > file.size())
                    break;
                c.value = (int)((unsigned)file[pos + 1] << 24 | file[pos + 2] << 16 | file[pos + 3] << 8 |
                                file[pos + 4]);
                c.header_size = 5;
            } else {
                // Relative to the marker before it: after tick 300, byte 85 means 305.
                c.value = last_tick + (b & 0x3f);
            }
            last_tick = c.value;
        } else {
            c.type = (b >> 5) & 3;
            c.value = b & 0x1f;
            // When the size bytes are cut off, the value stays 30 or 31, which runs past the end
            // of the file and stops the parse below.
            if (c.value == 30 && pos + 1 < file.size()) {
                c.value = file[pos + 1];
                c.header_size = 2;
            } else if (c.value == 31 && pos + 2 < file.size()) {
                c.value = file[pos + 1] | file[pos + 2] << 8;
                c.header_size = 3;
            }
        }
        // A marker has no payload; its value is a tick and must not be skipped over as a length.
        size_t next = pos + (size_t)c.header_size + (c.tick ? 0 : (size_t)c.value);
        if (next > file.size())
            break;
        out.push_back(c);
        pos = next;
    }
    return out;
}

BYTES demo_read_file(const std::string &path) {
    BYTES bytes;
    SYS_FILE file = sys_file_open(path.c_str(), FILE_READ);
    // A file that cannot be opened gives the same empty result as an empty one.
    if (!file)
        return bytes;
    bytes.resize((size_t)sys_file_length(file));
    if (!bytes.empty())
        sys_file_read(file, bytes.data(), (unsigned)bytes.size());
    sys_file_close(file);
    return bytes;
}

void demo_write_file(const std::string &path, const BYTES &bytes) {
    SYS_FILE file = sys_file_open(path.c_str(), FILE_WRITE);
    if (!file)
        return;
    if (!bytes.empty())
        sys_file_write(file, bytes.data(), (unsigned)bytes.size());
    sys_file_close(file);
}
