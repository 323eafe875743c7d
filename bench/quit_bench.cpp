// How long quitting takes, each way a player asks for it: Ctrl+Shift+Q tapped between two frames,
// Return on the menu's quit popup, the quit command and the window's close button. Each way runs
// in a client of its own (a fresh process on SDL's offscreen driver, real data, a fresh user
// directory) that draws a few frames, gets the request through SDL's event queue and then quits the
// normal way. Prints, per way, the frames from the request to the loop's end, the milliseconds
// until the loop ended, spent in the shutdown and in writing "settings.cfg", their sum against the
// target of 300 ms, and whether the settings were written.
#include <SDL.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/system.h"
#include "engine/client/client.h"
#include "engine/config.h"
#include "engine/console.h"
#include "game/client/components/menus/menus.h"
#include "game/client/gameclient.h"

namespace {

enum { WARM_FRAMES = 30, MAX_FRAMES = 300 };

double ms_since(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void push_key(SDL_Keycode sym, bool down) {
    SDL_Event e = {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = sym;
    SDL_PushEvent(&e);
}

void ask(const std::string &way) {
    if (way == "ctrl+shift+q") {
        for (SDL_Keycode k : {SDLK_LCTRL, SDLK_LSHIFT, SDLK_q})
            push_key(k, true);
        for (SDL_Keycode k : {SDLK_q, SDLK_LSHIFT, SDLK_LCTRL})
            push_key(k, false);
    } else if (way == "menu quit, yes") {
        game_client.menus->popup = POPUP_QUIT;
        client_frame();   // the popup is up before the key arrives
        push_key(SDLK_RETURN, true);
        push_key(SDLK_RETURN, false);
    } else if (way == "quit command") {
        console_run_line("quit");
    } else {
        SDL_Event e = {};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
    }
}

int run_one(const std::string &way, const std::string &data_dir) {
    char home[] = "/tmp/pindrel-quit-XXXXXX";
    if (!mkdtemp(home))
        return 1;
    setenv("XDG_DATA_HOME", home, 1);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    std::vector<std::string> args = {"pindrel",           "cl_version_server \"\"", "gfx_fullscreen 0",
                                     "cl_show_welcome 0", "gfx_screen_width 800",   "gfx_screen_height 600",
                                     "cl_cpu_throttle 0"};
    if (!data_dir.empty())
        args.insert(args.begin() + 1, {"-d", data_dir});
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    client_start((int)argv.size(), argv.data());
    if (client_loop_start() != 0)
        return 1;
    for (int i = 0; i < WARM_FRAMES; i++)
        client_frame();

    auto asked = std::chrono::steady_clock::now();
    ask(way);
    int frames = 0;
    while (frames < MAX_FRAMES && !client_frame())
        frames++;
    double to_end = ms_since(asked);
    auto t = std::chrono::steady_clock::now();
    client_loop_stop();
    double stop = ms_since(t);
    t = std::chrono::steady_clock::now();
    client_save_settings();
    double save = ms_since(t);
    std::string settings = std::string(home) + "/pindrel/settings.cfg";
    bool saved = access(settings.c_str(), F_OK) == 0;
    double total = to_end + stop + save;
    printf("%-16s frames %3d%s  to loop end %7.1f ms  shutdown %6.1f ms  save %6.1f ms  total %7.1f ms (%s)  "
           "settings %s\n",
           way.c_str(), frames, frames >= MAX_FRAMES ? " (never quit)" : "", to_end, stop, save, total,
           frames < MAX_FRAMES && total <= 300 ? "within 300 ms" : "over 300 ms",
           saved ? "saved" : "NOT SAVED");
    fflush(stdout);
    std::string clean = std::string("rm -rf '") + home + "'";
    return system(clean.c_str()) == 0 ? 0 : 1;
}

}   // namespace

int main(int argc, char **argv) {
    std::string data_dir = getenv("PINDREL_DATA_DIR") ? getenv("PINDREL_DATA_DIR") : PINDREL_DATA_DIR;
    (void)argc;
    (void)argv;
    // One process per way: the engine is process-wide and quitting ends it.
    for (const char *way : {"ctrl+shift+q", "menu quit, yes", "quit command", "close button"}) {
        pid_t child = fork();
        if (child == 0)
            _exit(run_one(way, data_dir));
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            printf("%-16s could not run\n", way);
    }
    return 0;
}
