// One frame of dm1 at 800 × 600 with 16 pibs (skins, weapons, some hooks out) against a frame
// that only clears and swaps, both on SDL's offscreen driver (Mesa's software rasteriser unless
// told otherwise). Prints ours_ns reference_ns ratio per frame, and per world frame the draw calls,
// texture binds and draw calls per drawn map layer, and the map alone as map_ratio. Targets: ratio <= 3, a handful of calls per
// layer. Run from the build folder (the data directory is "data"), or set PINDREL_DATA.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "dm1_world.h"
#include "engine/client/graphics.h"
#include "engine/config.h"
#include "engine/datafile.h"
#include "engine/storage.h"
#include "game/client/components/mapimages.h"
#include "game/client/components/maplayers.h"
#include "game/client/components/players.h"
#include "game/client/components/skins.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"
#include "game/collision.h"
#include "game/mapitems.h"

namespace {

int64_t elapsed_ns(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

MAPIMAGES images;
MAPLAYERS background(MAPLAYERS::BACKGROUND), foreground(MAPLAYERS::FOREGROUND);
PLAYERS players;
OBJ_CHARACTER characters[MAX_CLIENTS];

// 16 pibs around the middle platform of dm1, in every skin, with every weapon; every third hooks.
void make_players() {
    for (int i = 0; i < MAX_CLIENTS; i++) {
        CLIENT_SLOT &slot = game_client.clients[i];
        slot = CLIENT_SLOT();
        const char *skins[] = {"default", "cherry", "ocean", "tiger", "dotty",
                               "coal",    "mint",   "lemon", "grape"};
        sys_str_copy(slot.skin_string, skins[i % 9], sizeof(slot.skin_string));
        slot.use_custom_color = i % 4 == 0;
        slot.color_body = slot.color_feet = packed_color(i * 16, 255, 0);
        slot.emoticon_tick = -1;
        slot_apply_client_info(&slot);
        slot_refresh_look(&slot);

        OBJ_CHARACTER &c = characters[i];
        c = OBJ_CHARACTER();
        c.core.x = 500 + (i % 8) * 90;
        c.core.y = 300 + (i / 8) * 60;
        c.core.vel_x = (i % 3 - 1) * 256;
        c.core.angle = i * 100;
        c.core.direction = i % 3 - 1;
        c.health = 10;
        c.weapon = i % NUM_WEAPONS;
        c.attacktick = -100;
        if (i % 3 == 0) {
            c.core.hook_state = 1;
            c.core.hooked_player = -1;
            c.core.hook_x = c.core.x - 200;
            c.core.hook_y = c.core.y - 250;
        }
        game_client.snap.character_states[i].active = true;
        game_client.snap.character_states[i].prev = c;
        game_client.snap.character_states[i].cur = c;
    }
    game_client.snap.my_client_id = -1;
}

void world_frame(VEC2 center, bool with_players) {
    gfx_clear(0, 0, 0);
    background.draw(center);
    for (int i = 0; with_players && i < MAX_CLIENTS; i++)
        players.render_player(&characters[i], &characters[i], i);
    foreground.draw(center);
    gfx_swap();
}

int drawn_layers() {
    int n = 0;
    for (int i = 0; i < layer_index_layer_count(); i++) {
        const MAPITEM_LAYER *layer = layer_index_layer(i);
        if (layer && (const void *)layer != (const void *)layer_index_game_layer())
            n++;
    }
    return n;
}

void BM_Dm1SixteenPibsVsEmptyFrame(benchmark::State &state) {
    if (!dm1_world_start(state, &images))
        return;
    make_players();
    const VEC2 center(900, 360);

    int64_t ours_ns = 0, map_ns = 0, reference_ns = 0, passes = 0;
    GFX_STATS before = *gfx_stats(), after = before;
    for (auto _ : state) {
        before = *gfx_stats();
        auto t0 = std::chrono::steady_clock::now();
        world_frame(center, true);
        ours_ns += elapsed_ns(t0);
        after = *gfx_stats();

        auto t2 = std::chrono::steady_clock::now();
        world_frame(center, false);
        map_ns += elapsed_ns(t2);

        auto t1 = std::chrono::steady_clock::now();
        gfx_clear(0, 0, 0);
        gfx_swap();
        reference_ns += elapsed_ns(t1);
        passes++;
    }
    bench_freeze_clock(true);
    gfx_clear(0, 0, 0);
    background.draw(center);
    for (int i = 0; i < MAX_CLIENTS; i++)
        players.render_player(&characters[i], &characters[i], i);
    foreground.draw(center);
    bench_shot("world");
    bench_freeze_clock(false);
    gfx_swap();
    int64_t map_calls;
    {
        GFX_STATS s0 = *gfx_stats();
        background.draw(center);
        foreground.draw(center);
        map_calls = gfx_stats()->draw_calls - s0.draw_calls;
    }
    state.counters["ours_ns"] = (double)ours_ns / passes;
    state.counters["reference_ns"] = (double)reference_ns / passes;
    state.counters["ratio"] = (double)ours_ns / (double)reference_ns;
    // The map alone (no pibs) against the same empty frame: where the time goes.
    state.counters["map_ratio"] = (double)map_ns / (double)reference_ns;
    state.counters["draw_calls"] = (double)(after.draw_calls - before.draw_calls);
    state.counters["texture_binds"] = (double)(after.texture_binds - before.texture_binds);
    state.counters["calls_per_layer"] = (double)map_calls / drawn_layers();
    gfx_shutdown();
}
BENCHMARK(BM_Dm1SixteenPibsVsEmptyFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}   // namespace

BENCHMARK_MAIN();
