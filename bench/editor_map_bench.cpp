// The editor's map files against the datafile container alone, for a map with one 1000 x 1000
// tile layer: loading (editor_map_load against opening the file and inflating every block) and
// saving (editor_map_save, which also reads the file back and compares it, against writing the
// same items and blocks). Prints ours_ns reference_ns ratio per operation; the goal is <= 1.5.
// And how long the editor's Save blocks its frame for a 500 x 500 map (the file is written by a
// worker), against writing that map with the container alone; the goal is <= 100 ms blocked.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "engine/datafile.h"
#include "engine/storage.h"
#include "game/editor/editor.h"
#include "game/editor/map_io.h"
#include "game/editor/editor_map.h"

static const char *editor_name = "editor_map_bench.map";
static const char *reference_name = "editor_map_bench_reference.map";

static void fill(EDITOR_MAP *map, int size = 1000) {
    map->clean();
    map->create_default();
    map->game_layer->tiles_resize(size, size);
    uint32_t seed = 7;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            seed = seed * 1103515245u + 12345u;
            TILE &t = map->game_layer->tiles[y * size + x];
            if (y > size * 6 / 10 + (x / 37) % 5 * 40)
                t.index = 1;
            else if ((seed >> 20) % 50 == 0)
                t.index = (uint8_t)(192 + (seed >> 24) % 8);
        }
}

static int64_t ns_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
        .count();
}

// The same file through the writer alone: version, group and tile layer items, one block.
static void write_reference(const EDITOR_MAP &map) {
    DATAFILE_WRITER *w = datafile_writer_create(reference_name);
    MAPITEM_VERSION version = {1};
    datafile_add_item(w, MAPITEMTYPE_VERSION, 0, sizeof(version), &version);
    const LAYER_GAME *g = map.game_layer;
    MAPITEM_LAYER_TILEMAP item = {{0, LAYERTYPE_TILES, 0},
                                  2,
                                  g->width,
                                  g->height,
                                  TILESLAYERFLAG_GAME,
                                  {255, 255, 255, 255},
                                  -1,
                                  0,
                                  -1,
                                  datafile_add_data(w, g->tiles.size() * (int)sizeof(TILE), g->tiles.data())};
    datafile_add_item(w, MAPITEMTYPE_LAYER, 0, sizeof(item), &item);
    MAPITEM_GROUP group = {2, 0, 0, 100, 100, 0, 1, 0, 0, 0, 0, 0};
    datafile_add_item(w, MAPITEMTYPE_GROUP, 0, sizeof(group), &group);
    datafile_finish(w);
}

static void BM_EditorSaveVsWriter(benchmark::State &state) {
    EDITOR_MAP map;
    fill(&map);
    MAP_IO_RESULT result;
    int64_t ours = 0, reference = 0, passes = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (editor_map_save(&map, editor_name, &result) != 0)
            state.SkipWithError(result.error);
        ours += ns_since(t0);
        t0 = std::chrono::steady_clock::now();
        write_reference(map);
        reference += ns_since(t0);
        passes++;
    }
    printf("save: ours_ns %lld reference_ns %lld ratio %.2f\n", (long long)(ours / passes),
           (long long)(reference / passes), (double)ours / (double)reference);
}
BENCHMARK(BM_EditorSaveVsWriter)->Unit(benchmark::kMillisecond)->Iterations(10);

static void BM_EditorLoadVsReader(benchmark::State &state) {
    EDITOR_MAP map;
    fill(&map);
    MAP_IO_RESULT result;
    editor_map_save(&map, editor_name, &result);
    int64_t ours = 0, reference = 0, passes = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        EDITOR_MAP loaded;
        if (editor_map_load(&loaded, editor_name, 0, &result) != 0)
            state.SkipWithError(result.error);
        ours += ns_since(t0);
        t0 = std::chrono::steady_clock::now();
        DATAFILE *df = datafile_open(editor_name);
        for (int i = 0; i < datafile_num_data(df); i++)
            benchmark::DoNotOptimize(datafile_get_data(df, i));
        datafile_close(df);
        reference += ns_since(t0);
        passes++;
    }
    printf("load: ours_ns %lld reference_ns %lld ratio %.2f\n", (long long)(ours / passes),
           (long long)(reference / passes), (double)ours / (double)reference);
    remove(editor_name);
    remove(reference_name);
}
BENCHMARK(BM_EditorLoadVsReader)->Unit(benchmark::kMillisecond)->Iterations(10);

static void BM_EditorSaveBlocksVsWriter(benchmark::State &state) {
    storage_set_user_dir(".");
    EDITOR editor;
    editor.reset(true);
    fill(&editor.map, 500);
    editor.changed();
    editor.commit();
    int64_t blocked = 0, reference = 0, worst = 0, passes = 0;
    for (auto _ : state) {
        editor.map.game_layer->tiles[passes].index ^= 1;   // a change, so each save has work
        editor.changed();
        editor.commit();
        auto t0 = std::chrono::steady_clock::now();
        if (editor.save(editor_name) != 0)
            state.SkipWithError(editor.message);
        int64_t took = ns_since(t0);
        blocked += took;
        worst = took > worst ? took : worst;
        editor.finish_save();
        t0 = std::chrono::steady_clock::now();
        write_reference(editor.map);
        reference += ns_since(t0);
        passes++;
    }
    printf("save 500x500: blocked_ns %lld (worst %lld) reference_ns %lld ratio %.2f\n",
           (long long)(blocked / passes), (long long)worst, (long long)(reference / passes),
           (double)blocked / (double)reference);
    remove(editor_name);
    remove(reference_name);
}
BENCHMARK(BM_EditorSaveBlocksVsWriter)->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
