// A 10-minute demo of 16 players (30000 ticks, a chat line every second, the sounds of a busy
// match). Opening it (header and key snapshot index) against reading the file once, target
// ratio <= 3; and the worst of 200 seeks against playing from the key snapshot before its
// target to the tick it lands on, which is what a seek may cost at most (target ratio <= 1),
// and against one 60 Hz frame. ratio is the worst of all seeks (short ones pay a fixed few
// microseconds of file seek), longest_ratio the one of the seek with the most ticks to read.
// Prints ours_ns reference_ns ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <vector>

#include "base/system.h"
#include "engine/demo.h"
#include "engine/packer.h"
#include "engine/snapshot.h"
#include "engine/storage.h"
#include "game/protocol.h"

static const char *demo_name = "demo_bench.demo";
static int64_t fake_now = 1000000;
static int64_t fake_clock() { return fake_now; }
static void no_snapshot(const void *, int) {}
static void no_message(void *, int) {}

static int64_t ns_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
        .count();
}

// Players run and jump: position, velocity and a few state words change every tick.
static void record_match() {
    static SNAPSHOT_BUILDER builder;
    alignas(4) static unsigned char snap[SNAPSHOT_MAX_SIZE];
    protocol_register_static_sizes();
    storage_set_user_dir(".");
    demorec_record_start(demo_name, "0.5 b67d1f1a1eea234e", "dm1", 0, "client");
    uint32_t seed = 11;
    for (int tick = 0; tick < 30000; tick++) {
        snapshot_builder_reset(&builder);
        int *game = (int *)snapshot_builder_add_item(&builder, OBJTYPE_GAME, 0, sizeof(OBJ_GAME));
        game[0] = 0;
        game[3] = tick / 50;
        for (int i = 0; i < 16; i++) {
            int *ch = (int *)snapshot_builder_add_item(&builder, OBJTYPE_CHARACTER, i, sizeof(OBJ_CHARACTER));
            ch[0] = tick;
            ch[1] = 1000 + (tick * (i + 3)) % 4000;
            ch[2] = 800 + ((tick / 7 + i * 13) % 60) * 8;
            ch[3] = (i * 5 + tick) % 32 - 16;
            ch[4] = (tick / 25) % 2 ? 40 : -40;
            ch[5] = (tick * 9 + i) % 1608;
            ch[8] = (tick / 150 + i) % 4;
            ch[12] = 10 - (tick / 500 + i) % 10;
            int *info =
                (int *)snapshot_builder_add_item(&builder, OBJTYPE_PLAYER_INFO, i, sizeof(OBJ_PLAYER_INFO));
            info[0] = i == 0;
            info[1] = i;
            info[3] = (tick / 700 + i) % 20;
        }
        // Every player fires every 40 ticks; a shot flies for 40 ticks under an id of its own.
        for (int shot = (tick - 39) / 10 * 10; shot <= tick; shot += 10) {
            if (shot < 0)
                continue;
            seed = (uint32_t)shot * 2654435761u;
            int *proj = (int *)snapshot_builder_add_item(&builder, OBJTYPE_PROJECTILE, (shot / 10) & 0xffff,
                                                         sizeof(OBJ_PROJECTILE));
            proj[0] = (int)(seed >> 20);
            proj[1] = (int)(seed >> 21);
            proj[2] = (int)(seed % 64) - 32;
            proj[4] = shot;
        }
        // An event (a sound somewhere) every other tick, gone by the next snapshot.
        if (tick % 2 == 0) {
            int *event = (int *)snapshot_builder_add_item(&builder, OBJTYPE_SOUNDWORLD, (tick / 2) & 0xffff,
                                                          sizeof(OBJ_SOUND));
            event[0] = (tick * 37) % 3000;
            event[2] = tick % 30;
        }
        int size = snapshot_builder_finish(&builder, (SNAPSHOT *)snap);
        demorec_record_snapshot(tick, snap, size);
        if (tick % 50 == 0 || tick % 13 == 0) {
            MSG_PACKER packer;
            msgpacker_reset(&packer);
            msgpacker_add_int(&packer, (tick % 50 == 0 ? MSGTYPE_SV_CHAT : MSGTYPE_SV_SOUNDGLOBAL) << 1);
            msgpacker_add_int(&packer, tick % 16);
            msgpacker_add_string(&packer, "that was a close one, well played", 0);
            demorec_record_message(msgpacker_data(&packer), msgpacker_size(&packer));
        }
    }
    demorec_record_stop();
}

