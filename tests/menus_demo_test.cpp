// The demo pages in the real client (offscreen window, real data): the list of "demos" with a
// folder, a non-demo file and a real recording of our server, played through the player bar
// with clicks on its buttons and its seek bar. Shots at 800 x 600 and 1920 x 1080 (kept in
// $PINDREL_MENUS_SHOTS when set, for looking at them).
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/demo.h"
#include "engine/storage.h"
#include "game/client/components/menus/menus.h"
#include "game/client/components/motd.h"
#include "game/client/gameclient.h"
#include "game/protocol.h"
#include "support/demo_maker.h"
#include "support/real_client.h"
#include "support/scratch_dir.h"
#include "game/client/game_config.h"

namespace {

class DemoPages : public ::testing::Test {
protected:
    SCRATCH_DIR home;
    std::string shots_dir, user;
    int width = 800, height = 600;

    void start(int w, int h) {
        width = w;
        height = h;
        user = home / "Pindrel";
        for (const char *dir : {"", "/demos", "/demos/tournament", "/maps"})
            sys_make_dir((user + dir).c_str());
        // A match recorded against our server on its sample map, and the map to go with it.
        BYTES match = demo_read_file(std::string(PINDREL_SOURCE_DIR) + "/fuzz/corpus/demo/dummies8.demo");
        ASSERT_FALSE(match.empty());
        demo_write_file(user + "/demos/match.demo", match);
        demo_write_file(user + "/demos/B_older.demo", match);
        demo_write_file(user + "/demos/tournament/final.demo", match);
        demo_write_file(user + "/demos/notes.demo", BYTES(200, 'n'));
        std::string map =
            std::string(PINDREL_BINARY_DIR) + "/pindrel-map sample '" + user + "/maps/dm1.map' >/dev/null";
        ASSERT_EQ(system(map.c_str()), 0);

        unsetenv("PINDREL_NULL_GFX");
        setenv("APPDATA", home.path.c_str(), 1);
        std::vector<std::string> args = {"-d",
                                         PINDREL_DATA_DIR,
                                         "cl_version_server \"\"",
                                         "gfx_fullscreen 0",
                                         "gfx_clear 1",
                                         "snd_enable 0",
                                         "cl_show_welcome 0",
                                         "gfx_screen_width " + std::to_string(w),
                                         "gfx_screen_height " + std::to_string(h)};
        real_client_start(args);
        ASSERT_EQ(client_loop_start(), 0);
        const char *keep = getenv("PINDREL_MENUS_SHOTS");
        shots_dir = keep && keep[0] ? keep : home / "shots";
        sys_make_dir(shots_dir.c_str());
    }
    void TearDown() override { client_loop_stop(); }

    void frames(int n = 1) {
        for (int i = 0; i < n; i++)
            client_frame();
    }
    void push_button(bool down) {
        SDL_Event e = {};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        SDL_PushEvent(&e);
        frames(1);
    }
    // A click at UI units (the virtual screen is 600 high).
    void click(float ux, float uy) {
        const UI_RECT *s = ui_screen();
        game_client.menus->mouse_x = ux / s->w * width;
        game_client.menus->mouse_y = uy / s->h * height;
        frames(2);
        push_button(true);
        push_button(false);
        frames(1);
    }
    void shot(const std::string &name) {
        frames(2);
        gfx_screenshot();
        frames(1);
        std::string from;
        for (int i = 0; i < 1000; i++) {
            std::string candidate = user + "/screenshots/screenshot" +
                                    (i < 10    ? "000"
                                     : i < 100 ? "00"
                                               : "0") +
                                    std::to_string(i) + ".png";
            if (access(candidate.c_str(), F_OK) == 0)
                from = candidate;
        }
        ASSERT_FALSE(from.empty()) << name;
        std::string to =
            shots_dir + "/" + name + "_" + std::to_string(width) + "x" + std::to_string(height) + ".png";
        ASSERT_EQ(rename(from.c_str(), to.c_str()), 0) << name;
    }

