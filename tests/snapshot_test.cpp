/*
 * Checks snapshots as packed word buffers: building them, encoding the difference between two as a
 * delta, applying it, validating raw data, counting what records cost and storing snapshots by
 * tick. Most tests turn short item lists into buffers with build, encode with make into the
 * fixture's one delta buffer, and apply that to the base to get the target back. Hand-written
 * deltas test applying apart from encoding, and reference_delta gives a slow second opinion on the
 * encoder. Static item sizes outlive a test, so the fixture clears them before each one.
 */
#include "engine/snapshot.h"
#include "base/system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

// Test-side description of one item. The payload is counted in words here, while the snapshot
// calls take and return bytes, hence the many factors of 4.
struct ITEM {
    int type, id;
    std::vector<int> data;
};

// A snapshot in its own word buffer, built with the real builder.
struct SNAP {
    // An int vector gives the alignment the cast in get needs, and the extra word covers a maximum
    // size that is no multiple of 4. Copying a SNAP copies the words, so the copy can be damaged
    // without touching the original.
    std::vector<int> words;
    SNAP() : words(SNAPSHOT_MAX_SIZE / 4 + 1, 0) {}
    SNAPSHOT *get() { return (SNAPSHOT *)words.data(); }
    int size() { return snapshot_size(get()); }
    // Copies the used words alone; leftovers from a larger snapshot built earlier in the same
    // buffer must not count in a comparison.
    std::vector<int> bytes() { return std::vector<int>(words.begin(), words.begin() + size() / 4); }
};

// Items go in list order, and round trips rely on that order. Duplicate keys and type 64 are let
// through, which later tests use to make input that the delta code must cope with or refuse.
static void build(SNAP *out, const std::vector<ITEM> &items) {
    std::unique_ptr<SNAPSHOT_BUILDER> builder(new SNAPSHOT_BUILDER);
    snapshot_builder_reset(builder.get());
    for (const ITEM &item : items) {
        // The size goes in as bytes. An item without data passes 0 and the copy loop writes
        // nothing.
        int *data =
            (int *)snapshot_builder_add_item(builder.get(), item.type, item.id, (int)item.data.size() * 4);
        for (size_t i = 0; i < item.data.size(); i++)
            data[i] = item.data[i];
    }
    snapshot_builder_finish(builder.get(), out->get());
}

// Holds the delta buffer and the encode and compare helpers shared by the tests below.
struct Snapshot : ::testing::Test {
    // Size 0 means the type has no static size, so its records carry a size word. Without the
    // reset, sizes set by one test would change the deltas of the next.
    void SetUp() override {
        for (int type = 0; type < SNAPSHOT_MAX_TYPES; type++)
            snapshot_set_static_size(type, 0);
    }
    // Each make writes here, so expected words must be checked before the next make or round_trip.
    std::vector<int> delta = std::vector<int>(SNAPSHOT_MAX_DELTA_SIZE / 4);
    // Returns the delta's length in bytes, 0 if nothing changed, or -1 if the pair cannot be
    // encoded. The capacity is in bytes too.
    int make(SNAP &from, SNAP &to) {
        return snapshot_make_delta(from.get(), to.get(), delta.data(), (int)delta.size() * 4);
    }
    // make_delta then apply_delta gives `to` back: byte for byte when `to` keeps the order of the
    // items it shares with `from` and adds new ones behind them (the result always does).
    void round_trip(SNAP &from, SNAP &to, const char *name, bool exact = true) {
        // A failed ASSERT leaves this helper but not the calling test, which goes on with its next
        // case.
        int size = make(from, to);
        ASSERT_GE(size, 0) << name;
        SNAP result;
        // Size 0 means there is no delta in the buffer to apply, so the shared empty one stands
        // in, with its own length.
        const void *d = size ? (const void *)delta.data() : snapshot_empty_delta();
        int got = snapshot_apply_delta(from.get(), result.get(), d, size ? size : SNAPSHOT_EMPTY_DELTA_SIZE);
        ASSERT_EQ(got, to.size()) << name;
        EXPECT_EQ(snapshot_validate(result.get(), got), 0) << name;
        EXPECT_EQ(snapshot_checksum(result.get()), snapshot_checksum(to.get())) << name;
        // Without exact order the words may differ although the items agree, so each item of the
        // target is looked up by key in the result. The equal item count rules out extras.
        if (exact) {
            EXPECT_EQ(result.bytes(), to.bytes()) << name;
            return;
        }
        ASSERT_EQ(result.get()->num_items, to.get()->num_items) << name;
        for (int i = 0; i < to.get()->num_items; i++) {
            int index = snapshot_find_item(result.get(), snapshot_item_key(to.get(), i));
            ASSERT_GE(index, 0) << name;
            int item_size = snapshot_item_size(to.get(), i);
            ASSERT_EQ(snapshot_item_size(result.get(), index), item_size) << name;
            // The 4 extra bytes cover the key word in front of the data.
            EXPECT_EQ(
                memcmp(snapshot_item(result.get(), index), snapshot_item(to.get(), i), (size_t)item_size + 4),
                0)
                << name;
        }
    }
};

