// pindrel-version: tells clients the current version.
// Settings come as console lines on the command line: bindaddr ADDRESS, port N,
// version A B C D (the four bytes; 0 0 5 1 by default).
#include "services/service.h"
#include "services/version_server.h"

static unsigned char version[4] = {0, 0, 5, 1};

static void con_version(const CONSOLE_RESULT *result, void *user) {
    for (int i = 0; i < 4; i++) {
        int v = console_arg_int(result, i);
        version[i] = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

static CONSOLE_COMMAND commands[] = {
    {"version", "iiii", CMD_SERVER, con_version, nullptr, "The four version bytes to report", nullptr},
};

static const CMDLINE_USAGE usage = {
    "pindrel-version",
    "[COMMAND]...",
    "Tell Pindrel clients the current version.",
    "  COMMAND      a console line: \"bindaddr ADDRESS\", \"port N\" (8302), \"version A B C D\" (0 0 5 1)",
    nullptr,
    0};

int main(int argc, char **argv) {
    NET_ADDRESS bind_address;
    int status = service_start(argc, argv, &usage, "version", VERSIONSRV_PORT, commands, 1, &bind_address);
    if (status >= 0)
        return status;
    static VERSIONSRV server;
    if (versionsrv_open(&server, bind_address, version) != 0)
        return 1;
    service_run([](void *s) { versionsrv_update((VERSIONSRV *)s); }, &server);
    versionsrv_close(&server);
    return 0;
}
