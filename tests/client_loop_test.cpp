// The frame loop without a window: start-up order effects, the one-shot hitch, quitting.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <functional>

#include "engine/client/client.h"
#include "engine/client/game_export.h"
#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/client/serverbrowser.h"
#include "engine/config.h"
#include "engine/console.h"
#include "game/client/gameclient.h"
#include "support/client_harness.h"
#include "support/deadline.h"
#include "engine/client/client_config.h"

namespace {

TEST(ClientGraph, RingAndScaling) {
    GRAPH graph = {};
    graph_init(&graph, 0, 200);
    for (int i = 1; i <= 130; i++)
        graph_add(&graph, (float)i, 1, 1, 1);
    EXPECT_EQ(graph.index, 130 % GRAPH_SIZE);
    EXPECT_EQ(graph.values[graph.index], 130.0f);
    graph_scale_max(&graph);
    graph_scale_min(&graph);
    EXPECT_EQ(graph.max, 130.0f);
    EXPECT_EQ(graph.min, 3.0f);   // 1 and 2 were overwritten
    // A constant series gives an empty range; drawing it must stay finite (no window here).
    GRAPH flat = {};
    graph_init(&flat, 0, 0);
    graph_scale_max(&flat);
    graph_scale_min(&flat);
    EXPECT_EQ(flat.max, flat.min);
}

TEST(ClientOverlay, TrafficLine) {
    struct {
        unsigned packets, bytes;
        const char *text;
    } cases[] = {
        {0, 0, "send:   1     0+  42=    0 (  0 kbps) avg:     0"},
        {10, 5000, "send:  10  5000+ 420= 5420 ( 42 kbps) avg:   500"},
    };
    for (auto &c : cases) {
        char out[128];
        client_format_traffic(out, sizeof(out), "send", c.packets, c.bytes);
        EXPECT_STREQ(out, c.text);
    }
}

TEST_SERVER *wait_server;   // the fake clock's waits pace it (below)

class ClientLoop : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PINDREL_NULL_GFX", "1", 1);
        sys_time_set_source(nullptr);
        harness.game = gameclient_export();   // some cases count what the game was told
    }
    void TearDown() override {
        client_set_wait(nullptr);
        gfx_null_set_focus(1);
        gfx_null_set_hidden(0);
        client_loop_stop();
        wait_server = nullptr;   // a case that stopped early leaves it set
    }
    CLIENT_HARNESS harness;
};

// Without a window, key events pushed before a frame count as held during that frame.
void hold_keys(std::initializer_list<SDL_Keycode> keys) {
    for (SDL_Keycode key : keys) {
        SDL_Event event = {};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = key;
        SDL_PushEvent(&event);
    }
}

// The limiter's waits run on the fake clock: a wait ends at once when it may end on an event and
// one is queued, else the clock jumps to its end. `on_wait` runs after each jump.
int wait_server_tick;
int64_t wait_server_start;   // the fake time of wait_server_tick
int64_t key_press_at;        // a press arrives at this fake time, 0 for none
int show_window_at;          // with key_press_at: a hidden window is shown then, no key pressed
int fake_wait(int64_t until, int wake_on_event) {
    if (key_press_at && until >= key_press_at) {
        CLIENT_HARNESS::advance_to(key_press_at);
        key_press_at = 0;
        SDL_Event event = {};
        if (show_window_at) {
            gfx_null_set_hidden(0);
            event.type = SDL_WINDOWEVENT;
            event.window.event = SDL_WINDOWEVENT_SHOWN;
            show_window_at = 0;
        } else {
            event.type = SDL_KEYDOWN;
            event.key.keysym.sym = SDLK_a;
        }
        SDL_PushEvent(&event);
        if (!wake_on_event)
            CLIENT_HARNESS::advance_to(until);
        return wake_on_event;
    }
    CLIENT_HARNESS::advance_to(until);
    if (wait_server) {
        // The server's world goes on at 50 ticks per second of the same clock.
        int64_t elapsed = (CLIENT_HARNESS::now() - wait_server_start) * 50 / sys_time_freq();
        while (wait_server_tick < elapsed)
            wait_server->send_world_tick(++wait_server_tick);
        wait_server->pump();
    }
    return 0;
}

// Frames drawn in `ms` milliseconds of the client's own clock.
int frames_in(int ms) {
    int64_t end = CLIENT_HARNESS::now() + (int64_t)ms * sys_time_freq() / 1000;
    int frames = 0;
    while (CLIENT_HARNESS::now() < end) {
        EXPECT_EQ(client_frame(), 0);
        frames++;
    }
    return frames;
}