TEST_F(Snapshot, KeyAndChecksum) {
    SNAP snap;
    build(&snap, {{9, 3, {1, 2, 3}}});
    // A key is the type in the upper 16 bits and the id in the lower: type 9, id 3.
    EXPECT_EQ(snapshot_item_key(snap.get(), 0), 0x00090003);
    EXPECT_EQ(snapshot_item_size(snap.get(), 0), 12);
    // The checksum adds up data words alone, 1 + 2 + 3; the key is left out.
    EXPECT_EQ(snapshot_checksum(snap.get()), 6);
    EXPECT_EQ(snapshot_find_item(snap.get(), 0x00090003), 0);
    EXPECT_EQ(snapshot_find_item(snap.get(), 0x00090004), -1);
    // Two header words, one offset, then the item: a 4-byte key and 12 bytes of data, 28 in total.
    EXPECT_EQ(snap.size(), 8 + 4 + 16);
    // As unsigned words, 0x80000000 + 0x80000001 wraps to 1, and adding 0xffffffff wraps to 0.
    build(&snap, {{1, 1, {-1, (int)0x80000000}}, {2, 2, {(int)0x80000001}}});
    EXPECT_EQ(snapshot_checksum(snap.get()), 0) << "the sum wraps";
}

TEST_F(Snapshot, DeltaOfUnchangedAndEmpty) {
    SNAP a;
    // Types are out of order and one item is empty, so neither sorting nor a non-empty payload may
    // be assumed.
    build(&a, {{1, 0, {5, 6}}, {4, 7, {}}, {2, 1, {9}}});
    EXPECT_EQ(make(a, a), 0);
    SNAP result;
    EXPECT_EQ(snapshot_apply_delta(a.get(), result.get(), snapshot_empty_delta(), SNAPSHOT_EMPTY_DELTA_SIZE),
              a.size());
    EXPECT_EQ(result.bytes(), a.bytes());
    // The empty snapshot is just its 8-byte header, and an empty delta leaves it so.
    EXPECT_EQ(snapshot_apply_delta(snapshot_empty(), result.get(), snapshot_empty_delta(), 12), 8);
}

TEST_F(Snapshot, DeltaCarriesOnlyChanges) {
    SNAP from, to;
    // Item (1, 0) changes by 16 - 6 = 10 in its middle word, (2, 1) stays and must not be sent,
    // (3, 3) goes, and (5, 4) in the target is new and travels as plain data.
    build(&from, {{1, 0, {5, 6, 7}}, {2, 1, {9}}, {3, 3, {1}}});
    build(&to, {{1, 0, {5, 16, 7}}, {2, 1, {9}}, {5, 4, {8, 8}}});
    int size = make(from, to);
    // header, one deleted key, a changed record (type, id, words, 3 differences), a new record.
    std::vector<int> expected = {1, 2, 0, 0x00030003, 1, 0, 3, 0, 10, 0, 5, 4, 2, 8, 8};
    ASSERT_EQ(size, (int)expected.size() * 4);
    EXPECT_EQ(std::vector<int>(delta.begin(), delta.begin() + size / 4), expected);
    round_trip(from, to, "changes");

    // 12 bytes are the three words of the type 1 item. Type 5 has no static size and keeps its
    // size word.
    snapshot_set_static_size(1, 12);
    size = make(from, to);
    // Three header words, one deleted key, then type and id put this at index 6, which held the
    // size 3 before.
    EXPECT_EQ(delta[3 + 1 + 2], 0) << "a static size is not sent: the first difference follows the id";
    round_trip(from, to, "static size");
}

