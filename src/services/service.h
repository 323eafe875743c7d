// The common start and loop of our small UDP services (the master and the version server).
//
// Each takes the standard options, then console lines from its command line: "bindaddr ADDRESS"
// (empty: every interface) and "port N" for all, plus the service's own commands. The loop runs
// until SIGINT or SIGTERM.
#pragma once
#include "base/cmdline.h"
#include "base/system.h"
#include "engine/console.h"

// The exit status when the program must end now (options answered, a bad address or port, all
// logged under `system`), or -1 with *address set to bind to.
int service_start(int argc, char **argv, const CMDLINE_USAGE *usage, const char *system, int default_port,
                  CONSOLE_COMMAND *commands, int num_commands, NET_ADDRESS *address);
void service_run(void (*update)(void *user), void *user);
