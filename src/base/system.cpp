/*
 * Wraps POSIX calls for logging, memory, files, threads, time, IPv4 datagrams, paths and text, and
 * builds a job queue and frame timings on top of them. Log lines go through sys_log, which hands
 * the finished line to the registered sinks on the calling thread, unless that thread is quiet or
 * keeps its lines for sys_log_replay. Blocks from sys_alloc carry a header that links them into
 * one list, so they must go back through sys_free and not free. The job queue uses the locks,
 * semaphores and detached threads defined here, and the timings use sys_time_get. The sink table,
 * the time source and the stack of timing scopes are shared by the whole process and have no lock
 * of their own.
 */
#include "base/system.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <csignal>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <mutex>

// ---- assertion and log ----

enum { LOG_MAX_SINKS = 16, LOG_LINE_SIZE = 4096 };

static SYS_LOG_SINK log_sinks[LOG_MAX_SINKS];
static int log_num_sinks = 0;
static FILE *log_file = nullptr;

void sys_assert_imp(const char *file, int line, int test, const char *message) {
    if (test)
        return;
    sys_log("assert", "%s(%d): %s", file, line, message);
    // abort need not write out stdio buffers, so they are flushed first; otherwise the last lines
    // before the failure could be lost.
    fflush(stdout);
    if (log_file)
        fflush(log_file);
    abort();
}

// Sinks (the console among them) belong to the main thread; a worker that must not reach
// them says so and reports through its own results.
static thread_local bool log_quiet = false;

void sys_log_quiet_thread(int quiet) { log_quiet = quiet != 0; }

static thread_local SYS_LOG_KEPT *log_kept = nullptr;

// The record stays the caller's and must outlive the keeping; passing null sends the thread's
// lines to the sinks again.
void sys_log_keep_thread(SYS_LOG_KEPT *kept) { log_kept = kept; }

// A line that does not fit is dropped whole; the worker goes on.
static void log_keep(SYS_LOG_KEPT *kept, const char *system, const char *message) {
    // Each kept line is two terminated texts in a row, hence the 2: "net" and "up" take 3 + 2 + 2
    // = 7 bytes. sys_log_replay relies on this layout to find the next line.
    int need = (int)strlen(system) + (int)strlen(message) + 2;
    if (kept->size + need > kept->capacity) {
        int capacity = kept->capacity ? kept->capacity : 256;
        while (capacity < kept->size + need)
            capacity *= 2;
        // The result goes to a separate variable because realloc leaves the old block valid when
        // it fails; the lines kept so far survive.
        char *text = (char *)realloc(kept->text, (size_t)capacity);
        if (!text)
            return;
        kept->text = text;
        kept->capacity = capacity;
    }
    char *out = kept->text + kept->size;
    strcpy(out, system);
    strcpy(out + strlen(system) + 1, message);
    kept->size += need;
}

// Sends the kept lines to sys_log in their order, then empties the record. Run it on a thread that
// no longer keeps lines, or sys_log would store them again instead of printing them. The time
// stamps are those of the replay.
void sys_log_replay(SYS_LOG_KEPT *kept) {
    for (int pos = 0; pos < kept->size;) {
        const char *system = kept->text + pos;
        const char *message = system + strlen(system) + 1;
        // The message was formatted when it was kept; passing it as an argument keeps a percent
        // sign in it from being read as a conversion.
        sys_log(system, "%s", message);
        pos = (int)(message + strlen(message) + 1 - kept->text);
    }
    sys_log_kept_free(kept);
}

void sys_log_kept_free(SYS_LOG_KEPT *kept) {
    free(kept->text);
    *kept = SYS_LOG_KEPT{};
}

void sys_log(const char *system, const char *format, ...) {
    // Tested before log_kept, so a thread that is both quiet and keeping stores nothing.
    if (log_quiet)
        return;
    if (log_kept) {
        char message[LOG_LINE_SIZE];
        va_list args;
        va_start(args, format);
        vsnprintf(message, sizeof(message), format, args);
        va_end(args);
        log_keep(log_kept, system, message);
        return;
    }
    char line[LOG_LINE_SIZE];
    // UTC, so lines from servers in different zones sort and compare alike.
    time_t now = time(nullptr);
    struct tm utc;
    char stamp[32] = "0000-00-00 00:00:00";
    if (gmtime_r(&now, &utc))
        strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &utc);
    int len = snprintf(line, sizeof(line), "[%s][%s]: ", stamp, system);
    if (len < 0)
        return;
    // The prefix and the message share one buffer; a message too long for the rest is cut by
    // vsnprintf, which still terminates it. The line has no newline: a sink adds its own.
    if (len < (int)sizeof(line)) {
        va_list args;
        va_start(args, format);
        vsnprintf(line + len, sizeof(line) - len, format, args);
        va_end(args);
    }
    for (int i = 0; i < log_num_sinks; i++)
        log_sinks[i](line);
}

// Sinks are called in the order they were added. Once the table holds 16, further ones are ignored
// without notice, and a sink added twice gets each line twice.
void sys_log_add_sink(SYS_LOG_SINK sink) {
    if (log_num_sinks < LOG_MAX_SINKS)
        log_sinks[log_num_sinks++] = sink;
}

