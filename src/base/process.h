// Child processes: started from an argument vector (never through a shell), their output read
// without waiting, stopped on request, and never left behind.
//
// A child asks the system to send it SIGTERM when the thread that started it ends, and checks
// at once that its parent is still the one that forked it (the parent may have died before the
// request was made): a crashed program takes its children with it. Start children from the main
// thread, which lives as long as the program. The child keeps none of the parent's descriptors
// beyond standard input (the null device), output and error.
// Limits: POSIX; output is one pipe for standard output and error together.
#pragma once

struct SYS_PROCESS {
    int pid;      // -1: none
    int output;   // read end of the child's output, -1 when not captured or closed
    int ended;    // 1 once the child was collected
    int status;   // its exit status once ended; 128 + the signal when a signal ended it
};

// Starts argv[0] (a path, no search) with the given arguments. With `capture` the child's
// standard output and error come to sys_process_read; otherwise they are the parent's. 0, or -1
// when no process could be made (`process` is then empty). A program that cannot be run ends
// at once with status 127 after writing "cannot run '<path>'" to its output.
int sys_process_spawn(SYS_PROCESS *process, const char *const *argv, int capture);
// Up to `size` bytes of output that are there now: their count, 0 when nothing is waiting,
// -1 once the child closed its output (or none was captured).
int sys_process_read(SYS_PROCESS *process, char *buffer, int size);
// 1 while the child runs; collects it when it has ended.
int sys_process_running(SYS_PROCESS *process);
// Asks the child to end (SIGTERM); a child already collected is left alone.
void sys_process_terminate(SYS_PROCESS *process);
// Waits up to `milliseconds` (negative: for ever) for the child to end: 0 once it has, -1 while
// it still runs.
int sys_process_wait(SYS_PROCESS *process, int milliseconds);
// Terminates, waits two seconds, then kills; collects the child and closes its output. The
// record is empty afterwards; an empty one is ignored.
void sys_process_end(SYS_PROCESS *process);

// The path of `name` beside the running program, else the first in $PATH that may be run.
// 0, or -1 (buffer "") when there is none.
int sys_process_find(const char *name, char *buffer, int size);

// The same for callers that keep only the process id (output not captured).
int sys_process_start(const char *const *argv);   // the id, or -1
void sys_process_stop(int pid);                   // ids <= 0 are ignored
