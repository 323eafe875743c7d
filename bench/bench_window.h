// The window the drawing benchmarks draw into: SDL's offscreen driver (Mesa's software rasteriser
// unless told otherwise), default settings, no vsync and no sound.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "engine/client/graphics.h"
#include "engine/config.h"
#include "engine/storage.h"
#include "engine/client/client_config.h"

// width and height 0 keep the default size; data_dir null keeps the storage's. False (and the
// benchmark skipped) when there is no GL context.
inline bool bench_window_start(benchmark::State &state, int width, int height, const char *data_dir) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    config_reset_defaults();
    client_config.gfx_fullscreen = 0;
    client_config.gfx_vsync = 0;
    client_config.snd_enable = 0;
    if (width > 0 && height > 0) {
        client_config.gfx_screen_width = width;
        client_config.gfx_screen_height = height;
    }
    if (data_dir)
        storage_set_data_dir(data_dir);
    if (gfx_init() != 0) {
        state.SkipWithError("no GL context");
        return false;
    }
    return true;
}
