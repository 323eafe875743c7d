// One frame of the offline menus as they sit idle (the browser page, empty list, 1280x720), drawn,
// swapped and finished, against a frame that only clears and swaps, both in CPU time of all the
// process's threads (the software rasteriser's threads do most of the work). Prints ours_ns
// reference_ns ratio per frame; an idle client draws 10 such frames a second, so ours_ns × 10 is
// its share of a core. With PINDREL_BENCH_SHOTS set the frame at a fixed time is kept or compared.
// Runs the real client on SDL's offscreen driver; data from PINDREL_DATA, else ./data.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>
#include <vector>

#include "base/system.h"
#include "bench_window.h"
#include "engine/client/client.h"
#include "engine/client/client_internal.h"
#include "engine/client/game_export.h"
#include "engine/client/graphics.h"
#include "game/client/gameclient.h"
#include "game/editor/editor.h"

namespace {

int64_t cpu_ns() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return ((int64_t)usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000 +
           ((int64_t)usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000;
}

bool start_client() {
    static int started = 0;
    if (started)
        return started > 0;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const char *data = getenv("PINDREL_DATA");
    std::vector<std::string> args = {"pindrel",
                                     "-d",
                                     data ? data : "data",
                                     "cl_version_server \"\"",
                                     "gfx_fullscreen 0",
                                     "gfx_vsync 0",
                                     "snd_enable 0",
                                     "cl_show_welcome 0",
                                     "b_max_requests 0",
                                     "gfx_screen_width 1280",
                                     "gfx_screen_height 720"};
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back((char *)arg.c_str());
    client_register_game(gameclient_export());
    client_register_editor(editor_export());
    client_start((int)argv.size(), argv.data());
    started = client_loop_start() == 0 ? 1 : -1;
    return started > 0;
}

void menus_frame() {
    client_render();
    gfx_swap();
    glFinish();
}

void clear_frame() {
    gfx_clear(0, 0, 0);
    gfx_swap();
    glFinish();
}

void BM_IdleMenusVsClear(benchmark::State &state) {
    if (!start_client()) {
        state.SkipWithError("no GL context");
        return;
    }
    int64_t real_start = sys_time_get();
    bench_freeze_clock(true);
    client_set_local_start_time(bench_fixed_time());
    // A page still for a few frames is drawn from its cache.
    for (int i = 0; i < 5; i++) {
        client_render();
        gfx_swap();
    }
    client_render();
    bench_shot("idle_menus");
    gfx_swap();
    bench_freeze_clock(false);
    client_set_local_start_time(real_start);
    for (int i = 0; i < 10; i++)
        menus_frame();
    int64_t ours_ns = 0, reference_ns = 0, frames = 0;
    for (auto _ : state) {
        int64_t t0 = cpu_ns();
        for (int i = 0; i < 10; i++)
            clear_frame();
        int64_t t1 = cpu_ns();
        for (int i = 0; i < 10; i++)
            menus_frame();
        reference_ns += t1 - t0;
        ours_ns += cpu_ns() - t1;
        frames += 10;
    }
    state.counters["ours_ns"] = (double)ours_ns / (double)frames;
    state.counters["reference_ns"] = (double)reference_ns / (double)frames;
    state.counters["ratio"] = (double)ours_ns / (double)reference_ns;
}
BENCHMARK(BM_IdleMenusVsClear)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}   // namespace

BENCHMARK_MAIN();
