// Every console command of the client, with plausible arguments, in each place a player gives
// one: on the command line at start-up, offline in the menus, online on our real server, during
// demo playback and in the editor. After each the client must still run its frames and be where
// it was (or where the command leads). Also files given by path, as a file manager passes them.
// The whole client runs in this process without a window; the server is our real program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/demo.h"
#include "engine/storage.h"
#include "game/client/components/menus/menus.h"
#include "game/client/gameclient.h"
#include "support/child_process.h"
#include "support/real_client.h"
#include "support/scratch_dir.h"
#include "engine/client/client_config.h"

namespace {

std::vector<std::string> &log_lines() {
    static std::vector<std::string> lines;
    return lines;
}
void capture(const char *line) { log_lines().push_back(line); }
int count_log(const std::string &needle) {
    int n = 0;
    for (const std::string &line : log_lines())
        n += line.find(needle) != std::string::npos;
    return n;
}

enum { KEEPS, CONNECTS, GOES_OFFLINE, PLAYS, ENDS };

struct ROW {
    const char *name;
    const char *args;   // {server}, {password}, {demo} and {cfg} are filled in
    int effect;
};

// Variables (queried by name) and "+" commands (pressed and released) need no row; every other
// command must have one, so a new command cannot miss this table.
const ROW rows[] = {
    {"echo", "hello from the table", KEEPS},
    {"exec", "{cfg}", KEEPS},
    {"dbg_dumpmem", "", KEEPS},
    {"dbg_lognetwork", "", KEEPS},
    {"add_favorite", "{server}", KEEPS},
    {"ping", "", KEEPS},
    {"screenshot", "", KEEPS},
    {"rcon_auth", "{password}", KEEPS},
    {"rcon", "status", KEEPS},
    {"record", "table_recording", KEEPS},
    {"stoprecord", "", KEEPS},
    {"kick", "0", KEEPS},
    {"ban", "10.1.2.3 5", KEEPS},
    {"unban", "10.1.2.3", KEEPS},
    {"bans", "", KEEPS},
    {"status", "", KEEPS},
    {"shutdown", "", KEEPS},
    {"tune", "gravity 1", KEEPS},
    {"tune_reset", "", KEEPS},
    {"tune_dump", "", KEEPS},
    {"change_map", "dm2", KEEPS},
    {"restart", "3", KEEPS},
    {"broadcast", "hello", KEEPS},
    {"set_team", "0 1", KEEPS},
    {"addvote", "restart 3", KEEPS},
    {"editor_load", "dm1", KEEPS},
    {"editor_save", "table_copy", KEEPS},
    {"bind", "x \"say bound\"", KEEPS},
    {"unbind", "x", KEEPS},
    {"dump_binds", "", KEEPS},
    {"unbindall", "", KEEPS},
    {"say", "hello from the table", KEEPS},
    {"say_team", "hello team", KEEPS},
    {"chat", "all", KEEPS},
    {"emote", "2", KEEPS},
    {"team", "0", KEEPS},
    {"kill", "", KEEPS},
    {"callvote", "option \"restart 3\"", KEEPS},
    {"vote", "yes", KEEPS},
    {"toggle_local_console", "", KEEPS},
    {"toggle_remote_console", "", KEEPS},
    {"connect", "{server}", CONNECTS},
    {"play", "{demo}", PLAYS},
    {"disconnect", "", GOES_OFFLINE},
    {"quit", "", ENDS},
    {"exit", "", ENDS},
};

int is_variable(const CONSOLE_COMMAND *c) {
    return c->callback == config_int_command || c->callback == config_str_command;
}

void collect(const char *name, void *user) { ((std::vector<std::string> *)user)->push_back(name); }

std::vector<std::string> all_commands() {
    std::vector<std::string> names;
    console_list_matching("", CMD_CLIENT | CMD_SERVER, collect, &names);
    return names;
}

void replace(std::string &text, const std::string &key, const std::string &value) {
    for (size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), value);
}

