// 20,000 textured quads through the batch interface against one glDrawArrays of the same
// vertices prepared in advance, both finished on the GPU (glFinish). Prints ours_ns
// reference_ns ratio per frame of quads; the target is ratio <= 1.5. submit_ratio compares the
// time until the calls return, which is where the batch interface itself costs.
// Runs on SDL's offscreen driver unless SDL_VIDEODRIVER says otherwise.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "bench_window.h"
#include "engine/client/graphics.h"
#include "engine/config.h"

namespace {

struct VERTEX {
    float x, y, z, u, v, r, g, b, a;
};

enum { QUADS = 20000 };

int64_t elapsed_ns(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

void BM_QuadBatchVsDrawArrays(benchmark::State &state) {
    if (!bench_window_start(state, 0, 0, nullptr))
        return;
    std::vector<unsigned char> pixels(64 * 64 * 4, 200);
    int texture = gfx_load_texture_raw(64, 64, IMG_RGBA, pixels.data(), IMG_RGBA, 0);

    // Small quads spread over the window, so both sides pay little for rasterising.
    std::vector<VERTEX> prepared;
    prepared.reserve(QUADS * 4);
    for (int i = 0; i < QUADS; i++) {
        float x = (float)(i * 7 % 796), y = (float)(i * 13 % 596);
        prepared.push_back({x, y, -5, 0, 0, 1, 1, 1, 1});
        prepared.push_back({x + 4, y, -5, 1, 0, 1, 1, 1, 1});
        prepared.push_back({x + 4, y + 4, -5, 1, 1, 1, 1, 1, 1});
        prepared.push_back({x, y + 4, -5, 0, 1, 1, 1, 1, 1});
    }

    int64_t ours_ns = 0, reference_ns = 0, ours_submit_ns = 0, reference_submit_ns = 0, passes = 0;
    for (auto _ : state) {
        gfx_clear(0, 0, 0);
        glFinish();
        auto t0 = std::chrono::steady_clock::now();
        gfx_texture_set(texture);
        gfx_quads_begin();
        for (int i = 0; i < QUADS; i++) {
            const VERTEX &v = prepared[i * 4];
            gfx_quads_setsubset(0, 0, 1, 1);
            gfx_quads_draw_topleft(v.x, v.y, 4, 4);
        }
        gfx_quads_end();
        ours_submit_ns += elapsed_ns(t0);
        glFinish();
        ours_ns += elapsed_ns(t0);

        gfx_clear(0, 0, 0);
        glFinish();
        auto t1 = std::chrono::steady_clock::now();
        gfx_texture_set(texture);
        glVertexPointer(3, GL_FLOAT, sizeof(VERTEX), &prepared[0].x);
        glTexCoordPointer(2, GL_FLOAT, sizeof(VERTEX), &prepared[0].u);
        glColorPointer(4, GL_FLOAT, sizeof(VERTEX), &prepared[0].r);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glEnableClientState(GL_COLOR_ARRAY);
        glDrawArrays(GL_QUADS, 0, QUADS * 4);
        reference_submit_ns += elapsed_ns(t1);
        glFinish();
        reference_ns += elapsed_ns(t1);
        passes++;
    }
    state.counters["ours_ns"] = (double)ours_ns / passes;
    state.counters["reference_ns"] = (double)reference_ns / passes;
    state.counters["ratio"] = (double)ours_ns / (double)reference_ns;
    // Until the calls return, before the GPU (here the software rasteriser) finishes.
    state.counters["submit_ratio"] = (double)ours_submit_ns / (double)reference_submit_ns;
    gfx_shutdown();
}
BENCHMARK(BM_QuadBatchVsDrawArrays)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}   // namespace

BENCHMARK_MAIN();