TEST(ClientLimiter, DisplayRatesThatMakeNoSenseMean60) {
    struct {
        int reported, rate;
    } cases[] = {{0, 60}, {-75, 60}, {1, 60}, {5000, 60}, {75, 75}, {144, 144}, {1000, 1000}};
    for (auto &c : cases)
        EXPECT_EQ(client_display_rate(c.reported), c.rate) << c.reported;
}

TEST_F(ClientLoop, LimiterHoldsTheCappedAndTheUnfocusedRate) {
    harness.start();
    client_set_wait(fake_wait);
    ASSERT_EQ(client_loop_start(), 0);
    struct {
        const char *lines;
        int focused;
        int rate;
    } cases[] = {
        {"cl_refresh_rate 40", 1, 40},         {"cl_refresh_rate 0", 1, 60},   // no display to ask: 60
        {"cl_refresh_rate 5000", 1, 1000},     {"cl_refresh_rate 40; cl_refresh_rate_inactive 10", 0, 10},
        {"cl_refresh_rate_inactive -3", 0, 1},
    };
    for (auto &c : cases) {
        console_run_line(c.lines);
        gfx_null_set_focus(c.focused);
        frames_in(200);   // settle on the new rate
        // Input keeps the focused menus from counting as idle.
        SDL_Event motion = {};
        motion.type = SDL_MOUSEMOTION;
        motion.motion.xrel = 1;
        SDL_PushEvent(&motion);
        int frames = frames_in(1000);
        EXPECT_GE(frames, c.rate * 9 / 10) << c.lines;
        EXPECT_LE(frames, c.rate * 11 / 10 + 1) << c.lines;
    }
    EXPECT_EQ(client_config.cl_refresh_rate, 40);
    EXPECT_EQ(client_config.cl_refresh_rate_inactive, 1);
    console_run_line("cl_refresh_rate_inactive 10");
}

TEST_F(ClientLoop, IdleMenusDrawRarelyAndWakeOnTheFirstInput) {
    harness.start();
    client_set_wait(fake_wait);
    ASSERT_EQ(client_loop_start(), 0);
    // The master lookups run on a real thread; a refresh waiting for them is no idle page.
    for (DEADLINE deadline(30); srvbrowse_busy() && !deadline.passed();) {
        client_frame();
        sys_sleep(10);
    }
    ASSERT_FALSE(srvbrowse_busy());
    console_run_line("cl_refresh_rate 50; cl_refresh_rate_inactive 10");
    hold_keys({SDLK_b});
    EXPECT_GE(frames_in(1000), 45);   // input a moment ago: not idle yet
    frames_in(2500);
    int idle = frames_in(1000);
    EXPECT_GE(idle, 9);
    EXPECT_LE(idle, 12);

    // A press 30 ms into a 100 ms idle wait ends it then, and the next frames run at full rate.
    key_press_at = CLIENT_HARNESS::now() + 30 * sys_time_freq() / 1000;
    int64_t pressed = key_press_at;
    ASSERT_EQ(client_frame(), 0);
    EXPECT_EQ(CLIENT_HARNESS::now(), pressed);
    EXPECT_GE(frames_in(1000), 45);
}

// Online on `server`, whose ticks follow the fake clock from here; the client's ticks lead them by
// its margin.
bool join_paced(CLIENT_HARNESS &harness, TEST_SERVER &server) {
    server.map_crc = harness.write_map("maps/testmap.map", 64);
    if (client_loop_start() != 0)
        return false;
    int tick = 100;
    if (!harness.join_online(server, &tick))
        return false;
    wait_server = &server;
    wait_server_tick = tick - 1;
    wait_server_start = CLIENT_HARNESS::now() - (int64_t)wait_server_tick * sys_time_freq() / 50;
    client_set_wait(fake_wait);
    return true;
}

// The ticks of the input messages the server took in since message `first`.
std::vector<int> input_ticks(const TEST_SERVER &server, size_t first) {
    std::vector<int> ticks;
    for (size_t i = first; i < server.received.size(); i++)
        if (server.received[i].system && server.received[i].id == SYSMSG_INPUT)
            ticks.push_back(server.received[i].ints()[1]);
    return ticks;
}

