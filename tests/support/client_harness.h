// Runs the client engine in the test process: engine start-up with a fresh user directory, a
// fake clock shared with the test server, and frames of the connection and snapshot code
// without a window. One harness per test process (the engine is process-wide).
#pragma once
#include <string>
#include <vector>

#include "engine/client/game_export.h"
#include "support/scratch_dir.h"
#include "support/stand_in_game.h"
#include "support/test_server.h"

class CLIENT_HARNESS {
public:
    // Starts the engine (once per process) with the user directory in a new temporary one,
    // holding `autoexec` as "autoexec.cfg" when given. With `real_graphics` the game draws into
    // a real OpenGL context (SDL's driver as the environment says) and sound plays into the
    // mixer without a device, for tests that look at the screen or the mixed samples.
    void start(const std::string &autoexec = "", bool real_graphics = false);
    // The tables the engine runs with, registered by the first start(): stand-ins unless a test
    // of the game or the editor sets its own before.
    const GAME_EXPORT *game = &stand_in_game;
    const EDITOR_EXPORT *editor = &stand_in_editor;
    SCRATCH_DIR scratch;
    std::string user_dir;   // APPDATA; the engine's user directory is user_dir + "/Pindrel"

    // The fake clock: frames advance it; nothing in the engine sleeps on it.
    static void advance_ms(int ms);
    static int64_t now();
    static void advance_to(int64_t counter);   // never backwards

    // One client frame of `ms` milliseconds with the server pumped before and after.
    void frame(TEST_SERVER &server, int ms = 20);
    // Frames until `done` holds or `max_frames` ran; returns whether it held.
    template <class F> bool run_until(TEST_SERVER &server, F done, int max_frames = 500, int ms = 20) {
        for (int i = 0; i < max_frames; i++) {
            if (done())
                return true;
            frame(server, ms);
        }
        return done();
    }
    // Connects and runs until the map is loaded and the game entered (SYSMSG_ENTER_GAME seen).
    bool join(TEST_SERVER &server);
    // join, then world ticks until the client is online.
    bool join_online(TEST_SERVER &server, int *tick);

    // Writes a small valid map file under the user directory (relative name), returns its crc.
    unsigned write_map(const std::string &relative_name, int payload_bytes,
                       std::vector<unsigned char> *bytes = nullptr);

    // Log lines seen since start() (sink added once).
    static std::vector<std::string> &log_lines();
    int count_log(const std::string &needle) const;
};
