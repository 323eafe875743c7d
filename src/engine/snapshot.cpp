#include "engine/snapshot.h"
#include "base/system.h"
#include "engine/config.h"

#include <cstring>

// ---- snapshot access ----

static inline const int *snap_offsets(const SNAPSHOT *snap) { return (const int *)(snap + 1); }

static inline const unsigned char *snap_area(const SNAPSHOT *snap) {
    return (const unsigned char *)(snap_offsets(snap) + snap->num_items);
}

static inline const SNAPSHOT_ITEM *item_at(const SNAPSHOT *snap, int index) {
    return (const SNAPSHOT_ITEM *)(snap_area(snap) + snap_offsets(snap)[index]);
}

static inline int item_size_at(const SNAPSHOT *snap, int index) {
    int end = index == snap->num_items - 1 ? snap->data_size : snap_offsets(snap)[index + 1];
    return end - snap_offsets(snap)[index] - (int)sizeof(SNAPSHOT_ITEM);
}

static void check_index(const SNAPSHOT *snap, int index) {
    sys_assert(index >= 0 && index < snap->num_items, "invalid snapshot item index");
}

const SNAPSHOT_ITEM *snapshot_item(const SNAPSHOT *snap, int index) {
    check_index(snap, index);
    return item_at(snap, index);
}

int snapshot_item_size(const SNAPSHOT *snap, int index) {
    check_index(snap, index);
    return item_size_at(snap, index);
}

int snapshot_item_key(const SNAPSHOT *snap, int index) {
    check_index(snap, index);
    return item_at(snap, index)->key;
}

int snapshot_find_item(const SNAPSHOT *snap, int key) {
    for (int i = 0; i < snap->num_items; i++)
        if (item_at(snap, i)->key == key)
            return i;
    return -1;
}

int snapshot_size(const SNAPSHOT *snap) {
    return (int)sizeof(SNAPSHOT) + 4 * snap->num_items + snap->data_size;
}

int snapshot_checksum(const SNAPSHOT *snap) {
    unsigned sum = 0;
    for (int i = 0; i < snap->num_items; i++) {
        const int *data = snapshot_item_data(item_at(snap, i));
        int words = item_size_at(snap, i) / 4;
        for (int w = 0; w < words; w++)
            sum += (unsigned)data[w];
    }
    return (int)sum;
}

int snapshot_validate(const void *data, int size) {
    if (!data || size < (int)sizeof(SNAPSHOT) || size % 4 != 0)
        return -1;
    const SNAPSHOT *snap = (const SNAPSHOT *)data;
    if (snap->num_items < 0 || snap->num_items > SNAPSHOT_MAX_ITEMS || snap->data_size < 0 ||
        snap->data_size > SNAPSHOT_MAX_DATA_SIZE || snap->data_size % 4 != 0)
        return -1;
    if ((int)sizeof(SNAPSHOT) + 4 * snap->num_items + snap->data_size != size)
        return -1;
    if (snap->num_items == 0)
        return snap->data_size == 0 ? 0 : -1;
    const int *offsets = snap_offsets(snap);
    if (offsets[0] != 0)
        return -1;
    for (int i = 1; i < snap->num_items; i++)
        if (offsets[i] % 4 != 0 || offsets[i] - offsets[i - 1] < 4)
            return -1;
    if (offsets[snap->num_items - 1] > snap->data_size - 4)
        return -1;
    return 0;
}

// ---- static sizes and counters ----

static int static_sizes[SNAPSHOT_MAX_TYPES];
static void key_table_forget();
static int64_t stats_bits[SNAPSHOT_MAX_TYPES];
static int stats_records[SNAPSHOT_MAX_TYPES];

void snapshot_set_static_size(int type, int size) {
    sys_assert(type >= 0 && type < SNAPSHOT_MAX_TYPES, "snapshot item type out of range");
    sys_assert(size >= 0 && size % 4 == 0 && size <= SNAPSHOT_MAX_DATA_SIZE - 4, "bad static item size");
    static_sizes[type] = size;
    key_table_forget();
}

int64_t snapshot_stats_bits(int type) {
    return type >= 0 && type < SNAPSHOT_MAX_TYPES ? stats_bits[type] : 0;
}

int snapshot_stats_records(int type) {
    return type >= 0 && type < SNAPSHOT_MAX_TYPES ? stats_records[type] : 0;
}

// ---- empty snapshot and delta ----

static const int empty_delta[3] = {0, 0, 0};
static const SNAPSHOT empty_snapshot = {0, 0};

const void *snapshot_empty_delta() { return empty_delta; }
const SNAPSHOT *snapshot_empty() { return &empty_snapshot; }

// ---- comparing words ----

typedef unsigned WORDS4 __attribute__((vector_size(16)));