TEST_F(Snapshot, RoundTrips) {
    struct {
        const char *name;
        std::vector<ITEM> from, to;
        bool exact;
    } cases[] = {
        {"from nothing", {}, {{1, 1, {1}}, {2, 2, {2, 3}}}, true},
        {"to nothing", {{1, 1, {1}}, {2, 2, {2, 3}}}, {}, true},
        {"reordered", {{1, 1, {1}}, {2, 2, {2}}}, {{2, 2, {2}}, {1, 1, {4}}}, false},
        {"new item first", {{1, 1, {1}}}, {{3, 3, {3}}, {1, 1, {1}}}, false},
        {"wrapping difference", {{1, 1, {(int)0x7fffffff}}}, {{1, 1, {(int)0x80000000}}}, true},
        {"empty items", {{7, 1, {}}}, {{7, 1, {}}, {7, 2, {}}}, true},
        {"high ids", {{63, 0xffff, {1}}}, {{63, 0xffff, {2}}, {0, 0, {3}}}, true},
    };
    // Rows marked inexact put shared items in another order or a new item in front, while applying
    // keeps the base's order and appends. In the wrapping row 0x80000000 - 0x7fffffff is 1, and
    // adding it back must wrap to the negative value.
    for (auto &c : cases) {
        SNAP from, to;
        build(&from, c.from);
        build(&to, c.to);
        round_trip(from, to, c.name, c.exact);
    }
}

// One base used again and again: keys an earlier delta added are not the base's next time,
// and a base with other data under the same keys is diffed against its own data.
TEST_F(Snapshot, ReusedBaseForgetsAddedKeys) {
    SNAP base, other, result;
    build(&base, {{1, 1, {10}}, {2, 2, {20}}});
    build(&other, {{1, 1, {11}}, {2, 2, {21}}});
    // No deletions, one record: type 3, id 3, one word, value 30.
    std::vector<int> adds = {0, 1, 0, 3, 3, 1, 30};
    ASSERT_GT(snapshot_apply_delta(base.get(), result.get(), adds.data(), (int)adds.size() * 4), 0);
    // If the key added by the first call still counted as the base's, 31 would be added to 30 and
    // give 61.
    adds[6] = 31;
    SNAP expected;
    build(&expected, {{1, 1, {10}}, {2, 2, {20}}, {3, 3, {31}}});
    ASSERT_EQ(snapshot_apply_delta(base.get(), result.get(), adds.data(), (int)adds.size() * 4),
              expected.size());
    EXPECT_EQ(result.bytes(), expected.bytes()) << "the added key's data is taken as is";
    // Adds 5 to item (1, 1). On this base 11 + 5 = 16; data remembered from the other base would
    // give 15.
    std::vector<int> bump = {0, 1, 0, 1, 1, 1, 5};
    build(&expected, {{1, 1, {16}}, {2, 2, {21}}});
    ASSERT_EQ(snapshot_apply_delta(other.get(), result.get(), bump.data(), (int)bump.size() * 4),
              expected.size());
    EXPECT_EQ(result.bytes(), expected.bytes());
    round_trip(other, base, "back");
}

// More than 64 keys in one bucket of the key table: ids that differ only in bits 4..11.
TEST_F(Snapshot, FullBucketStaysExact) {
    std::vector<ITEM> before, after;
    // Ids run 0, 16, 32 up to 1584. Every third item from 0 to 99 changes by one, which makes 34.
    for (int i = 0; i < 100; i++) {
        before.push_back({1, i << 4, {i, 100}});
        after.push_back({1, i << 4, {i, 100 + (i % 3 == 0)}});
    }
    // 80 is no multiple of 3, so the removed item is an unchanged one and the count of 34 holds.
    after.erase(after.begin() + 80);
    SNAP from, to;
    build(&from, before);
    build(&to, after);
    int size = make(from, to);
    ASSERT_GT(size, 0);
    EXPECT_EQ(delta[0], 1) << "only the removed item is deleted";
    EXPECT_EQ(delta[1], 34) << "only the changed items are sent";
    round_trip(from, to, "full bucket");
}

// The delta as the format describes it, by linear search, for comparing against.
static std::vector<int> reference_delta(SNAPSHOT *from, SNAPSHOT *to, const int *static_words) {
    // Three header words: the deleted count, the record count and a zero.
    std::vector<int> out = {0, 0, 0};
    // Deleted keys come in base order. A key the base holds twice is listed twice, and the encoder
    // must do the same.
    for (int i = 0; i < from->num_items; i++) {
        if (snapshot_find_item(to, snapshot_item_key(from, i)) < 0) {
            out.push_back(snapshot_item_key(from, i));
            out[0]++;
        }
    }
    for (int i = 0; i < to->num_items; i++) {
        const SNAPSHOT_ITEM *item = snapshot_item(to, i);
        int words = snapshot_item_size(to, i) / 4;
        // Finds the first item with the key. A shared key must have the same size on both sides,
        // since the loop below reads as many base words as the target has.
        int base = snapshot_find_item(from, item->key);
        std::vector<int> data(snapshot_item_data(item), snapshot_item_data(item) + words);
        if (base >= 0) {
            bool changed = false;
            for (int w = 0; w < words; w++) {
                // Unsigned subtraction wraps where signed overflow would be undefined.
                data[w] =
                    (int)((unsigned)data[w] - (unsigned)snapshot_item_data(snapshot_item(from, base))[w]);
                changed = changed || data[w];
            }
            // Only an item known to the base can be skipped; a new one is sent even if it has no
            // data.
            if (!changed)
                continue;
        }
        out.insert(out.end(), {snapshot_item_type(item), snapshot_item_id(item)});
        // The receiver knows the length of a type with a static size, so the word is left out.
        if (!static_words[snapshot_item_type(item)])
            out.push_back(words);
        out.insert(out.end(), data.begin(), data.end());
        out[1]++;
    }
    return out;
}

