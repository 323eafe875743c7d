/*
 * Turns console lines into an argv for the client, then drives its frames by hand until a caller's
 * condition or a real-time deadline ends the loop.
 */
#include "support/real_client.h"

#include "base/system.h"
#include "engine/client/client.h"

void real_client_start(const std::vector<std::string> &args) {
    std::vector<std::string> line = {"pindrel"};
    line.insert(line.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : line)
        argv.push_back(&a[0]);
    client_start((int)argv.size(), argv.data());
}

bool real_client_run_until(const std::function<bool()> &done, float seconds) {
    int64_t end = sys_time_get() + (int64_t)(seconds * (float)sys_time_freq());
    while (sys_time_get() < end) {
        if (client_frame() != 0)
            return false;
        // Tested after a frame, so at least one frame precedes success.
        if (done())
            return true;
    }
    return false;
}