static inline WORDS4 load_words4(const int *p) {
    WORDS4 v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// In lanes throughout: reading the upper half through memory stalls on the store just made.
static inline bool any_bits(WORDS4 v) {
    typedef uint64_t HALVES __attribute__((vector_size(16)));
    HALVES halves = (HALVES)v;
    halves |= __builtin_shufflevector(halves, halves, 1, 0);
    return halves[0] != 0;
}

static inline void store_words4(int *p, WORDS4 v) { memcpy(p, &v, sizeof(v)); }

// The first of four lanes not zero; v has one.
static inline int first_set_lane(WORDS4 v) { return v[0] ? 0 : v[1] ? 1 : v[2] ? 2 : 3; }

// Index of the first word in which a and b differ, or `words`. Equal stretches go by sixteen
// words at a time in vector lanes, the last few by four.
static int first_difference(const int *a, const int *b, int words) {
    int w = 0;
    for (; w + 16 <= words; w += 16) {
        WORDS4 x[4];
        for (int q = 0; q < 4; q++)
            x[q] = load_words4(a + w + 4 * q) ^ load_words4(b + w + 4 * q);
        if (any_bits(x[0] | x[1] | x[2] | x[3])) {
            int q = 0;
            while (!any_bits(x[q]))
                q++;
            return w + 4 * q + first_set_lane(x[q]);
        }
    }
    for (; w + 4 <= words; w += 4) {
        WORDS4 x = load_words4(a + w) ^ load_words4(b + w);
        if (any_bits(x))
            return w + first_set_lane(x);
    }
    while (w < words && a[w] == b[w])
        w++;
    return w;
}

// The index of the first of flags[i..count) (each 0 or 1) that is not `skip`, or count. Eight
// at a time: for the few dozen flags of a snapshot, memchr costs more in getting started.
static int first_flag_not(const unsigned char *flags, int i, int count, int skip) {
    uint64_t all = skip ? ~(uint64_t)0 / 255 : 0;   // `skip` in every byte
    for (; i + 8 <= count; i += 8) {
        uint64_t eight;
        memcpy(&eight, flags + i, sizeof(eight));
        if (eight != all)
            break;
    }
    while (i < count && flags[i] == skip)
        i++;
    return i;
}

// Whether the receiver could not read an item back: a type beyond its table, or not its type's
// static size (`size` counts the key).
static inline int item_unreadable(int key, int size) {
    unsigned type = (unsigned)key >> 16;
    int expected = static_sizes[type & (SNAPSHOT_MAX_TYPES - 1)];
    return (type >= SNAPSHOT_MAX_TYPES) | ((expected != 0) & (expected + 4 != size));
}

// How many of the `count` items at `offsets` in `area` hold the keys `keys` in order, from the
// first one on. Four at a time: a mismatch is rare.
static int matching_keys(const int *keys, const unsigned char *area, const int *offsets, int count) {
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        int differ = 0;
        for (int q = 0; q < 4; q++)
            differ |= *(const int *)(area + offsets[k + q]) ^ keys[k + q];
        if (differ)
            break;
    }
    while (k < count && *(const int *)(area + offsets[k]) == keys[k])
        k++;
    return k;
}

// ---- finding items by key ----

// Both directions look keys up in the base snapshot through an open-addressing table of its
// keys: no search walks the items for each key, and a snapshot that changed completely costs no
// more than one that barely moved. The table lives in fixed storage and outlives the call.
// Consecutive bases mostly share a long run of leading keys (only events and the odd new item
// differ), so the next build keeps the entries of the keys that match and enters only the rest:
// with linear probing, taking out every entry made after entry m leaves the table exactly as
// if only entries 0..m-1 had gone in. A build from scratch stamps the slots instead of clearing
// them. With duplicate keys (only a hostile base has them) the first item holding a key is the
// one found, as a linear search would.
enum {
    KEY_SLOTS = 4096,                       // a power of two, at least twice SNAPSHOT_MAX_ITEMS
    KEY_ENTRIES = 2 * SNAPSHOT_MAX_ITEMS,   // the base's items, then keys a delta adds
    ENTRY_BITS = 12,                        // entry + 1 < 4096
    STAMP_LIMIT = 1 << (32 - ENTRY_BITS),
    NO_SLOT = 0xffff,   // an entry whose key an earlier entry holds
};

struct KEY_TABLE {
    int keys[KEY_ENTRIES];
    int first[SNAPSHOT_MAX_ITEMS];             // per base item: the entry of the first item with its key
    unsigned slots[KEY_SLOTS];                 // stamp << 12 | entry + 1; a slot of an older stamp is free
    unsigned short entry_slots[KEY_ENTRIES];   // the slot each entry took, or NO_SLOT
    int bounds[SNAPSHOT_MAX_ITEMS + 1];        // the base's offsets, then the end of its item area
    int unreadable[SNAPSHOT_MAX_ITEMS + 1];    // how many of the base items before each are unreadable
    bool duplicates;                           // whether a base item may hold a key an earlier one holds
    unsigned stamp;                            // 1..STAMP_LIMIT - 1; 0 before the first build
    int base_items;
    int count;
    unsigned mask;
    int shift;
};

