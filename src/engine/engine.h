// Engine start-up, the command line and the engine's background job pool.
//
// engine_start brings up what every program (client, server, tools) shares, in a fixed order:
// log sinks, sockets and the network coder, the user directory, the configuration commands,
// the console as a log sink, the job pool with one worker, the engine's debug commands and
// finally the defaults. engine_parse_arguments then applies the command line: "-d DIR" (data
// directory), "-f FILE" (a command file), and every other argument as one console line, then
// "autoexec.cfg" and the log file.
// Limits: the master server list is the client's business; it loads it right after
// engine_parse_arguments. Host lookups run one at a time on the single worker.
#pragma once
#include "base/system.h"

// Returns 0; -1 when the user directory is missing (start-up goes on, nothing can be saved).
int engine_start(const char *appname);
// 0, or -1 when a file given with "-f" could not be run (everything else still runs).
int engine_parse_arguments(int argc, const char *const *argv);

JOB_POOL *engine_job_pool();

// Queues an IPv4 lookup of `hostname` (at most 127 characters) on the engine's worker. The
// record must stay alive, and must not be queued again, until the lookup is finished. The
// address is zeroed first. -1 before engine_start.
int engine_host_lookup(HOST_LOOKUP *lookup, const char *hostname);

enum { HOST_LOOKUP_FAILED = -1, HOST_LOOKUP_PENDING = 0, HOST_LOOKUP_OK = 1 };
// Pending until the worker is done; then OK only when the lookup succeeded with an IPv4
// address, so a failed lookup is never mistaken for one (the address is then all zero).
int engine_host_lookup_result(const HOST_LOOKUP *lookup);
