// Any sequence of snapshot and input-timing messages (fuzzed ticks, offsets, part counts,
// part numbers, sizes and checksums, with real packing) followed by frames must not crash or
// hit undefined behaviour, and the interpolation fractions stay inside 0..1. A fifth kind builds
// a well-formed snapshot whose items come from the raw bytes (any type, id and contents), so the
// game client validates it, takes it in, predicts from it and draws a frame (in null mode).
// Input: repeated records: kind byte, six 32-bit fields, a raw length byte, raw bytes.
#include <cstring>

#include "client_fuzz_support.h"
#include "engine/packer.h"
#include "engine/snapshot.h"
#include "game/protocol.h"

namespace {

int read_int(const uint8_t *&p, const uint8_t *end) {
    int value = 0;
    for (int i = 0; i < 4 && p < end; i++)
        value = (int)((unsigned)value << 8 | *p++);
    return value;
}

// Items of 3 bytes each (type, id high, id low) with contents cycled from the raw bytes, sent as
// a single-part snapshot with the right checksum against no base.
void send_built_snapshot(int tick, const uint8_t *raw, int raw_size) {
    static SNAPSHOT_BUILDER builder;
    static unsigned char snap[SNAPSHOT_MAX_SIZE];
    static int delta[SNAPSHOT_MAX_DELTA_SIZE / 4];
    static unsigned char packed[SNAP_INCOMING_SIZE];
    snapshot_builder_reset(&builder);
    for (int i = 0; i + 3 <= raw_size; i += 3) {
        int type = raw[i] % (NUM_OBJTYPES + 1);
        int id = raw[i + 1] << 8 | raw[i + 2];
        int size = protocol_object_size(type);
        if (size == 0)
            size = (raw[i] >> 5) * 4;
        int *data = (int *)snapshot_builder_try_add_item(&builder, type, id, size);
        if (!data)
            continue;
        // Odd bytes give small values (ids, teams, flags), even ones large words.
        for (int w = 0; w < size / 4; w++) {
            uint8_t b = raw[(i + w) % raw_size];
            data[w] = (b & 1) ? (int8_t)b / 2 : (int)(b * 0x01000193u);
        }
    }
    snapshot_builder_finish(&builder, (SNAPSHOT *)snap);
    int delta_size = snapshot_make_delta(snapshot_empty(), (const SNAPSHOT *)snap, delta, (int)sizeof(delta));
    int size = delta_size > 0 ? intarray_compress(delta, delta_size, packed, (int)sizeof(packed)) : -1;
    if (size < 0 || size > SNAP_PART_SIZE)
        return;
    MSG_PACKER packer;
    msgpacker_reset(&packer);
    msgpacker_add_int(&packer, (SYSMSG_SNAP_SINGLE << 1) | 1);
    msgpacker_add_int(&packer, tick);
    msgpacker_add_int(&packer, tick + 1);
    msgpacker_add_int(&packer, snapshot_checksum((const SNAPSHOT *)snap));
    msgpacker_add_int(&packer, size);
    msgpacker_add_raw(&packer, packed, size);
    if (!packer.error)
        fuzz_client::feed(msgpacker_data(&packer), msgpacker_size(&packer));
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_client::setup();
    client_set_state(CLIENT_LOADING);
    client_enter_game();

    const uint8_t *p = data, *end = data + size;
    while (p < end) {
        int kind = *p++ % 5;
        int fields[6];
        for (int &field : fields)
            field = read_int(p, end);
        int raw = p < end ? *p++ : 0;
        if (raw > end - p)
            raw = (int)(end - p);
        const uint8_t *raw_data = p;
        p += raw;

        if (kind == 4) {
            send_built_snapshot(fields[0], raw_data, raw);
        } else {
            static const int ids[4] = {SYSMSG_SNAP, SYSMSG_SNAP_SINGLE, SYSMSG_SNAP_EMPTY,
                                       SYSMSG_INPUT_TIMING};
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
        }

        fuzz_client::advance(fields[0] & 63);
        client_update();
        gameclient_export()->render();
        float intra = client_intra_tick();
        if (!(intra >= 0 && intra <= 1))
            __builtin_trap();
    }
    return 0;
}