static KEY_TABLE key_table;

// What an entry knows of its item's readability goes stale when a static size changes.
static void key_table_forget() { key_table.base_items = 0; }

static PERF_SCOPE scope_hash = {"hash"};
static PERF_SCOPE scope_delete = {"delete"};
static PERF_SCOPE scope_update = {"update"};
static PERF_SCOPE scope_find = {"find"};
static PERF_SCOPE scope_diff = {"diff"};

// A clock read costs about as much as one of these phases takes, so they are timed only while
// the performance output is on.
static inline void scope_begin(PERF_SCOPE *scope) {
    if (config.dbg_pref)
        perf_begin(scope);
}
static inline void scope_end() {
    if (config.dbg_pref)
        perf_end();
}

// Fibonacci hashing: the high bits of the product mix type and id alike.
static inline unsigned key_slot(const KEY_TABLE *table, int key) {
    return ((unsigned)key * 2654435761u) >> table->shift;
}

// The entry a slot holds in this build, or -1.
static inline int slot_entry(const KEY_TABLE *table, unsigned slot) {
    return (slot >> ENTRY_BITS) == table->stamp ? (int)(slot & ((1u << ENTRY_BITS) - 1)) - 1 : -1;
}

static int key_table_find(const KEY_TABLE *table, int key) {
    for (unsigned h = key_slot(table, key);; h = (h + 1) & table->mask) {
        int entry = slot_entry(table, table->slots[h]);
        if (entry < 0 || table->keys[entry] == key)
            return entry;
    }
}

// Enters a key not in the table yet; returns its entry.
static int key_table_add(KEY_TABLE *table, int key) {
    unsigned h = key_slot(table, key);
    while (slot_entry(table, table->slots[h]) >= 0)
        h = (h + 1) & table->mask;
    int entry = table->count++;
    table->keys[entry] = key;
    table->slots[h] = table->stamp << ENTRY_BITS | (unsigned)(entry + 1);
    table->entry_slots[entry] = (unsigned short)h;
    return entry;
}

// The base's items become entries 0..num_items-1; room is left for `extra` keys more. Four
// slots per key keep probes short, so the insert loop rarely branches the unlikely way.
static void key_table_build(KEY_TABLE *table, const SNAPSHOT *base, int extra) {
    scope_begin(&scope_hash);
    int n = base->num_items;
    unsigned size = 16;
    int bits = 4;
    while (size < 4u * (unsigned)(n + extra) && size < KEY_SLOTS) {
        size *= 2;
        bits++;
    }
    const int *offsets = snap_offsets(base);
    const unsigned char *area = snap_area(base);
    int *keys = table->keys;
    unsigned *slots = table->slots;
    unsigned short *entry_slots = table->entry_slots;
    int *bounds = table->bounds;
    // Entries 0..kept-1 stay: the items with the last base's keys and sizes. A smaller table than
    // this base wants is built anew.
    int kept = 0;
    if (table->stamp != 0 && table->mask + 1 >= size) {
        int shared = n < table->base_items ? n : table->base_items;
        int same = first_difference(offsets, bounds, shared);
        int sized = same == n && n == table->base_items && base->data_size == bounds[n] ? n : same - 1;
        kept = matching_keys(keys, area, offsets, sized);
    }
    if (kept > 0) {
        for (int e = kept; e < table->count; e++)
            if (entry_slots[e] != NO_SLOT)
                slots[entry_slots[e]] = 0;
    } else {
        table->duplicates = false;
        table->mask = size - 1;
        table->shift = 32 - bits;
        if (++table->stamp == STAMP_LIMIT) {
            sys_zero_bytes(slots, sizeof(table->slots));
            table->stamp = 1;
        }
    }
    table->base_items = n;
    table->count = n;
    unsigned stamp = table->stamp, mask = table->mask;
    int shift = table->shift;
    int *first = table->first;
    int *unreadable = table->unreadable;
    if (n > kept)
        sys_copy_bytes(bounds + kept, offsets + kept, sizeof(int) * (size_t)(n - kept));
    bounds[n] = base->data_size;
    unreadable[0] = 0;
    for (int i = kept; i < n; i++) {
        int key = ((const SNAPSHOT_ITEM *)(area + offsets[i]))->key;
        keys[i] = key;
        unreadable[i + 1] = unreadable[i] + item_unreadable(key, bounds[i + 1] - bounds[i]);
        unsigned h = ((unsigned)key * 2654435761u) >> shift;
        int entry = slot_entry(table, slots[h]);
        while (entry >= 0 && keys[entry] != key) {
            h = (h + 1) & mask;
            entry = slot_entry(table, slots[h]);
        }
        entry_slots[i] = NO_SLOT;
        if (entry < 0) {
            slots[h] = stamp << ENTRY_BITS | (unsigned)(i + 1);
            entry_slots[i] = (unsigned short)h;
            entry = i;
        }
        table->duplicates |= entry != i;
        first[i] = entry;
    }
    scope_end();
}

