// The world the drawing benchmarks share: an 800 × 600 window on SDL's offscreen driver with dm1
// loaded, its images, the content images and the skins. The data directory is "data" (run from the
// build folder) or PINDREL_DATA.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdlib>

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
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    config_reset_defaults();
    config.gfx_fullscreen = 0;
    config.gfx_vsync = 0;
    config.snd_enable = 0;
    config.gfx_screen_width = 800;
    config.gfx_screen_height = 600;
    const char *data = getenv("PINDREL_DATA");
    storage_set_data_dir(data ? data : "data");
    if (gfx_init() != 0) {
        state.SkipWithError("no GL context");
        return false;
    }
    if (map_load("dm1") != 0 || layer_index_build() != 0) {
        state.SkipWithError("no dm1 in the data directory");
        return false;
    }
    collision_build();
    tiles_compute_runs();
    game_client.mapimages = images;
    images->map_loaded();
    for (int i = 0; i < content_data.num_images; i++)
        content_load_image(&content_data.images[i]);
    skin_table_load();
    return true;
}