enum { STARTUP_ONLINE, STARTUP_DEMO, MENUS, ONLINE, DEMO, EDITOR };

class ClientCommands : public ::testing::Test {
protected:
    SCRATCH_DIR dir;
    CHILD_PROCESS server;
    std::string address, demo;
    const std::string password = "table" + std::to_string(sys_time_get() % 1000000);
    std::string cwd;

    void SetUp() override {
        setenv("PINDREL_NULL_GFX", "1", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("APPDATA", (dir / "client").c_str(), 1);
        sys_time_set_source(nullptr);
        static int sink_added = 0;
        if (!sink_added) {
            sys_log_add_sink(capture);
            sink_added = 1;
        }
        // dbg_dumpmem writes into the working directory.
        char buffer[1024];
        cwd = getcwd(buffer, sizeof(buffer)) ? buffer : ".";
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        sys_make_dir((dir / "client").c_str());
        sys_make_dir((dir / "client/Pindrel").c_str());
        scratch_write(dir / "client/Pindrel/table.cfg", "echo from the table's file\n");
    }
    void TearDown() override {
        client_loop_stop();
        if (chdir(cwd.c_str()) != 0)
            ADD_FAILURE() << "cannot go back to " << cwd;
    }

    void start_server() {
        sys_make_dir((dir / "server_home").c_str());
        ASSERT_EQ(server.start(std::string(PINDREL_BINARY_DIR) + "/pindrel-server",
                               {"-d", PINDREL_DATA_DIR, "sv_port 0", "sv_bindaddr 127.0.0.1", "sv_map dm1",
                                "sv_rcon_password " + password, "addvote \"restart 3\""},
                               dir / "server.log", dir / "server_home"),
                  0);
        int port = server.wait_for_number("listening on port ", 60);
        ASSERT_GT(port, 0) << server.output();
        address = "127.0.0.1:" + std::to_string(port);
    }

    std::vector<std::string> base_args() const {
        return {"-d", PINDREL_DATA_DIR, "cl_version_server \"\"", "snd_enable 0", "player_name table"};
    }

    void start_client(const std::vector<std::string> &extra) {
        std::vector<std::string> args = base_args();
        args.insert(args.end(), extra.begin(), extra.end());
        log_lines().clear();
        real_client_start(args);
        ASSERT_EQ(client_loop_start(), 0);
    }

    static bool run_until(const std::function<bool()> &done, float seconds = 60) {
        return real_client_run_until(done, seconds);
    }
    static bool frames(int count) {
        for (int i = 0; i < count; i++)
            if (client_frame() != 0)
                return false;
        return true;
    }

    // A real demo of dm1: online for a hundred ticks with the recorder on.
    void record_demo() {
        start_client({"connect " + address});
        ASSERT_TRUE(run_until([] { return client_connection_state() == CLIENT_ONLINE; })) << server.output();
        console_run_line("record table");
        ASSERT_TRUE(demorec_is_recording());
        int first = client_current_tick();
        ASSERT_TRUE(run_until([&] { return client_current_tick() > first + 100; }));
        console_run_line("disconnect");
        ASSERT_FALSE(demorec_is_recording());
        client_loop_stop();
        demo = "demos/table.demo";
    }

    std::string line_of(const ROW &row) const {
        std::string line = row.name;
        if (row.args[0])
            line += std::string(" ") + row.args;
        replace(line, "{server}", address);
        replace(line, "{password}", password);
        replace(line, "{demo}", demo);
        replace(line, "{cfg}", "table.cfg");
        return line;
    }

    // The lines that leave the client where it is: the rows that keep it, every variable
    // queried, every "+" command pressed (its release follows in keeping_releases).
    std::vector<std::string> keeping_lines() const {
        std::vector<std::string> lines;
        for (const ROW &row : rows)
            if (row.effect == KEEPS)
                lines.push_back(line_of(row));
        for (const std::string &name : all_commands()) {
            const CONSOLE_COMMAND *c = console_find_command(name.c_str());
            if (name[0] == '+' || is_variable(c))
                lines.push_back(name);
        }
        return lines;
    }

    bool in_phase(int phase) const {
        int state = client_connection_state();
        switch (phase) {
        case MENUS:
            return state == CLIENT_OFFLINE && !client_config.cl_editor && menus_is_active();
        case ONLINE:
            return state == CLIENT_ONLINE && !client_config.cl_editor;
        case DEMO:
            return state == CLIENT_DEMO && !client_config.cl_editor;
        case EDITOR:
            return state == CLIENT_OFFLINE && client_config.cl_editor;
        }
        return false;
    }

    void enter(int phase) {
        if (in_phase(phase))
            return;
        console_run_line("cl_editor 0");
        if (phase == ONLINE) {
            int state = client_connection_state();
            if (state != CLIENT_CONNECTING &&
                state != CLIENT_LOADING)   // else the connect row's is on its way
                console_run_line(("connect " + address).c_str());
            ASSERT_TRUE(run_until([] { return client_connection_state() == CLIENT_ONLINE; }))
                << server.output();
        } else if (phase == DEMO) {
            console_run_line(("play " + demo).c_str());
            ASSERT_TRUE(run_until([] { return client_connection_state() == CLIENT_DEMO; }));
            // Paused, so that it cannot end while the table runs, however slow the frames.
            client_demoplayer_set_pause(1);
        } else {
            console_run_line("disconnect");
            if (phase == EDITOR)
                console_run_line("cl_editor 1");
            ASSERT_TRUE(run_until([] { return client_connection_state() == CLIENT_OFFLINE; }));
        }
        ASSERT_TRUE(frames(2));
        ASSERT_TRUE(in_phase(phase)) << "phase " << phase << ", state " << client_connection_state();
    }

    void run_table(int phase) {
        ASSERT_NO_FATAL_FAILURE(enter(phase));
        for (const std::string &line : keeping_lines()) {
            console_run_line(line.c_str());
            if (line[0] == '+')
                console_run_line_stroke(0, line.c_str());
            ASSERT_TRUE(frames(2)) << line;
            // Saving in the editor while rcon is authorised has the server reload the map.
            if (phase == ONLINE && client_connection_state() == CLIENT_LOADING)
                run_until([] { return client_connection_state() != CLIENT_LOADING; });
            ASSERT_TRUE(in_phase(phase)) << line << ": state " << client_connection_state();
        }
        for (const ROW &row : rows) {
            if (row.effect == KEEPS)
                continue;
            ASSERT_NO_FATAL_FAILURE(enter(phase));
            std::string line = line_of(row);
            console_run_line(line.c_str());
            if (row.effect == ENDS) {
                EXPECT_EQ(client_frame(), 1) << line;
                client_disconnect();   // the loop would end here; the table goes on
                continue;
            }
            ASSERT_TRUE(frames(1)) << line;
            int state = client_connection_state();
            if (row.effect == CONNECTS)
                EXPECT_TRUE(state == CLIENT_CONNECTING || state == CLIENT_LOADING || state == CLIENT_ONLINE)
                    << state;
            else if (row.effect == PLAYS)
                EXPECT_EQ(state, CLIENT_DEMO);
            else
                EXPECT_EQ(state, CLIENT_OFFLINE);
        }
    }

    std::string user_file(const std::string &name) const { return dir / ("client/Pindrel/" + name); }
};

TEST_F(ClientCommands, EveryCommandHasARow) {
    start_client({});
    for (const std::string &name : all_commands()) {
        const CONSOLE_COMMAND *c = console_find_command(name.c_str());
        if (name[0] == '+' || is_variable(c))
            continue;
        bool found = false;
        for (const ROW &row : rows)
            found |= name == row.name;
        EXPECT_TRUE(found) << name << " has no row";
    }
}

TEST_F(ClientCommands, OfflineInTheMenus) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(record_demo());
    ASSERT_NO_FATAL_FAILURE(start_client({}));
    run_table(MENUS);
    // Typed while offline, the lines that need a server say so.
    EXPECT_GE(count_log("rcon: not connected to a server"), 1);
}

