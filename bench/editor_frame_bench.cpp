// One editor frame showing a 1000 x 1000 tile map zoomed out, against the game's own way of
// drawing the same view (each group mapped, each tile layer drawn with tile_layer_draw, its
// empty runs computed as the game does at load), both finished on the GPU. Prints ours_ns
// reference_ns ratio per frame; the goal is <= 2. Runs on SDL's offscreen driver unless
// SDL_VIDEODRIVER says otherwise.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "bench_window.h"
#include "engine/client/graphics.h"
#include "engine/config.h"
#include "game/collision.h"
#include "game/editor/editor.h"

namespace {

int64_t elapsed_ns(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

void fill(LAYER_TILES *layer, uint32_t seed) {
    for (int y = 0; y < layer->height; y++)
        for (int x = 0; x < layer->width; x++) {
            seed = seed * 1103515245u + 12345u;
            TILE &t = layer->tiles[y * layer->width + x];
            if (y > 500 + (x / 37) % 5 * 40)
                t.index = (uint8_t)(1 + (seed >> 28));
            else if ((seed >> 20) % 50 == 0)
                t.index = (uint8_t)(16 + (seed >> 24) % 64);
        }
}

void BM_EditorFrameVsGameLayers(benchmark::State &state) {
    if (!bench_window_start(state, 0, 0, nullptr))
        return;
    EDITOR *editor = new EDITOR;
    editor->init();
    EDITOR_MAP &map = editor->map;
    map.game_layer->tiles_resize(1000, 1000);
    fill(map.game_layer, 7);
    LAYER_TILES *back = new LAYER_TILES(1000, 1000);
    fill(back, 11);
    map.groups[0]->layers.insert(0, back);
    editor->world_offset_x = 16000;
    editor->world_offset_y = 16000;
    editor->zoom_level = 400;
    editor->world_zoom = 4;

    // The game's copy of the tiles, with its skip counts.
    std::vector<TILE> game_tiles(map.game_layer->tiles.data(), map.game_layer->tiles.data() + 1000000);
    std::vector<TILE> back_tiles(back->tiles.data(), back->tiles.data() + 1000000);
    tiles_compute_runs_of(game_tiles.data(), 1000, 1000);
    tiles_compute_runs_of(back_tiles.data(), 1000, 1000);

    int64_t ours = 0, reference = 0, passes = 0;
    for (auto _ : state) {
        glFinish();
        auto t0 = std::chrono::steady_clock::now();
        editor->render();
        glFinish();
        ours += elapsed_ns(t0);

        gfx_clear(0, 0, 0);
        glFinish();
        t0 = std::chrono::steady_clock::now();
        float r[4];
        editor->group_mapping(map.groups[0], r);
        gfx_map_screen(r[0], r[1], r[2], r[3]);
        gfx_blend_normal();
        gfx_texture_set(-1);
        tile_layer_draw(back_tiles.data(), 1000, 1000, 32, VEC4(1, 1, 1, 1),
                        TILERENDER_OPAQUE | TILERENDER_TRANSPARENT);
        gfx_texture_set(editor->tex_entities);
        tile_layer_draw(game_tiles.data(), 1000, 1000, 32, VEC4(1, 1, 1, 1),
                        TILERENDER_OPAQUE | TILERENDER_TRANSPARENT);
        glFinish();
        reference += elapsed_ns(t0);
        passes++;
    }
    printf("editor frame: ours_ns %lld reference_ns %lld ratio %.2f\n", (long long)(ours / passes),
           (long long)(reference / passes), (double)ours / (double)reference);
    delete editor;
    editor_map_set_graphics(0);
    gfx_shutdown();
}
BENCHMARK(BM_EditorFrameVsGameLayers)->Unit(benchmark::kMillisecond)->Iterations(20);

}   // namespace

BENCHMARK_MAIN();
