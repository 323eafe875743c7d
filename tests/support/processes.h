// Our own programs as child processes for tests: any program with its output in a file, and
// a game server on a loopback port the system picks, with the sample map. Header-only: the
// paths come from the test program's PINDREL_BINARY_DIR.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/system.h"
#include "support/scratch_dir.h"

inline const std::string bin_dir = PINDREL_BINARY_DIR;

// A program of ours as a child process with its output in a file; killed at the end.
struct CHILD {
    pid_t pid = -1;
    std::string log;
    ~CHILD() { stop(); }
    void start(const std::string &dir, const std::string &home, const std::vector<std::string> &args) {
        log = dir + "/out.log";
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            FILE *out = freopen(log.c_str(), "w", stdout);
            (void)out;
            setenv("XDG_DATA_HOME", home.c_str(), 1);
            setenv("APPDATA", home.c_str(), 1);
            std::vector<char *> argv;
            for (const std::string &a : args)
                argv.push_back((char *)a.c_str());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    int wait_exit(int seconds) {
        for (int i = 0; i < seconds * 20; i++) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(50000);
        }
        return -2;
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    std::string output() const {
        std::ifstream in(log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// One of our game servers on a port the system picks.
struct GAME_SERVER {
    SCRATCH_DIR dir;
    CHILD child;
    int port = 0;
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
    bool start(const std::vector<std::string> &settings) {
        sys_make_dir((dir / "maps").c_str());
        sys_make_dir((dir / "home").c_str());
        std::string map = bin_dir + "/pindrel-map sample '" + dir / "maps/dm1.map" + "' >/dev/null";
        if (system(map.c_str()) != 0)
            return false;
        std::vector<std::string> args = {bin_dir + "/pindrel-server", "-d", dir.path, "sv_port 0",
                                         "sv_bindaddr 127.0.0.1"};
        args.insert(args.end(), settings.begin(), settings.end());
        child.start(dir.path, dir / "home", args);
        for (int i = 0; i < 200; i++) {
            std::string out = child.output();
            size_t at = out.find("listening on port ");
            if (at != std::string::npos) {
                port = atoi(out.c_str() + at + 18);
                return port > 0;
            }
            usleep(50000);
        }
        return false;
    }
};