// Length of the valid UTF-8 sequence at `p` that is not a C1 control, or 0.
static int utf8_printable_length(const unsigned char *p) {
    int n = p[0] >= 0xf0 && p[0] <= 0xf4 ? 4 : p[0] >= 0xe0 ? 3 : p[0] >= 0xc2 && p[0] < 0xe0 ? 2 : 0;
    // The terminator is not a continuation byte, so a sequence cut off by the end of the text
    // stops the loop here and nothing behind the text is read.
    for (int k = 1; k < n; k++)
        if ((p[k] & 0xc0) != 0x80)
            return 0;
    if (n == 2 && p[0] == 0xc2 && p[1] < 0xa0)
        return 0;   // U+0080..U+009F: a terminal may take them as controls (CSI is U+009B)
    return n;
}

// Text from servers reaches the log; control bytes must not move a terminal's cursor or forge
// lines. A terminal also reads bytes 128 and up: there, anything but printable UTF-8 becomes "?".
static void log_write_clean(FILE *out, const char *line) {
    char clean[LOG_LINE_SIZE];
    // Asked for each line and each stream: with output redirected to a file, bytes from 128 up are
    // kept as they are.
    bool terminal = isatty(fileno(out)) != 0;
    int i = 0;
    for (; line[i] && i < LOG_LINE_SIZE - 1; i++) {
        unsigned char c = (unsigned char)line[i];
        if (c < 32 || c == 127) {
            clean[i] = ' ';
        } else if (c >= 128 && terminal) {
            int n = utf8_printable_length((const unsigned char *)line + i);
            // A sequence is copied whole or not at all. One that would run into the place of the
            // terminator becomes "?", one for each of its bytes that still fits.
            if (n == 0 || i + n > LOG_LINE_SIZE - 1) {
                clean[i] = '?';
                continue;
            }
            for (int k = 0; k < n; k++)
                clean[i + k] = line[i + k];
            // The loop's own increment accounts for the last byte of the sequence.
            i += n - 1;
        } else {
            clean[i] = (char)c;
        }
    }
    clean[i] = 0;
    fputs(clean, out);
    fputc('\n', out);
    // Flushing each line keeps the log complete up to the last line if the program dies later.
    fflush(out);
}

static void log_sink_stdout(const char *line) { log_write_clean(stdout, line); }
static void log_sink_file(const char *line) { log_write_clean(log_file, line); }

void sys_log_to_stdout() { sys_log_add_sink(log_sink_stdout); }

void sys_log_to_file(const char *path) {
    if (log_file)
        return;   // one file sink per run
    // After a failed open log_file stays null, so a later call with another path can still
    // succeed.
    log_file = fopen(path, "wb");
    if (!log_file) {
        sys_log("dbg/logger", "failed to open '%s' for logging", path);
        return;
    }
    sys_log_add_sink(log_sink_file);
}

// ---- accounting allocator ----

// 48 bytes, so blocks keep malloc's 16-byte alignment (records with alignas(16) members live in them).
struct alignas(16) MEM_HEADER {
    const char *file;
    int line;
    size_t size;
    // The links let sys_free take a block out of the list without searching it.
    MEM_HEADER *prev;
    MEM_HEADER *next;
};

static const unsigned MEM_GUARD = 0xbaadc0de;
static const size_t MEM_MAX_REQUEST = (size_t)1 << 31;   // no caller needs more; guards size arithmetic
static MEMORY_STATS mem_stats;
static MEM_HEADER *mem_first = nullptr;
static std::mutex mem_lock;   // the list and the statistics; the editor's save worker allocates too

