// Platform services: the only module that talks to the operating system.
//
// Logging with sinks, assertions, the accounting allocator, files and directories, the monotonic
// clock, UDP sockets and host lookup, threads, locks, the background job pool, text helpers and
// nested performance scopes. Everything above calls these plain functions, never the OS.
// Limits: 16 log sinks; log lines of 4095 characters; one process-wide statistics record each for
// memory and network, meant for the main thread only.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define SYS_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define SYS_PRINTF(fmt, first)
#endif

// ---- assertion and log ----

// Stops the process at once (after flushing the sinks) when `test` is false. Only for
// conditions the program itself produced; never for anything decoded from outside.
void sys_assert_imp(const char *file, int line, int test, const char *message);
#define sys_assert(test, message) sys_assert_imp(__FILE__, __LINE__, (test) ? 1 : 0, message)

typedef void (*SYS_LOG_SINK)(const char *line);

// Writes "[%s][%s]: " (UTC time as "2026-12-26 07:45:12", system) and the message to every sink.
// Untrusted text must only ever be an argument ("%s"), never the format.
void sys_log(const char *system, const char *format, ...) SYS_PRINTF(2, 3);
void sys_log_add_sink(SYS_LOG_SINK sink);   // a 17th sink is ignored
// Drops this thread's log lines (for workers: the sinks belong to the main thread).
void sys_log_quiet_thread(int quiet);
// Keeps this thread's log lines in `kept` instead (null stops keeping), for a worker whose lines
// the main thread writes later, in their order, with sys_log_replay; that also empties `kept`.
struct SYS_LOG_KEPT {
    char *text;   // "system\0message\0" pairs
    int size;
    int capacity;
};
void sys_log_keep_thread(SYS_LOG_KEPT *kept);
void sys_log_replay(SYS_LOG_KEPT *kept);
void sys_log_kept_free(SYS_LOG_KEPT *kept);
// The log's one terminal copy; standard error is left to what fails before the log exists.
void sys_log_to_stdout();
// Opens `path` (truncating) and adds a sink; logs "failed to open '%s' for logging" on failure.
void sys_log_to_file(const char *path);

// ---- accounting allocator ----

struct MEMORY_STATS {
    int allocated;
    int active_allocations;
    int total_allocations;
};

// Returns null when the platform has no memory or `size` is beyond any sane request; every
// caller checks. The alignment is the platform allocator's natural one.
void *sys_alloc(const char *file, int line, size_t size, unsigned alignment);
#define sys_alloc_here(size) sys_alloc(__FILE__, __LINE__, (size), 1)
void sys_free(void *block);   // null is ignored
const MEMORY_STATS *sys_memory_stats();
void sys_memory_dump();   // "memory.txt" in the working directory, newest block first

void sys_copy_bytes(void *dst, const void *src, size_t size);
void sys_move_bytes(void *dst, const void *src, size_t size);
void sys_zero_bytes(void *dst, size_t size);
int sys_compare_bytes(const void *a, const void *b, size_t size);

// ---- files ----

// FILE_WRITE_PRIVATE writes like FILE_WRITE, but only the owner may read the file (secrets).
enum { FILE_READ = 1, FILE_WRITE = 2, FILE_WRITE_PRIVATE = 4 };
enum { FILE_SEEK_START = 0, FILE_SEEK_CURRENT = 1, FILE_SEEK_END = 2 };
typedef struct SYS_FILE_RECORD *SYS_FILE;   // null: no file

