/*
 * Checks the network packet compressor by calling net_compress and net_decompress on byte buffers.
 * Fixed vectors pin the exact output, round trips cover all byte values, and the remaining cases
 * use tight capacities, cut streams and all-zero input. Both calls return the number of bytes
 * written, or -1 on failure.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/huffman.h"

typedef std::vector<unsigned char> BYTES;

// An empty result means failure: even empty input packs to two bytes, as the known vectors show.
static BYTES compress(const BYTES &in, int capacity = 4096) {
    BYTES out(capacity);
    int n = net_compress(in.data(), (int)in.size(), out.data(), capacity);
    if (n < 0)
        return {};
    out.resize(n);
    return out;
}

TEST(Huffman, KnownVectors) {
    struct {
        BYTES in, out;
    } cases[] = {
        {{'a', 'b', 'c'}, {0x1c, 0x65, 0x8b, 0xa9, 0xa3, 0xe2, 0x06}},
        {{}, {0x8a, 0x1b}},
    };
    for (auto &c : cases) {
        EXPECT_EQ(compress(c.in), c.out);
        unsigned char back[16];
        ASSERT_EQ(net_decompress(c.out.data(), (int)c.out.size(), back, sizeof(back)), (int)c.in.size());
        EXPECT_EQ(BYTES(back, back + c.in.size()), c.in);
    }
}

TEST(Huffman, TableSumFitsAndCodesStayShort) {
    uint64_t sum = 1;
    for (unsigned f : huffman_packet_frequencies)
        sum += f;
    // The tree's root weighs the sum of its leaves, so bounding the total bounds each merged node
    // too.
    EXPECT_LT(sum, 1ull << 31) << "the tree build compares sums as signed ints";

    static HUFFMAN_CODER coder;
    huffman_init(&coder, huffman_packet_frequencies);
    unsigned longest = 0;
    for (int i = 0; i < HUFFMAN_MAX_SYMBOLS; i++)
        longest = std::max(longest, coder.nodes[i].num_bits);
    EXPECT_EQ(longest, 15u);
    EXPECT_EQ(coder.nodes[0].num_bits, 1u);
    EXPECT_EQ(coder.start, HUFFMAN_MAX_NODES - 1);
}

TEST(Huffman, RoundTripsEveryByteValueAndLongZeroRuns) {
    BYTES in;
    // 37 is odd, so i * 37 modulo 256 hits each byte value once per pass; r shifts the order.
    for (int r = 0; r < 3; r++)
        for (int i = 0; i < 256; i++)
            in.push_back((unsigned char)(i * 37 + r));
    in.insert(in.end(), 1500, 0);
    BYTES packed = compress(in, 8192);
    ASSERT_FALSE(packed.empty());
    BYTES back(in.size());
    ASSERT_EQ(net_decompress(packed.data(), (int)packed.size(), back.data(), (int)back.size()),
              (int)in.size());
    EXPECT_EQ(back, in);
}

TEST(Huffman, OutputCapacityIsExact) {
    BYTES in = {'a', 'b', 'c'};
    BYTES packed = compress(in);
    unsigned char out[3];
    EXPECT_EQ(net_decompress(packed.data(), (int)packed.size(), out, 2), -1) << "one byte too small";
    EXPECT_EQ(net_decompress(packed.data(), (int)packed.size(), out, -1), -1);
    // These three letters pack into seven bytes, so a three-byte buffer must be refused.
    EXPECT_EQ(net_compress(in.data(), 3, out, 3), -1);
    EXPECT_EQ(compress(in, (int)packed.size()), packed) << "exactly enough room";
}

TEST(Huffman, TruncatedStreamsFail) {
    // Every prefix of a valid stream lacks the end-of-data code: none may decode or read past its
    // own exactly sized block.
    BYTES in = {0, 0, 1, 0, 64, 200, 0, 0, 3, 9, 0, 0, 0, 0, 255};
    BYTES packed = compress(in);
    for (size_t n = 0; n + 1 < packed.size(); n++) {
        BYTES cut(packed.begin(), packed.begin() + n);
        // Spare capacity could hide a read past the end from a memory checker.
        cut.shrink_to_fit();
        unsigned char out[64];
        EXPECT_EQ(net_decompress(cut.data(), (int)n, out, sizeof(out)), -1) << n;
    }
}

TEST(Huffman, ZeroBitsNeverDecodeForever) {
    // All-zero input would be an endless run of zero bytes if missing bits counted as zeros.
    BYTES zeros(8, 0);
    // Eight bytes hold 64 bits, at most 64 symbols, so real input cannot fill these 4096 bytes.
    unsigned char out[1 << 12];
    EXPECT_EQ(net_decompress(zeros.data(), (int)zeros.size(), out, sizeof(out)), -1);
}
