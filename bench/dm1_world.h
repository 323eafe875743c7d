// The world the drawing benchmarks share: an 800 × 600 window on SDL's offscreen driver with dm1
// loaded, its images, the content images and the skins. The data directory is "data" (run from the
// build folder) or PINDREL_DATA.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench_window.h"
#include "engine/client/graphics.h"
#include "engine/config.h"
#include "engine/datafile.h"
#include "engine/storage.h"
#include "game/client/components/mapimages.h"
#include "game/client/components/skins.h"
#include "game/client/gameclient.h"
#include "game/client/render.h"
#include "game/collision.h"
#include "game/mapitems.h"

// False (and the benchmark skipped with the reason) when there is no GL context or no dm1.
inline bool dm1_world_start(benchmark::State &state, MAPIMAGES *images) {
    const char *data = getenv("PINDREL_DATA");
    if (!bench_window_start(state, 800, 600, data ? data : "data"))
        return false;
    // Stays open for the rest of the run: the world refers into it.
    DATAFILE *map = datafile_open("maps/dm1.map");
    if (layer_index_build(map) != 0) {
        state.SkipWithError("no dm1 in the data directory");
        return false;
    }
    collision_build();
    tiles_compute_runs();
    game_client.mapimages = images;
    images->map_loaded(map);
    for (int i = 0; i < content_data.num_images; i++)
        content_load_image(&content_data.images[i]);
    skin_table_load();
    return true;
}
