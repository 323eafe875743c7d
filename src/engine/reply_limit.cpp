/*
 * Charges an outgoing answer against two time windows, one for the receiving host and one for all
 * hosts together. replylimit_take finds or claims the host's entry, restarts a window that has run
 * out, and books the bytes in both counters only when both have room, so a refused answer costs
 * nothing.
 */
#include "engine/reply_limit.h"

#include <cstring>

void replylimit_init(REPLY_LIMIT *limit, int per_address, int total, int window_ms) {
    memset(limit, 0, sizeof(*limit));
    limit->per_address = per_address;
    limit->total = total;
    limit->window = sys_time_freq() * window_ms / 1000;
}

static void refresh(REPLY_LIMIT_SOURCE *source, int64_t now, int64_t window) {
    if (now - source->window_start > window) {
        source->window_start = now;
        source->bytes = 0;
    }
}

static int same_host(const NET_ADDRESS *a, const NET_ADDRESS *b) {
    return a->type == b->type && memcmp(a->ip, b->ip, sizeof(a->ip)) == 0;
}

int replylimit_take(REPLY_LIMIT *limit, const NET_ADDRESS *address, int bytes) {
    int64_t now = sys_time_get();
    REPLY_LIMIT_SOURCE *source = nullptr, *oldest = &limit->sources[0];
    for (REPLY_LIMIT_SOURCE &s : limit->sources) {
        if (s.address.type && same_host(&s.address, address)) {
            source = &s;
            break;
        }
        // A free entry wins over a used one: its window_start is 0 from the memset, so no later
        // entry with a positive clock value displaces it.
        if (!s.address.type || s.window_start < oldest->window_start)
            oldest = &s;
    }
    if (!source) {
        source = oldest;
        memset(source, 0, sizeof(*source));
        source->address = *address;
        source->address.port = 0;
        source->window_start = now;
    }
    refresh(source, now, limit->window);
    refresh(&limit->all, now, limit->window);
    if (source->bytes + bytes > limit->per_address || limit->all.bytes + bytes > limit->total)
        return 0;
    source->bytes += bytes;
    limit->all.bytes += bytes;
    return 1;
}
