// Any bytes: intarray_decompress never reads past its input nor writes past its capacity; what it
// accepts compresses back to var-ints that decompress to the same ints.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/packer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    // The first two bytes choose the output capacity in bytes, up to 4 x the input and a little.
    int capacity = (data[0] | data[1] << 8) % (int)(4 * size + 8);
    std::vector<unsigned char> in(data + 2, data + size);
    in.shrink_to_fit();
    std::vector<int> out((capacity + 3) / 4 + 1);
    int n = intarray_decompress(in.data(), (int)in.size(), out.data(), capacity);
    if (n < 0)
        return 0;
    if (n % 4 || n > capacity)
        abort();

    std::vector<unsigned char> packed(n / 4 * VARINT_MAX_BYTES + 1);
    int m = intarray_compress(out.data(), n, packed.data(), (int)packed.size());
    if (m < 0)
        abort();
    std::vector<int> back(n / 4 + 1);
    if (intarray_decompress(packed.data(), m, back.data(), n) != n || memcmp(back.data(), out.data(), n) != 0)
        abort();
    return 0;
}