// ---- making a delta ----

// Runs of items of `to` whose bases follow one another lie alike in both snapshots; each run
// starts at run_first[r] with base run_base[r] (-1 for a new item, a run of its own).
// base_kept marks the base items some item of `to` found.
static unsigned char base_kept[SNAPSHOT_MAX_ITEMS];
static int run_first[SNAPSHOT_MAX_ITEMS + 1];
static int run_base[SNAPSHOT_MAX_ITEMS];
// The offsets of `to` with the end of its item area behind, so that every item's size is a
// difference of neighbours (the key table holds the same of the base).
static int to_bounds[SNAPSHOT_MAX_ITEMS + 1];

static inline unsigned word_difference(const int *new_data, const int *old_data, int w) {
    return (unsigned)new_data[w] - (unsigned)old_data[w];
}

// out = new − old word by word (wrapping), four at a time in vector lanes.
static void diff_words(int *out, const int *new_data, const int *old_data, int words) {
    int w = 0;
    for (; w + 4 <= words; w += 4)
        store_words4(out + w, load_words4(new_data + w) - load_words4(old_data + w));
    // The last three at most, written out: as a loop the compiler gives them vector lanes and
    // checks of their own, which cost more than the three words.
    switch (words - w) {
    case 3:
        out[w + 2] = (int)word_difference(new_data, old_data, w + 2);
        [[fallthrough]];
    case 2:
        out[w + 1] = (int)word_difference(new_data, old_data, w + 1);
        [[fallthrough]];
    case 1:
        out[w] = (int)word_difference(new_data, old_data, w);
    }
}

// Appends the record of `to` item k: its difference to base item `base`, or its data when base
// is -1. Returns the new position, or -1 when it does not fit.
static int add_update(const unsigned char *to_area, int k, const unsigned char *from_area, int base, int *out,
                      int pos, int capacity_words) {
    const int *item = (const int *)(to_area + to_bounds[k]);
    int words = (to_bounds[k + 1] - to_bounds[k]) / 4 - 1;
    int type = (int)((unsigned)item[0] >> 16);
    int header_words = static_sizes[type] ? 2 : 3;
    if (capacity_words - pos < header_words + words)
        return -1;
    int *record = out + pos;
    record[0] = type;
    record[1] = item[0] & 0xffff;
    if (header_words == 3)
        record[2] = words;
    if (base >= 0)
        diff_words(record + header_words, item + 1, (const int *)(from_area + key_table.bounds[base]) + 1,
                   words);
    else
        sys_copy_bytes(record + header_words, item + 1, (size_t)words * 4);
    return pos + header_words + words;
}

// Splits `to` into runs and marks the base items they keep; returns the number of runs, or -1
// when an item is unreadable or a key changed its size. A run goes on while the next base item
// holds the next key (and is the first item holding it); only the item starting a run asks the
// table. An item of a run has its base's key and size, so it is readable when its base is.
static int find_runs(const KEY_TABLE *table, const SNAPSHOT *from, const SNAPSHOT *to) {
    const unsigned char *to_area = snap_area(to);
    const int *keys = table->keys;
    const int *first = table->first;
    const int *from_bounds = table->bounds;
    int num_from = from->num_items, num_to = to->num_items;
    int runs = 0, next = 0;
    for (int i = 0; i < num_to;) {
        int key = *(const int *)(to_area + to_bounds[i]);
        int base = next < num_from && keys[next] == key ? first[next] : key_table_find(table, key);
        run_first[runs] = i;
        run_base[runs++] = base;
        int start = i++;
        if (base < 0) {
            if (item_unreadable(key, to_bounds[i] - to_bounds[start]))
                return -1;
            continue;
        }
        int b = base + 1;
        int room = num_to - i < num_from - b ? num_to - i : num_from - b;
        int run = matching_keys(keys + b, to_area, to_bounds + i, room);
        // A base item holding a key an earlier one holds is no item's base.
        for (int k = 0; table->duplicates && k < run; k++)
            if (first[b + k] != b + k)
                run = k;
        i += run;
        b += run;
        // The items of the run have the sizes of their bases when their offsets keep the same
        // distances.
        int shift = to_bounds[start] - from_bounds[base], differ = 0;
        for (int k = 1; k <= i - start; k++)
            differ |= to_bounds[start + k] - from_bounds[base + k] - shift;
        if (differ || table->unreadable[b] != table->unreadable[base])
            return -1;
        memset(base_kept + base, 1, (size_t)(b - base));
        next = b;
    }
    run_first[runs] = num_to;
    return runs;
}