TEST_F(ClientLoop, UnfocusedOnlineClientSendsInputEveryTick) {
    TEST_SERVER server;
    ASSERT_EQ(server.open(), 0);
    harness.start();
    ASSERT_TRUE(join_paced(harness, server));
    console_run_line("cl_refresh_rate_inactive 5");
    gfx_null_set_focus(0);
    frames_in(1000);
    size_t first = server.received.size();
    int predictions = game_client.counts.predictions, snapshots = game_client.counts.new_snapshots;
    int frames = frames_in(4000);
    EXPECT_LE(frames, 5 * 4 + 1);
    std::vector<int> ticks = input_ticks(server, first);
    // Every tick is predicted and every snapshot taken in; an unchanged input goes out as the
    // game paces it (on change, else 25 times a second), never held back by the few frames.
    EXPECT_GE(game_client.counts.predictions - predictions, 4 * 50 - 2);
    EXPECT_GE(game_client.counts.new_snapshots - snapshots, 4 * 50 - 2);
    ASSERT_GE(ticks.size(), 4u * 50 / 3 - 2);
    for (size_t i = 1; i < ticks.size(); i++) {
        ASSERT_GT(ticks[i], ticks[i - 1]) << "input " << i;
        ASSERT_LE(ticks[i], ticks[i - 1] + 3) << "input " << i;
    }
    EXPECT_EQ(client_connection_state(), CLIENT_ONLINE);
    EXPECT_GE(server.last_acked_tick(), wait_server_tick - 3);
    wait_server = nullptr;
    client_disconnect();
}

// A window nobody can see is neither drawn nor swapped, yet the game keeps its pace; shown again,
// the wait ends and that frame draws.
TEST_F(ClientLoop, HiddenOnlineClientDrawsNothingAndKeepsItsTicks) {
    TEST_SERVER server;
    ASSERT_EQ(server.open(), 0);
    harness.start();
    ASSERT_TRUE(join_paced(harness, server));
    console_run_line("cl_refresh_rate 50; cl_refresh_rate_inactive 10");
    frames_in(500);
    int64_t swaps = gfx_stats()->swaps, draws = gfx_stats()->draw_calls;
    ASSERT_GT(draws, 0);   // shown, the game draws

    gfx_null_set_hidden(1);
    frames_in(200);
    size_t first = server.received.size();
    int predictions = game_client.counts.predictions, snapshots = game_client.counts.new_snapshots;
    swaps = gfx_stats()->swaps;
    draws = gfx_stats()->draw_calls;
    int frames = frames_in(3000);
    EXPECT_LE(frames, 10 * 3 + 1);
    EXPECT_EQ(gfx_stats()->swaps, swaps);
    EXPECT_EQ(gfx_stats()->draw_calls, draws);
    std::vector<int> ticks = input_ticks(server, first);
    EXPECT_GE(game_client.counts.predictions - predictions, 3 * 50 - 2);
    EXPECT_GE(game_client.counts.new_snapshots - snapshots, 3 * 50 - 2);
    ASSERT_GE(ticks.size(), 3u * 50 / 3 - 2);
    for (size_t i = 1; i < ticks.size(); i++)
        ASSERT_LE(ticks[i], ticks[i - 1] + 3) << "input " << i;
    EXPECT_EQ(client_connection_state(), CLIENT_ONLINE);

    // A screenshot asked for while hidden is still taken: that frame is drawn.
    console_run_line("screenshot");
    ASSERT_EQ(client_frame(), 0);
    EXPECT_EQ(gfx_stats()->swaps, swaps + 1);
    EXPECT_GT(gfx_stats()->draw_calls, draws);
    EXPECT_FALSE(gfx_screenshot_pending());

    // Shown 30 ms into a 100 ms wait: the wait ends then and the frame draws.
    frames_in(200);
    swaps = gfx_stats()->swaps;
    key_press_at = CLIENT_HARNESS::now() + 30 * sys_time_freq() / 1000;
    show_window_at = 1;
    int64_t shown = key_press_at;
    ASSERT_EQ(client_frame(), 0);
    EXPECT_EQ(CLIENT_HARNESS::now(), shown);
    EXPECT_EQ(gfx_stats()->swaps, swaps);
    ASSERT_EQ(client_frame(), 0);
    EXPECT_EQ(gfx_stats()->swaps, swaps + 1);
    wait_server = nullptr;
    client_disconnect();
}

