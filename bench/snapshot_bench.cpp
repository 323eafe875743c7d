// Snapshot delta speed and size for a 16-player scene: characters, player and client infos,
// projectiles, pickups, flags and events, over a run of consecutive ticks.
// Each call takes the next pair of ticks from the run, as a server or a client meets them: a
// fresh base every call (its events differ, so its keys do), not the one the last call used.
// Google Benchmark times each call; the summary after it prints `ours_ns reference_ns ratio`
// against a plain memcpy of the same snapshots, measured in the same run, and the bytes the tick
// costs on the wire after the delta, var-int and Huffman stages.
#include "engine/huffman.h"
#include "engine/packer.h"
#include "engine/snapshot.h"
#include "game/protocol.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

enum { TICKS = 16, FIRST_TICK = 200 };

struct SCENE {
    std::vector<std::vector<int>> ticks;    // TICKS + 1 snapshots, FIRST_TICK onwards
    std::vector<int> sizes;                 // their sizes
    std::vector<std::vector<int>> deltas;   // from tick t to t + 1
    std::vector<int> delta_sizes;
    std::vector<int> delta = std::vector<int>(SNAPSHOT_MAX_DELTA_SIZE / 4);
    std::vector<int> result = std::vector<int>(SNAPSHOT_MAX_SIZE / 4);
    const SNAPSHOT *snap(int t) const { return (const SNAPSHOT *)ticks[t].data(); }
};

static void *add(SNAPSHOT_BUILDER *builder, int type, int id) {
    return snapshot_builder_add_item(builder, type, id, protocol_object_size(type));
}

// One tick of the scene; tick + 1 moves every pib, replaces the events and one projectile.
static int build_tick(SNAPSHOT_BUILDER *builder, int tick, SNAPSHOT *out) {
    snapshot_builder_reset(builder);
    OBJ_GAME *game = (OBJ_GAME *)add(builder, OBJTYPE_GAME, 0);
    game->flags = 1;
    game->score_limit = 500;
    game->round_start_tick = 100;
    game->red_score = 12;
    game->blue_score = 9;
    for (int cid = 0; cid < 16; cid++) {
        OBJ_CHARACTER *c = (OBJ_CHARACTER *)add(builder, OBJTYPE_CHARACTER, cid);
        c->core.tick = tick;
        c->core.x = 1000 + cid * 64 + tick * (cid % 5);
        c->core.y = 800 + (tick * cid) % 40;
        c->core.vel_x = 256 * (cid % 5);
        c->core.vel_y = cid % 3 ? 128 : 0;
        c->core.angle = (tick * 7 + cid * 50) % 804;
        c->core.direction = cid % 3 - 1;
        c->core.hook_state = cid % 4 == 0 ? 5 : 0;
        c->health = 10 - cid % 4;
        c->armor = cid % 6;
        c->ammocount = 10;
        c->weapon = cid % 5;
        OBJ_PLAYER_INFO *p = (OBJ_PLAYER_INFO *)add(builder, OBJTYPE_PLAYER_INFO, cid);
        p->local = cid == 0;
        p->cid = cid;
        p->team = cid % 2;
        p->score = cid * 3;
        p->latency = 40 + cid;
        OBJ_CLIENT_INFO *info = (OBJ_CLIENT_INFO *)add(builder, OBJTYPE_CLIENT_INFO, cid);
        for (int i = 0; i < 6; i++)
            info->name[i] = info->skin[i] = 0x61626364 + cid + i;
        info->color_body = 0xff00 + cid;
    }
    for (int i = 0; i < 20; i++) {
        int id = i + tick / 10;   // now and then one flies out and another comes in
        OBJ_PROJECTILE *projectile = (OBJ_PROJECTILE *)add(builder, OBJTYPE_PROJECTILE, id);
        projectile->x = 500 + id * 30;
        projectile->y = 600;
        projectile->vel_x = 900;
        projectile->start_tick = id * 10;
    }
    for (int i = 0; i < 10; i++) {
        OBJ_PICKUP *pickup = (OBJ_PICKUP *)add(builder, OBJTYPE_PICKUP, i);
        pickup->x = 100 * i;
        pickup->y = 320;
        pickup->type = i % 3;
    }
    for (int i = 0; i < 2; i++) {
        OBJ_FLAG *flag = (OBJ_FLAG *)add(builder, OBJTYPE_FLAG, i);
        flag->team = i;
        flag->x = 200 + 3000 * i;
        flag->y = 400;
    }
    for (int i = 0; i < 4; i++) {
        OBJ_COMMON *event = (OBJ_COMMON *)add(builder, OBJTYPE_EXPLOSION + i % 2, tick * 4 + i);
        event->x = 700 + tick + i;
        event->y = 700;
    }
    OBJ_SOUND *sound = (OBJ_SOUND *)add(builder, OBJTYPE_SOUNDWORLD, tick);
    sound->x = 300;
    sound->soundid = 3;
    return snapshot_builder_finish(builder, out);
}

