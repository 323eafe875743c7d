// pindrel-load: what the server costs, whether it holds up, and a lossy link for real programs.
//
//   pindrel-load bench CLIENTS wide         CLIENTS spread over a 200 × 200 arena: bytes per client
//                                           with and without leaving out what is far from a view.
//   pindrel-load bench [CLIENTS]            one in-process server and CLIENTS (16) scripted clients
//                                           moving and firing on a fake clock; prints the tick
//                                           cost against the 20 ms budget, the snapshot cost per
//                                           client and the bytes sent per client and second.
//   pindrel-load soak [CLIENTS] [SECONDS] [realtime]
//                                           the same for SECONDS (600) of game time; fails when
//                                           memory grows after the first minute or a client drops.
//                                           With "realtime" it runs on the real clock, 20 ms a step.
//   pindrel-load relay SERVER_PORT LOSS [JITTER_MS]
//                                           a relay on an ephemeral loopback port to
//                                           127.0.0.1:SERVER_PORT dropping LOSS (0..1) of the
//                                           datagrams each way and holding the others 0..JITTER_MS;
//                                           prints "relay port N", runs until killed.
// Timings use the wall clock of the C++ library; the server itself runs on the fake clock.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/cmdline.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/storage.h"
#include "game/server/gameworld.h"
#include "engine/server/game_export.h"
#include "engine/server/server.h"
#include "testkit/relay.h"
#include "testkit/scripted_client.h"
#include "engine/server/server_config.h"

// The path is relative, so the tree is made under the current working directory. start_server
// writes maps/load.map below it and also uses it as the data directory; stop_server builds the
// same path again to delete the map.
static const char *const MAP_DIR = "pindrel-load-data";

// A steady clock never steps backwards and ignores the fake test clock, so the difference of two
// readings is real time spent even while game time is simulated.
static int64_t wall_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Carries one run from start_server through step to stop_server. The clients are held by pointer
// so that their addresses stay valid while the vector grows. `clients` must remain the first
// member, because bench resets the other fields with LOAD_RUN{std::move(run.clients)}.
struct LOAD_RUN {
    std::vector<std::unique_ptr<SCRIPTED_CLIENT>> clients;
    bool realtime = false;
    // Time spent in server_update over all steps, including those where the tick did not move.
    int64_t update_ns = 0;
    // The same time split by the parity of the tick reached; bench subtracts the two averages to
    // isolate the cost of snapshots.
    int64_t snapshot_tick_ns = 0, other_tick_ns = 0;
    int snapshot_ticks = 0, other_ticks = 0;
};

// The standard load map: a 50 × 24 room, everyone in view of everyone.
static std::vector<std::string> room_rows() {
    std::vector<std::string> rows = {"##################################################"};
    for (int y = 0; y < 22; y++) {
        std::string row = "#";
        // The bottom row has a spawn point at x = 3, 6, ... 48, which makes 16. Platforms lie in
        // rows 5, 11 and 17 as blocks six tiles wide; y / 6 flips which blocks are solid, so row 5
        // fills x = 12..17 while row 11 fills x = 6..11 and 18..23.
        for (int x = 1; x < 49; x++)
            row += (y == 21 && x % 3 == 0) ? 'S' : (y % 6 == 5 && (x / 6) % 2 == y / 6 % 2) ? '#' : '.';
        rows.push_back(row + "#");
    }
    rows.push_back(rows[0]);
    return rows;
}

// A 200 × 200 arena, far larger than a view: floors every 20 rows, spawn points spread over it.
static std::vector<std::string> arena_rows() {
    const int side = 200;
    std::vector<std::string> rows((size_t)side, std::string((size_t)side, '.'));
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++)
            if (x == 0 || y == 0 || x == side - 1 || y == side - 1 || (y % 20 == 19 && x % 40 != 0))
                rows[(size_t)y][(size_t)x] = '#';
    // Rows 18, 58, 98, 138 and 178 are each the row just above a floor row, and x is 20, 70, 120
    // or 170, giving 20 spawn points.
    for (int y = 18; y < side; y += 40)
        for (int x = 20; x < side; x += 50)
            rows[(size_t)y][(size_t)x] = 'S';
    return rows;
}

