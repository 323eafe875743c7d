/*
 * Brings the shared engine up, turns the command line into a data directory, command files and
 * console lines, and runs host lookups on a worker. engine_started divides engine_start into steps
 * done once per process and steps repeated on each call, and it keeps engine_host_lookup from
 * queueing on a pool that is not set up yet. engine_parse_arguments settles the data directory
 * first, then runs the "-f" files, then the loose console lines. A lookup travels in the caller's
 * HOST_LOOKUP: the worker fills in the address and the caller polls for the outcome.
 */
#include "engine/engine.h"

#include "engine/config.h"
#include "engine/console.h"
#include "engine/huffman.h"
#include "engine/network.h"
#include "engine/storage.h"

#include <cstring>
#include <initializer_list>

static JOB_POOL engine_jobs;
static int engine_started;

static void con_dbg_dumpmem(const CONSOLE_RESULT *result, void *user) { sys_memory_dump(); }

static void con_dbg_lognetwork(const CONSOLE_RESULT *result, void *user) { net_log_start(); }

static CONSOLE_COMMAND dumpmem_command = {
    "dbg_dumpmem", "", CMD_CLIENT | CMD_SERVER, con_dbg_dumpmem, nullptr, "Dump the memory", nullptr};
static CONSOLE_COMMAND lognetwork_command = {
    "dbg_lognetwork", "", CMD_CLIENT | CMD_SERVER, con_dbg_lognetwork, nullptr, "Log the network", nullptr};

int engine_start(const char *appname) {
    // Sinks, sockets and the worker exist once per process, however often a test starts up.
    // This platform has no debugger channel beside the terminal: one sink, or every line twice.
    if (!engine_started)
        sys_log_to_stdout();
    sys_log("engine", "running on %s-%s-%s", sys_platform_name(), sys_platform_family(), sys_platform_arch());
    // The lowest-addressed byte of the value 1 is 1 on a little-endian machine and 0 on a
    // big-endian one.
    const unsigned probe = 1;
    unsigned char first_byte;
    memcpy(&first_byte, &probe, 1);
    sys_log("engine", first_byte ? "arch is little endian" : "arch is big endian");
    if (!engine_started) {
        sys_net_init();
        net_compression_init();
    }

    int status = storage_init(appname);
    config_register_commands();
    if (!engine_started) {
        sys_log_add_sink(console_output);
        sys_jobs_init(&engine_jobs, 1);
    }
    console_add_command(&dumpmem_command);
    console_add_command(&lognetwork_command);
    // Repeated on each call, so a second start-up does not inherit settings from the first.
    config_reset_defaults();
    engine_started = 1;
    return status;
}

// A directory that is already set ends the search even if it does not exist, so the user's choice
// is reported but not replaced.
static void detect_data_dir(int argc, const char *const *argv) {
    const char *given = storage_data_dir();
    if (given[0]) {
        if (!sys_dir_exists(given))
            sys_log("engine/datadir", "specified data-dir '%s' does not exist", given);
        return;
    }
    if (sys_dir_exists("data")) {
        storage_set_data_dir("data");
        return;
    }
    // Beside the program (as named, then as the system found it), as in a build tree; else where
    // an installation puts it.
    char dirs[2][STORAGE_MAX_DIR];
    dirs[0][0] = 0;
    // Only a name with a slash tells a directory: "./build/game" gives "./build", while a bare
    // "game" leaves the first entry empty.
    const char *slash = argc > 0 && argv[0] ? strrchr(argv[0], '/') : nullptr;
    if (slash && (size_t)(slash - argv[0]) < sizeof(dirs[0])) {
        memcpy(dirs[0], argv[0], (size_t)(slash - argv[0]));
        dirs[0][slash - argv[0]] = 0;
    }
    if (sys_executable_dir(dirs[1], sizeof(dirs[1])) != 0)
        dirs[1][0] = 0;
    for (const char *dir : {dirs[0], dirs[1]}) {
        for (const char *relative : {"/data", "/../share/pindrel/data"}) {
            char candidate[STORAGE_MAX_DIR + 32];
            // An empty base must be skipped, or "/data" at the file system root would be tried.
            // Text that fills the buffer counts as cut and is passed over.
            if (dir[0] &&
                sys_str_format(candidate, sizeof(candidate), "%s%s", dir, relative) <
                    (int)sizeof(candidate) - 1 &&
                sys_dir_exists(candidate) && storage_set_data_dir(candidate) == 0)
                return;
        }
    }
    sys_log("engine/datadir", "warning no data directory found");
}

