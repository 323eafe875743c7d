// pindrel-master: keeps the list of game servers for the browser's Internet tab.
// Settings come as console lines on the command line: bindaddr ADDRESS, port N.
#include "services/master.h"
#include "services/service.h"

static const CMDLINE_USAGE usage = {
    "pindrel-master", "[COMMAND]...", "Keep the list of Pindrel game servers for the browser's Internet tab.",
    "  COMMAND      a console line: \"bindaddr ADDRESS\" (empty: every interface), \"port N\" (8300)", nullptr, 0};

int main(int argc, char **argv) {
    NET_ADDRESS bind_address;
    int status = service_start(argc, argv, &usage, "master", MASTER_PORT, nullptr, 0, &bind_address);
    if (status >= 0)
        return status;
    static MASTER master;
    if (master_open(&master, bind_address) != 0)
        return 1;
    service_run([](void *m) { master_update((MASTER *)m); }, &master);
    master_close(&master);
    return 0;
}
