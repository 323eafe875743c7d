// The menus in the real client: an offscreen window with the real data, our game servers on
// loopback, input fed through SDL's event queue. Every page and popup is shot at two window sizes
// (kept in $PINDREL_MENUS_SHOTS when set, for looking at them); the browser lists our servers, a
// double click joins, a password server brings up the password popup and "Try again" joins;
// settings changed in the menus survive a restart and a rebound key works in the game.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "engine/client/image.h"
#include "engine/client/input.h"
#include "engine/client/serverbrowser.h"
#include "engine/client/text.h"
#include "engine/config.h"
#include "engine/console.h"
#include "game/client/components/binds.h"
#include "game/client/components/controls.h"
#include "game/client/components/menus/menus.h"
#include "game/client/components/voting.h"
#include "game/client/gameclient.h"
#include "support/child_process.h"
#include "support/deadline.h"
#include "support/media.h"
#include "support/real_client.h"
#include "support/scratch_dir.h"
#include "support/virtual_pad.h"
#include "engine/client/client_config.h"
#include "game/client/game_config.h"

namespace {

const std::string bin_dir = PINDREL_BINARY_DIR;

// One of our game servers on a port the system picks.
struct GAME_SERVER {
    SCRATCH_DIR dir;
    CHILD_PROCESS child;
    int port = 0;
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
    bool start(const std::vector<std::string> &settings, int master_port = 0) {
        if (master_port)
            scratch_write(dir / "masters.cfg", "127.0.0.1:" + std::to_string(master_port) +
                                                   " 127.0.0.1:" + std::to_string(master_port) + "\n");
        sys_make_dir((dir / "maps").c_str());
        std::string map = bin_dir + "/pindrel-map sample '" + dir / "maps/dm1.map" + "' >/dev/null";
        if (system(map.c_str()) != 0)
            return false;
        std::vector<std::string> args = {"-d", dir.path, "sv_port 0", "sv_bindaddr 127.0.0.1"};
        args.insert(args.end(), settings.begin(), settings.end());
        if (child.start(bin_dir + "/pindrel-server", args, dir / "out.log", dir.path) != 0)
            return false;
        port = child.wait_for_number("listening on port ", 60);
        return port > 0;
    }
};

// Our master server on a port the system picks.
struct MASTER_SERVER_PROCESS {
    SCRATCH_DIR dir;
    CHILD_PROCESS child;
    int port = 0;
    // The master prints nothing: the port is one the system just gave us and took back.
    bool start() {
        port = unused_loopback_port();
        if (port <= 0 ||
            child.start(bin_dir + "/pindrel-master", {"bindaddr 127.0.0.1", "port " + std::to_string(port)},
                        dir / "out.log", dir.path) != 0)
            return false;
        // Bound before the game servers send their first heartbeat: the system's socket table
        // says so (a probe of our own could take the port from it).
        for (DEADLINE deadline(30); !udp_port_bound(port) && !deadline.passed();)
            usleep(10000);
        return udp_port_bound(port) && child.wait_exit(0) == -2;   // still running
    }
    static bool udp_port_bound(int port) {
        char local[32];
        snprintf(local, sizeof(local), "0100007F:%04X ", port);
        std::string table = scratch_read("/proc/net/udp");
        return table.find(local) != std::string::npos;
    }
};

// The client of this process: one per test program run (the engine is process-wide).
class MenusClient : public ::testing::Test {
protected:
    SCRATCH_DIR home;
    std::string shots_dir;
    int width = 800, height = 600;
    std::vector<std::string> shots;

    void start(int w, int h, const std::vector<std::string> &extra = {}) {
        width = w;
        height = h;
        unsetenv("PINDREL_NULL_GFX");
        unsetenv("APPDATA");
        setenv("XDG_DATA_HOME", home.path.c_str(), 1);   // as our child programs get it
        std::vector<std::string> args = {"-d",
                                         PINDREL_DATA_DIR,
                                         "cl_version_server \"\"",
                                         "gfx_fullscreen 0",
                                         "gfx_clear 1",
                                         "snd_enable 0",
                                         "cl_cpu_throttle 0",
                                         "gfx_screen_width " + std::to_string(w),
                                         "gfx_screen_height " + std::to_string(h)};
        args.insert(args.end(), extra.begin(), extra.end());
        real_client_start(args);
        ASSERT_EQ(client_loop_start(), 0);
        const char *keep = getenv("PINDREL_MENUS_SHOTS");
        shots_dir = keep && keep[0] ? keep : home / "shots";
        sys_make_dir(shots_dir.c_str());
    }
    void TearDown() override { client_loop_stop(); }