TEST_F(ClientLoop, HitchSleepsOnceAndNegativeValuesDoNotHang) {
    harness.start();
    sys_time_set_source(nullptr);   // the hitch is a real sleep
    ASSERT_EQ(client_loop_start(), 0);
    ASSERT_EQ(client_frame(), 0);

    config.dbg_hitch = 500;
    ASSERT_EQ(client_frame(), 0);
    EXPECT_GE(client_frame_time(), 0.5f);
    EXPECT_EQ(config.dbg_hitch, 0);
    ASSERT_EQ(client_frame(), 0);
    EXPECT_LT(client_frame_time(), 0.5f);

    config.dbg_hitch = -1;
    ASSERT_EQ(client_frame(), 0);
    EXPECT_LT(client_frame_time(), 0.5f);
    EXPECT_EQ(config.dbg_hitch, 0);
}

// "pindrel --editor" (the map editor's desktop entry) opens on the editor; the option is no
// console line.
TEST_F(ClientLoop, EditorOptionOpensTheEditor) {
    harness.start();
    const char *argv[] = {"pindrel", "--editor"};
    harness.log_lines().clear();
    client_start(2, (char **)argv);
    ASSERT_EQ(client_loop_start(), 0);
    EXPECT_EQ(client_config.cl_editor, 1);
    EXPECT_EQ(harness.count_log("--editor"), 0);
    client_loop_stop();
    const char *plain[] = {"pindrel"};
    client_start(1, (char **)plain);
    ASSERT_EQ(client_loop_start(), 0);
    EXPECT_EQ(client_config.cl_editor, 0);
}

TEST_F(ClientLoop, ConnectFromAutoexecHappensInTheFirstFrame) {
    TEST_SERVER server;
    ASSERT_EQ(server.open(), 0);
    harness.start("connect " + server.address() + "\n");
    EXPECT_EQ(client_connection_state(), CLIENT_OFFLINE);
    sys_time_set_source(nullptr);
    ASSERT_EQ(client_loop_start(), 0);
    EXPECT_EQ(client_connection_state(), CLIENT_OFFLINE);
    ASSERT_EQ(client_frame(), 0);
    EXPECT_EQ(client_connection_state(), CLIENT_CONNECTING);
    EXPECT_EQ(client_server_address()->port, server.port());
}

// An empty address is refused in the frame the connect would run in, and says so.
TEST_F(ClientLoop, ConnectWithoutAnAddressSaysSo) {
    harness.start();
    sys_time_set_source(nullptr);
    ASSERT_EQ(client_loop_start(), 0);
    console_run_line("connect \"\"");
    ASSERT_EQ(client_frame(), 0);
    EXPECT_EQ(client_connection_state(), CLIENT_OFFLINE);
    EXPECT_STREQ(client_error_string(), "no server address given");
    EXPECT_EQ(harness.count_log("[client]: no server address given"), 1);
}

TEST_F(ClientLoop, DebugOverlayAndGraphsDraw) {
    harness.start();
    sys_time_set_source(nullptr);
    ASSERT_EQ(client_loop_start(), 0);
    config.debug = 1;
    client_config.dbg_graphs = 1;
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(client_frame(), 0);
    config.debug = 0;
    client_config.dbg_graphs = 0;
}

TEST_F(ClientLoop, HotKeysToggleOnPressNotWhileHeld) {
    harness.start();
    sys_time_set_source(nullptr);
    ASSERT_EQ(client_loop_start(), 0);
    config.debug = 0;
    struct {
        std::initializer_list<SDL_Keycode> keys;
        int debug;
    } frames[] = {
        {{SDLK_LCTRL, SDLK_LSHIFT, SDLK_d}, 1},
        {{SDLK_LCTRL, SDLK_LSHIFT, SDLK_d}, 1},   // still held: no second toggle
        {{SDLK_LCTRL, SDLK_LSHIFT}, 1},
        {{SDLK_LCTRL, SDLK_LSHIFT, SDLK_d}, 0},
        {{SDLK_LSHIFT, SDLK_d}, 0},   // without control nothing happens
        {{}, 0},
        {{SDLK_LCTRL, SDLK_LSHIFT, SDLK_g}, 0},
    };
    for (auto &f : frames) {
        hold_keys(f.keys);
        ASSERT_EQ(client_frame(), 0);
        EXPECT_EQ(config.debug, f.debug);
    }
    EXPECT_EQ(client_config.dbg_graphs, 1);
    client_config.dbg_graphs = 0;

    // Ctrl+Shift+Q leaves at once, from the editor too.
    hold_keys({SDLK_LCTRL, SDLK_LSHIFT, SDLK_e});
    ASSERT_EQ(client_frame(), 0);
    EXPECT_EQ(client_config.cl_editor, 1);
    hold_keys({SDLK_LCTRL, SDLK_LSHIFT, SDLK_q});
    EXPECT_EQ(client_frame(), 1);
}