static int make_delta_items(const SNAPSHOT *from, const SNAPSHOT *to, int *out, int capacity_words) {
    if (from->num_items > SNAPSHOT_MAX_ITEMS || to->num_items > SNAPSHOT_MAX_ITEMS)
        return -1;
    int *header = out;
    header[0] = header[1] = header[2] = 0;
    int pos = 3;

    // Every item of `to` finds its base first; a base item no key of `to` found is deleted.
    // The receiver could not read back a type beyond its table, an item that is not its type's
    // static size, or a key that changed its size: such a pair has no delta.
    KEY_TABLE *table = &key_table;
    key_table_build(table, from, 0);
    scope_begin(&scope_update);
    scope_begin(&scope_find);
    int num_from = from->num_items;
    sys_zero_bytes(base_kept, (size_t)num_from);
    sys_copy_bytes(to_bounds, snap_offsets(to), sizeof(int) * (size_t)to->num_items);
    to_bounds[to->num_items] = to->data_size;
    const unsigned char *from_area = snap_area(from);
    const unsigned char *to_area = snap_area(to);
    const int *keys = table->keys;
    const int *first = table->first;
    int runs = find_runs(table, from, to);
    scope_end();
    scope_end();
    if (runs < 0)
        return -1;

    scope_begin(&scope_delete);
    // An item holding a key an earlier one holds is kept with that one.
    if (table->duplicates)
        for (int i = 0; i < num_from; i++)
            base_kept[i] = base_kept[first[i]];
    for (int i = first_flag_not(base_kept, 0, num_from, 1); i < num_from;
         i = first_flag_not(base_kept, i + 1, num_from, 1)) {
        if (pos >= capacity_words) {
            scope_end();
            return -1;
        }
        out[pos++] = keys[i];
        header[0]++;
    }
    scope_end();

    // A run is compared as one block (the keys are alike, the sizes match), and only the items
    // holding a difference are diffed.
    scope_begin(&scope_update);
    scope_begin(&scope_diff);
    int updates = 0;
    for (int r = 0; r < runs && pos >= 0; r++) {
        int i = run_first[r], end = run_first[r + 1], base = run_base[r];
        if (base < 0) {
            pos = add_update(to_area, i, from_area, -1, out, pos, capacity_words);
            updates++;
            continue;
        }
        int start = to_bounds[i];
        const int *new_run = (const int *)(to_area + start);
        const int *old_run = (const int *)(from_area + table->bounds[base]);
        int run_words = (to_bounds[end] - start) / 4;
        int word = 0;
        for (int k = i;;) {
            word += first_difference(new_run + word, old_run + word, run_words - word);
            if (word == run_words)
                break;
            int at = start + word * 4;
            while (to_bounds[k + 1] <= at)
                k++;
            pos = add_update(to_area, k, from_area, base + (k - i), out, pos, capacity_words);
            if (pos < 0)
                break;
            updates++;
            k++;
            word = (to_bounds[k] - start) / 4;
        }
    }
    scope_end();
    scope_end();
    if (pos < 0)
        return -1;
    header[1] = updates;
    if (header[0] == 0 && header[1] == 0)
        return 0;
    return pos * 4;
}

int snapshot_make_delta(const SNAPSHOT *from, const SNAPSHOT *to, void *delta, int capacity) {
    if (capacity < SNAPSHOT_EMPTY_DELTA_SIZE)
        return -1;
    return make_delta_items(from, to, (int *)delta, capacity / 4);
}

// ---- builder ----

void snapshot_builder_reset(SNAPSHOT_BUILDER *builder) {
    builder->data_size = 0;
    builder->num_items = 0;
}

static inline SNAPSHOT_ITEM *builder_item(SNAPSHOT_BUILDER *builder, int index) {
    return (SNAPSHOT_ITEM *)(builder->data + builder->offsets[index]);
}

void *snapshot_builder_try_add_item(SNAPSHOT_BUILDER *builder, int type, int id, int size) {
    // Checked before anything is written: the size may come from a delta.
    if (size < 0 || size % 4 != 0 || type < 0 || type > 0xffff || id < 0 || id > 0xffff ||
        builder->num_items >= SNAPSHOT_MAX_ITEMS ||
        size > SNAPSHOT_MAX_DATA_SIZE - (int)sizeof(SNAPSHOT_ITEM) - builder->data_size)
        return nullptr;
    SNAPSHOT_ITEM *item = (SNAPSHOT_ITEM *)(builder->data + builder->data_size);
    sys_zero_bytes(item, sizeof(SNAPSHOT_ITEM) + (size_t)size);
    item->key = snapshot_key(type, id);
    builder->offsets[builder->num_items++] = builder->data_size;
    builder->data_size += (int)sizeof(SNAPSHOT_ITEM) + size;
    return snapshot_item_data(item);
}

