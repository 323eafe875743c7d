// Demo recorder and player (see demo.h).
#include "engine/demo.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "base/system.h"
#include "engine/huffman.h"
#include "engine/packer.h"
#include "engine/snapshot.h"
#include "engine/storage.h"

namespace {

const unsigned char DEMO_MAGIC[8] = {'P', 'D', 'D', 'E', 'M', 'O', 0, DEMO_VERSION};

enum { TICK_MARKER = 0x80, TICK_KEY = 0x40, TICK_DIFF_MASK = 0x3f, TICK_MAX_DIFF = 63 };
enum { SIZE_ONE_BYTE = 30, SIZE_TWO_BYTES = 31 };
// 5 var-int bytes per word is the worst case of intarray_compress.
enum { PACKED_CAPACITY = DEMO_MAX_PAYLOAD / 4 * 5 + 5 };

int64_t tick_start(int64_t tick) {
    int64_t freq = sys_time_freq();
    return tick / 50 * freq + tick % 50 * freq / 50;
}

// ---- payload coding, shared by both sides ----

// Packed and compressed chunk payloads pass through here.
struct CODEC {
    int words[DEMO_MAX_PAYLOAD / 4];
    unsigned char packed[PACKED_CAPACITY];
    unsigned char compressed[DEMO_MAX_CHUNK_SIZE];
};

// ---- recorder ----

struct RECORDER {
    SYS_FILE file;
    int last_tick;       // of the last marker, -1 before the first
    int last_key_tick;   // -1 before the first key snapshot
    int force_key;
    int last_size;
    int last_snapshot[DEMO_MAX_PAYLOAD / 4];
    int delta[DEMO_MAX_PAYLOAD / 4];
    int rebuilt[(SNAPSHOT_MAX_SIZE + 3) / 4];
    CODEC codec;
};

RECORDER rec = {nullptr, -1, -1};

void record_close(const char *why) {
    if (why)
        sys_log("demorec/record", "%s", why);
    sys_file_close(rec.file);
    rec.file = nullptr;
}

// A short write means a full disk or a lost device: what is on disk stays a playable prefix.
int record_write(const void *data, int size) {
    if (!rec.file)
        return -1;
    if (sys_file_write(rec.file, data, (unsigned)size) == (unsigned)size)
        return 0;
    record_close("demo write failed");
    return -1;
}

// Packs `size` bytes into codec.compressed; the packed size, or -1 when it does not fit a chunk.
int encode_payload(const void *data, int size) {
    int padded = (size + 3) / 4 * 4;
    if (size < 0 || padded > DEMO_MAX_PAYLOAD)
        return -1;
    // Messages end anywhere; the var-ints want whole zero-padded words.
    if (padded > size)
        rec.codec.words[padded / 4 - 1] = 0;
    sys_copy_bytes(rec.codec.words, data, (size_t)size);
    int packed = intarray_compress(rec.codec.words, padded, rec.codec.packed, (int)sizeof(rec.codec.packed));
    // Players unpack at most DEMO_MAX_PAYLOAD bytes: large words can pack past that and still
    // compress small.
    if (packed < 0 || packed > DEMO_MAX_PAYLOAD)
        return -1;
    return net_compress(rec.codec.packed, packed, rec.codec.compressed, (int)sizeof(rec.codec.compressed));
}

// The player rebuilds a snapshot from the last one, and the items it keeps come first, in the
// last one's order: against another base than the server used, a delta can give the same items
// in another order. Only a delta that gives back the very same bytes is recorded.
int delta_rebuilds(int delta_size, const void *data, int size) {
    const void *result = rec.last_snapshot;
    int result_size = rec.last_size;
    if (delta_size > 0) {
        result = rec.rebuilt;
        result_size = snapshot_apply_delta((const SNAPSHOT *)rec.last_snapshot, (SNAPSHOT *)rec.rebuilt,
                                           rec.delta, delta_size);
    }
    return result_size == size && sys_compare_bytes(result, data, (size_t)size) == 0;
}

int write_chunk(int type, int size) {
    unsigned char header[3];
    int n = 1;
    if (size < SIZE_ONE_BYTE) {
        header[0] = (unsigned char)((type << 5) | size);
    } else if (size < 256) {
        header[0] = (unsigned char)((type << 5) | SIZE_ONE_BYTE);
        header[n++] = (unsigned char)size;
    } else {
        header[0] = (unsigned char)((type << 5) | SIZE_TWO_BYTES);
        header[n++] = (unsigned char)(size & 0xff);
        header[n++] = (unsigned char)(size >> 8);
    }
    if (record_write(header, n) != 0)
        return -1;
    return record_write(rec.codec.compressed, size);
}

int write_tick_marker(int tick, int key) {
    unsigned char marker[5];
    int n = 1;
    if (key || rec.last_tick < 0 || tick - rec.last_tick > TICK_MAX_DIFF) {
        marker[0] = (unsigned char)(TICK_MARKER | (key ? TICK_KEY : 0));
        marker[n++] = (unsigned char)(tick >> 24);
        marker[n++] = (unsigned char)(tick >> 16);
        marker[n++] = (unsigned char)(tick >> 8);
        marker[n++] = (unsigned char)tick;
    } else {
        marker[0] = (unsigned char)(TICK_MARKER | (tick - rec.last_tick));
    }
    rec.last_tick = tick;
    return record_write(marker, n);
}

// ---- player ----

// Buffered reading over the file that never passes `end`, the end of the last complete tick.
struct READER {
    SYS_FILE file;
    int64_t buf_pos;   // file offset of buf[0]
    int buf_len;
    int buf_at;
    int64_t end;
    int read_size;   // small after a seek, which mostly needs a few ticks; doubles up to the buffer
    unsigned char buf[65536];
};

int64_t reader_tell(const READER *r) { return r->buf_pos + r->buf_at; }

void reader_seek(READER *r, int64_t pos) {
    r->buf_pos = pos;
    r->buf_len = 0;
    r->buf_at = 0;
    r->read_size = 4096;
    if (sys_file_seek(r->file, (long)pos, FILE_SEEK_START) != 0)
        r->end = pos;   // reads as the end of the file
}

void reader_skip(READER *r, int size) {
    if (size <= r->buf_len - r->buf_at) {
        r->buf_at += size;
        return;
    }
    int read_size = r->read_size;   // still reading on, not seeking
    reader_seek(r, reader_tell(r) + size);
    r->read_size = read_size;
}

// Makes `need` bytes lie in the buffer unless the file ends first; returns how many of them
// may be used (never past `end`).
int reader_fill(READER *r, int need) {
    if (r->buf_len - r->buf_at < need) {
        int rest = r->buf_len - r->buf_at;
        sys_move_bytes(r->buf, r->buf + r->buf_at, (size_t)rest);
        r->buf_pos += r->buf_at;
        r->buf_at = 0;
        int room = (int)sizeof(r->buf) - rest;
        r->buf_len = rest + (int)sys_file_read(r->file, r->buf + rest,
                                               (unsigned)(room < r->read_size ? room : r->read_size));
        if (r->read_size < (int)sizeof(r->buf))
            r->read_size *= 2;
    }
    int64_t left = r->end - reader_tell(r);
    int have = r->buf_len - r->buf_at;
    return left < have ? (left > 0 ? (int)left : 0) : have;
}

int reader_read(READER *r, void *out, int size) {
    int done = 0;
    while (done < size) {
        int have = reader_fill(r, 1);
        if (have == 0)
            break;
        int n = have < size - done ? have : size - done;
        sys_copy_bytes((unsigned char *)out + done, r->buf + r->buf_at, (size_t)n);
        r->buf_at += n;
        done += n;
    }
    return done;
}

enum { CHUNK_END, CHUNK_TICK, CHUNK_DATA, CHUNK_CUT, CHUNK_BAD };

struct CHUNK {
    int marker;   // set for tick markers, also when they are cut or bad
    int key;      // tick markers: a key snapshot follows; 2 when in the absolute form
    int tick;
    int type;   // data chunks
    int size;
};

// Reads one chunk header straight from the buffer (opening walks every header of the file).
// Ticks must rise strictly from `last_tick` and stay in 0..INT_MAX; a diff-form marker needs a
// previous one. CHUNK_CUT when the file ends inside the header.
int read_chunk_header(READER *r, int last_tick, CHUNK *c) {
    int have = reader_fill(r, 5);
    if (have == 0)
        return CHUNK_END;
    const unsigned char *b = r->buf + r->buf_at;
    int used = 1;
    int result;
    c->marker = (b[0] & TICK_MARKER) != 0;
    if (c->marker) {
        c->key = (b[0] & TICK_KEY) ? 1 : 0;
        int64_t tick = -1;
        result = CHUNK_TICK;
        if ((b[0] & TICK_DIFF_MASK) == 0) {
            used = 5;
            if (have < 5)
                result = CHUNK_CUT;
            else
                tick = (int64_t)b[1] << 24 | b[2] << 16 | b[3] << 8 | b[4];
            c->key *= 2;
        } else if (last_tick >= 0) {
            tick = (int64_t)last_tick + (b[0] & TICK_DIFF_MASK);
        }
        if (result == CHUNK_TICK && (tick > INT_MAX || tick <= last_tick))
            result = CHUNK_BAD;
        c->tick = (int)tick;
    } else {
        c->type = (b[0] >> 5) & 3;
        c->size = b[0] & 0x1f;
        result = c->type == 0 ? CHUNK_BAD : CHUNK_DATA;
        if (c->size == SIZE_ONE_BYTE) {
            used = 2;
            c->size = have >= 2 ? b[1] : 0;
        } else if (c->size == SIZE_TWO_BYTES) {
            used = 3;
            c->size = have >= 3 ? b[1] | b[2] << 8 : 0;
        }
        if (have < used)
            result = CHUNK_CUT;
    }
    r->buf_at += used < have ? used : have;
    return result;
}

struct KEYFRAME {
    int64_t pos;   // of its tick marker
    int tick;
};

struct PLAYER {
    READER reader;
    int open;
    DEMO_HEADER header;
    DEMO_PLAYBACK_INFO info;
    int64_t last_update;
    int64_t current_time;
    int next_tick, previous_tick;
    float intra_tick, tick_time;
    KEYFRAME *keyframes;
    int num_keyframes;
    int last_size;   // -1: no snapshot yet
    int last;        // which of the two snapshot areas is the last snapshot
    int snapshots[2][(SNAPSHOT_MAX_SIZE + 3) / 4];
    CODEC codec;
    DEMOPLAYER_SNAPSHOT_LISTENER on_snapshot;
    DEMOPLAYER_MESSAGE_LISTENER on_message;
    char error[256];
};

PLAYER player;

// The user picked the file: its last part names it, cut from the left when long, so that a
// refusal's reason fits the few words a popup shows.
void short_name(const char *filename, char *out, int size) {
    const char *slash = strrchr(filename, '/');
    const char *name = slash ? slash + 1 : filename;
    int length = (int)strlen(name);
    if (length < size)
        sys_str_copy(out, name, size);
    else
        sys_str_format(out, size, "...%s", name + length - (size - 4));
}

void player_fail(const char *system, const char *message) {
    sys_log(system, "%s", message);
    sys_str_copy(player.error, message, sizeof(player.error));
    demoplayer_stop();
}

// The index grows by doubling up to its cap; -1 once it cannot take more.
int add_keyframe(int64_t pos, int tick, int *capacity) {
    if (player.num_keyframes >= DEMO_MAX_KEYFRAMES)
        return -1;
    if (player.num_keyframes == *capacity) {
        int grown = *capacity ? *capacity * 2 : 256;
        KEYFRAME *bigger = (KEYFRAME *)sys_alloc_here((size_t)grown * sizeof(KEYFRAME));
        if (!bigger)
            return -1;
        if (player.keyframes)
            sys_copy_bytes(bigger, player.keyframes, (size_t)*capacity * sizeof(KEYFRAME));
        sys_free(player.keyframes);
        player.keyframes = bigger;
        *capacity = grown;
    }
    player.keyframes[player.num_keyframes++] = {pos, tick};
    return 0;
}

// Collects {position, tick} of every absolute key marker of a complete tick and finds where the
// last complete tick ends. A tick is complete once the next marker or a clean end of file is
// reached, so a recording cut anywhere plays to the tick before the cut.
void build_index(const char *filename) {
    READER *r = &player.reader;
    int capacity = 0, capped = 0, last = -1;
    int64_t complete_end = DEMO_HEADER_SIZE, file_length = r->end;
    int pending = -1, pending_key = 0;
    int64_t pending_pos = 0;
    int result;
    for (;;) {
        int64_t pos = reader_tell(r);
        CHUNK c = {};
        result = read_chunk_header(r, last, &c);
        // Data before the first marker is the start of the demo (messages that came before the
        // first snapshot): it plays as playback starts and counts with the first tick.
        if (result == CHUNK_DATA && c.size > file_length - reader_tell(r))
            result = CHUNK_CUT;
        if (result == CHUNK_DATA) {
            reader_skip(r, c.size);
            continue;
        }
        // A tick is complete when what follows it starts a tick, even a broken one.
        if (result != CHUNK_TICK && result != CHUNK_END && !c.marker)
            break;
        if (pending >= 0) {
            if (player.info.first_tick < 0)
                player.info.first_tick = pending;
            player.info.last_tick = pending;
            complete_end = pos;
            if (pending_key == 2 && add_keyframe(pending_pos, pending, &capacity) != 0 && !capped) {
                sys_log("demorec/playback", "too many key snapshots; seeking ends at tick %d", pending);
                capped = 1;
            }
        }
        if (result != CHUNK_TICK)
            break;
        pending = last = c.tick;
        pending_key = c.key;
        pending_pos = pos;
    }
    if (result != CHUNK_END && player.info.last_tick < 0)
        sys_log("demorec/playback", "'%s' is cut off or damaged before its first tick", filename);
    else if (result != CHUNK_END)
        sys_log("demorec/playback", "'%s' is cut off or damaged after tick %d; it plays up to there",
                filename, player.info.last_tick);
    r->end = complete_end;
    reader_seek(r, DEMO_HEADER_SIZE);
}

// A snapshot before the first marker has no tick: the first tick repeats it.
void deliver_snapshot() {
    if (player.on_snapshot && player.info.current_tick >= 0)
        player.on_snapshot(player.snapshots[player.last], player.last_size);
}

void end_of_file() {
    sys_log("demorec", "end of file");
    demoplayer_pause();
}

// No tick is left to enter: the last marker's tick is the current one and nothing follows.
int finished() {
    return reader_tell(&player.reader) >= player.reader.end && player.info.current_tick == player.next_tick;
}

// Reads the chunks of the next tick and delivers them; see demoplayer_update.
void do_tick() {
    READER *r = &player.reader;
    if (finished()) {   // at the end, entering the same tick again would give prev == cur
        end_of_file();
        return;
    }
    player.previous_tick = player.info.current_tick;
    player.info.current_tick = player.next_tick;
    int delivered = 0;
    for (;;) {
        CHUNK c = {};
        int kind = read_chunk_header(r, player.next_tick, &c);
        if (kind == CHUNK_END) {
            if (!delivered && player.last_size >= 0)
                deliver_snapshot();
            end_of_file();
            return;
        }
        if (kind == CHUNK_TICK) {
            if (!delivered && player.last_size >= 0)
                deliver_snapshot();
            player.next_tick = c.tick;
            return;
        }
        // The index checked all of this; the file may have changed on disk since.
        if (kind != CHUNK_DATA || reader_read(r, player.codec.compressed, c.size) != c.size) {
            player_fail("demorec", "error reading chunk");
            return;
        }
        int unpacked = net_decompress(player.codec.compressed, c.size, player.codec.packed, DEMO_MAX_PAYLOAD);
        if (unpacked < 0) {
            player_fail("demorec", "error during network decompression");
            return;
        }
        int *words = player.codec.words;
        int size = intarray_decompress(player.codec.packed, unpacked, words, DEMO_MAX_PAYLOAD);
        if (size < 0) {
            player_fail("demorec", "error during intpack decompression");
            return;
        }

        if (c.type == DEMO_CHUNK_DELTA) {
            if (player.last_size < 0) {
                sys_log("demorec", "delta without a snapshot before it, skipped");
                continue;
            }
            int other = 1 - player.last;
            int result = snapshot_apply_delta((const SNAPSHOT *)player.snapshots[player.last],
                                              (SNAPSHOT *)player.snapshots[other], words, size);
            if (result < 0) {
                sys_log("demorec", "error duing unpacking of delta, err=%d", result);
                continue;
            }
            if (result > DEMO_MAX_PAYLOAD || snapshot_validate(player.snapshots[other], result) != 0) {
                sys_log("demorec", "invalid snapshot, skipped");
                continue;
            }
            player.last = other;
            player.last_size = result;
            deliver_snapshot();
            delivered = 1;
        } else if (c.type == DEMO_CHUNK_SNAPSHOT) {
            if (snapshot_validate(words, size) != 0) {
                sys_log("demorec", "invalid snapshot, skipped");
                continue;
            }
            sys_copy_bytes(player.snapshots[player.last], words, (size_t)size);
            player.last_size = size;
            deliver_snapshot();
            delivered = 1;
        } else {
            if (!delivered && player.last_size >= 0) {
                deliver_snapshot();
                delivered = 1;
            }
            if (player.on_message)
                player.on_message(words, size);
        }
        if (!player.open)   // a listener may stop playback
            return;
    }
}

}   // namespace

