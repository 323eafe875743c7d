// pindrel-master: keeps the list of game servers for the browser's Internet tab.
// Settings come as console lines on the command line: bindaddr ADDRESS, port N.
#include "base/cmdline.h"
#include "engine/console.h"
#include "server/master.h"

static char bind_text[128] = "";
static int port = MASTER_PORT;

static void con_bindaddr(const CONSOLE_RESULT *result, void *user) {
    sys_str_copy(bind_text, console_arg_str(result, 0), sizeof(bind_text));
}

static void con_port(const CONSOLE_RESULT *result, void *user) { port = console_arg_int(result, 0); }

static CONSOLE_COMMAND commands[] = {
    {"bindaddr", "s", CMD_SERVER, con_bindaddr, nullptr, "Address to bind the master server to (empty: any)", nullptr},
    {"port", "i", CMD_SERVER, con_port, nullptr, "Port of the master server", nullptr},
};

static const CMDLINE_USAGE usage = {
    "pindrel-master", "[COMMAND]...", "Keep the list of Pindrel game servers for the browser's Internet tab.",
    "  COMMAND      a console line: \"bindaddr ADDRESS\" (empty: every interface), \"port N\" (8300)", nullptr, 0};

int main(int argc, char **argv) {
    int status = cmdline_options(argc, argv, &usage);
    if (status >= 0)
        return status;
    // Its log is all an operator (or the service journal) sees of it.
    sys_log_to_stdout();
    for (CONSOLE_COMMAND &command : commands)
        console_add_command(&command);
    for (int i = 1; i < argc; i++)
        console_run_line(argv[i]);
    NET_ADDRESS bind_address = {};
    if (bind_text[0] && sys_host_lookup(bind_text, &bind_address) != 0) {
        sys_log("master", "failed to resolve the bind address '%s'", bind_text);
        return 1;
    }
    if (port < 0 || port > 65535) {
        sys_log("master", "port %d is out of range", port);
        return 1;
    }
    bind_address.port = (unsigned short)port;
    static MASTER master;
    if (master_open(&master, bind_address) != 0)
        return 1;
    sys_catch_quit_signals();
    while (!sys_quit_signalled()) {
        master_update(&master);
        sys_sleep(5);
    }
    master_close(&master);
    return 0;
}
