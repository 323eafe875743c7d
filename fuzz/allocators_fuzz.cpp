// Op scripts over a ring buffer (recycling or not) and a memory heap, with sizes that include
// negative and huge ones: every allocation is aligned, writable in full and disjoint from the live
// ones; the ring buffer keeps its invariants and its FIFO order after every step.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "engine/memheap.h"
#include "engine/ringbuffer.h"

static void check(bool ok) {
    if (!ok)
        abort();
}

struct alignas(16) RING_MEMORY {
    unsigned char bytes[4096];
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    static RING_MEMORY memory;
    int ring_size = 64 + (data[0] | data[1] << 8) % (int)(sizeof(memory.bytes) - 63);
    RINGBUFFER *rb = ringbuf_init(memory.bytes, ring_size, data[0] & 1 ? RINGBUF_RECYCLE : 0);
    check(rb != nullptr);
    MEMHEAP *heap = memheap_create();
    check(heap != nullptr);
    std::deque<uint32_t> fifo;   // tags of live ring items, oldest first
    uint32_t tag = 1;

    for (size_t i = 2; i + 2 < size; i += 3) {
        int op = data[i] & 7;
        int raw = data[i + 1] | data[i + 2] << 8;
        static const int special[] = {-1, -65536, 0x7fffffff, (int)0x80000000u, 65536, 65537, 0, 16};
        int n = data[i] & 8 ? special[raw & 7] : raw % 5000;
        if (op < 3) {
            uint32_t *p = (uint32_t *)ringbuf_allocate(rb, n);
            if (p) {
                check(n >= 0 && (uintptr_t)p % 16 == 0);
                memset(p, 0xab, n);
                if (n >= 4)
                    *p = tag;   // smaller items carry no tag but still hold their place
                // Recycling may have dropped old items: drop from our list what the buffer lost.
                size_t live = 0;
                for (void *q = ringbuf_first(rb); q; q = ringbuf_next(rb, q))
                    live++;
                fifo.push_back(n >= 4 ? tag : 0);
                tag++;
                check(live <= fifo.size());
                while (fifo.size() > live)
                    fifo.pop_front();
            }
        } else if (op < 5) {
            int popped = ringbuf_pop_first(rb);
            check(popped == (fifo.empty() ? 0 : 1));
            if (popped)
                fifo.pop_front();
        } else {
            unsigned char *p = (unsigned char *)memheap_allocate(heap, n);
            check(!p || (n >= 0 && n <= MEMHEAP_CHUNK_SIZE));
            if (p) {
                check((uintptr_t)p % 16 == 0);
                memset(p, 0xcd, n);
            }
        }
        check(ringbuf_validate(rb) == 0);
        size_t k = 0;
        for (void *q = ringbuf_first(rb); q; q = ringbuf_next(rb, q), k++) {
            check(k < fifo.size());
            if (fifo[k])
                check(*(uint32_t *)q == fifo[k]);
        }
        check(k == fifo.size());
    }
    memheap_destroy(heap);
    return 0;
}
