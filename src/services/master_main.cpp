// pindrel-master: keeps the list of game servers for the browser's Internet tab.
// Settings come as console lines on the command line: bindaddr ADDRESS, port N, per_address N.
#include "services/master.h"
#include "services/service.h"

static const CMDLINE_USAGE usage = {
    "pindrel-master",
    "[COMMAND]...",
    "Keep the list of Pindrel game servers for the browser's Internet tab.",
    "  COMMAND      a console line: \"bindaddr ADDRESS\" (empty: every interface), \"port N\" (8300),\n"
    "               \"per_address N\" (64 servers per IP address)",
    nullptr,
    0};

// Held here because the console line runs inside service_start, before the master record is set
// up; main copies the value over once the socket is open.
static int per_address = MASTER_PER_ADDRESS;

// Stores the number unchecked; main tests the range after the command line has been run.
static void con_per_address(const CONSOLE_RESULT *result, void *user) {
    per_address = console_arg_int(result, 0);
}

static CONSOLE_COMMAND commands[] = {
    {"per_address", "i", CMD_SERVER, con_per_address, nullptr, "Servers one IP address may list (64)",
     nullptr},
};

int main(int argc, char **argv) {
    NET_ADDRESS bind_address;
    int status = service_start(argc, argv, &usage, "master", MASTER_PORT, commands, 1, &bind_address);
    if (status >= 0)
        return status;
    if (per_address < 1 || per_address > MASTER_MAX_SERVERS) {
        sys_log("master", "per_address %d is out of range (1..%d)", per_address, MASTER_MAX_SERVERS);
        return 1;
    }
    // Static because the entry and back-off tables, 1,024 records each, would be heavy on a stack.
    static MASTER master;
    if (master_open(&master, bind_address) != 0)
        return 1;
    // Set after master_open, because that call runs master_init on the record.
    master.per_address = per_address;
    service_run([](void *m) { master_update((MASTER *)m); }, &master);
    master_close(&master);
    return 0;
}