// Brings up the server in this process and starts connecting the clients, returning -1 on the
// first failure. run->realtime must be set beforehand, since it decides whether the fake clock
// starts. Connections are only begun here; the steps in join_all complete them.
static int start_server(LOAD_RUN *run, int num_clients, bool wide = false) {
    test_net_setup();
    if (!run->realtime)
        test_clock_start();
    config_register_commands();
    // The defaults are restored before the fields below are assigned, so that the reset cannot
    // undo them.
    config_reset_defaults();
    server_register_game(gameserver_export());
    server_register_commands();
    std::string maps = std::string(MAP_DIR) + "/maps";
    sys_make_dir(MAP_DIR);
    sys_make_dir(maps.c_str());
    std::vector<std::string> rows = wide ? arena_rows() : room_rows();
    if (scripted_write_map(maps + "/load.map", rows) != 0) {
        fprintf(stderr, "pindrel-load: cannot write the map under %s\n", MAP_DIR);
        return -1;
    }
    storage_set_user_dir("");
    storage_set_data_dir(MAP_DIR);
    // This name has to match the load.map written above, and the file must exist before
    // server_init.
    sys_str_copy(server_config.sv_map, "load", sizeof(server_config.sv_map));
    sys_str_copy(server_config.sv_bindaddr, "127.0.0.1", sizeof(server_config.sv_bindaddr));
    // Port 0 lets the system pick a free port; the clients get the actual one from netserver_port.
    server_config.sv_port = 0;
    server_config.sv_max_clients = num_clients;
    if (server_init() != 0)
        return -1;
    for (int i = 0; i < num_clients; i++) {
        run->clients.push_back(std::make_unique<SCRIPTED_CLIENT>());
        SCRIPTED_CLIENT *c = run->clients.back().get();
        c->name = "load " + std::to_string(i);
        c->local_map = maps + "/load.map";
        if (scripted_client_connect(c, netserver_port(server.net)) != 0)
            return -1;
    }
    return 0;
}

// Advances the run by one 20 ms step: wait or move the clock, send inputs, update the server, then
// update the clients. Only the server's part is timed, so the cost of the scripted clients stays
// out of the figures.
static void step(LOAD_RUN *run, bool playing) {
    if (run->realtime) {
        int64_t wait = server_tick_start_time(server.tick + 1) - sys_time_get();
        // The division truncates to whole milliseconds, so one is added to avoid waking before the
        // tick is due: a wait of 12.3 ms sleeps for 13.
        if (wait > 0)
            sys_sleep((int)(wait * 1000 / sys_time_freq()) + 1);
    } else {
        test_clock_advance_ms(20);
    }
    for (size_t i = 0; playing && i < run->clients.size(); i++) {
        SCRIPTED_CLIENT *c = run->clients[i].get();
        if (c->phase != SCRIPTED_ENTERED || c->received < 2)
            continue;
        // Adding the client's index shifts each client's pattern by a tick, so they don't all
        // turn, jump and fire together.
        int t = server.tick + (int)i;
        OBJ_PLAYER_INPUT input = {};
        input.player_state = PLAYERSTATE_PLAYING;
        // Runs through -1, 0 and 1, holding each for 70 ticks. Jump is held for 6 ticks in every
        // 45, and the hook for 34 in every 120.
        input.direction = (t / 70) % 3 - 1;
        input.jump_held = t % 45 < 6;
        input.hook_held = t % 120 > 60 && t % 120 < 95;
        // Goes up by one every 8 ticks and wraps from 63 to 0.
        input.fire_count = (t / 8) & 63;
        // The aim point circles at radius 200 around (0, -100), one turn in about 209 ticks. The
        // circle keeps about 100 units away from the origin, so the aim never collapses to a zero
        // vector.
        input.aim_x = (int)(cosf((float)t * 0.03f) * 200.0f);
        input.aim_y = (int)(sinf((float)t * 0.03f) * 200.0f) - 100;
        // The input is addressed two ticks ahead of the current one, which leaves it time to reach
        // the server before that tick.
        scripted_client_send_input(c, server.tick + 2, input);
    }
    int tick_before = server.tick;
    int64_t start = wall_ns();
    server_update();
    int64_t spent = wall_ns() - start;
    run->update_ns += spent;
    // An update may leave the tick where it was; counting such a call would pull down the averages
    // per tick. Even ticks are booked as snapshot ticks, odd ones as plain ticks.
    if (server.tick != tick_before) {
        if (server.tick % 2 == 0) {
            run->snapshot_tick_ns += spent;
            run->snapshot_ticks++;
        } else {
            run->other_tick_ns += spent;
            run->other_ticks++;
        }
    }
    for (auto &c : run->clients)
        scripted_client_update(c.get());
}

