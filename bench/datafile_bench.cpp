// Loading every data block of a large map (four 1000 x 1000 tile layers) against zlib's
// uncompress of the same blocks from memory. Prints ours_ns reference_ns ratio per load; the
// target is ratio <= 1.2. The reference allocates its outputs and keeps them, as any loader must:
// fresh memory costs page faults that are no part of the reader. warm_ns is uncompress into
// buffers reused from the previous pass, for comparison.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/system.h"
#include "engine/datafile.h"
#include "game/mapitems.h"

// Writes a generated map to disk while keeping a zlib-compressed copy of each layer in memory,
// then times three ways of getting the tiles back. Both copies come from the same tile buffer, so
// the file reader and plain zlib inflate equal content. Within each pass the order is file, reused
// buffers, newly allocated buffers, with a shared clock reading between neighbours. The map must
// be finished before the loop opens it, and it is deleted once the loop ends.
static const char *map_name = "datafile_bench.map";

// Tiles as maps have them: long empty stretches, solid ground, and scattered decoration.
static void write_map(std::vector<std::vector<unsigned char>> *compressed, std::vector<int> *sizes) {
    DATAFILE_WRITER *w = datafile_writer_create(map_name);
    const int side = 1000;
    std::vector<TILE> tiles(side * side);
    // A fixed start value gives the same tiles on every run. It is not reset between layers, so
    // their scattered tiles differ.
    uint32_t seed = 7;
    for (int layer = 0; layer < 4; layer++) {
        for (int y = 0; y < side; y++) {
            for (int x = 0; x < side; x++) {
                seed = seed * 1103515245u + 12345u;
                TILE &t = tiles[y * side + x];
                // The buffer is reused for every layer; without this reset, tiles of the previous
                // layer would show through wherever no index is set below.
                t = TILE{};
                // The ground line moves in steps of 37 columns between 600 and 760: x = 80 in
                // layer 1 gives (2 + 1) % 5 = 3, so 720, and rows 721 to 999 are solid.
                int ground = 600 + (int)(40 * ((x / 37 + layer) % 5));
                if (y > ground)
                    t.index = (unsigned char)(1 + (seed >> 28));
                else if ((seed >> 20) % 50 == 0)
                    t.index = (unsigned char)(16 + (seed >> 24) % 64);
                t.flags = (seed >> 16) % 4 == 0 ? TILEFLAG_FLIP_X : 0;
            }
        }
        MAPITEM_LAYER_TILEMAP item = {{0, LAYERTYPE_TILES, 0},
                                      2,
                                      side,
                                      side,
                                      layer == 0 ? TILESLAYERFLAG_GAME : 0,
                                      {255, 255, 255, 255},
                                      -1,
                                      0,
                                      -1,
                                      datafile_add_data(w, (int)(tiles.size() * sizeof(TILE)), tiles.data())};
        datafile_add_item(w, MAPITEMTYPE_LAYER, layer, sizeof(item), &item);
        // compressBound gives room for the worst case. length goes in as that capacity and comes
        // back as the bytes used, to which the vector is then cut.
        std::vector<unsigned char> z(compressBound(tiles.size() * sizeof(TILE)));
        uLongf length = z.size();
        compress(z.data(), &length, (const Bytef *)tiles.data(), tiles.size() * sizeof(TILE));
        z.resize(length);
        compressed->push_back(z);
        sizes->push_back((int)(tiles.size() * sizeof(TILE)));
    }
    datafile_finish(w);
}

static void BM_LoadAllBlocksVsZlib(benchmark::State &state) {
    std::vector<std::vector<unsigned char>> compressed;
    std::vector<int> sizes;
    write_map(&compressed, &sizes);
    std::vector<std::vector<unsigned char>> warm;
    // Sized vectors are zero-filled, so this memory has been touched before the first timed pass.
    for (int size : sizes)
        warm.emplace_back(size);
    int64_t ours_ns = 0, zlib_ns = 0, warm_ns = 0, passes = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        DATAFILE *df = datafile_open(map_name);
        for (int i = 0; i < datafile_num_data(df); i++)
            benchmark::DoNotOptimize(datafile_get_data(df, i));
        datafile_close(df);
        auto t1 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < compressed.size(); i++) {
            // Set again for each call, because uncompress reads it as the capacity and overwrites
            // it with the length produced.
            uLongf length = sizes[i];
            benchmark::DoNotOptimize(
                uncompress(warm[i].data(), &length, compressed[i].data(), compressed[i].size()));
        }
        auto t2 = std::chrono::steady_clock::now();
        // Holds one pointer per block, so the map may have at most 16; write_map makes 4.
        void *fresh[16];
        for (size_t i = 0; i < compressed.size(); i++) {
            fresh[i] = sys_alloc(__FILE__, __LINE__, sizes[i], 16);
            uLongf length = sizes[i];
            benchmark::DoNotOptimize(
                uncompress((Bytef *)fresh[i], &length, compressed[i].data(), compressed[i].size()));
        }
        // Freed only after the last block is inflated, so all outputs exist at once, and still
        // inside the timed span.
        for (size_t i = 0; i < compressed.size(); i++)
            sys_free(fresh[i]);
        auto t3 = std::chrono::steady_clock::now();
        ours_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
        warm_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1).count();
        zlib_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(t3 - t2).count();
        passes++;
    }
    sys_file_delete(map_name);
    state.counters["ours_ns"] = (double)ours_ns / passes;
    state.counters["reference_ns"] = (double)zlib_ns / passes;
    state.counters["ratio"] = (double)ours_ns / (double)zlib_ns;
    state.counters["warm_ns"] = (double)warm_ns / passes;
}
BENCHMARK(BM_LoadAllBlocksVsZlib)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
