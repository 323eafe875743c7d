// Snapshots: the world at one tick as a flat list of typed items, its delta and its storage.
//
// A SNAPSHOT is one contiguous block: data_size, num_items, num_items offsets, then the items,
// each a key ((type << 16) | id) and whole 32-bit words. A delta lists the keys that went away
// and, per changed or new item, the word-wise differences (or the new data), so unchanged words
// become zeros that the var-int and Huffman stages turn into almost nothing.
// The one design idea: both directions find base items through a hash table of the base's keys
// (a base that starts with the last one's keys reuses their entries), so no key costs a search
// of the items and the result is exactly that of a linear search; apply_delta treats every
// delta as hostile and never asserts on it.
// Limits: 2047 items and 65535 bytes of item area per snapshot; item types 0..63; one process-
// wide lookup table and scratch state, main thread only.
#pragma once
#include <cstdint>

enum {
    SNAPSHOT_MAX_ITEMS = 2047,
    SNAPSHOT_MAX_DATA_SIZE = 65535,   // item area, keys included
    SNAPSHOT_MAX_TYPES = 64,
    SNAPSHOT_MAX_SIZE = 8 + 4 * SNAPSHOT_MAX_ITEMS + SNAPSHOT_MAX_DATA_SIZE,
    // Worst case of make_delta: every base item deleted, every new item sent whole.
    SNAPSHOT_MAX_DELTA_SIZE = 12 + 4 * SNAPSHOT_MAX_ITEMS + 12 * SNAPSHOT_MAX_ITEMS + SNAPSHOT_MAX_DATA_SIZE,
};

// Results of snapshot_apply_delta for a malformed delta.
enum {
    SNAPSHOT_DELTA_ERROR_DELETED = -1,   // deleted keys or a record header past the end
    SNAPSHOT_DELTA_ERROR_SIZE = -2,      // a variable-size record without its size word
    SNAPSHOT_DELTA_ERROR_DATA = -3,      // bad type, id or size, data past the end, over the limits
};

struct SNAPSHOT_ITEM {
    int key;
    // the item's data words follow
};

struct SNAPSHOT {
    int data_size;
    int num_items;
    // num_items offsets follow, then the item area
};

inline int *snapshot_item_data(SNAPSHOT_ITEM *item) { return (int *)(item + 1); }
inline const int *snapshot_item_data(const SNAPSHOT_ITEM *item) { return (const int *)(item + 1); }
inline int snapshot_item_type(const SNAPSHOT_ITEM *item) { return (int)((unsigned)item->key >> 16); }
inline int snapshot_item_id(const SNAPSHOT_ITEM *item) { return item->key & 0xffff; }
inline int snapshot_key(int type, int id) { return (int)(((unsigned)type << 16) | ((unsigned)id & 0xffff)); }

// Access assumes a valid snapshot: one made by the builder or passed by snapshot_validate.
const SNAPSHOT_ITEM *snapshot_item(const SNAPSHOT *snap, int index);
int snapshot_item_size(const SNAPSHOT *snap, int index);   // data bytes, key excluded
int snapshot_item_key(const SNAPSHOT *snap, int index);
int snapshot_find_item(const SNAPSHOT *snap, int key);   // index or -1
int snapshot_size(const SNAPSHOT *snap);                 // 8 + 4 * num_items + data_size
// Wrapping sum of every data word of every item; the keys are not included.
int snapshot_checksum(const SNAPSHOT *snap);
// 0 when `size` bytes at `data` form a well-made snapshot, -1 otherwise. Run it on every
// snapshot that does not come from the builder (demos, any raw path).
int snapshot_validate(const void *data, int size);

// The fixed byte size of an item type; 0 means the size travels in the delta.
void snapshot_set_static_size(int type, int size);

// Writes the delta that turns `from` into `to` (at most `capacity` bytes): returns its size,
// 0 when nothing changed, or -1 when it does not fit or a key changed its size between the two
// (the caller sends or records the whole snapshot instead).
int snapshot_make_delta(const SNAPSHOT *from, const SNAPSHOT *to, void *delta, int capacity);
// Builds `to` (room for SNAPSHOT_MAX_SIZE bytes, apart from `from`) from `from` and a received
// delta; returns the size of `to`, or a SNAPSHOT_DELTA_ERROR_* code and `to` untouched.
int snapshot_apply_delta(const SNAPSHOT *from, SNAPSHOT *to, const void *delta, int delta_size);
// Twelve bytes, all counts 0: applying it reproduces the base.
const void *snapshot_empty_delta();
enum { SNAPSHOT_EMPTY_DELTA_SIZE = 12 };
// The empty snapshot, base of a delta against no snapshot.
const SNAPSHOT *snapshot_empty();

// What received records cost, per item type, since start (debug overlay). 0 beyond the table.
int64_t snapshot_stats_bits(int type);
int snapshot_stats_records(int type);

struct SNAPSHOT_BUILDER {
    alignas(4) unsigned char data[SNAPSHOT_MAX_DATA_SIZE + 1];
    int data_size;
    int offsets[SNAPSHOT_MAX_ITEMS + 1];
    int num_items;
};

void snapshot_builder_reset(SNAPSHOT_BUILDER *builder);
// The new item's zeroed data (size bytes, a multiple of 4). Running past the limits is a
// programming error here: an assertion, "too much data" or "too many items".
void *snapshot_builder_add_item(SNAPSHOT_BUILDER *builder, int type, int id, int size);
// The same for sizes that come from outside: null when the item would not fit.
void *snapshot_builder_try_add_item(SNAPSHOT_BUILDER *builder, int type, int id, int size);
void *snapshot_builder_find_item(SNAPSHOT_BUILDER *builder, int key);
// Writes the snapshot (room for SNAPSHOT_MAX_SIZE bytes) and returns its size.
int snapshot_builder_finish(const SNAPSHOT_BUILDER *builder, SNAPSHOT *snap);

struct SNAPSHOT_HOLDER {
    SNAPSHOT_HOLDER *prev;
    SNAPSHOT_HOLDER *next;
    int64_t tagtime;   // platform ticks at arrival
    int tick;
    int snap_size;
    SNAPSHOT *snap;
    SNAPSHOT *alt_snap;   // null unless asked for; right after the first copy
};

// Holders oldest first; each one allocation from sys_alloc.
struct SNAPSHOT_STORAGE {
    SNAPSHOT_HOLDER *first;
    SNAPSHOT_HOLDER *last;
};

void snapshot_storage_init(SNAPSHOT_STORAGE *storage);
// 0, or -1 when out of memory (nothing stored; the caller drops the snapshot).
int snapshot_storage_add(SNAPSHOT_STORAGE *storage, int tick, int64_t tagtime, int size, const void *data,
                         int create_alt);
// Size of the first holder with that tick, filling the outputs given; -1 (outputs untouched).
int snapshot_storage_get(const SNAPSHOT_STORAGE *storage, int tick, int64_t *tagtime, SNAPSHOT **snap,
                         SNAPSHOT **alt_snap);
void snapshot_storage_purge_before(SNAPSHOT_STORAGE *storage, int tick);
void snapshot_storage_purge_all(SNAPSHOT_STORAGE *storage);
