// A real server on a loopback port with a fake clock and a small written map, plus scripted
// clients stepped with it 20 ms at a time.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/config.h"
#include "engine/console.h"
#include "engine/storage.h"
#include "game/server/gameworld.h"
#include "engine/server/game_export.h"
#include "engine/server/server.h"
#include "testkit/relay.h"
#include "support/scratch_dir.h"
#include "testkit/scripted_client.h"
#include "engine/server/server_config.h"

// A closed arena: floor, walls, platforms, a no-hook strip and two spawn points.
inline std::vector<std::string> arena_rows() {
    // The S marks in row 12 stand directly on the floor in row 13, counting from 0 at the top.
    return {
        "########################################", "#......................................#",
        "#......................................#", "#...........#####.........nnnnn........#",
        "#......................................#", "#......................................#",
        "#....####..................#####.......#", "#......................................#",
        "#......................................#", "#..................######..............#",
        "#......................................#", "#......................................#",
        "#..S..............................S....#", "########################################",
    };
}

// Each test gets a fresh server in SetUp, adds clients with add_client or join, and moves
// everything forward through step or run_until. The clock is fake, and step is what advances it.
class ServerFixture : public ::testing::Test {
protected:
    SCRATCH_DIR dir;
    int port = 0;
    // Held by pointer so that the raw pointers handed to tests stay valid when the vector grows.
    std::vector<std::unique_ptr<SCRIPTED_CLIENT>> clients;

    void SetUp() override {
        test_net_setup();
        test_clock_start();
        config_register_commands();
        // Settings are globals that outlive a test, so the defaults come back before this test's
        // own values.
        config_reset_defaults();
        server_register_game(gameserver_export());
        server_register_commands();
        sys_make_dir((dir / "maps").c_str());
        ASSERT_EQ(scripted_write_map(dir / "maps/arena.map", arena_rows()), 0);
        storage_set_user_dir("");
        storage_set_data_dir(dir.path.c_str());
        sys_str_copy(server_config.sv_map, "arena", sizeof(server_config.sv_map));
        sys_str_copy(server_config.sv_bindaddr, "127.0.0.1", sizeof(server_config.sv_bindaddr));
        // Port 0 lets the system pick a free one; the real number is read back after server_init.
        server_config.sv_port = 0;
        // Called after the assignments above, so an override can replace any of them.
        configure();
        ASSERT_EQ(server_init(), 0);
        port = netserver_port(server.net);
    }

    void TearDown() override {
        for (auto &c : clients)
            scripted_client_close(c.get());
        server_shutdown("test over");
        test_clock_stop();
    }

    // Settings before the server starts.
    virtual void configure() {}

    SCRIPTED_CLIENT *add_client(const std::string &name, bool local_map = true) {
        clients.push_back(std::make_unique<SCRIPTED_CLIENT>());
        SCRIPTED_CLIENT *c = clients.back().get();
        c->name = name;
        if (local_map)
            c->local_map = dir / "maps/arena.map";
        // A failed connect marks the test as failed but still returns the client.
        EXPECT_EQ(scripted_client_connect(c, port), 0);
        return c;
    }

    // The order is clock, server, clients: what a client sends here reaches the server in the next
    // step at the earliest.
    void step(int ms = 20) {
        test_clock_advance_ms(ms);
        server_update();
        for (auto &c : clients)
            scripted_client_update(c.get());
    }

    // Steps until `done` holds; false after `max_steps`.
    bool run_until(const std::function<bool()> &done, int max_steps = 500) {
        // The condition is tested before each step, so one that already holds costs no time. The
        // default 500 steps of 20 ms make 10 seconds of fake time.
        for (int i = 0; i < max_steps; i++) {
            if (done())
                return true;
            step();
        }
        // Looks once more, since the last step may have fulfilled it.
        return done();
    }

    // Connects and waits until snapshots arrive.
    SCRIPTED_CLIENT *join(const std::string &name, bool local_map = true) {
        SCRIPTED_CLIENT *c = add_client(name, local_map);
        EXPECT_TRUE(run_until([c] { return c->phase == SCRIPTED_ENTERED && c->received >= 2; })) << name;
        return c;
    }

    // Keeps a client's inputs flowing so its acks advance, as a playing client's do.
    void send_idle_input(SCRIPTED_CLIENT *c) {
        OBJ_PLAYER_INPUT input = {};
        input.aim_y = 1;
        input.player_state = PLAYERSTATE_PLAYING;
        // Two ticks past the server's current one, so the input is for a tick still to come.
        scripted_client_send_input(c, server.tick + 2, input);
    }
};
