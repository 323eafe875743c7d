// The window the drawing benchmarks draw into: SDL's offscreen driver (Mesa's software rasteriser
// unless told otherwise), default settings, no vsync and no sound.
#pragma once
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/client/graphics.h"
#include "engine/client/image.h"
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

// The frame a shot is taken of is drawn at a fixed time (envelopes, blinking, fading: the client's
// local time counts from 0 here, as its loop never runs), so two runs draw the same picture; false
// restores the real clock.
inline int64_t bench_fixed_time() { return 1000000000; }
inline void bench_freeze_clock(bool frozen) { sys_time_set_source(frozen ? bench_fixed_time : nullptr); }

// With PINDREL_BENCH_SHOTS naming a folder, the frame just drawn (call before its swap) is written
// there as <name>.png, or, when that file is there already, compared with it: a run before a
// drawing change and one after tell whether the picture moved. Prints the largest difference of
// any channel and how many pixels differ at all.
inline void bench_shot(const char *name) {
    const char *folder = getenv("PINDREL_BENCH_SHOTS");
    if (!folder || !folder[0] || gfx_null_mode())
        return;
    int w = gfx_screen_width(), h = gfx_screen_height();
    std::vector<unsigned char> pixels((size_t)w * h * 4), flipped(pixels.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    for (int y = 0; y < h; y++)
        std::copy(pixels.begin() + (size_t)(h - 1 - y) * w * 4, pixels.begin() + (size_t)(h - y) * w * 4,
                  flipped.begin() + (size_t)y * w * 4);
    std::string path = std::string(folder) + "/" + name + ".png";
    IMAGE_INFO before;
    if (!image_load_png(&before, path.c_str(), IMG_RGBA, nullptr)) {
        IMAGE_INFO now = {w, h, IMG_RGBA, flipped.data()};
        if (image_save_png(path.c_str(), &now, nullptr) == 0)
            printf("shot %s: written to %s\n", name, path.c_str());
        return;
    }
    if (before.width != w || before.height != h) {
        printf("shot %s: %dx%d before, %dx%d now\n", name, before.width, before.height, w, h);
    } else {
        const unsigned char *old = (const unsigned char *)before.data;
        int largest = 0;
        long differing = 0;
        for (size_t i = 0; i < flipped.size(); i += 4) {
            int pixel = 0;
            for (int c = 0; c < 4; c++)
                pixel = std::max(pixel, std::abs(old[i + c] - flipped[i + c]));
            largest = std::max(largest, pixel);
            differing += pixel > 0;
        }
        printf("shot %s: largest channel difference %d, %ld of %d pixels differ\n", name, largest, differing,
               w * h);
    }
    sys_free(before.data);
}
