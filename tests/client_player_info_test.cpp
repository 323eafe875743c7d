// Player settings changed while online reach our real server: another player's snapshot shows
// them once the value settled.
#include <gtest/gtest.h>

#include <string>

#include "engine/client/client.h"
#include "engine/config.h"
#include "engine/console.h"
#include "game/client/gameclient.h"
#include "support/child_process.h"
#include "support/client_harness.h"
#include "testkit/scripted_client.h"
#include "game/client/game_config.h"

namespace {

std::string skin_of(const SCRIPTED_CLIENT *other, int client_id) {
    const OBJ_CLIENT_INFO *info =
        (const OBJ_CLIENT_INFO *)scripted_client_find(other, OBJTYPE_CLIENT_INFO, client_id);
    if (!info)
        return "";
    char skin[32];
    protocol_ints_to_str(info->skin, 6, skin);
    return skin;
}

TEST(ClientPlayerInfo, SkinSetInTheConsoleWhileOnlineReachesTheOthers) {
    CLIENT_HARNESS harness;
    harness.game = gameclient_export();
    harness.start();
    sys_time_set_source(nullptr);   // the server runs on the real clock, and so does the client here
    const std::string dir = harness.scratch.path;
    CHILD_PROCESS server;
    sys_make_dir((dir + "/server").c_str());
    ASSERT_EQ(server.start(std::string(PINDREL_BINARY_DIR) + "/pindrel-server",
                           {"-d", PINDREL_DATA_DIR, "sv_port 0", "sv_bindaddr 127.0.0.1", "sv_map dm1"},
                           dir + "/server.log", dir + "/server"),
              0);
    int port = server.wait_for_number("listening on port ", 60);
    ASSERT_GT(port, 0) << server.output();

    SCRIPTED_CLIENT other;
    other.name = "watcher";
    ASSERT_EQ(scripted_client_connect(&other, port), 0);
    sys_str_copy(game_config.player_skin, "default", sizeof(game_config.player_skin));
    client_connect(("127.0.0.1:" + std::to_string(port)).c_str());
    int input_tick = 0;
    // Real programs answer in real time: each step waits on the state with a generous bound.
    auto until = [&](auto done, double seconds) {
        int64_t end = sys_time_get() + (int64_t)(seconds * (double)sys_time_freq());
        while (!done() && sys_time_get() < end) {
            client_update();
            scripted_client_update(&other);
            if (other.phase == SCRIPTED_ENTERED) {
                OBJ_PLAYER_INPUT input = {};
                input.player_state = PLAYERSTATE_PLAYING;
                scripted_client_send_input(&other, other.latest_tick + 2 + input_tick++ % 2, input);
            }
            sys_sleep(5);
        }
        return done();
    };
    ASSERT_TRUE(until(
        [&] {
            return client_connection_state() == CLIENT_ONLINE && game_client.snap.my_client_id >= 0 &&
                   other.phase == SCRIPTED_ENTERED;
        },
        60))
        << "state " << client_connection_state() << " " << client_error_string() << "\n"
        << server.output();
    int me = game_client.snap.my_client_id;
    ASSERT_TRUE(until([&] { return skin_of(&other, me) == "default"; }, 30));

    // Typed a letter at a time, as a player corrects a name: the server hears the settled value.
    for (const char *skin : {"c", "ch", "cherry"}) {
        console_run_line((std::string("player_skin ") + skin).c_str());
        client_update();
    }
    EXPECT_TRUE(until([&] { return skin_of(&other, me) == "cherry"; }, 30)) << skin_of(&other, me);
    scripted_client_close(&other);
    client_disconnect();
}

}   // namespace