// Random pairs of snapshots, from a handful of items to the most a snapshot holds: the delta
// is the one the plain search gives, word for word, and applying it gives `to` back.
TEST_F(Snapshot, DeltasMatchThePlainSearch) {
    // Mirrors in words what is set in bytes below; the two must agree or the reference puts size
    // words in the wrong records.
    int static_words[SNAPSHOT_MAX_TYPES] = {};
    static_words[1] = 3;
    static_words[2] = 1;
    snapshot_set_static_size(1, 12);
    snapshot_set_static_size(2, 4);
    // A fixed seed repeats the same 60 rounds on each run, so a failing round number can be
    // traced.
    uint32_t seed = 7;
    auto random = [&](int range) {
        // The arithmetic is unsigned so that it wraps. The low 8 bits are dropped because in a
        // generator of this kind they repeat after short cycles.
        seed = seed * 1664525u + 1013904223u;
        return (int)((seed >> 8) % (unsigned)range);
    };
    auto words_of = [&](int type) { return static_words[type] ? static_words[type] : random(4); };
    for (int round = 0; round < 60; round++) {
        // Fifty rounds take 0 to 199 items, the last ten 2045 to 2047, 2047 being the most a
        // snapshot holds.
        int count = round < 50 ? random(200) : 2047 - random(3);
        int id_range = round % 3 == 0 ? 0x10000 : count + 10;   // sparse ids, or crowded ones
        std::vector<ITEM> before, after;
        std::vector<bool> used(SNAPSHOT_MAX_TYPES * 0x10000);
        for (int i = 0; i < count; i++) {
            int type = random(5), id = random(id_range);
            // A key drawn twice is skipped, so the base may end up with fewer than count items but
            // holds no duplicates.
            if (used[type * 0x10000 + id])
                continue;
            used[type * 0x10000 + id] = true;
            std::vector<int> data(words_of(type));
            for (int &word : data)
                word = random(3) - 1;
            before.push_back({type, id, data});
        }
        // Kept items stay in order, some changed; some go; new ones come behind and in between.
        for (const ITEM &item : before) {
            // Out of ten: 0 drops the item, 1 to 3 change one word, 4 to 8 keep it, and 9 keeps it
            // and puts a new item in front if there is room.
            int action = random(10);
            if (action == 0)
                continue;
            ITEM kept = item;
            // At least 1 is added, so the word does change.
            if (action < 4 && !kept.data.empty())
                kept.data[random((int)kept.data.size())] += random(1000) + 1;
            if (action == 9 && after.size() + 2 < 2047) {
                int type = random(5), id = random(0x10000);
                // Keys of dropped items stay marked, so an inserted item is new to the base and
                // not a dropped one coming back.
                if (!used[type * 0x10000 + id]) {
                    used[type * 0x10000 + id] = true;
                    after.push_back({type, id, std::vector<int>(words_of(type), 5)});
                }
            }
            after.push_back(kept);
        }
        SNAP from, to;
        build(&from, before);
        build(&to, after);
        int size = make(from, to);
        std::vector<int> expected = reference_delta(from.get(), to.get(), static_words);
        // With nothing to send, the encoder returns 0 while the reference still has its three
        // header words, so lengths cannot be compared.
        if (expected[0] == 0 && expected[1] == 0) {
            EXPECT_EQ(size, 0) << "round " << round;
            continue;
        }
        ASSERT_EQ(size, (int)expected.size() * 4) << "round " << round;
        EXPECT_EQ(std::vector<int>(delta.begin(), delta.begin() + size / 4), expected) << "round " << round;
        round_trip(from, to, "random", false);
    }
}