    void run() {
        frames(2);
        game_config.ui_page = PAGE_DEMOS;
        demolist_refresh();
        shot("demo_list");
        ASSERT_EQ(demolist_count(), 4);
        const char *order[] = {"tournament", "B_older.demo", "match.demo", "notes.demo"};
        for (int i = 0; i < 4; i++)
            EXPECT_STREQ(demolist_entry(i)->name, order[i]) << i;
        EXPECT_TRUE(demolist_entry(0)->is_dir);
        EXPECT_EQ(std::string(demolist_entry(2)->path), user + "/demos/match.demo");

        // A file that is no demo is refused with the reason on the disconnect popup.
        demolist_select(3);
        demolist_activate();
        EXPECT_EQ(client_connection_state(), CLIENT_OFFLINE);
        EXPECT_EQ(game_client.menus->popup, POPUP_DISCONNECTED);
        EXPECT_NE(std::string(client_error_string()).find("is not a demo file"), std::string::npos);
        shot("demo_refused");
        game_client.menus->popup = POPUP_NONE;

        // Folders open and lead back up.
        demolist_select(0);
        demolist_activate();
        EXPECT_STREQ(demolist_folder(), "tournament");
        ASSERT_EQ(demolist_count(), 2);
        EXPECT_STREQ(demolist_entry(0)->name, "..");
        EXPECT_STREQ(demolist_entry(1)->name, "final.demo");
        demolist_select(1);
        shot("demo_folder");
        demolist_select(0);
        demolist_activate();
        EXPECT_STREQ(demolist_folder(), "");
        EXPECT_EQ(demolist_count(), 4);

        demolist_select(2);
        demolist_activate();
        ASSERT_EQ(client_connection_state(), CLIENT_DEMO);
        EXPECT_STREQ(client_current_map_name(), "dm1");
        EXPECT_FALSE(menus_is_active());
        frames(20);
        shot("demo_playing");
        game_client.menus->menu_active = true;
        shot("demo_player_bar");

        // The bar: the strip's inner row runs from x 255 to screen width - 255; the seek bar is
        // y 555..570, the buttons 20 units square at y 575..595, 5 apart.
        const DEMO_PLAYBACK_INFO *info = client_demoplayer_info();
        float left = 255, right = ui_screen()->w - 255, buttons_y = 585;
        click(left + 25 * 3 + 10, buttons_y);   // ">>"
        EXPECT_EQ(info->speed, 2.0f);
        click(left + 10, buttons_y);   // "| |"
        EXPECT_TRUE(info->paused);
        int before = info->current_tick;
        frames(10);
        EXPECT_EQ(info->current_tick, before) << "paused";
        click(left + (right - left) * 0.75f, 562);
        int64_t range = info->last_tick - info->first_tick;
        EXPECT_NEAR(info->current_tick - info->first_tick, range * 0.75 - 5, range * 0.05 + 2) << "seek bar";
        shot("demo_player_seeked");
        click(left + 25 + 10, buttons_y);   // ">"
        EXPECT_FALSE(info->paused);
        EXPECT_EQ(info->speed, 1.0f);
        click(right - 30, buttons_y);   // "Exit"
        EXPECT_EQ(client_connection_state(), CLIENT_OFFLINE);
        EXPECT_EQ(game_client.menus->popup, POPUP_NONE) << "leaving a demo is no error";
    }
};

TEST_F(DemoPages, ListAndPlayerBarAt800x600) {
    start(800, 600);
    run();
}

TEST_F(DemoPages, ListAndPlayerBarAt1920x1080) {
    start(1920, 1080);
    run();
}

// Mean brightness of a block of a shot, in 0..255.
double brightness(const std::string &png, int x0, int y0, int x1, int y1) {
    IMAGE_INFO image;
    if (gfx_load_png(&image, png.c_str()) != 1)
        return -1;
    int channels = image.format == IMG_RGBA ? 4 : 3;
    const unsigned char *p = (const unsigned char *)image.data;
    double sum = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            for (int c = 0; c < 3; c++)
                sum += p[((size_t)y * (size_t)image.width + (size_t)x) * (size_t)channels + (size_t)c];
    sys_free(image.data);
    return sum / ((double)(x1 - x0) * (y1 - y0) * 3);
}

// The recording of our server with a message of the day ahead of its first tick, as a recorder
// writes what arrived before the first snapshot: it plays, and the box is on the screen.
TEST_F(DemoPages, DemoOpeningWithAMessageOfTheDayShowsTheBox) {
    start(800, 600);
    BYTES match = demo_read_file(user + "/demos/match.demo");
    DEMO_BYTES opening;
    opening.bytes.assign(match.begin(), match.begin() + DEMO_HEADER_SIZE);
    opening.chunk(DEMO_CHUNK_MESSAGE, demo_game_message(MSGTYPE_SV_MOTD, {}, "Welcome to the final"));
    opening.bytes.insert(opening.bytes.end(), match.begin() + DEMO_HEADER_SIZE, match.end());
    demo_write_file(user + "/demos/opening.demo", opening.bytes);
    frames(2);
    console_run_line("play demos/opening.demo");
    ASSERT_EQ(client_connection_state(), CLIENT_DEMO) << client_error_string();
    EXPECT_STREQ(game_client.motd->text, "Welcome to the final");
    client_demoplayer_set_pause(1);   // the same picture with and without the box
    shot("demo_motd");
    ASSERT_TRUE(game_client.motd->is_active());
    game_client.motd->clear();
    shot("demo_no_motd");
    // The box spans x 237..562 and y 75..475 at 800 x 600; below its text it only darkens.
    double with = brightness(shots_dir + "/demo_motd_800x600.png", 260, 300, 540, 460);
    double without = brightness(shots_dir + "/demo_no_motd_800x600.png", 260, 300, 540, 460);
    ASSERT_GT(without, 20);
    EXPECT_LT(with, without * 0.6) << "with " << with << ", without " << without;
    EXPECT_NEAR(brightness(shots_dir + "/demo_motd_800x600.png", 600, 300, 780, 460),
                brightness(shots_dir + "/demo_no_motd_800x600.png", 600, 300, 780, 460), 1)
        << "beside the box nothing changed";
}

std::vector<std::string> logged;
void capture(const char *line) { logged.push_back(line); }

// A long user directory leaves little room for names: an entry whose path would be cut is left
// out (and logged) instead of pointing at another file.
TEST(DemoList, EntriesWhosePathWouldBeCutAreLeftOut) {
    SCRATCH_DIR scratch;
    std::string dir = scratch.path;
    while (dir.size() < 460)
        dir += "/deeper_and_deeper";
    std::string mkdir = "mkdir -p '" + dir + "/demos'";
    ASSERT_EQ(system(mkdir.c_str()), 0);
    ASSERT_EQ(storage_set_user_dir(dir.c_str()), 0);
    storage_set_data_dir("");
    std::string long_name(80, 'x');
    demo_write_file(dir + "/demos/short.demo", BYTES(10, 0));
    demo_write_file(dir + "/demos/" + long_name + ".demo", BYTES(10, 0));
    sys_log_add_sink(capture);
    demolist_refresh();
    ASSERT_EQ(demolist_count(), 1);
    EXPECT_STREQ(demolist_entry(0)->name, "short.demo");
    int left_out = 0;
    for (const std::string &line : logged)
        left_out += line.find("left out: '" + long_name + ".demo'") != std::string::npos;
    EXPECT_EQ(left_out, 1);
}

TEST(DemoSpeedSteps, GoDownToATwentiethAndUpToEight) {
    struct {
        float from, slower, faster;
    } cases[] = {{8, 4, 8}, {5, 4, 8},    {4, 2, 8},        {3, 2, 4},
                 {2, 1, 4}, {1, 0.5f, 2}, {0.5f, 0.05f, 1}, {0.05f, 0.05f, 0.5f}};
    for (auto &c : cases) {
        EXPECT_EQ(demo_speed_slower(c.from), c.slower) << c.from;
        EXPECT_EQ(demo_speed_faster(c.from), c.faster) << c.from;
    }
}

}   // namespace
