/*
 * Builds a prefix code from byte frequencies and packs and unpacks buffers with it. huffman_init
 * merges the rarest entries into a tree, set_bits reads each leaf's code off its path, and two
 * tables are then filled for the decoder. huffman_compress needs only the leaves, while
 * huffman_decompress tries the packed table first and falls back to the tree. The net_ functions
 * share one static coder, built at start-up or on first use.
 */
#include "engine/huffman.h"

#include <cstring>

// These numbers are part of the format: changing one can change the codes, and data packed with
// the old table would no longer decode. Byte 0 outweighs all the others together, so it is merged
// last and gets a one-bit code.
const unsigned huffman_packet_frequencies[256] = {
    1u << 30, 4545, 2657, 431, 1950, 919, 444, 482, 2244, 617, 838, 542, 715, 1814, 304,  240,  754, 212, 647,
    186,      283,  131,  146, 166,  543, 164, 167, 136,  179, 859, 363, 113, 157,  154,  204,  108, 137, 180,
    202,      176,  872,  404, 168,  134, 151, 111, 113,  109, 120, 126, 129, 100,  41,   20,   16,  22,  18,
    18,       17,   19,   16,  37,   13,  21,  362, 166,  99,  78,  95,  88,  81,   70,   83,   284, 91,  187,
    77,       68,   52,   68,  59,   66,  61,  638, 71,   157, 50,  46,  69,  43,   11,   24,   13,  19,  10,
    12,       12,   20,   14,  9,    20,  20,  10,  10,   15,  15,  12,  12,  7,    19,   15,   14,  13,  18,
    35,       19,   17,   14,  8,    5,   15,  17,  9,    15,  14,  18,  8,   10,   2173, 134,  157, 68,  188,
    60,       170,  60,   194, 62,   175, 71,  148, 67,   167, 78,  211, 67,  156,  69,   1674, 90,  174, 53,
    147,      89,   181,  51,  174,  63,  163, 80,  167,  94,  128, 122, 223, 153,  218,  77,   200, 110, 190,
    73,       174,  69,   145, 66,   277, 143, 141, 60,   136, 53,  180, 57,  142,  57,   158,  61,  166, 112,
    152,      92,   26,   22,  21,   28,  20,  26,  30,   21,  32,  27,  20,  17,   23,   21,   30,  22,  22,
    21,       27,   25,   17,  27,   23,  18,  39,  26,   15,  21,  12,  18,  18,   27,   20,   18,  15,  19,
    11,       17,   33,   12,  18,   15,  19,  18,  16,   26,  17,  18,  9,   10,   25,   22,   22,  17,  20,
    16,       6,    16,   15,  20,   14,  18,  24,  335,
};

// Cannot clash with a real index, since the highest node is 512.
enum { NODE_NONE = 0xffff };

// The branch taken at depth d goes into bit d, so the first step from the root is the lowest bit,
// which the decoder reads first. The path 1, 0, 1 gives bits 5 and length 3.
static void set_bits(HUFFMAN_CODER *coder, int node, uint32_t bits, uint32_t depth) {
    HUFFMAN_NODE *n = &coder->nodes[node];
    if (n->leafs[1] != NODE_NONE)
        set_bits(coder, n->leafs[1], bits | (1u << depth), depth + 1);
    if (n->leafs[0] != NODE_NONE)
        set_bits(coder, n->leafs[0], bits, depth + 1);
    // Until this point num_bits is only a mark: all ones for a leaf, 0 for an inner node. Inner
    // nodes keep their 0, which the walks below rely on.
    if (n->num_bits) {
        n->bits = bits;
        n->num_bits = depth;
    }
}