// A hostile base may hold a key twice: the first item holding it is the base item, as a plain
// search finds it, both ways and also when the same base comes again.
TEST_F(Snapshot, BaseWithDuplicateKeysActsAsThePlainSearch) {
    int static_words[SNAPSHOT_MAX_TYPES] = {};
    SNAP from, to, result, expected;
    // Key (1, 1) appears with data 1 and again with 3. In the first target the second (1, 1) holds
    // 7 and must be sent as 7 - 1 = 6, not 7 - 3 = 4.
    build(&from, {{1, 1, {1}}, {2, 2, {2}}, {1, 1, {3}}, {3, 3, {4}}, {4, 4, {5}}, {5, 5, {6}}});
    const std::vector<std::vector<ITEM>> targets = {
        {{1, 1, {1}}, {2, 2, {5}}, {1, 1, {7}}, {3, 3, {4}}, {4, 4, {5}}, {5, 5, {6}}},
        {{1, 1, {9}}, {2, 2, {2}}, {3, 3, {4}}, {4, 4, {8}}},
        {{2, 2, {2}}, {3, 3, {4}}, {4, 4, {5}}, {5, 5, {6}}},
    };
    // The second pass meets the same base again, so anything kept from the first must still give
    // the same deltas. No target equals the base, so the reference is never empty.
    for (int pass = 0; pass < 2; pass++) {
        for (size_t t = 0; t < targets.size(); t++) {
            build(&to, targets[t]);
            int size = make(from, to);
            std::vector<int> reference = reference_delta(from.get(), to.get(), static_words);
            ASSERT_EQ(size, (int)reference.size() * 4) << "target " << t;
            EXPECT_EQ(std::vector<int>(delta.begin(), delta.begin() + size / 4), reference) << "target " << t;
        }
    }
    // Deleting the key drops both items; a record for it changes the first one only.
    std::vector<int> drop = {1, 0, 0, snapshot_key(1, 1)};
    build(&expected, {{2, 2, {2}}, {3, 3, {4}}, {4, 4, {5}}, {5, 5, {6}}});
    ASSERT_EQ(snapshot_apply_delta(from.get(), result.get(), drop.data(), (int)drop.size() * 4),
              expected.size());
    EXPECT_EQ(result.bytes(), expected.bytes());
    // Adds 10 to the key: the first item goes from 1 to 11, the second stays at 3.
    std::vector<int> bump = {0, 1, 0, 1, 1, 1, 10};
    build(&expected, {{1, 1, {11}}, {2, 2, {2}}, {1, 1, {3}}, {3, 3, {4}}, {4, 4, {5}}, {5, 5, {6}}});
    ASSERT_EQ(snapshot_apply_delta(from.get(), result.get(), bump.data(), (int)bump.size() * 4),
              expected.size());
    EXPECT_EQ(result.bytes(), expected.bytes());
}

TEST_F(Snapshot, MakeDeltaRefusesWhatItCannotSay) {
    SNAP from, to;
    // Each refusal is set up by a small change to a pair; a record holds differences word by word,
    // so a shared key with 2 words before and 3 after cannot be expressed.
    build(&from, {{1, 1, {1, 2}}});
    build(&to, {{1, 1, {1, 2, 3}}});
    EXPECT_EQ(make(from, to), -1) << "a key that changed its size";
    build(&to, {{1, 1, {1, 2}}, {2, 1, std::vector<int>(100, 7)}});
    // The new item alone needs 103 words with type, id and size, and 64 bytes hold 16.
    EXPECT_EQ(snapshot_make_delta(from.get(), to.get(), delta.data(), 64), -1) << "no room";
    // The item has 400 bytes, so a receiver trusting 8 would read the rest as further records.
    snapshot_set_static_size(2, 8);
    EXPECT_EQ(make(from, to), -1) << "an item that is not its type's static size";
    build(&to, {{64, 1, {1}}});
    EXPECT_EQ(make(from, to), -1) << "a type the receiver refuses";

    // The same checks hold for unchanged items amid a run, and for a base met before.
    build(&from, {{1, 1, {1}}, {3, 1, {5}}, {1, 2, {1, 2}}, {1, 3, {4}}});
    // The first and last items change while the two between stay equal; the checks must cover that
    // unchanged stretch too.
    build(&to, {{1, 1, {2}}, {3, 1, {5}}, {1, 2, {1, 2}}, {1, 3, {5}}});
    EXPECT_GT(make(from, to), 0);
    snapshot_set_static_size(3, 8);
    EXPECT_EQ(make(from, to), -1) << "an unchanged item that is no longer its type's static size";
    // Encoding works again once the size is cleared, so a refusal leaves nothing behind that
    // spoils the next call.
    snapshot_set_static_size(3, 0);
    EXPECT_GT(make(from, to), 0);
    build(&to, {{1, 1, {2}}, {3, 1, {5}}, {1, 2, {1, 2, 3}}, {1, 3, {5}}});
    EXPECT_EQ(make(from, to), -1) << "a key amid a run that changed its size";
}