// Recorded once for the whole run (every repetition plays the same demo), removed at exit.
static void remove_demo() { sys_file_delete(demo_name); }

static void record_match_once() {
    static bool recorded = false;
    if (recorded)
        return;
    recorded = true;
    record_match();
    atexit(remove_demo);
}

static void BM_OpenAndIndexVsReadingOnce(benchmark::State &state) {
    record_match_once();
    sys_time_set_source(fake_clock);
    demoplayer_set_listener(no_snapshot, no_message);
    std::vector<unsigned char> block(65536);
    int64_t ours_ns = 0, read_ns = 0, passes = 0, bytes = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        SYS_FILE file = sys_file_open(demo_name, FILE_READ);
        bytes = 0;
        while (unsigned n = sys_file_read(file, block.data(), (unsigned)block.size()))
            bytes += n;
        sys_file_close(file);
        read_ns += ns_since(t0);
        t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(demoplayer_play(demo_name));
        demoplayer_stop();
        ours_ns += ns_since(t0);
        passes++;
    }
    state.counters["file_kb"] = (double)bytes / 1024;
    state.counters["ours_ns"] = (double)ours_ns / passes;
    state.counters["reference_ns"] = (double)read_ns / passes;
    state.counters["ratio"] = (double)ours_ns / (double)read_ns;
}
BENCHMARK(BM_OpenAndIndexVsReadingOnce)->Unit(benchmark::kMillisecond);

static void BM_WorstSeekVsPlayingFromKeySnapshot(benchmark::State &state) {
    record_match_once();
    sys_time_set_source(fake_clock);
    demoplayer_set_listener(no_snapshot, no_message);
    if (demoplayer_play(demo_name) != 0) {
        state.SkipWithError("the demo does not play");
        return;
    }
    demoplayer_start();
    enum { SEEKS = 200, PLAYED = 2000 };
    std::vector<int64_t> best_ns(SEEKS, INT64_MAX);
    std::vector<int> ticks(SEEKS);
    int64_t play_ns = INT64_MAX, key_ns = INT64_MAX;   // all ticks; the ticks that hold a key snapshot
    for (auto _ : state) {
        // The fastest of the passes for each seek: the machine's noise is no part of it.
        for (int i = 0; i < SEEKS; i++) {
            auto t0 = std::chrono::steady_clock::now();
            demoplayer_set_position((float)((i * 7919) % SEEKS) / SEEKS);
            best_ns[i] = std::min(best_ns[i], ns_since(t0));
            // Key snapshots lie every 251 ticks from tick 0 in this demo.
            ticks[i] = demoplayer_previous_tick() % (DEMO_KEYFRAME_INTERVAL + 1) + 2;   // to the current
        }
        demoplayer_set_position(0.0f);
        demoplayer_unpause();
        int64_t all_ns = 0, keys_ns = 0, keys = 0;
        for (int i = 0; i < PLAYED; i++) {
            fake_now += sys_time_freq() / 50;
            auto t0 = std::chrono::steady_clock::now();
            demoplayer_update();
            int64_t ns = ns_since(t0);
            all_ns += ns;
            if (demoplayer_info()->current_tick % (DEMO_KEYFRAME_INTERVAL + 1) == 0) {
                keys_ns += ns;
                keys++;
            }
        }
        play_ns = std::min(play_ns, all_ns);
        key_ns = std::min(key_ns, keys_ns / keys);
    }
    demoplayer_stop();
    // Playing from the key snapshot: the key tick, then plain ticks.
    double tick_ns = (double)play_ns / PLAYED;
    auto reference = [&](int i) { return (double)key_ns + tick_ns * (ticks[i] - 1); };
    int worst = 0;
    for (int i = 0; i < SEEKS; i++)
        if ((double)best_ns[i] / reference(i) > (double)best_ns[worst] / reference(worst))
            worst = i;
    int64_t slowest = *std::max_element(best_ns.begin(), best_ns.end());
    int longest = (int)(std::max_element(ticks.begin(), ticks.end()) - ticks.begin());
    state.counters["longest_ratio"] = (double)best_ns[longest] / reference(longest);
    state.counters["ours_ns"] = (double)best_ns[worst];
    state.counters["reference_ns"] = reference(worst);
    state.counters["ratio"] = (double)best_ns[worst] / reference(worst);
    state.counters["ticks"] = ticks[worst];
    state.counters["slowest_seek_ns"] = (double)slowest;
    state.counters["frame_ratio"] = (double)slowest / (1e9 / 60);
}
BENCHMARK(BM_WorstSeekVsPlayingFromKeySnapshot)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
