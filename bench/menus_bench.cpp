// The server browser page listing 8,000 servers (filtered and sorted by ping) against the same
// menus frame with an empty list, both drawn and finished on the GPU (the frame's swap). Prints
// ours_ns reference_ns ratio per frame; the target is ratio <= 2, which holds only while the page
// lays out the rows in view and nothing per server beyond a sum. resort_ns is one full re-filter
// and re-sort of the 8,000 entries (target below a 60 Hz frame, 16.7 ms).
// Runs the real client on SDL's offscreen driver. The data directory is PINDREL_DATA_DIR when set,
// else the build's (beside the bench folder), else wherever the program itself would look. Settings
// and other user files go to a fresh temporary folder, removed at exit.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/game_export.h"
#include "engine/client/graphics.h"
#include "engine/client/serverbrowser.h"
#include "engine/config.h"
#include "game/client/components/menus/menus.h"
#include "game/client/gameclient.h"
#include "game/editor/editor.h"
#include "engine/client/client_config.h"

namespace {

enum { SERVERS = 8000 };

int64_t elapsed_ns(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

bool started = false;
std::string program = "pindrel";
std::string data_dir;
std::string user_home;

void find_data_dir() {
    if (const char *env = getenv("PINDREL_DATA_DIR")) {
        data_dir = env;
        return;
    }
    size_t slash = program.rfind('/');
    std::string beside =
        (slash == std::string::npos ? std::string(".") : program.substr(0, slash)) + "/../data";
    if (sys_dir_exists(beside.c_str()))
        data_dir = beside;
}

// The client writes its settings on the way out: a home of its own keeps the user's untouched.
bool make_user_home() {
    char home[] = "/tmp/pindrel-menus-XXXXXX";
    if (!mkdtemp(home))
        return false;
    user_home = home;
    setenv("XDG_DATA_HOME", home, 1);
    unsetenv("APPDATA");
    return true;
}

void remove_user_home() {
    if (user_home.empty())
        return;
    std::string command = "rm -rf '" + user_home + "'";
    if (system(command.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", user_home.c_str());
}

bool start_client() {
    if (started)
        return true;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    std::vector<std::string> args = {program};
    if (!data_dir.empty())
        args.insert(args.end(), {"-d", data_dir});
    args.insert(args.end(), {"cl_version_server \"\"", "gfx_fullscreen 0", "gfx_vsync 0", "snd_enable 0",
                             "cl_show_welcome 0", "b_max_requests 0", "gfx_screen_width 800",
                             "gfx_screen_height 600", "ui_page 5"});
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back((char *)arg.c_str());
    client_register_game(gameclient_export());
    client_register_editor(editor_export());
    client_start((int)argv.size(), argv.data());
    if (client_loop_start() != 0)
        return false;
    started = true;
    return true;
}

// Entries on loopback ports nobody listens on, answered at once: no request leaves the process.
void fill_browser() {
    srvbrowse_refresh(SRVBROWSE_INTERNET);
    const char *types[] = {"DM", "TDM", "CTF"};
    for (int i = 0; i < SERVERS; i++) {
        NET_ADDRESS address = {};
        address.type = 1;
        address.ip[0] = 127;
        address.ip[3] = 1;
        address.port = (unsigned short)(20000 + i);
        srvbrowse_set(&address, SRVBROWSE_SET_MASTER_ADD, 0, nullptr);
        SERVER_INFO info = {};
        sys_str_format(info.name, sizeof(info.name), "Benchmark server number %d", i);
        sys_str_copy(info.game_type, types[i % 3], sizeof(info.game_type));
        sys_str_format(info.map, sizeof(info.map), "map%d", i % 37);
        sys_str_copy(info.version, CLIENT_NET_VERSION, sizeof(info.version));
        info.max_players = 16;
        info.num_players = i % 17;
        info.num_player_records = info.num_players < 16 ? info.num_players : 16;
        info.progression = i % 100;
        srvbrowse_set(&address, SRVBROWSE_SET_INFO, 0, &info);
    }
    srvbrowse_update();
}

int64_t frame_ns() {
    auto t0 = std::chrono::steady_clock::now();
    game_client.menus->render();
    gfx_swap();
    return elapsed_ns(t0);
}

void BM_BrowserPageVsEmptyMenus(benchmark::State &state) {
    if (!start_client()) {
        state.SkipWithError("no GL context");
        return;
    }
    client_config.b_sort = SRVBROWSE_SORT_PING;
    client_config.b_filter_empty = 1;   // a filter that drops some of them
    client_config.b_filter_pure_map = 0;
    srvbrowse_refresh(SRVBROWSE_INTERNET);
    srvbrowse_update();
    for (int i = 0; i < 10; i++)
        frame_ns();
    int64_t reference_ns = 0, ours_ns = 0, resort_ns = 0, passes = 0;
    for (auto _ : state) {
        srvbrowse_refresh(SRVBROWSE_INTERNET);
        srvbrowse_update();
        for (int i = 0; i < 10; i++)
            reference_ns += frame_ns();

        fill_browser();
        for (int i = 0; i < 10; i++)
            ours_ns += frame_ns();

        client_config.b_sort_order ^= 1;   // a changed setting re-filters and re-sorts everything
        auto t0 = std::chrono::steady_clock::now();
        srvbrowse_update();
        resort_ns += elapsed_ns(t0);
        passes++;
    }
    state.counters["servers_shown"] = srvbrowse_sorted_num();
    state.counters["ours_ns"] = (double)ours_ns / (passes * 10);
    state.counters["reference_ns"] = (double)reference_ns / (passes * 10);
    state.counters["ratio"] = (double)ours_ns / (double)reference_ns;
    state.counters["resort_ns"] = (double)resort_ns / passes;
}
BENCHMARK(BM_BrowserPageVsEmptyMenus)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}   // namespace

int main(int argc, char **argv) {
    program = argv[0];
    find_data_dir();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!make_user_home()) {
        fprintf(stderr, "cannot create a temporary user folder\n");
        return 1;
    }
    atexit(remove_user_home);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
