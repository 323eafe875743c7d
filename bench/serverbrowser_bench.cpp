// A full re-filter and re-sort of 8,000 listed servers (quick search over names, maps and
// players, then a sort by name), against the budget of one frame at 60 frames per second.
// Prints ours_ns per pass, reference_ns (1/60 s) and their ratio; below 1 fits in a frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "engine/client/serverbrowser.h"
#include "engine/config.h"
#include "engine/client/client_config.h"

namespace {

// Each server is added under its address first, then a second call with the same address supplies
// its info.
void fill(int count) {
    // The constant seed repeats the same sequence on each run, though C++ leaves the order of the
    // random() calls inside one argument list to the compiler.
    std::mt19937 random(5);
    const char *words[] = {"pib", "arena", "hook", "laser", "frag", "ctf", "insta", "noob", "pro", "fun"};
    srvbrowse_refresh(SRVBROWSE_INTERNET);
    for (int i = 0; i < count; i++) {
        NET_ADDRESS address;
        sys_zero_bytes(&address, sizeof(address));
        address.type = NET_ADDR_IPV4;
        // The index is spread over three bytes so that no two servers share an address: 7999 is
        // 0x1F3F and gives 10.0.31.63.
        address.ip[0] = 10;
        address.ip[1] = (unsigned char)(i >> 16);
        address.ip[2] = (unsigned char)(i >> 8);
        address.ip[3] = (unsigned char)i;
        address.port = 8303;
        SERVER_INFO info;
        sys_zero_bytes(&info, sizeof(info));
        sys_str_format(info.name, sizeof(info.name), "%s %s server %d", words[random() % 10],
                       words[random() % 10], (int)(random() % 1000));
        sys_str_format(info.map, sizeof(info.map), "%s%d", random() % 2 ? "dm" : "ctf", (int)(random() % 10));
        sys_str_copy(info.game_type, random() % 3 ? "DM" : "CTF", sizeof(info.game_type));
        sys_str_copy(info.version, "0.5 b67d1f1a1eea234e", sizeof(info.version));
        info.max_players = 16;
        // 0 to 16, so the count never exceeds max_players; the name loop below needs a record for
        // each.
        info.num_players = (int)(random() % 17);
        info.num_player_records = info.num_players;
        for (int p = 0; p < info.num_players; p++)
            sys_str_format(info.players[p].name, sizeof(info.players[p].name), "%s%d", words[random() % 10],
                           (int)(random() % 100));
        srvbrowse_set(&address, SRVBROWSE_SET_MASTER_ADD, -1, nullptr);
        srvbrowse_set(&address, SRVBROWSE_SET_INFO, -1, &info);
    }
}

void BM_ResortAndRefilter(benchmark::State &state) {
    // Comes before the overrides below, which a later reset would undo.
    config_reset_defaults();
    client_config.b_filter_pure = 0;
    client_config.b_filter_pure_map = 0;
    client_config.b_max_requests = 0;
    fill(8000);
    // Run once untimed, so the first pass over a fresh list stays out of the figures.
    srvbrowse_update();
    // Map names here are "dm" or "ctf" plus a digit, so matches come from server and player names.
    sys_str_copy(client_config.b_filter_string, "pro", sizeof(client_config.b_filter_string));
    int64_t total_ns = 0, passes = 0;
    for (auto _ : state) {
        client_config.b_sort_order ^= 1;   // a changed setting: the next update filters and sorts again
        auto t0 = std::chrono::steady_clock::now();
        srvbrowse_update();
        total_ns +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        passes++;
        benchmark::DoNotOptimize(srvbrowse_sorted_num());
    }
    double ours = (double)total_ns / (double)passes;
    // About 16,666,667 ns; a pass of 8,000,000 ns would print a ratio of 0.480.
    double reference = 1e9 / 60.0;
    state.counters["listed"] = srvbrowse_num();
    state.counters["passing"] = srvbrowse_sorted_num();
    // Google Benchmark may call this function several times while it settles the iteration count,
    // so the line can appear more than once.
    printf("resort_8000: ours_ns %.0f reference_ns %.0f ratio %.3f\n", ours, reference, ours / reference);
}
BENCHMARK(BM_ResortAndRefilter)->Unit(benchmark::kMillisecond);

}   // namespace

BENCHMARK_MAIN();