// ---- recorder ----

int demorec_record_start(const char *filename, const char *netversion, const char *mapname, unsigned crc,
                         const char *type) {
    if (rec.file)
        return -1;
    SYS_FILE file = storage_open(filename, FILE_WRITE);
    if (!file) {
        sys_log("demorec/record", "Unable to open '%s' for recording", filename);
        return -1;
    }
    unsigned char header[DEMO_HEADER_SIZE];
    sys_zero_bytes(header, sizeof(header));
    sys_copy_bytes(header, DEMO_MAGIC, sizeof(DEMO_MAGIC));
    sys_str_copy((char *)header + 8, netversion, 64);
    sys_str_copy((char *)header + 72, mapname, 64);
    header[136] = (unsigned char)(crc >> 24);
    header[137] = (unsigned char)(crc >> 16);
    header[138] = (unsigned char)(crc >> 8);
    header[139] = (unsigned char)crc;
    sys_str_copy((char *)header + 140, type, 8);
    rec.file = file;
    rec.last_tick = -1;
    rec.last_key_tick = -1;
    rec.force_key = 0;
    rec.last_size = -1;
    if (record_write(header, sizeof(header)) != 0)
        return -1;
    sys_log("demorec/record", "Recording to '%s'", filename);
    return 0;
}

int demorec_is_recording() { return rec.file != nullptr; }

