// Any sequence of snapshot and input-timing messages (fuzzed ticks, offsets, part counts,
// part numbers, sizes and checksums, with real packing) followed by frames must not crash or
// hit undefined behaviour, and the interpolation fractions stay inside 0..1.
// Input: repeated records: kind byte, six 32-bit fields, a raw length byte, raw bytes.
#include <cstring>

#include "client_fuzz_support.h"
#include "engine/packer.h"

namespace {

int read_int(const uint8_t *&p, const uint8_t *end) {
    int value = 0;
    for (int i = 0; i < 4 && p < end; i++)
        value = (int)((unsigned)value << 8 | *p++);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_client::setup();
    client_set_state(CLIENT_LOADING);
    client_enter_game();

    const uint8_t *p = data, *end = data + size;
    while (p < end) {
        int kind = *p++ % 4;
        int fields[6];
        for (int &field : fields)
            field = read_int(p, end);
        int raw = p < end ? *p++ : 0;
        if (raw > end - p)
            raw = (int)(end - p);
        const uint8_t *raw_data = p;
        p += raw;

        static const int ids[4] = {SYSMSG_SNAP, SYSMSG_SNAP_SINGLE, SYSMSG_SNAP_EMPTY, SYSMSG_INPUT_TIMING};
        static const int counts[4] = {6, 4, 2, 2};
        MSG_PACKER packer;
        msgpacker_reset(&packer);
        msgpacker_add_int(&packer, (ids[kind] << 1) | 1);
        for (int i = 0; i < counts[kind]; i++)
            msgpacker_add_int(&packer, fields[i]);
        if (raw > 0)
            msgpacker_add_raw(&packer, raw_data, raw);
        if (!packer.error)
            fuzz_client::feed(msgpacker_data(&packer), msgpacker_size(&packer));

        fuzz_client::advance(fields[0] & 63);
        client_update();
        float intra = client_intra_tick();
        if (!(intra >= 0 && intra <= 1))
            __builtin_trap();
    }
    return 0;
}
