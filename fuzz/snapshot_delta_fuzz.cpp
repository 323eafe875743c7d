// Two modes, picked by the first byte.
// Apply: a base snapshot built from the input's first part, any bytes as the delta: apply must not
// crash or assert; when it succeeds the result is a valid snapshot of the size it reports.
// Round trip: two snapshots built from the input (the second keeps, changes, drops and adds items):
// make_delta must succeed and applying its delta must give the second snapshot back byte for byte.
#include "engine/snapshot.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

struct INPUT_READER {
    const uint8_t *data;
    size_t size, pos;
    unsigned byte() { return pos < size ? data[pos++] : 0; }
    int word() { return (int)(byte() | byte() << 8 | byte() << 16 | (unsigned)byte() << 24); }
};

static SNAPSHOT_BUILDER builder;
static int from_words[SNAPSHOT_MAX_SIZE / 4 + 1];
static int to_words[SNAPSHOT_MAX_SIZE / 4 + 1];
static int result_words[SNAPSHOT_MAX_SIZE / 4 + 1];
static int delta_words[SNAPSHOT_MAX_DELTA_SIZE / 4 + 1];

// Types 0..2 have static sizes (set below); the others take their size from the input.
static int item_words(int type, INPUT_READER *in) {
    static const int static_words[4] = {1, 2, 3, 0};
    return type < 4 && static_words[type] ? static_words[type] : (int)(in->byte() % 12);
}

struct ITEM {
    int type, id;
    std::vector<int> data;
};

static std::vector<ITEM> read_items(INPUT_READER *in, int count, std::set<int> *keys) {
    std::vector<ITEM> items;
    for (int i = 0; i < count; i++) {
        ITEM item;
        item.type = (int)(in->byte() % 8);
        item.id = (int)(in->byte() | in->byte() << 8);
        int key = snapshot_key(item.type, item.id);
        if (!keys->insert(key).second)
            continue;
        int words = item_words(item.type, in);
        for (int w = 0; w < words; w++)
            item.data.push_back(in->word());
        items.push_back(item);
    }
    return items;
}

static int build(const std::vector<ITEM> &items, int *out) {
    snapshot_builder_reset(&builder);
    for (const ITEM &item : items) {
        int *data = (int *)snapshot_builder_add_item(&builder, item.type, item.id, (int)item.data.size() * 4);
        if (!item.data.empty())
            memcpy(data, item.data.data(), item.data.size() * 4);
    }
    return snapshot_builder_finish(&builder, (SNAPSHOT *)out);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        snapshot_set_static_size(0, 4);
        snapshot_set_static_size(1, 8);
        snapshot_set_static_size(2, 12);
        ready = true;
    }
    if (size < 2)
        return 0;
    INPUT_READER in = {data, size, 0};
    int mode = (int)(in.byte() & 1);
    std::set<int> keys;
    std::vector<ITEM> from = read_items(&in, (int)(in.byte() % 40), &keys);
    build(from, from_words);
    SNAPSHOT *from_snap = (SNAPSHOT *)from_words;

    if (mode == 0) {
        size_t rest = size - in.pos;
        if (rest > sizeof(delta_words))
            return 0;
        memcpy(delta_words, data + in.pos, rest);
        int got = snapshot_apply_delta(from_snap, (SNAPSHOT *)result_words, delta_words, (int)rest);
        if (got >= 0 && (got > SNAPSHOT_MAX_SIZE || snapshot_validate(result_words, got) != 0))
            abort();
        if (got >= 0)
            snapshot_checksum((SNAPSHOT *)result_words);
        return 0;
    }

    // The target keeps the base's order for shared items and adds new ones behind them, which
    // is the order apply_delta produces.
    std::vector<ITEM> to;
    for (const ITEM &item : from) {
        unsigned action = in.byte() % 3;
        if (action == 0)
            continue;
        ITEM kept = item;
        if (action == 2)
            for (int &word : kept.data)
                word ^= in.word();
        to.push_back(kept);
    }
    std::vector<ITEM> added = read_items(&in, (int)(in.byte() % 20), &keys);
    to.insert(to.end(), added.begin(), added.end());
    int to_size = build(to, to_words);

    int delta_size = snapshot_make_delta(from_snap, (SNAPSHOT *)to_words, delta_words, sizeof(delta_words));
    if (delta_size < 0)
        abort();
    const void *delta = delta_size ? (const void *)delta_words : snapshot_empty_delta();
    int got = snapshot_apply_delta(from_snap, (SNAPSHOT *)result_words, delta,
                                   delta_size ? delta_size : SNAPSHOT_EMPTY_DELTA_SIZE);
    if (got != to_size || memcmp(result_words, to_words, (size_t)to_size) != 0)
        abort();
    return 0;
}