// Uses the same condition as step does before sending input, so once this holds every client plays
// from the next playing step.
static bool all_in(const LOAD_RUN *run) {
    for (const auto &c : run->clients)
        if (c->phase != SCRIPTED_ENTERED || c->received < 2)
            return false;
    return true;
}

static int join_all(LOAD_RUN *run) {
    // The limit of 1000 steps is 20 s of game time, so a client that cannot join ends the run
    // instead of hanging it. No inputs are sent while joining.
    for (int i = 0; i < 1000 && !all_in(run); i++)
        step(run, false);
    if (!all_in(run)) {
        fprintf(stderr, "pindrel-load: not every client joined\n");
        return -1;
    }
    return 0;
}

// Closes the clients while the server is still up, then shuts it down. The fake clock is stopped
// only if start_server started it. The map file is deleted but its directories stay.
static void stop_server(LOAD_RUN *run) {
    for (auto &c : run->clients)
        scripted_client_close(c.get());
    server_shutdown("load run over");
    if (!run->realtime)
        test_clock_stop();
    std::string map = std::string(MAP_DIR) + "/maps/load.map";
    sys_file_delete(map.c_str());
}

// Snapshot bytes and datagram bytes per client and second over `ticks` of play.
static void measure_bytes(LOAD_RUN *run, int ticks, double *snapshot, double *datagrams) {
    // The counters are cumulative, so the result is the difference between two readings. All slots
    // are summed, which avoids having to know which slot each client got; an unused slot adds
    // nothing.
    int64_t bytes_before[MAX_CLIENTS];
    for (int i = 0; i < MAX_CLIENTS; i++)
        bytes_before[i] = server.clients[i].snapshot_bytes;
    unsigned sent_before = sys_net_stats()->sent_bytes;
    for (int i = 0; i < ticks; i++)
        step(run, true);
    int64_t snapshot_bytes = 0;
    for (int i = 0; i < MAX_CLIENTS; i++)
        snapshot_bytes += server.clients[i].snapshot_bytes - bytes_before[i];
    // At 50 ticks a second, 1000 ticks are 20 s; 1,000,000 bytes over that time among 16 clients
    // come to 3125 bytes per client and second. The datagram figure covers both directions because
    // server and clients share this process's network counters.
    double seconds = ticks / (double)SERVER_TICK_SPEED;
    int n = (int)run->clients.size();
    *snapshot = snapshot_bytes / seconds / n;
    *datagrams = (sys_net_stats()->sent_bytes - sent_before) / seconds / n;
}

// 16 players spread over a map much larger than a view, with and without leaving out what lies
// far outside each client's view.
static int bench_wide(int num_clients) {
    LOAD_RUN run;
    if (start_server(&run, num_clients, true) != 0 || join_all(&run) != 0)
        return 1;
    // Lets play settle for 100 ticks so that the traffic of joining stays out of the measurement.
    for (int i = 0; i < 100; i++)
        step(&run, true);
    double clipped_snap, clipped_net, full_snap, full_net;
    // The first pass uses the clipping setting as it stands, so clipping has to be on by default
    // for the "clipped" column to be true. The second pass continues the same game with it off,
    // and the setting is then put back.
    measure_bytes(&run, 1000, &clipped_snap, &clipped_net);
    gameserver_set_view_clipping(0);
    measure_bytes(&run, 1000, &full_snap, &full_net);
    gameserver_set_view_clipping(1);
    printf("clients %d on a 200 x 200 arena, 1000 ticks each way\n", num_clients);
    printf("%-44s %12s %12s %8s\n", "bytes per client and second", "clipped", "everything", "ratio");
    printf("%-44s %12.0f %12.0f %8.4f\n", "snapshot data", clipped_snap, full_snap, clipped_snap / full_snap);
    printf("%-44s %12.0f %12.0f %8.4f\n", "datagrams after compression, both ways", clipped_net, full_net,
           clipped_net / full_net);
    stop_server(&run);
    return 0;
}

