// The "Create" page in the real client: an offscreen window with the real data, input through
// SDL's event queue, and our real server program started by the page as its child. The page is
// shot at two window sizes (kept in $PINDREL_MENUS_SHOTS when set, for looking at them).
#include <gtest/gtest.h>

#include <SDL.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/graphics.h"
#include "engine/client/image.h"
#include "engine/client/serverbrowser.h"
#include "engine/config.h"
#include "engine/network.h"
#include "engine/ringbuffer.h"
#include "game/client/components/console.h"
#include "game/client/components/menus/menus.h"
#include "game/client/components/menus/menus_create.h"
#include "game/client/gameclient.h"
#include "support/deadline.h"
#include "support/media.h"
#include "support/real_client.h"
#include "support/scratch_dir.h"
#include "game/client/game_config.h"

namespace {

const std::string bin_dir = PINDREL_BINARY_DIR;

bool process_gone(int pid) { return pid > 0 && kill(pid, 0) != 0; }

class MenusCreate : public ::testing::Test {
protected:
    SCRATCH_DIR home;
    std::string shots_dir;
    int width = 800, height = 600;
    Uint32 event_ms = 1000000;

    // `server_on_path`: our server program is found through PATH (it is not beside the test).
    void start(int w, int h, bool server_on_path = true) {
        width = w;
        height = h;
        unsetenv("PINDREL_NULL_GFX");
        unsetenv("APPDATA");
        setenv("XDG_DATA_HOME", home.path.c_str(), 1);   // the child server gets it too
        setenv("PATH", server_on_path ? (bin_dir + ":/usr/bin:/bin").c_str() : "/usr/bin:/bin", 1);
        real_client_start({"-d", PINDREL_DATA_DIR, "cl_version_server \"\"", "gfx_fullscreen 0",
                           "gfx_clear 1", "snd_enable 0", "cl_cpu_throttle 0", "cl_show_welcome 0",
                           "player_name Tester", "b_lan_port 19700", "gfx_screen_width " + std::to_string(w),
                           "gfx_screen_height " + std::to_string(h)});
        ASSERT_EQ(client_loop_start(), 0);
        started = true;
        frames(2);
        const char *keep = getenv("PINDREL_MENUS_SHOTS");
        shots_dir = keep && keep[0] ? keep : home / "shots";
        sys_make_dir(shots_dir.c_str());
    }
    bool started = false;
    void TearDown() override {
        if (started)
            client_loop_stop();
    }

