// A 2,000-character page of wrapped text laid out and drawn with the default font, against
// laying out the same page without drawing (measuring only). Prints ours_ns (draw) and
// reference_ns (measure) per page, their ratio, and characters drawn per millisecond.
// Fonts come from PINDREL_DATA_DIR, else the data directory next to the bench folder.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "bench_window.h"
#include "engine/client/graphics.h"
#include "engine/client/text.h"
#include "engine/config.h"
#include "engine/storage.h"

namespace {

// main replaces this default before the benchmarks run, and BM_TextPage reads it when it opens its
// window.
std::string data_dir = "data";
FONT_SET font_set;

int64_t elapsed_ns(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

void BM_TextPage(benchmark::State &state) {
    if (!bench_window_start(state, 0, 0, data_dir.c_str()))
        return;
    // A nonzero result means the fonts did not load. The window is already open by then, so this
    // path has to shut the graphics down itself.
    if (font_set_load(&font_set, "fonts/default_font%d.tfnt", "fonts/default_font%d.png",
                      "fonts/default_font%d_b.png", 3, 12, 16, 36) != 0) {
        state.SkipWithError("no fonts in the data directory");
        gfx_shutdown();
        return;
    }
    gfx_text_set_default_font(&font_set);
    std::string page;
    const char *words[] = {"pib ",   "hooks ", "the ", "grenade ", "launcher ", "and ",
                           "jumps ", "over ",  "a ",   "laser ",   "rifle\n"};
    // Stepping by 7 modulo 11 visits all eleven words before repeating (0, 7, 3, 10, 6, ...), so a
    // line break comes once every eleven words.
    for (int i = 0; page.size() < 2000; i++)
        page += words[(i * 7) % 11];
    // The loop can overshoot, so the last word is cut to keep the exact length that chars_per_ms
    // counts on.
    page.resize(2000);

    int64_t draw_ns = 0, measure_ns = 0, passes = 0;
    for (auto _ : state) {
        gfx_clear(0, 0, 0);
        // Waits for the clear to complete, so its cost stays out of the draw time.
        glFinish();
        auto t0 = std::chrono::steady_clock::now();
        TEXT_CURSOR cursor;
        gfx_text_set_cursor(&cursor, 10, 10, 16, TEXTFLAG_RENDER);
        cursor.line_width = 760;
        gfx_text_ex(&cursor, page.c_str(), -1);
        // GL calls may only queue work; waiting here makes draw_ns include the rendering itself.
        glFinish();
        draw_ns += elapsed_ns(t0);

        auto t1 = std::chrono::steady_clock::now();
        // Same position, size and width but no render flag, so only the drawing differs.
        gfx_text_set_cursor(&cursor, 10, 10, 16, 0);
        cursor.line_width = 760;
        gfx_text_ex(&cursor, page.c_str(), -1);
        benchmark::DoNotOptimize(cursor.x);
        measure_ns += elapsed_ns(t1);
        passes++;
    }
    state.counters["ours_ns"] = (double)draw_ns / passes;
    state.counters["reference_ns"] = (double)measure_ns / passes;
    state.counters["ratio"] = (double)draw_ns / (double)measure_ns;
    // For example, 100 passes in 50,000,000 ns give 4000 characters per millisecond.
    state.counters["chars_per_ms"] = 2000.0 * 1e6 * passes / (double)draw_ns;
    gfx_text_set_default_font(nullptr);
    gfx_shutdown();
}
BENCHMARK(BM_TextPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}   // namespace

int main(int argc, char **argv) {
    if (const char *env = getenv("PINDREL_DATA_DIR")) {
        data_dir = env;
    } else {
        // "out/bench/text_bench" gives "out/bench/../data"; a name without a slash gives
        // "./../data", relative to the working directory.
        std::string self = argv[0];
        size_t slash = self.rfind('/');
        data_dir = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/../data";
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