static SCENE *scene() {
    static SCENE *s = nullptr;
    if (s)
        return s;
    s = new SCENE;
    net_compression_init();
    protocol_register_static_sizes();
    SNAPSHOT_BUILDER *builder = new SNAPSHOT_BUILDER;
    for (int t = 0; t <= TICKS; t++) {
        s->ticks.emplace_back(SNAPSHOT_MAX_SIZE / 4);
        s->sizes.push_back(build_tick(builder, FIRST_TICK + t, (SNAPSHOT *)s->ticks[t].data()));
    }
    delete builder;
    for (int t = 0; t < TICKS; t++) {
        s->deltas.emplace_back(SNAPSHOT_MAX_DELTA_SIZE / 4);
        s->delta_sizes.push_back(snapshot_make_delta(s->snap(t), s->snap(t + 1), s->deltas[t].data(),
                                                     (int)s->deltas[t].size() * 4));
    }
    return s;
}

// The next pair of ticks, round the run.
static int next_tick() {
    static int t = 0;
    t = (t + 1) % TICKS;
    return t;
}

static int apply_next(SCENE *s) {
    int t = next_tick();
    return snapshot_apply_delta(s->snap(t), (SNAPSHOT *)s->result.data(), s->deltas[t].data(),
                                s->delta_sizes[t]);
}

static int make_next(SCENE *s) {
    int t = next_tick();
    return snapshot_make_delta(s->snap(t), s->snap(t + 1), s->delta.data(), (int)s->delta.size() * 4);
}

static void copy_next(SCENE *s) {
    int t = next_tick() + 1;
    memcpy(s->result.data(), s->ticks[t].data(), (size_t)s->sizes[t]);
    benchmark::ClobberMemory();
}

static void BM_ApplyDelta(benchmark::State &state) {
    SCENE *s = scene();
    for (auto _ : state)
        benchmark::DoNotOptimize(apply_next(s));
}
BENCHMARK(BM_ApplyDelta);

static void BM_MakeDelta(benchmark::State &state) {
    SCENE *s = scene();
    for (auto _ : state)
        benchmark::DoNotOptimize(make_next(s));
}
BENCHMARK(BM_MakeDelta);

static void BM_MemcpySnapshot(benchmark::State &state) {
    SCENE *s = scene();
    for (auto _ : state)
        copy_next(s);
}
BENCHMARK(BM_MemcpySnapshot);

// ns per call of a batch of calls.
template <typename FUNC> static double batch_ns(FUNC func) {
    const int calls = 2000;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; i++)
        func();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / calls;
}

static int wire_bytes(const void *delta, int size) {
    static unsigned char packed[SNAPSHOT_MAX_DELTA_SIZE * 2];
    static unsigned char compressed[SNAPSHOT_MAX_DELTA_SIZE * 2];
    int packed_size = intarray_compress((const int *)delta, size, packed, (int)sizeof(packed));
    return net_compress(packed, packed_size, compressed, (int)sizeof(compressed));
}

static void print_summary() {
    SCENE *s = scene();
    volatile int sink = 0;
    // The best of several rounds, each timing all three in turn: a busy machine shows up as noise
    // in all of them alike, not as a slow stretch that only one of them met.
    double copy = 1e30, apply = 1e30, make = 1e30;
    for (int round = 0; round < 9; round++) {
        copy = std::min(copy, batch_ns([&] { copy_next(s); }));
        apply = std::min(apply, batch_ns([&] { sink = sink + apply_next(s); }));
        make = std::min(make, batch_ns([&] { sink = sink + make_next(s); }));
    }
    const SNAPSHOT *to = s->snap(TICKS);
    printf("\nscene: %d items, %d bytes, %d ticks\n", to->num_items, s->sizes[TICKS], TICKS);
    printf("%-24s %10s %12s %8s\n", "", "ours_ns", "reference_ns", "ratio");
    printf("%-24s %10.0f %12.0f %8.2f   (goal: within 10 x memcpy)\n", "apply_delta vs memcpy", apply, copy,
           apply / copy);
    printf("%-24s %10.0f %12.0f %8.2f   (goal: within 10 x memcpy)\n", "make_delta vs memcpy", make, copy,
           make / copy);

    static int key_delta[SNAPSHOT_MAX_DELTA_SIZE / 4];
    int key_size = snapshot_make_delta(snapshot_empty(), to, key_delta, (int)sizeof(key_delta));
    int last = TICKS - 1;
    printf("\nbytes per snapshot      raw  delta  wire (var-int + Huffman)\n");
    printf("tick delta       %10d %6d %6d\n", s->sizes[TICKS], s->delta_sizes[last],
           wire_bytes(s->deltas[last].data(), s->delta_sizes[last]));
    printf("whole snapshot   %10d %6d %6d\n", s->sizes[TICKS], key_size, wire_bytes(key_delta, key_size));
}

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_summary();
    return 0;
}