SYS_FILE sys_file_open(const char *path, int mode);                   // binary, no line-end translation
unsigned sys_file_read(SYS_FILE file, void *buffer, unsigned size);   // 0 at end of file
unsigned sys_file_skip(SYS_FILE file, unsigned size);                 // returns size even past the end
int sys_file_seek(SYS_FILE file, long offset, int origin);            // 0 on success
long sys_file_tell(SYS_FILE file);
long sys_file_length(SYS_FILE file);   // also seeks back to the start
unsigned sys_file_write(SYS_FILE file, const void *data, unsigned size);
int sys_file_close(SYS_FILE file);   // 1
int sys_file_flush(SYS_FILE file);   // 0, -1 when buffered data could not be written
// Flush and force to disk: a file about to replace another by rename must be on disk first, or a
// crash can leave the new name pointing at nothing.
int sys_file_sync(SYS_FILE file);
int sys_file_rename(const char *from, const char *to);   // 0 on success; replaces `to`
int sys_file_delete(const char *path);                   // 0 on success
// Whether `path` can be read as a file, without blocking (a FIFO is refused, never opened):
// 0 it can, 1 nothing is there, -1 something is there that cannot be read (`reason` says why).
int sys_file_check_readable(const char *path, char *reason, int reason_size);

// ---- threads and locks ----

typedef struct SYS_THREAD_RECORD *SYS_THREAD;
typedef struct SYS_LOCK_RECORD *SYS_LOCK;   // recursive

SYS_THREAD sys_thread_create(void (*func)(void *user), void *user);   // never joined
// A thread its creator must join; null when none could be started.
SYS_THREAD sys_thread_start(void (*func)(void *user), void *user);
void sys_thread_join(SYS_THREAD thread);
void sys_sleep(int milliseconds);
SYS_LOCK sys_lock_create();
void sys_lock_destroy(SYS_LOCK lock);
void sys_lock_take(SYS_LOCK lock);
void sys_lock_release(SYS_LOCK lock);
// A counting semaphore: a wait blocks until a signal is there to take.
typedef struct SYS_SEMAPHORE_RECORD *SYS_SEMAPHORE;
SYS_SEMAPHORE sys_semaphore_create();
void sys_semaphore_wait(SYS_SEMAPHORE semaphore);
void sys_semaphore_signal(SYS_SEMAPHORE semaphore);

// SIGINT and SIGTERM end a headless program the orderly way: the handler only sets a flag that
// the program's loop polls. (The client's window system turns them into its own quit request.)
void sys_catch_quit_signals();
int sys_quit_signalled();
// SIGHUP asks a service to re-read its configuration: 1 once per signal (several may merge).
void sys_catch_reload_signal();
int sys_reload_signalled();

// ---- time ----

int64_t sys_time_get();   // never goes backwards
int64_t sys_time_freq();
int64_t sys_timestamp();   // wall-clock seconds since the epoch
// Tests replace the counter to exercise the monotonic rule; null restores the real clock.
void sys_time_set_source(int64_t (*source)());

// ---- network ----

struct NET_ADDRESS {
    int type;   // 1 IPv4, 2 IPv6, 0 none
    unsigned char ip[16];
    unsigned short port;
};

struct NET_STATS {
    unsigned sent_packets;
    unsigned sent_bytes;
    unsigned recv_packets;
    unsigned recv_bytes;
};

enum { NET_ADDR_IPV4 = 1, NET_ADDR_IPV6 = 2 };
typedef int NET_SOCKET;   // -1: none

void sys_net_init();
int sys_host_lookup(const char *hostname, NET_ADDRESS *address);   // IPv4 only, port 0
// Dotted IPv4 with optional ":port". Text starting with "[" succeeds with the all-zero record
// (type 0), which no send accepts.
int sys_addr_from_str(NET_ADDRESS *address, const char *text);
int sys_addr_compare(const NET_ADDRESS *a, const NET_ADDRESS *b);   // 0 when equal
void sys_addr_format(const NET_ADDRESS *address, char *buffer, int size);

