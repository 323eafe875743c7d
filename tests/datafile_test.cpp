/*
 * Writes datafiles, reads them back, and checks that damaged ones are turned away. A writer
 * collects items and data blocks and puts the file in place when finished; a reader opens it,
 * hands out items by index or by type and id, and loads blocks on request. Tests of bad input take
 * the bytes of a good sample, patch words at known offsets and open the result, or build a file
 * word by word. Those offsets depend on the sample's exact contents, so changing what the fixture
 * writes means recomputing them.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "base/system.h"
#include "engine/datafile.h"

typedef std::vector<unsigned char> BYTES;

// Each test writes into its own folder under the build tree.
class Datafile : public ::testing::Test {
protected:
    std::string dir;
    // The parent folder is made before the test's own one. Nothing here empties a folder left by
    // an earlier run, so a test has to write a file before it reads it.
    void SetUp() override {
        sys_make_dir(PINDREL_BINARY_DIR "/test_output");
        dir = std::string(PINDREL_BINARY_DIR "/test_output/") +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        sys_make_dir(dir.c_str());
    }
    std::string path(const char *name) { return dir + "/" + name; }

    // Gives an empty vector for a file that cannot be opened as well as for an empty one. The
    // second resize trims the buffer to the bytes actually read.
    static BYTES read_file(const std::string &p) {
        BYTES bytes;
        SYS_FILE f = sys_file_open(p.c_str(), FILE_READ);
        if (!f)
            return bytes;
        bytes.resize(sys_file_length(f));
        bytes.resize(sys_file_read(f, bytes.data(), (unsigned)bytes.size()));
        sys_file_close(f);
        return bytes;
    }
    // ASSERT_NE leaves only this helper when the file cannot be opened; the calling test carries
    // on and fails at its next check.
    static void write_file(const std::string &p, const BYTES &bytes) {
        SYS_FILE f = sys_file_open(p.c_str(), FILE_WRITE);
        ASSERT_NE(f, nullptr);
        sys_file_write(f, bytes.data(), (unsigned)bytes.size());
        sys_file_close(f);
    }
    // Copies the four bytes, so `at` need not be aligned, and reads them in the machine's own byte
    // order. The caller keeps at + 4 within the vector.
    static int32_t get32(const BYTES &b, size_t at) {
        int32_t v;
        memcpy(&v, &b[at], 4);
        return v;
    }
    static void put32(BYTES &b, size_t at, int32_t v) { memcpy(&b[at], &v, 4); }

    // Types 5, 2, 5 with ids 1, 7, 2, and two data blocks.
    std::string write_sample(const char *name) {
        // The checks here are EXPECT because the ASSERT macros need a function that returns void.
        // The writer numbers items in the order they are added, 0, 1, 2, while the finished file
        // groups them by type, so these numbers are not the reader's indices.
        std::string p = path(name);
        DATAFILE_WRITER *w = datafile_writer_create(p.c_str());
        EXPECT_NE(w, nullptr);
        int a[3] = {10, 11, 12}, b[1] = {20}, c[2] = {30, 31};
        EXPECT_EQ(datafile_add_item(w, 5, 1, sizeof(a), a), 0);
        EXPECT_EQ(datafile_add_item(w, 2, 7, sizeof(b), b), 1);
        EXPECT_EQ(datafile_add_item(w, 5, 2, sizeof(c), c), 2);
        std::string text(5000, 'x');
        EXPECT_EQ(datafile_add_data(w, (int)text.size(), text.data()), 0);
        // Six bytes: the five letters and the terminating zero, so that readers of this block can
        // compare it as a C string.
        EXPECT_EQ(datafile_add_data(w, 6, "hello"), 1);
        EXPECT_EQ(datafile_finish(w), 0);
        return p;
    }
};

TEST_F(Datafile, EmptyWriterGivesBareHeader) {
    std::string p = path("empty.map");
    ASSERT_EQ(datafile_finish(datafile_writer_create(p.c_str())), 0);
    BYTES b = read_file(p);
    // Four signature bytes and eight 32-bit fields: 4 + 8 * 4 = 36.
    ASSERT_EQ(b.size(), 36u);
    EXPECT_EQ(memcmp(b.data(), "DATA", 4), 0);
    const int32_t expect[] = {4, 20, 20, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(get32(b, 4 + 4 * i), expect[i]) << "field " << i;
    DATAFILE *df = datafile_open(p.c_str());
    ASSERT_NE(df, nullptr);
    EXPECT_EQ(datafile_num_items(df), 0);
    // With no items and no blocks, index 0 is already out of range and must give null. The null
    // type and id pointers show that a caller may leave those outputs out.
    EXPECT_EQ(datafile_get_item(df, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(datafile_get_data(df, 0), nullptr);
    datafile_close(df);
}

TEST_F(Datafile, RoundTripKeepsItemsBlocksAndTypeOrder) {
    std::string p = write_sample("sample.map");
    // Taken after the writer is gone and before the open, so the comparison after datafile_close
    // covers exactly what the reader allocated.
    int active = sys_memory_stats()->active_allocations;
    DATAFILE *df = datafile_open(p.c_str());
    ASSERT_NE(df, nullptr);
    EXPECT_EQ(datafile_version(df), 4);
    ASSERT_EQ(datafile_num_items(df), 3);

    // Type 2 first, then type 5's items in insertion order.
    struct {
        int type, id;
        std::vector<int> data;
    } expect[] = {{2, 7, {20}}, {5, 1, {10, 11, 12}}, {5, 2, {30, 31}}};
    for (int i = 0; i < 3; i++) {
        int type, id;
        // The data pointer is used as an int array, which is why its alignment to 4 is checked
        // below. The item size counts the payload only: three ints give 12.
        int *data = (int *)datafile_get_item(df, i, &type, &id);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(type, expect[i].type);
        EXPECT_EQ(id, expect[i].id);
        ASSERT_EQ(datafile_get_item_size(df, i), (int)expect[i].data.size() * 4);
        EXPECT_EQ(std::vector<int>(data, data + expect[i].data.size()), expect[i].data) << i;
        EXPECT_EQ((uintptr_t)data % 4, 0u);
    }
    // A type's items are contiguous, so a start and a count describe them: type 2 is item 0, type
    // 5 is items 1 and 2. A type the file does not have comes back with a count of 0.
    int start, num;
    datafile_get_type(df, 2, &start, &num);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(num, 1);
    datafile_get_type(df, 5, &start, &num);
    EXPECT_EQ(start, 1);
    EXPECT_EQ(num, 2);
    datafile_get_type(df, 3, &start, &num);
    EXPECT_EQ(start + num, 0);
    EXPECT_EQ(datafile_find_item(df, 3, 0), nullptr);
    EXPECT_EQ(*(int *)datafile_find_item(df, 5, 2), 30);
    EXPECT_EQ(datafile_find_item(df, 5, 3), nullptr);

    EXPECT_EQ(datafile_get_data_size(df, 0), 5000);
    EXPECT_EQ(std::string((char *)datafile_get_data(df, 0), 5000), std::string(5000, 'x'));
    EXPECT_STREQ((char *)datafile_get_data_swapped(df, 1), "hello");
    // Block 0 is dropped and must load again on the next request. Indices -1 and 2 lie just
    // outside the two blocks, and unloading them must do nothing.
    datafile_unload_data(df, 0);
    datafile_unload_data(df, -1);
    datafile_unload_data(df, 2);
    EXPECT_NE(datafile_get_data(df, 0), nullptr) << "reloads after unloading";
    // The + 1 turns each bad block index into a bad item index: -2 becomes -1, and 2, the first
    // index past the blocks, becomes 3, the first past the items.
    for (int bad : {-2, 2, 1 << 30}) {
        EXPECT_EQ(datafile_get_data(df, bad), nullptr);
        EXPECT_EQ(datafile_get_data_size(df, bad), -1);
        EXPECT_EQ(datafile_get_item(df, bad + 1, nullptr, nullptr), nullptr);   // 3 items, 2 blocks
        EXPECT_EQ(datafile_get_item_size(df, bad + 1), -1);
    }
    // Both blocks are still loaded here, so closing has to free them along with the tables.
    datafile_close(df);
    EXPECT_EQ(sys_memory_stats()->active_allocations, active) << "close frees every block";

    BYTES whole = read_file(p);
    // The checksum runs over the whole file, header included, as zlib's crc32 started from 0. A
    // file that cannot be read gives 0.
    EXPECT_EQ(datafile_crc(p.c_str()), (unsigned)crc32(0, whole.data(), (uInt)whole.size()));
    EXPECT_EQ(datafile_crc(path("missing.map").c_str()), 0u);
}

TEST_F(Datafile, ManyItemsAndBlocksBeyondTheOldFixedLimits) {
    std::string p = path("big.map");
    DATAFILE_WRITER *w = datafile_writer_create(p.c_str());
    // The items cycle through seven types, so the writer must regroup all 3000 by type while still
    // returning the insertion number i.
    for (int i = 0; i < 3000; i++) {
        int v[2] = {i, -i};
        ASSERT_EQ(datafile_add_item(w, i % 7, i, sizeof(v), v), i);
    }
    for (int i = 0; i < 1500; i++)
        ASSERT_EQ(datafile_add_data(w, 4, &i), i);
    ASSERT_EQ(datafile_finish(w), 0);
    DATAFILE *df = datafile_open(p.c_str());
    ASSERT_NE(df, nullptr);
    EXPECT_EQ(datafile_num_items(df), 3000);
    EXPECT_EQ(datafile_num_data(df), 1500);
    // A step of 97 leaves remainder 6 when divided by 7, so the samples visit each of the seven
    // types. Item 97, for instance, is looked up as type 6, id 97 and must hold -97.
    for (int i = 0; i < 3000; i += 97) {
        int *v = (int *)datafile_find_item(df, i % 7, i);
        ASSERT_NE(v, nullptr) << i;
        EXPECT_EQ(v[1], -i);
    }
    EXPECT_EQ(*(int *)datafile_get_data(df, 1499), 1499);
    datafile_close(df);
}

TEST_F(Datafile, SignaturesAndVersions) {
    BYTES good = read_file(write_sample("sample.map"));
    struct {
        const char *id;
        int version;
        bool opens;
    } cases[] = {
        {"DATA", 4, true}, {"ATAD", 4, true}, {"DATB", 4, false}, {"DATA", 5, false}, {"DATA", 2, false}};
    // Only the signature and the version word change between cases. The reversed signature opens
    // with the same contents, while a version of 2 or 5 is refused even with a good signature.
    for (auto &c : cases) {
        BYTES b = good;
        memcpy(b.data(), c.id, 4);
        put32(b, 4, c.version);
        write_file(path("case.map"), b);
        DATAFILE *df = datafile_open(path("case.map").c_str());
        EXPECT_EQ(df != nullptr, c.opens) << c.id << " " << c.version;
        if (!df) {
            EXPECT_NE(strstr(datafile_last_error(), "case.map"), nullptr) << "the reason names the file";
        }
        // Rejected cases pass null here, and later tests do the same, so datafile_close has to
        // accept it.
        datafile_close(df);
    }
}

TEST_F(Datafile, Version3BlocksAreReadRaw) {
    // One item (type 1, id 2, one int) and two raw blocks "abc" and "de", built by hand.
    BYTES b(36);
    memcpy(b.data(), "DATA", 4);
    // Grows the file by one word at its end. The vector starts with 36 zero bytes, which keep the
    // header's place until the counts are filled in below.
    auto add = [&](int32_t v) {
        b.resize(b.size() + 4);
        put32(b, b.size() - 4, v);
    };
    add(1), add(0), add(1);              // type table
    add(0);                              // item offset
    add(0), add(3);                      // data offsets
    // The first word holds the type in its upper 16 bits and the id in the lower ones; the second
    // is the payload size without these 8 bytes. With one int the item takes 12 bytes, the item
    // area size in the header.
    add(1 << 16 | 2), add(4), add(99);   // the item
    for (char c : std::string("abcde"))
        b.push_back((unsigned char)c);
    const int32_t header[] = {3, 0, 0, 1, 1, 2, 12, 5};
    for (int i = 0; i < 8; i++)
        put32(b, 4 + 4 * i, header[i]);
    write_file(path("v3.map"), b);
    DATAFILE *df = datafile_open(path("v3.map").c_str());
    ASSERT_NE(df, nullptr);
    EXPECT_EQ(*(int *)datafile_find_item(df, 1, 2), 99);
    // Version 3 has no table of sizes, so a block reaches to the next offset, or to the end of the
    // data area: 3 - 0 = 3 and 5 - 3 = 2.
    EXPECT_EQ(datafile_get_data_size(df, 0), 3);
    EXPECT_EQ(datafile_get_data_size(df, 1), 2);
    EXPECT_EQ(memcmp(datafile_get_data(df, 0), "abc", 3), 0);
    EXPECT_EQ(memcmp(datafile_get_data(df, 1), "de", 2), 0);
    datafile_close(df);
}

TEST_F(Datafile, EveryTruncationIsRejected) {
    BYTES good = read_file(write_sample("sample.map"));
    // Covers each proper prefix, from the empty file to one byte short of the whole.
    for (size_t n = 0; n < good.size(); n++) {
        write_file(path("cut.map"), BYTES(good.begin(), good.begin() + n));
        DATAFILE *df = datafile_open(path("cut.map").c_str());
        EXPECT_EQ(df, nullptr) << n;
        datafile_close(df);
    }
    // The header ends at 36 and the two type entries at 60, so 50 cuts the second entry and the
    // message must blame the tables.
    write_file(path("cut.map"), BYTES(good.begin(), good.begin() + 50));
    EXPECT_EQ(datafile_open(path("cut.map").c_str()), nullptr);
    EXPECT_NE(strstr(datafile_last_error(), "cut off inside its tables"), nullptr) << datafile_last_error();
}

TEST_F(Datafile, LyingTablesAreRejectedAtOpen) {
    // The sample: 2 types, 3 items, 2 blocks. Offsets into the file:
    // types at 36, item offsets at 60, data offsets at 72, sizes at 80, items at 88.
    BYTES good = read_file(write_sample("sample.map"));
    ASSERT_EQ(get32(good, 20), 3);
    struct PATCH {
        size_t at;
        int32_t value;
    };
    // The second type entry, at 48, reads type 5, start 1, count 2; a start of 3 makes it end at
    // item 5 of 3. The huge item count times 4 bytes is 2^32, which is 0 in 32-bit arithmetic. An
    // item size of -8 cancels the item's own 8-byte header, so a check of the sum alone would miss
    // it. Changing type 2 to 3 keeps the table ascending and leaves only the items to contradict
    // it.
    struct {
        const char *name;
        std::vector<PATCH> patches;
    } cases[] = {
        {"negative type count", {{16, -1}}},
        {"huge item count", {{20, 0x40000000}}},
        {"negative block count", {{24, -5}}},
        {"item area larger than the file", {{28, 0x7fffffff}}},
        {"negative data area", {{32, -1}}},
        {"type start past the items", {{36 + 12 + 4, 3}}},
        {"type count past the items", {{36 + 12 + 8, 5}}},
        {"negative type start", {{36 + 4, -1}}},
        {"type that is not its items'", {{36, 3}}},
        {"type ranges overlapping", {{36 + 12, 2}, {36 + 12 + 4, 0}, {36 + 12 + 8, 1}}},
        {"item offset not aligned", {{60 + 4, 2}}},
        {"item offset past the area", {{60 + 8, 1 << 20}}},
        {"negative item offset", {{60, -4}}},
        {"item size past the area", {{88 + 4, 1000}}},
        {"negative item size", {{88 + 4, -8}}},
        {"data offsets descending", {{72, get32(good, 76)}, {76, 0}}},
        {"data offset past the area", {{76, 1 << 24}}},
        {"negative data offset", {{72, -1}}},
    };
    for (auto &c : cases) {
        BYTES b = good;
        for (auto &patch : c.patches)
            put32(b, patch.at, patch.value);
        write_file(path("bad.map"), b);
        DATAFILE *df = datafile_open(path("bad.map").c_str());
        EXPECT_EQ(df, nullptr) << c.name;
        datafile_close(df);
    }
}

// A version 3 file of items only, laid out by hand: (type, start, num) entries and items of one
// int each.
static BYTES handmade(const std::vector<std::array<int32_t, 3>> &types, const std::vector<int> &item_types) {
    // Nine header words; the leading 0 is overwritten by the signature. The item area is 12 bytes
    // per item, and there are no data blocks.
    std::vector<int32_t> words = {
        0, 3, 0, 0, (int32_t)types.size(), (int32_t)item_types.size(), 0, (int32_t)item_types.size() * 12, 0};
    memcpy(&words[0], "DATA", 4);
    for (auto &t : types)
        words.insert(words.end(), t.begin(), t.end());
    for (size_t i = 0; i < item_types.size(); i++)
        words.push_back((int32_t)i * 12);
    // Item i gets id i and value 100 + i, so the second item has id 1 and holds 101.
    for (size_t i = 0; i < item_types.size(); i++)
        words.insert(words.end(), {item_types[i] << 16 | (int)i, 4, 100 + (int)i});
    BYTES bytes(words.size() * 4);
    memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

TEST_F(Datafile, TypeTableMustAscendAndIsSearchedQuickly) {
    // Out of type order: every lookup would have to scan the whole table, which a file can make
    // a million entries long.
    write_file(path("order.map"), handmade({{5, 0, 1}, {2, 1, 1}}, {5, 2}));
    EXPECT_EQ(datafile_open(path("order.map").c_str()), nullptr);
    write_file(path("twice.map"), handmade({{2, 0, 1}, {2, 1, 1}}, {2, 2}));
    EXPECT_EQ(datafile_open(path("twice.map").c_str()), nullptr);

    // Many empty entries before and after the real ones: every type is still found.
    std::vector<std::array<int32_t, 3>> types;
    // The starts have to stay continuous across the empty entries: 0 up to and including type
    // 1500, which takes both items, and 2 after it.
    for (int t = 0; t < 3000; t++)
        types.push_back({t, t == 1500 ? 0 : (t > 1500 ? 2 : 0), t == 1500 ? 2 : 0});
    write_file(path("wide.map"), handmade(types, {1500, 1500}));
    DATAFILE *df = datafile_open(path("wide.map").c_str());
    ASSERT_NE(df, nullptr);
    int start = -1, num = -1;
    datafile_get_type(df, 1500, &start, &num);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(num, 2);
    EXPECT_EQ(*(int *)datafile_find_item(df, 1500, 1), 101);
    // Some of these types have an empty entry and others none at all; both must set the count to
    // 0. It still holds 2 from the lookup above, so an output left unwritten would show.
    for (int absent : {-1, 0, 1499, 1501, 2999, 3000, 70000}) {
        datafile_get_type(df, absent, &start, &num);
        EXPECT_EQ(num, 0) << absent;
    }
    datafile_close(df);
}

TEST_F(Datafile, BlocksThatWouldTakeTooMuchMemoryAreRefusedAtOpen) {
    // Each block of zeros at its largest inflates 1000-fold: a map of a few megabytes could make
    // us hold gigabytes. What the blocks claim is what loading them takes, so the open adds it up.
    auto blocks = [](int count) {
        std::vector<int32_t> words = {0, 4, 0, 0, 0, 0, count, 0, count};
        memcpy(&words[0], "DATA", 4);
        for (int i = 0; i < count; i++)
            words.push_back(i);   // one stored byte each
        for (int i = 0; i < count; i++)
            words.push_back(DATAFILE_MAX_DATA_SIZE);
        BYTES bytes(words.size() * 4);
        memcpy(bytes.data(), words.data(), bytes.size());
        bytes.resize(bytes.size() + count, 0x78);
        return bytes;
    };
    // Rounded down, so this many full-size blocks stay within the limit and one more goes over it.
    // The first file opens although its one-byte blocks hold no usable data: the open adds up
    // claims and inflates nothing.
    const int most = DATAFILE_MAX_LOADED_SIZE / DATAFILE_MAX_DATA_SIZE;
    write_file(path("fits.map"), blocks(most));
    DATAFILE *df = datafile_open(path("fits.map").c_str());
    EXPECT_NE(df, nullptr);
    datafile_close(df);
    write_file(path("bomb.map"), blocks(most + 1));
    EXPECT_EQ(datafile_open(path("bomb.map").c_str()), nullptr);
    EXPECT_NE(strstr(datafile_last_error(), "when loaded"), nullptr) << datafile_last_error();
}

TEST_F(Datafile, BrokenBlocksAreMissingAndTheRestStillLoads) {
    BYTES good = read_file(write_sample("sample.map"));
    struct {
        const char *name;
        int32_t size0;   // claimed uncompressed size of block 0
        int corrupt;     // flip a byte inside block 0's stream
    } cases[] = {
        {"claims more than it holds", 5001, 0},
        {"claims less than it holds", 4999, 0},
        {"negative size", -1, 0},
        {"absurd size", 0x7fffffff, 0},
        {"corrupt stream", 5000, 1},
    };
    // The data area ends the file, so its size from the header gives its start. Block 0 begins
    // there, and byte 4 lies inside its compressed stream.
    int32_t data_start = (int32_t)good.size() - get32(good, 32);
    for (auto &c : cases) {
        BYTES b = good;
        put32(b, 80, c.size0);
        if (c.corrupt)
            b[data_start + 4] ^= 0x55;
        write_file(path("block.map"), b);
        DATAFILE *df = datafile_open(path("block.map").c_str());
        // A bad block must not fail the open. It is found out when block 0 is requested, and a
        // claim one byte off in either direction is enough to refuse it.
        ASSERT_NE(df, nullptr) << c.name;
        EXPECT_EQ(datafile_get_data(df, 0), nullptr) << c.name;
        EXPECT_STREQ((char *)datafile_get_data(df, 1), "hello") << c.name;
        datafile_close(df);
    }
}

TEST_F(Datafile, FailedSaveKeepsTheOldFile) {
    std::string p = write_sample("keep.map");
    BYTES before = read_file(p);
    struct {
        const char *name;
        int type, id, size;
    } cases[] = {
        {"type 65535", 65535, 0, 4}, {"negative type", -1, 0, 4},           {"id 65536", 1, 65536, 4},
        {"negative size", 1, 0, -4}, {"size not a multiple of 4", 1, 0, 3},
    };
    int data[1] = {1};
    for (auto &c : cases) {
        DATAFILE_WRITER *w = datafile_writer_create(p.c_str());
        ASSERT_NE(w, nullptr);
        // A valid item goes in first, so the failure comes from the second one. A rejected item
        // spoils the whole save: datafile_finish reports -1 and the file already at the path stays
        // as it was.
        EXPECT_EQ(datafile_add_item(w, 1, 1, 4, data), 0);
        EXPECT_EQ(datafile_add_item(w, c.type, c.id, c.size, data), -1) << c.name;
        EXPECT_EQ(datafile_finish(w), -1) << c.name;
        EXPECT_EQ(read_file(p), before) << c.name;
        // The writer works in a temporary beside the target, and read_file gives an empty vector
        // once that is gone.
        EXPECT_TRUE(read_file(p + ".tmp").empty()) << "temporary removed: " << c.name;
    }
    DATAFILE_WRITER *w = datafile_writer_create(p.c_str());
    EXPECT_EQ(datafile_add_data(w, -1, data), -1);
    EXPECT_EQ(datafile_finish(w), -1);
    EXPECT_EQ(read_file(p), before);

    // A missing folder is reported when the writer is created, before any items are added.
    EXPECT_EQ(datafile_writer_create(path("no/such/dir/x.map").c_str()), nullptr);
}
