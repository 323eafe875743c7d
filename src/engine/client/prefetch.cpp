#include "engine/client/prefetch.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/system.h"
#include "engine/storage.h"

namespace {

enum { MAX_WORKERS = 4 };
enum { WANTED, DECODING, DONE, GONE };   // GONE: taken, or left to the loader

struct ENTRY {
    char name[STORAGE_MAX_PATH];
    PREFETCH_DECODE decode;
    PREFETCH_RELEASE release;
    int record_size;
    int state;
    int result;
    alignas(16) unsigned char record[PREFETCH_MAX_RECORD];
    SYS_LOG_KEPT log;
};

// Entries are only added while no worker runs, so workers may hold pointers into the table.
struct PREFETCH {
    std::mutex lock;
    std::condition_variable decoded;
    ENTRY entries[PREFETCH_MAX_FILES];
    int count;
    int next;   // the first entry no worker has begun
    SYS_THREAD workers[MAX_WORKERS];
    int num_workers;
};

PREFETCH prefetch;

// Decodes the first file no one has begun, with the lock held on entry and on return; false
// when none is left.
bool decode_next(std::unique_lock<std::mutex> &hold) {
    while (prefetch.next < prefetch.count && prefetch.entries[prefetch.next].state != WANTED)
        prefetch.next++;
    if (prefetch.next >= prefetch.count)
        return false;
    ENTRY *entry = &prefetch.entries[prefetch.next++];
    entry->state = DECODING;
    hold.unlock();
    sys_log_keep_thread(&entry->log);
    int result = entry->decode(entry->name, entry->record);
    sys_log_keep_thread(nullptr);
    hold.lock();
    entry->result = result;
    entry->state = DONE;
    prefetch.decoded.notify_all();
    return true;
}

void work(void *) {
    std::unique_lock<std::mutex> hold(prefetch.lock);
    while (decode_next(hold)) {
    }
}

}   // namespace

void prefetch_add(const char *name, PREFETCH_DECODE decode, PREFETCH_RELEASE release, int record_size) {
    if (prefetch.num_workers || prefetch.count >= PREFETCH_MAX_FILES || record_size <= 0 ||
        record_size > PREFETCH_MAX_RECORD)
        return;
    ENTRY *entry = &prefetch.entries[prefetch.count++];
    sys_str_copy(entry->name, name, sizeof(entry->name));
    entry->decode = decode;
    entry->release = release;
    entry->record_size = record_size;
    entry->state = WANTED;
    entry->result = 0;
    entry->log = SYS_LOG_KEPT{};
}

void prefetch_start(int workers) {
    if (prefetch.num_workers)
        return;
    prefetch.next = 0;
    for (int i = 0; i < workers && i < MAX_WORKERS && i < prefetch.count; i++) {
        SYS_THREAD thread = sys_thread_start(work, nullptr);
        if (!thread)
            break;   // fewer workers; the loaders decode what is left
        prefetch.workers[prefetch.num_workers++] = thread;
    }
}

int prefetch_take(const char *name, PREFETCH_DECODE decode, void *out) {
    std::unique_lock<std::mutex> hold(prefetch.lock);
    for (int i = 0; i < prefetch.count; i++) {
        ENTRY *entry = &prefetch.entries[i];
        if (entry->state == GONE || entry->decode != decode || strcmp(entry->name, name) != 0)
            continue;
        if (entry->state == WANTED) {
            // Waiting for a worker to begin it would be slower than decoding it here.
            entry->state = GONE;
            return -1;
        }
        // A starved worker is helped rather than waited for.
        while (entry->state != DONE)
            if (!decode_next(hold))
                prefetch.decoded.wait(hold, [entry] { return entry->state == DONE; });
        entry->state = GONE;
        hold.unlock();
        memcpy(out, entry->record, (size_t)entry->record_size);
        sys_log_replay(&entry->log);
        return entry->result;
    }
    return -1;
}

void prefetch_stop() {
    {
        std::lock_guard<std::mutex> hold(prefetch.lock);
        prefetch.next = prefetch.count;   // workers finish the file they are on and end
    }
    for (int i = 0; i < prefetch.num_workers; i++)
        sys_thread_join(prefetch.workers[i]);
    prefetch.num_workers = 0;
    for (int i = 0; i < prefetch.count; i++) {
        ENTRY *entry = &prefetch.entries[i];
        if (entry->state == DONE && entry->result == 1 && entry->release)
            entry->release(entry->record);
        sys_log_kept_free(&entry->log);
    }
    prefetch.count = 0;
    prefetch.next = 0;
}

int prefetch_default_workers() {
    int cores = (int)std::thread::hardware_concurrency();
    int workers = cores - 1;
    return workers < 1 ? 1 : workers > MAX_WORKERS ? MAX_WORKERS : workers;
}
