// The match against our real server: the whole client in this process, drawing with OpenGL (SDL's
// offscreen driver), the server and its dummies beside it on loopback. A capture-the-flag round on
// ctf1 with its MOTD, chat both ways, a broadcast through the remote console, a vote on an option,
// shots fired at the dummies and the scoreboard; each state is shot (copied out when
// PINDREL_SCREENSHOT_DIR is set) and what the components hold is checked against what the
// server sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "engine/client/input.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/ringbuffer.h"
#include "engine/storage.h"
#include "game/client/components/broadcast.h"
#include "game/client/components/chat.h"
#include "game/client/components/console.h"
#include "game/client/components/controls.h"
#include "game/client/components/killmessages.h"
#include "game/client/components/motd.h"
#include "game/client/components/scoreboard.h"
#include "game/client/components/voting.h"
#include "game/client/gameclient.h"
#include "support/child_process.h"
#include "support/real_client.h"
#include "support/scratch_dir.h"

namespace {

std::vector<std::string> &log_lines() {
    static std::vector<std::string> lines;
    return lines;
}
void capture(const char *line) { log_lines().push_back(line); }

template <class T> T *component() {
    for (int i = 0; i < game_client.num_all; i++)
        if (T *c = dynamic_cast<T *>(game_client.all[i]))
            return c;
    return nullptr;
}

class MatchServer : public ::testing::TestWithParam<int> {
protected:
    SCRATCH_DIR dir;
    CHILD_PROCESS server;
    CHILD_PROCESS other;   // a second player, so a vote stays open until both voted
    int shots = 0;
    const std::string password = "pw" + std::to_string(sys_time_get() % 1000000);