TEST_F(Snapshot, ApplyRefusesMalformedDeltas) {
    SNAP base;
    build(&base, {{1, 1, {10, 20}}, {2, 2, {30}}});
    // Records of type 3 now come without a size word, which one row relies on.
    snapshot_set_static_size(3, 8);
    struct {
        const char *name;
        std::vector<int> delta;
        int result;
    } cases[] = {
        {"shorter than the header", {0, 0}, -1},
        {"deleted keys past the end", {3, 0, 0, 0x00010001}, -1},
        {"negative deleted count", {-1, 0, 0}, -1},
        {"huge deleted count", {0x40000000, 0, 0}, -1},
        {"negative update count", {0, -1, 0}, -1},
        {"record header past the end", {0, 1, 0, 1}, -1},
        {"variable size without its size word", {0, 1, 0, 1, 1}, -2},
        {"data past the end", {0, 1, 0, 4, 1, 2, 5}, -3},
        {"static size data past the end", {0, 1, 0, 3, 1, 5}, -3},
        {"negative size word", {0, 1, 0, 4, 1, -1}, -3},
        {"size word that overflows when scaled", {0, 1, 0, 4, 1, 0x40000001, 5}, -3},
        {"type beyond the table", {0, 1, 0, 64, 1, 0}, -3},
        {"negative type", {0, 1, 0, -1, 1, 0}, -3},
        {"id beyond 16 bits", {0, 1, 0, 4, 0x10000, 0}, -3},
        {"size differs from the base item", {0, 1, 0, 1, 1, 1, 5}, -3},
        {"same key twice, other size", {0, 2, 0, 4, 1, 1, 5, 4, 1, 2, 5, 6}, -3},
    };
    // The codes tell where reading stopped: -1 for a bad length, count or record header, -2 for a
    // missing size word, -3 for a record whose contents do not fit. The size word 0x40000001 times
    // 4 wraps to 4 in 32 bits, just the one word that is present, so the check must not rely on
    // the scaled value.
    for (auto &c : cases) {
        SNAP result;
        // A filler pattern makes even a partial write to the target visible.
        result.words.assign(result.words.size(), 0x5a5a5a5a);
        std::vector<int> before = result.words;
        EXPECT_EQ(snapshot_apply_delta(base.get(), result.get(), c.delta.data(), (int)c.delta.size() * 4),
                  c.result)
            << c.name;
        EXPECT_TRUE(result.words == before) << c.name << ": the target is left as it was";
    }
    // 13 bytes are three words and one stray byte; the fourth word keeps that byte inside the
    // buffer.
    std::vector<int> odd = {0, 0, 0, 0};
    SNAP result;
    EXPECT_EQ(snapshot_apply_delta(base.get(), result.get(), odd.data(), 13), -1) << "not whole words";
}

TEST_F(Snapshot, ApplyRefusesDeltasBeyondTheLimits) {
    // 2048 new empty items: one more than a snapshot may hold.
    std::vector<int> many = {0, 2048, 0};
    // Each record is type 1, a fresh id and size 0.
    for (int i = 0; i < 2048; i++)
        many.insert(many.end(), {1, i, 0});
    SNAP result;
    EXPECT_EQ(snapshot_apply_delta(snapshot_empty(), result.get(), many.data(), (int)many.size() * 4), -3);
    many[1] = 2047;
    // Count and length shrink together: 12 bytes are the one record dropped. Each item of the
    // result costs an offset and a key, 4 bytes apiece.
    EXPECT_EQ(snapshot_apply_delta(snapshot_empty(), result.get(), many.data(), (int)many.size() * 4 - 12),
              8 + 4 * 2047 + 4 * 2047);

    // One item of 65532 data bytes does not fit the 65535-byte item area with its key.
    std::vector<int> big = {0, 1, 0, 1, 1, 16383};
    big.resize(big.size() + 16383, 7);
    EXPECT_EQ(snapshot_apply_delta(snapshot_empty(), result.get(), big.data(), (int)big.size() * 4), -3);
    // 16383 words plus the key make 65536 bytes, one over. With 16382 it is 65532, and the data
    // loses a word below to match the size word.
    big[5] = 16382;
    big.pop_back();
    EXPECT_EQ(snapshot_apply_delta(snapshot_empty(), result.get(), big.data(), (int)big.size() * 4),
              8 + 4 + 4 + 16382 * 4);

    // More records than a snapshot has items, the same two keys again and again: each one's data
    // is the base's plus the record (or the record for a key the base lacks), the last one wins.
    SNAP base, expected;
    build(&base, {{1, 1, {100}}});
    // Ids 1 and 2 alternate with r as the data. The last record for id 1 has r = 2998 on a base of
    // 100, the last for id 2 has 2999 and no base. Records do not add up on one another.
    std::vector<int> repeats = {0, 3000, 0};
    for (int r = 0; r < 3000; r++)
        repeats.insert(repeats.end(), {1, 1 + r % 2, 1, r});
    build(&expected, {{1, 1, {100 + 2998}}, {1, 2, {2999}}});
    ASSERT_EQ(snapshot_apply_delta(base.get(), result.get(), repeats.data(), (int)repeats.size() * 4),
              expected.size());
    EXPECT_EQ(result.bytes(), expected.bytes());
}

