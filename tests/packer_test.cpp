/*
 * Checks byte for byte how integers, strings and raw blocks become message bytes and are read
 * back, and what happens at the ends of buffers. The tests build up in layers: single var-ints,
 * whole int arrays, a packer and unpacker for mixed fields, then the message word that starts a
 * packet. Packing and unpacking share no field tags, so values must be read in the order they were
 * added. Failures show as a null pointer, -1 or an error field, depending on the layer. The last
 * test switches on a global setting that makes the packer write altered values, and the exact
 * comparisons elsewhere need that setting off.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/config.h"
#include "engine/packer.h"

typedef std::vector<unsigned char> BYTES;

// The first byte holds six value bits, with 0x40 marking a negative number and 0x80 saying that
// more follows; later bytes hold seven bits, lowest first. 1000 is 15 * 64 + 40, so it becomes
// 0x28 | 0x80 = 0xa8, then 0x0f. Negative numbers store their complement: -65 becomes 64 with the
// sign bit, 0xc0 0x01, which lets the lowest int fit in five bytes.
static const struct {
    int value;
    BYTES bytes;
} varint_cases[] = {
    {0, {0x00}},
    {1, {0x01}},
    {63, {0x3f}},
    {64, {0x80, 0x01}},
    {-1, {0x40}},
    {-64, {0x7f}},
    {-65, {0xc0, 0x01}},
    {1000, {0xa8, 0x0f}},
    {2147483647, {0xbf, 0xff, 0xff, 0xff, 0x0f}},
    {(int)0x80000000u, {0xff, 0xff, 0xff, 0xff, 0x0f}},
};

TEST(Varint, EncodesKnownValues) {
    for (auto &c : varint_cases) {
        unsigned char buf[8];
        unsigned char *end = varint_write(buf, c.value);
        EXPECT_EQ(BYTES(buf, end), c.bytes) << c.value;
    }
}

TEST(Varint, DecodesKnownValuesAndEndsWhereTheyEnd) {
    for (auto &c : varint_cases) {
        // A start value that is in no table row, so a reader that left it untouched would fail.
        int value = 12345;
        const unsigned char *data = c.bytes.data();
        const unsigned char *next = varint_read(data, data + c.bytes.size(), &value);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(next, data + c.bytes.size()) << c.value;
    }
}

// The fifth byte 0x8f asks for a sixth, yet reading must stop there and leave 0x55 for the next
// value.
TEST(Varint, FifthByteEndsTheValueWhateverItsTopBit) {
    const unsigned char data[] = {0xbf, 0xff, 0xff, 0xff, 0x8f, 0x55};
    int value = 0;
    EXPECT_EQ(varint_read(data, data + sizeof(data), &value), data + 5);
    EXPECT_EQ(value, 2147483647);   // bits past 31 fall off
}

TEST(Varint, CutOffByTheEndIsAnErrorAndNeverReadsTheEnd) {
    // Each prefix is copied to its own exactly sized heap block, so ASan sees a read of `end`.
    const BYTES whole = {0xbf, 0xff, 0xff, 0xff, 0x0f};
    for (size_t n = 0; n < whole.size(); n++) {
        std::vector<unsigned char> cut(whole.begin(), whole.begin() + n);
        cut.shrink_to_fit();
        // Starts non-zero to show that a failed read also sets the value to 0. The round with n =
        // 0 covers empty input.
        int value = 7;
        EXPECT_EQ(varint_read(cut.data(), cut.data() + n, &value), nullptr) << n;
        EXPECT_EQ(value, 0);
    }
}

TEST(Varint, RoundTripsAcrossTheRange) {
    // The counter is 64 bits wide because an int could not step past 2147483647 to end the loop.
    // The step of 458762 gives over nine thousand values of both signs.
    for (int64_t v = -2147483648LL; v <= 2147483647LL; v += 65537 * 7 + 3) {
        unsigned char buf[8];
        unsigned char *end = varint_write(buf, (int)v);
        int back;
        ASSERT_EQ(varint_read(buf, end, &back), end);
        ASSERT_EQ(back, (int)v);
    }
}

TEST(IntArray, RoundTripsAndRespectsCapacities) {
    const int ints[] = {0, -1, 64, 7, 2147483647, (int)0x80000000u, 1000};
    unsigned char packed[64];
    int size = intarray_compress(ints, (int)sizeof(ints) + 3, packed,
                                 sizeof(packed));   // + 3: truncated to whole ints
    // Bytes per int in array order, 17 in total. A capacity of 16 must therefore fail in the next
    // check.
    ASSERT_EQ(size, 1 + 1 + 2 + 1 + 5 + 5 + 2);
    EXPECT_EQ(intarray_compress(ints, sizeof(ints), packed, size - 1), -1);

    int back[16];
    ASSERT_EQ(intarray_decompress(packed, size, back, sizeof(back)), (int)sizeof(ints));
    EXPECT_EQ(memcmp(back, ints, sizeof(ints)), 0);
    // Room for six ints while the data holds seven.
    EXPECT_EQ(intarray_decompress(packed, size, back, sizeof(ints) - 4), -1) << "one int too many";
    EXPECT_EQ(intarray_decompress(packed, size - 1, back, sizeof(back)), -1) << "last var-int cut off";
    // Empty input is a success of zero bytes, even with no room for output.
    EXPECT_EQ(intarray_decompress(packed, 0, back, 0), 0);
}

TEST(IntArray, CapacityIsNeverWrittenPast) {
    // A capacity that is not a multiple of 4 must not let a partial int through either.
    const unsigned char ones[4] = {1, 1, 1, 1};
    // The second int is a marker. Seven bytes hold one whole int, so decoding the second would
    // have to write over the marker.
    int out[2] = {0, 0x5a5a5a5a};
    EXPECT_EQ(intarray_decompress(ones, 2, out, 7), -1);
    EXPECT_EQ(out[1], 0x5a5a5a5a);
}

// The packer asks for six free bytes whatever the value needs. The first 1 takes one byte and
// leaves five, so the second is refused although it would fit.
TEST(MsgPacker, IntNeedsSixBytesLeft) {
    MSG_PACKER p;
    msgpacker_reset(&p);
    msgpacker_add_raw(&p, std::vector<char>(MSG_PACKER_SIZE - 6).data(), MSG_PACKER_SIZE - 6);
    msgpacker_add_int(&p, 1);
    EXPECT_EQ(p.error, 0);
    EXPECT_EQ(msgpacker_size(&p), MSG_PACKER_SIZE - 5);
    msgpacker_add_int(&p, 1);   // 5 bytes left
    EXPECT_EQ(p.error, 1);
    // An empty string needs just its zero byte and there is room for it, so the unchanged size
    // comes from the earlier error.
    msgpacker_add_string(&p, "", 0);
    EXPECT_EQ(msgpacker_size(&p), MSG_PACKER_SIZE - 5) << "sticky: nothing added after the error";
}

// A raw block must leave at least one byte free, unlike a string, which may fill the buffer to the
// last byte with its zero.
TEST(MsgPacker, RawThatWouldFillTheBufferIsRefused) {
    std::vector<char> block(MSG_PACKER_SIZE);
    for (int size : {(int)MSG_PACKER_SIZE, MSG_PACKER_SIZE - 1, -1}) {
        MSG_PACKER p;
        msgpacker_reset(&p);
        msgpacker_add_raw(&p, block.data(), size);
        EXPECT_EQ(p.error, size == MSG_PACKER_SIZE - 1 ? 0 : 1) << size;
    }
}

// A positive limit cuts the text and the zero is still added, so "abcdef" with limit 3 takes four
// bytes. Limits of 0 and -1 both mean the whole string.
TEST(MsgPacker, StringLimitsAndOverflow) {
    MSG_PACKER p;
    msgpacker_reset(&p);
    msgpacker_add_string(&p, "abcdef", 3);
    msgpacker_add_string(&p, "xy", 0);
    msgpacker_add_string(&p, "z", -1);
    EXPECT_EQ(BYTES(msgpacker_data(&p), msgpacker_data(&p) + msgpacker_size(&p)),
              (BYTES{'a', 'b', 'c', 0, 'x', 'y', 0, 'z', 0}));

    std::string huge(MSG_PACKER_SIZE, 'q');
    msgpacker_reset(&p);
    msgpacker_add_string(&p, huge.c_str(), 0);
    EXPECT_EQ(p.error, 1);
    EXPECT_LE(msgpacker_size(&p), MSG_PACKER_SIZE);
    msgpacker_reset(&p);
    msgpacker_add_string(&p, huge.c_str(), MSG_PACKER_SIZE - 1);   // exactly fills with its zero
    EXPECT_EQ(p.error, 0);
    EXPECT_EQ(msgpacker_size(&p), MSG_PACKER_SIZE);
}

TEST(MsgUnpacker, ReadsBackWhatWasPacked) {
    MSG_PACKER p;
    msgpacker_reset(&p);
    msgpacker_add_int(&p, -65);
    msgpacker_add_string(&p, "hello", 0);
    msgpacker_add_raw(&p, "\x01\x02\x03", 3);
    msgpacker_add_int(&p, 2147483647);
    BYTES data(msgpacker_data(&p), msgpacker_data(&p) + msgpacker_size(&p));

    MSG_UNPACKER u;
    msgunpacker_reset(&u, data.data(), (int)data.size());
    EXPECT_EQ(msgunpacker_get_int(&u), -65);
    EXPECT_STREQ(msgunpacker_get_string(&u), "hello");
    const unsigned char *raw = msgunpacker_get_raw(&u, 3);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(BYTES(raw, raw + 3), (BYTES{1, 2, 3}));
    EXPECT_EQ(msgunpacker_get_int(&u), 2147483647) << "a var-int ending exactly at the end is valid";
    EXPECT_EQ(u.error, 0);
    EXPECT_EQ(msgunpacker_remaining(&u), 0);
}

// Reading a string exactly at the end gives "" without an error, while an int there is an error.
// Failed reads return 0, "" or null, so callers can tell a bad int or string from a real one only
// by the error field.
TEST(MsgUnpacker, ErrorsAtTheEnd) {
    unsigned char data[] = {'a', 'b', 0x80};
    struct {
        const char *name;
        int offset;   // where reading starts
        int op;       // 0 int, 1 string, 2 raw(-1), 3 raw(2)
        int error;
    } cases[] = {
        {"int at the end", 3, 0, 1},          {"int cut off", 2, 0, 1}, {"string at the end", 3, 1, 0},
        {"string without its zero", 0, 1, 1}, {"raw of -1", 0, 2, 1},   {"raw past the end", 2, 3, 1},
    };
    for (auto &c : cases) {
        // A new unpacker for each case, so an error from one cannot show up in the next.
        MSG_UNPACKER u;
        msgunpacker_reset(&u, data, sizeof(data));
        u.current += c.offset;
        switch (c.op) {
        case 0:
            EXPECT_EQ(msgunpacker_get_int(&u), 0) << c.name;
            break;
        case 1:
            EXPECT_STREQ(msgunpacker_get_string(&u), "") << c.name;
            break;
        case 2:
            EXPECT_EQ(msgunpacker_get_raw(&u, -1), nullptr) << c.name;
            break;
        case 3:
            EXPECT_EQ(msgunpacker_get_raw(&u, 2), nullptr) << c.name;
            break;
        }
        EXPECT_EQ(u.error, c.error) << c.name;
    }
}

TEST(MsgUnpacker, HugeRawSizeDoesNotWrapTheCheck) {
    unsigned char data[4] = {};
    MSG_UNPACKER u;
    msgunpacker_reset(&u, data, sizeof(data));
    // Moves the position to 1 first: 1 + 2147483647 no longer fits in an int, so a check that adds
    // the two could wrap and let the read through.
    msgunpacker_get_raw(&u, 1);
    EXPECT_EQ(msgunpacker_get_raw(&u, 2147483647), nullptr);
    EXPECT_EQ(u.error, 1);
}

TEST(MsgUnpacker, SanitisesControlBytesButKeepsTabsLineEndsAndHighBytes) {
    unsigned char data[40];
    int n = 0;
    for (int c = 1; c < 32; c++)
        data[n++] = (unsigned char)c;
    data[n++] = 0xe9;
    data[n++] = 0;
    MSG_UNPACKER u;
    msgunpacker_reset(&u, data, n);
    // Read as unsigned so that 0xe9 compares as 233 even where plain char is signed.
    const unsigned char *s = (const unsigned char *)msgunpacker_get_string(&u);
    for (int i = 0; i < 31; i++) {
        int c = i + 1;
        int expect = (c == '\t' || c == '\n' || c == '\r') ? c : ' ';
        EXPECT_EQ(s[i], expect) << c;
    }
    EXPECT_EQ(s[31], 0xe9);
}

// The message word is the id doubled, plus 1 for a system message: system 3 gives 7 and game 5
// gives 0x0a. Reading undoes this and hands back the id and the flag separately.
TEST(Msg, MessageWordBuildsAndReads) {
    // Two messages built at once stay apart: a console line may send while the game packs.
    MSG_PACKER system, game;
    msg_begin_system(&system, 3);
    msgpacker_add_int(&system, -1);
    msg_begin(&game, 5);
    msgpacker_add_string(&system, "map", 0);
    msgpacker_add_int(&game, 1);
    ASSERT_EQ(system.error, 0);
    BYTES bytes(msgpacker_data(&system), msgpacker_data(&system) + msgpacker_size(&system));
    EXPECT_EQ(bytes, (BYTES{0x07, 0x40, 'm', 'a', 'p', 0}));
    EXPECT_EQ(BYTES(msgpacker_data(&game), msgpacker_data(&game) + msgpacker_size(&game)),
              (BYTES{0x0a, 0x01}));

    MSG_UNPACKER u;
    int is_system = -1;
    EXPECT_EQ(msg_read_begin(&u, bytes.data(), (int)bytes.size(), &is_system), 3);
    EXPECT_EQ(is_system, 1);
    EXPECT_EQ(msgunpacker_get_int(&u), -1);
    EXPECT_STREQ(msgunpacker_get_string(&u), "map");
    EXPECT_EQ(u.error, 0);
    // The message is used up by now, so one more read must set the error.
    msgunpacker_get_int(&u);
    EXPECT_EQ(u.error, 1);

    // A message that overflows keeps its error, so no sender passes it on cut short.
    msg_begin(&game, 5);
    msgpacker_add_raw(&game, std::vector<char>(MSG_PACKER_SIZE).data(), MSG_PACKER_SIZE);
    EXPECT_EQ(game.error, 1);
    msg_begin(&game, 5);
    EXPECT_EQ(game.error, 0) << "a new message starts clean";
}

// A length of 0 must fail without regard to the byte in the buffer, and a lone 0x80 promises a
// second byte that never comes.
TEST(Msg, ReadBeginOnEmptyOrCutDataFails) {
    unsigned char cut[1] = {0x80};
    int system = 0;
    MSG_UNPACKER u;
    EXPECT_EQ(msg_read_begin(&u, cut, 0, &system), -1);
    EXPECT_EQ(u.error, 1);
    EXPECT_EQ(msg_read_begin(&u, cut, 1, &system), -1);
    EXPECT_EQ(u.error, 1);
}

TEST(Stress, RandomValuesStayInTheirSets) {
    for (int i = 0; i < 200; i++) {
        int v = stress_random_int();
        bool special = v == -1 || v == 0 || v == 1 || v == 66000 || v == -66000 || v == (int)0x80000000u;
        EXPECT_TRUE(special || (v >= 0 && v <= 32767)) << v;
        const char *s = stress_random_string();
        size_t n = strlen(s);
        EXPECT_LT(n, 1023u);
    }
    EXPECT_FALSE(stress_chance(0.0f));
    EXPECT_TRUE(stress_chance(1.01f));
}

TEST(Stress, NetworkStressCorruptsWhatThePackerWritesButNeverOverflows) {
    config.dbg_stress_network = 1;
    int changed_ints = 0, changed_strings = 0;
    for (int round = 0; round < 400; round++) {
        MSG_PACKER p;
        msgpacker_reset(&p);
        msgpacker_add_int(&p, 12345);
        msgpacker_add_string(&p, "name", 0);
        // The size must stay within the buffer even in a round that ended in an error, so this
        // comes before such rounds are skipped.
        ASSERT_LE(msgpacker_size(&p), MSG_PACKER_SIZE);
        MSG_UNPACKER u;
        msgunpacker_reset(&u, (void *)msgpacker_data(&p), msgpacker_size(&p));
        if (p.error)
            continue;
        changed_ints += msgunpacker_get_int(&u) != 12345;
        changed_strings += strcmp(msgunpacker_get_string(&u), "name") != 0;
    }
    // The setting is global, so it is cleared before later packing in the same process.
    config.dbg_stress_network = 0;
    EXPECT_GT(changed_ints, 0);
    EXPECT_GT(changed_strings, 0);
    // One in forty over 400 rounds is about ten changed ints, so 100 leaves wide room for chance.
    EXPECT_LT(changed_ints, 100) << "about one int in forty";
}