// Returns uninitialised memory, or null when the request is refused or malloc fails. The requested
// alignment is not used: a block has the alignment malloc gives. Both failures are logged before
// mem_lock is taken, since a sink that allocates would otherwise wait for a lock its own thread
// holds.
void *sys_alloc(const char *file, int line, size_t size, unsigned alignment) {
    (void)alignment;
    if (size > MEM_MAX_REQUEST) {
        sys_log("mem", "refused allocation of %zu bytes at %s(%d)", size, file, line);
        return nullptr;
    }
    // Header, user bytes and guard lie in one block. With the 48-byte header, a request for 10
    // bytes takes 48 + 10 + 4 = 62 and the caller gets raw + 48.
    unsigned char *raw = (unsigned char *)malloc(sizeof(MEM_HEADER) + size + sizeof(MEM_GUARD));
    if (!raw) {
        sys_log("mem", "out of memory allocating %zu bytes at %s(%d)", size, file, line);
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(mem_lock);
    MEM_HEADER *header = (MEM_HEADER *)raw;
    header->file = file;
    header->line = line;
    header->size = size;
    header->prev = nullptr;
    header->next = mem_first;
    if (mem_first)
        mem_first->prev = header;
    mem_first = header;
    // The guard sits right behind the user bytes, at any alignment.
    memcpy(raw + sizeof(MEM_HEADER) + size, &MEM_GUARD, sizeof(MEM_GUARD));
    mem_stats.allocated += (int)size;
    mem_stats.active_allocations++;
    mem_stats.total_allocations++;
    return raw + sizeof(MEM_HEADER);
}

void sys_free(void *block) {
    if (!block)
        return;
    // The header is found by stepping back from the pointer, so only the exact pointer sys_alloc
    // returned may be passed; null is ignored above.
    MEM_HEADER *header = (MEM_HEADER *)((unsigned char *)block - sizeof(MEM_HEADER));
    unsigned guard;
    memcpy(&guard, (unsigned char *)block + header->size, sizeof(guard));
    // A changed guard means that something wrote past the end of the block. This is only reported;
    // the block is unlinked and freed all the same.
    if (guard != MEM_GUARD)
        sys_log("mem", "!! %p", block);
    std::lock_guard<std::mutex> hold(mem_lock);
    mem_stats.allocated -= (int)header->size;
    mem_stats.active_allocations--;
    if (header->prev)
        header->prev->next = header->next;
    else
        mem_first = header->next;
    if (header->next)
        header->next->prev = header->prev;
    free(header);
}

const MEMORY_STATS *sys_memory_stats() { return &mem_stats; }

void sys_memory_dump() {
    FILE *f = fopen("memory.txt", "wb");
    if (!f)
        return;
    // Held for the whole walk, so another thread can't free a block while its header is being
    // read. The newest block is written first.
    std::lock_guard<std::mutex> hold(mem_lock);
    for (MEM_HEADER *h = mem_first; h; h = h->next)
        fprintf(f, "%s(%d): %d\n", h->file, h->line, (int)h->size);
    fclose(f);
}

// The size test here and in the three functions below lets an empty buffer be null: the C library
// asks for valid pointers even when the size is 0.
void sys_copy_bytes(void *dst, const void *src, size_t size) {
    if (size)
        memcpy(dst, src, size);
}
void sys_move_bytes(void *dst, const void *src, size_t size) {
    if (size)
        memmove(dst, src, size);
}
void sys_zero_bytes(void *dst, size_t size) {
    if (size)
        memset(dst, 0, size);
}
int sys_compare_bytes(const void *a, const void *b, size_t size) { return size ? memcmp(a, b, size) : 0; }

// ---- files ----

int sys_file_check_readable(const char *path, char *reason, int reason_size) {
    struct stat info;
    if (stat(path, &info) != 0) {
        // 1 tells a missing file from one that is there but can't be used. ENOTDIR belongs here
        // too: part of the path is a plain file, so nothing can exist below it. The reason is only
        // written together with -1.
        if (errno == ENOENT || errno == ENOTDIR)
            return 1;
        sys_str_copy(reason, strerror(errno), reason_size);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        sys_str_copy(reason, S_ISDIR(info.st_mode) ? "it is a directory" : "it is not a regular file",
                     reason_size);
        return -1;
    }
    // Opening is the real test of the permissions. O_NONBLOCK keeps the call from hanging should a
    // pipe have taken the file's place since the stat.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        sys_str_copy(reason, strerror(errno), reason_size);
        return -1;
    }
    close(fd);
    return 0;
}

SYS_FILE sys_file_open(const char *path, int mode) {
    const char *how = mode == FILE_READ ? "rb" : mode == FILE_WRITE ? "wb" : nullptr;
    if (mode == FILE_WRITE_PRIVATE && path) {
        // fchmod as well: an existing file keeps its mode through O_TRUNC.
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return nullptr;
        // The mode is set before any data is written, and a failure gives null rather than a file
        // others may read. After fdopen the descriptor belongs to the stream, so it is closed by
        // hand only when there is no stream.
        FILE *f = fchmod(fd, 0600) == 0 ? fdopen(fd, "wb") : nullptr;
        if (!f)
            close(fd);
        return (SYS_FILE)f;
    }
    if (!how || !path)
        return nullptr;
    if (mode == FILE_READ) {
        // Only plain files: a directory opens but reads nothing, a pipe named like a demo would
        // block the open until someone writes to it, a device never ends.
        int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        struct stat st;
        FILE *f = nullptr;
        // The checks look at the open descriptor, not the path, so they hold for the very file
        // that will be read even if the path is replaced meanwhile. Setting the flags to 0 takes
        // O_NONBLOCK off again, which was only wanted for the open.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fcntl(fd, F_SETFL, 0) == 0)
            f = fdopen(fd, "rb");
        if (!f)
            close(fd);
        return (SYS_FILE)f;
    }
    return (SYS_FILE)fopen(path, how);
}

unsigned sys_file_read(SYS_FILE file, void *buffer, unsigned size) {
    return (unsigned)fread(buffer, 1, size, (FILE *)file);
}

unsigned sys_file_skip(SYS_FILE file, unsigned size) {
    fseek((FILE *)file, (long)size, SEEK_CUR);
    return size;
}

int sys_file_seek(SYS_FILE file, long offset, int origin) {
    int whence = origin == FILE_SEEK_START ? SEEK_SET : origin == FILE_SEEK_CURRENT ? SEEK_CUR : SEEK_END;
    return fseek((FILE *)file, offset, whence) == 0 ? 0 : -1;
}

long sys_file_tell(SYS_FILE file) { return ftell((FILE *)file); }

// Leaves the position at the start of the file, wherever it was before; call it before reading or
// seek back afterwards.
long sys_file_length(SYS_FILE file) {
    FILE *f = (FILE *)file;
    fseek(f, 0, SEEK_END);
    long length = ftell(f);
    fseek(f, 0, SEEK_SET);
    return length;
}

unsigned sys_file_write(SYS_FILE file, const void *data, unsigned size) {
    return (unsigned)fwrite(data, 1, size, (FILE *)file);
}

// The result doesn't tell whether buffered data could be written. A caller that depends on the
// data uses sys_file_flush or sys_file_sync first. The handle must not be used afterwards.
int sys_file_close(SYS_FILE file) {
    fclose((FILE *)file);
    return 1;
}

int sys_file_flush(SYS_FILE file) {
    // A full disk shows up here for small files, so callers that must not lose data check it.
    return fflush((FILE *)file) == 0 ? 0 : -1;
}

