// Demo files for tests, made both ways: recorded through the engine's recorder from a scripted
// world, and written byte by byte (for damaged files), plus a parser of the chunk stream that
// is independent of the player's.
#pragma once
#include <string>
#include <vector>

typedef std::vector<unsigned char> BYTES;

// A world of `players` pibs at `tick`: a game item and per player a character and an info
// item whose words move with the tick; every 40 ticks a projectile comes and goes.
BYTES demo_world_snapshot(int tick, int players);

// A game message as a server packs it: the message word, `ints`, then `text`.
BYTES demo_game_message(int type, const std::vector<int> &ints, const std::string &text);

// Records ticks first..first+count-1 of the world into `filename` (user directory), with one
// chat-like message every `message_every` ticks (0: none). Returns the recorded messages.
std::vector<BYTES> demo_record_world(const std::string &filename, int first, int count, int players,
                                     int message_every);

// Writing by hand.
struct DEMO_BYTES {
    BYTES bytes;
    explicit DEMO_BYTES(const std::string &map = "testmap", int version = 1);
    DEMO_BYTES &marker(int tick, bool key);                        // absolute form
    DEMO_BYTES &marker_diff(int diff, bool key);                   // one-byte form
    DEMO_BYTES &chunk(int type, const BYTES &raw);                 // padded, packed and compressed
    DEMO_BYTES &chunk_packed(int type, const BYTES &compressed);   // payload as given
    DEMO_BYTES &snapshot(int tick, int players);                   // key marker and the world's snapshot
};

struct DEMO_CHUNK_INFO {
    long offset;
    int header_size;   // bytes before the payload
    bool tick;         // marker or data
    bool key;
    int value;   // tick of a marker, payload size of data
    int type;
};
// Parses a well-formed chunk stream after the header; stops at the first thing it does not know.
std::vector<DEMO_CHUNK_INFO> demo_parse(const BYTES &file);

BYTES demo_read_file(const std::string &path);
void demo_write_file(const std::string &path, const BYTES &bytes);