    void SetUp() override {
        unsetenv("PINDREL_NULL_GFX");
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    void TearDown() override { client_loop_stop(); }

    void start(int width, int height) {
        sys_make_dir((dir / "server_home").c_str());
        ASSERT_EQ(server.start(std::string(PINDREL_BINARY_DIR) + "/pindrel-server",
                               {"-d", PINDREL_DATA_DIR, "sv_port 0", "sv_bindaddr 127.0.0.1", "sv_map ctf1",
                                "sv_gametype ctf", "dbg_dummies 3", "sv_warmup 0",
                                "sv_motd \"Welcome to the match\\nBe nice, have fun\"",
                                "sv_rcon_password " + password, "addvote \"restart 3\""},
                               dir / "server.log", dir / "server_home"),
                  0);
        int port = server.wait_for_number("listening on port ", 60);
        ASSERT_GT(port, 0) << server.output();
        sys_make_dir((dir / "other").c_str());
        setenv("PINDREL_NULL_GFX", "1", 1);
        ASSERT_EQ(other.start(std::string(PINDREL_BINARY_DIR) + "/pindrel",
                              {"-d", PINDREL_DATA_DIR, "cl_version_server \"\"", "player_name other",
                               "connect 127.0.0.1:" + std::to_string(port)},
                              dir / "other.log", dir / "other"),
                  0);
        unsetenv("PINDREL_NULL_GFX");

        setenv("APPDATA", (dir / "client").c_str(), 1);
        std::vector<std::string> args = {"-d",
                                         PINDREL_DATA_DIR,
                                         "cl_version_server \"\"",
                                         "gfx_fullscreen 0",
                                         "gfx_vsync 0",
                                         "snd_enable 0",
                                         "gfx_screen_width " + std::to_string(width),
                                         "gfx_screen_height " + std::to_string(height),
                                         "player_name shooter",
                                         "cl_motd_time 30",
                                         "connect 127.0.0.1:" + std::to_string(port)};
        real_client_start(args);
        sys_log_add_sink(capture);
        ASSERT_EQ(client_loop_start(), 0);
    }

    template <class F> bool run_until(F done, float seconds) { return real_client_run_until(done, seconds); }
    void run_for(float seconds) {
        run_until([] { return false; }, seconds);
    }

    void shot(const std::string &label) {
        console_run_line("screenshot");
        client_frame();
        char name[64];
        sys_str_format(name, sizeof(name), "screenshots/screenshot%04d.png", shots++);
        char path[512];
        ASSERT_NE(storage_user_path(name, path, sizeof(path)), nullptr);
        std::string png = scratch_read(path);
        ASSERT_FALSE(png.empty()) << "no screenshot " << name;
        if (const char *out = getenv("PINDREL_SCREENSHOT_DIR"))
            scratch_write(std::string(out) + "/" + label + "_" + std::to_string(gfx_screen_width()) + ".png",
                          png);
    }

    void type(CONSOLE_INSTANCE &in, const std::string &text) {
        for (char c : text)
            in.on_input(INPUT_EVENT{0, (unsigned char)c, 0});
        in.on_input(INPUT_EVENT{INPFLAG_PRESS, 0, KEY_RETURN});
    }
};

TEST_P(MatchServer, ACaptureTheFlagRoundReadsWhatTheServerSent) {
    int width = GetParam(), height = width * 9 / 16;
    if (width == 800)
        height = 600;
    ASSERT_NO_FATAL_FAILURE(start(width, height));
    const SNAP_STATE &snap = game_client.snap;
    ASSERT_TRUE(run_until(
        [&] { return client_connection_state() == CLIENT_ONLINE && snap.my_character && snap.game_item; },
        20))
        << server.output();

    // The MOTD, with its line break.
    MOTD *motd = game_client.motd;
    ASSERT_TRUE(run_until([&] { return motd->is_active(); }, 5));
    EXPECT_STREQ(motd->text, "Welcome to the match \nBe nice, have fun");
    EXPECT_TRUE(snap.game_item->flags & GAMEFLAG_FLAGS);
    shot("real_motd");
    motd->clear();

    // Chat both ways: our line comes back from the server under our name.
    CHAT *chat = game_client.chat;
    console_run_line("say hello from the shooter");
    ASSERT_TRUE(run_until([&] { return chat->lines[chat->current_line].client_id == snap.my_client_id; }, 5));
    EXPECT_STREQ(chat->lines[chat->current_line].text, ": hello from the shooter");
    EXPECT_STREQ(chat->lines[chat->current_line].name, "shooter");

    // The remote console: the password goes out masked, then a broadcast through it.
    CONSOLE *console = game_client.console;
    console->toggle(CONSOLE_REMOTE);
    CONSOLE_INSTANCE &remote = console->instances[CONSOLE_REMOTE];
    type(remote, password);
    ASSERT_TRUE(run_until([] { return client_rcon_authed() != 0; }, 5)) << server.output();
    EXPECT_EQ(ringbuf_last(remote.history), nullptr);
    type(remote, "broadcast Red flag taken!");
    BROADCAST *broadcast = component<BROADCAST>();
    ASSERT_TRUE(run_until([&] { return strcmp(broadcast->text, "Red flag taken!") == 0; }, 5));
    shot("real_remote_console");
    console->toggle(CONSOLE_REMOTE);
    // Slides up within 0.1 s of the console's clock; a loaded machine may take longer to draw
    // the frame that sees it.
    EXPECT_TRUE(run_until([&] { return console->console_state == CONSOLE_CLOSED; }, 2));
    for (const std::string &line : log_lines())
        EXPECT_EQ(line.find(password), std::string::npos) << line;

    // A vote on the server's option, cast yes.
    VOTING *voting = game_client.voting;
    ASSERT_TRUE(run_until([&] { return voting->num_options() > 0; }, 5));
    EXPECT_STREQ(voting->option(0), "restart 3");
    voting->call_option(0);
    ASSERT_TRUE(run_until([&] { return voting->is_active() && voting->total == 2; }, 5)) << server.output();
    EXPECT_STREQ(voting->command, "restart 3");
    console_run_line("vote yes");
    ASSERT_TRUE(run_until([&] { return voting->yes == 1; }, 5));
    EXPECT_GT(voting->seconds_left(), 0);
    shot("real_vote");

    // Shots at the dummies: the gun's projectiles fly, drawn from the server's items.
    console_run_line("+weapon2");
    run_for(0.3f);
    console_run_line_stroke(0, "+weapon2");
    int fired = 0;
    auto projectile_seen = [&] {
        for (int i = 0; i < client_snap_num_items(SNAP_CURRENT); i++) {
            SNAP_ITEM_INFO info;
            if (client_snap_get_item(SNAP_CURRENT, i, &info) && info.type == OBJTYPE_PROJECTILE)
                return true;
        }
        return false;
    };
    for (int i = 0; i < 10 && !fired; i++) {
        game_client.controls->mouse_pos = VEC2(i % 2 ? 150.0f : -150.0f, -20.0f);
        console_run_line("+fire");
        run_for(0.05f);
        console_run_line_stroke(0, "+fire");
        if (run_until(projectile_seen, 0.3f))
            fired++;
    }
    EXPECT_GT(fired, 0) << server.output();
    shot("real_fire");

    // A suicide reaches the kill feed as the victim alone.
    KILLMESSAGES *feed = component<KILLMESSAGES>();
    console_run_line("kill");
    ASSERT_TRUE(run_until(
        [&] {
            return feed->entries[feed->newest].victim == snap.my_client_id &&
                   feed->entries[feed->newest].tick > 0;
        },
        5))
        << server.output();
    EXPECT_EQ(feed->entries[feed->newest].killer, snap.my_client_id);
    shot("real_killfeed");

    console_run_line("+scoreboard");
    run_for(0.1f);
    const OBJ_PLAYER_INFO *players[MAX_CLIENTS];
    EXPECT_EQ(scoreboard_players(players), 5);   // us, the other player and three dummies
    shot("real_scoreboard");
    console_run_line_stroke(0, "+scoreboard");
}

INSTANTIATE_TEST_SUITE_P(Sizes, MatchServer, ::testing::Values(800, 1920));

}   // namespace