// The order matters: fflush moves the stream's buffer to the system, and only then can fsync bring
// those bytes to the disk.
int sys_file_sync(SYS_FILE file) {
    if (fflush((FILE *)file) != 0)
        return -1;
    return fsync(fileno((FILE *)file)) == 0 ? 0 : -1;
}

// An existing file at the target is replaced in one step, so readers see either the old or the new
// one. The call fails when the two paths are on different file systems.
int sys_file_rename(const char *from, const char *to) { return rename(from, to) == 0 ? 0 : -1; }
int sys_file_delete(const char *path) { return unlink(path) == 0 ? 0 : -1; }

// ---- threads and locks ----

struct THREAD_START {
    void (*func)(void *);
    void *user;
};

static void *thread_trampoline(void *arg) {
    // The start record is on the heap because sys_thread_start may have returned before this runs.
    // It is copied and freed first, so a function that never returns holds no memory for it.
    THREAD_START start = *(THREAD_START *)arg;
    free(arg);
    start.func(start.user);
    return nullptr;
}

// Null means that no thread was made and func will not run. A thread started here has to be joined
// with sys_thread_join, or its resources remain until the process ends.
SYS_THREAD sys_thread_start(void (*func)(void *user), void *user) {
    THREAD_START *start = (THREAD_START *)malloc(sizeof(THREAD_START));
    if (!start)
        return nullptr;
    start->func = func;
    start->user = user;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, thread_trampoline, start) != 0) {
        free(start);
        return nullptr;
    }
    return (SYS_THREAD)(uintptr_t)thread;
}

void sys_thread_join(SYS_THREAD thread) {
    if (thread)
        pthread_join((pthread_t)(uintptr_t)thread, nullptr);
}

// The thread is detached and frees its own resources when it ends. The returned handle only tells
// success from failure: it must not be joined, and the thread may already be gone.
SYS_THREAD sys_thread_create(void (*func)(void *user), void *user) {
    SYS_THREAD thread = sys_thread_start(func, user);
    if (thread)
        pthread_detach((pthread_t)(uintptr_t)thread);
    return thread;
}