void *snapshot_builder_add_item(SNAPSHOT_BUILDER *builder, int type, int id, int size) {
    sys_assert(builder->num_items < SNAPSHOT_MAX_ITEMS, "too many items");
    sys_assert(size >= 0 && size <= SNAPSHOT_MAX_DATA_SIZE - (int)sizeof(SNAPSHOT_ITEM) - builder->data_size,
               "too much data");
    void *data = snapshot_builder_try_add_item(builder, type, id, size);
    sys_assert(data != nullptr, "invalid snapshot item");
    return data;
}

void *snapshot_builder_find_item(SNAPSHOT_BUILDER *builder, int key) {
    for (int i = 0; i < builder->num_items; i++)
        if (builder_item(builder, i)->key == key)
            return snapshot_item_data(builder_item(builder, i));
    return nullptr;
}

int snapshot_builder_finish(const SNAPSHOT_BUILDER *builder, SNAPSHOT *snap) {
    snap->data_size = builder->data_size;
    snap->num_items = builder->num_items;
    int *offsets = (int *)(snap + 1);
    sys_copy_bytes(offsets, builder->offsets, sizeof(int) * (size_t)builder->num_items);
    sys_copy_bytes(offsets + builder->num_items, builder->data, (size_t)builder->data_size);
    return snapshot_size(snap);
}

// ---- applying a delta ----

// Per base item: whether its key was deleted. Per entry of the key table: the result's item
// with that key, or -1. The runs of kept base items, and the keys and sizes of the items the
// delta adds, in their order.
static unsigned char apply_dropped[SNAPSHOT_MAX_ITEMS];
static int apply_target[KEY_ENTRIES];
static int apply_run_first[SNAPSHOT_MAX_ITEMS], apply_run_end[SNAPSHOT_MAX_ITEMS];
static int apply_new_keys[SNAPSHOT_MAX_ITEMS], apply_new_sizes[SNAPSHOT_MAX_ITEMS];
// The entries the first records found, for writing them; a delta from make_delta has one record
// per item at most, a longer one has its later records looked up again.
enum { APPLY_REMEMBERED = SNAPSHOT_MAX_ITEMS };
static int apply_entries[APPLY_REMEMBERED];

// What a record word costs on the wire: its var-int bytes beyond the first, and whether it is a
// zero (a single bit after the Huffman stage).
static inline int word_extra_bytes(int value) {
    int folded = value ^ (value >> 31);
    return (folded > 0x3f) + (folded > 0x1fff) + (folded > 0xfffff) + (folded > 0x7ffffff);
}

typedef int LANES __attribute__((vector_size(16)));

// Adds one group of four record words to the base's and counts, in `cost`, 8 per var-int byte
// beyond the first and -7 per zero word, skipping the lanes of `counted`. Signed lanes (the
// folded value is never negative), where a true comparison is -1. A group of zeros, the usual
// case, costs a test.
static inline void add_group(int *target, const int *old_data, const int *record, LANES counted,
                             LANES *cost) {
    WORDS4 value = load_words4(record);
    store_words4(target, load_words4(old_data) + value);
    if (!any_bits(value)) {
        *cost += ~counted & -7;
        return;
    }
    LANES lanes = (LANES)value & ~counted;
    LANES folded = lanes ^ (lanes >> 31);
    LANES extra = (folded > 0x3f) + (folded > 0x1fff) + (folded > 0xfffff) + (folded > 0x7ffffff);
    *cost += (((lanes == 0) & ~counted) & -7) - extra * 8;
}

// target = old + record word by word (wrapping), returning the bits the record cost on the wire
// for the statistics: 1 per zero word, else 8 per byte of its var-int. The last group of four
// overlaps the one before when the words do not divide by four (adding again gives the same
// words), and its lanes counted already are masked out.
static int add_record(int *target, const int *old_data, const int *record, int words) {
    if (words < 4) {
        int extra_bytes = 0, zero_words = 0;
        for (int w = 0; w < words; w++) {
            target[w] = (int)((unsigned)old_data[w] + (unsigned)record[w]);
            extra_bytes += word_extra_bytes(record[w]);
            zero_words += record[w] == 0;
        }
        return 8 * (words + extra_bytes) - 7 * zero_words;
    }
    const LANES none = {0, 0, 0, 0}, lane = {0, 1, 2, 3};
    LANES cost = none;
    int w = 0;
    for (; w < words - 4; w += 4)
        add_group(target + w, old_data + w, record + w, none, &cost);
    int last = words - 4;
    add_group(target + last, old_data + last, record + last, lane < w - last, &cost);
    return 8 * words + cost[0] + cost[1] + cost[2] + cost[3];
}

