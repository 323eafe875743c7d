// pindrel-server: the headless dedicated game server. The program hands the server engine the
// game server's table, so it alone names both layers.
#include "base/cmdline.h"
#include "engine/config.h"
#include "engine/console.h"
#include "engine/engine.h"
#include "engine/storage.h"
#include "engine/server/game_export.h"
#include "engine/server/server.h"
#include "game/server/gameworld.h"

#include <csignal>
#include <cstring>

static const CMDLINE_USAGE usage = {
    "pindrel-server",
    "[-d DIR] [-f FILE] [COMMAND]...",
    "Run a dedicated Pindrel game server.",
    "  COMMAND      a console line, run after \"server.cfg\" and the files, e.g. \"sv_port 8304\"",
    nullptr,
    1};

int main(int argc, char **argv) {
    int status = cmdline_options(argc, argv, &usage);
    if (status >= 0)
        return status;
    if (server_register_game(gameserver_export()) != 0)
        return 1;
    engine_start("Pindrel");
    server_register_commands();
    // "server.cfg" first, so every setting given on the command line wins over the file. Only
    // an explicit data directory is known this early.
    for (int i = 1; i + 1 < argc; i++)
        if (strcmp(argv[i], "-d") == 0 && strlen(argv[i + 1]) < STORAGE_MAX_DIR)
            storage_set_data_dir(argv[i + 1]);
    // Only a missing file means the defaults: one that is there but unreadable may hold the
    // passwords, and a server without them is weaker than the operator asked for.
    char reason[STORAGE_MAX_PATH + 128];
    if (storage_check_read("server.cfg", reason, sizeof(reason)) == 1)
        sys_log("server", "no server.cfg found, using the defaults and the command line");
    else
        console_run_file("server.cfg");
    if (engine_parse_arguments(argc, argv) != 0 || console_unreadable_files() > 0) {
        sys_log("server", "not starting: a configuration file could not be read (see above)");
        return 1;
    }

    if (server_init() != 0)
        return 1;
    // Ctrl+C or a service stop closes every client with a reason instead of leaving it to time out.
    sys_catch_quit_signals();
    sys_catch_reload_signal();
    // Our log may go to a pipe whose reader is gone (a hosting client that was killed): its lines
    // are lost, but the clients still get their shutdown.
    signal(SIGPIPE, SIG_IGN);
    server_run();
    sys_log("server", "shutting down");
    server_shutdown("Server shutdown");
    return 0;
}