void sys_sleep(int milliseconds) {
    if (milliseconds <= 0)
        return;
    struct timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
    // nanosleep writes the time still left back into ts, so a signal doesn't shorten the sleep:
    // 1500 ms starts as 1 s and 500000000 ns and goes on from the remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

struct SYS_LOCK_RECORD {
    pthread_mutex_t mutex;
};

SYS_LOCK sys_lock_create() {
    SYS_LOCK lock = (SYS_LOCK)sys_alloc("src/base/system", 400, sizeof(SYS_LOCK_RECORD), 1);
    if (!lock)
        return nullptr;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The thread that holds the lock may take it again and must then release it as many times
    // before another thread gets it.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&lock->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return lock;
}

void sys_lock_destroy(SYS_LOCK lock) {
    if (!lock)
        return;
    pthread_mutex_destroy(&lock->mutex);
    sys_free(lock);
}

void sys_lock_take(SYS_LOCK lock) { pthread_mutex_lock(&lock->mutex); }
void sys_lock_release(SYS_LOCK lock) { pthread_mutex_unlock(&lock->mutex); }

struct SYS_SEMAPHORE_RECORD {
    sem_t sem;
};

SYS_SEMAPHORE sys_semaphore_create() {
    SYS_SEMAPHORE semaphore =
        (SYS_SEMAPHORE)sys_alloc("src/base/system", 400, sizeof(SYS_SEMAPHORE_RECORD), 1);
    // The count starts at 0, so the first wait blocks until a signal. Signals add up: one sent
    // while nobody waits is not lost.
    if (semaphore)
        sem_init(&semaphore->sem, 0, 0);
    return semaphore;
}

void sys_semaphore_wait(SYS_SEMAPHORE semaphore) {
    while (sem_wait(&semaphore->sem) != 0 && errno == EINTR) {
    }
}

void sys_semaphore_signal(SYS_SEMAPHORE semaphore) { sem_post(&semaphore->sem); }

static volatile sig_atomic_t quit_signalled = 0;

// The handler does nothing but set a flag, as hardly any library call is allowed inside one. The
// program has to poll sys_quit_signalled, and the flag stays set once raised.
static void quit_signal_handler(int) { quit_signalled = 1; }

void sys_catch_quit_signals() {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    // With no SA_RESTART in the zeroed flags, a blocking call may come back with EINTR after the
    // signal. sys_sleep and sys_semaphore_wait carry on after that.
    action.sa_handler = quit_signal_handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int sys_quit_signalled() { return quit_signalled ? 1 : 0; }

static volatile sig_atomic_t reload_signalled = 0;

static void reload_signal_handler(int) { reload_signalled = 1; }

void sys_catch_reload_signal() {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = reload_signal_handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGHUP, &action, nullptr);
}

int sys_reload_signalled() {
    if (!reload_signalled)
        return 0;
    // Cleared before the caller starts its work, so a signal that arrives during the reload is
    // reported by the next call. Several signals between two calls count as one.
    reload_signalled = 0;
    return 1;
}

// ---- time ----

static int64_t time_real_counter() {
    struct timespec ts;
    // The monotonic clock does not jump when the date is set. Its zero point is arbitrary, so only
    // differences mean something; sys_timestamp gives the calendar time.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static int64_t (*time_source)() = time_real_counter;
static int64_t time_last = 0;

int64_t sys_time_get() {
    int64_t now = time_source();
    // A source that steps back is answered with the last value, so differences between successive
    // readings never become negative.
    if (now < time_last)
        return time_last;
    time_last = now;
    return now;
}

int64_t sys_time_freq() { return 1000000000LL; }
int64_t sys_timestamp() { return (int64_t)time(nullptr); }

void sys_time_set_source(int64_t (*source)()) {
    time_source = source ? source : time_real_counter;
    // Without this a new source that starts at 0 would be held at the old clock's last reading
    // until it passed it.
    time_last = 0;
}

// ---- network ----

static NET_STATS net_stats;

void sys_net_init() {
    // POSIX sockets need no library start-up; sends use MSG_NOSIGNAL.
}

// Takes the first IPv4 address the resolver gives and leaves the port 0 for the caller to fill in.
// The call can block for as long as the name lookup takes. On failure the address is left
// untouched.
int sys_host_lookup(const char *hostname, NET_ADDRESS *address) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    struct addrinfo *result = nullptr;
    if (getaddrinfo(hostname, nullptr, &hints, &result) != 0 || !result)
        return -1;
    memset(address, 0, sizeof(*address));
    const sockaddr_in *in = (const sockaddr_in *)result->ai_addr;
    address->type = NET_ADDR_IPV4;
    memcpy(address->ip, &in->sin_addr.s_addr, 4);   // already most significant first
    address->port = 0;
    freeaddrinfo(result);
    return 0;
}

// Reads one decimal number no larger than `max`; stops before it could overflow.
static const char *addr_parse_number(const char *text, int max, int *value) {
    if (*text < '0' || *text > '9')
        return nullptr;
    int v = 0;
    while (*text >= '0' && *text <= '9') {
        v = v * 10 + (*text - '0');
        // With a limit of 255, "256" goes 2, 25, 256 and is refused at the last digit. As v never
        // exceeds the limit before a step, the multiplication stays small however long the text
        // is.
        if (v > max)
            return nullptr;
        text++;
    }
    *value = v;
    return text;
}

int sys_addr_from_str(NET_ADDRESS *address, const char *text) {
    memset(address, 0, sizeof(*address));
    if (text[0] == '[')
        return 0;
    const char *p = text;
    for (int i = 0; i < 4; i++) {
        int value;
        p = addr_parse_number(p, 255, &value);
        if (!p)
            return -1;
        address->ip[i] = (unsigned char)value;
        if (i < 3) {
            if (*p != '.')
                return -1;
            p++;
        }
    }
    if (*p == ':') {
        int port;
        p = addr_parse_number(p + 1, 65535, &port);
        if (!p)
            return -1;
        address->port = (unsigned short)port;
    }
    // Set last: when a text is refused halfway, some bytes of ip may be filled but the type is
    // still 0. Without ":port" the port is 0, and text behind the address is not looked at.
    address->type = NET_ADDR_IPV4;
    return 0;
}

int sys_addr_compare(const NET_ADDRESS *a, const NET_ADDRESS *b) {
    if (a->type != b->type || a->port != b->port)
        return 1;
    // 0 means equal, as with memcmp. The whole array is compared, including bytes an IPv4 address
    // does not use, so addresses have to be zeroed before they are filled, as the functions here
    // do.
    return memcmp(a->ip, b->ip, sizeof(a->ip));
}

void sys_addr_format(const NET_ADDRESS *address, char *buffer, int size) {
    const unsigned char *ip = address->ip;
    if (address->type == NET_ADDR_IPV4)
        sys_str_format(buffer, size, "%u.%u.%u.%u:%u", ip[0], ip[1], ip[2], ip[3], (unsigned)address->port);
    else if (address->type == NET_ADDR_IPV6)
        sys_str_format(buffer, size, "[%x:%x:%x:%x:%x:%x:%x:%x]:%u", (ip[0] << 8) | ip[1],
                       (ip[2] << 8) | ip[3], (ip[4] << 8) | ip[5], (ip[6] << 8) | ip[7], (ip[8] << 8) | ip[9],
                       (ip[10] << 8) | ip[11], (ip[12] << 8) | ip[13], (ip[14] << 8) | ip[15],
                       (unsigned)address->port);
    else
        sys_str_format(buffer, size, "unknown type %d", address->type);
}

static void addr_to_sockaddr(const NET_ADDRESS *address, sockaddr_in *out) {
    memset(out, 0, sizeof(*out));
    out->sin_family = AF_INET;
    out->sin_port = htons(address->port);
    memcpy(&out->sin_addr.s_addr, address->ip, 4);
}

NET_SOCKET sys_udp_open(NET_ADDRESS bind_address) {
    int sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (sock < 0)
        return -1;
    sockaddr_in addr;
    addr_to_sockaddr(&bind_address, &addr);
    // With port 0 the system picks a free one; sys_udp_port tells which.
    if (bind(sock, (sockaddr *)&addr, sizeof(addr)) != 0) {
        int error = errno;   // the caller tells "in use" from "not on this machine"
        close(sock);
        errno = error;
        return -1;
    }
    int flags = fcntl(sock, F_GETFL, 0);
    fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    int broadcast = 1;
    // Without this option the system refuses to send to a broadcast address.
    setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof(broadcast));
    return sock;
}