static int bench(int num_clients) {
    LOAD_RUN run;
    if (start_server(&run, num_clients) != 0 || join_all(&run) != 0)
        return 1;
    for (int i = 0; i < 100; i++)
        step(&run, true);
    // Zeroes the timings gathered while joining and warming up but keeps the connected clients.
    // The temporary takes over the vector before the assignment, so the clients survive it.
    run = LOAD_RUN{std::move(run.clients)};
    int64_t bytes_before[MAX_CLIENTS];
    for (int i = 0; i < MAX_CLIENTS; i++)
        bytes_before[i] = server.clients[i].snapshot_bytes;
    unsigned sent_before = sys_net_stats()->sent_bytes;
    const int ticks = 1000;
    for (int i = 0; i < ticks; i++)
        step(&run, true);
    int64_t snapshot_bytes = 0;
    for (int i = 0; i < MAX_CLIENTS; i++)
        snapshot_bytes += server.clients[i].snapshot_bytes - bytes_before[i];
    double seconds = ticks / (double)SERVER_TICK_SPEED;
    double tick_ns = (double)run.update_ns / ticks;
    // The divisor falls back to 1 so that a run without ticks of one kind gives 0 instead of
    // dividing by zero.
    double snap_ns = (double)run.snapshot_tick_ns / (run.snapshot_ticks ? run.snapshot_ticks : 1);
    double plain_ns = (double)run.other_tick_ns / (run.other_ticks ? run.other_ticks : 1);
    const double budget_ns = 1e9 / SERVER_TICK_SPEED;
    printf("clients %d, %d ticks\n", num_clients, ticks);
    printf("%-36s %12s %12s %8s\n", "", "ours_ns", "reference_ns", "ratio");
    printf("%-36s %12.0f %12.0f %8.4f\n", "server tick (of the 20 ms budget)", tick_ns, budget_ns,
           tick_ns / budget_ns);
    // What a snapshot tick costs beyond a plain one, shared among the clients: 500,000 ns against
    // 180,000 ns with 16 clients is 20,000 ns each, or 0.001 of the budget.
    printf("%-36s %12.0f %12.0f %8.4f\n", "snapshot build+delta+send per client",
           (snap_ns - plain_ns) / num_clients, budget_ns, (snap_ns - plain_ns) / num_clients / budget_ns);
    printf("per client: snapshot data %.0f bytes/s; datagrams after packet compression, both ways, %.0f "
           "bytes/s\n",
           snapshot_bytes / seconds / num_clients,
           (sys_net_stats()->sent_bytes - sent_before) / seconds / num_clients);
    stop_server(&run);
    return 0;
}

// Plays for the given game time and returns 1 if memory grew, a client dropped or a checksum
// failed. The loop follows server.tick rather than counting steps, because an update on the real
// clock need not advance the tick.
static int soak(int num_clients, int seconds, bool realtime) {
    LOAD_RUN run;
    run.realtime = realtime;
    if (start_server(&run, num_clients) != 0 || join_all(&run) != 0)
        return 1;
    int end_tick = server.tick + seconds * SERVER_TICK_SPEED;
    int minute_tick = server.tick + 60 * SERVER_TICK_SPEED;
    // Zero means the baseline has not been taken yet. Runs shorter than a minute never take it,
    // and both memory figures print as 0.
    int after_minute = 0;
    int peak_after_minute = 0;
    while (server.tick < end_tick) {
        step(&run, true);
        int allocated = sys_memory_stats()->allocated;
        if (!after_minute && server.tick >= minute_tick)
            after_minute = allocated;
        if (after_minute && allocated > peak_after_minute)
            peak_after_minute = allocated;
    }
    // Has to be counted before stop_server, which closes the clients.
    int dropped = 0, crc_errors = 0;
    for (const auto &c : run.clients) {
        dropped += c->phase != SCRIPTED_ENTERED;
        crc_errors += c->crc_errors;
    }
    printf("soak: %d clients, %d s of game time, memory after 1 min %d bytes, peak later %d bytes, %d "
           "dropped, %d crc errors\n",
           num_clients, seconds, after_minute, peak_after_minute, dropped, crc_errors);
    stop_server(&run);
    // A minute of snapshot history per client is the most that may come and go.
    bool grew = seconds > 60 && peak_after_minute > after_minute + after_minute / 10;
    // Growth counts only beyond a tenth over the baseline: from 10,000,000 bytes, a later peak
    // above 11,000,000 fails.
    if (grew || dropped || crc_errors) {
        printf("soak FAILED\n");
        return 1;
    }
    printf("soak ok\n");
    return 0;
}