int engine_parse_arguments(int argc, const char *const *argv) {
    int status = 0;
    for (int i = 1; i + 1 < argc; i++) {
        if (strcmp(argv[i], "-d") != 0)
            continue;
        // Steps over the value, so a directory that is itself called "-d" is not read as another
        // option.
        i++;
        // A cut directory would be a different directory.
        if (storage_set_data_dir(argv[i]) != 0)
            sys_log("engine/datadir", "specified data-dir is too long");
    }
    detect_data_dir(argc, argv);

    sys_log("engine/datadir", "paths used:");
    sys_log("engine/datadir", "\t.");
    sys_log("engine/datadir", "\t%s", storage_user_dir());
    sys_log("engine/datadir", "\t%s", storage_data_dir());
    sys_log("engine/datadir", "saving files to: %s", storage_user_dir());

    for (int i = 1; i + 1 < argc; i++) {
        if (strcmp(argv[i], "-f") == 0) {
            // A file the user named is never optional: missing is a failure too.
            if (console_run_file(argv[i + 1]) != 0)
                status = -1;
            i++;
        }
    }
    // Options ("--editor", "-d DIR", "-f FILE") were read above or by the program; everything
    // else is a console line.
    for (int i = 1; i < argc; i++) {
        // With the arguments "-d", "maps", "say hi", "-f", the first pair is stepped over, "say
        // hi" runs as a console line, and the final "-f" is logged as lacking its file and makes
        // the result -1.
        bool option = strcmp(argv[i], "-d") == 0 || strcmp(argv[i], "-f") == 0;
        if (option && i + 1 < argc) {
            i++;
        } else if (option) {
            sys_log("engine", "%s needs %s after it", argv[i], argv[i][1] == 'd' ? "a directory" : "a file");
            status = -1;
        } else if (strncmp(argv[i], "--", 2) != 0) {
            console_run_line(argv[i]);
        }
    }
    // The result is ignored, so this file cannot change the status. It runs after the command
    // line, and the log file is looked at last so that either of them can set it.
    console_run_file("autoexec.cfg");
    if (config.logfile[0])
        sys_log_to_file(config.logfile);
    return status;
}

JOB_POOL *engine_job_pool() { return &engine_jobs; }

static int host_lookup_job(void *user) {
    HOST_LOOKUP *lookup = (HOST_LOOKUP *)user;
    return sys_host_lookup(lookup->hostname, &lookup->address);
}

int engine_host_lookup(HOST_LOOKUP *lookup, const char *hostname) {
    if (!engine_started)
        return -1;
    // The record is complete before it is queued, because the worker may start on it at once.
    sys_str_copy(lookup->hostname, hostname, sizeof(lookup->hostname));
    sys_zero_bytes(&lookup->address, sizeof(lookup->address));
    return sys_jobs_add(&engine_jobs, &lookup->job, host_lookup_job, lookup);
}

int engine_host_lookup_result(const HOST_LOOKUP *lookup) {
    // The result and address belong to the worker until the job is done, so the status has to be
    // tested first.
    if (sys_job_status(&lookup->job) != JOB_DONE)
        return HOST_LOOKUP_PENDING;
    if (lookup->job.result == 0 && lookup->address.type == NET_ADDR_IPV4)
        return HOST_LOOKUP_OK;
    return HOST_LOOKUP_FAILED;
}
