// The game client's prediction of one frame: 16 pibs from their snapshot state over 25 ticks (a
// client at 100 ms ping), with the world built and the records copied as game_predict does it,
// measured against the 1/144 s frame it must fit in (goal: at most 5 %).
// The pibs stand on a generated floor with walls, hooking and jumping from scripted states.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "game/client/gameclient.h"
#include "game/collision.h"
#include "game/mapitems.h"

namespace {

std::vector<TILE> tiles;

void setup_world() {
    const int w = 100, h = 50;
    tiles.assign(w * h, TILE());
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (x < 2 || y < 2 || x >= w - 2 || y >= h - 3 || (y == 30 && x % 17 < 9))
                tiles[y * w + x].index = 1;
    collision_set_tiles(tiles.data(), w, h);

    SNAP_STATE &snap = game_client.snap;
    snap = SNAP_STATE();
    snap.my_client_id = 0;
    for (int c = 0; c < MAX_CLIENTS; c++) {
        CHARACTER_STATE &state = snap.character_states[c];
        state.active = true;
        OBJ_CHARACTER_CORE &core = state.cur.core;
        core.x = 200 + 180 * (c % 8);
        core.y = 700 + 600 * (c / 8);
        core.vel_x = (c % 3 - 1) * 2000;
        core.vel_y = -(c % 4) * 1500;
        core.direction = c % 3 - 1;
        core.hook_state = c % 2 ? HOOK_FLYING : HOOK_IDLE;
        core.hook_x = core.x + 100;
        core.hook_y = core.y - 200;
        core.hook_dir_x = 128;
        core.hook_dir_y = -200;
        state.prev = state.cur;
    }
    snap.my_character = &snap.character_states[0].cur;
    snap.my_prev_character = &snap.character_states[0].prev;
}

int tick_base = 1000;

void predict_frame() {
    tick_base++;   // a new predicted tick each frame, as the engine advances it
    game_client.predict_ticks(tick_base, tick_base + 25);
}

void BM_GamePredict16Pibs25Ticks(benchmark::State &state) {
    setup_world();
    for (auto _ : state) {
        predict_frame();
        benchmark::DoNotOptimize(game_client.predicted_now.pos);
    }
}
BENCHMARK(BM_GamePredict16Pibs25Ticks);

void print_frame_share() {
    setup_world();
    const int rounds = 400;
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; r++)
        predict_frame();
    double ns =
        (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
            .count() /
        rounds;
    benchmark::DoNotOptimize(game_client.predicted_now.pos);
    const double frame_ns = 1e9 / 144.0;
    printf("game_predict_16_pibs_25_ticks: ours_ns reference_ns ratio (reference: one 1/144 s frame)\n");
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