void huffman_init(HUFFMAN_CODER *coder, const unsigned frequencies[256]) {
    memset(coder, 0, sizeof(*coder));

    struct ENTRY {
        uint16_t node;
        int frequency;
    };
    ENTRY list[HUFFMAN_MAX_SYMBOLS];
    for (int i = 0; i < HUFFMAN_MAX_SYMBOLS; i++) {
        HUFFMAN_NODE *n = &coder->nodes[i];
        n->num_bits = 0xffffffffu;
        // For 256 the cast gives 0, the same as byte 0, so the end symbol must be recognised by
        // its node and not by this field.
        n->symbol = (unsigned char)i;
        n->leafs[0] = NODE_NONE;
        n->leafs[1] = NODE_NONE;
        list[i].node = (uint16_t)i;
        list[i].frequency = i == HUFFMAN_EOF_SYMBOL ? 1 : (int)frequencies[i];
    }
    coder->num_nodes = HUFFMAN_MAX_SYMBOLS;

    // The order of equal frequencies decides the codes, so the sort is the stable bubble sort
    // both ends have always used, not a faster one.
    for (int count = HUFFMAN_MAX_SYMBOLS; count > 1; count--) {
        for (int changed = 1; changed;) {
            changed = 0;
            for (int i = 0; i < count - 1; i++) {
                // The strict comparison leaves equal entries in place, which keeps the sort
                // stable. The order is descending, so the two rarest end up last.
                if (list[i].frequency < list[i + 1].frequency) {
                    ENTRY t = list[i];
                    list[i] = list[i + 1];
                    list[i + 1] = t;
                    changed = 1;
                }
            }
        }
        // The two rarest entries become children of a new node, which takes the place of one of
        // them: 7 and 5 at the end become a single 12. Starting from 257 leaves, 256 rounds add
        // 256 inner nodes, which fills the 513 places exactly.
        HUFFMAN_NODE *n = &coder->nodes[coder->num_nodes];
        n->num_bits = 0;
        n->leafs[0] = list[count - 1].node;
        n->leafs[1] = list[count - 2].node;
        list[count - 2].node = (uint16_t)coder->num_nodes;
        list[count - 2].frequency =
            (int)((unsigned)list[count - 1].frequency + (unsigned)list[count - 2].frequency);
        coder->num_nodes++;
    }
    coder->start = (uint16_t)(coder->num_nodes - 1);
    set_bits(coder, coder->start, 0, 0);

    // Each index is treated as the next 10 bits of a stream and followed from the root. A leaf at
    // depth 3 fills the 128 entries that share its low 3 bits.
    for (int i = 0; i < HUFFMAN_LUTSIZE; i++) {
        unsigned bits = (unsigned)i;
        int node = coder->start;
        for (int k = 0; k < HUFFMAN_LUTBITS; k++) {
            node = coder->nodes[node].leafs[bits & 1];
            bits >>= 1;
            if (coder->nodes[node].num_bits)
                break;
        }
        coder->decode_lut[i] = (uint16_t)node;
        const HUFFMAN_NODE *n = &coder->nodes[node];
        // A leaf's index equals its symbol and fits in 9 bits, and the length here is at most 10,
        // so both fit in 16 bits. A 3-bit code for byte 65 is stored as 3 * 512 + 65 = 1601. A
        // real entry has a length of at least 1, so 0 is free to mean a longer code.
        coder->decode_packed[i] = n->num_bits ? (uint16_t)(n->num_bits << 9 | (unsigned)node) : 0;
    }
}

int huffman_compress(const HUFFMAN_CODER *coder, const void *in, int in_size, void *out, int out_capacity) {
    if (in_size < 0 || out_capacity < 0)
        return -1;
    const unsigned char *src = (const unsigned char *)in;
    unsigned char *dst = (unsigned char *)out;
    unsigned char *dst_end = dst + out_capacity;
    uint32_t bits = 0;
    uint32_t count = 0;
    for (int i = 0; i <= in_size; i++) {
        // The loop takes one step past the input to append the end symbol, so empty input also
        // gives a stream that decodes.
        const HUFFMAN_NODE *n = &coder->nodes[i < in_size ? (int)src[i] : (int)HUFFMAN_EOF_SYMBOL];
        // Codes are at most 32 bits only for absurd tables; the built-in one stays under 16, so
        // the accumulator (at most 7 bits held) never overflows.
        bits |= n->bits << count;
        count += n->num_bits;
        while (count >= 8) {
            if (dst == dst_end)
                return -1;
            *dst++ = (unsigned char)bits;
            bits >>= 8;
            count -= 8;
        }
    }
    // The last byte is written even when no bits are left over: 16 bits of codes take 3 bytes, and
    // the capacity must allow for that.
    if (dst == dst_end)
        return -1;
    *dst++ = (unsigned char)bits;
    return (int)(dst - (unsigned char *)out);
}