TEST_F(ClientCommands, Online) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(record_demo());
    ASSERT_NO_FATAL_FAILURE(start_client({}));
    run_table(ONLINE);
}

TEST_F(ClientCommands, DuringDemoPlayback) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(record_demo());
    ASSERT_NO_FATAL_FAILURE(start_client({}));
    run_table(DEMO);
}

TEST_F(ClientCommands, InTheEditor) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(record_demo());
    ASSERT_NO_FATAL_FAILURE(start_client({}));
    run_table(EDITOR);
}

// On the command line after a connect: the lines that need the server run once it is online, in
// their order (the recording starts, then stops), the others at the first frame.
TEST_F(ClientCommands, AtStartUpWithAConnect) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(record_demo());
    std::vector<std::string> lines = {"connect " + address};
    for (const std::string &line : keeping_lines())
        lines.push_back(line);
    ASSERT_NO_FATAL_FAILURE(start_client(lines));
    ASSERT_TRUE(run_until([] { return client_connection_state() == CLIENT_ONLINE; })) << server.output();
    ASSERT_TRUE(run_until([&] {
        return client_rcon_authed() && server.output().find("hello from the table") != std::string::npos;
    })) << server.output();
    EXPECT_TRUE(frames(10));
    EXPECT_EQ(client_connection_state(), CLIENT_ONLINE);
    EXPECT_FALSE(demorec_is_recording());
    EXPECT_FALSE(scratch_read(user_file("demos/table_recording.demo")).empty());
    EXPECT_FALSE(scratch_read(user_file("maps/table_copy.map")).empty());   // "dm1" was maps/dm1.map
    EXPECT_EQ(count_log("not connected"), 0);
    EXPECT_EQ(count_log(password), 0);
}

