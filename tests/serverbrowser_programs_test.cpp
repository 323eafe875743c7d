// The browser against our real programs on loopback: a game server registers with pindrel-master,
// the Internet tab gets it from the master's list and reads its info, the LAN search finds it
// by its answer, pindrel-version's newer version becomes the notice, and a joined client gets its
// server's info.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/client/client.h"
#include "engine/client/serverbrowser.h"
#include "engine/config.h"
#include "engine/storage.h"
#include "support/child_process.h"
#include "support/client_harness.h"
#include "support/deadline.h"
#include "engine/client/client_config.h"

namespace {

const SERVER_INFO *find_by_port(int port) {
    for (int i = 0; i < srvbrowse_num(); i++)
        if (srvbrowse_get(i)->address.port == port)
            return srvbrowse_get(i);
    return nullptr;
}

// Real programs answer in real time; the client's clock is the harness's.
template <class F> bool frames_until(F done, double seconds = 60) {
    for (DEADLINE deadline(seconds); !done() && !deadline.passed();) {
        sys_sleep(2);
        CLIENT_HARNESS::advance_ms(20);
        client_version_check_step();
        client_update();
    }
    return done();
}

bool wait_for_text(const CHILD_PROCESS &child, const std::string &text, double seconds) {
    for (int i = 0; i < (int)(seconds * 100); i++) {
        if (child.output().find(text) != std::string::npos)
            return true;
        sys_sleep(10);
    }
    return false;
}

TEST(ServerBrowserPrograms, MasterListsOurServerAndTheBrowserShowsIt) {
    CLIENT_HARNESS harness;
    harness.start();
    const std::string bin = PINDREL_BINARY_DIR;
    const std::string dir = harness.scratch.path;

    CHILD_PROCESS master, version, server;
    sys_make_dir((dir + "/master").c_str());
    ASSERT_EQ(master.start(bin + "/pindrel-master", {"bindaddr 127.0.0.1", "port 0"}, dir + "/master.log",
                           dir + "/master"),
              0);
    int master_port = master.wait_for_number("listening on port ", 60);
    ASSERT_GT(master_port, 0) << master.output();
    sys_make_dir((dir + "/version").c_str());
    ASSERT_EQ(version.start(bin + "/pindrel-version", {"bindaddr 127.0.0.1", "port 0", "version 0 0 6 0"},
                            dir + "/version.log", dir + "/version"),
              0);
    int version_port = version.wait_for_number("listening on port ", 60);
    ASSERT_GT(version_port, 0) << version.output();

    // The game server and the client read the same "masters.cfg".
    std::string masters_line = "localhost 127.0.0.1:" + std::to_string(master_port) + "\n";
    sys_make_dir((dir + "/server").c_str());
    sys_make_dir((dir + "/server/pindrel").c_str());
    scratch_write(dir + "/server/pindrel/masters.cfg", masters_line);
    scratch_write(std::string(storage_user_dir()) + "/masters.cfg", masters_line);
    ASSERT_EQ(server.start(bin + "/pindrel-server",
                           {"-d", PINDREL_DATA_DIR, "sv_port 0", "sv_bindaddr 127.0.0.1",
                            "sv_name browser test box", "sv_map dm1"},
                           dir + "/server.log", dir + "/server"),
              0);
    int server_port = server.wait_for_number("listening on port ", 60);
    ASSERT_GT(server_port, 0) << server.output();
    ASSERT_TRUE(wait_for_text(master, "listed 127.0.0.1:" + std::to_string(server_port), 10))
        << master.output();

    masters_init_defaults();
    masters_load();
    masters_refresh();
    sys_str_format(client_config.cl_version_server, sizeof(client_config.cl_version_server), "127.0.0.1:%d",
                   version_port);
    client_config.b_filter_pure_map = 0;
    srvbrowse_refresh(SRVBROWSE_INTERNET);
    ASSERT_TRUE(frames_until([&] {
        const SERVER_INFO *info = find_by_port(server_port);
        return info && strcmp(info->name, "browser test box") == 0;
    })) << "entries: "
        << srvbrowse_num() << "\n"
        << master.output();
    const SERVER_INFO *info = find_by_port(server_port);
    EXPECT_STREQ(info->map, "dm1");
    EXPECT_STREQ(info->game_type, "DM");
    EXPECT_STREQ(info->version, CLIENT_VERSION);
    EXPECT_GT(info->max_players, 0);
    EXPECT_LT(info->latency, SERVER_LATENCY_UNKNOWN);
    EXPECT_EQ(srvbrowse_sorted_num(), 1);

    EXPECT_TRUE(frames_until([] { return client_latest_version()[0] != 0; }));
    EXPECT_STREQ(client_latest_version(), "0.6.0");

    // The LAN search, pointed at loopback and the server's port, finds it by its own answer.
    sys_str_copy(client_config.b_lan_address, "127.0.0.1", sizeof(client_config.b_lan_address));
    client_config.b_lan_port = server_port;
    srvbrowse_refresh(SRVBROWSE_LAN);
    EXPECT_TRUE(frames_until([&] {
        return find_by_port(server_port) && find_by_port(server_port)->name[0] == 'b';
    })) << server.output();

    // Joined, the client asks its server for the info the in-game pages show.
    client_connect(("127.0.0.1:" + std::to_string(server_port)).c_str());
    SERVER_INFO current;
    EXPECT_TRUE(frames_until([&] {
        client_server_info(&current);
        return strcmp(current.name, "browser test box") == 0;
    })) << "state "
        << client_connection_state() << " " << client_error_string();
    EXPECT_EQ(current.address.port, server_port);
    client_disconnect();
    client_server_info(&current);
    EXPECT_EQ(current.name[0], 0);
    client_config.cl_version_server[0] = 0;
}

}   // namespace
