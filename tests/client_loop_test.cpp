// The frame loop without a window: start-up order effects, the one-shot hitch, quitting.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <functional>

#include "engine/client/client.h"
#include "engine/client/game_export.h"
#include "engine/config.h"
#include "engine/console.h"
#include "support/client_harness.h"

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

class ClientLoop : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PINDREL_NULL_GFX", "1", 1);
        sys_time_set_source(nullptr);
    }
    void TearDown() override { client_loop_stop(); }
    CLIENT_HARNESS harness;
};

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
    EXPECT_EQ(config.cl_editor, 1);
    EXPECT_EQ(harness.count_log("--editor"), 0);
    client_loop_stop();
    const char *plain[] = {"pindrel"};
    client_start(1, (char **)plain);
    ASSERT_EQ(client_loop_start(), 0);
    EXPECT_EQ(config.cl_editor, 0);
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

TEST_F(ClientLoop, DebugOverlayAndGraphsDraw) {
    harness.start();
    sys_time_set_source(nullptr);
    ASSERT_EQ(client_loop_start(), 0);
    config.debug = 1;
    config.dbg_graphs = 1;
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(client_frame(), 0);
    config.debug = 0;
    config.dbg_graphs = 0;
}

// Without a window, key events pushed before a frame count as held during that frame.
void hold_keys(std::initializer_list<SDL_Keycode> keys) {
    for (SDL_Keycode key : keys) {
        SDL_Event event = {};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = key;
        SDL_PushEvent(&event);
    }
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
    EXPECT_EQ(config.dbg_graphs, 1);
    config.dbg_graphs = 0;

    // Ctrl+Shift+Q leaves at once, from the editor too.
    hold_keys({SDLK_LCTRL, SDLK_LSHIFT, SDLK_e});
    ASSERT_EQ(client_frame(), 0);
    EXPECT_EQ(config.cl_editor, 1);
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
#define EMPTY(TABLE, FIELD) {#TABLE, #FIELD, [](TABLE &e) { e.FIELD = nullptr; }}
    struct {
        const char *table, *entry;
        std::function<void(GAME_EXPORT &)> clear;
    } game_cases[] = {
        EMPTY(GAME_EXPORT, register_commands), EMPTY(GAME_EXPORT, init), EMPTY(GAME_EXPORT, render),
        EMPTY(GAME_EXPORT, save_config), EMPTY(GAME_EXPORT, shutdown), EMPTY(GAME_EXPORT, state_change),
        EMPTY(GAME_EXPORT, connected), EMPTY(GAME_EXPORT, message), EMPTY(GAME_EXPORT, rcon_line),
        EMPTY(GAME_EXPORT, refused), EMPTY(GAME_EXPORT, new_snapshot), EMPTY(GAME_EXPORT, predict),
        EMPTY(GAME_EXPORT, snap_input), EMPTY(GAME_EXPORT, item_name),
    };
    struct {
        const char *table, *entry;
        std::function<void(EDITOR_EXPORT &)> clear;
    } editor_cases[] = {
        EMPTY(EDITOR_EXPORT, register_commands), EMPTY(EDITOR_EXPORT, init), EMPTY(EDITOR_EXPORT, update),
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

}  // namespace
