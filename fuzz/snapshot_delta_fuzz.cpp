// Two modes, picked by the first byte's lowest bit; its next bit lets the base hold a key twice,
// as only a hostile one does.
// Apply: a base snapshot built from the input's first part, any bytes as the delta: apply must not
// crash or assert, and must give what a plain linear search gives: the same error, or the same
// snapshot byte for byte (a valid one of the size it reports).
// Round trip: two snapshots built from the input (the second keeps, changes, drops and adds items):
// make_delta must give the plain search's delta word for word, and (keys once each) applying it
// must give the second snapshot back byte for byte.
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
static const int static_words[8] = {1, 2, 3};

static int item_words(int type, INPUT_READER *in) {
    return static_words[type] ? static_words[type] : (int)(in->byte() % 12);
}

struct ITEM {
    int type, id;
    std::vector<int> data;
};

static std::vector<ITEM> read_items(INPUT_READER *in, int count, std::set<int> *keys, bool twice = false) {
    std::vector<ITEM> items;
    for (int i = 0; i < count; i++) {
        ITEM item;
        item.type = (int)(in->byte() % 8);
        item.id = (int)(in->byte() | in->byte() << 8);
        int key = snapshot_key(item.type, item.id);
        if (!keys->insert(key).second && !twice)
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

// The delta by linear search, as the format describes it; empty when a key changed its size.
static std::vector<int> plain_make(const SNAPSHOT *from, const SNAPSHOT *to) {
    std::vector<int> out = {0, 0, 0};
    for (int i = 0; i < from->num_items; i++) {
        if (snapshot_find_item(to, snapshot_item_key(from, i)) < 0) {
            out.push_back(snapshot_item_key(from, i));
            out[0]++;
        }
    }
    for (int i = 0; i < to->num_items; i++) {
        const SNAPSHOT_ITEM *item = snapshot_item(to, i);
        int words = snapshot_item_size(to, i) / 4;
        int base = snapshot_find_item(from, item->key);
        std::vector<int> data(snapshot_item_data(item), snapshot_item_data(item) + words);
        if (base >= 0 && snapshot_item_size(from, base) != words * 4)
            return {};
        if (base >= 0) {
            bool changed = false;
            for (int w = 0; w < words; w++) {
                data[w] =
                    (int)((unsigned)data[w] - (unsigned)snapshot_item_data(snapshot_item(from, base))[w]);
                changed = changed || data[w];
            }
            if (!changed)
                continue;
        }
        out.insert(out.end(), {snapshot_item_type(item), snapshot_item_id(item)});
        if (!static_words[snapshot_item_type(item)])
            out.push_back(words);
        out.insert(out.end(), data.begin(), data.end());
        out[1]++;
    }
    return out;
}

// The result by linear search: kept base items in order, then each record on the builder's item
// with its key (or a new one), the base's first item with the key plus the record, else the
// record. Errors as the format names them, the first one met.
static SNAPSHOT_BUILDER plain_builder;
static int plain_apply(const SNAPSHOT *from, const int *words, int num_words, SNAPSHOT *to) {
    if (num_words < 3)
        return SNAPSHOT_DELTA_ERROR_DELETED;
    int num_deleted = words[0], num_updates = words[1];
    if (num_deleted < 0 || num_deleted > num_words - 3 || num_updates < 0)
        return SNAPSHOT_DELTA_ERROR_DELETED;
    snapshot_builder_reset(&plain_builder);
    for (int i = 0; i < from->num_items; i++) {
        int key = snapshot_item_key(from, i);
        bool gone = false;
        for (int d = 0; d < num_deleted; d++)
            gone = gone || words[3 + d] == key;
        if (gone)
            continue;
        int size = snapshot_item_size(from, i);
        void *data = snapshot_builder_try_add_item(&plain_builder, key >> 16, key & 0xffff, size);
        if (!data)
            return SNAPSHOT_DELTA_ERROR_DATA;
        memcpy(data, snapshot_item_data(snapshot_item(from, i)), (size_t)size);
    }
    int pos = 3 + num_deleted;
    for (int r = 0; r < num_updates; r++) {
        if (num_words - pos < 2)
            return SNAPSHOT_DELTA_ERROR_DELETED;
        int type = words[pos], id = words[pos + 1];
        pos += 2;
        if (type < 0 || type >= SNAPSHOT_MAX_TYPES || id < 0 || id > 0xffff)
            return SNAPSHOT_DELTA_ERROR_DATA;
        int count = type < 8 ? static_words[type] : 0;
        if (count == 0) {
            if (pos >= num_words)
                return SNAPSHOT_DELTA_ERROR_SIZE;
            count = words[pos++];
        }
        if (count < 0 || count > num_words - pos)
            return SNAPSHOT_DELTA_ERROR_DATA;
        const int *record = words + pos;
        pos += count;
        int key = snapshot_key(type, id);
        int *target = (int *)snapshot_builder_find_item(&plain_builder, key);
        if (target) {
            int index = 0;
            while ((int *)snapshot_item_data(
                       (SNAPSHOT_ITEM *)(plain_builder.data + plain_builder.offsets[index])) != target)
                index++;
            int end = index + 1 < plain_builder.num_items ? plain_builder.offsets[index + 1]
                                                          : plain_builder.data_size;
            if (end - plain_builder.offsets[index] - 4 != count * 4)
                return SNAPSHOT_DELTA_ERROR_DATA;
        } else {
            target = (int *)snapshot_builder_try_add_item(&plain_builder, type, id, count * 4);
            if (!target)
                return SNAPSHOT_DELTA_ERROR_DATA;
        }
        int base = snapshot_find_item(from, key);
        if (base < 0) {
            memcpy(target, record, (size_t)count * 4);
            continue;
        }
        if (snapshot_item_size(from, base) != count * 4)
            return SNAPSHOT_DELTA_ERROR_DATA;
        const int *old_data = snapshot_item_data(snapshot_item(from, base));
        for (int w = 0; w < count; w++)
            target[w] = (int)((unsigned)old_data[w] + (unsigned)record[w]);
    }
    return snapshot_builder_finish(&plain_builder, to);
}

static int plain_words[SNAPSHOT_MAX_SIZE / 4 + 1];

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        for (int type = 0; type < 8; type++)
            snapshot_set_static_size(type, 4 * static_words[type]);
        ready = true;
    }
    if (size < 2)
        return 0;
    INPUT_READER in = {data, size, 0};
    unsigned flags = in.byte();
    int mode = (int)(flags & 1);
    bool twice = (flags & 2) != 0;
    std::set<int> keys;
    std::vector<ITEM> from = read_items(&in, (int)(in.byte() % 40), &keys, twice);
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
        if (rest % 4 == 0) {
            int plain = plain_apply(from_snap, delta_words, (int)rest / 4, (SNAPSHOT *)plain_words);
            if (got != plain || (got >= 0 && memcmp(result_words, plain_words, (size_t)got) != 0))
                abort();
        }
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
    std::vector<int> plain = plain_make(from_snap, (SNAPSHOT *)to_words);
    int plain_size = plain.empty() ? -1 : plain[0] == 0 && plain[1] == 0 ? 0 : (int)plain.size() * 4;
    if (delta_size != plain_size ||
        (delta_size > 0 && memcmp(delta_words, plain.data(), (size_t)delta_size) != 0))
        abort();
    if (twice || delta_size < 0)
        return 0;   // a base holding a key twice cannot be given back
    const void *delta = delta_size ? (const void *)delta_words : snapshot_empty_delta();
    int got = snapshot_apply_delta(from_snap, (SNAPSHOT *)result_words, delta,
                                   delta_size ? delta_size : SNAPSHOT_EMPTY_DELTA_SIZE);
    if (got != to_size || memcmp(result_words, to_words, (size_t)to_size) != 0)
        abort();
    return 0;
}