// Without a connect: the lines that need a server are dropped with one line that names them (and
// not the password), the demo given last plays. With real graphics: its map's textures can only
// be made once the window is there.
TEST_F(ClientCommands, AtStartUpWithADemo) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(record_demo());
    unsetenv("PINDREL_NULL_GFX");
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    std::vector<std::string> lines = {"gfx_fullscreen 0", "gfx_screen_width 320", "gfx_screen_height 200"};
    for (const std::string &line : keeping_lines())
        lines.push_back(line);
    lines.push_back("play " + demo);
    ASSERT_NO_FATAL_FAILURE(start_client(lines));
    ASSERT_TRUE(run_until([] { return client_connection_state() == CLIENT_DEMO; }));
    client_demoplayer_set_pause(1);
    EXPECT_TRUE(frames(10));
    EXPECT_EQ(client_connection_state(), CLIENT_DEMO);
    EXPECT_EQ(count_log("not connected to a server: "), 1);
    EXPECT_EQ(count_log("(ping, rcon_auth, rcon, record, say, say_team, emote, team, kill, callvote, vote)"),
              1);
    EXPECT_EQ(count_log(password), 0);
    EXPECT_FALSE(scratch_read(user_file("maps/table_copy.map")).empty());
}

// A quit at start-up comes after the lines before it, also those waiting for the server.
TEST_F(ClientCommands, AQuitAtStartUpWaitsForTheLinesBeforeIt) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(start_client({"connect " + address, "say hello from the table", "quit"}));
    EXPECT_FALSE(run_until([] { return false; }));   // ends by itself
    EXPECT_EQ(client_connection_state(), CLIENT_QUITTING);
    client_loop_stop();   // as the program does: the line said last reaches the server
    int64_t end = sys_time_get() + 30 * sys_time_freq();
    while (server.output().find("hello from the table") == std::string::npos && sys_time_get() < end)
        sys_sleep(10);
    EXPECT_NE(server.output().find("hello from the table"), std::string::npos) << server.output();
}