// One record header at `pos`: fills in its key and word count and returns the position of the
// record's words, or a SNAPSHOT_DELTA_ERROR_* code.
static inline int read_record(const int *words, int num_words, int pos, int *key, int *size_words) {
    if (num_words - pos < 2)
        return SNAPSHOT_DELTA_ERROR_DELETED;
    int type = words[pos];
    int id = words[pos + 1];
    pos += 2;
    if (type < 0 || type >= SNAPSHOT_MAX_TYPES || id < 0 || id > 0xffff)
        return SNAPSHOT_DELTA_ERROR_DATA;
    int count = static_sizes[type] / 4;
    if (count == 0) {
        if (pos >= num_words)
            return SNAPSHOT_DELTA_ERROR_SIZE;
        count = words[pos++];
    }
    // The word count is checked before it becomes a byte count, so it cannot overflow.
    if (count < 0 || count > num_words - pos)
        return SNAPSHOT_DELTA_ERROR_DATA;
    *key = snapshot_key(type, id);
    *size_words = count;
    return pos;
}

// The entry of a key; records mostly follow the base's order, so the base entry after the last
// one found is tried first.
static inline int find_entry(const KEY_TABLE *table, int key, int *next) {
    int guess = *next;
    int entry = guess < table->base_items && table->keys[guess] == key ? table->first[guess]
                                                                       : key_table_find(table, key);
    *next = entry + 1;
    return entry;
}

int snapshot_apply_delta(const SNAPSHOT *from, SNAPSHOT *to, const void *delta, int delta_size) {
    if (!delta || delta_size < SNAPSHOT_EMPTY_DELTA_SIZE || delta_size % 4 != 0)
        return SNAPSHOT_DELTA_ERROR_DELETED;
    const int *words = (const int *)delta;
    int num_words = delta_size / 4;
    int num_deleted = words[0];
    int num_updates = words[1];
    if (num_deleted < 0 || num_deleted > num_words - 3 || num_updates < 0)
        return SNAPSHOT_DELTA_ERROR_DELETED;
    if (from->num_items > SNAPSHOT_MAX_ITEMS)
        return SNAPSHOT_DELTA_ERROR_DATA;
    const int *deleted = words + 3;
    int records_pos = 3 + num_deleted;

    // Every base item carrying a deleted key goes; the rest is kept in runs, as it lies.
    int n = from->num_items;
    KEY_TABLE *table = &key_table;
    key_table_build(table, from, SNAPSHOT_MAX_ITEMS - n < num_updates ? SNAPSHOT_MAX_ITEMS - n : num_updates);
    const int *bounds = table->bounds;
    sys_zero_bytes(apply_dropped, (size_t)n);
    for (int d = 0; d < num_deleted; d++) {
        int entry = key_table_find(table, deleted[d]);
        if (entry >= 0)
            apply_dropped[entry] = 1;
    }
    if (table->duplicates)
        for (int i = 0; i < n; i++)
            apply_dropped[i] = apply_dropped[table->first[i]];
    int items = 0, runs = 0;
    for (int i = 0; i < n;) {
        int end = first_flag_not(apply_dropped, i, n, 0);
        if (end > i) {
            apply_run_first[runs] = i;
            apply_run_end[runs++] = end;
            for (int k = i; k < end; k++)
                apply_target[k] = items + (k - i);
            items += end - i;
        }
        if (end < n)
            apply_target[end] = -1;
        i = end + 1;
    }
    int kept = items;
    int data_size = 0;
    for (int r = 0; r < runs; r++)
        data_size += bounds[apply_run_end[r]] - bounds[apply_run_first[r]];
    if (data_size > SNAPSHOT_MAX_DATA_SIZE)
        return SNAPSHOT_DELTA_ERROR_DATA;

    // The records are checked and their items found or added before anything is written. The
    // target is the item with the record's key (a kept base item or one this delta added), else
    // a new item.
    int pos = records_pos, next = 0;
    for (int r = 0; r < num_updates; r++) {
        int key = 0, size_words = 0;
        pos = read_record(words, num_words, pos, &key, &size_words);
        if (pos < 0)
            return pos;
        pos += size_words;
        stats_records[(unsigned)key >> 16]++;
        int size = size_words * 4;
        int entry = find_entry(table, key, &next);
        int index = entry >= 0 ? apply_target[entry] : -1;
        if (index >= kept && apply_new_sizes[index - kept] != size)
            return SNAPSHOT_DELTA_ERROR_DATA;
        if (index < 0) {
            if (items >= SNAPSHOT_MAX_ITEMS ||
                size > SNAPSHOT_MAX_DATA_SIZE - (int)sizeof(SNAPSHOT_ITEM) - data_size)
                return SNAPSHOT_DELTA_ERROR_DATA;
            apply_new_keys[items - kept] = key;
            apply_new_sizes[items - kept] = size;
            index = items++;
            data_size += (int)sizeof(SNAPSHOT_ITEM) + size;
            if (entry < 0)
                entry = key_table_add(table, key);
            apply_target[entry] = index;
        }
        if (entry < n && bounds[entry + 1] - bounds[entry] - (int)sizeof(SNAPSHOT_ITEM) != size)
            return SNAPSHOT_DELTA_ERROR_DATA;
        if (r < APPLY_REMEMBERED)
            apply_entries[r] = entry;
    }

    // The result, written in place: kept runs as they lie, then the added items' keys, then each
    // record's data, the base's item plus the record when the base holds the key (even one
    // deleted and sent again), else the record as is.
    to->num_items = items;
    to->data_size = data_size;
    int *out_offsets = (int *)(to + 1);
    unsigned char *out_area = (unsigned char *)(out_offsets + items);
    const unsigned char *area = snap_area(from);
    int at = 0;
    for (int r = 0; r < runs; r++) {
        int first = apply_run_first[r], end = apply_run_end[r];
        int shift = at - bounds[first];
        int index = apply_target[first];
        sys_copy_bytes(out_area + at, area + bounds[first], (size_t)(bounds[end] - bounds[first]));
        for (int k = first; k < end; k++)
            out_offsets[index + (k - first)] = bounds[k] + shift;
        at = bounds[end] + shift;
    }
    for (int index = kept; index < items; index++) {
        out_offsets[index] = at;
        *(int *)(out_area + at) = apply_new_keys[index - kept];
        at += (int)sizeof(SNAPSHOT_ITEM) + apply_new_sizes[index - kept];
    }
    pos = records_pos;
    next = 0;
    for (int r = 0; r < num_updates; r++) {
        // Checked above: the header is read back as it is.
        int type = words[pos], key = snapshot_key(type, words[pos + 1]);
        int size_words = static_sizes[type] / 4;
        pos += 2;
        if (size_words == 0)
            size_words = words[pos++];
        const int *record = words + pos;
        pos += size_words;
        int entry = r < APPLY_REMEMBERED ? apply_entries[r] : find_entry(table, key, &next);
        int *target = (int *)(out_area + out_offsets[apply_target[entry]]) + 1;
        if (entry < n) {
            stats_bits[type] +=
                add_record(target, (const int *)(area + bounds[entry]) + 1, record, size_words);
        } else {
            sys_copy_bytes(target, record, (size_t)size_words * 4);
            stats_bits[type] += 32 * size_words;
        }
    }
    return snapshot_size(to);
}

