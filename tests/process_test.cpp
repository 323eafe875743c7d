// Child processes: started without a shell, stopped on request, and never left behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include "base/system.h"

TEST(Process, StartsAndStops) {
    const char *argv[] = {"/bin/sleep", "30", nullptr};
    int pid = sys_process_start(argv);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid, 0), 0);
    int64_t start = sys_time_get();
    sys_process_stop(pid);
    EXPECT_NE(kill(pid, 0), 0);   // ended and collected
    EXPECT_LT(sys_time_get() - start, sys_time_freq() * 3);
    sys_process_stop(-1);   // ignored
}

TEST(Process, ArgumentsAreNotAShellLine) {
    // One argument with shell syntax in it is one argument: nothing is run by a shell.
    const char *argv[] = {"/bin/sh", "-c", "exit 3", "; exit 4", nullptr};
    int pid = sys_process_start(argv);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 3);

    const char *missing[] = {"/no/such/program", nullptr};
    pid = sys_process_start(missing);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 127);
}