int huffman_decompress(const HUFFMAN_CODER *coder, const void *in, int in_size, void *out, int out_capacity) {
    if (in_size < 0 || out_capacity < 0)
        return -1;
    const unsigned char *src = (const unsigned char *)in;
    const unsigned char *src_end = src + in_size;
    unsigned char *dst = (unsigned char *)out;
    unsigned char *dst_end = dst + out_capacity;
    const HUFFMAN_NODE *eof = &coder->nodes[HUFFMAN_EOF_SYMBOL];
    // Bits above `count` are always zero: bits that were never sent, which no code may use.
    // Looking the table up after the refill reads the same low bits as looking it up before.
    uint64_t bits = 0;
    uint32_t count = 0;

    for (;;) {
        // Refilling stops above 56 bits, so another byte always fits in the 64. While input
        // remains, at least 24 bits are held, enough for the longest permitted code.
        if (count < 24) {
            while (count <= 56 && src != src_end) {
                bits |= (uint64_t)*src++ << count;
                count += 8;
            }
        }
        unsigned packed = coder->decode_packed[bits & (HUFFMAN_LUTSIZE - 1)];
        if (packed) {
            unsigned length = packed >> 9, symbol = packed & 511;
            // Near the end of the input the index may include zeros that were never sent. A match
            // of length 5 with only 3 bits held is a cut stream.
            if (length > count)
                return -1;
            bits >>= length;
            count -= length;
            // Tested before the capacity, so output that fills the buffer exactly still succeeds.
            if (symbol == HUFFMAN_EOF_SYMBOL)
                return (int)(dst - (unsigned char *)out);
            if (dst == dst_end)
                return -1;
            *dst++ = (unsigned char)symbol;
            continue;
        }
        // A code longer than the table: walk on from the node it reaches, one bit at a time.
        const HUFFMAN_NODE *node = &coder->nodes[coder->decode_lut[bits & (HUFFMAN_LUTSIZE - 1)]];
        if (count < HUFFMAN_LUTBITS)
            return -1;
        bits >>= HUFFMAN_LUTBITS;
        count -= HUFFMAN_LUTBITS;
        // The first 10 bits led to an inner node, so at least one more bit is needed, and each
        // step checks that one is left.
        while (!node->num_bits) {
            if (count == 0)
                return -1;
            node = &coder->nodes[node->leafs[bits & 1]];
            bits >>= 1;
            count--;
        }
        if (node == eof)
            return (int)(dst - (unsigned char *)out);
        if (dst == dst_end)
            return -1;
        *dst++ = node->symbol;
    }
}

static HUFFMAN_CODER net_coder;
static int net_coder_ready;

void net_compression_init() {
    huffman_init(&net_coder, huffman_packet_frequencies);
    net_coder_ready = 1;
}

int net_compress(const void *in, int in_size, void *out, int out_capacity) {
    // Building on demand lets callers work without engine_start having run.
    if (!net_coder_ready)
        net_compression_init();
    return huffman_compress(&net_coder, in, in_size, out, out_capacity);
}

int net_decompress(const void *in, int in_size, void *out, int out_capacity) {
    if (!net_coder_ready)
        net_compression_init();
    return huffman_decompress(&net_coder, in, in_size, out, out_capacity);
}
