// pindrel-version: tells clients the current version.
// Settings come as console lines on the command line: bindaddr ADDRESS, port N,
// version A B C D (the four bytes; 0 0 5 1 by default).
#include "base/cmdline.h"
#include "engine/console.h"
#include "server/version_server.h"

static char bind_text[128] = "";
static int port = VERSIONSRV_PORT;
static unsigned char version[4] = {0, 0, 5, 1};

static void con_bindaddr(const CONSOLE_RESULT *result, void *user) {
    sys_str_copy(bind_text, console_arg_str(result, 0), sizeof(bind_text));
}

static void con_port(const CONSOLE_RESULT *result, void *user) { port = console_arg_int(result, 0); }

// Each number is clamped before the cast, because the cast alone would wrap: 300 is kept as 255
// instead of becoming 44, and -5 becomes 0.
static void con_version(const CONSOLE_RESULT *result, void *user) {
    for (int i = 0; i < 4; i++) {
        int v = console_arg_int(result, i);
        version[i] = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

static CONSOLE_COMMAND commands[] = {
    {"bindaddr", "s", CMD_SERVER, con_bindaddr, nullptr, "Address to bind the version server to (empty: any)", nullptr},
    {"port", "i", CMD_SERVER, con_port, nullptr, "Port of the version server", nullptr},
    {"version", "iiii", CMD_SERVER, con_version, nullptr, "The four version bytes to report", nullptr},
};

static const CMDLINE_USAGE usage = {
    "pindrel-version", "[COMMAND]...", "Tell Pindrel clients the current version.",
    "  COMMAND      a console line: \"bindaddr ADDRESS\", \"port N\" (8302), \"version A B C D\" (0 0 5 1)", nullptr, 0};

int main(int argc, char **argv) {
    int status = cmdline_options(argc, argv, &usage);
    if (status >= 0)
        return status;
    // Its log is all an operator (or the service journal) sees of it.
    sys_log_to_stdout();
    // The commands must be registered before the arguments run as console lines, since their
    // handlers fill the static settings that the rest of main reads.
    for (CONSOLE_COMMAND &command : commands)
        console_add_command(&command);
    for (int i = 1; i < argc; i++)
        console_run_line(argv[i]);
    // Zeroed first, because an empty bind_text skips the lookup and the address then goes to
    // versionsrv_open with just its port set.
    NET_ADDRESS bind_address = {};
    if (bind_text[0] && sys_host_lookup(bind_text, &bind_address) != 0) {
        sys_log("version", "failed to resolve the bind address '%s'", bind_text);
        return 1;
    }
    // Checked while still an int: the cast below would turn 65536 into 0 without a word. Port 0
    // itself passes.
    if (port < 0 || port > 65535) {
        sys_log("version", "port %d is out of range", port);
        return 1;
    }
    // Set after the lookup, which writes to the same struct, so the configured port is the one
    // that counts.
    bind_address.port = (unsigned short)port;
    static VERSIONSRV server;
    if (versionsrv_open(&server, bind_address, version) != 0)
        return 1;
    sys_catch_quit_signals();
    // The quit signal is only polled between passes, so an update in progress finishes before the
    // socket is closed.
    while (!sys_quit_signalled()) {
        versionsrv_update(&server);
        sys_sleep(5);
    }
    versionsrv_close(&server);
    return 0;
}
