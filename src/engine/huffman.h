// Static Huffman coder for packet payloads and demo data.
//
// The tree is built once from a fixed frequency table, so both ends agree without sending it.
// Codes are read least significant bit first; a stream ends with the end-of-data symbol 256 and a
// last byte holding the remaining 0 to 7 bits. Decoding looks up 10 bits at a time; only codes
// longer than that walk the tree. A stream that runs out of bits, or output beyond its capacity,
// is an error, never a read past either buffer.
// Limits: one coder is read-only after huffman_init and may be shared by any number of readers.
// Frequencies must sum below 2^31 and give codes of at most 24 bits; the built-in table gives 15.
#pragma once
#include <cstdint>

enum {
    HUFFMAN_EOF_SYMBOL = 256,
    HUFFMAN_MAX_SYMBOLS = 257,
    HUFFMAN_MAX_NODES = HUFFMAN_MAX_SYMBOLS * 2 - 1,
    HUFFMAN_LUTBITS = 10,
    HUFFMAN_LUTSIZE = 1 << HUFFMAN_LUTBITS,
};

struct HUFFMAN_NODE {
    uint32_t bits;
    uint32_t num_bits;   // non-zero marks a leaf once built
    uint16_t leafs[2];   // child indices, 0xffff for none
    unsigned char symbol;
};

struct HUFFMAN_CODER {
    HUFFMAN_NODE nodes[HUFFMAN_MAX_NODES];
    uint16_t decode_lut[HUFFMAN_LUTSIZE];   // node index for the next 10 bits
    // The same table with leaves packed as length << 9 | symbol (256 = end of data), 0 where the
    // code is longer than 10 bits: one load per symbol on the common path.
    uint16_t decode_packed[HUFFMAN_LUTSIZE];
    uint16_t start;   // root
    int num_nodes;
};

void huffman_init(HUFFMAN_CODER *coder, const unsigned frequencies[256]);
// Both return the output size in bytes, or -1 when the output would not fit or the input is broken.
int huffman_compress(const HUFFMAN_CODER *coder, const void *in, int in_size, void *out, int out_capacity);
int huffman_decompress(const HUFFMAN_CODER *coder, const void *in, int in_size, void *out, int out_capacity);

// The engine-wide coder over the built-in table of packet byte frequencies.
extern const unsigned huffman_packet_frequencies[256];
void net_compression_init();   // once at start-up, before any packet or demo
int net_compress(const void *in, int in_size, void *out, int out_capacity);
int net_decompress(const void *in, int in_size, void *out, int out_capacity);
