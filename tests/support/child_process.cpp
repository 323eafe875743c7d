/*
 * Forks and executes a program, then follows it through its process id and its log file. The id is
 * positive from a successful fork until the program is reaped, and waiting, killing and signalling
 * all depend on that. Output is read back from disk on each query, so it can still be searched
 * after the program ended.
 */
#include "support/child_process.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/system.h"
#include "support/scratch_dir.h"

CHILD_PROCESS::~CHILD_PROCESS() { stop(); }

int CHILD_PROCESS::start(const std::string &program, const std::vector<std::string> &args,
                         const std::string &log_path, const std::string &home) {
    log_path_ = log_path;
    std::vector<char *> argv;
    argv.push_back((char *)program.c_str());
    for (const std::string &arg : args)
        argv.push_back((char *)arg.c_str());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0)
        return -1;
    if (pid_ == 0) {
        int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        unsetenv("APPDATA");
        execv(program.c_str(), argv.data());
        // Reached when execv fails: start() has already returned 0, and wait_exit() reports 127.
        _exit(127);
    }
    return 0;
}

int CHILD_PROCESS::wait_for_number(const std::string &prefix, double seconds) const {
    for (int i = 0; i < seconds * 20; i++) {
        std::string text = output();
        size_t at = text.find(prefix);
        if (at != std::string::npos) {
            size_t end = text.find('\n', at);
            // The newline must be there too, so a half-written "port 83" is not taken for 8303.
            if (end != std::string::npos)
                return atoi(text.c_str() + at + prefix.size());
        }
        usleep(50000);
    }
    return -1;
}

std::string CHILD_PROCESS::output() const { return scratch_read(log_path_); }

int CHILD_PROCESS::wait_exit(double seconds) {
    for (int i = 0; i <= seconds * 20 && pid_ > 0; i++) {
        int status = 0;
        // WNOHANG makes this a poll, 20 a second; a reaped id is dropped because the system may
        // reuse it.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        usleep(50000);
    }
    return -2;
}

void CHILD_PROCESS::stop() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait ends and leaves no zombie.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void CHILD_PROCESS::send_signal(int sig) {
    if (pid_ > 0)
        kill(pid_, sig);
}

int unused_loopback_port() {
    NET_ADDRESS loopback;
    // Port 0 lets the system choose.
    sys_addr_from_str(&loopback, "127.0.0.1:0");
    NET_SOCKET probe = sys_udp_open(loopback);
    if (probe < 0)
        return -1;
    int port = sys_udp_port(probe);
    sys_udp_close(probe);
    return port;
}
