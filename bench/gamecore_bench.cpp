// The cost of the world's physics: one tick of 16 pibs (pib_tick for all, then pib_move and
// pib_quantize for all), and 25 such ticks, the prediction a client runs each frame at 100 ms
// ping, measured against the 1/144 s frame it must fit in.
// The map is the one named by PINDREL_BENCH_MAP when set, else a generated 120 × 60 arena with
// platforms, walls and no-hook strips. Inputs are scripted from a fixed seed, so the pibs walk,
// jump, hook walls and each other all the time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/datafile.h"
#include "game/collision.h"
#include "game/gamecore.h"
#include "game/mapitems.h"

namespace {

std::vector<TILE> arena_tiles;

void load_map() {
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    const char *path = getenv("PINDREL_BENCH_MAP");
    if (path && *path) {
        DATAFILE *df = datafile_open(path);
        // Stays open for the rest of the run: the world refers into it.
        if (df && layer_index_build(df) == 0 && collision_build() == 0)
            return;
        layer_index_reset();
        datafile_close(df);
        fprintf(stderr, "cannot use map '%s', falling back to the generated arena\n", path);
    }
    const int w = 120, h = 60;
    arena_tiles.assign(w * h, TILE());
    unsigned seed = 12345;
    auto next = [&seed]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (x < 2 || y < 2 || x >= w - 2 || y >= h - 3)
                arena_tiles[y * w + x].index = 1;
    for (int p = 0; p < 40; p++) {   // platforms, some of them no-hook
        int px = 4 + (int)(next() % (w - 20)), py = 6 + (int)(next() % (h - 14)),
            len = 3 + (int)(next() % 12);
        int index = next() % 4 == 0 ? 3 : 1;
        for (int x = px; x < px + len; x++)
            arena_tiles[py * w + x].index = (uint8_t)index;
    }
    for (int c = 0; c < 8; c++) {   // pillars
        int px = 6 + (int)(next() % (w - 12)), py = 10 + (int)(next() % (h - 20));
        for (int y = py; y < py + 6; y++)
            arena_tiles[y * w + px].index = 1;
    }
    collision_set_tiles(arena_tiles.data(), w, h);
}

struct WORLD16 {
    PIB_WORLD world;
    PIB_CORE cores[MAX_CLIENTS];
    unsigned seed = 777;
    int tick = 0;

    WORLD16() {
        load_map();
        for (int i = 0; i < MAX_CLIENTS; i++) {
            cores[i].world = &world;
            cores[i].pos = VEC2(160.0f + 200.0f * (float)(i % 8), 200.0f + 600.0f * (float)(i / 8));
            cores[i].hook_point = cores[i].pos;
            world.cores[i] = &cores[i];
        }
    }
    unsigned next() { return (seed = seed * 1103515245u + 12345u) >> 16; }
    void steer() {
        for (PIB_CORE &core : cores) {
            if (next() % 16 != 0)
                continue;   // keep the controls for a while, as players do
            core.input.direction = (int)(next() % 3) - 1;
            core.input.jump_held = next() % 3 == 0;
            core.input.hook_held = next() % 2 == 0;
            core.input.aim_x = (int)(next() % 201) - 100;
            core.input.aim_y = (int)(next() % 201) - 120;
            if (core.input.aim_x == 0 && core.input.aim_y == 0)
                core.input.aim_x = 1;
        }
    }
    void step() {
        steer();
        for (PIB_CORE &core : cores)
            pib_tick(&core, true);
        for (PIB_CORE &core : cores) {
            pib_move(&core);
            pib_quantize(&core);
        }
        tick++;
    }
};

void BM_WorldTick16(benchmark::State &state) {
    WORLD16 w;
    for (auto _ : state) {
        w.step();
        benchmark::DoNotOptimize(w.cores[0].pos);
    }
    state.SetItemsProcessed(state.iterations());   // items/s = world ticks per second
}
BENCHMARK(BM_WorldTick16);

const double frame_ns = 1e9 / 144.0;

void BM_Predict25Ticks16(benchmark::State &state) {
    WORLD16 w;
    for (int i = 0; i < 200; i++)   // get the pibs spread over the map first
        w.step();
    PIB_CORE saved[MAX_CLIENTS];
    for (int i = 0; i < MAX_CLIENTS; i++)
        saved[i] = w.cores[i];
    for (auto _ : state) {
        for (int i = 0; i < MAX_CLIENTS; i++)
            w.cores[i] = saved[i];   // prediction restarts from the snapshot every frame
        for (int t = 0; t < 25; t++)
            w.step();
        benchmark::DoNotOptimize(w.cores[0].pos);
    }
}
BENCHMARK(BM_Predict25Ticks16);

// The ratio line: ours against the frame budget, measured in the same run.
void print_frame_share() {
    WORLD16 w;
    for (int i = 0; i < 200; i++)
        w.step();
    PIB_CORE saved[MAX_CLIENTS];
    for (int i = 0; i < MAX_CLIENTS; i++)
        saved[i] = w.cores[i];
    const int rounds = 400;
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; r++) {
        for (int i = 0; i < MAX_CLIENTS; i++)
            w.cores[i] = saved[i];
        for (int t = 0; t < 25; t++)
            w.step();
    }
    double ns =
        (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
            .count() /
        rounds;
    benchmark::DoNotOptimize(w.cores[0].pos);
    printf("predict_25_ticks_16_pibs: ours_ns reference_ns ratio (reference: one 1/144 s frame)\n");
    printf("%.0f %.0f %.4f\n", ns, frame_ns, ns / frame_ns);
}

}   // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_frame_share();
    return 0;
}