TEST_F(Snapshot, CountsWhatRecordsCost) {
    // The counters run on across tests, so only the growth since this point is compared.
    int64_t bits_before = snapshot_stats_bits(5);
    int records_before = snapshot_stats_records(5);
    SNAP from, to, result;
    build(&from, {{5, 1, {0, 0, 0}}});
    build(&to, {{5, 1, {0, 100, 0}}, {5, 2, {1}}});
    int size = make(from, to);
    ASSERT_EQ(snapshot_apply_delta(from.get(), result.get(), delta.data(), size), to.size());
    // Existing item: two zero differences (1 bit each), 100 as a 2-byte var-int; new item: 4 bytes.
    EXPECT_EQ(snapshot_stats_bits(5) - bits_before, 1 + 16 + 1 + 32);
    EXPECT_EQ(snapshot_stats_records(5) - records_before, 2);
    // Types outside the table count as zero; 64 is the first one past its end.
    EXPECT_EQ(snapshot_stats_bits(-1), 0);
    EXPECT_EQ(snapshot_stats_records(64), 0);

    // Items of every length up to 13 words, differences of every var-int length at every place.
    auto wire_bits = [](int difference) {
        if (difference == 0)
            return 1;
        // The xor turns a negative n into -n - 1, so -64 becomes 63 and fits one byte, while 64
        // and -65 both leave 1 after the shift by 6 and need two. INT32_MIN has 31 bits left and
        // takes five bytes.
        int bytes = 1;   // six bits and the sign in the first, seven in each further one
        for (unsigned rest = (unsigned)(difference ^ (difference >> 31)) >> 6; rest; rest >>= 7)
            bytes++;
        return 8 * bytes;
    };
    // Values on both sides of each length step, then zeros for the 1-bit case.
    const int values[] = {0,         1,      -1,      63,       64,        -64,       -65,
                          0x1fff,    0x2000, 0xfffff, 0x100000, 0x7ffffff, 0x8000000, INT32_MIN,
                          INT32_MAX, 0,      0,       0,        0,         0};
    // Runs on across the item lengths instead of starting over, so the 20 values move through
    // different places in the items.
    int next = 0;
    for (int words = 1; words <= 13; words++) {
        std::vector<int> old_data(words), new_data(words);
        int64_t expected = 0;
        for (int w = 0; w < words; w++) {
            int difference = values[next++ % (int)(sizeof(values) / sizeof(values[0]))];
            if (w == 0 && difference == 0)
                difference = 5;   // the item changed, so its record is sent
            old_data[w] = 1000 * w;
            // Unsigned addition, since differences such as INT32_MAX on top of 1000 overflow an
            // int.
            new_data[w] = (int)((unsigned)old_data[w] + (unsigned)difference);
            expected += wire_bits(difference);
        }
        build(&from, {{6, 1, old_data}});
        build(&to, {{6, 1, new_data}});
        bits_before = snapshot_stats_bits(6);
        size = make(from, to);
        ASSERT_EQ(snapshot_apply_delta(from.get(), result.get(), delta.data(), size), to.size()) << words;
        EXPECT_EQ(result.bytes(), to.bytes()) << words;
        EXPECT_EQ(snapshot_stats_bits(6) - bits_before, expected) << words << " words";
    }
}

