/*
 * Turns a small UDP service's command line into a bind address and then drives the service until a
 * quit signal. The console callbacks just store their values in two shared statics, which
 * service_start sets to defaults before the lines run and checks afterwards. A service can rely on
 * its own settings once service_start has returned -1.
 */
#include "services/service.h"

static char bind_text[128];
static int port;

static void con_bindaddr(const CONSOLE_RESULT *result, void *user) {
    sys_str_copy(bind_text, console_arg_str(result, 0), sizeof(bind_text));
}

static void con_port(const CONSOLE_RESULT *result, void *user) { port = console_arg_int(result, 0); }

static CONSOLE_COMMAND address_commands[] = {
    {"bindaddr", "s", CMD_SERVER, con_bindaddr, nullptr, "Address to bind to (empty: any)", nullptr},
    {"port", "i", CMD_SERVER, con_port, nullptr, "Port to listen on", nullptr},
};

int service_start(int argc, char **argv, const CMDLINE_USAGE *usage, const char *system, int default_port,
                  CONSOLE_COMMAND *commands, int num_commands, NET_ADDRESS *address) {
    int status = cmdline_options(argc, argv, usage);
    if (status >= 0)
        return status;
    // Its log is all an operator (or the service journal) sees of it.
    sys_log_to_stdout();
    bind_text[0] = 0;
    port = default_port;
    for (CONSOLE_COMMAND &command : address_commands)
        console_add_command(&command);
    // The service's own commands must be known before the lines below run.
    for (int i = 0; i < num_commands; i++)
        console_add_command(&commands[i]);
    for (int i = 1; i < argc; i++)
        console_run_line(argv[i]);
    *address = NET_ADDRESS();
    if (bind_text[0] && sys_host_lookup(bind_text, address) != 0) {
        sys_log(system, "failed to resolve the bind address '%s'", bind_text);
        return 1;
    }
    // The port stays an int up to here so that a bad value is caught: 70000 cast to unsigned short
    // would become 4464.
    if (port < 0 || port > 65535) {
        sys_log(system, "port %d is out of range", port);
        return 1;
    }
    address->port = (unsigned short)port;
    return -1;
}

void service_run(void (*update)(void *user), void *user) {
    sys_catch_quit_signals();
    // The signal is looked at between updates, so `update` must return promptly.
    while (!sys_quit_signalled()) {
        update(user);
        sys_sleep(5);
    }
}
