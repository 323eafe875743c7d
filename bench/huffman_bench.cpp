// Huffman decode of packet-like payloads against zlib's uncompress of the same payloads.
// Prints ours_ns reference_ns ratio (per pass over all payloads); the target is ratio <= 1.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/huffman.h"
#include "engine/packer.h"

// Builds a fixed set of 256 payloads once, packs each with both compressors, then times decoding
// the whole set one decoder after the other in every benchmark iteration. Both packed forms come
// from the same raw bytes, so the two times cover equal output. Setup and the size totals stay
// outside the timed loop, and the results leave as counters averaged over the passes.
struct PAYLOAD {
    std::vector<unsigned char> raw, ours, zlib;
};

// Snapshot deltas as the server sends them: mostly unchanged fields (0) and small var-ints,
// a few hundred bytes each.
static std::vector<PAYLOAD> make_payloads() {
    std::vector<PAYLOAD> payloads;
    // The fixed seed gives the same payloads on each call, so repeated runs of the benchmark
    // decode identical data.
    uint32_t seed = 1;
    auto next = [&]() { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int p = 0; p < 256; p++) {
        int ints[400];
        int count = 60 + next() % 300;
        for (int i = 0; i < count; i++) {
            int r = next() % 100;
            // About 70% zeros, 20% values in -32..31 and 10% in -2000..1999.
            ints[i] = r < 70 ? 0 : r < 90 ? (int)(next() % 64) - 32 : (int)(next() % 4000) - 2000;
        }
        PAYLOAD payload;
        // Room for five bytes per int while packing; the next line cuts it to the length actually
        // written.
        payload.raw.resize(count * 5);
        payload.raw.resize(intarray_compress(ints, count * 4, payload.raw.data(), (int)payload.raw.size()));
        payload.ours.resize(payload.raw.size() * 2 + 3);
        payload.ours.resize(net_compress(payload.raw.data(), (int)payload.raw.size(), payload.ours.data(),
                                         (int)payload.ours.size()));
        // compress reads length as the buffer's capacity and overwrites it with the packed size,
        // hence the second resize.
        uLongf length = compressBound(payload.raw.size());
        payload.zlib.resize(length);
        compress(payload.zlib.data(), &length, payload.raw.data(), payload.raw.size());
        payload.zlib.resize(length);
        payloads.push_back(payload);
    }
    return payloads;
}

static void BM_HuffmanDecodeVsZlib(benchmark::State &state) {
    // Comes before make_payloads, which already calls net_compress.
    net_compression_init();
    std::vector<PAYLOAD> payloads = make_payloads();
    // Large enough for any payload: at most 359 ints of 5 bytes, 1795 bytes.
    unsigned char out[4096];
    int64_t ours_ns = 0, zlib_ns = 0, passes = 0;
    size_t raw_bytes = 0, ours_bytes = 0, zlib_bytes = 0;
    for (auto &p : payloads) {
        raw_bytes += p.raw.size();
        ours_bytes += p.ours.size();
        zlib_bytes += p.zlib.size();
    }
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (auto &p : payloads) {
            int n = net_decompress(p.ours.data(), (int)p.ours.size(), out, sizeof(out));
            benchmark::DoNotOptimize(n);
        }
        auto t1 = std::chrono::steady_clock::now();
        for (auto &p : payloads) {
            // Set anew for each payload, since uncompress replaces it with the decoded size; a
            // larger payload after a smaller one would otherwise not fit.
            uLongf length = sizeof(out);
            int result = uncompress(out, &length, p.zlib.data(), p.zlib.size());
            benchmark::DoNotOptimize(result);
        }
        auto t2 = std::chrono::steady_clock::now();
        ours_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
        zlib_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(t2 - t1).count();
        passes++;
    }
    state.counters["ours_ns"] = (double)ours_ns / passes;
    state.counters["reference_ns"] = (double)zlib_ns / passes;
    // Both totals cover the same passes, so the count cancels out; below 1 means the Huffman
    // decoder was faster.
    state.counters["ratio"] = (double)ours_ns / (double)zlib_ns;
    state.counters["raw_bytes"] = (double)raw_bytes;
    state.counters["ours_bytes"] = (double)ours_bytes;
    state.counters["zlib_bytes"] = (double)zlib_bytes;
}
BENCHMARK(BM_HuffmanDecodeVsZlib)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