int sys_udp_send(NET_SOCKET sock, const NET_ADDRESS *address, const void *data, int size) {
    if (address->type != NET_ADDR_IPV4 || size < 0)
        return -1;
    sockaddr_in addr;
    addr_to_sockaddr(address, &addr);
    int result = (int)sendto(sock, data, (size_t)size, MSG_NOSIGNAL, (sockaddr *)&addr, sizeof(addr));
    if (result < 0) {
        char text[64];
        sys_addr_format(address, text, sizeof(text));
        sys_log("net", "sendto error %d %x", result, result);
        sys_log("net", "\tsock = %d %x", sock, sock);
        sys_log("net", "\tsize = %d %x", size, size);
        sys_log("net", "\taddr = %s", text);
    }
    net_stats.sent_packets++;
    net_stats.sent_bytes += (unsigned)size;
    return result;
}

// Over-long datagrams dropped in one call at most, so a flood of them cannot hold the caller.
enum { UDP_RECV_MAX_DROPPED = 1024 };

int sys_udp_recv(NET_SOCKET sock, NET_ADDRESS *address, void *buffer, int size) {
    if (size < 0)
        return -1;
    sockaddr_in from;
    socklen_t from_len;
    ssize_t len;
    // MSG_TRUNC reports the datagram's real length, so one that did not fit is dropped, not cut.
    // The next one is read at once: a dropped datagram must not pass for an empty queue, or a
    // trickle of over-long junk would hold back everything queued behind it.
    for (int dropped = 0;; dropped++) {
        // Set again on each round, because recvfrom overwrites it with the length of the sender's
        // address.
        from_len = sizeof(from);
        len = recvfrom(sock, buffer, (size_t)size, MSG_TRUNC, (sockaddr *)&from, &from_len);
        if (len < 0)
            return -1;
        // With a buffer of 1400, a datagram of 1500 bytes reports 1500 and is passed over. An
        // empty datagram gives 0, which is a packet; an empty queue gives -1, like an error.
        if (len <= size)
            break;
        if (dropped + 1 == UDP_RECV_MAX_DROPPED)
            return -1;
    }
    if (from.sin_family != AF_INET || from_len < (socklen_t)sizeof(from))
        return -1;
    memset(address, 0, sizeof(*address));
    address->type = NET_ADDR_IPV4;
    memcpy(address->ip, &from.sin_addr.s_addr, 4);
    address->port = ntohs(from.sin_port);
    net_stats.recv_packets++;
    net_stats.recv_bytes += (unsigned)len;
    return (int)len;
}

int sys_udp_close(NET_SOCKET sock) {
    close(sock);
    return 0;
}

int sys_udp_port(NET_SOCKET sock) {
    sockaddr_in addr;
    socklen_t len = sizeof(addr);
    if (getsockname(sock, (sockaddr *)&addr, &len) != 0 || addr.sin_family != AF_INET)
        return -1;
    return ntohs(addr.sin_port);
}

const NET_STATS *sys_net_stats() { return &net_stats; }

// ---- file system ----

int sys_dir_list(const char *path, SYS_DIR_CALLBACK callback, void *user) {
    DIR *dir = opendir(path);
    if (!dir)
        return 0;
    while (struct dirent *entry = readdir(dir)) {
        // Leaves out "." and ".." and with them all hidden files.
        if (entry->d_name[0] == '.')
            continue;
        int is_dir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            // Some file systems do not tell, and a link counts as what it points at.
            char full[4096];
            struct stat st;
            if (snprintf(full, sizeof(full), "%s/%s", path, entry->d_name) < (int)sizeof(full) &&
                stat(full, &st) == 0)
                is_dir = S_ISDIR(st.st_mode);
        }
        // The name belongs to the directory stream and may be overwritten by the next readdir, so
        // a callback that needs it later has to copy it. A link that points nowhere is reported as
        // no directory.
        callback(entry->d_name, is_dir, user);
    }
    closedir(dir);
    return 0;
}

int sys_dir_exists(const char *path) {
    DIR *dir = opendir(path);
    if (!dir)
        return 0;
    closedir(dir);
    return 1;
}

int sys_make_dir(const char *path) {
    // User-only: the directory holds settings, demos and downloaded maps.
    if (mkdir(path, 0700) == 0)
        return 0;
    // EEXIST also comes back when a plain file has the name, hence the second look. Missing parent
    // directories are not made.
    return errno == EEXIST && sys_dir_exists(path) ? 0 : -1;
}

int sys_executable_dir(char *buffer, int size) {
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return -1;
    // readlink doesn't terminate what it writes; the read above left one byte free for this.
    path[length] = 0;
    char *slash = strrchr(path, '/');
    // The directory and its terminator must both fit: "/opt/app/prog" gives "/opt/app", 8
    // characters, and needs a size of at least 9.
    if (!slash || slash - path >= size)
        return -1;
    *slash = 0;
    memcpy(buffer, path, (size_t)(slash - path) + 1);
    return 0;
}

