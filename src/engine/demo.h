// Demos: recording what the client received from a server, and playing it back.
//
// A demo is a 148-byte header and a stream of chunks: tick markers (one per recorded snapshot,
// with a key flag before every full snapshot) and data chunks (full snapshot, delta against the
// previous snapshot, or a message), each payload var-int packed and Huffman compressed. Data
// before the first marker (what arrived before the first snapshot) belongs to the start.
// The one design idea of the player: opening walks every chunk header once and keeps what it
// learnt, the key snapshot index and where the last complete tick ends; playback and seeking
// never read past that point, so a file cut short by a crash or a full disk plays to its last
// complete tick and a hostile file cannot make the reader loop or run backwards.
// Every byte of a demo is untrusted: header texts are terminated by us, map names are checked
// by the caller, every payload is bounded and every snapshot validated before anyone sees it.
// Limits: payloads of at most 65535 bytes compressed, 65536 var-int packed and 65536 unpacked
// (bigger snapshots are not recorded); 1 << 20 key snapshots; ticks 0..2^31-1, strictly increasing; one recorder and one
// player per process, main thread only.
#pragma once
#include <cstdint>

enum {
    DEMO_HEADER_SIZE = 148,
    DEMO_VERSION = 1,
    DEMO_MAX_PAYLOAD = 65536,       // unpacked bytes of one chunk
    DEMO_MAX_CHUNK_SIZE = 65535,    // packed bytes, what the size field can say
    DEMO_KEYFRAME_INTERVAL = 250,   // ticks between key snapshots
    DEMO_MAX_KEYFRAMES = 1 << 20,
};

enum { DEMO_CHUNK_SNAPSHOT = 1, DEMO_CHUNK_MESSAGE = 2, DEMO_CHUNK_DELTA = 3 };

// The header as read, each text terminated inside its field.
struct DEMO_HEADER {
    char net_version[65];
    char map_name[65];
    unsigned map_crc;
    char type[9];
};

// ---- recorder ----

// Opens `filename` in the user directory and writes the header; -1 when a recording runs or the
// file cannot be created. Texts are cut to 63 and 7 characters.
int demorec_record_start(const char *filename, const char *netversion, const char *mapname, unsigned crc,
                         const char *type);
int demorec_is_recording();
// Both do nothing while no recording runs. Messages before the first snapshot go before the
// first tick marker. Snapshots above DEMO_MAX_PAYLOAD bytes, and chunks that would not fit the
// size field, are left out (logged; a left-out delta makes the next snapshot a key snapshot).
// A failed write stops the recording.
void demorec_record_snapshot(int tick, const void *data, int size);
void demorec_record_message(const void *data, int size);
int demorec_record_stop();   // 0, or -1 when nothing was being recorded

// ---- player ----

// The snapshot is valid (snapshot_validate) and lives until the next call; message bytes are
// writable (msg_read_begin sanitises strings in place) and padded with zeros to whole words.
typedef void (*DEMOPLAYER_SNAPSHOT_LISTENER)(const void *data, int size);
typedef void (*DEMOPLAYER_MESSAGE_LISTENER)(void *data, int size);

struct DEMO_PLAYBACK_INFO {
    int first_tick;
    int last_tick;   // the last complete tick
    int current_tick;
    int paused;
    float speed;
};

void demoplayer_set_listener(DEMOPLAYER_SNAPSHOT_LISTENER on_snapshot,
                             DEMOPLAYER_MESSAGE_LISTENER on_message);
// Opens (storage search), checks the magic and builds the index; 0, or -1 (logged, and the
// reason in demoplayer_error) for a file that is missing, not a demo or holds fewer than two
// complete ticks.
int demoplayer_play(const char *filename);
// Reads until a previous tick exists and starts the clock; -1 when playback stopped meanwhile.
// Messages before the first tick marker are delivered first, with current_tick -1.
int demoplayer_start();
void demoplayer_update();   // advances by the real time since the last call, times the speed
int demoplayer_is_playing();
const DEMO_PLAYBACK_INFO *demoplayer_info();
const DEMO_HEADER *demoplayer_header();
int demoplayer_previous_tick();
float demoplayer_intra_tick();   // 0..1
float demoplayer_tick_time();    // seconds since the start of the previous tick
// Seeks to `fraction` (0..1) of the tick range from the nearest key snapshot before it; the
// state reached is the one plain playback reaches at that tick. -1 (nothing changes) without a
// demo, outside 0..1 (1 included) or when first and last tick are equal.
int demoplayer_set_position(float fraction);
void demoplayer_set_speed(float speed);   // ignores anything but a finite value above 0; at most 1000
void demoplayer_pause();
void demoplayer_unpause();
int demoplayer_stop();   // 0, or -1 when nothing was playing
// Why the last playback was refused or stopped, naming the file by its last part, short
// enough for a popup; "" when it was not. The log names the whole path.
const char *demoplayer_error();