// ---- files given by path ----

class ClientOpensFiles : public ClientCommands {};

TEST_F(ClientOpensFiles, ADemoFromAnotherFolderPlaysToItsEnd) {
    ASSERT_NO_FATAL_FAILURE(start_server());
    ASSERT_NO_FATAL_FAILURE(record_demo());
    // A name no console line could survive unquoted.
    sys_make_dir((dir / "elsewhere").c_str());
    std::string path = dir / "elsewhere/a \"match\"; quit.demo";
    scratch_write(path, scratch_read(user_file(demo)));
    ASSERT_NO_FATAL_FAILURE(start_client({path}));
    ASSERT_TRUE(run_until([] { return client_connection_state() == CLIENT_DEMO; }));
    // At its end the player stops on the last tick.
    const DEMO_PLAYBACK_INFO *info = client_demoplayer_info();
    EXPECT_GE(info->last_tick - info->first_tick, 100);
    ASSERT_TRUE(run_until([&] { return info->paused && info->current_tick == info->last_tick; }));
    EXPECT_EQ(client_connection_state(), CLIENT_DEMO);
}

TEST_F(ClientOpensFiles, AMapFromAnotherFolderOpensInTheEditorAndIsSavedOnlyAtHome) {
    sys_make_dir((dir / "elsewhere").c_str());
    std::string map = scratch_read(std::string(PINDREL_DATA_DIR) + "/maps/dm1.map");
    ASSERT_FALSE(map.empty());
    scratch_write(dir / "elsewhere/my level.map", map);
    scratch_write(dir / "elsewhere/no_extension", map);   // known by its first bytes
    for (std::string name : {"my level.map", "no_extension"}) {
        std::string path = dir / ("elsewhere/" + name);
        ASSERT_NO_FATAL_FAILURE(start_client({path}));
        ASSERT_TRUE(frames(3));
        EXPECT_EQ(client_config.cl_editor, 1) << name;
        EXPECT_EQ(count_log("loaded '" + path + "'"), 1) << name;
        // The map came from outside: saving it writes into the user's maps, under the name given.
        console_run_line("editor_save copied");
        ASSERT_TRUE(frames(1));
        EXPECT_FALSE(scratch_read(user_file("maps/copied.map")).empty());
        unlink(user_file("maps/copied.map").c_str());
        client_loop_stop();
    }
    EXPECT_EQ(scratch_read(dir / "elsewhere/my level.map"), map);
}

// Whatever the file holds, the player is told why it does not play, and the client goes on.
TEST_F(ClientOpensFiles, AFileThatIsNoDemoGetsTheRefusalPopup) {
    sys_make_dir((dir / "elsewhere").c_str());
    sys_make_dir((dir / "elsewhere/folder.demo").c_str());
    scratch_write(dir / "elsewhere/empty.demo", "");
    scratch_write(dir / "elsewhere/foreign.demo", "this is a text file, not a demo\n");
    std::string header(148, '\0');
    header.replace(0, 6, "PDDEMO");
    header[7] = 1;
    scratch_write(dir / "elsewhere/header_only.demo", header);
    scratch_write(dir / "elsewhere/cut.demo", header + std::string("\x81\x02\x03", 3));
    for (const char *name : {"folder.demo", "empty.demo", "foreign.demo", "header_only.demo", "cut.demo"}) {
        ASSERT_NO_FATAL_FAILURE(start_client({dir / (std::string("elsewhere/") + name)}));
        ASSERT_TRUE(frames(3)) << name;
        EXPECT_EQ(client_connection_state(), CLIENT_OFFLINE) << name;
        EXPECT_EQ(game_client.menus->popup, POPUP_DISCONNECTED) << name;
        EXPECT_TRUE(menus_is_active()) << name;
        EXPECT_STRNE(client_error_string(), "") << name;
        client_loop_stop();
    }
}

}   // namespace