int sys_storage_path(const char *appname, char *buffer, int size) {
    char lower[128];
    int i = 0;
    for (; appname[i] && i < (int)sizeof(lower) - 1; i++)
        lower[i] = (char)tolower((unsigned char)appname[i]);
    lower[i] = 0;

    char path[1024];
    int len;
    const char *appdata = getenv("APPDATA");
    const char *xdg = getenv("XDG_DATA_HOME");
    const char *home = getenv("HOME");
    // The first variable that is set and not empty wins. APPDATA keeps the name's case, the other
    // two use lower case: "Foo" with HOME "/home/u" gives "/home/u/.local/share/foo". The path is
    // only put together here, not created.
    if (appdata && appdata[0])
        len = snprintf(path, sizeof(path), "%s/%s", appdata, appname);
    else if (xdg && xdg[0])
        len = snprintf(path, sizeof(path), "%s/%s", xdg, lower);
    else if (home && home[0])
        len = snprintf(path, sizeof(path), "%s/.local/share/%s", home, lower);
    else
        return -1;
    // A cut path would name some other directory.
    if (len < 0 || len >= (int)sizeof(path) || len >= size)
        return -1;
    memcpy(buffer, path, (size_t)len + 1);
    return 0;
}

const char *sys_platform_name() { return "linux"; }
const char *sys_platform_family() { return "unix"; }
const char *sys_platform_arch() {
#if defined(__x86_64__)
    return "amd64";
#elif defined(__i386__)
    return "ia32";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__arm__)
    return "arm";
#else
    return "unknown";
#endif
}

// ---- text ----

void sys_str_copy(char *dst, const char *src, int size) {
    if (size <= 0)
        return;
    int i = 0;
    for (; i < size - 1 && src[i]; i++)
        dst[i] = src[i];
    dst[i] = 0;
}

void sys_str_copy_utf8(char *dst, const char *src, int size) {
    sys_str_copy(dst, src, size);
    // The copy's length is also the index of the first source byte left out, which tells where the
    // cut fell. This needs a size of at least 1 and buffers that do not overlap.
    int len = (int)strlen(dst);
    if (((unsigned char)src[len] & 0xc0) != 0x80)
        return;   // not cut, or cut between two characters
    // Cut inside a sequence: step back over continuation bytes to the lead byte of the last sequence, and drop it
    // unless the sequence it announces is complete.
    int start = len;
    while (start > 0 && len - start < 4 && ((unsigned char)dst[start - 1] & 0xc0) == 0x80)
        start--;
    if (start == 0 || len - start >= 4)
        return;   // not UTF-8 there: nothing to protect
    // For "a" and the bytes c3 a9 with a size of 3, the copy holds "a" and c3. The lead c3
    // announces 2 bytes, only 1 is there, so it is removed and "a" remains.
    unsigned char lead = (unsigned char)dst[start - 1];
    int need = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    if (need > 1 && len - (start - 1) < need)
        dst[start - 1] = 0;
}

int sys_utf8_to_latin1(char *out, int size, const char *utf8) {
    if (size <= 0)
        return 0;
    const unsigned char *p = (const unsigned char *)utf8;
    int n = 0;
    while (*p) {
        unsigned lead = *p++;
        int more = lead < 0x80             ? 0
                   : (lead & 0xe0) == 0xc0 ? 1
                   : (lead & 0xf0) == 0xe0 ? 2
                   : (lead & 0xf8) == 0xf0 ? 3
                                           : -1;
        if (more < 0)
            continue;   // a stray continuation byte or no lead byte at all
        // The shift leaves the lead byte's payload: 5 bits for two bytes, 4 for three, 3 for four.
        // c3 a9 gives 3, then 3 << 6 | 0x29 = 0xe9. The loop below stops at the terminator too, so
        // a cut sequence ends the text.
        unsigned code = more == 0 ? lead : lead & (0x3f >> more);
        int got = 0;
        while (got < more && (*p & 0xc0) == 0x80) {
            code = code << 6 | (*p++ & 0x3f);
            got++;
        }
        // Overlong forms are refused, so no sequence can smuggle in a control byte.
        static const unsigned least[4] = {0, 0x80, 0x800, 0x10000};
        if (got < more || code < least[more])
            continue;
        // Only printable Latin-1 is carried over; control codes and characters beyond 0xff vanish
        // without a replacement. The result can therefore be shorter than the number of characters
        // in the input.
        bool carried = (code >= 0x20 && code < 0x7f) || (code >= 0xa0 && code <= 0xff);
        if (carried && n < size - 1)
            out[n++] = (char)code;
    }
    out[n] = 0;
    return n;
}

void sys_str_single_line(char *text) {
    for (; *text; text++)
        if (*text == '\r' || *text == '\n' || *text == '\t')
            *text = ' ';
}

int sys_str_format(char *buffer, int size, const char *format, ...) {
    if (size <= 0)
        return 0;
    va_list args;
    va_start(args, format);
    int len = vsnprintf(buffer, (size_t)size, format, args);
    va_end(args);
    buffer[size - 1] = 0;
    if (len < 0)
        return 0;
    // vsnprintf reports the length it would have needed. This returns what is really in the
    // buffer, 7 for a text of 12 in a buffer of 8, so callers can append at buffer + result.
    return len < size ? len : size - 1;
}

void sys_str_sanitize_strong(char *text) {
    for (unsigned char *p = (unsigned char *)text; *p; p++) {
        *p &= 0x7f;
        // Comes after the mask because clearing the top bit turns 128..159 into control codes, and
        // 0x80 into the terminator. Both become spaces, so the text keeps its length.
        if (*p < 32)
            *p = ' ';
    }
}

void sys_str_sanitize(char *text) {
    for (unsigned char *p = (unsigned char *)text; *p; p++)
        if (*p < 32 && *p != '\r' && *p != '\n' && *p != '\t')
            *p = ' ';
}

int sys_str_comp_nocase(const char *a, const char *b) { return strcasecmp(a, b); }