TEST_F(ClientLoop, QuitEndsTheLoopAfterTheFrame) {
    harness.start();
    sys_time_set_source(nullptr);
    ASSERT_EQ(client_loop_start(), 0);
    ASSERT_EQ(client_frame(), 0);
    console_run_line("quit");
    EXPECT_EQ(client_frame(), 1);
    EXPECT_EQ(client_connection_state(), CLIENT_QUITTING);
}

// `pindrel "connect ..." quit`, or a quit on the command line with a connect in autoexec.cfg:
// the connect waits for the first frame, and must not take the quit away.
TEST_F(ClientLoop, QuitBeforeTheFirstFrameWinsOverAPendingConnect) {
    TEST_SERVER server;
    ASSERT_EQ(server.open(), 0);
    harness.start();
    console_run_line(("connect " + server.address()).c_str());
    console_run_line("quit");
    sys_time_set_source(nullptr);
    ASSERT_EQ(client_loop_start(), 0);
    EXPECT_EQ(client_frame(), 1);
    EXPECT_EQ(client_connection_state(), CLIENT_QUITTING);
}

TEST_F(ClientLoop, ServerCommandsAreNotAvailableLocally) {
    harness.start();
    const char *lines[] = {"kick 1", "ban 1.2.3.4 5", "unban 1.2.3.4", "bans", "status", "shutdown"};
    for (const char *line : lines) {
        harness.log_lines().clear();
        console_run_line(line);
        EXPECT_EQ(harness.count_log("this command is not available on the client"), 1) << line;
    }
}

// A table with an empty entry is refused by the entry's name and replaces nothing, so the engine
// never calls through a null pointer.
TEST_F(ClientLoop, TablesWithAnEmptyEntryAreRefusedByName) {
    harness.start();
#define EMPTY(TABLE, FIELD)                                                                                  \
    {                                                                                                        \
#TABLE, #FIELD, [](TABLE & e) { e.FIELD = nullptr; }                                                 \
    }
    struct {
        const char *table, *entry;
        std::function<void(GAME_EXPORT &)> clear;
    } game_cases[] = {
        EMPTY(GAME_EXPORT, register_commands),
        EMPTY(GAME_EXPORT, prefetch),
        EMPTY(GAME_EXPORT, init),
        EMPTY(GAME_EXPORT, input),
        EMPTY(GAME_EXPORT, render),
        EMPTY(GAME_EXPORT, save_config),
        EMPTY(GAME_EXPORT, shutdown),
        EMPTY(GAME_EXPORT, state_change),
        EMPTY(GAME_EXPORT, connected),
        EMPTY(GAME_EXPORT, message),
        EMPTY(GAME_EXPORT, rcon_line),
        EMPTY(GAME_EXPORT, refused),
        EMPTY(GAME_EXPORT, new_snapshot),
        EMPTY(GAME_EXPORT, predict),
        EMPTY(GAME_EXPORT, snap_input),
        EMPTY(GAME_EXPORT, item_name),
        EMPTY(GAME_EXPORT, screen_still),
    };
    struct {
        const char *table, *entry;
        std::function<void(EDITOR_EXPORT &)> clear;
    } editor_cases[] = {
        EMPTY(EDITOR_EXPORT, register_commands),
        EMPTY(EDITOR_EXPORT, prefetch),
        EMPTY(EDITOR_EXPORT, init),
        EMPTY(EDITOR_EXPORT, update),
        EMPTY(EDITOR_EXPORT, allow_quit),
    };
#undef EMPTY
    auto refused = [&](const char *table, const char *entry) {
        std::string line = std::string(table) + ": the entry '" + entry + "' is empty";
        return harness.count_log(line) == 1;
    };
    for (auto &c : game_cases) {
        GAME_EXPORT table = stand_in_game;
        c.clear(table);
        harness.log_lines().clear();
        EXPECT_EQ(client_register_game(&table), -1) << c.entry;
        EXPECT_TRUE(refused(c.table, c.entry)) << c.entry;
    }
    for (auto &c : editor_cases) {
        EDITOR_EXPORT table = stand_in_editor;
        c.clear(table);
        harness.log_lines().clear();
        EXPECT_EQ(client_register_editor(&table), -1) << c.entry;
        EXPECT_TRUE(refused(c.table, c.entry)) << c.entry;
    }
    // The tables registered before still run the loop.
    sys_time_set_source(nullptr);
    ASSERT_EQ(client_loop_start(), 0);
    EXPECT_EQ(client_frame(), 0);
}

}   // namespace
