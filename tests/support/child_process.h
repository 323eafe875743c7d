// One of our own programs run beside a test (a real server, a lossy relay), its output captured
// in a file the test can search. Killed and reaped when the record goes away.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

class CHILD_PROCESS {
public:
    ~CHILD_PROCESS();
    // Runs `program` with `args`, standard output and error into `log_path`, with `home` as its
    // XDG_DATA_HOME so that it writes nothing outside the test's directory. 0, or -1.
    int start(const std::string &program, const std::vector<std::string> &args, const std::string &log_path,
              const std::string &home);
    // Waits up to `seconds` for a line holding `prefix` and returns the number that follows it,
    // or -1 (for "listening on port 8303" and "relay port 4711").
    int wait_for_number(const std::string &prefix, double seconds) const;
    std::string output() const;
    // Waits up to `seconds` for the program to end: its exit status, -1 when a signal ended it,
    // -2 while it still runs.
    int wait_exit(double seconds);
    void stop();
    void send_signal(int sig);   // nothing once it ended

private:
    pid_t pid_ = -1;
    std::string log_path_;
};

// A loopback UDP port the system just gave and took back: nothing listens there (for a program
// told its port, or for a connect that must go unanswered). -1 when no socket could be bound.
int unused_loopback_port();
