#include "base/process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/system.h"

static void clear(SYS_PROCESS *process) {
    process->pid = -1;
    process->output = -1;
    process->ended = 0;
    process->status = 0;
}

// Only async-signal-safe calls between fork and exec: the parent may have other threads.
[[noreturn]] static void run_child(const char *const *argv, pid_t parent, int output) {
    // A child left behind would hold its port after the program is gone.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(127);
    // The parent's mask and ignored signals would outlive exec and could keep SIGTERM from us.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0 && null != 0) {
        dup2(null, 0);
        close(null);
    }
    if (output >= 0) {
        dup2(output, 1);
        dup2(output, 2);
    }
    // The parent's sockets, windows and files are not the child's to hold open.
    if (close_range(3, ~0U, 0) != 0)
        for (int fd = 3; fd < 4096; fd++)
            close(fd);
    execv(argv[0], (char *const *)argv);
    const char *parts[] = {"cannot run '", argv[0], "'\n"};
    for (const char *part : parts)
        if (write(2, part, strlen(part)) < 0)
            break;
    _exit(127);
}

int sys_process_spawn(SYS_PROCESS *process, const char *const *argv, int capture) {
    clear(process);
    int pipe_fds[2] = {-1, -1};
    if (capture && pipe2(pipe_fds, O_CLOEXEC) != 0)
        return -1;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0)
        run_child(argv, parent, pipe_fds[1]);
    if (capture)
        close(pipe_fds[1]);
    if (pid < 0) {
        if (capture)
            close(pipe_fds[0]);
        return -1;
    }
    if (capture) {
        fcntl(pipe_fds[0], F_SETFL, fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
        process->output = pipe_fds[0];
    }
    process->pid = (int)pid;
    return 0;
}

int sys_process_read(SYS_PROCESS *process, char *buffer, int size) {
    if (process->output < 0 || size <= 0)
        return -1;
    for (;;) {
        ssize_t got = read(process->output, buffer, (size_t)size);
        if (got > 0)
            return (int)got;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        close(process->output);
        process->output = -1;
        return -1;
    }
}

// Collects the child if it has ended (`block`: waits for it); 1 once collected.
static int collect(SYS_PROCESS *process, int block) {
    if (process->ended)
        return 1;
    if (process->pid <= 0)
        return 0;
    int status = 0;
    pid_t got;
    do
        got = waitpid((pid_t)process->pid, &status, block ? 0 : WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got == 0)
        return 0;
    process->ended = 1;
    // An id that is no longer ours (collected elsewhere) counts as ended, never as running.
    process->status = got < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return 1;
}

int sys_process_running(SYS_PROCESS *process) { return process->pid > 0 && !collect(process, 0); }

void sys_process_terminate(SYS_PROCESS *process) {
    if (process->pid > 0 && !collect(process, 0))
        kill((pid_t)process->pid, SIGTERM);
}

int sys_process_wait(SYS_PROCESS *process, int milliseconds) {
    if (process->pid <= 0)
        return 0;
    if (milliseconds < 0)
        return collect(process, 1) ? 0 : -1;
    int64_t end = sys_time_get() + sys_time_freq() * milliseconds / 1000;
    for (;;) {
        if (collect(process, 0))
            return 0;
        if (sys_time_get() >= end)
            return -1;
        usleep(5000);
    }
}

void sys_process_end(SYS_PROCESS *process) {
    if (process->pid > 0) {
        sys_process_terminate(process);
        // An orderly end takes a moment; one that does not come within two seconds is forced.
        if (sys_process_wait(process, 2000) != 0) {
            kill((pid_t)process->pid, SIGKILL);
            sys_process_wait(process, -1);
        }
    }
    if (process->output >= 0)
        close(process->output);
    clear(process);
}

static int runnable(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

int sys_process_find(const char *name, char *buffer, int size) {
    char dir[4096], path[4096];
    if (size > 0)
        buffer[0] = 0;
    if (sys_executable_dir(dir, sizeof(dir)) == 0) {
        int n = snprintf(path, sizeof(path), "%s/%s", dir, name);
        if (n > 0 && n < (int)sizeof(path) && n < size && runnable(path)) {
            memcpy(buffer, path, (size_t)n + 1);
            return 0;
        }
    }
    const char *search = getenv("PATH");
    while (search && *search) {
        const char *colon = strchr(search, ':');
        int length = colon ? (int)(colon - search) : (int)strlen(search);
        // An empty entry means the working directory: never a place to pick a program from.
        if (length > 0 && length < (int)sizeof(dir)) {
            memcpy(dir, search, (size_t)length);
            dir[length] = 0;
            int n = snprintf(path, sizeof(path), "%s/%s", dir, name);
            if (dir[0] == '/' && n > 0 && n < (int)sizeof(path) && n < size && runnable(path)) {
                memcpy(buffer, path, (size_t)n + 1);
                return 0;
            }
        }
        search = colon ? colon + 1 : nullptr;
    }
    return -1;
}

int sys_process_start(const char *const *argv) {
    SYS_PROCESS process;
    return sys_process_spawn(&process, argv, 0) == 0 ? process.pid : -1;
}

void sys_process_stop(int pid) {
    if (pid <= 0)
        return;
    SYS_PROCESS process;
    clear(&process);
    process.pid = pid;
    sys_process_end(&process);
}