    MENUS *menus() { return game_client.menus; }
    void frames(int n = 1) {
        for (int i = 0; i < n; i++)
            client_frame();
    }
    // The hosted server is another program: it is waited for in real time, whatever a frame costs.
    bool frames_until(const std::function<bool()> &done, double seconds = 60) {
        for (DEADLINE deadline(seconds); !deadline.passed();) {
            if (done())
                return true;
            client_frame();
            usleep(5000);
        }
        return done();
    }
    void push_button(bool down) {
        SDL_Event e = {};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.timestamp = event_ms;
        SDL_PeepEvents(&e, 1, SDL_ADDEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
        frames(1);
    }
    // A click at UI units (the virtual screen is 600 high).
    void click(float ux, float uy) {
        const UI_RECT *s = ui_screen();
        menus()->mouse_x = ux / s->w * width;
        menus()->mouse_y = uy / s->h * height;
        frames(2);
        event_ms += 1000;
        push_button(true);
        event_ms += 50;
        push_button(false);
        frames(1);
    }
    void key(SDL_Keycode sym, bool down) {
        SDL_Event e = {};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.sym = sym;
        SDL_PushEvent(&e);
        frames(1);
    }
    // Where the page's widgets are, in UI units: the tab bar starts at x 30, y 10.
    float ui_width() { return ui_screen()->w; }
    void click_create_tab() { click(30 + 100 + 80 + 110 + 40, 22); }
    void click_start() { click(ui_width() - 80, 567); }
    void shot(const std::string &name) {
        frames(2);
        gfx_screenshot();
        frames(1);
        std::string from = home / "pindrel/screenshots";
        std::string to =
            shots_dir + "/" + name + "_" + std::to_string(width) + "x" + std::to_string(height) + ".png";
        int shot_width = 0, shot_height = 0;
        ASSERT_EQ(media_keep_screenshot(from, to, &shot_width, &shot_height), 0) << name;
        EXPECT_EQ(shot_width, width) << name;
        EXPECT_EQ(shot_height, height) << name;
    }
    int players_in_game() {
        int n = 0;
        for (const OBJ_PLAYER_INFO *p : game_client.snap.player_items)
            n += p != nullptr;
        return n;
    }
};

}   // namespace

// The page from its tab: maps of the data directory and of the user's folder, the settings, and
// the refusals; then the popup of a server that fails, with the server's own last log line.
class MenusCreateShots : public MenusCreate {
public:
    void run(int w, int h) {
        sys_make_dir((home / "pindrel").c_str());
        sys_make_dir((home / "pindrel/maps").c_str());
        std::string map =
            bin_dir + "/pindrel-map sample '" + home / "pindrel/maps/my_own_map.map" + "' >/dev/null";
        ASSERT_EQ(system(map.c_str()), 0);
        start(w, h);
        frames(2);
        click_create_tab();
        EXPECT_EQ(game_config.ui_page, PAGE_CREATE);
        std::vector<std::string> listed;
        for (int i = 0; i < host_num_maps(); i++)
            listed.push_back(host_map(i));
        EXPECT_EQ(listed, (std::vector<std::string>{"ctf1", "debug_test", "debug_test2", "dm1", "dm2",
                                                    "my_own_map"}));
        EXPECT_STREQ(host_settings()->name, "Tester's game");
        EXPECT_STREQ(host_settings()->map, "dm1");
        shot("create");

        // Refused before anything starts: the reason is on the page and Start does nothing.
        HOST_SETTINGS *s = host_settings();
        HOST_SETTINGS kept = *s;
        sys_str_copy(s->name, std::string(70, 'n').c_str(), sizeof(s->name));
        click_start();
        EXPECT_EQ(host_pid(), -1);
        EXPECT_EQ(menus()->popup, POPUP_NONE);
        shot("create_refused_name");
        *s = kept;
        sys_str_copy(s->password, std::string(31, 'p').c_str(), sizeof(s->password));
        click_start();
        EXPECT_EQ(host_pid(), -1);
        shot("create_refused_password");
        *s = kept;

        // A map that is not there (gone since it was listed): the server says why it ended.
        sys_str_copy(s->map, "nosuchmap", sizeof(s->map));
        click_start();
        ASSERT_TRUE(frames_until([&] { return menus()->popup == POPUP_HOST_FAILED; }));
        EXPECT_STREQ(host_message(), "failed to load map 'maps/nosuchmap.map'");
        EXPECT_EQ(host_pid(), -1);
        shot("create_failed");
        click(ui_width() / 2, 600 - 10 - 150 - 20 - 12);   // "Ok"
        EXPECT_EQ(menus()->popup, POPUP_NONE);
        *s = kept;
    }
};

TEST_F(MenusCreateShots, PageAndRefusalsAt800x600) { run(800, 600); }
TEST_F(MenusCreateShots, PageAndRefusalsAt1920x1080) { run(1920, 1080); }

// What the checks refuse, and what the command line carries: every text one quoted argument.
TEST_F(MenusCreate, ChecksAndCommandLine) {
    start(800, 600);
    HOST_SETTINGS s = *host_settings();
    char error[200];
    struct {
        const char *name, *password;
        bool ok;
    } cases[] = {
        {"Bots' \"den\"; sv_rcon_password x", "a b;c\"d", true},   // quoted, never commands
        {"", "", false},
        {"   ", "", false},
        {"tab\there", "", false},
        {"ok", "new\nline", false},
        {"ok", "123456789012345678901234567890", true},   // 30: what the server keeps
        {"ok", "1234567890123456789012345678901", false},
    };
    for (auto &c : cases) {
        sys_str_copy(s.name, c.name, sizeof(s.name));
        sys_str_copy(s.password, c.password, sizeof(s.password));
        EXPECT_EQ(host_check(&s, error, sizeof(error)) == 0, c.ok) << c.name << " / " << c.password;
        EXPECT_EQ(error[0] != 0, !c.ok) << c.name;
    }
    s.password[0] = 0;
    sys_str_copy(s.name, std::string(63, 'n').c_str(), sizeof(s.name));
    EXPECT_EQ(host_check(&s, error, sizeof(error)), 0);
    sys_str_copy(s.name, std::string(64, 'n').c_str(), sizeof(s.name));
    EXPECT_EQ(host_check(&s, error, sizeof(error)), -1);
    EXPECT_NE(strstr(error, "at most 63"), nullptr) << error;
    sys_str_copy(s.name, "ok", sizeof(s.name));
    for (const char *map : {"../dm1", "my map", "a/b", ""}) {
        sys_str_copy(s.map, map, sizeof(s.map));
        EXPECT_EQ(host_check(&s, error, sizeof(error)), -1) << map;
    }

    sys_str_copy(s.name, "Bots' \"den\"; sv_rcon_password x", sizeof(s.name));
    sys_str_copy(s.map, "dm1", sizeof(s.map));
    s.password[0] = 0;
    s.lan = 0;
    HOST_COMMAND command;
    ASSERT_EQ(host_build_command(&s, "/x/pindrel-server", 0, &command), 0);
    std::vector<std::string> args;
    for (int i = 0; command.argv[i]; i++)
        args.push_back(command.argv[i]);
    EXPECT_EQ(args, (std::vector<std::string>{
                        "/x/pindrel-server", "-d", PINDREL_DATA_DIR,
                        "sv_name \"Bots' \\\"den\\\"; sv_rcon_password x\"", "sv_map \"dm1\"",
                        "sv_gametype \"dm\"", "sv_scorelimit \"20\"", "sv_timelimit \"0\"",
                        "sv_max_clients \"16\"", "sv_bots \"4\"", "sv_bot_skill \"1\"", "sv_password \"\"",
                        "sv_bindaddr \"127.0.0.1\"", "sv_port \"0\"", "sv_register \"0\""}));
    // Visible on the LAN: every interface, on a port the LAN search asks.
    s.lan = 1;
    ASSERT_EQ(host_build_command(&s, "/x/pindrel-server", 19701, &command), 0);
    args.clear();
    for (int i = 0; command.argv[i]; i++)
        args.push_back(command.argv[i]);
    EXPECT_EQ(args[12], "sv_bindaddr \"\"");
    EXPECT_EQ(args[13], "sv_port \"19701\"");
}

// The page's choices are saved with the other settings when the client quits, and the next run
// shows them again; the password stays with the run.
TEST_F(MenusCreate, TheNextRunShowsTheLastChoices) {
    start(800, 600);
    click_create_tab();
    HOST_SETTINGS *s = host_settings();
    sys_str_copy(s->name, "Friday frags", sizeof(s->name));
    sys_str_copy(s->map, "ctf1", sizeof(s->map));
    sys_str_copy(s->password, "secret", sizeof(s->password));
    s->gametype = HOST_CTF;
    s->score_limit = 300;
    s->time_limit = 15;
    s->bots = 7;
    s->bot_skill = 2;
    s->lan = 0;
    HOST_SETTINGS chosen = *s;
    shot("create_chosen");
    client_loop_stop();
    started = false;
    client_save_settings();
    std::string saved = scratch_read(home / "pindrel/settings.cfg");
    EXPECT_NE(saved.find("ui_host_name \"Friday frags\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("ui_host_map ctf1"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("secret"), std::string::npos) << saved;

    start(800, 600);
    EXPECT_EQ(game_config.ui_page, PAGE_CREATE);
    s = host_settings();
    EXPECT_STREQ(s->name, chosen.name);
    EXPECT_STREQ(s->map, chosen.map);
    EXPECT_STREQ(s->password, "");
    EXPECT_EQ(std::vector<int>({s->gametype, s->score_limit, s->time_limit, s->bots, s->bot_skill, s->lan}),
              std::vector<int>({HOST_CTF, 300, 15, 7, 2, 0}));
    shot("create_next_run");

    // The menus' background is the same picture in both runs (the pattern over it moves a little):
    // a texture handle kept from the first run once showed the game's sprites here.
    IMAGE_INFO first, next;
    ASSERT_TRUE(image_load_png(&first, (shots_dir + "/create_chosen_800x600.png").c_str(), IMG_RGB, nullptr));
    ASSERT_TRUE(
        image_load_png(&next, (shots_dir + "/create_next_run_800x600.png").c_str(), IMG_RGB, nullptr));
    const unsigned char *a = (const unsigned char *)first.data, *b = (const unsigned char *)next.data;
    double difference = 0;
    int count = 0;
    for (int y = 300; y < 540; y++)   // below the form, beside the map list
        for (int x = 10; x < 550; x++, count += 3)
            for (int i = (y * 800 + x) * 3, c = 0; c < 3; c++)
                difference += abs(a[i + c] - b[i + c]);
    sys_free(first.data);
    sys_free(next.data);
    EXPECT_LT(difference / count, 3.0);
}

// Choices the page cannot take from settings.cfg: each is named in the log and the page starts
// with a sane value in its place; the good ones are kept.
TEST_F(MenusCreate, BadChoicesInTheSettingsAreNamedAndReplaced) {
    sys_make_dir((home / "pindrel").c_str());
    scratch_write(home / "pindrel/settings.cfg", "ui_page 4\n"
                                                 "ui_host_name \"tab\there\"\n"
                                                 "ui_host_map \"../../secret\"\n"
                                                 "ui_host_bots 99\n"
                                                 "ui_host_gametype -1\n"
                                                 "ui_host_time_limit 12\n");
    start(800, 600);
    game_config.ui_page = PAGE_CREATE;
    frames(2);
    const HOST_SETTINGS *s = host_settings();
    EXPECT_STREQ(s->name, "Tester's game");
    EXPECT_STREQ(s->map, "dm1");
    EXPECT_EQ(s->bots, 15);
    EXPECT_EQ(s->gametype, HOST_DM);
    EXPECT_EQ(s->time_limit, 12);
    // The local console shows the log and what the console says of the numbers.
    std::string shown;
    RINGBUFFER *backlog = game_client.console->instances[CONSOLE_LOCAL].backlog;
    for (void *line = ringbuf_first(backlog); line; line = ringbuf_next(backlog, line))
        shown += std::string((const char *)line) + "\n";
    for (const char *said :
         {"ui_host_name holds a control character", "ui_host_map '../../secret' is no map name",
          "ui_host_bots 99 is out of range (0..15), using 15",
          "ui_host_gametype -1 is out of range (0..2), using 0"})
        EXPECT_NE(shown.find(said), std::string::npos) << said << "\n" << shown;
    shot("create_bad_settings");
}

// No server program beside the client or on the PATH: the page says so and Start does nothing.
TEST_F(MenusCreate, WithoutAServerProgramThePageSaysSo) {
    start(800, 600, false);
    game_config.ui_page = PAGE_CREATE;
    frames(2);
    EXPECT_EQ(host_server_program(), nullptr);
    click_start();
    EXPECT_EQ(host_pid(), -1);
    EXPECT_EQ(menus()->popup, POPUP_NONE);
    shot("create_no_server");
}

// Start, join, play against the bots, disconnect: the server is gone afterwards.
TEST_F(MenusCreate, StartJoinPlayDisconnect) {
    start(800, 600);
    click_create_tab();
    HOST_SETTINGS *s = host_settings();
    sys_str_copy(s->name, "Bots' \"den\"; sv_rcon_password x", sizeof(s->name));
    sys_str_copy(s->password, "let me in", sizeof(s->password));
    s->bots = 3;
    s->lan = 0;   // loopback only
    click_start();
    ASSERT_GT(host_pid(), 0);
    int pid = host_pid();
    ASSERT_TRUE(frames_until([&] {
        return client_connection_state() == CLIENT_ONLINE && game_client.snap.my_player_info &&
               players_in_game() == 4;
    })) << host_message();
    EXPECT_EQ(host_state(), HOST_JOINED);
    EXPECT_FALSE(menus_is_active());
    // The name arrived whole, as the name: nothing of it ran as a command.
    SERVER_INFO info;
    ASSERT_TRUE(frames_until([&] {
        client_server_info(&info);
        return info.name[0] != 0;
    }));
    EXPECT_STREQ(info.name, "Bots' \"den\"; sv_rcon_password x");
    EXPECT_EQ(info.flags & 1, 1);   // passworded

    // Play: run right and jump, shoot; the pib moves and the bots are in the game with us.
    ASSERT_TRUE(frames_until([] { return game_client.snap.my_character != nullptr; }));
    int start_x = game_client.snap.my_character->core.x;
    key(SDLK_d, true);
    key(SDLK_SPACE, true);
    frames_until(
        [&] { return game_client.snap.my_character && game_client.snap.my_character->core.x != start_x; },
        10);
    key(SDLK_SPACE, false);
    key(SDLK_d, false);
    ASSERT_NE(game_client.snap.my_character, nullptr);
    EXPECT_NE(game_client.snap.my_character->core.x, start_x);
    EXPECT_EQ(players_in_game(), 4);

    // Escape, then "Disconnect" on the game page.
    key(SDLK_ESCAPE, true);
    key(SDLK_ESCAPE, false);
    ASSERT_TRUE(menus_is_active());
    menus()->game_page = PAGE_GAME;
    click(ui_width() - 90, 56);
    ASSERT_TRUE(frames_until([] { return client_connection_state() == CLIENT_OFFLINE; }));
    EXPECT_EQ(host_state(), HOST_IDLE);
    EXPECT_EQ(host_pid(), -1);
    EXPECT_TRUE(process_gone(pid));   // ended and collected
}

// A client killed outright (no clean-up of its own) still takes its server along.
TEST_F(MenusCreate, ServerEndsWithAKilledClient) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);   // the orphaned server comes to us
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t client = fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
        close(report[0]);
        start(800, 600);
        HOST_SETTINGS *s = host_settings();
        s->lan = 0;
        s->bots = 2;
        int pid = -1;
        if (host_start(s) == 0 && frames_until([] { return client_connection_state() == CLIENT_ONLINE; }))
            pid = host_pid();
        if (write(report[1], &pid, sizeof(pid)) != sizeof(pid))
            _exit(1);
        for (;;)
            client_frame();
    }
    close(report[1]);
    int server = -1;
    ASSERT_EQ(read(report[0], &server, sizeof(server)), (ssize_t)sizeof(server));
    close(report[0]);
    ASSERT_GT(server, 0);
    ASSERT_EQ(kill(client, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(client, &status, 0), client);
    SYS_PROCESS orphan = {server, -1, 0, 0};
    EXPECT_EQ(sys_process_wait(&orphan, 30000), 0);
    EXPECT_EQ(orphan.status, 0);   // SIGTERM: the server's orderly end
    if (!orphan.ended)
        sys_process_end(&orphan);
}

// Visible on the LAN: the first of the LAN search's ports that is free, where a LAN search from
// another client finds it (that client is a socket of the test's own, asking on loopback as the
// LAN tab asks; the hosting client itself is connected to the server).
TEST_F(MenusCreate, LanGameTakesAFreeLanPortAndAnswersTheLanSearch) {
    NET_ADDRESS local = {};
    local.type = NET_ADDR_IPV4;
    local.ip[0] = 127;
    local.ip[3] = 1;
    local.port = 19700;
    NET_SOCKET holder = sys_udp_open(local);
    ASSERT_GE(holder, 0);
    start(800, 600);
    HOST_SETTINGS *s = host_settings();
    sys_str_copy(s->name, "Our LAN game", sizeof(s->name));
    s->lan = 1;
    s->bots = 1;
    ASSERT_EQ(host_start(s), 0);
    ASSERT_TRUE(frames_until([] { return client_connection_state() == CLIENT_ONLINE; })) << host_message();
    EXPECT_GT(host_port(), 19700);   // 19700 was taken
    EXPECT_LT(host_port(), 19700 + SRVBROWSE_LAN_PORTS);

    local.port = 0;
    NET_SOCKET searcher = sys_udp_open(local);
    ASSERT_GE(searcher, 0);
    bool answered = false;
    for (DEADLINE deadline(30); !answered && !deadline.passed();) {
        for (int i = 0; i < SRVBROWSE_LAN_PORTS; i++) {
            NET_ADDRESS to = local;
            to.port = (unsigned short)(19700 + i);
            net_packet_send_connless(searcher, &to, "\xff\xff\xff\xffgie2\x07", 9);
        }
        for (int wait = 0; wait < 100 && !answered; wait++) {
            frames(1);
            unsigned char got[1400];
            NET_ADDRESS from;
            int size = sys_udp_recv(searcher, &from, got, sizeof(got));
            if (size > 0 && from.port == host_port())
                answered =
                    std::string((const char *)got, (size_t)size).find("Our LAN game") != std::string::npos;
            usleep(5000);
        }
    }
    EXPECT_TRUE(answered);
    sys_udp_close(searcher);
    sys_udp_close(holder);
}