// ---- storage ----

void snapshot_storage_init(SNAPSHOT_STORAGE *storage) { storage->first = storage->last = nullptr; }

int snapshot_storage_add(SNAPSHOT_STORAGE *storage, int tick, int64_t tagtime, int size, const void *data,
                         int create_alt) {
    sys_assert(size >= (int)sizeof(SNAPSHOT) && size <= SNAPSHOT_MAX_SIZE, "bad snapshot size");
    size_t copies = create_alt ? 2 : 1;
    SNAPSHOT_HOLDER *holder =
        (SNAPSHOT_HOLDER *)sys_alloc(__FILE__, __LINE__, sizeof(SNAPSHOT_HOLDER) + (size_t)size * copies, 8);
    if (!holder)
        return -1;
    holder->tagtime = tagtime;
    holder->tick = tick;
    holder->snap_size = size;
    holder->snap = (SNAPSHOT *)(holder + 1);
    sys_copy_bytes(holder->snap, data, (size_t)size);
    holder->alt_snap = nullptr;
    if (create_alt) {
        holder->alt_snap = (SNAPSHOT *)((unsigned char *)holder->snap + size);
        sys_copy_bytes(holder->alt_snap, data, (size_t)size);
    }
    holder->next = nullptr;
    holder->prev = storage->last;
    if (storage->last)
        storage->last->next = holder;
    else
        storage->first = holder;
    storage->last = holder;
    return 0;
}

int snapshot_storage_get(const SNAPSHOT_STORAGE *storage, int tick, int64_t *tagtime, SNAPSHOT **snap,
                         SNAPSHOT **alt_snap) {
    for (SNAPSHOT_HOLDER *holder = storage->first; holder; holder = holder->next) {
        if (holder->tick != tick)
            continue;
        if (tagtime)
            *tagtime = holder->tagtime;
        if (snap)
            *snap = holder->snap;
        if (alt_snap)
            *alt_snap = holder->alt_snap;
        return holder->snap_size;
    }
    return -1;
}

void snapshot_storage_purge_before(SNAPSHOT_STORAGE *storage, int tick) {
    while (storage->first && storage->first->tick < tick) {
        SNAPSHOT_HOLDER *next = storage->first->next;
        sys_free(storage->first);
        storage->first = next;
        if (next)
            next->prev = nullptr;
    }
    if (!storage->first)
        storage->last = nullptr;
}

void snapshot_storage_purge_all(SNAPSHOT_STORAGE *storage) {
    while (storage->first) {
        SNAPSHOT_HOLDER *next = storage->first->next;
        sys_free(storage->first);
        storage->first = next;
    }
    storage->last = nullptr;
}
