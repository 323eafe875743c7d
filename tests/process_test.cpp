// Child processes: started without a shell, their output read without waiting, stopped on
// request, and never left behind, not even by a parent killed outright.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/process.h"
#include "base/system.h"

namespace {

// Everything the child writes until it closes its output, read in non-blocking steps; at most
// `seconds` of waiting in all.
std::string read_all(SYS_PROCESS *process, double seconds = 20) {
    std::string out;
    char buffer[256];
    int64_t end = sys_time_get() + (int64_t)(sys_time_freq() * seconds);
    while (sys_time_get() < end) {
        int got = sys_process_read(process, buffer, sizeof(buffer));
        if (got < 0)
            break;
        if (got == 0)
            usleep(2000);
        out.append(buffer, (size_t)got);
    }
    return out;
}

}   // namespace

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
    const char *argv[] = {"/bin/sh", "-c", "echo \"$0\"; exit 3", "; exit 4 $(exit 5)", nullptr};
    SYS_PROCESS p;
    ASSERT_EQ(sys_process_spawn(&p, argv, 1), 0);
    EXPECT_EQ(read_all(&p), "; exit 4 $(exit 5)\n");
    EXPECT_EQ(sys_process_wait(&p, -1), 0);
    EXPECT_EQ(p.status, 3);
    sys_process_end(&p);

    const char *missing[] = {"/no/such/program", nullptr};
    ASSERT_EQ(sys_process_spawn(&p, missing, 1), 0);
    EXPECT_EQ(read_all(&p), "cannot run '/no/such/program'\n");
    EXPECT_EQ(sys_process_wait(&p, -1), 0);
    EXPECT_EQ(p.status, 127);
    sys_process_end(&p);
}

// Output is there as it comes, a read never waits for more, and the end of output and of the
// child are told apart from "nothing yet".
TEST(Process, OutputIsReadWithoutWaiting) {
    const char *argv[] = {"/bin/sh", "-c", "echo ready; echo oops >&2; exec sleep 30", nullptr};
    SYS_PROCESS p;
    ASSERT_EQ(sys_process_spawn(&p, argv, 1), 0);
    std::string out;
    char buffer[64];
    int64_t end = sys_time_get() + sys_time_freq() * 20;
    while (out.find("oops\n") == std::string::npos && sys_time_get() < end) {
        int got = sys_process_read(&p, buffer, sizeof(buffer));
        ASSERT_GE(got, 0);
        out.append(buffer, (size_t)got);
        usleep(2000);
    }
    EXPECT_EQ(out, "ready\noops\n");
    int64_t before = sys_time_get();
    EXPECT_EQ(sys_process_read(&p, buffer, sizeof(buffer)), 0);   // sleep writes nothing
    EXPECT_LT(sys_time_get() - before, sys_time_freq());
    EXPECT_EQ(sys_process_running(&p), 1);
    EXPECT_EQ(sys_process_wait(&p, 0), -1);

    sys_process_terminate(&p);
    EXPECT_EQ(sys_process_wait(&p, 20000), 0);
    EXPECT_EQ(sys_process_running(&p), 0);
    EXPECT_EQ(p.status, 128 + SIGTERM);
    EXPECT_EQ(read_all(&p), "");   // output closed: -1 at once
    EXPECT_EQ(p.output, -1);
    sys_process_terminate(&p);   // collected: nothing is signalled
    sys_process_end(&p);
    EXPECT_EQ(p.pid, -1);
    sys_process_end(&p);   // empty: ignored
}

// A descriptor the parent holds open (a socket, a file, a window) is not the child's.
TEST(Process, ChildKeepsNoDescriptorsOfTheParent) {
    int fd = open("/dev/null", O_RDONLY);   // no close-on-exec
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dup2(fd, 57), 57);
    const char *argv[] = {"/bin/sh", "-c", "test -e /proc/$$/fd/57 && echo open || echo closed", nullptr};
    SYS_PROCESS p;
    ASSERT_EQ(sys_process_spawn(&p, argv, 1), 0);
    EXPECT_EQ(read_all(&p), "closed\n");
    sys_process_end(&p);
    close(57);
    close(fd);
}

// A parent killed with SIGKILL (no chance to clean up) still takes its child along. The test
// process adopts the orphan so it can see how the child ended.
TEST(Process, ChildEndsWhenItsParentIsKilled) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        // Running the program already, past the check a child makes right after fork.
        const char *argv[] = {"/bin/sh", "-c", "echo up; exec sleep 60", nullptr};
        SYS_PROCESS p;
        int pid = sys_process_spawn(&p, argv, 1) == 0 ? p.pid : -1;
        char up[8];
        for (int i = 0; i < 20000 && pid > 0 && sys_process_read(&p, up, sizeof(up)) == 0; i++)
            usleep(1000);
        if (write(report[1], &pid, sizeof(pid)) != sizeof(pid))
            _exit(1);
        pause();
        _exit(0);
    }
    close(report[1]);
    int child = -1;
    ASSERT_EQ(read(report[0], &child, sizeof(child)), (ssize_t)sizeof(child));
    close(report[0]);
    ASSERT_GT(child, 0);
    ASSERT_EQ(kill(parent, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(parent, &status, 0), parent);
    // Adopted by us now; it ends on its own (SIGTERM from the system), well before its 60 s.
    SYS_PROCESS orphan = {child, -1, 0, 0};
    int64_t start = sys_time_get();
    EXPECT_EQ(sys_process_wait(&orphan, 30000), 0);
    EXPECT_EQ(orphan.status, 128 + SIGTERM);
    EXPECT_LT(sys_time_get() - start, sys_time_freq() * 30);
    if (!orphan.ended)
        sys_process_end(&orphan);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(Process, FindsProgramsBesideUsThenOnThePath) {
    char path[512];
    const char *old = getenv("PATH");
    std::string saved = old ? old : "";
    // Relative and missing entries are passed over; the first directory that has it wins.
    setenv("PATH", "/no/such/dir::bin:/bin:/usr/bin", 1);
    EXPECT_EQ(sys_process_find("sh", path, sizeof(path)), 0);
    EXPECT_STREQ(path, "/bin/sh");
    EXPECT_EQ(sys_process_find("no-such-program-here", path, sizeof(path)), -1);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(sys_process_find("sh", path, 5), -1);   // "/bin/sh" does not fit: never cut
    // Beside the running test program first: its own name is there.
    char dir[512];
    ASSERT_EQ(sys_executable_dir(dir, sizeof(dir)), 0);
    EXPECT_EQ(sys_process_find("process_test", path, sizeof(path)), 0);
    EXPECT_EQ(std::string(path), std::string(dir) + "/process_test");
    setenv("PATH", saved.c_str(), 1);
}
