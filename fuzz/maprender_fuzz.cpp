// Any bytes as the current map: loading its images and drawing both layer instances (graphics in
// null mode, which still runs every batch) from cameras near, far and nowhere never reads outside
// the loaded data, never converts a float out of range and stays bounded in time.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "engine/client/graphics.h"
#include "engine/config.h"
#include "engine/datafile.h"
#include "game/client/components/mapimages.h"
#include "game/client/components/maplayers.h"
#include "game/client/gameclient.h"
#include "game/collision.h"

#include "map_input.h"
#include "game/client/game_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static MAPIMAGES images;
    static MAPLAYERS background(MAPLAYERS::BACKGROUND), foreground(MAPLAYERS::FOREGROUND);
    static bool started = false;
    if (!started) {
        started = true;
        setenv("PINDREL_NULL_GFX", "1", 1);
        config_reset_defaults();
        gfx_init();
        game_client.mapimages = &images;
    }
    DATAFILE *df = map_input_open("maprender_fuzz", data, size);
    if (layer_index_build(df) == 0) {
        collision_build();
        tiles_compute_runs();
    }
    images.map_loaded(df);
    const VEC2 centers[] = {VEC2(0, 0), VEC2(800, 400), VEC2(-3e9f, 3e9f), VEC2(NAN, INFINITY)};
    for (VEC2 center : centers) {
        game_config.gfx_high_detail = center.x == 0;
        background.draw(center);
        foreground.draw(center);
    }
    layer_index_reset();
    datafile_close(df);
    return 0;
}