void demorec_record_snapshot(int tick, const void *data, int size) {
    if (!rec.file || tick <= rec.last_tick || size > DEMO_MAX_PAYLOAD || snapshot_validate(data, size) != 0)
        return;

    int key = rec.last_key_tick < 0 || rec.force_key || tick - rec.last_key_tick > DEMO_KEYFRAME_INTERVAL;
    int chunk_type = 0, chunk_size = -1;
    if (!key) {
        int delta_size = snapshot_make_delta((const SNAPSHOT *)rec.last_snapshot, (const SNAPSHOT *)data,
                                             rec.delta, (int)sizeof(rec.delta));
        if (delta_size < 0 || !delta_rebuilds(delta_size, data, size)) {
            key = 1;   // too big, a key changed its size, or another order: the whole snapshot
        } else if (delta_size > 0) {
            chunk_type = DEMO_CHUNK_DELTA;
            chunk_size = encode_payload(rec.delta, delta_size);
        } else {
            chunk_size = 0;   // nothing changed: the marker alone repeats the last snapshot
        }
    }
    if (key) {
        chunk_type = DEMO_CHUNK_SNAPSHOT;
        chunk_size = encode_payload(data, size);
    }
    if (chunk_size < 0) {
        // The player keeps its last snapshot for this tick; the next one starts afresh.
        sys_log("demorec/record", "demo chunk too large");
        rec.force_key = 1;
        write_tick_marker(tick, 0);
        return;
    }
    if (write_tick_marker(tick, key) != 0)
        return;
    if (chunk_type && write_chunk(chunk_type, chunk_size) != 0)
        return;
    if (key) {
        rec.last_key_tick = tick;
        rec.force_key = 0;
    }
    sys_copy_bytes(rec.last_snapshot, data, (size_t)size);
    rec.last_size = size;
}

