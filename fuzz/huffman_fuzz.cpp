// Any bytes: net_decompress never reads or writes outside its buffers and returns -1 or a size
// within the capacity (the first byte picks it, 0..65536); net_compress of the rest followed by
// net_decompress gives the rest back exactly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/huffman.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    int capacity = data[0] == 255 ? 65536 : data[0] * 16 + (data[0] & 15);
    std::vector<unsigned char> in(data + 1, data + size);
    in.shrink_to_fit();

    std::vector<unsigned char> out(capacity);
    int n = net_decompress(in.data(), (int)in.size(), out.data(), capacity);
    if (n < -1 || n > capacity)
        abort();

    // Round trip. Codes are at most 15 bits, so 2 bytes per input byte and 3 more always fit.
    std::vector<unsigned char> packed(in.size() * 2 + 3);
    int m = net_compress(in.data(), (int)in.size(), packed.data(), (int)packed.size());
    if (m < 0)
        abort();
    packed.resize(m);
    packed.shrink_to_fit();
    std::vector<unsigned char> back(in.size());
    int k = net_decompress(packed.data(), m, back.data(), (int)back.size());
    if (k != (int)in.size() || (k > 0 && memcmp(back.data(), in.data(), in.size()) != 0))
        abort();
    return 0;
}
