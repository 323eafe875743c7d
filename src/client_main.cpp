// Program entry of the client: it hands the engine the game's and the editor's tables, and
// everything else happens in client_main. The program sits above every layer, so it alone names
// all of them.
#include "base/cmdline.h"
#include "engine/client/client.h"
#include "engine/client/game_export.h"
#include "game/client/gameclient.h"
#include "game/editor/editor.h"

static const char *const options[] = {"--editor", nullptr};
static const CMDLINE_USAGE usage = {
    "pindrel",
    "[-d DIR] [-f FILE] [--editor] [COMMAND]...",
    "Play Pindrel, or make maps for it.",
    "  COMMAND      a console line, run after the files, e.g. \"connect 192.168.1.2:8303\"\n"
    "  --editor     start with the map editor open",
    options,
    1};

int main(int argc, char **argv) {
    int status = cmdline_options(argc, argv, &usage);
    if (status >= 0)
        return status;
    if (client_register_game(gameclient_export()) != 0 || client_register_editor(editor_export()) != 0)
        return 1;
    return client_main(argc, argv);
}