void demorec_record_message(const void *data, int size) {
    // A message belongs to the tick of the marker before it; one before the first marker
    // belongs to the start of the demo.
    if (!rec.file)
        return;
    int chunk_size = encode_payload(data, size);
    if (chunk_size < 0) {
        sys_log("demorec/record", "demo chunk too large");
        return;
    }
    write_chunk(DEMO_CHUNK_MESSAGE, chunk_size);
}

int demorec_record_stop() {
    if (!rec.file)
        return -1;
    if (sys_file_flush(rec.file) != 0)
        sys_log("demorec/record", "demo write failed");
    sys_log("demorec/record", "Stopped recording");
    record_close(nullptr);
    return 0;
}

// ---- player ----

void demoplayer_set_listener(DEMOPLAYER_SNAPSHOT_LISTENER on_snapshot,
                             DEMOPLAYER_MESSAGE_LISTENER on_message) {
    player.on_snapshot = on_snapshot;
    player.on_message = on_message;
}

int demoplayer_play(const char *filename) {
    demoplayer_stop();
    player.error[0] = 0;
    char name[64];
    short_name(filename, name, sizeof(name));
    SYS_FILE file = storage_open(filename, FILE_READ);
    if (!file) {
        sys_log("demorec/playback", "could not open '%s'", filename);
        sys_str_format(player.error, sizeof(player.error), "could not open '%s'", name);
        return -1;
    }

    READER *r = &player.reader;
    r->file = file;
    r->end = sys_file_length(file);
    reader_seek(r, 0);
    player.open = 1;
    player.info = {-1, -1, -1, 0, 1.0f};
    player.next_tick = player.previous_tick = -1;
    player.intra_tick = player.tick_time = 0;
    player.current_time = player.last_update = 0;
    player.last_size = -1;
    player.last = 0;
    player.num_keyframes = 0;

    unsigned char header[DEMO_HEADER_SIZE];
    if (reader_read(r, header, sizeof(header)) != (int)sizeof(header) ||
        memcmp(header, DEMO_MAGIC, sizeof(DEMO_MAGIC)) != 0) {
        sys_log("demorec/playback", "'%s' is not a demo file", filename);
        sys_str_format(player.error, sizeof(player.error), "'%s' is not a demo file", name);
        demoplayer_stop();
        return -1;
    }
    // Fields need not hold a zero byte: each is copied into room one byte larger.
    DEMO_HEADER &h = player.header;
    sys_zero_bytes(&h, sizeof(h));
    sys_copy_bytes(h.net_version, header + 8, 64);
    sys_copy_bytes(h.map_name, header + 72, 64);
    h.map_crc =
        (unsigned)header[136] << 24 | (unsigned)header[137] << 16 | (unsigned)header[138] << 8 | header[139];
    sys_copy_bytes(h.type, header + 140, 8);

    build_index(filename);
    if (player.info.last_tick <= player.info.first_tick) {
        player_fail("demorec/playback", "demo contains no ticks");
        return -1;
    }
    return 0;
}