NET_SOCKET sys_udp_open(NET_ADDRESS bind_address);   // non-blocking, broadcast enabled
// Refuses (returns -1, sends nothing) an address that is not IPv4.
int sys_udp_send(NET_SOCKET sock, const NET_ADDRESS *address, const void *data, int size);
// One datagram without waiting: its length, 0 for an empty one, -1 when nothing is waiting or on
// error. One that does not fit `size` is dropped whole (never cut) and the next one is read.
int sys_udp_recv(NET_SOCKET sock, NET_ADDRESS *address, void *buffer, int size);
int sys_udp_close(NET_SOCKET sock);
int sys_udp_port(NET_SOCKET sock);   // the local port, useful after binding port 0; -1 on error
const NET_STATS *sys_net_stats();

// ---- file system ----

typedef void (*SYS_DIR_CALLBACK)(const char *name, int is_dir, void *user);
// Dot names are skipped; is_dir is 1 for folders and links to folders.
int sys_dir_list(const char *path, SYS_DIR_CALLBACK callback, void *user);
int sys_dir_exists(const char *path);
int sys_make_dir(const char *path);   // 0 when created or already there
// The per-user directory for `appname`: $APPDATA/appname, else $XDG_DATA_HOME/appname (lower
// case), else $HOME/.local/share/appname (lower case). -1 (buffer untouched) when none is set
// or the path would not fit.
int sys_storage_path(const char *appname, char *buffer, int size);
// The folder the running program was started from, symbolic links resolved; 0, or -1.
int sys_executable_dir(char *buffer, int size);

// ---- platform ----

// "linux-unix-amd64" style: system, family, architecture.
const char *sys_platform_name();
const char *sys_platform_family();
const char *sys_platform_arch();

// ---- text ----

void sys_str_copy(char *dst, const char *src, int size);   // size <= 0: no-op
// Like sys_str_copy, but a UTF-8 sequence that would not fit whole is left out, so text cut to
// a buffer never ends in half a character.
void sys_str_copy_utf8(char *dst, const char *src, int size);
// Typed UTF-8 into the one-byte characters the fonts and the wire carry (Latin-1): each
// character from U+0020 to U+007E and U+00A0 to U+00FF becomes its byte; any other character,
// and any byte that is not part of a well-formed sequence, is left out whole. Returns the bytes
// written to `out` (always terminated when size > 0).
int sys_utf8_to_latin1(char *out, int size, const char *utf8);
// Carriage returns, line feeds and tabs become spaces: peer text meant for one line cannot
// start further lines of a log or a history.
void sys_str_single_line(char *text);
int sys_str_format(char *buffer, int size, const char *format, ...) SYS_PRINTF(3, 4);
void sys_str_sanitize_strong(char *text);
void sys_str_sanitize(char *text);
int sys_str_comp_nocase(const char *a, const char *b);
const char *sys_str_find_nocase(const char *haystack, const char *needle);

// ---- background jobs ----

typedef int (*JOB_FUNC)(void *user);
enum { JOB_PENDING = 0, JOB_RUNNING = 1, JOB_DONE = 2 };

struct JOB {
    JOB *prev;
    JOB *next;
    std::atomic<int> status;   // written last by the worker (release), read by the owner (acquire)
    int result;
    JOB_FUNC func;
    void *user;
};

struct JOB_POOL {
    SYS_LOCK lock;
    SYS_SEMAPHORE queued;   // one signal per job added: idle workers sleep on it
    JOB *first;
    JOB *last;
};

struct HOST_LOOKUP {
    JOB job;
    char hostname[128];
    NET_ADDRESS address;   // zero until the lookup succeeded
};

void sys_jobs_init(JOB_POOL *pool, int thread_count);
int sys_jobs_add(JOB_POOL *pool, JOB *job, JOB_FUNC func, void *user);
int sys_job_status(const JOB *job);

// ---- performance scopes ----

struct PERF_SCOPE {
    const char *name;
    PERF_SCOPE *parent;
    PERF_SCOPE *first_child;
    PERF_SCOPE *next_sibling;
    int tick;
    int64_t start;
    int64_t total;
    int64_t biggest;
    int64_t last;
};

void perf_begin(PERF_SCOPE *scope);
void perf_end();
void perf_next_frame();
void perf_dump(PERF_SCOPE *scope);
