// The whole client in the test process on the real clock, for tests that drive it frame by frame
// against real programs: the game's and the editor's tables handed over as the program does, its
// command line built from console lines, and frames run until a condition holds.
// Header only, so that the support library stays below the game client and the editor.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/client/game_export.h"
#include "game/client/gameclient.h"
#include "game/editor/editor.h"

// client_start with "pindrel" and `args` as its command line.
inline void real_client_start(const std::vector<std::string> &args) {
    client_register_game(gameclient_export());
    client_register_editor(editor_export());
    std::vector<std::string> line = {"pindrel"};
    line.insert(line.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : line)
        argv.push_back(&a[0]);
    client_start((int)argv.size(), argv.data());
}

// Frames until `done` holds after one, at most `seconds` of real time; false also when the loop
// asked to end.
inline bool real_client_run_until(const std::function<bool()> &done, float seconds) {
    int64_t end = sys_time_get() + (int64_t)(seconds * (float)sys_time_freq());
    while (sys_time_get() < end) {
        if (client_frame() != 0)
            return false;
        if (done())
            return true;
    }
    return false;
}