int demoplayer_start() {
    while (player.open && player.previous_tick < 0 && !finished())
        do_tick();
    if (!player.open)
        return -1;
    if (player.previous_tick < 0) {
        player_fail("demorec/playback", "demo contains no ticks");
        return -1;
    }
    player.current_time = tick_start(player.previous_tick);
    player.last_update = sys_time_get();
    player.intra_tick = 0;
    player.tick_time = 0;
    return 0;
}

void demoplayer_update() {
    if (!player.open)
        return;
    int64_t now = sys_time_get();
    int64_t elapsed = now - player.last_update;
    player.last_update = now;
    if (!player.info.paused) {
        player.current_time += (int64_t)((double)elapsed * (double)player.info.speed);
        while (player.open && !player.info.paused &&
               tick_start(player.info.current_tick) <= player.current_time)
            do_tick();
    }
    if (!player.open)
        return;
    int64_t prev_start = tick_start(player.previous_tick);
    int64_t span = tick_start(player.info.current_tick) - prev_start;
    double into = (double)(player.current_time - prev_start);
    if (span <= 0) {
        // Strictly rising ticks make this unreachable; never divide by it anyway.
        sys_log("demorec/playback", "tick error prev=%d cur=%d next=%d", player.previous_tick,
                player.info.current_tick, player.next_tick);
        player.intra_tick = 1;
    } else {
        double intra = into / (double)span;
        player.intra_tick = (float)(intra < 0 ? 0 : intra > 1 ? 1 : intra);
    }
    player.tick_time = (float)(into / (double)sys_time_freq());
}