TEST_F(Snapshot, ValidatesRawSnapshots) {
    SNAP good;
    // Word 0 is the data size, word 1 the item count, words 2 to 4 the offsets. The items take 8,
    // 4 and 12 bytes, so the offsets are 0, 8 and 12 and the data size is 24.
    build(&good, {{1, 1, {1}}, {2, 2, {}}, {3, 3, {4, 5}}});
    EXPECT_EQ(snapshot_validate(good.get(), good.size()), 0);
    EXPECT_EQ(snapshot_validate(snapshot_empty(), 8), 0);
    struct {
        const char *name;
        int word, value, size_change;
    } cases[] = {
        {"size too small", -1, 0, -4},
        {"size too large", -1, 0, 4},
        {"negative items", 1, -1, 0},
        {"too many items", 1, 5000, 0},
        {"negative data size", 0, -4, 0},
        {"first offset not 0", 2, 4, 0},
        {"offsets not increasing", 3, 0, 0},
        {"offset not aligned", 3, 9, 0},
        {"last offset past the end", 4, 100, 0},
    };
    for (auto &c : cases) {
        // Each row damages a fresh copy. Word -1 leaves the data whole and changes only the size
        // passed in, so that size must match exactly, not just be large enough.
        SNAP bad = good;
        if (c.word >= 0)
            bad.words[(size_t)c.word] = c.value;
        EXPECT_EQ(snapshot_validate(bad.get(), good.size() + c.size_change), -1) << c.name;
    }
    // 6 bytes are less than the 8-byte header.
    EXPECT_EQ(snapshot_validate(good.get(), 6), -1);
}

TEST(SnapshotStorage, KeepsSnapshotsByTick) {
    SNAP a, b;
    build(&a, {{1, 1, {1}}});
    build(&b, {{1, 1, {2}}, {1, 2, {3}}});
    SNAPSHOT_STORAGE storage;
    snapshot_storage_init(&storage);
    // The last argument asks for a second copy, the one returned as alt. Tick 10 is stored without
    // it and gives null below.
    ASSERT_EQ(snapshot_storage_add(&storage, 10, 1000, a.size(), a.get(), 0), 0);
    ASSERT_EQ(snapshot_storage_add(&storage, 12, 1200, b.size(), b.get(), 1), 0);
    ASSERT_EQ(snapshot_storage_add(&storage, 14, 1400, a.size(), a.get(), 1), 0);

    int64_t tag = -1;
    SNAPSHOT *snap = nullptr, *alt = nullptr;
    EXPECT_EQ(snapshot_storage_get(&storage, 12, &tag, &snap, &alt), b.size());
    EXPECT_EQ(tag, 1200);
    ASSERT_NE(alt, nullptr);
    EXPECT_EQ(memcmp(snap, b.get(), (size_t)b.size()), 0);
    EXPECT_EQ(memcmp(alt, b.get(), (size_t)b.size()), 0);
    // The two copies have equal contents but separate memory.
    EXPECT_NE((void *)snap, (void *)alt);
    // Outputs the caller does not want may be null.
    EXPECT_EQ(snapshot_storage_get(&storage, 10, nullptr, nullptr, &alt), a.size());
    EXPECT_EQ(alt, nullptr);

    // Just a recognisable address that is not read through; a lookup that misses must leave the
    // caller's variables alone.
    SNAPSHOT *untouched = (SNAPSHOT *)&tag;
    tag = 77;
    snap = untouched;
    EXPECT_EQ(snapshot_storage_get(&storage, 11, &tag, &snap, nullptr), -1);
    EXPECT_EQ(tag, 77);
    EXPECT_EQ(snap, untouched);

    snapshot_storage_purge_before(&storage, 5);
    EXPECT_EQ(storage.first->tick, 10);
    // Purging before 12 drops tick 10 but keeps 12 itself, which then becomes the head and must
    // have no link back.
    snapshot_storage_purge_before(&storage, 12);
    EXPECT_EQ(storage.first->tick, 12);
    EXPECT_EQ(storage.first->prev, nullptr);
    snapshot_storage_purge_before(&storage, 100);
    // A limit past the last tick empties the list, and both ends must be cleared.
    EXPECT_EQ(storage.first, nullptr);
    EXPECT_EQ(storage.last, nullptr);

    // Taken while the storage is empty, so after the two adds and the purge the count must be back
    // at this value: everything allocated was freed.
    int active = sys_memory_stats()->active_allocations;
    snapshot_storage_add(&storage, 1, 0, a.size(), a.get(), 0);
    snapshot_storage_add(&storage, 2, 0, a.size(), a.get(), 0);
    snapshot_storage_purge_all(&storage);
    EXPECT_EQ(storage.first, nullptr);
    EXPECT_EQ(storage.last, nullptr);
    EXPECT_EQ(sys_memory_stats()->active_allocations, active);
}
