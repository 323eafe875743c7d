// What bots cost the server: dm1 with 15 bots against the same map with 15 wandering dummies,
// each a minute of game time on a fake clock (the server's own loop, no sockets in use). Prints
// bots_ns dummies_ns budget_ns ratio per tick, where the ratio is what the bots' thinking adds
// (bots_ns - dummies_ns) over the 20 ms tick (target: ratio <= 0.05); then the graph's building
// time and size for every bundled map, and for a 1000 x 1000 map that must fall back.
// Run from the build folder (the data directory is "data"), or set PINDREL_DATA.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/system.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/huffman.h"
#include "engine/network.h"
#include "engine/storage.h"
#include "engine/server/game_export.h"
#include "engine/server/server.h"
#include "game/server/gameworld.h"
#include "game/collision.h"
#include "game/mapitems.h"
#include "game/server/bot.h"
#include "game/server/bot_nav.h"
#include "game/server/gameserver_config.h"
#include "engine/server/server_config.h"

namespace {

int64_t fake_now;
int64_t fake_time() { return fake_now; }

int64_t wall_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char *data_dir() {
    const char *env = getenv("PINDREL_DATA");
    return env ? env : "data";
}

// Nanoseconds per tick of a minute on `map` with that many bots or dummies.
int64_t tick_ns(const char *map, int bots, int dummies) {
    config_reset_defaults();
    storage_set_data_dir(data_dir());
    sys_str_copy(server_config.sv_map, map, sizeof(server_config.sv_map));
    sys_str_copy(server_config.sv_bindaddr, "127.0.0.1", sizeof(server_config.sv_bindaddr));
    server_config.sv_port = 0;
    server_config.sv_max_clients = 16;
    gameserver_config.sv_warmup = 0;
    server_config.sv_bots = bots;
    server_config.dbg_dummies = dummies;
    if (server_init() != 0) {
        fprintf(stderr, "cannot start the server on %s (data directory %s)\n", map, data_dir());
        exit(1);
    }
    const int ticks = 60 * SERVER_TICK_SPEED;
    int64_t total = 0;
    for (int t = 0; t < ticks; t++) {
        fake_now += sys_time_freq() / SERVER_TICK_SPEED;
        int64_t start = wall_ns();
        server_update();
        total += wall_ns() - start;
    }
    server_shutdown("bench over");
    return total / ticks;
}

}   // namespace

int main() {
    sys_net_init();
    net_compression_init();
    fake_now = 1000 * sys_time_freq();
    sys_time_set_source(fake_time);
    config_register_commands();
    server_register_game(gameserver_export());
    server_register_commands();
    storage_set_user_dir("");

    tick_ns("dm1", 15, 0);   // warm the caches once
    int64_t bots = tick_ns("dm1", 15, 0), dummies = tick_ns("dm1", 0, 15);
    const int64_t budget = 1000000000 / SERVER_TICK_SPEED;
    printf("bots_ns dummies_ns budget_ns ratio\n%lld %lld %lld %.4f\n", (long long)bots, (long long)dummies,
           (long long)budget, (double)(bots - dummies) / (double)budget);

    printf("map nodes edges simulated_ticks build_ms memory_kb\n");
    TUNE_SET tuning;
    for (const char *map : {"dm1", "dm2", "ctf1", "debug_test", "debug_test2"}) {
        config_reset_defaults();
        storage_set_data_dir(data_dir());
        sys_str_copy(server_config.sv_map, map, sizeof(server_config.sv_map));
        server_config.sv_port = 0;
        sys_str_copy(server_config.sv_bindaddr, "127.0.0.1", sizeof(server_config.sv_bindaddr));
        if (server_init() != 0)
            return 1;
        NAV_GRAPH graph;
        int64_t start = wall_ns();
        nav_build(&graph, &tuning);
        int64_t ms = (wall_ns() - start) / 1000000;
        size_t bytes = graph.nodes.size() * sizeof(NAV_NODE) + graph.edges.size() * sizeof(NAV_EDGE) +
                       graph.node_at.size() * sizeof(int);
        printf("%s %d %d %lld %lld %zu\n", map, (int)graph.nodes.size(), (int)graph.edges.size(),
               graph.sim_ticks, (long long)ms, bytes / 1024);
        server_shutdown("bench over");
    }

    // The huge map: floors on every other row, far past the limits.
    std::vector<TILE> tiles((size_t)1000 * 1000);
    for (int y = 1; y < 1000; y += 2)
        for (int x = 0; x < 1000; x++)
            tiles[(size_t)(y * 1000 + x)].index = 1;
    collision_set_tiles(tiles.data(), 1000, 1000);
    NAV_GRAPH graph;
    int64_t start = wall_ns();
    bool built = nav_build(&graph, &tuning);
    printf("huge_1000x1000 built=%d build_ms=%lld\n", built ? 1 : 0,
           (long long)((wall_ns() - start) / 1000000));
    collision_reset();
    return 0;
}