int demoplayer_is_playing() { return player.open; }
const DEMO_PLAYBACK_INFO *demoplayer_info() { return &player.info; }
const DEMO_HEADER *demoplayer_header() { return &player.header; }
int demoplayer_previous_tick() { return player.previous_tick; }
float demoplayer_intra_tick() { return player.intra_tick; }
float demoplayer_tick_time() { return player.tick_time; }

int demoplayer_set_position(float fraction) {
    if (!player.open || !(fraction >= 0 && fraction < 1) || player.num_keyframes == 0 ||
        player.info.last_tick <= player.info.first_tick)
        return -1;
    int index = (int)(fraction * (float)player.num_keyframes);
    if (index >= player.num_keyframes)
        index = player.num_keyframes - 1;
    int64_t range = (int64_t)player.info.last_tick - player.info.first_tick;
    int64_t wanted = player.info.first_tick + (int64_t)((double)fraction * (double)range) - 5;
    while (player.keyframes[index].tick < wanted && index + 1 < player.num_keyframes)
        index++;
    while (player.keyframes[index].tick > wanted && index > 0)
        index--;

    reader_seek(&player.reader, player.keyframes[index].pos);
    player.next_tick = player.info.current_tick = player.previous_tick = -1;
    player.last_size = -1;   // the key snapshot starts afresh, as it did when played to
    while (player.open && player.previous_tick < wanted && !finished())
        do_tick();
    if (demoplayer_start() != 0)
        return -1;
    return 0;
}

void demoplayer_set_speed(float speed) {
    if (!(speed > 0) || !std::isfinite(speed))
        return;
    player.info.speed = speed > 1000 ? 1000 : speed;
}

void demoplayer_pause() { player.info.paused = 1; }
void demoplayer_unpause() {
    player.info.paused = 0;
    player.last_update = sys_time_get();
}

int demoplayer_stop() {
    if (!player.open)
        return -1;
    sys_log("demorec/playback", "Stopped playback");
    sys_file_close(player.reader.file);
    player.reader.file = nullptr;
    player.open = 0;
    sys_free(player.keyframes);
    player.keyframes = nullptr;
    player.num_keyframes = 0;
    return 0;
}

const char *demoplayer_error() { return player.error; }