    MENUS *menus() { return game_client.menus; }
    void frames(int n = 1) {
        for (int i = 0; i < n; i++)
            client_frame();
    }
    bool frames_until(const std::function<bool()> &done, double seconds = 60) {
        for (DEADLINE deadline(seconds); !deadline.passed();) {
            if (done())
                return true;
            client_frame();
            usleep(5000);
        }
        return done();
    }
    // The mouse in window pixels (the menus' own cursor), left there for a few frames.
    void move(float x, float y) {
        menus()->mouse_x = x;
        menus()->mouse_y = y;
        frames(2);
    }
    // Buttons carry event times of our own (SDL_PushEvent would stamp the moment of pushing, and
    // slow frames would split a double click): clicks are a second apart unless asked otherwise.
    Uint32 event_ms = 1000000;
    void push_button(bool down) {
        SDL_Event e = {};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.timestamp = event_ms;
        SDL_PeepEvents(&e, 1, SDL_ADDEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
        frames(1);
    }
    // A click at UI units (the virtual screen is 600 high), `after_ms` after the last one.
    void click(float ux, float uy, Uint32 after_ms = 1000) {
        const UI_RECT *s = ui_screen();
        move(ux / s->w * width, uy / s->h * height);
        event_ms += after_ms;
        push_button(true);
        event_ms += 50;
        push_button(false);
        frames(1);
    }
    void key(SDL_Keycode sym, bool down = true) {
        SDL_Event e = {};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.sym = sym;
        SDL_PushEvent(&e);
        frames(1);
    }
    void type(const char *text) {
        SDL_Event e = {};
        e.type = SDL_TEXTINPUT;
        sys_str_copy(e.text.text, text, sizeof(e.text.text));
        SDL_PushEvent(&e);
        frames(1);
    }
    // The newest screenshot, renamed to the page's name and the window size, checked for size.
    void keep_shot(const std::string &name) {
        std::string from = home / "pindrel/screenshots";
        std::string to =
            shots_dir + "/" + name + "_" + std::to_string(width) + "x" + std::to_string(height) + ".png";
        int shot_width = 0, shot_height = 0;
        ASSERT_EQ(media_keep_screenshot(from, to, &shot_width, &shot_height), 0) << name;
        EXPECT_EQ(shot_width, width) << name;
        EXPECT_EQ(shot_height, height) << name;
        shots.push_back(to);
    }
    // The frame after this call is shot.
    void shot(const std::string &name) {
        frames(2);
        gfx_screenshot();
        frames(1);
        keep_shot(name);
    }
    bool join(const std::string &address) {
        menus_connect(address.c_str());
        return frames_until(
            [] { return client_connection_state() == CLIENT_ONLINE && game_client.snap.my_player_info; });
    }
};

class MenusShots : public MenusClient {
public:
    void run(int w, int h) {
        GAME_SERVER plain, locked;
        ASSERT_TRUE(plain.start({"sv_name \"Loopback one\"", "sv_max_clients 8"}));
        ASSERT_TRUE(locked.start(
            {"sv_name \"A locked server with a name far too long for its cell\"", "sv_password secret"}));
        // Our version server with a release newer than ours: the browser shows the notice.
        SCRATCH_DIR version_dir;
        CHILD_PROCESS version;
        ASSERT_EQ(version.start(bin_dir + "/pindrel-version",
                                {"bindaddr 127.0.0.1", "port 0", "version 0 0 6 0"}, version_dir / "out.log",
                                version_dir.path),
                  0);
        int version_port = version.wait_for_number("listening on port ", 60);
        ASSERT_GT(version_port, 0);
        start(w, h,
              {"add_favorite " + plain.address(), "add_favorite " + locked.address(),
               "cl_version_server 127.0.0.1:" + std::to_string(version_port)});
        frames(3);
        EXPECT_EQ(menus()->popup, POPUP_FIRST_LAUNCH);   // shown once, on the first start
        EXPECT_EQ(game_config.cl_show_welcome, 0);
        shot("popup_first_launch");
        menus()->popup = POPUP_NONE;

        game_config.ui_page = PAGE_INTERNET;
        shot("internet");
        game_config.ui_page = PAGE_LAN;
        shot("lan");
        game_config.ui_page = PAGE_FAVORITES;
        srvbrowse_refresh(SRVBROWSE_FAVORITES);
        ASSERT_TRUE(frames_until([] {
            int answered = 0;
            for (int i = 0; i < srvbrowse_sorted_num(); i++)
                answered += srvbrowse_sorted_get(i)->latency < SERVER_LATENCY_UNKNOWN;
            return answered == 2;
        }));
        sys_str_copy(client_config.b_filter_string, "loop", sizeof(client_config.b_filter_string));
        sys_str_copy(game_config.ui_server_address, plain.address().c_str(),
                     sizeof(game_config.ui_server_address));
        menus()->toolbox_page = 1;
        shot("favorites_info");
        client_config.b_filter_string[0] = 0;
        menus()->toolbox_page = 0;
        ASSERT_TRUE(frames_until([] { return client_latest_version()[0] != 0; }));
        shot("favorites_filter");
        game_config.ui_page = PAGE_DEMOS;
        shot("demos");
        // The mouse over "Refresh" (210 units left of the right edge, 35 above the bottom).
        move((ui_screen()->w - 210) / ui_screen()->w * width, 565.0f / 600 * height);
        shot("demos_refresh_hot");
        game_config.ui_page = PAGE_SETTINGS;
        for (int tab = 0; tab < 4; tab++) {
            menus()->settings_tab = tab;
            if (tab == 0)
                game_config.player_use_custom_color = 1;
            menus()->need_restart = tab == 2;
            client_config.snd_enable = tab == 3;   // read at start-up only: no device opens
            const char *names[] = {"settings_player", "settings_controls", "settings_graphics",
                                   "settings_sound"};
            shot(names[tab]);
        }
        menus()->need_restart = false;
        game_config.ui_page = PAGE_FAVORITES;

        menus()->popup = POPUP_QUIT;
        shot("popup_quit");
        menus()->popup = POPUP_PURE;
        shot("popup_pure");
        menus()->popup = POPUP_CONNECTING;
        shot("popup_connecting");
        menus()->popup = POPUP_NONE;
        client_connect(plain.address().c_str());
        frames(1);
        client_go_offline(
            "Kicked by the server's operator for a reason that takes more than one line to tell");
        frames(1);
        EXPECT_EQ(menus()->popup, POPUP_DISCONNECTED);
        shot("popup_disconnected");
        menus()->popup = POPUP_NONE;

        // The password server turns the refusal into the password popup.
        menus_connect(locked.address().c_str());
        ASSERT_TRUE(frames_until([&] { return menus()->popup == POPUP_PASSWORD; }));
        shot("popup_password");
        menus()->popup = POPUP_NONE;

        // The loading screen swaps the frame itself.
        gfx_screenshot();
        menus_render_loading(0.6f);
        keep_shot("loading");

        ASSERT_TRUE(join(plain.address()));
        for (const char *option :
             {"sv_map dm1", "sv_map ctf_long_and_winding_name_that_is_cut_at_its_row_end", "restart 10"}) {
            GAMEMSG_SV_VOTE_OPTION msg = {option};
            game_client.voting->handle_message(MSGTYPE_SV_VOTE_OPTION, &msg);
        }
        menus_set_active(true);
        const char *pages[] = {"game", "server_info", "callvote_options"};
        for (int page = PAGE_GAME; page <= PAGE_CALLVOTE; page++) {
            menus()->game_page = page;
            shot(pages[page - PAGE_GAME]);
        }
        menus()->callvote_tab = 1;
        shot("callvote_kick");
        menus()->game_page = PAGE_SETTINGS;
        menus()->settings_tab = 0;
        shot("settings_ingame");
    }
};

TEST_F(MenusShots, EveryPageAndPopupAt800x600) { run(800, 600); }
TEST_F(MenusShots, EveryPageAndPopupAt1920x1080) { run(1920, 1080); }

// The favourites tab lists our servers; a double click joins; the password server brings up the
// popup with its field focused, and "Try again" (Return) joins with the typed password.
TEST_F(MenusClient, BrowserJoinsByDoubleClickAndPasswordPopupRetries) {
    GAME_SERVER plain, locked;
    ASSERT_TRUE(plain.start({"sv_name \"Plain\""}));
    ASSERT_TRUE(locked.start({"sv_name \"Locked\"", "sv_password secret"}));
    start(800, 600,
          {"cl_show_welcome 0", "add_favorite " + plain.address(), "add_favorite " + locked.address(),
           "b_sort 0", "ui_page 1"});
    frames(1);
    EXPECT_EQ(game_config.ui_page, PAGE_INTERNET);   // a page that does not exist offline
    // Escape offline closes the popup but not the menu.
    menus()->popup = POPUP_QUIT;
    key(SDLK_ESCAPE);
    frames(1);
    EXPECT_EQ(menus()->popup, POPUP_NONE);
    EXPECT_TRUE(menus_is_active());
    game_config.ui_page = PAGE_FAVORITES;
    srvbrowse_refresh(SRVBROWSE_FAVORITES);
    ASSERT_TRUE(frames_until([] {
        return srvbrowse_sorted_num() == 2 && srvbrowse_sorted_get(0)->name[0] == 'L' &&
               srvbrowse_sorted_get(1)->name[0] == 'P';
    }));
    // Headers at 800 × 600: "Name" spans x 72..290, "Ping" 520..560, on y 44..61.
    click(540, 52);
    EXPECT_EQ(client_config.b_sort, SRVBROWSE_SORT_PING);
    EXPECT_EQ(client_config.b_sort_order, 0);
    click(540, 52);
    EXPECT_EQ(client_config.b_sort, SRVBROWSE_SORT_PING);
    EXPECT_EQ(client_config.b_sort_order, 1);
    click(200, 52);
    EXPECT_EQ(client_config.b_sort, SRVBROWSE_SORT_NAME);
    EXPECT_EQ(client_config.b_sort_order, 0);
    ASSERT_TRUE(
        frames_until([] { return srvbrowse_sorted_num() == 2 && srvbrowse_sorted_get(0)->name[0] == 'L'; }));
    // Rows start below the page margin, the tab bar and the 17-unit header: row i at y 61 + 17 i.
    float row_x = 200, locked_y = 61 + 17 * 0.5f, plain_y = 61 + 17 * 1.5f;
    click(row_x, plain_y);
    EXPECT_STREQ(game_config.ui_server_address, plain.address().c_str());
    click(row_x, plain_y, 100);   // the second click of a double click
    ASSERT_TRUE(frames_until([] { return client_connection_state() == CLIENT_ONLINE; }));
    client_disconnect();
    frames(2);

    click(row_x, locked_y);
    click(row_x, locked_y, 100);
    ASSERT_TRUE(frames_until([&] { return menus()->popup == POPUP_PASSWORD; }));
    EXPECT_EQ(ui_last_active_item(), (const void *)client_config.password);
    type("secret");
    EXPECT_STREQ(client_config.password, "secret");
    key(SDLK_RETURN);
    ASSERT_TRUE(frames_until([] { return client_connection_state() == CLIENT_ONLINE; }));
    EXPECT_STREQ(game_config.ui_server_address, locked.address().c_str());

    // That password is not sent to the next server picked in the browser.
    client_disconnect();
    frames(2);
    menus()->popup = POPUP_NONE;
    menus_connect(plain.address().c_str());
    EXPECT_STREQ(client_config.password, "");
    ASSERT_TRUE(frames_until([] { return client_connection_state() == CLIENT_ONLINE; }));

    // Nor is a password typed into the popup and then abandoned with Abort.
    client_disconnect();
    frames(2);
    menus_connect(locked.address().c_str());
    ASSERT_TRUE(frames_until([&] { return menus()->popup == POPUP_PASSWORD; }));
    type("guess");
    EXPECT_STREQ(client_config.password, "guess");
    key(SDLK_ESCAPE);
    EXPECT_EQ(menus()->popup, POPUP_NONE);
    menus_connect(plain.address().c_str());
    EXPECT_STREQ(client_config.password, "");

    // A console connect to the locked server while the browser shows the plain one: "Try again"
    // retries the server connected to, not the browser's.
    ASSERT_TRUE(frames_until([] { return client_connection_state() == CLIENT_ONLINE; }));
    client_disconnect();
    frames(2);
    sys_str_copy(game_config.ui_server_address, plain.address().c_str(),
                 sizeof(game_config.ui_server_address));
    console_run_line(("connect " + locked.address()).c_str());
    ASSERT_TRUE(frames_until([&] { return menus()->popup == POPUP_PASSWORD; }));
    type("secret");
    key(SDLK_RETURN);
    ASSERT_TRUE(frames_until([] { return client_connection_state() == CLIENT_ONLINE; }));
    EXPECT_EQ(client_server_address()->port, locked.port);
}

// The real clock moved ahead by `clock_skip`, so a test can pass 20 s of connecting at once.
int64_t clock_skip = 0;
int64_t skipped_clock() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec + clock_skip;
}

// A console `connect` names its own address in the popup, not the browser's; with nothing
// answering the client gives up after 20 s and says so; an address that cannot be resolved is
// refused with a popup at once.
TEST_F(MenusClient, ConnectPopupNamesTheAddressAndTellsWhyItEnded) {
    int port = unused_loopback_port();
    ASSERT_GT(port, 0);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    start(800, 600, {"cl_show_welcome 0", "ui_server_address browser.pindrel.invalid:8303"});
    sys_time_set_source(skipped_clock);
    console_run_line(("connect " + address).c_str());
    ASSERT_TRUE(frames_until([&] { return menus()->popup == POPUP_CONNECTING; }));
    EXPECT_EQ(client_connect_address(), address);
    shot("popup_connecting_console");

    clock_skip += (int64_t)19 * sys_time_freq();
    frames(3);
    EXPECT_EQ(client_connection_state(), CLIENT_CONNECTING);
    clock_skip += (int64_t)2 * sys_time_freq();
    ASSERT_TRUE(frames_until([&] { return menus()->popup == POPUP_DISCONNECTED; }));
    EXPECT_EQ(client_error_string(), "no answer from " + address);
    shot("popup_no_answer");
    key(SDLK_RETURN);
    EXPECT_EQ(menus()->popup, POPUP_NONE);

    console_run_line("connect not..a..host:abc");
    frames(2);
    EXPECT_EQ(menus()->popup, POPUP_DISCONNECTED);
    EXPECT_STREQ(client_error_string(), "could not resolve not..a..host:abc");
    shot("popup_unresolved");
}

// A name typed on the player page and a key given to "Jump:" on the controls page: both are in
// "settings.cfg" after quitting through the menus, both survive another run of the program, and
// the new key jumps in a game.
TEST_F(MenusClient, SettingsAndRebindSurviveRestartAndTheKeyWorks) {
    GAME_SERVER server;
    ASSERT_TRUE(server.start({}));
    start(800, 600, {"cl_show_welcome 0"});
    game_config.ui_page = PAGE_SETTINGS;
    menus()->settings_tab = 0;
    frames(2);
    // Player page at 800 × 600: the name box spans x 100..280 on the row at y 74..94.
    click(150, 84);
    key(SDLK_END);
    for (int i = 0; i < 40; i++)
        key(SDLK_BACKSPACE);
    type("Menu Tester");
    EXPECT_STREQ(client_config.player_name, "Menu Tester");

    // Sound page: the sample rate is one of three buttons (22050, 44100, 48000 from x 130, 60
    // units each, y 94..114); choosing another brings the notice.
    menus()->settings_tab = 3;
    client_config.snd_enable = 1;   // read at start-up only: the page shows its rows, no device opens
    frames(2);
    EXPECT_EQ(client_config.snd_rate, 48000);
    click(280, 104);
    EXPECT_FALSE(menus()->need_restart);   // the rate it had
    click(220, 104);
    EXPECT_EQ(client_config.snd_rate, 44100);
    EXPECT_TRUE(menus()->need_restart);

    // A sensitivity beyond what the slider shows is kept by looking at the controls page.
    client_config.inp_mousesens = 1000;
    menus()->settings_tab = 1;
    frames(2);
    EXPECT_EQ(client_config.inp_mousesens, 1000);
    // Controls page: "Jump:" is the third key row of the "Movement" box, below the sensitivity and
    // the two gamepad sliders; its key reader starts 130 units right of the box's inner edge
    // (30 + 130) at y 54 + 10 + 29 + 20 + 5 + 2 × 25 + 10 + 2 × 25.
    float jump_y = 54 + 10 + 29 + 20 + 5 + 2 * 25 + 10 + 2 * 25 + 10;
    click(250, jump_y);
    EXPECT_TRUE(ui_key_capture()->take_key);
    key(SDLK_ESCAPE);   // cannot be bound: still waiting
    EXPECT_TRUE(ui_key_capture()->take_key);
    key(SDLK_k);
    key(SDLK_k, false);
    frames(2);
    EXPECT_STREQ(binds_get(game_client.binds, 'k'), "+jump");
    EXPECT_STREQ(binds_get(game_client.binds, KEY_SPACE), "");   // the old key was unbound

    // In a game the new key jumps.
    ASSERT_TRUE(join(server.address()));
    EXPECT_FALSE(menus_is_active());
    key(SDLK_k);
    EXPECT_EQ(game_client.controls->input.jump_held, 1);
    key(SDLK_k, false);
    EXPECT_EQ(game_client.controls->input.jump_held, 0);
    client_disconnect();
    frames(2);

    // Quit through the popup: the settings are written.
    menus()->popup = POPUP_QUIT;
    key(SDLK_RETURN);
    EXPECT_EQ(client_connection_state(), CLIENT_QUITTING);
    client_loop_stop();
    client_save_settings();
    std::string saved = scratch_read(home / "pindrel/settings.cfg");
    EXPECT_NE(saved.find("player_name \"Menu Tester\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("bind k \"+jump\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("inp_mousesens 1000"), std::string::npos) << saved;
    EXPECT_NE(saved.find("snd_rate 44100"), std::string::npos) << saved;

    // Another run of the program reads them, and writes them back unchanged when it quits.
    CHILD_PROCESS again;
    setenv("PINDREL_NULL_GFX", "1", 1);
    ASSERT_EQ(
        again.start(bin_dir + "/pindrel", {"-d", PINDREL_DATA_DIR, "quit"}, home / "again.log", home.path),
        0);
    unsetenv("PINDREL_NULL_GFX");
    EXPECT_EQ(again.wait_exit(30), 0) << again.output();
    std::string after = scratch_read(home / "pindrel/settings.cfg");
    EXPECT_NE(after.find("player_name \"Menu Tester\""), std::string::npos) << after;
    EXPECT_NE(after.find("bind k \"+jump\""), std::string::npos) << after;
}

// Typed UTF-8 is kept as the fonts' Latin-1 bytes, a character they cannot carry left out whole:
// in the name box, in chat as our server reads it, and in "settings.cfg". Ctrl+Shift+Q pressed
// and released between two frames still quits in the next one, the settings saved.
// A gamepad button given to "Jump:" on the controls page goes to the row's gamepad column and
// leaves its key alone; the pad's A clicks where the menus' cursor is.
TEST_F(MenusClient, GamepadButtonsBindOnTheControlsPageAndAClicks) {
    start(800, 600, {"cl_show_welcome 0"});
    VIRTUAL_PAD pad;
    ASSERT_TRUE(pad.attach());
    ASSERT_TRUE(frames_until([] { return inp_joystick_count() == 1; }, 30));
    game_config.ui_page = PAGE_SETTINGS;
    menus()->settings_tab = 1;
    frames(2);
    // The gamepad reader is the right half of the row's readers (160..325 at 800 × 600); the
    // row sits as in the test above.
    float jump_y = 54 + 10 + 29 + 20 + 5 + 2 * 25 + 10 + 2 * 25 + 10;
    click(290, jump_y);
    ASSERT_TRUE(ui_key_capture()->take_key);
    pad.button(SDL_CONTROLLER_BUTTON_X, true);
    frames(2);
    pad.button(SDL_CONTROLLER_BUTTON_X, false);
    frames(2);
    BINDS *binds = game_client.binds;
    EXPECT_STREQ(binds_get(binds, KEY_JOY_X), "+jump");
    EXPECT_STREQ(binds_get(binds, KEY_JOY_STICK_UP), "");   // the column's old button
    EXPECT_STREQ(binds_get(binds, KEY_JOY_A), "+jump");     // another button for it stays
    EXPECT_STREQ(binds_get(binds, KEY_SPACE), "+jump");     // and so does the key
    shot("settings_controls_gamepad");

    // "Reset to defaults" spans 345..660 × 545..580 at this size.
    move(500, 562);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    frames(2);
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    frames(2);
    EXPECT_STREQ(binds_get(binds, KEY_JOY_X), "");
    EXPECT_STREQ(binds_get(binds, KEY_JOY_STICK_UP), "+jump");
}

// The window resized in windowed mode: the frame and the menus follow the new size at once, and
// the size is what "settings.cfg" keeps. (The offscreen driver's GL surface keeps its first size,
// so what the frames show is looked at under X, in the hud_fills_window script.)
TEST_F(MenusClient, ResizedWindowRelaysOutAndIsSaved) {
    start(800, 600, {"cl_show_welcome 0"});
    game_config.ui_page = PAGE_SETTINGS;
    frames(2);
    struct {
        int w, h;
    } sizes[] = {{1000, 500}, {640, 700}};
    for (auto &size : sizes) {
        SDL_SetWindowSize(SDL_GL_GetCurrentWindow(), size.w, size.h);
        ASSERT_TRUE(
            frames_until([&] { return gfx_screen_width() == size.w && gfx_screen_height() == size.h; }, 30))
            << size.w << "x" << size.h;
        EXPECT_NEAR(ui_screen()->w, 600.0f * size.w / size.h, 0.01f);
        EXPECT_EQ(client_config.gfx_screen_width, size.w);
        EXPECT_EQ(client_config.gfx_screen_height, size.h);
    }
    client_save_settings();
    std::string saved = scratch_read(home / "pindrel/settings.cfg");
    EXPECT_NE(saved.find("gfx_screen_width 640\r\n"), std::string::npos);
    EXPECT_NE(saved.find("gfx_screen_height 700\r\n"), std::string::npos);
}

int64_t still_clock() { return 12345678901; }

// A page that stays the same is drawn from its cache after a few frames; the frames drawn afresh and
// from the cache are the same pixels (to the renderer's rounding), in every state the page takes,
// and a page that changes is drawn afresh at once.
TEST_F(MenusClient, StillPagesDrawTheSamePixelsFromTheirCache) {
    start(800, 600, {"cl_show_welcome 0", "gfx_clear 0"});
    sys_time_set_source(still_clock);   // the tiles stand still too
    auto frame_png = [&](const std::string &name) {
        gfx_screenshot();
        frames(1);
        keep_shot(name);
        std::vector<unsigned char> bytes;
        IMAGE_INFO image;
        if (!image_load_png(&image, shots.back().c_str(), IMG_RGBA, nullptr))
            return bytes;
        bytes.assign((unsigned char *)image.data,
                     (unsigned char *)image.data + image.width * image.height * 4);
        sys_free(image.data);
        return bytes;
    };
    struct {
        const char *name;
        int page, hue;
        float mouse_x;   // window pixels; 790 is over no widget
    } cases[] = {{"internet", PAGE_INTERNET, 160, 790},
                 {"settings", PAGE_SETTINGS, 160, 790},
                 {"settings, another hue", PAGE_SETTINGS, 20, 790},
                 {"over the quit tab", PAGE_SETTINGS, 20, 760}};
    std::vector<unsigned char> previous;
    for (auto &c : cases) {
        game_config.ui_page = c.page;
        game_config.ui_color_hue = c.hue;
        menus()->mouse_x = 10;
        menus()->mouse_y = 12;
        frames(2);
        menus()->mouse_x = c.mouse_x;
        std::vector<unsigned char> fresh = frame_png(std::string("fresh ") + c.name);
        frames(3);   // a page still for three frames makes its cache
        std::vector<unsigned char> cached = frame_png(std::string("cached ") + c.name);
        ASSERT_FALSE(fresh.empty()) << c.name;
        EXPECT_LE(media_largest_difference(fresh, cached), MEDIA_BLEND_ROUNDING) << c.name;
        EXPECT_FALSE(fresh == previous) << c.name;
        previous = cached;
    }
    sys_time_set_source(nullptr);
}

// One too large for the desktop is fitted into it (GraphicsWindow tests that under X).
TEST_F(MenusClient, WindowTooSmallFromTheSettingsOpensAtTheSmallestUsableSize) {
    start(200, 5, {"cl_show_welcome 0"});
    frames(2);
    EXPECT_EQ(gfx_screen_width(), 320);
    EXPECT_EQ(gfx_screen_height(), 200);
    EXPECT_EQ(client_config.gfx_screen_width, 320);
    EXPECT_EQ(client_config.gfx_screen_height, 200);
}

TEST_F(MenusClient, TypedLettersBeyondAsciiReachTheServerAndTheSettingsAndCtrlShiftQQuits) {
    const char typed[] = "Zo\xc3\xab \xc3\x91"
                         "and\xc3\xba \xc3\x9f \xe2\x82\xac";
    const std::string latin1 = "Zo\xeb \xd1"
                               "and\xfa \xdf ";
    GAME_SERVER server;
    ASSERT_TRUE(server.start({}));
    start(800, 600, {"cl_show_welcome 0"});
    game_config.ui_page = PAGE_SETTINGS;
    menus()->settings_tab = 0;
    frames(2);
    click(150, 84);   // the name box, as in the test above
    key(SDLK_END);
    for (int i = 0; i < 40; i++)
        key(SDLK_BACKSPACE);
    type(typed);
    EXPECT_EQ(std::string(client_config.player_name), latin1);

    // A click puts the caret at the character boundary nearest to it, measured with the real
    // font: the text starts 5 units into the box (x 100), the UI unit is a pixel at 800 × 600.
    for (int boundary : {0, 2, 5, (int)latin1.size()}) {
        float x = 105 + gfx_text_width(14, latin1.c_str(), boundary);
        click(x + 1.5f, 84);
        type("|");
        EXPECT_EQ(std::string(client_config.player_name),
                  latin1.substr(0, boundary) + "|" + latin1.substr(boundary))
            << boundary;
        key(SDLK_BACKSPACE);
    }
    EXPECT_EQ(std::string(client_config.player_name), latin1);

    ASSERT_TRUE(join(server.address()));
    key(SDLK_t);   // "chat all"
    key(SDLK_t, false);
    type(typed);
    key(SDLK_RETURN);
    const std::string said =
        ": " + latin1.substr(0, latin1.size() - 1);   // a chat line loses its trailing space
    EXPECT_TRUE(frames_until([&] { return server.child.output().find(said) != std::string::npos; }))
        << server.child.output();
    EXPECT_EQ(server.child.output().find("\xc3"), std::string::npos);   // no UTF-8 byte reached it

    for (SDL_Keycode k : {SDLK_LCTRL, SDLK_LSHIFT, SDLK_q}) {
        SDL_Event e = {};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = k;
        SDL_PushEvent(&e);
    }
    for (SDL_Keycode k : {SDLK_q, SDLK_LSHIFT, SDLK_LCTRL}) {
        SDL_Event e = {};
        e.type = SDL_KEYUP;
        e.key.keysym.sym = k;
        SDL_PushEvent(&e);
    }
    EXPECT_EQ(client_frame(), 1);
    client_loop_stop();
    client_save_settings();
    std::string saved = scratch_read(home / "pindrel/settings.cfg");
    EXPECT_NE(saved.find("player_name \"" + latin1 + "\""), std::string::npos) << saved;
}

// Internet: our game servers register with our master, the client asks it for the list and the
// servers for their info; LAN: the search asks the address and ports of the LAN settings.
TEST_F(MenusClient, InternetAndLanTabsListOurServers) {
    MASTER_SERVER_PROCESS master;
    ASSERT_TRUE(master.start());
    GAME_SERVER one, two;
    ASSERT_TRUE(one.start({"sv_name \"Internet one\""}, master.port));
    ASSERT_TRUE(two.start({"sv_name \"Internet two\""}, master.port));
    sys_make_dir((home / "pindrel").c_str());
    std::string master_port = std::to_string(master.port);
    scratch_write(home / "pindrel/masters.cfg",
                  "127.0.0.1:" + master_port + " 127.0.0.1:" + master_port + "\n");
    start(800, 600, {"cl_show_welcome 0", "ui_page 5", "b_sort 0"});
    auto listed = [](const char *a, const char *b) {
        return [a, b] {
            if (srvbrowse_sorted_num() != 2)
                return false;
            return !strcmp(srvbrowse_sorted_get(0)->name, a) && !strcmp(srvbrowse_sorted_get(1)->name, b);
        };
    };
    // The master lists a server once it answered its check; ask again until both are there.
    bool both = false;
    for (DEADLINE deadline(60); !both && !deadline.passed();) {
        srvbrowse_refresh(SRVBROWSE_INTERNET);
        both = frames_until(listed("Internet one", "Internet two"), 1);
    }
    ASSERT_TRUE(both);
    EXPECT_LT(srvbrowse_sorted_get(0)->latency, SERVER_LATENCY_UNKNOWN);
    shot("internet_listed");

    // LAN: the search goes to loopback at the first server's port.
    game_config.ui_page = PAGE_LAN;
    sys_str_copy(client_config.b_lan_address, "127.0.0.1", sizeof(client_config.b_lan_address));
    client_config.b_lan_port = one.port;
    // Every peer here shares 127.0.0.1, whose answers the servers budget per second: search again
    // when an answer was held back.
    bool found = false;
    for (DEADLINE deadline(60); !found && !deadline.passed();) {
        srvbrowse_refresh(SRVBROWSE_LAN);
        found = frames_until(
            [] {
                return srvbrowse_sorted_num() >= 1 && !strcmp(srvbrowse_sorted_get(0)->name, "Internet one");
            },
            1);
    }
    EXPECT_TRUE(found);
}

// The game page of a team game: on team 0 it offers "Spectate" and "Join Blue"; "Join Blue"
// moves the player and closes the menu; as a spectator it offers both teams.
TEST_F(MenusClient, GamePageOffersTheOtherTeamsAndJoinsThem) {
    GAME_SERVER server;
    ASSERT_TRUE(server.start({"sv_gametype tdm", "sv_spamprotection 0"}));
    start(800, 600, {"cl_show_welcome 0"});
    ASSERT_TRUE(join(server.address()));
    auto team = [] { return game_client.snap.my_player_info ? game_client.snap.my_player_info->team : -2; };
    ASSERT_TRUE(frames_until([&] { return team() == 0 || team() == 1; }));
    if (team() == 1) {   // the server put us into blue: the same page from the other side
        console_run_line("team 0");
        ASSERT_TRUE(frames_until([&] { return team() == 0; }));
    }
    menus_set_active(true);
    menus()->game_page = PAGE_GAME;
    frames(2);
    // The buttons' row is y 44..69; from x 20 each button is 120 wide with a gap of 10.
    click(210, 56);   // the second button: "Join Blue"
    ASSERT_TRUE(frames_until([&] { return team() == 1; }));
    EXPECT_FALSE(menus_is_active());

    menus_set_active(true);
    click(80, 56);   // the first: "Spectate"
    ASSERT_TRUE(frames_until([&] { return team() == -1; }));
    menus_set_active(true);
    click(80, 56);   // now "Join Red"
    ASSERT_TRUE(frames_until([&] { return team() == 0; }));
}

}   // namespace