// Returns only if the relay cannot be opened. The fake clock is not started here, so delays run in
// real time.
static int relay(int server_port, double loss, int jitter_ms) {
    test_net_setup();
    RELAY r;
    RELAY_CONFIG cfg = {loss, 0.0, 0.0, jitter_ms, 0, 12345};
    if (relay_open(&r, server_port, cfg) != 0) {
        fprintf(stderr, "pindrel-load: cannot open the relay\n");
        return 1;
    }
    printf("relay port %d\n", relay_port(&r));
    // Output to a pipe is buffered and the loop below never ends, so without the flush a program
    // waiting to read the port would not see it.
    fflush(stdout);
    for (;;) {
        relay_pump(&r);
        // Sleeping 1 ms between pumps keeps the loop from taking a whole processor core.
        sys_sleep(1);
    }
}

static const CMDLINE_USAGE usage = {
    "pindrel-load",
    "bench [CLIENTS] [wide]\nsoak [CLIENTS] [SECONDS] [realtime]\nrelay SERVER_PORT LOSS [JITTER_MS]",
    "Measure what a Pindrel server costs, soak it, or relay a lossy link.",
    "  bench        CLIENTS (16) scripted clients on a fake clock: tick cost, snapshot cost, bytes;\n"
    "               with \"wide\", the clients spread over a 200 x 200 arena, bytes with and\n"
    "               without view clipping\n"
    "  soak         the same for SECONDS (600); fails when memory grows or a client drops\n"
    "  relay        a relay to 127.0.0.1:SERVER_PORT dropping LOSS (0..1) of the datagrams and\n"
    "               holding each of the others 0..JITTER_MS (0) milliseconds",
    nullptr,
    0};

// A number argument, whole and within its limits, or a line that says what is allowed.
static bool number_arg(int argc, char **argv, int index, const char *name, double fallback, double min,
                       double max, bool whole, double *value) {
    *value = fallback;
    // A missing argument takes the fallback without a range check. SERVER_PORT's fallback of 0
    // lies outside its range, but main requires that argument to be present.
    if (index >= argc)
        return true;
    char *end = nullptr;
    *value = strtod(argv[index], &end);
    // Rejects text with no number, trailing characters as in "16x", and values out of range. The
    // range test is written as a negation so that "nan", which fails every comparison, is refused
    // too.
    if (end == argv[index] || *end || !(*value >= min && *value <= max) ||
        (whole && *value != std::floor(*value))) {
        fprintf(stderr, "pindrel-load: %s must be %s from %g to %g, not '%s'\n", name,
                whole ? "a whole number" : "a number", min, max, argv[index]);
        return false;
    }
    return true;
}

// Exits with 2 for bad arguments, 1 for a run that failed and 0 for success. A negative status
// from cmdline_options means there is still work to do.
int main(int argc, char **argv) {
    int status = cmdline_options(argc, argv, &usage);
    if (status >= 0)
        return status;
    const char *mode = argc > 1 ? argv[1] : "";
    double clients, seconds, port, loss, jitter;
    if (strcmp(mode, "bench") == 0 || strcmp(mode, "soak") == 0) {
        // The server has MAX_CLIENTS slots; more clients would only be refused.
        if (!number_arg(argc, argv, 2, "CLIENTS", 16, 1, MAX_CLIENTS, true, &clients))
            return 2;
        // "wide" is recognised only after CLIENTS; in its place it would be parsed as a number and
        // refused.
        if (strcmp(mode, "bench") == 0 && argc > 3 && strcmp(argv[3], "wide") == 0)
            return bench_wide((int)clients);
        if (strcmp(mode, "bench") == 0)
            return bench((int)clients);
        if (!number_arg(argc, argv, 3, "SECONDS", 600, 1, 86400, true, &seconds))
            return 2;
        return soak((int)clients, (int)seconds, argc > 4 && strcmp(argv[4], "realtime") == 0);
    }
    // A relay call without both port and loss falls through to the usage error, as an unknown mode
    // does.
    if (strcmp(mode, "relay") == 0 && argc > 3) {
        if (!number_arg(argc, argv, 2, "SERVER_PORT", 0, 1, 65535, true, &port) ||
            !number_arg(argc, argv, 3, "LOSS", 0, 0, 1, false, &loss) ||
            !number_arg(argc, argv, 4, "JITTER_MS", 0, 0, 10000, true, &jitter))
            return 2;
        return relay((int)port, loss, (int)jitter);
    }
    cmdline_usage_error(&usage);
    return 2;
}
