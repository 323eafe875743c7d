// Program entry of the client; everything happens in client_main.
#include "base/cmdline.h"
#include "engine/client/client.h"

// Checks the arguments against a fixed usage table, and that check can end the program before the
// client starts.
static const char *const options[] = {"--editor", nullptr};
static const CMDLINE_USAGE usage = {
    "pindrel", "[-d DIR] [-f FILE] [--editor] [COMMAND]...", "Play Pindrel, or make maps for it.",
    "  COMMAND      a console line, run after the files, e.g. \"connect 192.168.1.2:8303\"\n"
    "  --editor     start with the map editor open",
    options, 1};

int main(int argc, char **argv) {
    int status = cmdline_options(argc, argv, &usage);
    // Zero also exits here, as success; only a negative status starts the client.
    return status >= 0 ? status : client_main(argc, argv);
}
