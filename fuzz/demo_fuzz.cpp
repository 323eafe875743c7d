// Any bytes as a demo file: opening, indexing, playing at several speeds and seeking never
// crash, hang or read outside a buffer; every snapshot handed out validates, ticks never run
// backwards between two updates, the fractions stay in 0..1 and header texts are terminated.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/system.h"
#include "engine/demo.h"
#include "engine/snapshot.h"

static char input_path[64];
static int64_t fake_now = 1000000;
static volatile unsigned sink;

static int64_t fake_clock() { return fake_now; }

static void touch(const void *p, int size) {
    const unsigned char *b = (const unsigned char *)p;
    for (int i = 0; i < size; i++)
        sink += b[i];
}

static void on_snapshot(const void *data, int size) {
    if (size > DEMO_MAX_PAYLOAD || snapshot_validate(data, size) != 0)
        abort();
    touch(data, size);
}

static void on_message(void *data, int size) {
    if (size < 0 || size > DEMO_MAX_PAYLOAD)
        abort();
    touch(data, size);
}

static void check_clock() {
    float intra = demoplayer_intra_tick();
    if (demoplayer_is_playing() && !(intra >= 0 && intra <= 1))
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!input_path[0]) {
        snprintf(input_path, sizeof(input_path), "demo_fuzz_%d.demo", (int)getpid());
        sys_time_set_source(fake_clock);
        demoplayer_set_listener(on_snapshot, on_message);
    }
    SYS_FILE f = sys_file_open(input_path, FILE_WRITE);
    if (!f)
        abort();
    sys_file_write(f, data, (unsigned)size);
    sys_file_close(f);

    // The player keeps the file open; removing the name at once leaves nothing behind.
    int opened = demoplayer_play(input_path);
    sys_file_delete(input_path);
    if (opened != 0)
        return 0;
    const DEMO_HEADER *header = demoplayer_header();
    if (strlen(header->map_name) > 64 || strlen(header->net_version) > 64 || strlen(header->type) > 8)
        abort();
    if (demoplayer_start() != 0)
        return 0;
    const DEMO_PLAYBACK_INFO *info = demoplayer_info();
    if (info->first_tick > info->last_tick)
        abort();

    // The seek fractions and speeds come from the file itself, so the fuzzer steers them too.
    unsigned char steer = size ? data[size - 1] : 0;
    const float speeds[] = {1, 8, 0.5f, 2};
    const float fractions[] = {0.5f, 0.0f, 0.99f, steer / 256.0f, 0.25f};
    int step = 0;
    for (float fraction : fractions) {
        demoplayer_set_speed(speeds[step++ % 4]);
        demoplayer_unpause();
        int previous = info->current_tick;
        for (int frame = 0; frame < 40 && demoplayer_is_playing(); frame++) {
            fake_now += sys_time_freq() / 25;
            demoplayer_update();
            if (demoplayer_is_playing() && info->current_tick < previous)
                abort();
            previous = info->current_tick;
            check_clock();
        }
        if (!demoplayer_is_playing())
            break;
        if (demoplayer_set_position(fraction) == 0 && demoplayer_previous_tick() > info->current_tick)
            abort();
        check_clock();
    }
    demoplayer_stop();
    return 0;
}