// ASCII letters only, as tolower does in the "C" locale, without a call per byte: the browser
// searches thousands of names per frame.
static inline unsigned char fold_ascii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

const char *sys_str_find_nocase(const char *haystack, const char *needle) {
    if (!*needle)
        return haystack;
    unsigned char first = fold_ascii((unsigned char)*needle);
    for (; *haystack; haystack++) {
        if (fold_ascii((unsigned char)*haystack) != first)
            continue;
        const char *h = haystack + 1, *n = needle + 1;
        while (*h && *n && fold_ascii((unsigned char)*h) == fold_ascii((unsigned char)*n)) {
            h++;
            n++;
        }
        // The needle ran out first, so all of it matched. If the haystack ended instead, the
        // search goes on from the next start until it ends as well. An empty needle matches at the
        // beginning.
        if (!*n)
            return haystack;
    }
    return nullptr;
}

// ---- background jobs ----

static void jobs_worker(void *user) {
    JOB_POOL *pool = (JOB_POOL *)user;
    for (;;) {
        sys_semaphore_wait(pool->queued);
        sys_lock_take(pool->lock);
        JOB *job = pool->first;
        if (job) {
            pool->first = job->next;
            if (pool->first)
                pool->first->prev = nullptr;
            else
                pool->last = nullptr;
        }
        // Released before the job runs, so other workers can take jobs meanwhile and a job may
        // itself add new ones.
        sys_lock_release(pool->lock);
        if (!job)
            continue;
        job->status.store(JOB_RUNNING, std::memory_order_relaxed);
        job->result = job->func(job->user);
        // The release store pairs with the acquire load in sys_job_status: whoever sees JOB_DONE
        // also sees the result. It is the worker's last access to the job, so its owner may then
        // reuse or free it.
        job->status.store(JOB_DONE, std::memory_order_release);
    }
}

// The workers are detached and loop for ever, so the pool must live as long as the process.
void sys_jobs_init(JOB_POOL *pool, int thread_count) {
    pool->first = nullptr;
    pool->last = nullptr;
    pool->lock = sys_lock_create();
    pool->queued = sys_semaphore_create();
    for (int i = 0; i < thread_count; i++)
        sys_thread_create(jobs_worker, pool);
}

// The job record is linked into the list itself, not copied. The caller keeps it alive and does
// not add it again until its status is JOB_DONE. Jobs are started in the order they were added.
int sys_jobs_add(JOB_POOL *pool, JOB *job, JOB_FUNC func, void *user) {
    job->prev = nullptr;
    job->next = nullptr;
    job->status.store(JOB_PENDING, std::memory_order_relaxed);
    job->result = 0;
    job->func = func;
    job->user = user;
    sys_lock_take(pool->lock);
    job->prev = pool->last;
    if (pool->last)
        pool->last->next = job;
    else
        pool->first = job;
    pool->last = job;
    sys_lock_release(pool->lock);
    // Signalled only after the job is linked; a worker woken earlier could find the list empty and
    // go back to waiting, leaving the job without a wake-up.
    sys_semaphore_signal(pool->queued);
    return 0;
}

int sys_job_status(const JOB *job) { return job->status.load(std::memory_order_acquire); }

// ---- performance scopes ----

static int perf_frame = 0;
static PERF_SCOPE *perf_current = nullptr;

void perf_next_frame() {
    // The new number makes each scope reset itself at its first perf_begin of the frame, so no
    // list of scopes is needed. Scopes still open are dropped from the stack.
    perf_frame++;
    perf_current = nullptr;
}

void perf_begin(PERF_SCOPE *scope) {
    // Only the first run in a frame links the scope under the one currently open and clears its
    // sums. Later runs in that frame add to the same totals and keep the first parent.
    if (scope->tick != perf_frame) {
        scope->parent = perf_current;
        scope->first_child = nullptr;
        scope->next_sibling = perf_current ? perf_current->first_child : nullptr;
        if (perf_current)
            perf_current->first_child = scope;
        scope->tick = perf_frame;
        scope->total = 0;
        scope->biggest = 0;
    }
    perf_current = scope;
    scope->start = sys_time_get();
}

// Closes the scope opened last, so calls must nest with perf_begin; one without an open scope is
// ignored. A parent's time includes that of its children.
void perf_end() {
    if (!perf_current)
        return;
    PERF_SCOPE *scope = perf_current;
    scope->last = sys_time_get() - scope->start;
    scope->total += scope->last;
    if (scope->last > scope->biggest)
        scope->biggest = scope->last;
    perf_current = scope->parent;
}

static void perf_dump_indent(PERF_SCOPE *scope, int indent) {
    double to_ms = 1000.0 / (double)sys_time_freq();
    char label[512];
    // The limit leaves room in the 512-byte label for the name, however deep the scopes nest.
    int pad = indent < 400 ? indent : 400;
    sys_str_format(label, sizeof(label), "%*s%s", pad, "", scope->name ? scope->name : "");
    // The first number is the sum over the frame, the second the longest single run, both in
    // milliseconds: 2500000 ticks print as 2.50.
    sys_log("perf", "%-20s %8.2f %8.2f", label, scope->total * to_ms, scope->biggest * to_ms);
    for (PERF_SCOPE *child = scope->first_child; child; child = child->next_sibling)
        perf_dump_indent(child, indent + 2);
}

void perf_dump(PERF_SCOPE *scope) {
    if (scope)
        perf_dump_indent(scope, 0);
}
